/*
 * Builds the main monitoring window and keeps it in step with a MonitorViewModel. The title,
 * colour and key-face functions work from their arguments alone; the build functions create the
 * widgets once, and the refresh functions write the model's state into them. Clicks go to the
 * model, and its change signals lead back to the refresh functions. The constructor must finish
 * building before it calls refresh(), because the refresh functions use the widget pointers
 * unchecked. Sizing takes its own path: layout changes in the body lead to sizeHint(), which fits
 * the faceplate into the room given by setScreenRoom().
 */
#include "monitoring/ui/monitor_view.h"

#include "monitoring/ui/monitor_diagnostics_view.h"
#include "platform/desktop_services.h"
#include "ui/faceplate/faceplate_background.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/faceplate_section.h"
#include "ui/faceplate/hardware_button.h"
#include "ui/faceplate/level_meter_view.h"
#include "ui/faceplate/pilot_light.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvel {

namespace {

using Kind = MonitoringPhase::Kind;

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QFont rowLabelFont()
{
    return faceplateFont(9, QFont::DemiBold, FaceplateFontDesign::monospaced, 0.8);
}

// One row of the signal path: the symbol and label column, then the well holding the content.
QWidget* signalRow(const QString& label, FaceplateSymbol symbol, QWidget* content, int leadingPadding,
                   int trailingPadding, FaceplatePanel** wellOut = nullptr)
{
    // The widgets start without a parent; each layout they are added to hands them to its widget,
    // and the caller's layout takes the row.
    auto* row = new QWidget;
    auto* layout = flatLayout<QHBoxLayout>(row, 10);

    auto* labelColumn = new QWidget;
    // The fixed width makes the wells of all three rows start at the same x, however long the
    // label is.
    labelColumn->setFixedWidth(86);
    auto* labelLayout = flatLayout<QHBoxLayout>(labelColumn, 7);
    labelLayout->addWidget(new SymbolView(symbol, 11, FaceplatePalette::dimGrey(), 14));
    labelLayout->addWidget(faceplateLabel(label, rowLabelFont(), FaceplatePalette::labelGrey()));
    labelLayout->addStretch(1);
    layout->addWidget(labelColumn, 0, Qt::AlignVCenter);

    auto* well = new FaceplatePanel(
        {4.0, FaceplatePalette::nearBlack(), FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.72), std::nullopt,
         0.0, {}});
    well->setMinimumHeight(34);
    auto* wellLayout = new QHBoxLayout(well);
    wellLayout->setContentsMargins(leadingPadding, 0, trailingPadding, 0);
    wellLayout->addWidget(content);
    layout->addWidget(well, 1);
    // A caller that must set a tooltip or accessible text on the well itself gets it here; the
    // row's other users leave the pointer null.
    if (wellOut)
        *wellOut = well;
    return row;
}

// Passes on the absence of a format as nullopt, which lets refreshSignalPath() leave the format
// out of the spoken description.
std::optional<QString> formatText(const std::optional<AudioDeviceFormat>& format, double rate)
{
    const std::optional<std::string> text = formatSampleRate(format, rate);
    return text ? std::optional(qs(*text)) : std::nullopt;
}

HardwareButton* key(const QString& first, const QString& second)
{
    auto* button = new HardwareButton(first);
    button->setSecondaryText(second);
    return button;
}

// The mark is drawn as the action's icon, so the action is not made checkable and a click cannot
// flip the mark by itself. The state is also kept as the action's data, where it can be read back
// without comparing icons.
void setCheckmark(QAction* action, bool checked)
{
    action->setIcon(checked ? faceplateSymbolIcon(FaceplateSymbol::checkmark, FaceplatePalette::cream())
                            : QIcon());
    // Some platforms and styles hide menu icons by default, which would hide the mark too.
    action->setIconVisibleInMenu(true);
    action->setData(checked);
}

} // namespace

// The phases in which the route is between two states. They lock both pickers, set the lamp to
// "SYNC" and the main key's second line to "ROUTE TRANSITION".
bool MonitorView::isTransitionPhase(const MonitoringPhase& phase)
{
    return phase.is(Kind::requestingPermission) || phase.is(Kind::starting) || phase.is(Kind::reconfiguring) ||
           phase.is(Kind::stopping);
}

// Neutral leaves the switch and gets cream, which is also the answer for a value outside the
// enumeration.
QColor MonitorView::severityColour(StatusSeverity severity)
{
    switch (severity) {
    case StatusSeverity::active:
        return FaceplatePalette::green();
    case StatusSeverity::warning:
        return FaceplatePalette::amber();
    case StatusSeverity::error:
        return FaceplatePalette::red();
    case StatusSeverity::neutral:
        break;
    }
    return FaceplatePalette::cream();
}

// The order decides: running audio comes first, then a transition, then severity. A muted route
// that is monitoring reads "MUTED" even when the status is a warning, and a starting route reads
// "SYNC" even when the severity is active.
QString MonitorView::lampLabel(const MonitoringPhase& phase, bool isMonitoring, bool isMuted, StatusSeverity severity)
{
    if (isMonitoring)
        return isMuted ? QStringLiteral("MUTED") : QStringLiteral("ACTIVE");
    if (isTransitionPhase(phase))
        return QStringLiteral("SYNC");
    switch (severity) {
    case StatusSeverity::active:
        return QStringLiteral("ACTIVE");
    case StatusSeverity::warning:
        return QStringLiteral("WAIT");
    case StatusSeverity::error:
        return QStringLiteral("FAULT");
    case StatusSeverity::neutral:
        break;
    }
    return QStringLiteral("READY");
}

// A saved uid without a matching device keeps its own wording, so the user can tell an unplugged
// device from no choice at all.
QString MonitorView::inputTitle(const std::optional<AudioInputDevice>& selected, const std::optional<std::string>& uid)
{
    if (selected)
        return qs(selected->name);
    return uid ? QStringLiteral("Saved device (disconnected)") : QStringLiteral("Choose an input…");
}

// For a pair labelled "1–2" with channels named A and B the title is "1–2 — Left: A · Right: B".
// The picker and its menu share this text.
QString MonitorView::pairTitle(const AudioChannelPair& pair)
{
    return qs(channelPairLabel(pair.leftChannel, pair.rightChannel)) + QStringLiteral(" — Left: ") +
           qs(pair.leftName) + QStringLiteral(" · Right: ") + qs(pair.rightName);
}

// Follows inputTitle(): the resolved pair first, then a saved ID that resolves to nothing, then
// the prompt.
QString MonitorView::channelTitle(const std::optional<AudioChannelPair>& selected,
                                  const std::optional<std::string>& pairID)
{
    if (selected)
        return pairTitle(*selected);
    return pairID ? QStringLiteral("Saved pair (unavailable)") : QStringLiteral("Choose channels…");
}

// The transition test comes first because the intent to monitor can already be set while the route
// is still starting; the key then reads "ROUTE TRANSITION" and not "DISENGAGE ROUTE".
QString MonitorView::routeKeyTitle(const MonitoringPhase& phase, bool monitorIntent, bool isMonitoring)
{
    if (isTransitionPhase(phase))
        return QStringLiteral("ROUTE TRANSITION");
    if (monitorIntent || isMonitoring)
        return QStringLiteral("DISENGAGE ROUTE");
    return QStringLiteral("ENGAGE ROUTE");
}

// Gathers all that the main key shows from one set of inputs, so its text, lamp and enabled state
// agree. For a failed phase with the intent still set, the key is engaged, enabled and reads
// "DISENGAGE ROUTE" on its second line.
RouteKeyFace MonitorView::routeKeyFace(const MonitoringPhase& phase, bool monitorIntent, bool isMonitoring,
                                       bool canStart, const QString& primaryActionTitle)
{
    RouteKeyFace face;
    face.firstLine = primaryActionTitle.toUpper();
    face.secondLine = routeKeyTitle(phase, monitorIntent, isMonitoring);
    face.engaged = monitorIntent || isMonitoring;
    // With the intent set, a press means stop or cancel, which is refused during a transition.
    // Without it, canStart alone decides.
    face.enabled = monitorIntent ? !isTransitionPhase(phase) : canStart;
    return face;
}

// Picks at most one remedy, in order of what blocks the route first: permission, then format, then
// a failed phase. A remedy that needs a desktop tool is offered only if the desktop can open it.
std::optional<RecoveryAction> MonitorView::recoveryAction(MicrophonePermission permission,
                                                          const RouteReadiness& readiness,
                                                          const MonitoringPhase& phase, const DesktopServices& desktop)
{
    if (permission == MicrophonePermission::denied || permission == MicrophonePermission::restricted) {
        // This returns instead of falling through: with permission denied and no settings page to
        // open, a failed phase still gets no "Retry" button.
        if (!desktop.canOpen(DesktopTarget::microphoneSettings))
            return std::nullopt;
        return RecoveryAction{RecoveryKind::microphoneSettings, QStringLiteral("Open Microphone Settings"),
                              FaceplateSymbol::gear};
    }
    if (readiness.kind == RouteReadiness::Kind::unsupportedFormat) {
        // The same rule as for the permission: an unsupported format without a mixer to open
        // yields no button, not a retry.
        if (!desktop.canOpen(DesktopTarget::audioSetup))
            return std::nullopt;
        return RecoveryAction{RecoveryKind::audioSetup, QStringLiteral("Open Sound Mixer"),
                              FaceplateSymbol::sliders};
    }
    if (phase.is(Kind::failed))
        return RecoveryAction{RecoveryKind::retry, QStringLiteral("Retry"), FaceplateSymbol::arrowClockwise};
    return std::nullopt;
}

MonitorView::MonitorView(MonitorViewModel& model, DesktopServices& desktop, OpenWindow openWindow, QWidget* parent)
    : QWidget(parent),
      model_(&model),
      desktop_(&desktop),
      openWindow_(std::move(openWindow)),
      applicationState_(QGuiApplication::applicationState())
{
    // Child widgets that set no text colour of their own inherit this one.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, FaceplatePalette::cream());
    setPalette(palette);

    auto* backdrop = FaceplateBackground::fill(this);
    auto* backdropLayout = new QVBoxLayout(backdrop);
    backdropLayout->setContentsMargins(0, 0, 0, 0);

    auto* scroll = new QScrollArea;
    scroll_ = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    // The window is sized to the faceplate, so the bars show only on a screen too small for it.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The body grows with the viewport when there is room to spare; the stretch at the end of its
    // column then takes the extra height, so the sections keep to the top.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The faceplate's controls take the focus and scroll into view; the area is no Tab stop.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Both the area and its viewport would otherwise paint over the backdrop.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    backdropLayout->addWidget(scroll);

    auto* body = new QWidget;
    body_ = body;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    column->addWidget(buildHeader());
    column->addWidget(new FaceplateSection(QStringLiteral("SIGNAL PATH"), QStringLiteral("UNITY GAIN"),
                                           buildSignalPath()));
    column->addWidget(new FaceplateSection(QStringLiteral("LEVEL METERS"), QStringLiteral("dBFS  ·  PEAK MEMORY"),
                                           buildMeters()));
    column->addWidget(new FaceplateSection(QStringLiteral("OUTPUT / TRANSPORT"), QStringLiteral("MONITOR CONTROL"),
                                           buildTransport()));
    column->addWidget(new FaceplateSection(QStringLiteral("SYSTEM STATUS"), QStringLiteral("ALSA"),
                                           buildStatus()));
    column->addStretch(1);
    scroll->setWidget(body);
    // The scroll area paints its widget's background by default; the backdrop shows through instead.
    body->setAutoFillBackground(false);
    // A part shown or hidden inside the faceplate changes the size the window fits itself to.
    body->installEventFilter(this);

    // Each change refreshes the parts that show it. The route (devices, selection, phase) feeds
    // the pickers, the main key's readiness and the status console.
    const auto route = [this] {
        // Runs for any route change, since a different device or phase can alter the picker texts,
        // the main key and the status at once. Calling it twice in a row is harmless: each refresh
        // writes the model's present state, not a difference.
        refreshSignalPath();
        refreshTransport();
        refreshStatus();
    };
    // Permission and mute do not enter the pickers, so the menus are not rebuilt for them.
    const auto keysAndStatus = [this] {
        refreshTransport();
        refreshStatus();
    };
    connect(model_, &MonitorViewModel::inputDevicesChanged, this, route);
    connect(model_, &MonitorViewModel::selectedDeviceUIDChanged, this, route);
    connect(model_, &MonitorViewModel::selectedPairIDChanged, this, route);
    connect(model_, &MonitorViewModel::outputDeviceChanged, this, route);
    connect(model_, &MonitorViewModel::phaseChanged, this, route);
    connect(model_, &MonitorViewModel::permissionChanged, this, keysAndStatus);
    connect(model_, &MonitorViewModel::isMutedChanged, this, keysAndStatus);
    connect(model_, &MonitorViewModel::monitorIntentChanged, this, &MonitorView::refreshTransport);
    connect(model_, &MonitorViewModel::isInputSelectionLockedChanged, this, &MonitorView::refreshSignalPath);
    connect(model_, &MonitorViewModel::errorChanged, this, &MonitorView::refreshDiagnostics);
    connect(model_, &MonitorViewModel::diagnosticsChanged, this, &MonitorView::refreshDiagnostics);
    // Each meter signal updates its own meter and nothing else, which keeps level changes away
    // from the menus and the status console.
    connect(model_, &MonitorViewModel::leftMeterChanged, this,
        [this] { leftMeter_->setReading(model_->leftMeter()); });
    connect(model_, &MonitorViewModel::rightMeterChanged, this,
        [this] { rightMeter_->setReading(model_->rightMeter()); });
    // The cast gives null when the application object is not a GUI one; the view then works
    // without activation refreshes.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, &MonitorView::applicationStateChanged);
    // The signals report later changes, so the first state has to be pulled here, after the last
    // widget has been built.
    refresh();
}

MonitorView::~MonitorView() = default;

// Gives the size the window should take: the body's wish, raised to the minimum size, then limited
// by the screen room if one is set.
QSize MonitorView::sizeHint() const
{
    const QSize content = body_->sizeHint();
    const int width = std::max(minimumWidth, content.width());
    const int height = body_->hasHeightForWidth() ? body_->heightForWidth(width) : content.height();
    const QSize faceplate(width, std::max(minimumHeight, std::max(height, content.height())));
    if (!room_)
        return faceplate;
    // A faceplate taller than the room scrolls; its bar comes beside it rather than over it.
    const int bar = scroll_->verticalScrollBar()->sizeHint().width();
    // A 900 × 700 faceplate in a 1200 × 600 room with a 14-pixel bar becomes 914 × 700, and the
    // bound then cuts it to 914 × 600. Without the extra width, the vertical bar would take its 14
    // pixels from the faceplate and could bring up the horizontal bar as well.
    const QSize scrolling(faceplate.height() > room_->height() ? faceplate.width() + bar : faceplate.width(),
                          faceplate.height());
    return scrolling.boundedTo(*room_);
}

// An empty room removes the limit. A changed one makes the layout around this view ask for
// sizeHint() again; an equal one returns early and causes no new layout pass.
void MonitorView::setScreenRoom(std::optional<QSize> room)
{
    if (room_ == room)
        return;
    room_ = room;
    updateGeometry();
}

// Equal to the preferred size, so a parent layout does not squeeze the view below it. It still
// fits the screen, because sizeHint() is bounded by the room.
QSize MonitorView::minimumSizeHint() const
{
    return sizeHint();
}

// The body sits inside the scroll area, which does not pass a changed size hint up to this widget,
// so the request is watched for here. The event is not consumed: the base class gets it and the
// body still lays itself out.
bool MonitorView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == body_ && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

QWidget* MonitorView::buildHeader()
{
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(16);
    row->addWidget(new MonitorEmblem, 0, Qt::AlignVCenter);

    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    names->addWidget(faceplateLabel(QStringLiteral("MARLOWICK QUORVEL"),
                                    faceplateFont(21, QFont::DemiBold, FaceplateFontDesign::rounded, 2.2),
                                    FaceplatePalette::cream()));
    names->addWidget(faceplateLabel(QStringLiteral("STEREO INPUT  ·  SYSTEM OUTPUT"),
                                    faceplateFont(9, QFont::Medium, FaceplateFontDesign::standard, 1.7),
                                    FaceplatePalette::labelGrey()));
    row->addLayout(names);
    row->addSpacing(12);
    // The stretch takes the spare width, which holds the names at the left and the plate with the
    // lamp at the right.
    row->addStretch(1);

    auto* plate = new QVBoxLayout;
    plate->setSpacing(7);
    plate->addWidget(faceplateLabel(QStringLiteral("SC-01"),
                                    faceplateFont(10, QFont::Medium, FaceplateFontDesign::monospaced, 1.4),
                                    FaceplatePalette::dimGrey()),
                     0, Qt::AlignRight);
    auto* lampRow = new QHBoxLayout;
    lampRow->setSpacing(7);
    // The lamp's colour and text are placeholders until refreshStatus() sets them from the model.
    statusLamp_ = new PilotLight(FaceplatePalette::cream(), true);
    lampText_ = faceplateLabel({}, faceplateFont(9, QFont::DemiBold, FaceplateFontDesign::monospaced, 1.0),
                               FaceplatePalette::labelGrey());
    lampRow->addStretch(1);
    lampRow->addWidget(statusLamp_, 0, Qt::AlignVCenter);
    lampRow->addWidget(lampText_, 0, Qt::AlignVCenter);
    plate->addLayout(lampRow);
    row->addLayout(plate);
    return header;
}

QWidget* MonitorView::buildSignalPath()
{
    auto* path = new QWidget;
    auto* column = flatLayout<QVBoxLayout>(path, 8);

    // Row 1: the input picker and its format badge.
    inputRow_ = new QWidget;
    auto* input = flatLayout<QHBoxLayout>(inputRow_, 8);
    inputPicker_ = new PickerButton;
    inputPicker_->setAccessibleName(QStringLiteral("Input"));
    // The menu object lives as long as its picker; rebuildInputMenu() changes its entries and not
    // the menu itself.
    inputMenu_ = new QMenu(inputPicker_);
    inputPicker_->setMenu(inputMenu_);
    inputBadge_ = new FormatBadge;
    input->addWidget(inputPicker_, 1);
    input->addWidget(inputBadge_, 0);
    // The pickers keep room inside for their focus ring: their wells' padding is smaller by that.
    constexpr int pickerPadding = 6 - PickerButton::inset;
    column->addWidget(signalRow(QStringLiteral("INPUT"), FaceplateSymbol::cableConnector, inputRow_, pickerPadding, 6));

    // Row 2: the channel-pair picker.
    channelPicker_ = new PickerButton;
    channelPicker_->setAccessibleName(QStringLiteral("Channels"));
    channelMenu_ = new QMenu(channelPicker_);
    channelPicker_->setMenu(channelMenu_);
    column->addWidget(signalRow(QStringLiteral("CHANNELS"), FaceplateSymbol::arrowLeftArrowRight, channelPicker_,
                                pickerPadding, pickerPadding));

    // Row 3: the system output, which has no control: it follows the desktop's default output.
    auto* output = new QWidget;
    auto* outputRow = flatLayout<QHBoxLayout>(output, 8);
    outputName_ = faceplateLabel({}, faceplateFont(12, QFont::Medium), FaceplatePalette::cream());
    // With its width hint ignored, a long device name cannot widen the whole faceplate; the label
    // takes what the tag and badge leave. The full name is in the well's tooltip.
    outputName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    outputRow->addWidget(outputName_, 1);
    outputRow->addSpacing(8);
    auto* tag = new FaceplatePanel({2.0, Qt::transparent, FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.8),
                                    std::nullopt, 0.0, {}});
    auto* tagLayout = new QHBoxLayout(tag);
    tagLayout->setContentsMargins(7, 4, 7, 4);
    tagLayout->addWidget(faceplateLabel(QStringLiteral("SYSTEM"),
                                        faceplateFont(8, QFont::Bold, FaceplateFontDesign::monospaced, 0.8),
                                        FaceplatePalette::labelGrey()));
    tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    outputRow->addWidget(tag, 0, Qt::AlignVCenter);
    outputBadge_ = new FormatBadge;
    outputRow->addWidget(outputBadge_, 0, Qt::AlignVCenter);
    // signalRow() fills outputWell_ during this call, so the accessible name can be set only after
    // it.
    column->addWidget(signalRow(QStringLiteral("OUTPUT"), FaceplateSymbol::speakerWave, output, 10, 6, &outputWell_));
    outputWell_->setAccessibleName(QStringLiteral("System output"));
    return path;
}

QWidget* MonitorView::buildMeters()
{
    auto* glass = new FaceplatePanel({5.0, FaceplatePalette::greenBlack(),
                                      FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.7),
                                      QColor::fromRgbF(0, 0, 0, 0.5f), 3.0, QPointF(0, 2)});
    // The margins must cover the panel's own shadow as well as the 10 pixels of padding, and the
    // blur and offset here have to match those given to the panel above.
    const QMarginsF reach = softShadowReach(3.0, QPointF(0, 2));
    auto* column = new QVBoxLayout(glass);
    // Fractions are rounded up so that no part of the shadow lies under a meter: a reach of 4.5
    // gives a margin of 10 + 5 = 15.
    column->setContentsMargins(10 + qCeil(reach.left()), 10 + qCeil(reach.top()), 10 + qCeil(reach.right()),
                               10 + qCeil(reach.bottom()));
    column->setSpacing(8);
    leftMeter_ = new LevelMeterView(QStringLiteral("Left"), model_->leftMeter(), true);
    rightMeter_ = new LevelMeterView(QStringLiteral("Right"), model_->rightMeter(), false);
    // On the opaque glass the meters repaint alone, without the glass, section and backdrop.
    leftMeter_->setBackdrop(FaceplatePalette::greenBlack());
    rightMeter_->setBackdrop(FaceplatePalette::greenBlack());
    column->addWidget(leftMeter_);
    column->addWidget(rightMeter_);
    // The handlers hold a guarded pointer, which turns null once the model is destroyed; a click
    // on a meter after that does nothing.
    QPointer<MonitorViewModel> model(model_);
    connect(leftMeter_, &LevelMeterView::releasePeak, this, [model] {
        if (model)
            model->releasePeak(MeterChannel::left);
    });
    connect(rightMeter_, &LevelMeterView::releasePeak, this, [model] {
        if (model)
            model->releasePeak(MeterChannel::right);
    });
    connect(leftMeter_, &LevelMeterView::clearClip, this, [model] {
        if (model)
            model->clearClip(MeterChannel::left);
    });
    connect(rightMeter_, &LevelMeterView::clearClip, this, [model] {
        if (model)
            model->clearClip(MeterChannel::right);
    });
    return glass;
}

QWidget* MonitorView::buildTransport()
{
    auto* keys = new QWidget;
    auto* row = flatLayout<QHBoxLayout>(keys, 10);

    muteKey_ = key(QStringLiteral("MUTE"), QStringLiteral("OUTPUT ON"));
    muteKey_->setCheckable(true);
    muteKey_->setFixedWidth(172);
    muteKey_->setAccessibleName(QStringLiteral("Mute output"));
    muteKey_->setAccessibleDescription(QStringLiteral("Toggles output mute without stopping monitoring"));
    // The new value comes from the model and not from the button's own checked state.
    // refreshTransport() then sets the button from the model, and since setChecked() does not emit
    // clicked, this causes no loop.
    connect(muteKey_, &QAbstractButton::clicked, this, [this] { model_->setMuted(!model_->isMuted()); });
    row->addWidget(muteKey_);

    routeKey_ = key({}, {});
    // The key's texts change with the route, and these lists name the ones it must have room for.
    // The second list holds the three results of routeKeyTitle(), so a new title there belongs
    // here too.
    routeKey_->reserveWidthFor({QStringLiteral("START MONITORING"), QStringLiteral("STOP MONITORING"),
                                QStringLiteral("CANCEL AUTO-RESUME"), QStringLiteral("CANCEL RETRY")},
                               {QStringLiteral("ENGAGE ROUTE"), QStringLiteral("DISENGAGE ROUTE"),
                                QStringLiteral("ROUTE TRANSITION")});
    connect(routeKey_, &QAbstractButton::clicked, model_, &MonitorViewModel::toggleMonitoring);
    row->addWidget(routeKey_, 1);

    cdKey_ = key(QStringLiteral("ARCHIVE CD"), QStringLiteral("RIP TO FLAC"));
    cdKey_->setSymbol(FaceplateSymbol::opticalDisc, FaceplatePalette::amber());
    cdKey_->setFixedWidth(142);
    cdKey_->setAccessibleName(QStringLiteral("Archive CD"));
    cdKey_->setAccessibleDescription(
        QStringLiteral("Opens CD import for Discogs identification and verified FLAC extraction"));
    // The identifier is a contract with the openWindow function passed to the constructor, so both
    // sides have to use the same spelling.
    connect(cdKey_, &QAbstractButton::clicked, this, [this] { openScene(QStringLiteral("cd-import")); });
    row->addWidget(cdKey_);

    captureKey_ = key(QStringLiteral("CAPTURE"), QStringLiteral("OPEN PROJECT"));
    captureKey_->setFixedWidth(128);
    captureKey_->setAccessibleName(QStringLiteral("Open album capture"));
    captureKey_->setAccessibleDescription(
        QStringLiteral("Opens a separate window for metadata, recording, track boundaries, and export"));
    connect(captureKey_, &QAbstractButton::clicked, this, [this] { openScene(QStringLiteral("capture-project")); });
    row->addWidget(captureKey_);
    return keys;
}

QWidget* MonitorView::buildStatus()
{
    auto* panel = new QWidget;
    auto* column = flatLayout<QVBoxLayout>(panel, 8);

    statusConsole_ = new StatusConsole;
    column->addWidget(statusConsole_);

    recoveryButton_ = new RecoveryButton;
    // Stays hidden until refreshStatus() finds a remedy.
    recoveryButton_->hide();
    // Connected once for all remedies. The handler looks at recovery_ at the moment of the click,
    // so refreshStatus() can change the button's purpose without connecting it again.
    connect(recoveryButton_, &QAbstractButton::clicked, this, [this] {
        if (!recovery_)
            return;
        switch (recovery_->kind) {
        case RecoveryKind::microphoneSettings:
            openMicrophoneSettings();
            break;
        case RecoveryKind::audioSetup:
            openAudioMIDISetup();
            break;
        case RecoveryKind::retry:
            model_->retryMonitoring();
            break;
        }
    });
    column->addWidget(recoveryButton_);

    auto* service = new FaceplatePanel({4.0, FaceplatePalette::withOpacity(FaceplatePalette::nearBlack(), 0.72),
                                        FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.5), std::nullopt,
                                        0.0, {}});
    auto* serviceColumn = new QVBoxLayout(service);
    serviceColumn->setContentsMargins(10, 10, 10, 10);
    serviceColumn->setSpacing(0);
    serviceHeader_ = new DisclosureHeader(QStringLiteral("SERVICE  ·  TECHNICAL DIAGNOSTICS"));
    serviceColumn->addWidget(serviceHeader_);
    // The holder carries the 9-pixel gap above the figures, so hiding it when the service panel is
    // folded removes the gap too.
    diagnosticsHolder_ = new QWidget;
    auto* holder = new QVBoxLayout(diagnosticsHolder_);
    holder->setContentsMargins(0, 9, 0, 0);
    diagnosticsView_ = new DiagnosticsView;
    holder->addWidget(diagnosticsView_);
    diagnosticsHolder_->hide();
    serviceColumn->addWidget(diagnosticsHolder_);
    // A click toggles the header, and the slot then shows or hides the figures to match.
    connect(serviceHeader_, &QAbstractButton::toggled, this, &MonitorView::setShowsDiagnostics);
    column->addWidget(service);
    return panel;
}

// Works from both sides: from the header's toggled signal and from a direct call. In the direct
// case setChecked() emits toggled and enters this function again, where the early return ends the
// round.
void MonitorView::setShowsDiagnostics(bool shows)
{
    if (showsDiagnostics_ == shows)
        return;
    // Must be stored before setChecked(), or the nested call would not see the new value and would
    // run the body again.
    showsDiagnostics_ = shows;
    serviceHeader_->setChecked(shows);
    // Showing or hiding the figures changes the body's layout, which eventFilter() turns into a
    // new size for the view.
    diagnosticsHolder_->setVisible(shows);
}

// The recording state is handed in by a caller and is not read from the model, so it is kept here
// for refreshTransport() to show on the capture key.
void MonitorView::setCaptureRecording(bool recording)
{
    if (captureRecording_ == recording)
        return;
    captureRecording_ = recording;
    refreshTransport();
}

// Acts on the change to active, not on the state itself. The constructor stores the state at
// creation, so a view made while the application is active does not count the first repeated
// "active" as a return to it.
void MonitorView::applicationStateChanged(Qt::ApplicationState state)
{
    const bool becameActive = state == Qt::ApplicationActive && applicationState_ != Qt::ApplicationActive;
    // Stored before the model is called, so a state change that arrives during that call is
    // compared with the present state.
    applicationState_ = state;
    if (becameActive)
        model_->refreshAfterActivation();
}

// A view built with an empty function has no other windows to open, and its CD and capture keys
// then do nothing. Calling an empty std::function would throw.
void MonitorView::openScene(const QString& identifier)
{
    if (openWindow_)
        openWindow_(identifier);
}

// Opens the target that recoveryAction() tested with canOpen() before it offered the button.
void MonitorView::openAudioMIDISetup()
{
    desktop_->open(DesktopTarget::audioSetup);
}

// The model's own call comes first, then the desktop opens the settings page.
void MonitorView::openMicrophoneSettings()
{
    model_->openMicrophoneSettings();
    desktop_->open(DesktopTarget::microphoneSettings);
}

// Brings every part up to date without relying on a signal. It needs all the widgets, so it can
// run no earlier than the end of the constructor.
void MonitorView::refresh()
{
    refreshSignalPath();
    refreshTransport();
    refreshStatus();
    refreshMeters();
    refreshDiagnostics();
}

// Writes the device, pair and output into the three rows. The selected device and the saved uid
// are read separately, because a uid can remain when its device is gone.
void MonitorView::refreshSignalPath()
{
    const MonitoringPhase& phase = model_->phase();
    const bool transition = isTransitionPhase(phase);
    const bool locked = model_->isInputSelectionLocked();
    const std::optional<AudioInputDevice> device = model_->selectedDevice();
    const std::optional<AudioChannelPair> pair = model_->selectedPair();

    const QString input = inputTitle(device, model_->selectedDeviceUID());
    const std::optional<QString> inputFormat =
        device ? formatText(device->physicalFormat, device->nominalSampleRate) : std::nullopt;
    inputPicker_->setTitle(input);
    // The input stays fixed while the route changes state or the model locks the selection;
    // otherwise the user could pick another device under a route that is being opened.
    inputPicker_->setEnabled(!transition && !locked);
    // The badge is a separate widget, so the format is added to the picker's description: a screen
    // reader hears the name and format together, as in "Line In, 48 kHz".
    inputPicker_->setAccessibleDescription(inputFormat ? input + QStringLiteral(", ") + *inputFormat : input);
    inputRow_->setToolTip(input);
    inputPicker_->setToolTip(input);
    inputBadge_->setFormat(inputFormat);

    const QString channels = channelTitle(pair, model_->selectedPairID());
    channelPicker_->setTitle(channels);
    // Channel pairs belong to a device, so without a connected one there is nothing to choose,
    // even if a pair is saved.
    channelPicker_->setEnabled(device.has_value() && !transition && !locked);
    channelPicker_->setAccessibleDescription(channels);

    const std::optional<AudioOutputDevice>& output = model_->outputDevice();
    const QString outputText = output ? qs(output->name) : QStringLiteral("Unavailable");
    const std::optional<QString> outputFormat =
        output ? formatText(output->physicalFormat, output->nominalSampleRate) : std::nullopt;
    outputName_->setText(outputText);
    outputBadge_->setFormat(outputFormat);
    outputWell_->setAccessibleDescription(outputFormat ? outputText + QStringLiteral(", ") + *outputFormat
                                                       : outputText);
    // The tooltip spells out what is unavailable, where the row itself has just the one word.
    outputWell_->setToolTip(output ? qs(output->name) : QStringLiteral("System output unavailable"));

    // Rebuilt after each route change, since the check marks and the entries for missing devices
    // depend on the selection as well as on the device list.
    rebuildInputMenu();
    rebuildChannelMenu();
}

void MonitorView::rebuildInputMenu()
{
    // Clearing removes the old actions along with their connections, so a rebuilt menu does not
    // select a device twice for one click.
    inputMenu_->clear();
    const std::optional<std::string>& uid = model_->selectedDeviceUID();
    QPointer<MonitorViewModel> model(model_);

    // This entry removes the selection by passing nullopt, and carries the mark when no uid is
    // set.
    QAction* none = inputMenu_->addAction(QStringLiteral("Choose an input…"));
    setCheckmark(none, !uid.has_value());
    connect(none, &QAction::triggered, this, [model] {
        if (model)
            model->selectDevice(std::nullopt);
    });
    const auto& devices = model_->inputDevices();
    // With uid "a" saved and devices "b" and "c" present, this is false: the disabled entry below
    // appears and no entry has a mark. With no uid it is false too, but the entry is left out.
    const bool connected =
        uid && std::any_of(devices.begin(), devices.end(), [&](const AudioInputDevice& d) { return d.uid == *uid; });
    if (uid && !connected) {
        inputMenu_->addSeparator();
        inputMenu_->addAction(QStringLiteral("Saved device (disconnected)"))->setEnabled(false);
    }
    inputMenu_->addSeparator();
    for (const AudioInputDevice& device : devices) {
        QAction* item = inputMenu_->addAction(qs(device.name));
        // An empty optional equals no string, so no device is marked when nothing is selected.
        setCheckmark(item, uid == device.uid);
        // The uid is copied into the handler, because the device it came from may have left the
        // model's list by the time of the click.
        connect(item, &QAction::triggered, this, [model, id = device.uid] {
            if (model)
                model->selectDevice(id);
        });
    }
}

// Built like the input menu, but the entries come from the selected device, so the device has to
// be resolved first.
void MonitorView::rebuildChannelMenu()
{
    channelMenu_->clear();
    const std::optional<std::string>& pairID = model_->selectedPairID();
    const std::optional<AudioInputDevice> device = model_->selectedDevice();
    QPointer<MonitorViewModel> model(model_);

    QAction* none = channelMenu_->addAction(QStringLiteral("Choose channels…"));
    setCheckmark(none, !pairID.has_value());
    connect(none, &QAction::triggered, this, [model] {
        if (model)
            model->selectPair(std::nullopt);
    });
    // The saved pair counts as offered only if the connected device lists its ID. It is therefore
    // unavailable both when the device is gone and when the device no longer has that pair.
    const bool offered = device && pairID &&
                         std::any_of(device->channelPairs.begin(), device->channelPairs.end(),
                                     [&](const AudioChannelPair& p) { return p.id() == *pairID; });
    if (pairID && !offered) {
        channelMenu_->addSeparator();
        channelMenu_->addAction(QStringLiteral("Saved pair (unavailable)"))->setEnabled(false);
    }
    channelMenu_->addSeparator();
    // Without a device the menu ends here, with the prompt and, if a pair is saved, its disabled
    // entry.
    if (!device)
        return;
    for (const AudioChannelPair& pair : device->channelPairs) {
        QAction* item = channelMenu_->addAction(pairTitle(pair));
        setCheckmark(item, pairID == pair.id());
        // The handler keeps the pair's ID by value and not the pair, since device is a local copy
        // that ends with this function.
        connect(item, &QAction::triggered, this, [model, id = pair.id()] {
            if (model)
                model->selectPair(id);
        });
    }
}

// Sets the mute, route and capture keys in full each time, so no key depends on what it showed
// before.
void MonitorView::refreshTransport()
{
    const bool muted = model_->isMuted();
    // Brings the button back to the model's value, because a click has already flipped its checked
    // state.
    muteKey_->setChecked(muted);
    muteKey_->setLatched(muted);
    muteKey_->setLamp(FaceplatePalette::amber(), muted);
    muteKey_->setSymbol(muted ? FaceplateSymbol::speakerSlash : FaceplateSymbol::speakerWave,
                        FaceplatePalette::amber(), muted ? 1.0 : 0.82);
    muteKey_->setSecondaryText(muted ? QStringLiteral("LATCHED") : QStringLiteral("OUTPUT ON"));

    const RouteKeyFace face = routeKeyFace(model_->phase(), model_->monitorIntent(), model_->isMonitoring(),
                                           model_->canStart(), model_->primaryActionTitle());
    // The colour names what a press leads to: red with a stop symbol when engaged, green with a
    // play symbol when not. The lamp itself is lit only when engaged; in the idle state the green
    // shows in the symbol, at 0.82.
    const QColor lamp = face.engaged ? FaceplatePalette::red() : FaceplatePalette::green();
    routeKey_->setText(face.firstLine);
    routeKey_->setSecondaryText(face.secondLine);
    routeKey_->setLamp(lamp, face.engaged);
    routeKey_->setSymbol(face.engaged ? FaceplateSymbol::stop : FaceplateSymbol::play, lamp, face.engaged ? 1.0 : 0.82);
    routeKey_->setLatched(face.engaged);
    routeKey_->setEnabled(face.enabled);
    // The accessible name follows the action, since the visible first line is the same title in
    // capitals.
    routeKey_->setAccessibleName(model_->primaryActionTitle());
    routeKey_->setAccessibleDescription(face.engaged ? QStringLiteral("Stops audio monitoring")
                                                     : QStringLiteral("Starts audio monitoring"));

    // Recording changes the key's look but does not disable it, so the capture window can still be
    // opened.
    captureKey_->setLatched(captureRecording_);
    captureKey_->setSymbol(FaceplateSymbol::recordCircle,
                           captureRecording_ ? FaceplatePalette::red() : FaceplatePalette::amber());
    captureKey_->setSecondaryText(captureRecording_ ? QStringLiteral("RECORDING") : QStringLiteral("OPEN PROJECT"));
}

// One severity colour goes to both the header lamp and the console, so the two cannot disagree.
void MonitorView::refreshStatus()
{
    const StatusPresentation status = model_->status();
    const QColor colour = severityColour(status.severity);
    statusLamp_->setColour(colour);
    statusLamp_->setLit(true);
    lampText_->setText(lampLabel(model_->phase(), model_->isMonitoring(), model_->isMuted(), status.severity));
    statusConsole_->setStatus(status.title, status.detail, colour);

    // Stored before the button is updated, so the click handler acts on the remedy that the button
    // shows.
    recovery_ = recoveryAction(model_->permission(), model_->routeReadiness(), model_->phase(), *desktop_);
    // Without a remedy the button keeps its last title and symbol, which do not show because it is
    // hidden below.
    if (recovery_)
        recoveryButton_->setAction(recovery_->title, recovery_->symbol);
    recoveryButton_->setVisible(recovery_.has_value());
}

// Needed for the first display; after that the model's meter signals set each reading directly.
void MonitorView::refreshMeters()
{
    leftMeter_->setReading(model_->leftMeter());
    rightMeter_->setReading(model_->rightMeter());
}

// Runs while the service panel is folded as well, so the figures are current when it opens.
// DiagnosticsView drops updates that change no text.
void MonitorView::refreshDiagnostics()
{
    diagnosticsView_->setValues(model_->diagnostics(), model_->error());
}

} // namespace quorvel
