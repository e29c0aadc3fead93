/*
 * Drives a MonitorViewModel against virtual devices and checks what a user would notice: phase,
 * status, selection, meters and saved settings, along with the work done on the audio side. A test
 * prepares devices, settings and permission, creates the model, then acts on it or changes the
 * hardware. Hardware changes and permission answers arrive through the main thread's event loop,
 * and a device change then waits for a debounce timer, so a test has to process events and advance
 * the manual clock before it looks. That clock also moves the simulated audio. The last test runs
 * on real time instead.
 */
#include "app/audio_environment_factory.h"
#include "monitoring/monitor_view_model.h"
#include "platform/virtual/virtual_audio_hardware.h"
#include "platform/virtual/virtual_audio_io.h"
#include "platform/virtual/virtual_audio_permission.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

using Kind = MonitoringPhase::Kind;

// Virtual devices on simulated audio time, an in-memory settings store and a manual clock
// that drives the model's timers and the audio together.
struct MonitorWorld {
    // Must stay the first member: the references below are bound to objects that env holds, and
    // members are initialised in declaration order. With false as the second argument the world
    // starts without an input, as the empty case of the launch test shows.
    AudioEnvironment env = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated, false);
    VirtualAudioHardware& hardware = *env.virtualHardware;
    audio::VirtualAudioSystem& audio = *env.virtualAudioSystem;
    VirtualAudioPermission& permission = *env.virtualPermission;
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    std::shared_ptr<ManualMonitorTimeSource> clock = std::make_shared<ManualMonitorTimeSource>();
    // Empty until create(), so a test can prepare the world first.
    std::unique_ptr<MonitorViewModel> model;
    std::vector<std::string> phases; // every published phase, in order
    std::vector<std::string> statusTitles; // the status title at each phase change

    MonitorWorld()
    {
        // Ties audio to the clock: when the clock steps, the devices advance by the same time in
        // seconds. The hook keeps this, so a world must not be copied or moved.
        clock->setStepHook([this](std::chrono::nanoseconds d) { audio.advance(std::chrono::duration<double>(d).count()); });
    }
    // The model has to go first. Members are destroyed in reverse order, so phases and
    // statusTitles would otherwise be gone while the model could still emit phaseChanged into
    // them.
    ~MonitorWorld() { model.reset(); }

    AudioObjectID addInput(const std::string& name, std::uint32_t channels = 2, double rate = 48000)
    {
        // The uid is derived from the name, so adding the same name again after a removal gives a
        // device with the saved uid, which is how the tests replug an interface.
        return hardware.addDevice(VirtualAudioDevice::make("uid-" + name, name, channels, 0, rate));
    }
    // With makeDefault false the device merely joins the list and the system output stays as it
    // was.
    AudioObjectID addOutput(const std::string& name, double rate = 48000, bool makeDefault = true)
    {
        const auto id = hardware.addDevice(VirtualAudioDevice::make("uid-" + name, name, 0, 2, rate));
        if (makeDefault)
            hardware.setDefaultOutputDevice(id);
        return id;
    }
    MonitorViewModel& create()
    {
        // Kept out of the constructor because the model reads devices, settings and permission as
        // it is built; a test has to set these before this call. Phases published during
        // construction are not recorded, since the connection is made afterwards.
        model = std::make_unique<MonitorViewModel>(env, settings, clock);
        QObject::connect(model.get(), &MonitorViewModel::phaseChanged, [this] {
            const auto& p = model->phase();
            phases.push_back(p.is(Kind::failed) ? "failed: " + p.failureMessage.toStdString() : monitoringPhaseName(p.kind));
            // The title is taken inside the signal because a passing phase such as reconfiguring
            // is already over when the triggering call returns.
            statusTitles.push_back(model->status().title.toStdString());
        });
        return *model;
    }
    // Lets the hardware's notifications cross to the main thread.
    void deliver()
    {
        // The empty job returns once the listener queue has worked through what was queued before
        // it; processEvents then runs what those jobs posted to the main thread. The other way
        // round, a notification could still be on its way. The cast is needed because the service
        // hands out its queue as const.
        const_cast<AudioListenerQueue&>(model->deviceService().listenerQueue()).sync([] {});
        QCoreApplication::processEvents();
    }
    // A notification and its debounced refresh.
    void settle()
    {
        // Delivery comes first because it is what starts the refresh timer; advancing the clock
        // before that would let no refresh fall due.
        deliver();
        clock->advance(MonitorViewModel::kRefreshDelay);
    }
    // Counts since the world was made, so a test that has already started a route compares against
    // an earlier count.
    int count(const std::string& entry) const
    {
        const auto journal = audio.journal();
        return int(std::count(journal.begin(), journal.end(), entry));
    }
    std::optional<QVariant> stored(const char* key) const { return settings->value(key); }
    bool phaseSeen(const std::string& name) const { return std::find(phases.begin(), phases.end(), name) != phases.end(); }
};

// Holds every request and answers the oldest one only when told: two prompts can be open.
class OneAnswerAtATimePermission final : public AudioPermission {
public:
    MicrophonePermission status() const override { return status_; }
    void requestAccess(std::function<void(bool granted)> completion) override
    {
        pending_.push_back(std::move(completion));
    }
    void answerOldest(bool granted)
    {
        // The status changes before the completion runs, so code that reads status() from within
        // the completion sees the answer.
        status_ = granted ? MicrophonePermission::authorized : MicrophonePermission::denied;
        // Taken out of the list before it is called, because a completion may request access again
        // and so change pending_. At least one request must be waiting, as front() on an empty
        // vector is undefined.
        auto completion = std::move(pending_.front());
        pending_.erase(pending_.begin());
        completion(granted);
    }

private:
    MicrophonePermission status_ = MicrophonePermission::notDetermined;
    std::vector<std::function<void(bool)>> pending_;
};

class MonitorViewModelTest : public ::testing::Test {
protected:
    MonitorWorld w;

    // An output and one stereo input, monitoring.
    void startRunning(const std::string& input = "Scarlett 2i2")
    {
        // Hardware first, then the model, since the input is selected during construction. The
        // recorded lists are cleared at the end so that a test sees just the phases it causes
        // itself.
        w.addOutput("Speakers");
        w.addInput(input);
        w.create().startMonitoring();
        ASSERT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running));
        ASSERT_TRUE(w.model->monitorIntent());
        w.phases.clear();
        w.statusTitles.clear();
    }

    // A running route whose automatic restart, after the output's rate changed, failed.
    void failTheRestart()
    {
        startRunning();
        // The changed output rate makes the model restart the route, and the fault makes that
        // restart fail at the output. Tests call clearFaults before they expect a start to
        // succeed.
        w.audio.setFault(audio::VirtualStep::OutputStart, {audio::kParamErr, 0, false});
        w.hardware.updateDevice(w.model->outputDevice()->id, [](VirtualAudioDevice& d) { d.nominalSampleRate = 44100; });
        w.settle();
    }
    // An output and one stereo input, and a start waiting for the permission prompt's answer.
    void startAwaitingPermission()
    {
        w.permission.setStatus(MicrophonePermission::notDetermined);
        // Without an automatic answer the request stays open until the test calls answer(), which
        // keeps the model in requestingPermission.
        w.permission.setAutomaticAnswer(std::nullopt);
        w.addOutput("Speakers");
        w.addInput("Scarlett 2i2");
        w.create().startMonitoring();
        ASSERT_EQ(w.model->phase(), MonitoringPhase::of(Kind::requestingPermission));
    }
};

} // namespace

// The choice made at launch is also written to the settings, pair included. With no input present
// nothing is written, so a device that appears later is not measured against an empty saved
// choice.
TEST(MonitorViewModelLaunch, AutomaticSelectionPrefersScarlettThenTheFirstByName)
{
    struct Case {
        std::vector<std::string> inputs;
        std::optional<std::string> chosen;
    };
    // The first row shows that "scarlett" matches in lower case and in the middle of a name. In
    // the second nothing matches, so the order of names decides and "Alpha Desk" wins although it
    // was added after "Zeta Mic".
    const std::vector<Case> cases = {
        {{"Line In", "My scarlett Interface"}, "uid-My scarlett Interface"},
        {{"Zeta Mic", "Alpha Desk", "Mono"}, "uid-Alpha Desk"},
        {{}, std::nullopt},
    };
    // A new world for each case, because the settings and devices of one would change the launch
    // of the next.
    for (const auto& c : cases) {
        MonitorWorld w;
        w.addOutput("Speakers");
        for (const auto& name : c.inputs)
            w.addInput(name);
        auto& model = w.create();
        EXPECT_EQ(model.selectedDeviceUID(), c.chosen);
        if (c.chosen) {
            EXPECT_EQ(model.selectedPairID(), std::optional<std::string>("0-1"));
            EXPECT_EQ(w.stored(kInputDeviceUIDKey)->toString().toStdString(), *c.chosen);
            EXPECT_EQ(w.stored(kLeftChannelKey)->toLongLong(), 0);
            EXPECT_EQ(w.stored(kRightChannelKey)->toLongLong(), 1);
            EXPECT_EQ(model.status().title, "Ready");
        } else {
            EXPECT_FALSE(w.stored(kInputDeviceUIDKey));
            EXPECT_EQ(model.status().title, "Choose an audio input");
        }
        // Launch never starts monitoring.
        EXPECT_EQ(model.phase(), MonitoringPhase::of(Kind::stopped));
        EXPECT_FALSE(model.monitorIntent());
        EXPECT_EQ(w.audio.liveUnits(), 0);
    }
}

// A saved choice outranks the devices present: "Line In" is there but is not picked, and the saved
// pair and mute state are restored while the interface is away. Falling back to another input here
// would overwrite what the user chose.
TEST(MonitorViewModelLaunch, SavedDeviceThatIsAbsentKeepsWaitingUntilItReturns)
{
    MonitorWorld w;
    w.settings->setValue(kInputDeviceUIDKey, "uid-Scarlett 18i20");
    w.settings->setValue(kLeftChannelKey, 2);
    w.settings->setValue(kRightChannelKey, 3);
    w.settings->setValue(kMutedKey, true);
    w.addOutput("Speakers");
    w.addInput("Line In");
    auto& model = w.create();

    EXPECT_EQ(model.selectedDeviceUID(), std::optional<std::string>("uid-Scarlett 18i20"));
    EXPECT_EQ(model.selectedPairID(), std::optional<std::string>("2-3"));
    EXPECT_TRUE(model.isMuted());
    EXPECT_EQ(model.status(),
        (StatusPresentation {"Waiting for the selected input",
            "Reconnect the interface; the saved selection will be restored.", StatusSeverity::warning}));
    EXPECT_FALSE(model.canStart());

    // Eight channels, so that the saved pair 2-3 exists on the returned device. The refresh then
    // turns the saved uid and pair id into a real device and pair, and a start becomes possible.
    w.addInput("Scarlett 18i20", 8);
    w.settle();
    EXPECT_EQ(model.selectedDevice()->name, "Scarlett 18i20");
    EXPECT_EQ(model.selectedPair()->id(), "2-3");
    EXPECT_TRUE(model.canStart());
    EXPECT_EQ(model.status().detail, std::optional<QString>("48.0 kHz input \u2192 48.0 kHz system output. Monitoring is off."));
}

// Half a pair counts as none. The model takes the device's first pair and writes both keys, so the
// stray 2 on the left is replaced by 0 and the settings are complete again.
TEST(MonitorViewModelLaunch, OneChannelKeyAloneRestoresNoPair)
{
    MonitorWorld w;
    w.settings->setValue(kInputDeviceUIDKey, "uid-Scarlett 4i4");
    w.settings->setValue(kLeftChannelKey, 2);
    w.addOutput("Speakers");
    w.addInput("Scarlett 4i4", 4);
    auto& model = w.create();
    EXPECT_EQ(model.selectedPairID(), std::optional<std::string>("0-1"));
    EXPECT_EQ(w.stored(kLeftChannelKey)->toLongLong(), 0);
    EXPECT_EQ(w.stored(kRightChannelKey)->toLongLong(), 1);
}

TEST_F(MonitorViewModelTest, SelectingTheSameDeviceOrPairChangesNothing)
{
    startRunning();
    w.clock->advance(100ms);
    const MeterReading left = w.model->leftMeter();
    // The meter must have moved away from its reset value, or the comparison at the end could not
    // reveal a reset.
    ASSERT_NE(left, MeterReading::reset());
    const int starts = w.count("input.start");
    QSignalSpy phase(w.model.get(), &MonitorViewModel::phaseChanged);
    QSignalSpy meter(w.model.get(), &MonitorViewModel::leftMeterChanged);
    QSignalSpy pair(w.model.get(), &MonitorViewModel::selectedPairIDChanged);

    // Choosing what is already chosen must not reach the path of a real change, which resets the
    // meters and restarts the engine and would be heard as a gap.
    w.model->selectDevice(w.model->selectedDeviceUID());
    w.model->selectPair(w.model->selectedPairID());

    EXPECT_EQ(phase.count(), 0);
    EXPECT_EQ(meter.count(), 0);
    EXPECT_EQ(pair.count(), 0);
    EXPECT_EQ(w.model->leftMeter(), left);
    EXPECT_EQ(w.count("input.start"), starts);
}

TEST_F(MonitorViewModelTest, NewSelectionWhileMonitoringRestartsOnTheDevicesFirstPair)
{
    startRunning("Line In");
    auto interface = VirtualAudioDevice::make("uid-Scarlett 4i4", "Scarlett 4i4", 4);
    // Given here counting from 1, while routes and settings count from 0: channels 3 and 4 appear
    // below as 2 and 3.
    interface.preferredStereoPair = std::pair {3u, 4u};
    const auto id = w.hardware.addDevice(interface);
    w.settle();
    ASSERT_EQ(w.model->inputDevices().size(), 2u);

    // No settle() follows, because a selection by the user is applied within the call; the
    // debounce concerns hardware notifications.
    w.model->selectDevice("uid-Scarlett 4i4");
    EXPECT_EQ(w.phases, (std::vector<std::string> {"reconfiguring", "running"}));
    ASSERT_TRUE(w.model->activeRoute());
    EXPECT_EQ(w.model->activeRoute()->inputDeviceID, id);
    EXPECT_EQ(w.model->activeRoute()->leftChannel, 2);
    EXPECT_EQ(w.model->activeRoute()->rightChannel, 3);
    EXPECT_EQ(w.stored(kInputDeviceUIDKey)->toString(), "uid-Scarlett 4i4");
    EXPECT_EQ(w.stored(kLeftChannelKey)->toLongLong(), 2);
    EXPECT_EQ(w.stored(kRightChannelKey)->toLongLong(), 3);

    // Another pair of the same device: a restart on that pair.
    w.model->selectPair("0-1");
    EXPECT_EQ(w.model->activeRoute()->leftChannel, 0);
    EXPECT_EQ(w.stored(kLeftChannelKey)->toLongLong(), 0);

    // A pair the device lacks: both keys go, and the route waits for a valid pair.
    w.model->selectPair("8-9");
    EXPECT_FALSE(w.stored(kLeftChannelKey));
    EXPECT_FALSE(w.stored(kRightChannelKey));
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::waitingForInput));
    EXPECT_EQ(w.model->status().title, "Choose a valid stereo pair");

    // Without intent a selection only sets the phase to stopped.
    w.model->stopMonitoring(true);
    // Taken after the stop, so an unwanted start caused by the next selection would raise the
    // count.
    const int starts = w.count("input.start");
    w.phases.clear();
    w.model->selectDevice("uid-Line In");
    EXPECT_EQ(w.phases, (std::vector<std::string> {}));
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::stopped));
    EXPECT_EQ(w.count("input.start"), starts);

    // Clearing the selection removes the saved keys.
    w.model->selectDevice(std::nullopt);
    // The pair goes along with the device, since channel numbers mean nothing without it.
    EXPECT_FALSE(w.stored(kInputDeviceUIDKey));
    EXPECT_FALSE(w.stored(kLeftChannelKey));
    EXPECT_EQ(w.model->selectedPairID(), std::nullopt);
}

TEST_F(MonitorViewModelTest, LockedSelectionIsRefused)
{
    startRunning();
    w.addInput("Line In");
    w.settle();
    w.model->setInputSelectionLocked(true);
    const auto uid = w.model->selectedDeviceUID();
    // Both requests differ from the current choice, so without the lock they would change
    // something. The same device is accepted once the lock is off, which shows that the lock was
    // the reason.
    w.model->selectDevice("uid-Line In");
    w.model->selectPair("1-0");
    EXPECT_EQ(w.model->selectedDeviceUID(), uid);
    EXPECT_EQ(w.model->selectedPairID(), std::optional<std::string>("0-1"));
    EXPECT_EQ(w.phases, (std::vector<std::string> {}));

    w.model->setInputSelectionLocked(false);
    w.model->selectDevice("uid-Line In");
    EXPECT_EQ(w.model->selectedDeviceUID(), std::optional<std::string>("uid-Line In"));
}

// Changes arrive at 0, 100 and 200 ms, and each starts the 200 ms wait again, so the refresh falls
// due at 400 ms. A timer that was not restarted would fire at 200 ms, in the middle of the burst.
TEST_F(MonitorViewModelTest, BurstOfChangesGivesOneRefreshAndOneForcedRestart)
{
    startRunning();
    const auto input = w.model->selectedDevice()->id;
    const int starts = w.count("input.start");
    QSignalSpy devices(w.model.get(), &MonitorViewModel::inputDevicesChanged);

    w.addInput("Aux A"); // catalog
    w.deliver();
    w.clock->advance(100ms);
    // The selected input's stream format changes; its route key stays the same.
    w.hardware.updateDevice(input, [](VirtualAudioDevice& d) { d.streams[0].physicalFormat->bitsPerChannel = 32; });
    w.deliver();
    w.clock->advance(100ms);
    w.addInput("Aux B"); // catalog
    w.deliver();

    // This brings the clock to 399 ms, one short of the deadline; the single millisecond after it
    // triggers the refresh.
    w.clock->advance(199ms);
    EXPECT_EQ(devices.count(), 0);
    EXPECT_EQ(w.count("input.start"), starts);
    w.clock->advance(1ms);
    // One signal carries both added devices, and one restart answers the format change.
    EXPECT_EQ(devices.count(), 1);
    EXPECT_EQ(w.model->inputDevices().size(), 3u);
    EXPECT_EQ(w.count("input.start"), starts + 1);
    EXPECT_EQ(w.phases, (std::vector<std::string> {"reconfiguring", "running"}));

    // Catalog changes alone leave an unchanged route playing.
    w.clock->advance(1s);
    w.addInput("Aux C");
    w.settle();
    EXPECT_EQ(w.model->inputDevices().size(), 4u);
    EXPECT_EQ(w.count("input.start"), starts + 1);
}

// Losing the input stops the engine and frees its units but keeps both the intent and the saved
// selection. Those two let the refresh after the replug resume without a call from the test.
TEST_F(MonitorViewModelTest, UnplugWaitsAndReplugResumesWithoutTheUser)
{
    startRunning();
    w.hardware.removeDevice(w.model->selectedDevice()->id);
    w.settle();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::waitingForInput));
    EXPECT_FALSE(w.model->engine().isRunning());
    EXPECT_EQ(w.audio.liveUnits(), 0);
    EXPECT_TRUE(w.model->monitorIntent());
    EXPECT_EQ(w.model->selectedDeviceUID(), std::optional<std::string>("uid-Scarlett 2i2"));
    EXPECT_EQ(w.model->status().detail,
        std::optional<QString>("Reconnect the interface; the saved selection will be restored."));
    EXPECT_EQ(w.model->primaryActionTitle(), "Cancel Auto-Resume");

    w.phases.clear();
    const auto id = w.addInput("Scarlett 2i2");
    w.settle();
    EXPECT_EQ(w.phases, (std::vector<std::string> {"reconfiguring", "running"}));
    // The replugged device has the old uid but a new id, so the route must be built from the fresh
    // device list and not from the id used before.
    EXPECT_EQ(w.model->activeRoute()->inputDeviceID, id);
    EXPECT_EQ(w.model->primaryActionTitle(), "Stop Monitoring");

    // The main key cancels the auto-resume.
    w.hardware.removeDevice(id);
    w.settle();
    // In a waiting phase with intent the main key cancels. With the intent cleared, the same
    // replug that resumed above now leaves the route stopped.
    w.model->toggleMonitoring();
    EXPECT_FALSE(w.model->monitorIntent());
    w.addInput("Scarlett 2i2");
    w.settle();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::stopped));
    EXPECT_EQ(w.audio.liveUnits(), 0);
}

TEST_F(MonitorViewModelTest, NewSystemOutputRestartsTheRoute)
{
    startRunning();
    const auto output = w.addOutput("Headphones", 44100, false);
    w.settle();
    EXPECT_EQ(w.phases, (std::vector<std::string> {})); // not the default output yet

    w.hardware.setDefaultOutputDevice(output);
    w.settle();
    EXPECT_EQ(w.phases, (std::vector<std::string> {"reconfiguring", "running"}));
    // The first recorded title belongs to the reconfiguring phase; asking the model now would give
    // the title of the running one.
    EXPECT_EQ(w.statusTitles.front(), "Following the new system output\u2026");
    EXPECT_EQ(w.model->activeRoute()->outputDeviceID, output);
    EXPECT_EQ(w.model->activeRoute()->outputSampleRate, 44100.0);
    EXPECT_EQ(w.model->status().detail, std::optional<QString>("48.0 kHz input \u2192 44.1 kHz system output."));

    // No output at all: waiting, with the readiness row in the console.
    w.hardware.setDefaultOutputDevice(kAudioObjectUnknown);
    w.settle();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::waitingForOutput));
    EXPECT_EQ(w.model->status(),
        (StatusPresentation {"System output unavailable", "Choose an audio output in the system sound settings.",
            StatusSeverity::error}));
}

// When the user's own start fails, the intent is dropped, so nothing retries behind their back and
// the key offers a new start. A failed automatic restart keeps it.
TEST_F(MonitorViewModelTest, FailedUserStartClearsTheIntent)
{
    struct Case {
        audio::Status status;
        const char* message;
        const char* technical;
    };
    const Case cases[] = {
        {audio::kParamErr, kStartFailedMessage, "Start the selected input failed (Invalid argument)."},
        {kUnsupportedFormatStatus, kUnsupportedFormatStartMessage,
            "Start the selected input failed ('!dat', 560226676)."},
    };
    w.addOutput("Speakers");
    w.addInput("Scarlett 2i2");
    w.create();
    // Both cases run on one model, so the second is also a start out of the failed phase. The
    // phase holds the sentence meant for the user, while error() holds the step that failed and
    // its status.
    for (const auto& c : cases) {
        w.audio.setFault(audio::VirtualStep::InputStart, {c.status, 0, false});
        w.model->startMonitoring();
        EXPECT_EQ(w.model->phase(), MonitoringPhase::failed(c.message));
        EXPECT_FALSE(w.model->monitorIntent());
        EXPECT_EQ(w.model->error(), std::optional<QString>(c.technical));
        EXPECT_EQ(w.audio.liveUnits(), 0);
        EXPECT_EQ(w.model->primaryActionTitle(), "Start Monitoring");
        EXPECT_EQ(w.model->status().title, "Monitoring couldn't start");
        EXPECT_TRUE(w.model->canStart()); // failed does not block a retry
    }
    // A successful start clears the technical text.
    w.audio.clearFaults();
    w.model->startMonitoring();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running));
    EXPECT_EQ(w.model->error(), std::nullopt);
}

// The intent outlives a failed automatic restart because the user never asked to stop. Activation
// then reconciles within the call, and the new route carries the changed 44100 Hz.
TEST_F(MonitorViewModelTest, FailedAutomaticRestartKeepsTheIntentAndRetriesOnActivation)
{
    failTheRestart();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::failed(kStartFailedMessage));
    EXPECT_TRUE(w.model->monitorIntent());
    EXPECT_EQ(w.model->primaryActionTitle(), "Cancel Retry");
    EXPECT_EQ(w.audio.liveUnits(), 0);

    w.audio.clearFaults();
    w.model->refreshAfterActivation();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running));
    EXPECT_EQ(w.model->activeRoute()->outputSampleRate, 44100.0);
}

// The main key's press returns at once; a second press queued behind the first starts nothing more.
TEST_F(MonitorViewModelTest, TheMainKeyStartsFromTheEventLoopAndStopsAtOnce)
{
    w.addOutput("Speakers");
    w.addInput("Scarlett 2i2");
    w.create();
    w.model->toggleMonitoring();
    EXPECT_FALSE(w.model->isEngineRunning()) << "the press returns before the start runs";
    // Both presses come before the event loop has run, so the second finds nothing playing. If
    // each of them led to a start, input.start would be counted twice.
    w.model->toggleMonitoring();
    QCoreApplication::processEvents();
    ASSERT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running));
    EXPECT_EQ(w.count("input.start"), 1);

    // A stop is not queued: the phase and the engine have changed when the call returns, with no
    // event processing in between.
    w.model->toggleMonitoring();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::stopped));
    EXPECT_FALSE(w.model->monitorIntent());
    EXPECT_FALSE(w.model->isEngineRunning());
}

// Retry starts a route whose restart failed, though its intent is still set (where the main key would
// cancel), and leaves a running one alone.
TEST_F(MonitorViewModelTest, RetryStartsAFailedRouteAndLeavesARunningOneAlone)
{
    failTheRestart();
    ASSERT_EQ(w.model->phase(), MonitoringPhase::failed(kStartFailedMessage));
    ASSERT_TRUE(w.model->monitorIntent());
    w.audio.clearFaults();

    w.model->retryMonitoring();
    // A retry is handed to the event loop like the main key's start, so events must run before the
    // phase can change.
    QCoreApplication::processEvents();
    ASSERT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running));
    w.phases.clear();
    w.model->retryMonitoring();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.phases.empty()) << "the running route was not restarted";
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running));
}

// The failure happens while audio is running and not during a start, so no call returns it. The
// model learns of it as the clock advances, stops the engine and clears the active route, but
// keeps the intent, so a later activation can bring the route back.
TEST_F(MonitorViewModelTest, RuntimeFaultBecomesTheFailedPhaseAndStopsTheEngine)
{
    startRunning();
    w.audio.setFault(audio::VirtualStep::InputRender, {audio::kParamErr, 0, false});
    w.clock->advance(100ms);
    EXPECT_EQ(w.model->phase(),
        MonitoringPhase::failed("The audio stream stopped unexpectedly. Check the connected devices, then retry."));
    EXPECT_EQ(w.model->error(),
        std::optional<QString>("The real-time audio stream failed (Invalid argument)."));
    EXPECT_FALSE(w.model->engine().isRunning());
    EXPECT_EQ(w.audio.liveUnits(), 0);
    EXPECT_FALSE(w.model->activeRoute());
    EXPECT_TRUE(w.model->monitorIntent());
    EXPECT_EQ(w.model->status().title, "Monitoring couldn't start");

    // The next reconcile restarts the route.
    w.audio.clearFaults();
    w.model->refreshAfterActivation();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running));
}

TEST_F(MonitorViewModelTest, PermissionRequestRefusedOrGranted)
{
    for (const bool granted : {false, true}) {
        // Hides the fixture's world, so both answers begin with an unanswered prompt and a new
        // model.
        MonitorWorld w;
        w.permission.setStatus(MicrophonePermission::notDetermined);
        w.permission.setAutomaticAnswer(std::nullopt);
        w.addOutput("Speakers");
        w.addInput("Scarlett 2i2");
        auto& model = w.create();
        EXPECT_EQ(model.permission(), MicrophonePermission::notDetermined);
        EXPECT_TRUE(model.canStart());

        model.startMonitoring();
        EXPECT_EQ(model.phase(), MonitoringPhase::of(Kind::requestingPermission));
        EXPECT_FALSE(model.canStart());
        // The phase already blocks a second start; a request count of one shows that no other
        // prompt was opened.
        model.startMonitoring(); // refused: one request at a time
        EXPECT_EQ(w.permission.requestCount(), 1u);
        EXPECT_EQ(model.status().title, "Requesting audio input access\u2026");

        // The answer arrives on another thread and is handed to the main thread.
        std::thread([&] { w.permission.answer(granted); }).join();
        // The thread has finished, yet the phase is unchanged: the answer waits as an event for
        // the main thread, so the model's state is not changed from the thread that answered.
        EXPECT_EQ(model.phase(), MonitoringPhase::of(Kind::requestingPermission));
        QCoreApplication::processEvents();
        if (granted) {
            EXPECT_EQ(model.phase(), MonitoringPhase::of(Kind::running));
            EXPECT_EQ(model.permission(), MicrophonePermission::authorized);
        } else {
            EXPECT_EQ(model.phase(), MonitoringPhase::of(Kind::stopped));
            EXPECT_FALSE(model.monitorIntent());
            EXPECT_EQ(model.permission(), MicrophonePermission::denied);
            EXPECT_EQ(model.status().title, "Audio input access is off");
            EXPECT_FALSE(model.canStart());
        }
    }
}

// A grant that arrives after the stop still updates the known permission, but must not carry on
// with the start that had asked for it.
TEST_F(MonitorViewModelTest, StopDuringThePermissionRequestWins)
{
    startAwaitingPermission();
    w.model->toggleMonitoring(); // the main key: stop
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::stopped));
    w.permission.answer(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::stopped));
    EXPECT_EQ(w.model->permission(), MicrophonePermission::authorized);
    EXPECT_EQ(w.audio.liveUnits(), 0);
}

TEST_F(MonitorViewModelTest, AnEarlierRequestsGrantDoesNotFinishANewerStart)
{
    auto permission = std::make_shared<OneAnswerAtATimePermission>();
    // Replaced before create(), since the model receives the environment when it is built. The
    // world's own permission member still refers to the virtual one and plays no part in this
    // test.
    w.env.permission = permission;
    w.addOutput("Speakers");
    w.addInput("Scarlett 2i2");
    w.create().startMonitoring();
    w.model->stopMonitoring(true);
    w.model->startMonitoring(); // a second prompt while the first is still open
    ASSERT_EQ(w.model->phase(), MonitoringPhase::of(Kind::requestingPermission));

    // This answers the request whose start was stopped. The system now counts as authorized, but
    // the newer start has to wait for its own answer; otherwise the second grant would find a
    // route already running.
    permission->answerOldest(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::requestingPermission));
    EXPECT_EQ(w.audio.liveUnits(), 0);

    permission->answerOldest(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running));
    EXPECT_EQ(w.count("input.start"), 1);
}

TEST_F(MonitorViewModelTest, PermissionReplyAfterShutdownChangesNothing)
{
    startAwaitingPermission();
    w.phases.clear();

    // Shut down with the request still open. The late answer must neither publish a phase nor open
    // an audio unit.
    w.model->shutdown();
    w.permission.answer(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.phases.empty());
    EXPECT_EQ(w.audio.liveUnits(), 0);
}

TEST_F(MonitorViewModelTest, DeniedSeenWhileThePromptIsOpenDoesNotCancelTheStart)
{
    startAwaitingPermission();

    // The window is activated while the prompt is open and the system reads "denied" meanwhile.
    w.permission.setStatus(MicrophonePermission::denied);
    // A refusal seen during activation normally stops the route and clears the intent, as the next
    // test shows. While a request is open its answer decides, so this reading must not end the
    // start.
    w.model->refreshAfterActivation();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::requestingPermission));
    EXPECT_TRUE(w.model->monitorIntent());

    w.permission.answer(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running));
    EXPECT_TRUE(w.model->monitorIntent());
}

TEST_F(MonitorViewModelTest, DeniedOrRestrictedPermissionFoundLaterStopsAndClearsTheIntent)
{
    // Both refusals are treated alike. The route goes through stopping to stopped, not to failed,
    // and a later start is turned away while the refusal lasts.
    for (const auto refusal : {MicrophonePermission::denied, MicrophonePermission::restricted}) {
        MonitorWorld w;
        w.addOutput("Speakers");
        w.addInput("Scarlett 2i2");
        w.create().startMonitoring();
        ASSERT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running));
        w.phases.clear();
        w.permission.setStatus(refusal);
        w.model->refreshAfterActivation();
        EXPECT_EQ(w.phases, (std::vector<std::string> {"stopping", "stopped"}));
        EXPECT_FALSE(w.model->monitorIntent());
        EXPECT_EQ(w.audio.liveUnits(), 0);
        EXPECT_EQ(w.model->status().title, "Audio input access is off");
        EXPECT_FALSE(w.model->canStart());
        w.model->startMonitoring();
        EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::stopped));
    }
}

TEST_F(MonitorViewModelTest, MuteWhileStoppedOnlyStoresAndTheNextStartOpensMuted)
{
    w.addOutput("Speakers");
    w.addInput("Scarlett 2i2");
    w.create();
    QSignalSpy muted(w.model.get(), &MonitorViewModel::isMutedChanged);
    w.model->setMuted(true);
    w.model->setMuted(true); // stored again, no second signal
    EXPECT_EQ(muted.count(), 1);
    EXPECT_TRUE(w.stored(kMutedKey)->toBool());
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::stopped));
    EXPECT_EQ(w.audio.liveUnits(), 0);

    // Looks at the last 2400 samples, 50 ms at 48 kHz, so that sound from before a mute change is
    // left out. The size check matters because the sizes are unsigned: subtracting 2400 from a
    // shorter recording would wrap to a huge index.
    const auto tailPeak = [&] {
        const auto r = w.audio.recording();
        float peak = 0;
        for (std::size_t i = r.left.size() > 2400 ? r.left.size() - 2400 : 0; i < r.left.size(); ++i)
            peak = std::max(peak, std::fabs(r.left[i]));
        return peak;
    };
    w.model->startMonitoring();
    ASSERT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running));
    w.clock->advance(500ms);
    EXPECT_LT(tailPeak(), 1e-3f);
    EXPECT_EQ(w.model->status().title, "Monitoring \u00b7 Muted");

    w.model->setMuted(false);
    EXPECT_FALSE(w.stored(kMutedKey)->toBool());
    // Long enough for the last 50 ms of the recording to lie well after the unmute.
    w.clock->advance(500ms);
    EXPECT_GT(tailPeak(), 0.3f);
}

TEST_F(MonitorViewModelTest, ShutdownCancelsTheTasksAndStopsTheEngine)
{
    startRunning();
    w.addInput("Line In"); // a refresh is pending once this arrives
    // Delivered but not advanced: the refresh timer is running, and shutdown has to cancel it.
    w.deliver();
    QSignalSpy devices(w.model.get(), &MonitorViewModel::inputDevicesChanged);
    const int outputStops = w.count("output.stop");

    w.model->shutdown();
    EXPECT_EQ(w.count("output.stop"), outputStops + 1);
    EXPECT_EQ(w.audio.liveUnits(), 0);
    EXPECT_FALSE(w.model->monitorIntent());
    // The phase stays at its last value, so phase() alone does not tell that a model has been shut
    // down; the engine and the timers do.
    EXPECT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running)); // no phase change follows
    EXPECT_EQ(w.clock->activeTimers(), 0u);

    QSignalSpy meter(w.model.get(), &MonitorViewModel::leftMeterChanged);
    // Far beyond the refresh delay and many polls, so a timer left behind would have emitted one
    // of the watched signals.
    w.clock->advance(10s);
    EXPECT_EQ(devices.count(), 0);
    EXPECT_EQ(meter.count(), 0);
}

TEST_F(MonitorViewModelTest, StopMonitoringZeroesDiagnosticsAndKeepsTheTechnicalText)
{
    startRunning();
    // Gives the running engine time to report a buffer target, so that the zeroed diagnostics
    // after the stop are a real change.
    w.clock->advance(200ms);
    EXPECT_GT(w.model->diagnostics().targetBufferedFrames, 0u);
    w.model->stopMonitoring(true);
    EXPECT_EQ(w.phases, (std::vector<std::string> {"stopping", "stopped"}));
    EXPECT_EQ(w.model->diagnostics(), EngineDiagnostics {});
    EXPECT_EQ(w.audio.liveUnits(), 0);
    EXPECT_EQ(w.model->primaryActionTitle(), "Start Monitoring");
    EXPECT_EQ(w.model->status().detail,
        std::optional<QString>("48.0 kHz input \u2192 48.0 kHz system output. Monitoring is off."));
}

TEST_F(MonitorViewModelTest, MetersFollowThePollWithHoldMemoryAndClipLatch)
{
    w.addOutput("Speakers");
    const auto input = w.addInput("Scarlett 2i2");
    // The same device with a level the test sets.
    auto level = std::make_shared<std::atomic<float>>(0.5f);
    audio::VirtualInputDevice source;
    source.id = input;
    source.signal = [level](std::uint32_t, std::uint64_t, float* out, std::uint32_t n) {
        std::fill(out, out + n, level->load());
    };
    w.audio.addInputDevice(source);
    w.create().startMonitoring();
    ASSERT_EQ(w.model->phase(), MonitoringPhase::of(Kind::running));

    const double half = 20.0 * std::log10(0.5);
    // Two polls of 33 ms. The bar rises to the signal at once, so both channels already stand at
    // about -6.02 dB.
    w.clock->advance(66ms);
    EXPECT_NEAR(w.model->leftMeter().levelDBFS, half, 1e-6);
    EXPECT_NEAR(w.model->rightMeter().peakDBFS, half, 1e-6);
    EXPECT_FALSE(w.model->leftMeter().isClipping);

    level->store(1.0f);
    w.clock->advance(66ms);
    EXPECT_TRUE(w.model->leftMeter().isClipping);
    EXPECT_TRUE(w.model->rightMeter().isClipping);
    EXPECT_NEAR(w.model->leftMeter().sessionPeakDBFS, 0.0, 1e-6);

    // Silence: the held peak stays 3 s, the lamp stays lit, the memory keeps 0 dB.
    level->store(0.0f);
    // Polls come every 33 ms, so 2900 ms holds 87 of them and the bar falls by 87 * 0.6 = 52.2 dB.
    // The peak has not moved, because its three seconds are not over.
    w.clock->advance(2900ms);
    EXPECT_NEAR(w.model->leftMeter().peakDBFS, 0.0, 1e-6);
    EXPECT_NEAR(w.model->leftMeter().levelDBFS, -0.6 * 87, 1e-6); // 87 polls of falling bar
    // The hold runs out within this stretch. About ten polls of 0.4 dB then follow, which puts the
    // peak near -4 dB.
    w.clock->advance(400ms);
    EXPECT_EQ(w.model->leftMeter().levelDBFS, -60.0);
    EXPECT_LT(w.model->leftMeter().peakDBFS, -1.0);
    EXPECT_TRUE(w.model->leftMeter().isClipping);

    // Clearing the lamp also clears the ring's latch, so the next poll leaves it out.
    w.model->clearClip(MeterChannel::left);
    w.model->releasePeak(MeterChannel::right);
    w.clock->advance(100ms);
    EXPECT_FALSE(w.model->leftMeter().isClipping);
    EXPECT_TRUE(w.model->rightMeter().isClipping);
    EXPECT_EQ(w.model->rightMeter().sessionPeakDBFS, -60.0);
    EXPECT_NEAR(w.model->leftMeter().sessionPeakDBFS, 0.0, 1e-6);

    // A selection resets the meters.
    w.model->selectPair("1-0");
    EXPECT_EQ(w.model->leftMeter(), MeterReading::reset());
    EXPECT_EQ(w.model->rightMeter(), MeterReading::reset());
}

TEST_F(MonitorViewModelTest, HoursOfSilenceSettleAtTheFloorWithoutFurtherSignals)
{
    startRunning();
    w.clock->advance(1s);
    w.model->stopMonitoring(true);
    QSignalSpy left(w.model.get(), &MonitorViewModel::leftMeterChanged);
    QSignalSpy diagnostics(w.model.get(), &MonitorViewModel::diagnosticsChanged);
    // Ten seconds are enough even from 0 dB: three of hold, then 60 / 0.4 = 150 polls of 33 ms,
    // about five more.
    w.clock->advance(10s);
    EXPECT_EQ(w.model->leftMeter().levelDBFS, -60.0);
    EXPECT_EQ(w.model->leftMeter().peakDBFS, -60.0);
    EXPECT_GT(w.model->leftMeter().sessionPeakDBFS, -60.0); // the memory waits for the user
    const int settled = int(left.count());
    // The meters must go on falling after the stop, so some signals are expected here. Once both
    // values rest on the floor an unchanged reading is not announced again, however long the clock
    // runs.
    EXPECT_GT(settled, 0);
    w.clock->advance(2h);
    EXPECT_EQ(left.count(), settled);
    EXPECT_EQ(diagnostics.count(), 0);
}

TEST_F(MonitorViewModelTest, DeviceNotificationsAfterTheModelIsGoneReachNothing)
{
    startRunning();
    w.addInput("Line In");
    // Queued on the listener thread, then the model goes before the main thread runs them.
    const_cast<AudioListenerQueue&>(w.model->deviceService().listenerQueue()).sync([] {});
    // No shutdown() comes first, so the count of live units below also shows that destroying a
    // running model releases the engine's units.
    w.model.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.audio.liveUnits(), 0);
}

// The application's own time source: Qt timers on the event loop and devices on their own threads.
TEST(MonitorViewModelSystemTime, DebouncedRefreshAndPollRunOnTheEventLoop)
{
    // Without the second argument the environment brings its own input, the one expected as the
    // selection below.
    const auto env = makeVirtualAudioEnvironment(VirtualAudioClocking::realTime);
    // No time source is passed, so the model uses its default. As the model is declared after env,
    // it is destroyed before it.
    MonitorViewModel model(env, std::make_shared<MemorySettingsStore>());
    EXPECT_EQ(model.selectedDeviceUID(), std::optional<std::string>(kVirtualInputUID));
    model.startMonitoring();
    ASSERT_EQ(model.phase(), MonitoringPhase::of(MonitoringPhase::Kind::running));
    // The test tone reaches the meters through the poll.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.leftMeter().levelDBFS > -20.0; }, 10000));

    // The wait runs the event loop until the refresh has taken in the new device; the 10000 ms are
    // a limit for a slow machine, not a fixed delay.
    env.virtualHardware->addDevice(VirtualAudioDevice::make("uid-Line In", "Line In", 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.inputDevices().size() == 2; }, 10000));
    model.shutdown();
    EXPECT_FALSE(model.engine().isRunning());
}
