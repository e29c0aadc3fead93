/*
 * Turns plain values into the monitor's decisions and texts and keeps nothing between calls.
 * Devices, channel pair and rates go through evaluateRouteReadiness, whose result feeds both
 * waitingPhase and monitorStatus. The meter functions take the previous reading and return the
 * next one, while the hold deadline lives in the caller's variable. Where several problems apply
 * at once the first check that matches wins, so the order of the checks decides what the user is
 * told.
 */
#include "monitoring/monitor_status.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

const char* monitoringPhaseName(MonitoringPhase::Kind kind)
{
    using K = MonitoringPhase::Kind;
    switch (kind) {
    case K::failed:
        return "failed";
    case K::stopped:
        return "stopped";
    case K::requestingPermission:
        return "requestingPermission";
    case K::starting:
        return "starting";
    case K::running:
        return "running";
    case K::reconfiguring:
        return "reconfiguring";
    case K::stopping:
        return "stopping";
    case K::waitingForInput:
        return "waitingForInput";
    case K::waitingForOutput:
        return "waitingForOutput";
    case K::waitingForFormat:
        return "waitingForFormat";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so the compiler
    // can warn when a new kind lacks its name.
    return "stopped";
}

RouteKey RouteKey::of(const MonitoringConfiguration& c)
{
    // Values are matched to the fields by position, so this list must follow the declaration order
    // of RouteKey. Swapping two neighbours of the same type, such as the two channels, would still
    // compile.
    return RouteKey {c.inputDeviceID, c.channelPair.leftChannel, c.channelPair.rightChannel, c.inputSampleRate,
        c.inputBufferFrameSize, c.outputDeviceID, c.outputSampleRate, c.outputBufferFrameSize};
}

// Like the other factories, fills only the fields that belong to its kind and leaves the rest at
// their defaults.
RouteReadiness RouteReadiness::ready(MonitoringConfiguration configuration)
{
    RouteReadiness r;
    r.kind = Kind::ready;
    r.configuration = std::move(configuration);
    return r;
}

RouteReadiness RouteReadiness::inputUnavailable(bool hasSavedSelection)
{
    RouteReadiness r;
    r.kind = Kind::inputUnavailable;
    r.hasSavedSelection = hasSavedSelection;
    return r;
}

RouteReadiness RouteReadiness::unsupportedFormat(std::string route, double sampleRate)
{
    RouteReadiness r;
    r.kind = Kind::unsupportedFormat;
    r.route = std::move(route);
    r.sampleRate = sampleRate;
    return r;
}

RouteReadiness RouteReadiness::invalidChannelPair()
{
    RouteReadiness r;
    r.kind = Kind::invalidChannelPair;
    return r;
}

RouteReadiness RouteReadiness::outputUnavailable()
{
    RouteReadiness r;
    r.kind = Kind::outputUnavailable;
    return r;
}

// Compares only the fields that mean something for the kind: two inputUnavailable values with the
// same hasSavedSelection are equal whatever their sampleRate holds.
bool RouteReadiness::operator==(const RouteReadiness& o) const
{
    if (kind != o.kind)
        return false;
    switch (kind) {
    case Kind::ready:
        return configuration == o.configuration;
    case Kind::inputUnavailable:
        return hasSavedSelection == o.hasSavedSelection;
    case Kind::unsupportedFormat:
        // Rates compare as numbers; two NaN rates name the same unusable report.
        return route == o.route
            && (sampleRate == o.sampleRate || (std::isnan(sampleRate) && std::isnan(o.sampleRate)));
    case Kind::invalidChannelPair:
    case Kind::outputUnavailable:
        return true;
    }
    return false;
}

bool isSupportedMonitoringRate(double rate)
{
    // Both bounds are inclusive: 8000 and 192000 pass, 7999 and 192001 do not. Zero, negative,
    // infinite and NaN rates are refused.
    return std::isfinite(rate) && rate >= 8000.0 && rate <= 192000.0;
}

RouteReadiness evaluateRouteReadiness(const std::optional<AudioOutputDevice>& output,
    const std::optional<AudioInputDevice>& device, const std::optional<AudioChannelPair>& pair,
    bool hasSavedSelection)
{
    // The output is judged before anything else, so with both devices gone the result is
    // outputUnavailable and the missing input shows only once an output is back.
    if (!output || !output->isAlive)
        return RouteReadiness::outputUnavailable();
    if (!device || !device->isAlive)
        return RouteReadiness::inputUnavailable(hasSavedSelection);
    // Asked only once the device is known to be alive; an unplugged interface therefore counts as
    // a missing input, not as a bad pair.
    if (!pair)
        return RouteReadiness::invalidChannelPair();
    // With both rates out of range only the input is reported, for instance 384000 on each side
    // gives the route "input".
    if (!isSupportedMonitoringRate(device->nominalSampleRate))
        return RouteReadiness::unsupportedFormat("input", device->nominalSampleRate);
    if (!isSupportedMonitoringRate(output->nominalSampleRate))
        return RouteReadiness::unsupportedFormat("output", output->nominalSampleRate);
    // Past this point both devices are alive, the pair exists and both rates are in range, so
    // whoever gets a ready result need not check them again.
    MonitoringConfiguration c;
    c.inputDeviceID = device->id;
    c.channelPair = *pair;
    c.inputSampleRate = device->nominalSampleRate;
    c.inputBufferFrameSize = device->bufferFrameSize;
    c.outputDeviceID = output->id;
    c.outputSampleRate = output->nominalSampleRate;
    c.outputBufferFrameSize = output->bufferFrameSize;
    return RouteReadiness::ready(std::move(c));
}

MonitoringPhase waitingPhase(const RouteReadiness& readiness)
{
    using K = MonitoringPhase::Kind;
    switch (readiness.kind) {
    case RouteReadiness::Kind::inputUnavailable:
    // A missing pair has no waiting phase of its own and shares the input's, since it too is cured
    // by a change on the input side.
    case RouteReadiness::Kind::invalidChannelPair:
        return MonitoringPhase::of(K::waitingForInput);
    case RouteReadiness::Kind::unsupportedFormat:
        return MonitoringPhase::of(K::waitingForFormat);
    case RouteReadiness::Kind::outputUnavailable:
        return MonitoringPhase::of(K::waitingForOutput);
    case RouteReadiness::Kind::ready:
        break;
    }
    return MonitoringPhase::of(K::stopped);
}

double meterDecibels(float peak)
{
    // The negated comparison also sends NaN to the floor, which a plain "peak <= 0.001f" would let
    // through to the logarithm. Above it, 0.5 gives about -6 dB and 2.0 about +6 dB.
    if (!(peak > 0.001f))
        return MeterReading::floorDBFS;
    return std::max(20.0 * std::log10(double(peak)), MeterReading::floorDBFS);
}

MeterReading nextMeterReading(const MeterReading& r, float peak, bool clipped, MonitorTimePoint now,
    MonitorTimePoint& holdUntil)
{
    constexpr double floor = MeterReading::floorDBFS;
    const double d = meterDecibels(peak);
    // The bar rises at once but falls by at most 0.6 dB per poll: from -10 dB, silence gives
    // -10.6, then -11.2, down to the floor.
    const double level = std::max(d, std::max(r.levelDBFS - kMeterFallPerPoll, floor));
    double held = r.peakDBFS;
    // Equality counts as reaching the peak, so a steady tone keeps renewing the three seconds of
    // hold instead of letting the marker sag.
    if (d >= r.peakDBFS) {
        held = d;
        holdUntil = now + kPeakHold;
    } else if (now >= holdUntil) {
        // After the hold the marker sinks 0.4 dB per poll, slower than the bar, and the maximum
        // with level keeps it from dropping below the bar.
        held = std::max(r.peakDBFS - kPeakFallPerPoll, level);
    }
    const double memory = std::max(r.sessionPeakDBFS, d);
    // The session peak and the clip flag only ever grow here; lowering them is left to the caller,
    // which hands in a changed previous reading.
    return MeterReading {level, std::max(held, floor), std::max(memory, floor), r.isClipping || clipped};
}

QString kilohertzText(double rate)
{
    // One decimal is kept, so 44100 reads "44.1" and 48000 reads "48.0".
    return QString::fromStdString(formatFixed(1, rate / 1000.0));
}

std::optional<QString> monitorRouteSummary(
    const std::optional<AudioInputDevice>& device, const std::optional<AudioOutputDevice>& output)
{
    // Only the presence of the devices matters; their rates are not tested, so an unsupported rate
    // still appears in the summary.
    if (!device || !output)
        return std::nullopt;
    return kilohertzText(device->nominalSampleRate) + QStringLiteral(" kHz input \u2192 ")
        + kilohertzText(output->nominalSampleRate) + QStringLiteral(" kHz system output.");
}

StatusPresentation monitorStatus(MicrophonePermission permission, const MonitoringPhase& phase,
    const RouteReadiness& readiness, bool isMuted, const std::optional<QString>& summary, bool noSoundCard)
{
    using K = MonitoringPhase::Kind;
    using R = RouteReadiness::Kind;
    using S = StatusSeverity;
    if (permission == MicrophonePermission::denied || permission == MicrophonePermission::restricted)
        return {"Audio input access is off",
            "Allow MARLOWICK QUORVEL to open the audio input devices (for example through the audio group), then try again.", S::error};
    // Stands before the readiness so that the reason for a failure stays visible even when a
    // device has gone missing as well.
    if (phase.kind == K::failed)
        return {"Monitoring couldn't start", phase.failureMessage, S::error};
    // A route that is not ready hides the phase altogether; only the ready case goes on to the
    // second switch.
    switch (readiness.kind) {
    case R::inputUnavailable:
        // A saved choice means the device is expected back, which is a warning; without one the
        // user has simply not chosen yet, so the tone is neutral.
        if (readiness.hasSavedSelection)
            return {"Waiting for the selected input", "Reconnect the interface; the saved selection will be restored.",
                S::warning};
        return {"Choose an audio input", "Select the Scarlett or another stereo input device.", S::neutral};
    case R::unsupportedFormat: {
        const QString route = QString::fromStdString(readiness.route);
        return {QStringLiteral("Unsupported ") + route + QStringLiteral(" sample rate"),
            QStringLiteral("The audio system reported ") + kilohertzText(readiness.sampleRate)
                + QStringLiteral(" kHz for the ") + route
                + QStringLiteral(". MARLOWICK QUORVEL accepts standard PCM rates through 192 kHz."),
            S::warning};
    }
    case R::invalidChannelPair:
        return {"Choose a valid stereo pair", "The saved channel layout is no longer available on this device.",
            S::warning};
    case R::outputUnavailable:
        if (noSoundCard)
            return {"System output unavailable", kNoSoundCardDetail, S::error};
        return {"System output unavailable", "Choose an audio output in the system sound settings.", S::error};
    case R::ready:
        break;
    }
    switch (phase.kind) {
    case K::stopped:
        // The second text starts with a space because it is joined directly to the route summary.
        return {"Ready", summary ? *summary + QStringLiteral(" Monitoring is off.") : QStringLiteral("Monitoring is off."), S::neutral};
    case K::requestingPermission:
        return {"Requesting audio input access\u2026", std::nullopt, S::neutral};
    case K::starting:
        return {"Starting monitoring\u2026", std::nullopt, S::neutral};
    case K::running:
        if (isMuted)
            return {"Monitoring \u00b7 Muted", "Input is active, but output is muted.", S::active};
        return {"Monitoring", summary, S::active};
    case K::reconfiguring:
        return {"Following the new system output\u2026", "Network and Bluetooth outputs may take a moment to become ready.",
            S::neutral};
    case K::stopping:
        return {"Stopping\u2026", std::nullopt, S::neutral};
    // The three waiting phases show up here only while the route is already ready, that is,
    // between the return of a device and the change of the phase.
    case K::waitingForInput:
        return {"Waiting for the selected input",
            "Monitoring will resume when the exact device and channel pair return.", S::warning};
    case K::waitingForOutput:
        return {"Waiting for the system output", "Monitoring will resume when the system output is ready.",
            S::warning};
    case K::waitingForFormat:
        return {"Waiting for a supported format",
            "Monitoring will resume when the audio system reports a usable PCM format.", S::warning};
    // Already answered above the readiness switch; listed so that the switch names each kind.
    case K::failed:
        break;
    }
    return {"Ready", QStringLiteral("Monitoring is off."), S::neutral};
}

QString monitorPrimaryActionTitle(const MonitoringPhase& phase, bool monitorIntent)
{
    using K = MonitoringPhase::Kind;
    // Tested before the intent, so an open stream can be stopped even when the intent is not set.
    if (phase.kind == K::running || phase.kind == K::reconfiguring)
        return QStringLiteral("Stop Monitoring");
    if (!monitorIntent)
        return QStringLiteral("Start Monitoring");
    if (phase.isWaiting())
        return QStringLiteral("Cancel Auto-Resume");
    // A failure with the intent still set is one that a later attempt may cure, so the button
    // offers to give that up. Without the intent the same phase has already returned "Start
    // Monitoring".
    if (phase.kind == K::failed)
        return QStringLiteral("Cancel Retry");
    return QStringLiteral("Stop Monitoring");
}

} // namespace quorvel
