/*
 * Checks how a capture view model begins a new project and how it shuts down, with no monitor,
 * settings kept in memory and a scripted file chooser. The state a take would bring about is
 * written through the test access class, so nothing is recorded. Signal spies show which changes
 * are announced.
 */
#include "capture/workflow/capture_view_model.h"
#include "platform/settings_store.h"
#include "support/capture_view_model_test_access.h"
#include "support/scripted_file_chooser.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(CaptureViewModelTest, NewProjectStartsAFreshDraftUnlessBusy)
{
    MemorySettingsStore settings;
    ScriptedFileChooser chooser;
    CaptureViewModel capture(nullptr, settings, chooser);
    EXPECT_FALSE(capture.isRecording());
    EXPECT_FALSE(capture.isBusy());
    EXPECT_FALSE(capture.document().has_value());
    EXPECT_EQ(capture.waveformEditor().waveformWidth(), 1100);
    EXPECT_TRUE(capture.isPolling());

    CaptureViewModelTestAccess::setError(capture, QStringLiteral("Earlier failure."));
    // The id tells a fresh draft from the old one, whatever else the two have in common.
    const QUuid firstDraft = capture.draft().id;
    capture.beginNewProject();
    EXPECT_TRUE(capture.showsNewProject());
    EXPECT_FALSE(capture.error().has_value());
    EXPECT_NE(capture.draft().id, firstDraft);

    capture.setShowsNewProject(false);
    // An accepted call clears the error, so a message that survives shows that the refused call
    // stopped before changing anything.
    CaptureViewModelTestAccess::setError(capture, QStringLiteral("Kept."));
    QSignalSpy busy(&capture, &CaptureViewModel::isBusyChanged);
    CaptureViewModelTestAccess::setRecording(capture, true);
    EXPECT_EQ(busy.count(), 1);
    const QUuid recordingDraft = capture.draft().id;
    capture.beginNewProject();
    EXPECT_FALSE(capture.showsNewProject());
    EXPECT_EQ(capture.error(), std::optional<QString>(QStringLiteral("Kept.")));
    EXPECT_EQ(capture.draft().id, recordingDraft);

    // Still busy with other work after the take ends: no second busy change.
    CaptureViewModelTestAccess::setExporting(capture, true);
    // Exporting is set before recording is cleared. The other way round the model would be idle
    // for a moment, and the count would be 3 instead of 1.
    CaptureViewModelTestAccess::setRecording(capture, false);
    EXPECT_EQ(busy.count(), 1);
    EXPECT_TRUE(capture.isBusy());
}

// Finalising a real take at shutdown is tested with the recording workflow; the flags are left as
// they are, since nothing observes them after the quit.
TEST(CaptureViewModelTest, ShutdownStopsThePollAndLeavesTheFlags)
{
    MemorySettingsStore settings;
    ScriptedFileChooser chooser;
    CaptureViewModel capture(nullptr, settings, chooser);
    CaptureViewModelTestAccess::setRecording(capture, true);
    // Attached after the flag was set, so a count of zero speaks for shutdown alone.
    QSignalSpy recording(&capture, &CaptureViewModel::isRecordingChanged);
    capture.shutdown();
    EXPECT_TRUE(capture.isRecording());
    EXPECT_EQ(recording.count(), 0);
    EXPECT_FALSE(capture.isPolling());
    EXPECT_TRUE(capture.isShutDown());
}

} // namespace
} // namespace quorvel
