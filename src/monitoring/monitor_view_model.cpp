/*
 * Drives monitoring from three inputs: the user's wish, the device catalog and the permission.
 * Catalog changes hop to the main thread, are gathered by a restartable timer and end in
 * refreshDevices followed by reconcile, which leaves, stops or restarts the engine. A user's start
 * runs through startMonitoring, a permission request if needed, and finishStart. The intent flag
 * outlives waiting and failed restarts, so monitoring can resume when a device returns, while a
 * generation counter voids permission answers that a stop or newer start has overtaken. A
 * repeating poll feeds the meters and notices a stream that has failed.
 */
#include "monitoring/monitor_view_model.h"

#include "platform/published_value.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <atomic>
#include <utility>

namespace quorvel {

// Wraps a continuation so that it may be answered from another thread and more than once: the
// first answer is posted to the event loop, later ones are ignored, and nothing runs once the
// context is gone.
std::function<void(bool)> resumeBoolContinuation(QObject* context, std::function<void(bool)> continuation)
{
    QPointer<QObject> guard(context);
    // A std::function may be copied, so the flag and the continuation sit behind shared pointers;
    // with a flag of its own, each copy could answer once.
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(continuation));
    QObject* target = context ? context : QCoreApplication::instance();
    // Posted to the application object, which outlives every model: the guard is read only on
    // the main thread, where the context is destroyed.
    return [guard, resumed, shared, target](bool granted) {
        // exchange returns the old value in one atomic step, so of two racing answers exactly one
        // sees false and goes on.
        if (resumed->exchange(true))
            return;
        QObject* receiver = QCoreApplication::instance() ? QCoreApplication::instance() : target;
        QMetaObject::invokeMethod(
            receiver,
            [guard, shared, granted] {
                // Tested when the posted call runs, not when it is posted, because the context may
                // be destroyed in between.
                if (guard)
                    (*shared)(granted);
            },
            Qt::QueuedConnection);
    };
}

// ---------------------------------------------------------------------------
// The model

namespace {

using Kind = MonitoringPhase::Kind;

bool nameMentionsScarlett(const std::string& name)
{
    return QString::fromStdString(name).contains(QStringLiteral("Scarlett"), Qt::CaseInsensitive);
}

} // namespace

template <typename T>
bool MonitorViewModel::publish(T& member, T value, void (MonitorViewModel::*changed)())
{
    return publishValue(*this, member, std::move(value), changed);
}

MonitorViewModel::MonitorViewModel(AudioEnvironment environment, std::shared_ptr<SettingsStore> settings,
    std::shared_ptr<MonitorTimeSource> time, QObject* parent)
    : QObject(parent)
    , environment_(std::move(environment))
    , time_(time ? std::move(time) : systemMonitorTimeSource())
    , preferences_(std::move(settings))
{
    // The engine is built from the dereferenced audio system, so the environment must carry one
    // that is not null.
    engine_ = std::make_unique<MonitoringEngine>(*environment_.audioSystem);
    deviceService_ = std::make_unique<AudioDeviceService>(environment_.hardware);

    // Saved values go straight into the members without a signal, as nobody can be connected
    // during construction.
    selectedDeviceUID_ = preferences_.inputDeviceUID();
    if (const auto pair = preferences_.channelPair())
        selectedPairID_ = AudioChannelPair {pair->first, pair->second, {}, {}}.id();
    isMuted_ = preferences_.muted();
    permission_ = systemPermission();

    refreshTimer_ = time_->makeTimer([this] { runScheduledRefresh(); });
    pollTimer_ = time_->makeTimer([this] { poll(); });

    // Runs on the catalog's listener queue: hop to the main thread before touching anything.
    // The service is destroyed first in the destructor and waits for its queue, so `this` is
    // alive whenever this runs; posted calls die with the object.
    deviceService_->setChangeHandler([this](AudioDeviceService::Change change) {
        QMetaObject::invokeMethod(this, [this, change] { handleDeviceChange(change); }, Qt::QueuedConnection);
    });
    // Listening begins before the first read, so a change that falls into that read still leads to
    // a refresh.
    deviceService_->startListening();
    // The only refresh that may choose a device by itself; later ones leave an empty selection
    // alone.
    refreshDevices(true);
    startPolling();
}

MonitorViewModel::~MonitorViewModel()
{
    // After the service the timers go, so neither refresh nor poll can fire into a model that is
    // being taken down, and the engine is stopped last.
    deviceService_.reset();
    refreshTimer_.reset();
    pollTimer_.reset();
    engine_->stop();
}

// Derived state -------------------------------------------------------------

std::optional<AudioInputDevice> MonitorViewModel::selectedDevice() const
{
    if (!selectedDeviceUID_)
        return std::nullopt;
    // The UID is compared, not the object ID. If the device is not listed the result is empty but
    // selectedDeviceUID_ stays, so the selection comes back together with the device.
    for (const auto& device : inputDevices_)
        if (device.uid == *selectedDeviceUID_)
            return device;
    return std::nullopt;
}

std::optional<AudioChannelPair> MonitorViewModel::selectedPair() const
{
    if (!selectedPairID_)
        return std::nullopt;
    const auto device = selectedDevice();
    if (!device)
        return std::nullopt;
    // The identifier is looked up in the current layout of the device, so a pair the device no
    // longer offers comes back empty and makes the route invalidChannelPair.
    for (const auto& pair : device->channelPairs)
        if (pair.id() == *selectedPairID_)
            return pair;
    return std::nullopt;
}

bool MonitorViewModel::isMonitoring() const
{
    return phase_.is(Kind::running) || phase_.is(Kind::reconfiguring);
}

bool MonitorViewModel::canStart() const
{
    // Refuses the phases in which a start, restart or stop is still under way; waiting and failed
    // phases may be started from.
    switch (phase_.kind) {
    case Kind::requestingPermission:
    case Kind::starting:
    case Kind::reconfiguring:
    case Kind::stopping:
        return false;
    default:
        break;
    }
    // notDetermined passes on purpose, because startMonitoring is what asks for the permission.
    if (permission_ == MicrophonePermission::denied || permission_ == MicrophonePermission::restricted)
        return false;
    return routeReadiness().isReady();
}

RouteReadiness MonitorViewModel::routeReadiness() const
{
    // Worked out anew on each call from the current members, so it cannot lag behind a change of
    // device or selection.
    return evaluateRouteReadiness(outputDevice_, selectedDevice(), selectedPair(), selectedDeviceUID_.has_value());
}

StatusPresentation MonitorViewModel::status() const
{
    return monitorStatus(permission_, phase_, routeReadiness(), isMuted_, routeSummary(),
        inputDevices_.empty() && !outputDevice_);
}

QString MonitorViewModel::primaryActionTitle() const
{
    return monitorPrimaryActionTitle(phase_, monitorIntent_);
}

std::optional<QString> MonitorViewModel::routeSummary() const
{
    return monitorRouteSummary(selectedDevice(), outputDevice_);
}

MicrophonePermission MonitorViewModel::systemPermission() const
{
    // Without a permission source access counts as authorized and no request is made.
    return environment_.permission ? environment_.permission->status() : MicrophonePermission::authorized;
}

// Device changes ------------------------------------------------------------

void MonitorViewModel::handleDeviceChange(AudioDeviceService::Change change)
{
    scheduleRefresh(change == AudioDeviceService::Change::selectedDevice);
}

void MonitorViewModel::scheduleRefresh(bool reconfigure)
{
    // The flags of a burst are joined: if a selectedDevice change is followed by a catalog change
    // before the timer fires, the single refresh still forces a restart.
    refreshNeedsReconfiguration_ = refreshNeedsReconfiguration_ || reconfigure;
    refreshTimer_->start(kRefreshDelay, false); // restarting drops the pending refresh
}

void MonitorViewModel::runScheduledRefresh()
{
    // Copied and cleared before the work starts, so a request that comes in during the refresh is
    // kept for the next one.
    const bool forceRestart = refreshNeedsReconfiguration_;
    refreshNeedsReconfiguration_ = false;
    // Must come before reconcile, which judges the route from the members filled here.
    refreshDevices(false);
    reconcile(forceRestart);
}

void MonitorViewModel::refreshDevices(bool autoSelect)
{
    setInputDevices(deviceService_->inputDevices());
    setOutputDevice(deviceService_->defaultOutputDevice());
    setPermission(systemPermission());

    // A device whose name mentions Scarlett wins, otherwise the first in the list. The choice is
    // saved at once and is then treated like one made by the user.
    if (autoSelect && !selectedDeviceUID_ && !inputDevices_.empty()) {
        const auto scarlett = std::find_if(inputDevices_.begin(), inputDevices_.end(),
            [](const AudioInputDevice& d) { return nameMentionsScarlett(d.name); });
        const AudioInputDevice& choice = scarlett != inputDevices_.end() ? *scarlett : inputDevices_.front();
        setSelectedDeviceUID(choice.uid);
        preferences_.setInputDeviceUID(choice.uid);
    }

    // Fills in a pair only when none is chosen at all. A saved pair that the device lacks is kept,
    // so it works again if the layout returns.
    if (const auto device = selectedDevice(); device && !selectedPairID_ && !device->channelPairs.empty()) {
        const AudioChannelPair& first = device->channelPairs.front();
        setSelectedPairID(first.id());
        storeSelectedPair(first);
    }
    // The object IDs come from the lists just read, so the watched devices have to be renewed
    // along with them.
    watchSelectedDevices();
}

void MonitorViewModel::watchSelectedDevices()
{
    std::optional<AudioObjectID> input;
    if (const auto device = selectedDevice())
        input = device->id;
    std::optional<AudioObjectID> output;
    if (outputDevice_)
        output = outputDevice_->id;
    deviceService_->watchSelectedDevices(input, output);
}

void MonitorViewModel::storeSelectedPair(const std::optional<AudioChannelPair>& pair)
{
    if (pair)
        preferences_.setChannelPair(std::pair {pair->leftChannel, pair->rightChannel});
    else
        preferences_.setChannelPair(std::nullopt);
}

// The state machine ---------------------------------------------------------

void MonitorViewModel::reconcile(bool forceRestart)
{
    // Device changes never start monitoring on their own; without the user's wish this does
    // nothing.
    if (!monitorIntent_)
        return;
    if (permission_ != MicrophonePermission::authorized) {
        // While the permission is undecided or a request is open, the answer to that request
        // settles the phase. A refusal stops the engine and drops the intent, so a later grant
        // does not resume by itself.
        if (permission_ != MicrophonePermission::notDetermined && !phase_.is(Kind::requestingPermission)) {
            stopMonitoring(false);
            setMonitorIntent(false);
        }
        return;
    }
    const RouteReadiness readiness = routeReadiness();
    if (!readiness.isReady()) {
        // The intent stays set, which is what lets the next refresh resume once the route is
        // ready.
        waitForRoute(readiness);
        return;
    }
    // The running stream is left alone only if the route key is unchanged. An unrelated device
    // being plugged in changes nothing, while an input buffer going from 512 to 256 frames gives
    // another key and a restart.
    if (!forceRestart && activeRoute_ && *activeRoute_ == RouteKey::of(readiness.configuration) && engine_->isRunning())
        return;
    stopEngine();
    activeRoute_.reset();
    startEngine(true);
}

// Stops the engine and forgets the route, so that the next ready route cannot be mistaken for one
// already open.
void MonitorViewModel::waitForRoute(const RouteReadiness& readiness)
{
    stopEngine();
    activeRoute_.reset();
    setPhase(waitingPhase(readiness));
}

void MonitorViewModel::startEngine(bool reconfiguring)
{
    // Evaluated here as well because finishStart may run long after the button press, when a
    // permission dialog came between.
    const RouteReadiness readiness = routeReadiness();
    if (!readiness.isReady()) {
        waitForRoute(readiness);
        return;
    }
    const MonitoringConfiguration& c = readiness.configuration;
    setPhase(MonitoringPhase::of(reconfiguring ? Kind::reconfiguring : Kind::starting));
    QString message;
    QString technical;
    try {
        engine_->start(c, isMuted_);
        // Set only after start has returned without throwing, so activeRoute_ never names a route
        // that failed to open.
        activeRoute_ = RouteKey::of(c);
        setPhase(MonitoringPhase::of(Kind::running));
        setError(std::nullopt);
        return;
    } catch (const CoreAudioFailure& failure) {
        // The user sees one of two fixed sentences through the phase, while the technical
        // description is published separately as the error.
        message = failure.status == kUnsupportedFormatStatus ? kUnsupportedFormatStartMessage : kStartFailedMessage;
        technical = QString::fromStdString(failure.errorDescription());
    } catch (const std::exception& error) {
        message = kStartFailedMessage;
        technical = QString::fromUtf8(error.what());
    }
    stopEngine();
    activeRoute_.reset();
    // A failed first start gives up the intent. A failed restart keeps it, so the next device
    // change tries again through reconcile and the button reads "Cancel Retry".
    if (!reconfiguring)
        setMonitorIntent(false);
    setPhase(MonitoringPhase::failed(message));
    setError(technical);
}

void MonitorViewModel::startMonitoring()
{
    if (!canStart())
        return;
    // Makes any answer to an earlier permission request outdated.
    ++startGeneration_;
    setMonitorIntent(true);
    setError(std::nullopt);
    setPermission(systemPermission());
    if (permission_ == MicrophonePermission::notDetermined) {
        setPhase(MonitoringPhase::of(Kind::requestingPermission));
        // Copied into the continuation, so the answer can be compared with the generation that is
        // current when it arrives.
        const std::uint64_t generation = startGeneration_;
        auto completion = resumeBoolContinuation(
            this, [this, generation](bool granted) { resumeAfterPermission(generation, granted); });
        if (environment_.permission)
            environment_.permission->requestAccess(std::move(completion));
        else
            completion(true);
        return;
    }
    finishStart();
}

void MonitorViewModel::resumeAfterPermission(std::uint64_t generation, bool granted)
{
    // The permission is published even for an outdated answer, since it is true regardless of who
    // asked. A refusal is read back from the system to tell denied from restricted.
    setPermission(granted ? MicrophonePermission::authorized : systemPermission());
    // A stop, shutdown or newer start since the request: that one decides the phase.
    if (generation != startGeneration_)
        return;
    finishStart();
}

void MonitorViewModel::finishStart()
{
    if (!monitorIntent_) {
        setPhase(MonitoringPhase::of(Kind::stopped));
        return;
    }
    if (permission_ == MicrophonePermission::authorized) {
        // Clears old peaks and clip lamps so that the new session does not start with the readings
        // of the last one.
        resetMeters();
        startEngine(false);
    } else {
        // The intent goes with the refusal; for denied or restricted access the status text then
        // comes from the permission, which outranks the phase.
        setMonitorIntent(false);
        setPhase(MonitoringPhase::of(Kind::stopped));
    }
}

void MonitorViewModel::toggleMonitoring()
{
    // The intent counts as well as the engine, so a press while waiting for a device or for the
    // permission cancels instead of starting.
    if (monitorIntent_ || engine_->isRunning())
        stopMonitoring(true);
    else
        startFromEventLoop();
}

void MonitorViewModel::retryMonitoring()
{
    if (!engine_->isRunning())
        startFromEventLoop();
}

void MonitorViewModel::startFromEventLoop()
{
    // A press queued behind this one, or a device change, may have started it meanwhile.
    QMetaObject::invokeMethod(
        this, [this] {
            if (!engine_->isRunning())
                startMonitoring();
        },
        Qt::QueuedConnection);
}

// Ends the session in a fixed order: the generation goes up first so that no pending permission
// answer can start again, and stopped is published only after the engine has stopped.
void MonitorViewModel::stopMonitoring(bool clearIntent)
{
    ++startGeneration_;
    if (clearIntent)
        setMonitorIntent(false);
    setPhase(MonitoringPhase::of(Kind::stopping));
    stopEngine();
    activeRoute_.reset();
    setDiagnostics(EngineDiagnostics {});
    setPhase(MonitoringPhase::of(Kind::stopped));
}

void MonitorViewModel::stopEngine()
{
    engine_->stop();
}

void MonitorViewModel::selectDevice(const std::optional<std::string>& uid)
{
    if (isInputSelectionLocked_ || uid == selectedDeviceUID_)
        return;
    // Read before the setters below send their signals, so a listener reacting to them cannot
    // change which branch is taken at the end.
    const bool hadIntent = monitorIntent_;
    setSelectedDeviceUID(uid);
    preferences_.setInputDeviceUID(uid);
    const auto device = selectedDevice();
    // The old pair belonged to the old device, so the first pair of the new one replaces it; a
    // device that is missing or has no pairs clears the saved pair too.
    if (device && !device->channelPairs.empty()) {
        setSelectedPairID(device->channelPairs.front().id());
        storeSelectedPair(device->channelPairs.front());
    } else {
        setSelectedPairID(std::nullopt);
        storeSelectedPair(std::nullopt);
    }
    resetMeters();
    watchSelectedDevices();
    if (hadIntent)
        reconcile(false);
    else
        setPhase(MonitoringPhase::of(Kind::stopped));
}

void MonitorViewModel::selectPair(const std::optional<std::string>& pairID)
{
    if (isInputSelectionLocked_ || pairID == selectedPairID_)
        return;
    const bool hadIntent = monitorIntent_;
    setSelectedPairID(pairID);
    // The identifier is resolved against the device before saving; one that matches no listed pair
    // saves an empty choice.
    storeSelectedPair(selectedPair());
    resetMeters();
    if (hadIntent)
        reconcile(false);
    else
        setPhase(MonitoringPhase::of(Kind::stopped));
}

void MonitorViewModel::setMuted(bool muted)
{
    publish(isMuted_, muted, &MonitorViewModel::isMutedChanged);
    // The engine gets the mute state directly here and again as an argument of each start, so it
    // survives restarts.
    applyMute();
}

void MonitorViewModel::applyMute()
{
    preferences_.setMuted(isMuted_);
    engine_->setMuted(isMuted_);
}

void MonitorViewModel::setInputSelectionLocked(bool locked)
{
    // Guards only selectDevice and selectPair; refreshes and restarts go on while the lock is set.
    publish(isInputSelectionLocked_, locked, &MonitorViewModel::isInputSelectionLockedChanged);
}

// Runs at once rather than through the refresh timer, so a permission or device changed while the
// application was in the background takes effect immediately.
void MonitorViewModel::refreshAfterActivation()
{
    setPermission(systemPermission());
    refreshDevices(false);
    reconcile(false);
}

void MonitorViewModel::openMicrophoneSettings() {}

// Clears the intent before stopping the engine. A device change still in the event queue may start
// the refresh timer again, but reconcile then finds no intent and leaves the engine stopped. The
// phase is not touched.
void MonitorViewModel::shutdown()
{
    ++startGeneration_;
    refreshTimer_->stop();
    refreshNeedsReconfiguration_ = false;
    pollTimer_->stop();
    setMonitorIntent(false);
    stopEngine();
}

// Meters and the poll -------------------------------------------------------

void MonitorViewModel::resetMeters()
{
    setLeftMeter(MeterReading::reset());
    setRightMeter(MeterReading::reset());
    // A deadline in the distant past means that no hold is left over from the previous signal.
    leftPeakHoldUntil_ = kDistantPast;
    rightPeakHoldUntil_ = kDistantPast;
    engine_->clearClipLatch(MonitoringEngine::ClipLatch::both);
}

void MonitorViewModel::releasePeak(MeterChannel channel)
{
    MeterReading reading = channel == MeterChannel::left ? leftMeter_ : rightMeter_;
    // Only the session peak drops. With a signal at -20 dB the next poll brings it back to -20, so
    // it shows the highest value since the release.
    reading.sessionPeakDBFS = MeterReading::floorDBFS;
    channel == MeterChannel::left ? setLeftMeter(reading) : setRightMeter(reading);
}

void MonitorViewModel::clearClip(MeterChannel channel)
{
    MeterReading reading = channel == MeterChannel::left ? leftMeter_ : rightMeter_;
    reading.isClipping = false;
    channel == MeterChannel::left ? setLeftMeter(reading) : setRightMeter(reading);
    // Else the next poll would light the lamp again from the ring's latch.
    engine_->clearClipLatch(channel == MeterChannel::left ? MonitoringEngine::ClipLatch::left
                                                          : MonitoringEngine::ClipLatch::right);
}

void MonitorViewModel::startPolling()
{
    pollTimer_->stop();
    pollTimer_->start(kPollInterval, true);
}

void MonitorViewModel::poll()
{
    const std::optional<RealtimeSnapshot> s = engine_->snapshot();
    // The intent is left set, so after an unexpected stop the next device change retries through
    // reconcile; clearing activeRoute_ keeps the dead route from passing as open.
    if (s && s->runtimeFailure) {
        stopEngine();
        activeRoute_.reset();
        setError(QString::fromStdString(s->runtimeFailure->errorDescription()));
        setPhase(MonitoringPhase::failed(kStreamStoppedMessage));
    }
    // One time for both channels, so their hold deadlines are judged against the same moment.
    const MonitorTimePoint now = time_->now();
    // Without a snapshot the peak counts as zero, so the meters sink at their normal rate instead
    // of jumping to the floor.
    setLeftMeter(nextMeterReading(
        leftMeter_, s ? s->leftPeak : 0.0f, s ? s->leftClipped : false, now, leftPeakHoldUntil_));
    setRightMeter(nextMeterReading(
        rightMeter_, s ? s->rightPeak : 0.0f, s ? s->rightClipped : false, now, rightPeakHoldUntil_));
    setDiagnostics(s ? s->diagnostics : EngineDiagnostics {});
}

// Published setters ---------------------------------------------------------

void MonitorViewModel::setInputDevices(std::vector<AudioInputDevice> devices)
{
    // The selection is not touched when the list changes; a UID that has left the list stays
    // selected.
    publish(inputDevices_, std::move(devices), &MonitorViewModel::inputDevicesChanged);
}

void MonitorViewModel::setSelectedDeviceUID(std::optional<std::string> uid)
{
    // Only changes and announces the member; saving the preference is up to the callers.
    publish(selectedDeviceUID_, std::move(uid), &MonitorViewModel::selectedDeviceUIDChanged);
}

void MonitorViewModel::setSelectedPairID(std::optional<std::string> pairID)
{
    publish(selectedPairID_, std::move(pairID), &MonitorViewModel::selectedPairIDChanged);
}

void MonitorViewModel::setOutputDevice(std::optional<AudioOutputDevice> device)
{
    publish(outputDevice_, std::move(device), &MonitorViewModel::outputDeviceChanged);
}

void MonitorViewModel::setPermission(MicrophonePermission permission)
{
    publish(permission_, std::move(permission), &MonitorViewModel::permissionChanged);
}

void MonitorViewModel::setPhase(MonitoringPhase phase)
{
    publish(phase_, std::move(phase), &MonitorViewModel::phaseChanged);
}

void MonitorViewModel::setLeftMeter(const MeterReading& reading)
{
    publish(leftMeter_, std::move(reading), &MonitorViewModel::leftMeterChanged);
}

void MonitorViewModel::setRightMeter(const MeterReading& reading)
{
    publish(rightMeter_, std::move(reading), &MonitorViewModel::rightMeterChanged);
}

void MonitorViewModel::setDiagnostics(const EngineDiagnostics& diagnostics)
{
    publish(diagnostics_, std::move(diagnostics), &MonitorViewModel::diagnosticsChanged);
}

void MonitorViewModel::setError(std::optional<QString> error)
{
    publish(error_, std::move(error), &MonitorViewModel::errorChanged);
}

void MonitorViewModel::setMonitorIntent(bool intent)
{
    // Records the wish and nothing more: it neither starts nor stops the engine, so a caller that
    // clears it also has to see to the engine and the phase.
    publish(monitorIntent_, std::move(intent), &MonitorViewModel::monitorIntentChanged);
}


} // namespace quorvel
