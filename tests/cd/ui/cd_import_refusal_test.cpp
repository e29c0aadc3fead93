// A CD refusal that a setting caused goes once the user changes that setting, the lamp with it;
// other failures stay. A manual offset that cannot be applied says why beside its field. All of it
// by keys on the real window's controls, the refusals coming from real jobs.

#include "cd/ui/cd_import_window_view.h"

#include "cd/core/accurate_rip.h"
#include "cd/ui/cd_import_drive_panel.h"
#include "cd/ui/cd_import_drive_setup.h"
#include "cd/ui/cd_import_status_footer.h"
#include "cd/ui/cd_import_style.h"
#include "cd/workflow/cd_import_model.h"
#include "cd/workflow/cd_import_texts.h"
#include "cd/workflow/cd_window_model.h"
#include "platform/settings_store.h"
#include "support/active_window.h"
#include "support/cd_import_model_test_access.h"
#include "support/faceplate_style_installed.h"
#include "support/run_events.h"
#include "support/scripted_file_chooser.h"
#include "support/test_fonts.h"
#include "support/virtual_disc_builder.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

// Fails every import with `importFailure` and every drive check with `checkFailure`.
struct FailingJobs {
    std::function<std::exception_ptr()> importFailure;
    std::function<std::exception_ptr()> checkFailure = [] {
        return std::make_exception_ptr(OpticalProbeError("AccurateRip has no record of this CD."));
    };
};

// A read two-track disc with its audio confirmed, titled and picked, on a drive not set up yet.
std::unique_ptr<CDImportModel> discWithFailingJobs(MemorySettingsStore& settings, ScriptedFileChooser& chooser,
                                                   FailingJobs& jobs)
{
    std::unique_ptr<CDImportModel> model = test::idleCDModel(settings, [&](CDImportOperations& operations) {
        operations.fileChooser = &chooser;
        operations.performJob = [&jobs](const CDJob& job, const CDJobEventSink&, const CancellationToken&) -> CDJobResult {
            if (std::holds_alternative<CDJob::Extract>(job.value))
                std::rethrow_exception(jobs.importFailure());
            std::rethrow_exception(jobs.checkFailure());
        };
    });
    test::insertConfirmedDisc(*model);
    Access::refreshDriveSetup(*model);
    EXPECT_TRUE(test::runEventsUntil([&] { return !model->isLookingUpDrive(); }));
    CDAlbumMetadata metadata = model->metadata();
    metadata.artist = QStringLiteral("The Quiet Room");
    metadata.title = QStringLiteral("Northern Lines");
    metadata.tracks = {{1, "Harbour Light", ""}, {2, "Northern Lines", ""}};
    model->setMetadata(metadata);
    model->selectAllTracks();
    return model;
}

class CDImportRefusalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(1200, 775);
        ASSERT_TRUE(test::activate(view)) << "the window never became active";
    }

    // Space on `control`, reached from the keyboard.
    static void press(QWidget* control)
    {
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus()) << control->metaObject()->className();
        QTest::keyClick(control, Qt::Key_Space);
        QApplication::processEvents();
    }

    // The drive settings popover, opened from its button.
    CDImportVerificationSettings& openDriveSettings()
    {
        press(view.drivePanel()->settingsButton());
        EXPECT_TRUE(test::runEventsUntil([&] { return view.driveSettingsPopover()->isVisible(); }));
        return *view.verificationSettings();
    }

    // The window's status line says `sentence` as a failure: red lamp.
    void expectRefused(const QString& sentence)
    {
        ASSERT_TRUE(test::runEventsUntil([&] { return !model->busy(); }));
        EXPECT_EQ(model->status(), sentence);
        EXPECT_TRUE(model->isError());
        EXPECT_EQ(view.statusRow()->lampColour(), FaceplatePalette::red());
    }

    test::FaceplateStyleInstalled style;
    MemorySettingsStore settings;
    ScriptedFileChooser chooser;
    FailingJobs jobs;
    std::unique_ptr<CDImportModel> model = discWithFailingJobs(settings, chooser, jobs);
    CDImportWindowView view{*model, {.leavesDiscWatcherAlone = true}};
    QTemporaryDir destination;
};

CDAccurateRipLookup unavailableLookup()
{
    CDAccurateRipLookup lookup;
    lookup.status = CDAccurateRipLookup::Status::unavailable;
    lookup.detail = "Host not found";
    return lookup;
}

// Import refused for want of AccurateRip; the user ticks "Allow unverified import…": the refusal
// goes and the lamp goes out. A refusal for another reason stays whatever the box says.
TEST_F(CDImportRefusalTest, TickingAllowUnverifiedWithdrawsOnlyTheRefusalItCaused)
{
    const struct {
        const char* name;
        std::function<std::exception_ptr()> failure;
        bool withdrawn;
    } cases[] = {
        {"AccurateRip unavailable", [] { return std::make_exception_ptr(CDUnverifiableRipError(unavailableLookup())); },
            true},
        // A failure the box has nothing to do with.
        {"a read error", [] { return std::make_exception_ptr(OpticalProbeError("Track 1 could not be read.")); }, false},
    };
    model->setOffsetText(QStringLiteral("6"));
    model->applyManualOffset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jobs.importFailure = c.failure;
        model->setAllowUnverified(false);
        chooser.answer(destination.path());
        press(view.actionBar()->importButton());
        QString sentence;
        try {
            std::rethrow_exception(c.failure());
        } catch (const std::exception& error) {
            sentence = QString::fromUtf8(error.what());
        }
        expectRefused(sentence);
        test::saveWidgetScreenshot(view, QStringLiteral("cd-refusal-%1-before").arg(QString::fromLatin1(c.name).replace(' ', '-')));

        CDImportVerificationSettings& settingsPanel = openDriveSettings();
        press(settingsPanel.allowUnverified());
        ASSERT_TRUE(model->allowUnverified()) << "Space does not tick the box";
        EXPECT_EQ(view.actionBar()->note()->text(), QStringLiteral("Unverified fallback enabled"));
        model->setShowingDriveSettings(false);
        QApplication::processEvents();
        if (c.withdrawn) {
            EXPECT_FALSE(model->isError());
            EXPECT_EQ(model->status(), CDImportText::kUnverifiedNowAllowed);
            EXPECT_EQ(view.statusLabel()->text(), CDImportText::kUnverifiedNowAllowed);
            EXPECT_EQ(view.statusRow()->lampColour(), FaceplatePalette::amber());
        } else {
            EXPECT_TRUE(model->isError());
            EXPECT_EQ(model->status(), sentence);
            EXPECT_EQ(view.statusRow()->lampColour(), FaceplatePalette::red());
        }
        test::saveWidgetScreenshot(view, QStringLiteral("cd-refusal-%1-after").arg(QString::fromLatin1(c.name).replace(' ', '-')));
    }
}

// "Check This CD" refused; the user applies a manual offset instead: the drive is set up, so the
// refusal goes and the status says the override is in use.
TEST_F(CDImportRefusalTest, ApplyingAManualOffsetWithdrawsARefusedDriveCheck)
{
    ASSERT_TRUE(model->needsDriveSetup());
    auto* setup = view.driveSetupPanel()->findChild<CDImportDriveSetupPanel*>();
    ASSERT_NE(setup, nullptr);
    press(setup->checkDisc());
    expectRefused(QStringLiteral("AccurateRip has no record of this CD."));
    ASSERT_TRUE(model->isCurrentDiscDoneForCalibration()) << "the refused CD is offered for ejection";

    CDImportVerificationSettings& settingsPanel = openDriveSettings();
    if (!settingsPanel.showingAdvanced())
        press(settingsPanel.advanced());
    ASSERT_TRUE(settingsPanel.offsetField()->isVisible());
    settingsPanel.offsetField()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(settingsPanel.offsetField(), QStringLiteral("6"));
    press(settingsPanel.applyOverride());
    ASSERT_TRUE(model->driveOffset().has_value()) << "Space does not apply the override";
    model->setShowingDriveSettings(false);
    QApplication::processEvents();

    EXPECT_FALSE(model->isError());
    EXPECT_EQ(model->status(), CDImportModel::kManualDetail);
    EXPECT_EQ(view.statusRow()->lampColour(), FaceplatePalette::amber());
    test::saveWidgetScreenshot(view, QStringLiteral("cd-refusal-check-withdrawn"));
}

// Typed into the manual offset field: what cannot be applied says so under the field, with the
// range, and Apply Override stays disabled; what can be applied says nothing.
TEST_F(CDImportRefusalTest, AnOffsetThatCannotBeAppliedSaysWhyBesideTheField)
{
    CDImportVerificationSettings& settingsPanel = openDriveSettings();
    if (!settingsPanel.showingAdvanced())
        press(settingsPanel.advanced());
    QLineEdit& field = *settingsPanel.offsetField();
    QLabel& problem = *settingsPanel.offsetProblem();
    const struct {
        const char* typed;
        std::optional<QString> says;
    } cases[] = {
        {"99999", CDImportText::kOffsetOutOfRange},
        {"-2940", CDImportText::kOffsetOutOfRange},
        {"123456789012345678901234567890", CDImportText::kOffsetOutOfRange},
        {"12.5", CDImportText::kOffsetNotWholeNumber},
        {"1 2", CDImportText::kOffsetNotWholeNumber},
        {"six", CDImportText::kOffsetNotWholeNumber},
        {"+2939", std::nullopt},
        {" -667 ", std::nullopt},
        {"0", std::nullopt},
        // Still being typed.
        {"-", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        field.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&field, Qt::Key_Backspace);
        QTest::keyClicks(&field, QString::fromLatin1(c.typed));
        QApplication::processEvents();
        ASSERT_EQ(model->offsetText(), QString::fromLatin1(c.typed));
        EXPECT_EQ(problem.isVisible(), c.says.has_value());
        if (c.says) {
            EXPECT_EQ(problem.text(), *c.says);
            EXPECT_TRUE(problem.text().contains(QStringLiteral("−2939 to +2939")));
            EXPECT_EQ(field.accessibleDescription(), *c.says);
        }
        EXPECT_EQ(settingsPanel.applyOverride()->isEnabled(), !c.says && model->filterOffsetText().has_value());
        // Under the field, inside the popover.
        if (c.says) {
            const QRect fieldRect(field.mapTo(view.driveSettingsPopover(), QPoint()), field.size());
            const QRect said(problem.mapTo(view.driveSettingsPopover(), QPoint()), problem.size());
            EXPECT_GE(said.top(), fieldRect.bottom());
            EXPECT_TRUE(view.driveSettingsPopover()->rect().contains(said));
        }
    }
    model->setShowingDriveSettings(false);
}

// The sentence under each desktop font, with the popover at a laptop's size.
using CDOffsetSentenceLayout = test::DesktopFontTest;

TEST_P(CDOffsetSentenceLayout, TheOffsetSentenceFitsThePopover)
{
    MemorySettingsStore settings;
    ScriptedFileChooser chooser;
    FailingJobs jobs;
    std::unique_ptr<CDImportModel> model = discWithFailingJobs(settings, chooser, jobs);
    CDImportWindowView view(*model,
        {.screenBounds = [](const QWidget&) { return QRect(0, 0, 1366, 768); }, .leavesDiscWatcherAlone = true});
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(1200, 690);
    view.show();
    model->setShowingDriveSettings(true);
    ASSERT_TRUE(test::runEventsUntil([&] { return view.driveSettingsPopover()->isVisible(); }));
    view.verificationSettings()->advanced()->click();
    model->setOffsetText(QStringLiteral("99999"));
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    QLabel& problem = *view.verificationSettings()->offsetProblem();
    ASSERT_TRUE(problem.isVisible());
    EXPECT_GE(problem.height(), problem.heightForWidth(problem.width())) << "the sentence is cut";
    test::saveWidgetScreenshot(*view.driveSettingsPopover(), QStringLiteral("cd-offset-sentence-%1").arg(fontName()));
    model->setShowingDriveSettings(false);
}

QUORVEL_INSTANTIATE_FOR_DESKTOP_FONTS(CDOffsetSentenceLayout);

} // namespace
} // namespace quorvel
