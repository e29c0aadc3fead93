/*
 * Runs the waveform editor without a capture model and checks which operations may move its window
 * or set a selection. The editor asks its host for the selected side and the busy state, and the
 * test controls both through two fields. Each operation is tried idle, busy and with no master.
 */
#include "capture/workflow/capture_waveform_editor.h"

#include "capture/model/capture_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace quorvel;
using quorvel::testing::masterOf;

namespace {

constexpr std::int64_t kEditorFrames = 10'000;

// The editor alone, over a host the test controls instead of a capture model.
struct EditorWorld final : CaptureWaveformEditorHost {
    std::optional<CaptureMaster> master = masterOf(kEditorFrames);
    bool busy = false;
    // Declared last, so that master and busy are already initialised when the editor receives its
    // host.
    CaptureWaveformEditor editor {*this};

    std::optional<CaptureSide> selectedSide() const override
    {
        // Built anew on each call, so a change to master counts from the next question on. A side
        // is returned even when it has no master.
        CaptureSide side;
        side.master = master;
        return side;
    }
    bool isBusy() const override { return busy; }
    void editSelectedSide(const std::function<void(CaptureSide&)>&) override {}
    void restartPlaybackIfPlaying() override {}
    // None of the operations here should need the player; one that did would fail the test.
    CaptureReviewPlayer& player() override { throw std::logic_error("no player in this world"); }
    void reportFailure(const QString&) override {}
};

TEST(CaptureWaveformEditorTest, TheContextGatesTheWindowOperations)
{
    struct Operation {
        const char* name;
        std::function<void(CaptureWaveformEditor&)> run;
        bool whileBusy;
    };
    const std::vector<Operation> operations = {
        {"zoom", [](CaptureWaveformEditor& e) { e.zoom(0.5); }, false},
        {"scroll", [](CaptureWaveformEditor& e) { e.scrollWaveformBy(0.5); }, false},
        {"zoom to fit", [](CaptureWaveformEditor& e) { e.zoomToFit(); }, false},
        {"select", [](CaptureWaveformEditor& e) { e.setWaveformSelection(100, 200); }, false},
        {"slider", [](CaptureWaveformEditor& e) { e.scrollWaveformToFraction(1); }, true},
    };
    for (const Operation& operation : operations) {
        for (const bool busy : {false, true}) {
            EditorWorld w;
            w.editor.zoomToFit();
            // A quarter of 10,000 frames gives {0, 2500}, a window from which each operation can
            // still change something.
            w.editor.zoom(0.25);
            const FrameRegion window = w.editor.visibleRange();
            ASSERT_EQ(window, (FrameRegion {0, kEditorFrames / 4})) << "held inside the side around the playhead";
            w.busy = busy;
            operation.run(w.editor);
            // Selecting leaves the window where it is, so a selection counts as a change too.
            const bool changed = w.editor.visibleRange() != window || w.editor.waveformSelection();
            EXPECT_EQ(changed, !busy || operation.whileBusy) << operation.name << (busy ? ", busy" : "");
        }
        // Without a selected master nothing moves, busy or not.
        EditorWorld w;
        w.master.reset();
        operation.run(w.editor);
        EXPECT_EQ(w.editor.visibleRange(), (FrameRegion {0, 1})) << operation.name;
        EXPECT_FALSE(w.editor.waveformSelection()) << operation.name;
    }
}

} // namespace
