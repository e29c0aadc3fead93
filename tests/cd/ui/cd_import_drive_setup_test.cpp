/*
 * Puts an import model into the states of drive setup and checks which rows, buttons and texts the
 * setup panel and the verification settings around it show. Most tests first call
 * refreshDriveSetup and then settle, because the calibration row appears only after the lookup has
 * come back. From there they inject evidence, confirmations and jobs through the test access
 * class, or click the real buttons, and read both widgets and model. Some tests also open a whole
 * import window on the same model, so several views follow it at once.
 */
#include "cd/ui/cd_import_drive_setup.h"

#include "cd/core/accurate_rip.h"
#include "cd/ui/cd_import_style.h"
#include "cd/workflow/cd_import_model.h"
#include "platform/settings_store.h"
#include "cd/workflow/cd_import_texts.h"
#include "cd/ui/cd_import_window_view.h"
#include "cd/workflow/cd_window_model.h"
#include "support/cd_import_model_test_access.h"
#include "support/run_events.h"
#include "support/virtual_disc_builder.h"
#include "support/widget_screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

using test::kDrive;

// Starts each test with a drive, a selected medium and a two-track disc, but with no lookup
// requested, so a test can watch the lookup itself or settle past it.
class CDImportDriveSetupTest : public ::testing::Test {
public:
    void SetUp() override
    {
        model = test::idleCDModel(settings);
        settingsView = std::make_unique<CDImportVerificationSettings>(*model);
        settingsView->resize(430, 600);
        settingsView->show();
        // The discovery lists the medium under ID 7 before the selection names that ID.
        // Calibration jobs and the eject later work on this selected medium.
        Access::setDiscovery(*model, OpticalDiscovery{{kDrive}, {{7, kDrive, "sr0", std::nullopt}}});
        Access::setSelectedID(*model, 7);
        Access::setDisc(*model, OpticalDisc::parse(test::audioCDToc({15000, 12000})));
    }
    // Lets a running drive-table lookup come back and fail.
    void settle()
    {
        // The lookup answers through the event loop, so its result cannot show until events have
        // run.
        test::runEventsUntil([this] { return !model->isLookingUpDrive(); });
    }
    CDImportDriveSetupPanel& setup() { return *settingsView->setupPanel(); }

    // The view is declared last so that it is destroyed first, while the model it follows still
    // exists.
    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model;
    std::unique_ptr<CDImportVerificationSettings> settingsView;
};

TEST_F(CDImportDriveSetupTest, LookupShowsOnlyItsSpinnerRow)
{
    Access::refreshDriveSetup(*model);
    // No events have run since the refresh, so the lookup is still pending and its row can be
    // seen.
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
    Access::refreshDriveSetup(*model);
    settle();
    // Two CDs, each checked while it is in the drive, giving different offsets.
    const OpticalDisc first = *model->disc();
    Access::applyCalibrationEvidence(*model, {kDrive, CDAccurateRipDiscID::fromLayout(first).fileName(), 6, {1, 2}});
    // A different table of contents gives a different disc ID, so this check counts as a second
    // CD.
    const OpticalDisc second = OpticalDisc::parse(test::audioCDToc({18000, 11000, 7000}));
    Access::setDisc(*model, second);
    Access::applyCalibrationEvidence(*model, {kDrive, CDAccurateRipDiscID::fromLayout(second).fileName(), 30, {1, 2}});
    ASSERT_EQ(model->calibration().discs.size(), 2u);
    ASSERT_TRUE(model->calibration().hasConflict());
    // Marks count the CDs checked, not the CDs that agree: offsets 6 and 30 conflict, yet two
    // marks are set.
    EXPECT_TRUE(setup().markIsChecked(1));
    EXPECT_TRUE(setup().markIsChecked(2));
    EXPECT_FALSE(setup().markIsChecked(3));
    ASSERT_FALSE(setup().restart()->isHidden());

    QTest::mouseClick(setup().restart(), Qt::LeftButton);
    EXPECT_TRUE(model->calibration().discs.empty());
    EXPECT_TRUE(setup().restart()->isHidden());
    EXPECT_FALSE(setup().markIsChecked(1));
}

// Which calibration buttons the panel offers in each state of the three-CD check.
TEST_F(CDImportDriveSetupTest, CalibrationButtonsFollowTheCheckOfEachCD)
{
    Access::refreshDriveSetup(*model);
    settle();
    ASSERT_TRUE(model->needsDriveSetup());
    const OpticalDisc inserted = *model->disc();
    const OpticalDisc other = OpticalDisc::parse(test::audioCDToc({18000, 11000, 7000}));
    const auto evidence = [](const OpticalDisc& disc, std::int64_t correction) {
        return CDOffsetCalibrationEvidence{kDrive, CDAccurateRipDiscID::fromLayout(disc).fileName(), correction, {1, 2}};
    };

    // One model state, as stored evidence, audio confirmation and running job, with the buttons
    // expected for it.
    struct Case {
        const char* name;
        std::vector<CDOffsetCalibrationEvidence> stored;
        bool audioReady;
        bool busy;
        const char* checkTitle; // nullptr: hidden (the restart takes its place)
        bool checkEnabled;
        bool ejectShown;
        bool ejectEnabled; // read only when shown
    };
    // Checking is enabled only with the audio ready, no job running and no evidence yet for the
    // inserted CD. Eject appears once the inserted CD has evidence and is disabled while a job
    // runs. In the last row 6 and 30 disagree, so the restart button replaces the check button
    // while eject stays available.
    const Case cases[] = {
        {"nothing checked, audio not ready", {}, false, false, "Check This CD", false, false, false},
        {"nothing checked, audio ready", {}, true, false, "Check This CD", true, false, false},
        {"nothing checked, a job runs", {}, true, true, "Check This CD", false, false, false},
        {"another CD checked", {evidence(other, 6)}, true, false, "Check This CD", true, false, false},
        {"this CD checked", {evidence(inserted, 6)}, true, false, "This CD Is Already Checked", false, true, true},
        {"this CD checked, a job runs", {evidence(inserted, 6)}, true, true, "This CD Is Already Checked", false, true,
         false},
        {"checked CDs disagree", {evidence(other, 6), evidence(inserted, 30)}, true, false, nullptr, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model is shared by all rows, so evidence from the row before has to go first.
        model->restartCalibration();
        for (const CDOffsetCalibrationEvidence& e : c.stored) {
            // Evidence is only taken for the CD in the drive.
            Access::setDisc(*model, CDAccurateRipDiscID::fromLayout(other).fileName() == e.discID ? other : inserted);
            Access::applyCalibrationEvidence(*model, e);
        }
        // Storing evidence may have left the other CD in the drive. The expectations are about the
        // inserted one, so it goes back in before the confirmation and the job are set.
        Access::setDisc(*model, inserted);
        Access::setConfirmation(*model, c.audioReady ? std::optional(CDPCMConfirmation()) : std::nullopt);
        if (c.busy)
            Access::beginJob(*model, CancellationToken());
        // Stops if any evidence was refused, since the row would then be testing a different state
        // from the one it names.
        ASSERT_EQ(model->calibration().discs.size(), c.stored.size());

        EXPECT_FALSE(setup().calibrationRow()->isHidden());
        EXPECT_EQ(setup().checkDisc()->isHidden(), c.checkTitle == nullptr);
        EXPECT_EQ(setup().restart()->isHidden(), c.checkTitle != nullptr);
        if (c.checkTitle) {
            EXPECT_EQ(setup().checkDisc()->text(), QString::fromUtf8(c.checkTitle));
        }
        EXPECT_EQ(setup().checkDisc()->isEnabled(), c.checkEnabled);
        EXPECT_EQ(setup().ejectForNextCheck()->isHidden(), !c.ejectShown);
        if (c.ejectShown) {
            EXPECT_EQ(setup().ejectForNextCheck()->isEnabled(), c.ejectEnabled);
        }
        // Marks fill from the first: one stored check sets mark 1 only, two set marks 1 and 2, and
        // mark 3 stays clear.
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(setup().markIsChecked(n), std::size_t(n) <= c.stored.size()) << n;
        // Ends the job so that the next row starts with an idle model.
        if (c.busy)
            Access::finishJob(*model);
    }

    // A CD whose check was refused is done with too: the next step is another CD.
    model->restartCalibration();
    Access::setConfirmation(*model, CDPCMConfirmation());
    Access::beginJob(*model, CancellationToken());
    // The failure is handed over with its job, which names the inserted disc, and while that job
    // is still the running one.
    Access::applyJobFailure(*model,
                            std::make_exception_ptr(OpticalProbeError("This CD is not in AccurateRip.")),
                            CDJob{CDJob::Calibrate{*model->selectedMedia(), inserted, CDPCMConfirmation()}});
    Access::finishJob(*model);
    // A refusal stores no evidence, so the title does not change to "This CD Is Already Checked",
    // although eject is now offered.
    EXPECT_EQ(setup().checkDisc()->text(), QStringLiteral("Check This CD"));
    EXPECT_FALSE(setup().ejectForNextCheck()->isHidden());
    EXPECT_TRUE(setup().ejectForNextCheck()->isEnabled());

    // Once the drive is set up the row goes, buttons and all.
    model->setOffsetText("12");
    model->applyManualOffset();
    EXPECT_TRUE(setup().calibrationRow()->isHidden());
}

TEST_F(CDImportDriveSetupTest, CalibrationButtonsReachTheModel)
{
    Access::refreshDriveSetup(*model);
    settle();
    // Without a confirmation the check button would be disabled and the click below would start
    // nothing.
    Access::setConfirmation(*model, CDPCMConfirmation());
    const OpticalDisc inserted = *model->disc();
    const std::string fileName = CDAccurateRipDiscID::fromLayout(inserted).fileName();
    const OpticalDisc other = OpticalDisc::parse(test::audioCDToc({18000, 11000, 7000}));
    Access::setDisc(*model, other);
    Access::applyCalibrationEvidence(*model, {kDrive, CDAccurateRipDiscID::fromLayout(other).fileName(), 6, {1, 2}});
    Access::setDisc(*model, inserted);
    // This window is a further view of the same model, used for the screenshots; the clicks go to
    // the fixture's own panel.
    CDImportWindowView window(*model, {.leavesDiscWatcherAlone = true});
    window.resize(1100, 720);
    test::saveWidgetScreenshot(window, QStringLiteral("cd-import-window-one-cd-checked"));

    QTest::mouseClick(setup().checkDisc(), Qt::LeftButton);
    // Read before events run, so the click itself must have started the job.
    EXPECT_TRUE(model->isCalibrating());
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(setup().checkDisc()->isEnabled());
    // This model's jobs fail at once; the failure is the check's answer.
    QTRY_VERIFY_WITH_TIMEOUT(!model->busy(), 5000);
    EXPECT_FALSE(model->isCalibrating());
    EXPECT_EQ(model->driveSetupDetail(), model->status());

    // Evidence is injected because a check cannot succeed with this model's jobs. The other CD
    // already has some, so this makes two.
    Access::applyCalibrationEvidence(*model, {kDrive, fileName, 6, {1, 2}});
    ASSERT_FALSE(setup().ejectForNextCheck()->isHidden());
    test::saveWidgetScreenshot(window, QStringLiteral("cd-import-window-eject-for-next-check"));
    model->setShowingDriveSettings(true);
    test::saveWidgetScreenshot(*window.driveSettingsPopover(), QStringLiteral("cd-drive-settings-eject-for-next-check"));
    model->setShowingDriveSettings(false);
    QTest::mouseClick(setup().ejectForNextCheck(), Qt::LeftButton);
    // The leading 2 is the number of CDs checked so far: the other one and the inserted one.
    EXPECT_EQ(model->status(), "2" + CDImportText::kNextCheckSuffix);
    EXPECT_EQ(model->ejectedMedia(), (OpticalMedia{7, kDrive, "sr0", std::nullopt}));
    EXPECT_FALSE(model->busy());
}

// The open popover takes the size its content asks for whenever that changes, the size it would
// have if opened afresh, so nothing in it is cut.
TEST_F(CDImportDriveSetupTest, TheOpenPopoverFollowsItsContent)
{
    Access::refreshDriveSetup(*model);
    settle();
    CDImportWindowView window(*model, {.leavesDiscWatcherAlone = true});
    window.resize(1100, 720);
    window.show();
    QWidget& popover = *window.driveSettingsPopover();
    // Hides the fixture's settings store of the same name. The window has its own settings view,
    // separate from settingsView.
    CDImportVerificationSettings& settings = *window.verificationSettings();
    // Each layout between a changed part and the popover answers in a pass of its own.
    const auto settleLayouts = [] {
        for (int pass = 0; pass < 6; ++pass)
            QApplication::processEvents();
    };
    // Closes and opens the popover to get the size of a fresh opening, and leaves it open for the
    // next step.
    const auto reopened = [&] {
        model->setShowingDriveSettings(false);
        model->setShowingDriveSettings(true);
        settleLayouts();
        return popover.size();
    };
    // Everything inside lies within the popover.
    const auto nothingCut = [&] {
        for (QWidget* child : popover.findChildren<QWidget*>()) {
            // Parts that are hidden inside the popover, such as a closed section, have no
            // meaningful frame to check.
            if (!child->isVisibleTo(&popover))
                continue;
            const QRect frame(child->mapTo(&popover, QPoint()), child->size());
            EXPECT_TRUE(popover.rect().contains(frame)) << child->metaObject()->className() << " "
                                                        << child->objectName().toStdString();
            // A child can lie within the popover and still be squeezed. Widgets without a minimum
            // hint report a height of -1 and pass.
            EXPECT_GE(child->height(), child->minimumSizeHint().height()) << child->metaObject()->className();
        }
    };

    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The steps build on each other: the correction line appears while Advanced is open, and the
    // last step closes it again.
    const Step steps[] = {
        {"Advanced opened", [&] { QTest::mouseClick(settings.advanced(), Qt::LeftButton); }},
        {"a correction line appears", [&] {
             model->setOffsetText("12");
             model->applyManualOffset();
         }},
        {"Advanced closed", [&] { QTest::mouseClick(settings.advanced(), Qt::LeftButton); }},
    };
    model->setShowingDriveSettings(true);
    settleLayouts();
    ASSERT_TRUE(popover.isVisible());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const QSize before = popover.size();
        step.change();
        settleLayouts();
        const QSize inPlace = popover.size();
        // A step that left the size alone would not show that the popover follows its content.
        EXPECT_NE(inPlace, before);
        nothingCut();
        // The size in place was saved beforehand, because reopening lays the popover out again.
        EXPECT_EQ(inPlace, reopened());
    }
    test::saveWidgetScreenshot(popover, QStringLiteral("cd-drive-settings-followed"));
}

// The left column and the popover are narrower than the marks and both buttons side by side.
TEST_F(CDImportDriveSetupTest, CalibrationRowWrapsInsideANarrowPanel)
{
    Access::refreshDriveSetup(*model);
    settle();
    // Evidence for the inserted CD brings up the eject button, so the row has both buttons to
    // wrap.
    Access::applyCalibrationEvidence(*model, 
        {kDrive, CDAccurateRipDiscID::fromLayout(*model->disc()).fileName(), 6, {1, 2}});
    CDImportDriveSetupPanel panel(*model);
    panel.show();
    const auto place = [&](int width) {
        // The height is asked for at the same width, since wrapped rows need more of it.
        panel.resize(width, panel.heightForWidth(width));
        QApplication::processEvents();
    };
    // The buttons may sit in nested widgets, so their positions are mapped to the panel before
    // being compared.
    const auto frame = [&](QWidget* widget) { return QRect(widget->mapTo(&panel, QPoint()), widget->size()); };

    place(320);
    for (QWidget* button : {static_cast<QWidget*>(panel.checkDisc()), static_cast<QWidget*>(panel.ejectForNextCheck()),
                            static_cast<QWidget*>(panel.checkDatabase())})
        EXPECT_TRUE(panel.rect().contains(frame(button))) << button->property("text").toString().toStdString();
    // At 320 pixels the buttons stack: check, then eject, then the database button.
    EXPECT_GE(frame(panel.ejectForNextCheck()).top(), frame(panel.checkDisc()).bottom());
    EXPECT_GE(frame(panel.checkDatabase()).top(), frame(panel.ejectForNextCheck()).bottom());

    place(900);
    // At 900 pixels there is room for one line, so the tops match and eject starts to the right of
    // check.
    EXPECT_EQ(frame(panel.ejectForNextCheck()).top(), frame(panel.checkDisc()).top());
    EXPECT_GT(frame(panel.ejectForNextCheck()).left(), frame(panel.checkDisc()).right());
}

TEST_F(CDImportDriveSetupTest, OffsetFieldTakesAnyTextAndOnlyAValidOneApplies)
{
    Access::refreshDriveSetup(*model);
    settle();
    QTest::mouseClick(settingsView->advanced(), Qt::LeftButton);
    ASSERT_TRUE(settingsView->showingAdvanced());
    EXPECT_FALSE(settingsView->editor()->isHidden());

    struct Case {
        const char* text;
        bool applies;
    };
    // Blanks around the number and a plus sign are accepted, but not a blank inside it or a
    // fraction. 2940 is a whole number and still refused, so the size is limited too.
    const Case cases[] = {{" +12 ", true}, {"0", true},  {"2940", false}, {"12.5", false},
                          {"-", false},    {"", false},  {"1 2", false},  {"abc", false}};
    for (const Case& c : cases) {
        settingsView->offsetField()->clear();
        // Typing an empty text sends no keys, so the model's text is reset directly to keep the
        // previous row's value out of the comparison.
        model->setOffsetText({});
        QTest::keyClicks(settingsView->offsetField(), c.text);
        EXPECT_EQ(model->offsetText(), QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(settingsView->applyOverride()->isEnabled(), c.applies) << c.text;
    }

    // The applied correction reads in the right number.
    for (const auto& [typed, shown] : std::vector<std::pair<const char*, const char*>>{
             {"1", "Correction: 1 frame. "}, {"-1", "Correction: -1 frame. "}, {"0", "Correction: 0 frames. "}}) {
        settingsView->offsetField()->clear();
        QTest::keyClicks(settingsView->offsetField(), typed);
        QTest::mouseClick(settingsView->applyOverride(), Qt::LeftButton);
        // The full stop and blank are part of the match, so "1 frame. " cannot be satisfied by "1
        // frames. ". Both 1 and -1 take the singular, 0 the plural.
        EXPECT_TRUE(settingsView->correction()->text().startsWith(QString::fromUtf8(shown)))
            << settingsView->correction()->text().toStdString();
        // Going back to automatic starts a lookup, which must finish before the next value is
        // typed.
        QTest::mouseClick(settingsView->useAutomatic(), Qt::LeftButton);
        settle();
    }

    settingsView->offsetField()->clear();
    QTest::keyClicks(settingsView->offsetField(), "-667");
    // Typed text alone is no override; there is something to go back from only once it has been
    // applied.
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
    // Either no offset or one found by another method is accepted; only the manual one must be
    // gone.
    EXPECT_FALSE(model->driveOffset() && model->driveOffset()->method == CDDriveOffset::Method::manual);
}

// The note says which failures skip a track and which end the import, as the rip does.
TEST_F(CDImportDriveSetupTest, TheNoteSaysWhichFailuresEndTheImport)
{
    // The label is found by its opening words. If none matches, the note stays empty and both
    // checks below fail.
    QString note;
    for (const QLabel* label : settingsView->findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("AccurateRip confidence")))
            note = label->text();
    EXPECT_TRUE(note.contains(QStringLiteral("Tracks that fail verification are skipped"))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("a sector the drive cannot read stops the import"))) << note.toStdString();
}

TEST_F(CDImportDriveSetupTest, UnverifiedSwitchFollowsTheModelBothWays)
{
    QTest::mouseClick(settingsView->allowUnverified(), Qt::LeftButton);
    EXPECT_TRUE(model->allowUnverified());
    // The reverse direction: the box must follow a change made on the model. It also leaves the
    // switch off, so the next click has to turn it on.
    model->setAllowUnverified(false);
    EXPECT_FALSE(settingsView->allowUnverified()->isChecked());

    // Its words are clickable too, and wrap inside the popover's width instead of being cut.
    QTest::mouseClick(settingsView->allowUnverifiedText(), Qt::LeftButton);
    EXPECT_TRUE(model->allowUnverified());
    settingsView->resize(300, 800);
    settingsView->show();
    // The new width reaches the label only after the layout has run, so its geometry is read after
    // this.
    QCoreApplication::processEvents();
    QLabel* text = settingsView->allowUnverifiedText();
    EXPECT_LE(text->geometry().right(), settingsView->width());
    EXPECT_GE(text->height(), 2 * QFontMetrics(text->font()).height()) << "one line of 70 characters cannot fit 300 px";
}

} // namespace
} // namespace quorvel
