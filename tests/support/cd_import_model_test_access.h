/*
 * Lets a test drive the CD import model without a disc or a running job. Plain setters place
 * single values, while other calls run the model's own steps for a discovery, an inspected disc, a
 * job's events or its failure. A test can mark a job as running, feed it events and then finish
 * it. One more helper subscribes a callback to the model's change signals. No state is kept here:
 * everything lands in the model passed in.
 */
#pragma once

// Tests put the CD import model into states only its own work reaches (a disc read, a job
// running, an import finished) through these, instead of widening its public setters.

#include "cd/workflow/cd_import_model.h"

#include <QObject>

#include <functional>
#include <optional>
#include <utility>

namespace quorvel {

struct CDImportModelTestAccess {
    using M = CDImportModel;

    // Goes straight to the setter, unlike handleDiscovery() below, which gives the model a
    // discovery to handle. The optional setters take std::nullopt to empty a value.
    static void setDiscovery(M& m, std::optional<OpticalDiscovery> v) { m.setDiscovery(std::move(v)); }
    static void setSelectedID(M& m, std::optional<std::uint64_t> v) { m.setSelectedID(v); }
    static void setDisc(M& m, std::optional<OpticalDisc> v) { m.setDisc(std::move(v)); }
    static void setConfirmation(M& m, std::optional<CDPCMConfirmation> v) { m.setConfirmation(std::move(v)); }
    static void setCalibrating(M& m, bool v) { m.setCalibrating(v); }
    static void setCalibrationFraction(M& m, double v) { m.setCalibrationFraction(v); }
    static void setCalibrationStartedAt(M& m, std::optional<QDateTime> v) { m.setCalibrationStartedAt(std::move(v)); }
    static void setProgress(M& m, std::optional<CDExtractionProgress> v) { m.setProgress(std::move(v)); }
    static void setResult(M& m, std::optional<CDExtractionResult> v) { m.setResult(std::move(v)); }
    static void setStatus(M& m, const QString& v) { m.setStatus(v); }
    static void publishError(M& m, const QString& sentence) { m.publishError(sentence); }
    static void clearError(M& m) { m.clearError(); }
    static void setExtracting(M& m, bool v) { m.setExtracting(v); }
    static void setPreparingAudio(M& m, bool v) { m.setPreparingAudio(v); }
    static void setNeedsCDVolumeSelection(M& m, bool v) { m.setNeedsCDVolumeSelection(v); }
    static void setNeedsRemovableVolumeAccess(M& m, bool v) { m.setNeedsRemovableVolumeAccess(v); }
    static void setEjectedMedia(M& m, std::optional<OpticalMedia> v) { m.setEjectedMedia(std::move(v)); }
    static void setDiscogsReview(M& m, std::optional<CDDiscogsReview> v) { m.setDiscogsReview(std::move(v)); }
    static void setEvents(M& m, QStringList v) { m.setEvents(std::move(v)); }

    static void resetDisc(M& m) { m.resetDisc(); }
    static void refreshDriveSetup(M& m) { m.refreshDriveSetup(); }
    static void applyCalibrationEvidence(M& m, const CDOffsetCalibrationEvidence& e) { m.applyCalibrationEvidence(e); }
    static void handleDiscovery(M& m, const OpticalDiscovery& d) { m.handleDiscovery(d); }
    // Hands over medium and disc together, as results a test made up itself, so no drive has to be
    // read.
    static void applyInspectedDisc(M& m, const OpticalMedia& media, const OpticalDisc& disc)
    {
        m.applyInspectedDisc(media, disc);
    }
    // When `finish` is left out, the model's start() receives an empty std::function, not one that
    // does nothing when called.
    static void start(M& m, CDJob job, std::function<void()> finish = {}) { m.start(std::move(job), std::move(finish)); }
    // Marks a job as running without starting one: the model is busy until finishJob.
    static void beginJob(M& m, CancellationToken worker = {}) { m.beginJob(std::move(worker)); }
    // Ends what beginJob() marked. A test that leaves this out keeps the model busy for its
    // remaining steps.
    static void finishJob(M& m) { m.finishJob(); }
    static void applyJobEvent(M& m, const CDJobEvent& e) { m.applyJobEvent(e); }
    // The error travels as an exception_ptr, so a test can make one with std::make_exception_ptr
    // and needn't have a job throw it.
    static void applyJobFailure(M& m, const std::exception_ptr& error, const CDJob& job) { m.applyJobFailure(error, job); }
    static void beginDriveLookup(M& m, CancellationToken lookup) { m.beginDriveLookup(std::move(lookup)); }

    // Runs `react` after every change of any published property.
    static void onAnyChange(M& m, QObject* context, const std::function<void()>& react)
    {
        // Accepts signals of differing signatures, since Qt lets a slot take fewer arguments than
        // its signal. Each connection holds its own copy of `react`, so the caller's function may
        // go away; the connections end when `context` or the model is destroyed. With both on the
        // emitting thread, `react` runs inside the emit, before the setter goes on.
        const auto on = [&](auto signal) { QObject::connect(&m, signal, context, [react] { react(); }); };
        // The signals are listed by hand: a property added to the model needs a line here, or its
        // changes pass unheard. `react` runs once for each signal, so a step that changes three
        // properties calls it three times, the first time perhaps with the other two still old.
        on(&M::discoveryChanged);
        on(&M::selectedIDChanged);
        on(&M::discChanged);
        on(&M::confirmationChanged);
        on(&M::metadataChanged);
        on(&M::showingDiscogsChanged);
        on(&M::showingDriveSettingsChanged);
        on(&M::offsetTextChanged);
        on(&M::driveOffsetChanged);
        on(&M::driveSetupDetailChanged);
        on(&M::isLookingUpDriveChanged);
        on(&M::isCalibratingChanged);
        on(&M::calibrationChanged);
        on(&M::calibrationFractionChanged);
        on(&M::calibrationStartedAtChanged);
        on(&M::allowUnverifiedChanged);
        on(&M::discogsReviewChanged);
        on(&M::selectedTracksChanged);
        on(&M::busyChanged);
        on(&M::isCancellingChanged);
        on(&M::statusChanged);
        on(&M::progressChanged);
        on(&M::resultChanged);
        on(&M::eventsChanged);
        on(&M::errorChanged);
        on(&M::isExtractingChanged);
        on(&M::isPreparingAudioChanged);
        on(&M::needsCDVolumeSelectionChanged);
        on(&M::needsRemovableVolumeAccessChanged);
        on(&M::isEjectingChanged);
        on(&M::ejectedMediaChanged);
    }
};

} // namespace quorvel
