/*
 * Drives the monitor window over virtual audio devices and a hand-stepped clock, and compares what
 * its widgets show with the state of the model behind it. The fixture's build() makes an
 * environment, a model over it and a view over that model. A test then clicks keys or changes the
 * virtual hardware, lets queued events run, and reads titles, lamps, menus or geometry. Order
 * matters here: a start is queued by the click, and audio reaches the meters only after the
 * virtual system advances and the model polls. The tests of faces, lamp labels, recovery actions
 * and diagnostics rows call static functions of the views directly and need no window.
 */
#include "app/audio_environment_factory.h"
#include "monitoring/monitor_view_model.h"
#include "monitoring/ui/monitor_diagnostics_view.h"
#include "monitoring/ui/monitor_view.h"
#include "platform/settings_store.h"
#include "platform/virtual/virtual_audio_hardware.h"
#include "platform/virtual/virtual_audio_io.h"
#include "platform/virtual/virtual_audio_permission.h"
#include "support/paint_counter.h"
#include "support/virtual/virtual_desktop_services.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/hardware_button.h"
#include "ui/faceplate/level_meter_view.h"
#include "ui/faceplate/pilot_light.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace quorvel {
namespace {

using Kind = MonitoringPhase::Kind;

// A monitor view over a model of virtual devices with simulated time.
class MonitorWindowTest : public ::testing::Test {
protected:
    // With demoDevices false the environment has neither an input nor a system output. Settings
    // that a test wants restored go into the store before this call, because the tests read the
    // restored titles right after it.
    void build(bool demoDevices = true)
    {
        environment = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated, demoDevices);
        buildOver(environment);
    }

    // Takes the environment as an argument so that a test can add its own devices before the model
    // first looks at them. Assigning model destroys the one before it, so a test that builds twice
    // resets view first, then model.
    void buildOver(const AudioEnvironment& audio)
    {
        model = std::make_unique<MonitorViewModel>(audio, settings, time);
        // The window ids the view asks for land in opened, in the order of the presses, and no
        // real window is opened.
        view = std::make_unique<MonitorView>(*model, desktop, [this](const QString& id) { opened.push_back(id); });
    }

    // Menu items as text: "✓" before a checked item, "[…]" around a disabled one, "—" for a divider.
    static QStringList items(QMenu* menu)
    {
        QStringList texts;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                texts << QStringLiteral("—");
                continue;
            }
            QString text = action->text();
            // The tick is read from the action's data, not from isChecked(). It is prepended
            // before the brackets are added, so an item that is both checked and disabled would
            // read "[✓text]".
            if (action->data().toBool())
                text.prepend(QStringLiteral("✓"));
            if (!action->isEnabled())
                text = QStringLiteral("[") + text + QStringLiteral("]");
            texts << text;
        }
        return texts;
    }

    // Compares the bare action text, without the tick or brackets that items() adds. The first
    // match wins, and the result is null when there is none. Tests call it anew for each step
    // instead of keeping an action across a change of the menu.
    static QAction* item(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // One round of events. Needed after a click on the route key that starts monitoring, as the
    // click returns while the model is still stopped.
    void settle() { QCoreApplication::processEvents(); }

    // Nested layouts pass a change up one level per round of events.
    void settleLayout()
    {
        for (int round = 0; round < 8; ++round)
            QCoreApplication::processEvents();
    }

    // Shown (offscreen) and sized as the window sizes it: to the faceplate's own size.
    void showAtOwnSize()
    {
        // The first render and its layout rounds come before sizeHint() is read, so that the
        // window is resized to a settled hint. The second set of rounds carries the new size down
        // to the nested parts.
        test::renderWidget(*view);
        settleLayout();
        view->resize(view->sizeHint());
        settleLayout();
    }

    // The demo devices' tone on show, monitoring. Started by the model rather than the key, whose
    // press animation would repaint around the meters.
    void showMonitoring()
    {
        build();
        view->resize(view->sizeHint());
        view->show();
        // The window is already on show when monitoring starts, so what the start itself repaints
        // is done by the end of settle(), before a test begins to count paints.
        model->startMonitoring();
        settle();
        // A failed ASSERT returns from this helper only, not from the test that called it. Callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(model->phase().is(Kind::running));
    }

    // A meter poll a frame, 33 ms of input apart, each drawn before the next.
    void pollMeters(int polls)
    {
        for (int poll = 0; poll < polls; ++poll) {
            // The audio advances first, then the model reads it, then the events deliver the
            // repaint. Without settle() inside the loop, Qt could merge the updates of several
            // polls into one paint. Ten polls stand for 0.33 s of input.
            environment.virtualAudioSystem->advance(0.033);
            model->poll();
            settle();
        }
    }

    // Looks through the bars of all nested widgets. isVisible() is true only when the ancestors
    // are shown too, so the answer means something only after the view has been shown or rendered.
    static bool verticalScrollBarShows(QWidget& view)
    {
        for (QScrollBar* bar : view.findChildren<QScrollBar*>())
            if (bar->orientation() == Qt::Vertical && bar->isVisible())
                return true;
        return false;
    }

    // The store and the clock live as long as the fixture, so a second build() in the same test
    // sees the settings that the first one left.
    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    std::shared_ptr<ManualMonitorTimeSource> time = std::make_shared<ManualMonitorTimeSource>();
    AudioEnvironment environment;
    RecordingDesktopServices desktop;
    std::vector<QString> opened;
    std::unique_ptr<MonitorViewModel> model;
    // Declared last so that it is destroyed first: the view works on the model, on desktop and on
    // opened, and these must still exist while it goes.
    std::unique_ptr<MonitorView> view;
};

// The saved UID matches no device in the environment. The picker keeps the saved choice as its
// title and does not fall back to the input that is connected.
TEST_F(MonitorWindowTest, SavedDeviceThatIsNotConnected)
{
    settings->setValue(QStringLiteral("inputDeviceUID"), QStringLiteral("usb:gone"));
    settings->setValue(QStringLiteral("leftChannel"), 0);
    settings->setValue(QStringLiteral("rightChannel"), 1);
    build();

    EXPECT_EQ(view->inputPicker()->title(), QStringLiteral("Saved device (disconnected)"));
    EXPECT_EQ(view->inputPicker()->toolTip(), QStringLiteral("Saved device (disconnected)"));
    // The missing device is listed in brackets, so it is shown but cannot be chosen, and it gets a
    // section of its own above the connected inputs. Nothing carries a tick.
    EXPECT_EQ(items(view->inputMenu()),
              QStringList({"Choose an input…", "—", "[Saved device (disconnected)]", "—", "Virtual Stereo Input"}));
    EXPECT_EQ(view->inputBadge()->text(), QStringLiteral("FORMAT —"));
    EXPECT_FALSE(view->channelPicker()->isEnabled());
    EXPECT_EQ(view->channelPicker()->title(), QStringLiteral("Saved pair (unavailable)"));
    // The list ends with a divider because no channel pairs are known for a device that is absent,
    // which leaves the last section empty.
    EXPECT_EQ(items(view->channelMenu()), QStringList({"Choose channels…", "—", "[Saved pair (unavailable)]", "—"}));
}

// With no leftChannel or rightChannel in the store there is no pair to call unavailable, so the
// ticked entry is the prompt itself.
TEST_F(MonitorWindowTest, SavedDeviceWithoutSavedPairOffersChoosingChannels)
{
    settings->setValue(QStringLiteral("inputDeviceUID"), QStringLiteral("usb:gone"));
    build();
    EXPECT_EQ(view->channelPicker()->title(), QStringLiteral("Choose channels…"));
    EXPECT_EQ(items(view->channelMenu()), QStringList({"✓Choose channels…", "—"}));
}

// The device is there but the saved channels 4 and 5 are not among its pairs. The input is
// selected as usual, and only the channel picker reports the loss while staying enabled, so that
// another pair can be picked.
TEST_F(MonitorWindowTest, ConnectedDeviceWithASavedPairItDoesNotOffer)
{
    settings->setValue(QStringLiteral("inputDeviceUID"), QString::fromLatin1(kVirtualInputUID));
    settings->setValue(QStringLiteral("leftChannel"), 4);
    settings->setValue(QStringLiteral("rightChannel"), 5);
    build();

    EXPECT_EQ(view->inputPicker()->title(), QStringLiteral("Virtual Stereo Input"));
    EXPECT_EQ(items(view->inputMenu()), QStringList({"Choose an input…", "—", "✓Virtual Stereo Input"}));
    EXPECT_EQ(view->inputBadge()->text(), QStringLiteral("48.0 kHz / 24-bit"));
    EXPECT_TRUE(view->channelPicker()->isEnabled());
    EXPECT_EQ(view->channelPicker()->title(), QStringLiteral("Saved pair (unavailable)"));
    // The expected title is built from the model's own first pair, so the test does not depend on
    // the names of the virtual channels.
    const QString pair = MonitorView::pairTitle(model->selectedDevice()->channelPairs.at(0));
    EXPECT_EQ(items(view->channelMenu()),
              QStringList({"Choose channels…", "—", "[Saved pair (unavailable)]", "—", pair}));

    // Picking the prompt clears the selection. The unavailable entry then goes from the menu and
    // the prompt takes the tick, since there is no longer a saved pair to show.
    item(view->channelMenu(), QStringLiteral("Choose channels…"))->trigger();
    EXPECT_FALSE(model->selectedPairID().has_value());
    EXPECT_EQ(items(view->channelMenu()), QStringList({"✓Choose channels…", "—", pair}));

    item(view->channelMenu(), pair)->trigger();
    // The pair's id is made of its two zero-based channel numbers: channels 0 and 1 give "0-1".
    EXPECT_EQ(model->selectedPairID(), std::optional<std::string>("0-1"));
    EXPECT_EQ(view->channelPicker()->title(), pair);
    EXPECT_TRUE(pair.endsWith(QStringLiteral(" — Left: ") + QString::fromStdString(model->selectedPair()->leftName) +
                              QStringLiteral(" · Right: ") + QString::fromStdString(model->selectedPair()->rightName)));
}

// An empty machine: each picker and badge must fall back to a text of its own, and the route key
// must be disabled as there is nothing to connect.
TEST_F(MonitorWindowTest, NoInputsAndNoSystemOutput)
{
    build(false);
    EXPECT_EQ(view->inputPicker()->title(), QStringLiteral("Choose an input…"));
    EXPECT_EQ(items(view->inputMenu()), QStringList({"✓Choose an input…", "—"}));
    EXPECT_FALSE(view->channelPicker()->isEnabled());
    EXPECT_EQ(view->outputName()->text(), QStringLiteral("Unavailable"));
    EXPECT_EQ(view->outputWell()->toolTip(), QStringLiteral("System output unavailable"));
    EXPECT_EQ(view->outputWell()->accessibleDescription(), QStringLiteral("Unavailable"));
    EXPECT_EQ(view->outputBadge()->text(), QStringLiteral("FORMAT —"));
    // No output is an error the lamp shows as a fault.
    EXPECT_EQ(view->lampText()->text(), QStringLiteral("FAULT"));
    EXPECT_EQ(view->statusLamp()->colour(), FaceplatePalette::red());
    EXPECT_FALSE(view->routeKey()->isEnabled());
    // Without any device the status says that no sound card was found.
    EXPECT_EQ(view->statusConsole()->detailLabel()->text(), QString::fromLatin1(kNoSoundCardDetail));
    showAtOwnSize();
    EXPECT_FALSE(verticalScrollBarShows(*view));
    test::saveWidgetScreenshot(*view, QStringLiteral("monitor_window_no_devices"));
}

TEST_F(MonitorWindowTest, PickersAreLockedWhileCaptureRecords)
{
    build();
    EXPECT_TRUE(view->inputPicker()->isEnabled());
    EXPECT_TRUE(view->channelPicker()->isEnabled());
    // Both pickers are checked as enabled first, so the lock alone accounts for the change. No
    // events are processed in between: the view follows the lock within the call.
    model->setInputSelectionLocked(true);
    EXPECT_FALSE(view->inputPicker()->isEnabled());
    EXPECT_FALSE(view->channelPicker()->isEnabled());
}

TEST(MonitorViewFacesTest, RouteKeyFaces)
{
    // One row of the table: whether monitoring is wanted, the phase, whether a start is possible,
    // and the face expected from them.
    struct Case {
        bool intent;
        Kind phase;
        bool canStart;
        RouteKeyFace face;
    };
    auto face = [](const char* first, const char* second, bool engaged, bool enabled) {
        return RouteKeyFace{QString::fromUtf8(first), QString::fromUtf8(second), engaged, enabled};
    };
    // The intent outranks canStart: with the intent set, a stopped or failed route still offers an
    // enabled key to stop or cancel, even where canStart is false. canStart decides between the
    // two rows that are stopped without intent. In the transition phases the key is disabled and
    // its second line reads ROUTE TRANSITION.
    const Case cases[] = {
        {false, Kind::stopped, true, face("START MONITORING", "ENGAGE ROUTE", false, true)},
        {false, Kind::stopped, false, face("START MONITORING", "ENGAGE ROUTE", false, false)},
        {false, Kind::waitingForInput, true, face("START MONITORING", "ENGAGE ROUTE", false, true)},
        {false, Kind::failed, true, face("START MONITORING", "ENGAGE ROUTE", false, true)},
        {false, Kind::running, true, face("STOP MONITORING", "DISENGAGE ROUTE", true, true)},
        {false, Kind::reconfiguring, false, face("STOP MONITORING", "ROUTE TRANSITION", true, false)},
        {false, Kind::starting, false, face("START MONITORING", "ROUTE TRANSITION", false, false)},
        {false, Kind::stopping, false, face("START MONITORING", "ROUTE TRANSITION", false, false)},
        {true, Kind::requestingPermission, false, face("STOP MONITORING", "ROUTE TRANSITION", true, false)},
        {true, Kind::reconfiguring, false, face("STOP MONITORING", "ROUTE TRANSITION", true, false)},
        {true, Kind::running, false, face("STOP MONITORING", "DISENGAGE ROUTE", true, true)},
        {true, Kind::stopped, false, face("STOP MONITORING", "DISENGAGE ROUTE", true, true)},
        {true, Kind::waitingForFormat, false, face("CANCEL AUTO-RESUME", "DISENGAGE ROUTE", true, true)},
        {true, Kind::failed, false, face("CANCEL RETRY", "DISENGAGE ROUTE", true, true)},
    };
    for (const Case& c : cases) {
        // A failed phase carries a message, so it has a factory of its own; the other kinds are
        // made by of().
        const MonitoringPhase phase = c.phase == Kind::failed ? MonitoringPhase::failed("x") : MonitoringPhase::of(c.phase);
        // Reconfiguring counts as monitoring, which is why its row without intent still shows an
        // engaged STOP MONITORING, while starting and stopping show START MONITORING.
        const bool monitoring = c.phase == Kind::running || c.phase == Kind::reconfiguring;
        // The title comes from the same function that names the primary action, so each row checks
        // that function and the face together.
        const QString title = monitorPrimaryActionTitle(phase, c.intent);
        EXPECT_EQ(MonitorView::routeKeyFace(phase, c.intent, monitoring, c.canStart, title), c.face)
            << monitoringPhaseName(c.phase) << " intent " << c.intent;
    }
}

// The flags come before the phase and the severity. Running reads MUTED when both are set, and
// reconfiguring reads ACTIVE with the first one set, while starting with neither set reads SYNC
// although its severity is neutral as well.
TEST(MonitorViewFacesTest, LampLabels)
{
    EXPECT_EQ(MonitorView::lampLabel(MonitoringPhase::of(Kind::running), true, true, StatusSeverity::active), "MUTED");
    EXPECT_EQ(MonitorView::lampLabel(MonitoringPhase::of(Kind::reconfiguring), true, false, StatusSeverity::neutral),
              "ACTIVE");
    EXPECT_EQ(MonitorView::lampLabel(MonitoringPhase::of(Kind::starting), false, false, StatusSeverity::neutral), "SYNC");
    EXPECT_EQ(MonitorView::lampLabel(MonitoringPhase::of(Kind::stopped), false, false, StatusSeverity::neutral), "READY");
    EXPECT_EQ(MonitorView::lampLabel(MonitoringPhase::of(Kind::waitingForInput), false, false, StatusSeverity::warning),
              "WAIT");
    EXPECT_EQ(MonitorView::lampLabel(MonitoringPhase::failed("x"), false, false, StatusSeverity::error), "FAULT");
}

// Several causes can hold at once and only one button is shown. A refused microphone comes first,
// then an unsupported format, then a failed phase. In the first row all three hold and the
// microphone settings win.
TEST(MonitorViewFacesTest, RecoveryButtonPrecedence)
{
    RecordingDesktopServices both;
    // The empty set stands for a desktop that can open neither of the tools.
    RecordingDesktopServices none(std::set<DesktopTarget>{});
    const auto unsupported = RouteReadiness::unsupportedFormat("input", 384000);
    const auto ready = RouteReadiness::ready({});
    const auto failed = MonitoringPhase::failed("x");
    const auto stopped = MonitoringPhase::of(Kind::stopped);
    using P = MicrophonePermission;
    // Reduces an action to its kind and keeps an empty result empty, so a row can compare with
    // either a kind or nullopt.
    auto kind = [](const std::optional<RecoveryAction>& a) { return a ? std::optional(a->kind) : std::nullopt; };

    EXPECT_EQ(kind(MonitorView::recoveryAction(P::denied, unsupported, failed, both)), RecoveryKind::microphoneSettings);
    EXPECT_EQ(kind(MonitorView::recoveryAction(P::restricted, ready, stopped, both)), RecoveryKind::microphoneSettings);
    EXPECT_EQ(kind(MonitorView::recoveryAction(P::authorized, unsupported, failed, both)), RecoveryKind::audioSetup);
    EXPECT_EQ(kind(MonitorView::recoveryAction(P::authorized, ready, failed, both)), RecoveryKind::retry);
    EXPECT_EQ(kind(MonitorView::recoveryAction(P::authorized, ready, stopped, both)), std::nullopt);
    // A permission that has not been asked for yet is no refusal, so it does not hide the retry.
    EXPECT_EQ(kind(MonitorView::recoveryAction(P::notDetermined, ready, failed, both)), RecoveryKind::retry);
    // Without a desktop tool to open, the rule that holds shows nothing rather than a later one.
    EXPECT_EQ(kind(MonitorView::recoveryAction(P::denied, ready, failed, none)), std::nullopt);
    EXPECT_EQ(kind(MonitorView::recoveryAction(P::authorized, unsupported, failed, none)), std::nullopt);

    const auto settings = MonitorView::recoveryAction(P::denied, ready, stopped, both);
    EXPECT_EQ(settings->title, QStringLiteral("Open Microphone Settings"));
    EXPECT_EQ(settings->symbol, FaceplateSymbol::gear);
    // The phase is stopped here: an unsupported format offers the mixer without a failed start
    // before it.
    const auto setup = MonitorView::recoveryAction(P::authorized, unsupported, stopped, both);
    EXPECT_EQ(setup->title, QStringLiteral("Open Sound Mixer"));
    EXPECT_EQ(setup->symbol, FaceplateSymbol::sliders);
    const auto retry = MonitorView::recoveryAction(P::authorized, ready, failed, both);
    EXPECT_EQ(retry->title, QStringLiteral("Retry"));
    EXPECT_EQ(retry->symbol, FaceplateSymbol::arrowClockwise);
}

// Walks one route through start, mute and stop, reading key and lamp after each step.
TEST_F(MonitorWindowTest, RouteAndMuteKeysFollowTheModel)
{
    build();
    HardwareButton* route = view->routeKey();
    EXPECT_EQ(route->text(), QStringLiteral("START MONITORING"));
    EXPECT_EQ(route->secondaryText(), QStringLiteral("ENGAGE ROUTE"));
    // Colour and light are separate: the stopped key already has the green of its next action, but
    // its lamp is off.
    EXPECT_EQ(route->lampColour(), FaceplatePalette::green());
    EXPECT_FALSE(route->isLampLit());
    EXPECT_EQ(route->symbol(), FaceplateSymbol::play);
    EXPECT_TRUE(route->isEnabled());
    EXPECT_EQ(view->lampText()->text(), QStringLiteral("READY"));

    route->click();
    EXPECT_TRUE(model->phase().is(Kind::stopped)) << "the press returns before the start runs";
    settle();
    ASSERT_TRUE(model->phase().is(Kind::running));
    EXPECT_EQ(route->text(), QStringLiteral("STOP MONITORING"));
    EXPECT_EQ(route->secondaryText(), QStringLiteral("DISENGAGE ROUTE"));
    EXPECT_EQ(route->lampColour(), FaceplatePalette::red());
    EXPECT_TRUE(route->isLampLit());
    EXPECT_EQ(route->symbol(), FaceplateSymbol::stop);
    EXPECT_EQ(view->lampText()->text(), QStringLiteral("ACTIVE"));
    EXPECT_EQ(view->statusLamp()->colour(), FaceplatePalette::green());

    HardwareButton* mute = view->muteKey();
    EXPECT_EQ(mute->secondaryText(), QStringLiteral("OUTPUT ON"));
    // Muting takes effect within the click, so the checks follow without settle().
    mute->click();
    EXPECT_TRUE(model->isMuted());
    EXPECT_TRUE(model->phase().is(Kind::running)) << "muting keeps monitoring";
    EXPECT_TRUE(mute->isLatched());
    EXPECT_TRUE(mute->isChecked());
    EXPECT_TRUE(mute->isLampLit());
    EXPECT_EQ(mute->symbol(), FaceplateSymbol::speakerSlash);
    EXPECT_EQ(mute->secondaryText(), QStringLiteral("LATCHED"));
    EXPECT_EQ(view->lampText()->text(), QStringLiteral("MUTED"));

    // Stopping also completes within the click, unlike the start above, and it withdraws the
    // intent, so nothing resumes later.
    route->click();
    EXPECT_TRUE(model->phase().is(Kind::stopped));
    EXPECT_FALSE(model->monitorIntent());
    EXPECT_EQ(route->text(), QStringLiteral("START MONITORING"));
}

// After an unplug the intent stays while the phase waits for the input, and this is what turns the
// key from a stop into a cancel.
TEST_F(MonitorWindowTest, RouteKeyCancelsTheAutoResumeAfterAnUnplug)
{
    build();
    view->routeKey()->click();
    settle();
    ASSERT_TRUE(model->phase().is(Kind::running));

    environment.virtualHardware->removeDevice(model->selectedDevice()->id);
    // The empty job makes the test wait for the listener queue to work through the removal before
    // settle() handles what that posted to this thread. The const_cast is needed because the
    // service hands out its queue as const.
    const_cast<AudioListenerQueue&>(model->deviceService().listenerQueue()).sync([] {});
    settle();
    // The model puts off its refresh by kRefreshDelay, and the manual clock moves only when told
    // to. The step comes after settle(), once the change has reached the model, and the new phase
    // can be read directly after it.
    time->advance(MonitorViewModel::kRefreshDelay);
    ASSERT_TRUE(model->phase().is(Kind::waitingForInput));
    EXPECT_EQ(view->routeKey()->text(), QStringLiteral("CANCEL AUTO-RESUME"));
    EXPECT_EQ(view->routeKey()->secondaryText(), QStringLiteral("DISENGAGE ROUTE"));
    EXPECT_TRUE(view->routeKey()->isEnabled());
    EXPECT_EQ(view->lampText()->text(), QStringLiteral("WAIT"));
    EXPECT_EQ(view->inputPicker()->title(), QStringLiteral("Saved device (disconnected)"));

    // The second press drops the intent. The missing input now counts against a start, so the same
    // key that was enabled for cancelling ends up disabled.
    view->routeKey()->click();
    EXPECT_FALSE(model->monitorIntent());
    EXPECT_TRUE(model->phase().is(Kind::stopped));
    EXPECT_EQ(view->routeKey()->text(), QStringLiteral("START MONITORING"));
    EXPECT_EQ(view->routeKey()->secondaryText(), QStringLiteral("ENGAGE ROUTE"));
    EXPECT_FALSE(view->routeKey()->isLampLit());
    EXPECT_FALSE(view->routeKey()->isEnabled()) << "the route is not ready without the input";
}

TEST_F(MonitorWindowTest, FailedStartOffersRetry)
{
    build();
    // The fault is used up by the first start: nothing below clears it, yet the retry succeeds.
    environment.virtualAudioSystem->setFault(audio::VirtualStep::OutputStart, {audio::kParamErr, 0, true});
    view->routeKey()->click();
    settle();
    ASSERT_TRUE(model->phase().is(Kind::failed));
    ASSERT_TRUE(view->shownRecoveryAction().has_value());
    EXPECT_EQ(view->shownRecoveryAction()->kind, RecoveryKind::retry);
    EXPECT_FALSE(view->recoveryButton()->isHidden());
    EXPECT_EQ(view->lampText()->text(), QStringLiteral("FAULT"));
    EXPECT_EQ(view->statusConsole()->titleLabel()->text(), QStringLiteral("MONITORING COULDN'T START"));
    EXPECT_EQ(view->statusConsole()->detailLabel()->text(), QString::fromUtf8(kStartFailedMessage));
    // The technical description arrives after the phase: the service panel follows it on its own.
    view->serviceHeader()->click();
    // valueLabel() gives null when there is no such row, so the pointer is checked before its text
    // is read.
    QLabel* lastError = view->diagnosticsView()->valueLabel(QStringLiteral("LAST ERROR"));
    ASSERT_NE(lastError, nullptr);
    EXPECT_EQ(lastError->text(), QStringLiteral("Start the system output failed (Invalid argument)."));

    view->recoveryButton()->click();
    settle();
    EXPECT_TRUE(model->phase().is(Kind::running));
    EXPECT_TRUE(view->recoveryButton()->isHidden());
    // The row is looked up again rather than through the earlier pointer, as a start that succeeds
    // takes the row away.
    EXPECT_EQ(view->diagnosticsView()->valueLabel(QStringLiteral("LAST ERROR")), nullptr);
}

// A change refreshes only what shows it: the mute key leaves the picker menus (which may be open
// under the pointer) as they are.
TEST_F(MonitorWindowTest, MutingLeavesThePickerMenusAlone)
{
    build();
    // A QPointer turns null when its action is deleted, so a menu that was cleared and filled
    // again is noticed even if the new items read the same.
    QList<QPointer<QAction>> items;
    for (QMenu* menu : {view->inputMenu(), view->channelMenu()})
        for (QAction* item : menu->actions())
            items.append(item);
    // With no items at all the loop at the end would pass without checking anything.
    ASSERT_FALSE(items.isEmpty());

    view->muteKey()->click();
    settle();
    ASSERT_TRUE(model->isMuted());
    EXPECT_TRUE(view->muteKey()->isLatched());
    for (const QPointer<QAction>& item : items)
        EXPECT_FALSE(item.isNull()) << "a picker menu was rebuilt";
}

TEST_F(MonitorWindowTest, DeniedPermissionOpensTheDesktopsSoundSettings)
{
    build();
    environment.virtualPermission->setStatus(MicrophonePermission::denied);
    // The view refreshes the model once each time the application becomes active again.
    view->applicationStateChanged(Qt::ApplicationInactive);
    view->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_EQ(model->permission(), MicrophonePermission::denied);
    ASSERT_TRUE(view->shownRecoveryAction().has_value());
    EXPECT_EQ(view->shownRecoveryAction()->title, QStringLiteral("Open Microphone Settings"));
    EXPECT_FALSE(view->routeKey()->isEnabled());
    // The recording desktop services only note the target, so no settings window is opened by the
    // test.
    view->recoveryButton()->click();
    EXPECT_EQ(desktop.opened(), std::vector<DesktopTarget>{DesktopTarget::microphoneSettings});
}

// Builds the environment by hand. Its only input runs at 384000 Hz, a rate the route does not
// support.
TEST_F(MonitorWindowTest, UnsupportedRateOpensTheMixer)
{
    environment = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated, false);
    // The devices are added before buildOver(), so the model finds them when it is built and the
    // test needs neither the listener queue nor the refresh delay.
    environment.virtualHardware->addDevice(VirtualAudioDevice::make("usb:fast", "Fast Interface", 2, 0, 384000));
    const AudioObjectID output = environment.virtualHardware->addDevice(VirtualAudioDevice::make("out", "Speakers", 0, 2));
    // With a default output in place, the format of the input is what keeps the route from being
    // ready, not a missing output.
    environment.virtualHardware->setDefaultOutputDevice(output);
    buildOver(environment);

    ASSERT_EQ(model->routeReadiness().kind, RouteReadiness::Kind::unsupportedFormat);
    ASSERT_TRUE(view->shownRecoveryAction().has_value());
    EXPECT_EQ(view->shownRecoveryAction()->title, QStringLiteral("Open Sound Mixer"));
    view->recoveryButton()->click();
    EXPECT_EQ(desktop.opened(), std::vector<DesktopTarget>{DesktopTarget::audioSetup});
    // The badge still shows the rate that was refused, in kilohertz with one decimal: 384000 Hz
    // reads 384.0 kHz.
    EXPECT_EQ(view->inputBadge()->text(), QStringLiteral("384.0 kHz / 24-bit"));
    EXPECT_EQ(view->outputName()->text(), QStringLiteral("Speakers"));
}

// Checks the texts of the diagnostics rows without a window, above all at values that are zero,
// negative or not finite.
TEST(DiagnosticsFormatTest, RowsAndTheirTexts)
{
    EngineDiagnostics d;
    d.inputSampleRate = 44100;
    d.outputSampleRate = 0;
    d.bufferedFrames = 3360;
    d.targetBufferedFrames = 4096;
    // Rounded to a whole number, -0.4 becomes zero but keeps its sign, so the expected text is "-0
    // ppm".
    d.rateCorrectionPPM = -0.4;
    d.underruns = 2;
    d.overruns = 12345;
    const auto rows = DiagnosticsView::rows(d, std::nullopt);
    // Stops here on a wrong count, because the loop below uses the row index on the six expected
    // pairs.
    ASSERT_EQ(rows.size(), 6u);
    const std::pair<const char*, const char*> expected[] = {
        {"INPUT RATE", "44100 Hz"}, {"OUTPUT RATE", "—"},     {"DRIFT BUFFER", "3360 / 4096 frames"},
        {"RATE CORRECTION", "-0 ppm"}, {"UNDERRUNS", "2"}, {"OVERRUNS", "12345"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].label, QString::fromUtf8(expected[i].first));
        EXPECT_EQ(rows[i].value, QString::fromUtf8(expected[i].second));
        EXPECT_FALSE(rows[i].isError);
    }

    EXPECT_EQ(DiagnosticsView::rateText(192000), QStringLiteral("192000 Hz"));
    // A rate that is negative or not finite is shown as a dash, like the output rate of 0 above.
    EXPECT_EQ(DiagnosticsView::rateText(-48000), QStringLiteral("—"));
    EXPECT_EQ(DiagnosticsView::rateText(std::nan("")), QStringLiteral("—"));
    EXPECT_EQ(DiagnosticsView::rateText(INFINITY), QStringLiteral("—"));
    // Halves go to the even neighbour: 12.5 gives 12 and 13.5 gives 14. Rounding halves up would
    // give 13 for the first.
    EXPECT_EQ(DiagnosticsView::rateCorrectionText(12.5), QStringLiteral("12 ppm"));
    EXPECT_EQ(DiagnosticsView::rateCorrectionText(13.5), QStringLiteral("14 ppm"));
    EXPECT_EQ(DiagnosticsView::rateCorrectionText(std::nan("")), QStringLiteral("— ppm"));

    // Default diagnostics, as before any start: the correction is a plain zero and has no minus
    // sign, unlike the -0.4 above.
    const auto stopped = DiagnosticsView::rows({}, std::nullopt);
    EXPECT_EQ(stopped[2].value, QStringLiteral("0 / 0 frames"));
    EXPECT_EQ(stopped[3].value, QStringLiteral("0 ppm"));

    // An error adds a seventh row at the end and leaves the first six in their places. Only this
    // row is marked as an error.
    const auto withError = DiagnosticsView::rows({}, QStringLiteral("The real-time audio stream failed."));
    ASSERT_EQ(withError.size(), 7u);
    EXPECT_EQ(withError[6].label, QStringLiteral("LAST ERROR"));
    EXPECT_TRUE(withError[6].isError);
}

TEST_F(MonitorWindowTest, ServicePanelOpensOnlyWhenAsked)
{
    build();
    EXPECT_FALSE(view->showsDiagnostics());
    // The window itself is never shown in this test, so isVisible() would be false in any case.
    // isVisibleTo() tells whether the panel would appear along with the view.
    EXPECT_TRUE(view->diagnosticsView()->isHidden() || !view->diagnosticsView()->isVisibleTo(view.get()));
    view->serviceHeader()->click();
    EXPECT_TRUE(view->showsDiagnostics());
    EXPECT_TRUE(view->diagnosticsView()->isVisibleTo(view.get()));
    EXPECT_EQ(view->diagnosticsView()->valueLabel(QStringLiteral("INPUT RATE"))->text(), QStringLiteral("—"));
    EXPECT_EQ(view->diagnosticsView()->valueLabel(QStringLiteral("LAST ERROR")), nullptr);

    view->routeKey()->click();
    settle();
    // The rate turns from a dash into a number only after audio has run and the model has polled.
    environment.virtualAudioSystem->advance(0.2);
    model->poll();
    EXPECT_EQ(view->diagnosticsView()->valueLabel(QStringLiteral("INPUT RATE"))->text(), QStringLiteral("48000 Hz"));
    // Refreshes keep it open.
    EXPECT_TRUE(view->showsDiagnostics());
}

TEST_F(MonitorWindowTest, CaptureAndCDKeysOpenTheirWindows)
{
    build();
    HardwareButton* capture = view->captureKey();
    EXPECT_FALSE(capture->isLatched());
    EXPECT_EQ(capture->secondaryText(), QStringLiteral("OPEN PROJECT"));
    // Recording latches the key and changes its second line but leaves it enabled, so the capture
    // window can still be opened meanwhile.
    view->setCaptureRecording(true);
    EXPECT_TRUE(capture->isLatched());
    EXPECT_EQ(capture->text(), QStringLiteral("CAPTURE"));
    EXPECT_EQ(capture->secondaryText(), QStringLiteral("RECORDING"));
    EXPECT_EQ(capture->symbol(), FaceplateSymbol::recordCircle);
    EXPECT_TRUE(capture->isEnabled());

    capture->click();
    view->cdKey()->click();
    EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("capture-project"), QStringLiteral("cd-import")}));
    EXPECT_TRUE(capture->isLatched()) << "pressing only opens the window";
}

TEST_F(MonitorWindowTest, MeterKeysReleaseAndClearOneChannel)
{
    build();
    view->routeKey()->click();
    settle();
    environment.virtualAudioSystem->advance(0.2);
    model->poll();
    // Both peaks must first stand above -60, the value a released peak goes back to; otherwise the
    // release would change nothing that can be seen.
    ASSERT_GT(model->leftMeter().sessionPeakDBFS, -60.0);
    ASSERT_GT(model->rightMeter().sessionPeakDBFS, -60.0);
    EXPECT_EQ(view->leftMeter()->reading(), model->leftMeter());

    const double right = model->rightMeter().sessionPeakDBFS;
    // The signal is emitted directly, in place of a press on the meter's own key.
    emit view->leftMeter()->releasePeak();
    EXPECT_EQ(model->leftMeter().sessionPeakDBFS, -60.0);
    // An exact comparison is right here: no poll takes place between the two readings, so the
    // right peak can differ only if the release touched it.
    EXPECT_EQ(model->rightMeter().sessionPeakDBFS, right);
    EXPECT_EQ(view->leftMeter()->reading().sessionPeakDBFS, -60.0);
}

TEST_F(MonitorWindowTest, Screenshot)
{
    build();
    view->routeKey()->click();
    settle();
    environment.virtualAudioSystem->advance(0.3);
    model->poll();
    test::renderWidget(*view);
    view->setShowsDiagnostics(true);
    settleLayout();
    // Opening the panel changes the size hint, so the window is resized after the layout has
    // settled and before the picture is taken.
    view->resize(view->sizeHint());
    const QImage image = test::renderWidget(*view);
    EXPECT_EQ(image.size(), view->sizeHint());
    EXPECT_FALSE(verticalScrollBarShows(*view));
    test::saveWidgetScreenshot(*view, QStringLiteral("monitor_window"));
}

// The route key's faces, one by one as the model goes through them; the faceplate keeps one size
// and the keys stay where they are, and at its own size the window needs no scroll bar.
TEST_F(MonitorWindowTest, FaceplateKeepsItsGeometryInEveryPhase)
{
    // The stopped faceplate is the baseline. Its size, positions and hints are kept as values and
    // compared in each later phase, including those of a second view built further down.
    build();
    view->resize(view->sizeHint());
    test::renderWidget(*view);
    const QSize size = view->sizeHint();
    const QRect routeKey = view->routeKey()->geometry();
    const QRect captureKey = view->captureKey()->geometry();
    const QRect channelPicker = view->channelPicker()->geometry();
    // What a narrower font or screen would turn into a shift: the parts ask for one size whatever
    // they read.
    const QSize routeKeyHint = view->routeKey()->sizeHint();
    const QSize pickerHint = view->channelPicker()->sizeHint();
    QStringList faces;
    // Reads the hints before it resizes the window and the positions after it renders, because a
    // part has its final geometry only once the layout has been applied at the new size. The key's
    // text is recorded as well, so the order of the faces can be checked at the end.
    const auto check = [&](const QString& name) {
        settleLayout();
        faces << view->routeKey()->text();
        // Parts shown below the keys (a recovery button) may make the faceplate taller, never wider.
        EXPECT_EQ(view->sizeHint().width(), size.width()) << name.toStdString();
        EXPECT_EQ(view->routeKey()->sizeHint(), routeKeyHint) << name.toStdString();
        EXPECT_EQ(view->channelPicker()->sizeHint(), pickerHint) << name.toStdString();
        EXPECT_EQ(view->inputPicker()->sizeHint(), pickerHint) << name.toStdString();
        view->resize(view->sizeHint());
        const QImage image = test::renderWidget(*view);
        EXPECT_EQ(view->routeKey()->geometry(), routeKey) << name.toStdString();
        EXPECT_EQ(view->captureKey()->geometry(), captureKey) << name.toStdString();
        EXPECT_EQ(view->channelPicker()->geometry().width(), channelPicker.width()) << name.toStdString();
        EXPECT_FALSE(verticalScrollBarShows(*view)) << name.toStdString();
        test::saveWidgetScreenshot(*view, QStringLiteral("monitor_phase_") + name);
    };

    check(QStringLiteral("stopped"));
    // The click only queues the start; the layout rounds at the top of check() run it before the
    // face is read.
    view->routeKey()->click();
    check(QStringLiteral("running"));
    environment.virtualHardware->removeDevice(model->selectedDevice()->id);
    const_cast<AudioListenerQueue&>(model->deviceService().listenerQueue()).sync([] {});
    settle();
    time->advance(MonitorViewModel::kRefreshDelay);
    ASSERT_TRUE(model->phase().is(Kind::waitingForInput));
    check(QStringLiteral("waiting"));
    view->routeKey()->click();
    check(QStringLiteral("no_input"));

    // A restart that fails keeps the intent: the key offers to cancel the retry.
    view.reset();
    // The view goes before the model it shows. build() then replaces the environment, which brings
    // back the input removed above.
    model.reset();
    build();
    test::renderWidget(*view);
    view->routeKey()->click();
    settle();
    ASSERT_TRUE(model->phase().is(Kind::running));
    // Set only once monitoring runs, so that the first start succeeds and the restart is the one
    // to fail.
    environment.virtualAudioSystem->setFault(audio::VirtualStep::OutputStart, {audio::kParamErr, 0, false});
    // A new sample rate on the output makes the running route restart, which runs into the fault.
    // The intent is still set by then, hence CANCEL RETRY and not START MONITORING.
    environment.virtualHardware->updateDevice(model->outputDevice()->id,
                                              [](VirtualAudioDevice& d) { d.nominalSampleRate = 44100; });
    const_cast<AudioListenerQueue&>(model->deviceService().listenerQueue()).sync([] {});
    settle();
    time->advance(MonitorViewModel::kRefreshDelay);
    ASSERT_TRUE(model->phase().is(Kind::failed));
    check(QStringLiteral("failed"));
    EXPECT_EQ(faces, QStringList({"START MONITORING", "STOP MONITORING", "CANCEL AUTO-RESUME", "START MONITORING",
                                  "CANCEL RETRY"}));
}

TEST_F(MonitorWindowTest, PickersAreDisabledInEveryTransitionPhase)
{
    build();
    environment.virtualPermission->setStatus(MicrophonePermission::notDetermined);
    // With no automatic answer the request stays open until answer() is called, which holds the
    // model in requestingPermission while events are processed.
    environment.virtualPermission->setAutomaticAnswer(std::nullopt);
    // A second input is needed so that a switch of device during monitoring can take the route
    // through reconfiguring.
    environment.virtualHardware->addDevice(VirtualAudioDevice::make("uid-second", "Second Input", 2));
    const_cast<AudioListenerQueue&>(model->deviceService().listenerQueue()).sync([] {});
    settle();
    time->advance(MonitorViewModel::kRefreshDelay);
    ASSERT_EQ(model->inputDevices().size(), 2u);

    // Each published phase with what the pickers showed right then: "phase input/channels".
    QStringList seen;
    // Qt calls the slots of a signal in the order they were connected. The view connected its own
    // when it was built, so this lambda reads the pickers after the view has reacted to the phase.
    QObject::connect(model.get(), &MonitorViewModel::phaseChanged, view.get(), [&] {
        const auto mark = [](bool enabled) { return enabled ? QStringLiteral("on") : QStringLiteral("off"); };
        seen << QString::fromLatin1(monitoringPhaseName(model->phase().kind)) + QLatin1Char(' ') +
                    mark(view->inputPicker()->isEnabled()) + QLatin1Char('/') +
                    mark(view->channelPicker()->isEnabled());
    });
    view->routeKey()->click();
    settle();
    environment.virtualPermission->answer(true);
    settle();
    // Choosing another device while running reconfigures the route without a stop in between.
    model->selectDevice(std::string("uid-second"));
    settle();
    view->routeKey()->click();
    settle();
    // The first three entries come from the start and its granted permission, the next two from
    // the change of device, the last two from the stop. The pickers are on only while running or
    // stopped.
    EXPECT_EQ(seen, QStringList({"requestingPermission off/off", "starting off/off", "running on/on",
                                 "reconfiguring off/off", "running on/on", "stopping off/off", "stopped on/on"}));
}

using test::PaintCounter;

// On their opaque glass the meters repaint alone: the backdrop, the sections and the glass are
// not drawn again for a new reading.
TEST_F(MonitorWindowTest, NewReadingsRepaintOnlyTheMeters)
{
    ASSERT_NO_FATAL_FAILURE(showMonitoring());

    // Installed after showMonitoring(), so the paints of the first showing are not counted. Qt
    // removes the filter from the widgets when the counter is destroyed.
    PaintCounter counter;
    const auto widgets = view->findChildren<QWidget*>();
    for (QWidget* widget : widgets)
        widget->installEventFilter(&counter);
    QWidget* bar = view->leftMeter()->bar();

    pollMeters(10);
    // The bar has to repaint, or the zeros below would also hold for a window that draws nothing.
    EXPECT_GT(counter.paints[bar], 0) << "the meter follows the signal";
    for (QWidget* widget : widgets) {
        // Skips the two bars and the direct children of the two meters. The meter widgets
        // themselves are not skipped, so a meter that repaints as a whole fails the test.
        if (widget == bar || widget == view->rightMeter()->bar() || widget->parentWidget() == view->leftMeter() ||
            widget->parentWidget() == view->rightMeter())
            continue;
        EXPECT_EQ(counter.paints[widget], 0) << widget->metaObject()->className() << " repainted";
    }
}

// With the input at a steady level nothing in the window is drawn again: the readings still move
// by fractions of a decibel, but no segment, readout or lamp changes.
TEST_F(MonitorWindowTest, ASteadyLevelPaintsNothing)
{
    ASSERT_NO_FATAL_FAILURE(showMonitoring());
    // The bar rises to the tone's level and the peak hold settles.
    pollMeters(150);

    PaintCounter counter;
    QList<QWidget*> widgets = view->findChildren<QWidget*>();
    // findChildren() returns descendants only, so the window is added by hand to be counted too.
    widgets.append(view.get());
    for (QWidget* widget : widgets)
        widget->installEventFilter(&counter);
    // Counts the meter signals, to show that the model went on publishing readings while nothing
    // was painted.
    int changes = 0;
    const auto changed = [&] { ++changes; };
    // With the counter as context, the connections end when it is destroyed, so the lambda is not
    // called after the local count it refers to is gone.
    QObject::connect(model.get(), &MonitorViewModel::leftMeterChanged, &counter, changed);
    QObject::connect(model.get(), &MonitorViewModel::rightMeterChanged, &counter, changed);

    pollMeters(10);
    EXPECT_GT(model->leftMeter().levelDBFS, -60.0) << "the tone is there";
    EXPECT_GT(changes, 0) << "the readings still change";
    for (QWidget* widget : widgets)
        EXPECT_EQ(counter.paints[widget], 0) << widget->metaObject()->className() << " repainted";
}

} // namespace
} // namespace quorvel
