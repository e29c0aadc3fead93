#pragma once

// The main-thread model of live monitoring: the input list and system output, the saved
// selection and mute state, the audio-input permission, and the state machine that starts
// the engine on request, follows device changes (200 ms debounce) and resumes by itself
// when the route becomes usable again. Its 33 ms poll drives the meters and catches
// runtime failures. Every published property has one change signal, emitted only when
// the value really changes; only the model's own work sets them, except the mute and the
// input lock, which are written from outside. A failure's technical description goes to
// `error`.

#include "monitoring/app_preferences.h"
#include "monitoring/audio_device_service.h"
#include "monitoring/monitor_status.h"
#include "monitoring/monitoring_engine.h"
#include "platform/audio_environment.h"
#include "platform/monitor_clock.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

enum class MeterChannel { left, right };

// Wraps a continuation that must run on `context`'s thread as a completion that may be
// called from any thread: the first call posts the answer to the context's thread, where
// it runs unless the context is gone by then; later calls are ignored.
std::function<void(bool)> resumeBoolContinuation(QObject* context, std::function<void(bool)> continuation);

class MonitorViewModel final : public QObject {
    Q_OBJECT

public:
    // Restores the saved selection and mute state, reads the permission, starts listening
    // for device changes, refreshes the devices with automatic selection and starts the poll.
    // Monitoring itself does not start. Every service comes through here; `time` empty: the system
    // clock and Qt timers.
    MonitorViewModel(AudioEnvironment environment, std::shared_ptr<SettingsStore> settings,
        std::shared_ptr<MonitorTimeSource> time = {}, QObject* parent = nullptr);
    ~MonitorViewModel() override;

    // Published state.
    const std::vector<AudioInputDevice>& inputDevices() const { return inputDevices_; }
    const std::optional<std::string>& selectedDeviceUID() const { return selectedDeviceUID_; }
    const std::optional<std::string>& selectedPairID() const { return selectedPairID_; }
    const std::optional<AudioOutputDevice>& outputDevice() const { return outputDevice_; }
    MicrophonePermission permission() const { return permission_; }
    const MonitoringPhase& phase() const { return phase_; }
    const MeterReading& leftMeter() const { return leftMeter_; }
    const MeterReading& rightMeter() const { return rightMeter_; }
    const EngineDiagnostics& diagnostics() const { return diagnostics_; }
    // The technical description of the last start or runtime failure; cleared by a start.
    const std::optional<QString>& error() const { return error_; }
    bool isInputSelectionLocked() const { return isInputSelectionLocked_; }
    bool isMuted() const { return isMuted_; }
    // The user wants monitoring on; drives the automatic resumption.
    bool monitorIntent() const { return monitorIntent_; }

    // Derived state.
    std::optional<AudioInputDevice> selectedDevice() const;
    std::optional<AudioChannelPair> selectedPair() const;
    bool isMonitoring() const;
    bool canStart() const;
    RouteReadiness routeReadiness() const;
    StatusPresentation status() const;
    QString primaryActionTitle() const;
    std::optional<QString> routeSummary() const;
    const std::optional<RouteKey>& activeRoute() const { return activeRoute_; }

    // Actions (main thread).
    // Starts on the user's request; with the permission not yet determined it asks first and
    // finishes when the answer arrives.
    void startMonitoring();
    void stopMonitoring(bool clearIntent);
    // What the main key does: stop (clearing the intent) when the intent is set or the
    // engine runs, otherwise start. The start runs from the event loop, so the press returns at once.
    void toggleMonitoring();
    // The failure's Retry: a start from the event loop, unless the engine runs.
    void retryMonitoring();
    void selectDevice(const std::optional<std::string>& uid);
    void selectPair(const std::optional<std::string>& pairID);
    // Every assignment is stored and applied to the ring, also an unchanged value.
    void setMuted(bool muted);
    // Set by album capture while it records; selection is refused while set.
    void setInputSelectionLocked(bool locked);
    // The application became active: re-read the permission and devices, then reconcile.
    void refreshAfterActivation();
    // Linux has no privacy page for audio input (access follows the capture devices' rights),
    // so there is nothing to open: as when the settings link cannot be formed.
    void openMicrophoneSettings();
    // The meter keys: forget the channel's peak memory; put out its clip lamp (and the ring's latch).
    void releasePeak(MeterChannel channel);
    void clearClip(MeterChannel channel);
    // Cancels the refresh and the poll, clears the intent and stops the engine; the phase stays.
    void shutdown();

    // One poll step (the poll timer runs it every 33 ms).
    void poll();

    // Whether a route is open now (the intent may be set while none is).
    bool isEngineRunning() const { return engine_->isRunning(); }

    // The services, for the capture side and tests.
    AudioDeviceService& deviceService() { return *deviceService_; }
    MonitoringEngine& engine() { return *engine_; }
    const AudioEnvironment& environment() const { return environment_; }

    static constexpr std::chrono::milliseconds kPollInterval{33};
    static constexpr std::chrono::milliseconds kRefreshDelay{200};

signals:
    void inputDevicesChanged();
    void selectedDeviceUIDChanged();
    void selectedPairIDChanged();
    void outputDeviceChanged();
    void permissionChanged();
    void phaseChanged();
    void leftMeterChanged();
    void rightMeterChanged();
    void diagnosticsChanged();
    void errorChanged();
    void isInputSelectionLockedChanged();
    void isMutedChanged();
    void monitorIntentChanged();

private:
    void handleDeviceChange(AudioDeviceService::Change change);
    void scheduleRefresh(bool reconfigure);
    void runScheduledRefresh();
    void refreshDevices(bool autoSelect);
    void watchSelectedDevices();
    void reconcile(bool forceRestart);
    void startEngine(bool reconfiguring);
    // No route to monitor yet: stop and say what is missing.
    void waitForRoute(const RouteReadiness& readiness);
    void resumeAfterPermission(std::uint64_t generation, bool granted);
    void finishStart();
    // Queues a start, made unless the engine runs by then.
    void startFromEventLoop();
    void stopEngine();
    void resetMeters();
    void applyMute();
    void startPolling();
    MicrophonePermission systemPermission() const;
    void storeSelectedPair(const std::optional<AudioChannelPair>& pair);

    void setInputDevices(std::vector<AudioInputDevice> devices);
    void setSelectedDeviceUID(std::optional<std::string> uid);
    void setSelectedPairID(std::optional<std::string> pairID);
    void setOutputDevice(std::optional<AudioOutputDevice> device);
    void setPermission(MicrophonePermission permission);
    void setPhase(MonitoringPhase phase);
    void setLeftMeter(const MeterReading& reading);
    void setRightMeter(const MeterReading& reading);
    void setDiagnostics(const EngineDiagnostics& diagnostics);
    void setError(std::optional<QString> error);
    void setMonitorIntent(bool intent);

    template <typename T>
    bool publish(T& member, T value, void (MonitorViewModel::*changed)());

    AudioEnvironment environment_;
    std::shared_ptr<MonitorTimeSource> time_;

    std::vector<AudioInputDevice> inputDevices_;
    std::optional<std::string> selectedDeviceUID_;
    std::optional<std::string> selectedPairID_;
    std::optional<AudioOutputDevice> outputDevice_;
    MicrophonePermission permission_ = MicrophonePermission::notDetermined;
    MonitoringPhase phase_;
    MeterReading leftMeter_;
    MeterReading rightMeter_;
    EngineDiagnostics diagnostics_;
    std::optional<QString> error_;
    bool isInputSelectionLocked_ = false;
    bool isMuted_ = false;

    AppPreferences preferences_;
    std::unique_ptr<MonitoringEngine> engine_;
    std::unique_ptr<AudioDeviceService> deviceService_;
    bool monitorIntent_ = false;
    std::optional<RouteKey> activeRoute_;
    std::unique_ptr<MonitorTimer> refreshTimer_;
    std::unique_ptr<MonitorTimer> pollTimer_;
    bool refreshNeedsReconfiguration_ = false;
    MonitorTimePoint leftPeakHoldUntil_ = kDistantPast;
    MonitorTimePoint rightPeakHoldUntil_ = kDistantPast;
    // Advanced by every accepted start, every stop and shutdown: a permission answer that
    // arrives after any of them belongs to a request nobody waits for any more.
    std::uint64_t startGeneration_ = 0;
};

} // namespace quorvel
