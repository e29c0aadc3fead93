/*
 * Checks the drive setup panel and the offset override controls against a real import model
 * holding one virtual drive and one virtual disc. The fixture builds the model, then the settings
 * view over it. Tests then act on either side, by calling the model or clicking and typing in the
 * view, and read the result on the other. Lookups run asynchronously, so a test calls settle()
 * before it looks at what a lookup left behind.
 */
#include "cd/import/cd_import_drive_setup.h"

#include "cd/core/accurate_rip.h"
#include "cd/identification/cd_import_style.h"
#include "cd/import/cd_import_model.h"
#include "platform/settings_store.h"
#include "cd/import/cd_window_model.h"
#include "support/virtual_disc_builder.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace quorvel {
namespace {

const std::string kDrive = "QUORVEL Virtual CD";

class CDImportDriveSetupTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The view is built over a reference to the model, so the model has to exist first and
        // outlive it. The member order below gives that: the view is destroyed first, then the
        // model, then the settings.
        model = test::idleCDModel(settings);
        settingsView = std::make_unique<CDImportVerificationSettings>(*model);
        settingsView->resize(430, 600);
        settingsView->show();
        // The drive is announced under ID 7 before that ID is selected, and the calibration
        // evidence below names the same drive by kDrive.
        model->setDiscovery(OpticalDiscovery{{kDrive}, {{7, kDrive, "sr0", std::nullopt}}});
        model->setSelectedID(7);
        model->setDisc(OpticalDisc::parse(test::audioCDToc({15000, 12000})));
    }
    // Lets a running drive-table lookup come back and fail.
    void settle()
    {
        // Waits at most 100 times 10 ms, about a second, and returns quietly even if the lookup
        // still runs. Callers therefore need their own checks afterwards.
        for (int i = 0; i < 100 && model->isLookingUpDrive(); ++i)
            QTest::qWait(10);
    }
    CDImportDriveSetupPanel& setup() { return *settingsView->setupPanel(); }

    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model;
    std::unique_ptr<CDImportVerificationSettings> settingsView;
};

TEST_F(CDImportDriveSetupTest, LookupShowsOnlyItsSpinnerRow)
{
    model->refreshDriveSetup();
    ASSERT_TRUE(model->isLookingUpDrive());
    EXPECT_FALSE(setup().lookupRow()->isHidden());
    EXPECT_TRUE(setup().calibrationRow()->isHidden());
    EXPECT_TRUE(setup().checkDatabase()->isHidden());

    settle();
    ASSERT_TRUE(model->needsDriveSetup());
    EXPECT_TRUE(setup().lookupRow()->isHidden());
    EXPECT_FALSE(setup().calibrationRow()->isHidden());
    EXPECT_FALSE(setup().checkDatabase()->isHidden());
    EXPECT_TRUE(setup().checkDatabase()->isEnabled());
    EXPECT_EQ(setup().detail()->text(), model->driveSetupDetail());
    for (int n = 1; n <= 3; ++n)
        EXPECT_FALSE(setup().markIsChecked(n)) << n;
}

TEST_F(CDImportDriveSetupTest, DisagreeingCDsOfferARestartThatClearsTheMarks)
{
    model->refreshDriveSetup();
    settle();
    // Two CDs, each checked while it is in the drive, giving different offsets.
    const OpticalDisc first = *model->disc();
    // The disc's identity is worked out from the disc in the drive at that moment. The second
    // result is applied only after setDisc has changed discs.
    model->applyCalibrationEvidence({kDrive, CDAccurateRipDiscID::fromLayout(first).fileName(), 6, {1, 2}});
    const OpticalDisc second = OpticalDisc::parse(test::audioCDToc({18000, 11000, 7000}));
    model->setDisc(second);
    // An offset of 30 against the first CD's 6 makes the conflict; two discs are on record, yet
    // the third mark stays off.
    model->applyCalibrationEvidence({kDrive, CDAccurateRipDiscID::fromLayout(second).fileName(), 30, {1, 2}});
    ASSERT_EQ(model->calibration().discs.size(), 2u);
    ASSERT_TRUE(model->calibration().hasConflict());
    EXPECT_TRUE(setup().markIsChecked(1));
    EXPECT_TRUE(setup().markIsChecked(2));
    EXPECT_FALSE(setup().markIsChecked(3));
    ASSERT_FALSE(setup().restart()->isHidden());

    QTest::mouseClick(setup().restart(), Qt::LeftButton);
    EXPECT_TRUE(model->calibration().discs.empty());
    EXPECT_TRUE(setup().restart()->isHidden());
    EXPECT_FALSE(setup().markIsChecked(1));
}

TEST_F(CDImportDriveSetupTest, OffsetFieldTakesAnyTextAndOnlyAValidOneApplies)
{
    model->refreshDriveSetup();
    settle();
    QTest::mouseClick(settingsView->advanced(), Qt::LeftButton);
    ASSERT_TRUE(settingsView->showingAdvanced());
    EXPECT_FALSE(settingsView->editor()->isHidden());

    struct Case {
        const char* text;
        bool applies;
    };
    // Spaces around a number are accepted but not inside it. 2940 is a well-formed whole number
    // and is still refused, so size counts as well as form.
    const Case cases[] = {{" +12 ", true}, {"0", true},  {"2940", false}, {"12.5", false},
                          {"-", false},    {"", false},  {"1 2", false},  {"abc", false}};
    for (const Case& c : cases) {
        // Both sides are emptied so no case inherits the last one's text. The empty case types
        // nothing and rests wholly on this reset.
        settingsView->offsetField()->clear();
        model->setOffsetText({});
        QTest::keyClicks(settingsView->offsetField(), c.text);
        EXPECT_EQ(model->offsetText(), QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(settingsView->applyOverride()->isEnabled(), c.applies) << c.text;
    }

    settingsView->offsetField()->clear();
    QTest::keyClicks(settingsView->offsetField(), "-667");
    EXPECT_FALSE(settingsView->useAutomatic()->isEnabled());
    QTest::mouseClick(settingsView->applyOverride(), Qt::LeftButton);
    ASSERT_TRUE(model->driveOffset());
    EXPECT_EQ(model->driveOffset()->correctionFrames, -667);
    EXPECT_TRUE(settingsView->correction()->text().startsWith(QStringLiteral("Correction: -667 frames. ")));
    EXPECT_TRUE(settingsView->useAutomatic()->isEnabled());
    EXPECT_FALSE(setup().checkDatabase()->isEnabled()); // a manual override needs no database
    EXPECT_EQ(settingsView->title()->text(), model->driveStatusTitle());

    QTest::mouseClick(settingsView->useAutomatic(), Qt::LeftButton);
    settle();
    // Leaving manual mode may end with no offset or with one found another way; either passes.
    EXPECT_FALSE(model->driveOffset() && model->driveOffset()->method == CDDriveOffset::Method::manual);
}

TEST_F(CDImportDriveSetupTest, UnverifiedSwitchFollowsTheModelBothWays)
{
    QTest::mouseClick(settingsView->allowUnverified(), Qt::LeftButton);
    EXPECT_TRUE(model->allowUnverified());
    model->setAllowUnverified(false);
    EXPECT_FALSE(settingsView->allowUnverified()->isChecked());
}

} // namespace
} // namespace quorvel
