/*
 * Passes calls on to members of the capture model and of the helper objects it holds, so a test
 * changes state through the model's own code. Nothing is stored here, and optional values are
 * moved along, an empty one standing for no value. Where a member is private, its own class must
 * name this struct a friend; friendship with the model doesn't extend to its helpers.
 */
#pragma once

// Tests put the capture model into states only its own work reaches (a take, an export, an open
// document) through these, instead of widening its public setters.

#include "capture/workflow/capture_view_model.h"

#include <optional>
#include <utility>

namespace quorvel {

struct CaptureViewModelTestAccess {
    static void setDocument(CaptureViewModel& c, std::optional<CaptureDocument> document)
    {
        c.setDocument(std::move(document));
    }
    static void setRecording(CaptureViewModel& c, bool on) { c.setRecording(on); }
    static void setFinalizing(CaptureViewModel& c, bool on) { c.setFinalizing(on); }
    // Exporting is state of the exporter, not of the model; exporter_ must exist, as it is used
    // without a check.
    static void setExporting(CaptureViewModel& c, bool on) { c.exporter_->setExporting(on); }
    static void setExportActivity(CaptureViewModel& c, std::optional<CaptureExportActivity> activity)
    {
        c.exporter_->setExportActivity(std::move(activity));
    }
    static void setDeletingRecording(CaptureViewModel& c, bool on) { c.sideMasterChanges_->setDeletingRecording(on); }
    static void setRemovingRecordingVersions(CaptureViewModel& c, bool on)
    {
        c.sideMasterChanges_->setRemovingRecordingVersions(on);
    }
    static void setRecordingActivity(CaptureViewModel& c, std::optional<CaptureRecordingActivity> activity)
    {
        c.sideMasterChanges_->setRecordingActivity(std::move(activity));
    }
    // Looks instead of setting: artwork counts as being decoded for as long as pending_ holds a
    // value.
    static bool decodingArtwork(const CaptureViewModel& c) { return c.artwork_->pending_.has_value(); }
    static void setError(CaptureViewModel& c, std::optional<QString> error) { c.setError(std::move(error)); }
    static void setNotice(CaptureViewModel& c, std::optional<QString> notice) { c.setNotice(std::move(notice)); }
    static void setLeftMeter(CaptureViewModel& c, const MeterReading& reading) { c.setLeftMeter(reading); }
    static void setDraftArtwork(CaptureViewModel& c, std::optional<QByteArray> artwork)
    {
        c.setDraftArtwork(std::move(artwork));
    }
    // Runs one poll before returning, so the test decides when the recorder is looked at.
    static void pollRecorder(CaptureViewModel& c) { c.pollRecorder(); }
    // Takes the waveform editor itself, not the model, and hands the editor's answer back to the
    // test.
    static WaveformWorkStopped cancelWaveformWork(CaptureWaveformEditor& e) { return e.cancelWaveformWork(); }
    static void setLibraryPath(CaptureViewModel& c, QString path) { c.setLibraryPath(std::move(path)); }
    static void restartPlaybackIfPlaying(CaptureViewModel& c) { c.restartPlaybackIfPlaying(); }
    static void setRecordingVersionsReader(CaptureViewModel& c, CaptureRecordingVersionsReader reader)
    {
        // Assigns the field directly, with no setter in between, so the assignment announces
        // nothing by itself. Put the reader in place before the step that is to use it.
        c.sideMasterChanges_->versionsReader_ = std::move(reader);
    }
};

} // namespace quorvel
