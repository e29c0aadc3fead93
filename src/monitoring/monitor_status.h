#pragma once

// The monitor's state records and what is derived from them for display: meter
// ballistics, the status console's texts, the main key's words and the route summary.
// Pure functions over values, so the view model and the tests share one definition.

#include "monitoring/monitoring_engine.h"
#include "platform/audio_device_types.h"
#include "platform/audio_permission.h"
#include "platform/meter_reading.h"
#include "platform/monitor_clock.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

struct MonitoringPhase {
    enum class Kind {
        failed,
        stopped,
        requestingPermission,
        starting,
        running,
        reconfiguring,
        stopping,
        waitingForInput,
        waitingForOutput,
        waitingForFormat,
    };

    Kind kind = Kind::stopped;
    QString failureMessage; // the user-facing sentence of `failed`; empty otherwise

    static MonitoringPhase of(Kind kind) { return MonitoringPhase{kind, {}}; }
    static MonitoringPhase failed(QString message) { return MonitoringPhase{Kind::failed, std::move(message)}; }

    bool is(Kind k) const { return kind == k; }
    bool isWaiting() const
    {
        return kind == Kind::waitingForInput || kind == Kind::waitingForOutput || kind == Kind::waitingForFormat;
    }

    bool operator==(const MonitoringPhase&) const = default;
};

// "failed", "stopped", "waitingForInput", …
const char* monitoringPhaseName(MonitoringPhase::Kind kind);

// The identity of an open route: a change of any field needs a restart.
struct RouteKey {
    std::uint32_t inputDeviceID = 0;
    std::int64_t leftChannel = 0;
    std::int64_t rightChannel = 0;
    double inputSampleRate = 0;
    std::uint32_t inputBufferFrameSize = 0;
    std::uint32_t outputDeviceID = 0;
    double outputSampleRate = 0;
    std::uint32_t outputBufferFrameSize = 0;

    static RouteKey of(const MonitoringConfiguration& configuration);

    bool operator==(const RouteKey&) const = default;
};

struct RouteReadiness {
    enum class Kind { ready, inputUnavailable, unsupportedFormat, invalidChannelPair, outputUnavailable };

    Kind kind = Kind::outputUnavailable;
    MonitoringConfiguration configuration; // ready
    bool hasSavedSelection = false;        // inputUnavailable
    std::string route;                     // unsupportedFormat: "input" or "output"
    double sampleRate = 0;                 // unsupportedFormat

    static RouteReadiness ready(MonitoringConfiguration configuration);
    static RouteReadiness inputUnavailable(bool hasSavedSelection);
    static RouteReadiness unsupportedFormat(std::string route, double sampleRate);
    static RouteReadiness invalidChannelPair();
    static RouteReadiness outputUnavailable();

    bool isReady() const { return kind == Kind::ready; }

    bool operator==(const RouteReadiness& other) const;
};

// The route readiness of a selection: the output first, then the input device, its pair
// and the two nominal rates. `selectedDevice` is the selected UID's device among the
// listed inputs, `selectedPair` its pair with the selected identifier.
RouteReadiness evaluateRouteReadiness(const std::optional<AudioOutputDevice>& output,
    const std::optional<AudioInputDevice>& selectedDevice, const std::optional<AudioChannelPair>& selectedPair,
    bool hasSavedSelection);

// 8 kHz … 192 kHz, finite.
bool isSupportedMonitoringRate(double rate);

// The waiting phase for a route that is not ready (stopped for a ready one).
MonitoringPhase waitingPhase(const RouteReadiness& readiness);

// Meter ballistics.
inline constexpr double kMeterFallPerPoll = 0.6;  // dB
inline constexpr double kPeakFallPerPoll = 0.4;   // dB
inline constexpr std::chrono::seconds kPeakHold{3};

// A linear peak as dBFS: −60 at or below 0.001, no upper clamp.
double meterDecibels(float peak);

// One poll of a channel: the previous reading, the block's peak and clip flag, the time
// of the poll and the channel's hold deadline (renewed when the peak is reached).
MeterReading nextMeterReading(const MeterReading& previous, float peak, bool clipped, MonitorTimePoint now,
    MonitorTimePoint& holdUntil);

enum class StatusSeverity { neutral, active, warning, error };

struct StatusPresentation {
    QString title;
    std::optional<QString> detail;
    StatusSeverity severity = StatusSeverity::neutral;

    bool operator==(const StatusPresentation&) const = default;
};

// The sentence of a runtime failure found by the poll.
inline constexpr const char* kStreamStoppedMessage =
    "The audio stream stopped unexpectedly. Check the connected devices, then retry.";
// The sentences of a failed engine start.
inline constexpr const char* kUnsupportedFormatStartMessage =
    "The audio system couldn't open the current input/output format. Keep the Scarlett at its working rate, "
    "check that both devices are available, then retry.";
inline constexpr const char* kStartFailedMessage =
    "Check that the selected input and system output are available, then retry.";

// "48.0" for 48 kHz; "—" for a non-finite rate.
QString kilohertzText(double rate);

// "48.0 kHz input → 44.1 kHz system output."; absent without either device.
std::optional<QString> monitorRouteSummary(const std::optional<AudioInputDevice>& selectedDevice,
    const std::optional<AudioOutputDevice>& output);

// The status console: the first matching row of the permission, the failure, the route
// readiness and then the phase. `noSoundCard`: the catalog lists no device at all, which the
// missing output's detail then says.
StatusPresentation monitorStatus(MicrophonePermission permission, const MonitoringPhase& phase,
    const RouteReadiness& readiness, bool isMuted, const std::optional<QString>& routeSummary,
    bool noSoundCard = false);

inline constexpr const char* kNoSoundCardDetail
    = "No sound card was found. Connect an audio interface or check that its driver is loaded.";

// "Start Monitoring", "Stop Monitoring", "Cancel Auto-Resume", "Cancel Retry".
QString monitorPrimaryActionTitle(const MonitoringPhase& phase, bool monitorIntent);

} // namespace quorvel
