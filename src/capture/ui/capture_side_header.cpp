/*
 * Shows the selected side's identity, format, state and recording controls, and passes clicks on
 * to the capture view model. The constructor builds the widgets once; after that the model's
 * signals lead to refresh(), which works out texts, visibility and enabled states afresh from the
 * model. Elapsed time takes a shorter path that touches only the clock. Beside this runs a small
 * focus protocol: eventFilter() notes that the record key lost the focus by being disabled,
 * followTakeFocus() watches whether the user then moves it, and returnTakeFocus(), called from
 * refresh(), settles the matter.
 */
#include "capture/ui/capture_side_header.h"

#include "capture/workflow/capture_clock_text.h"
#include "capture/workflow/capture_view_model.h"
#include "capture/workflow/monitor_input_watch.h"
#include "ui/faceplate/faceplate_keyboard_focus.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/faceplate_symbols.h"
#include "ui/faceplate/hardware_button.h"
#include "ui/faceplate/pilot_light.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QFont monospaced(double size, QFont::Weight weight = QFont::Normal)
{
    return faceplateFont(size, weight, FaceplateFontDesign::monospaced);
}

// The backups can be unset or set but empty, and both count as none. A true result is what permits
// front() in restoreOriginalCAF().
bool hasBackups(const CaptureSide& side)
{
    return side.recordingBackups && !side.recordingBackups->empty();
}

} // namespace

// The capture model is held by reference and must outlive the header. Widgets made here without a
// parent get one when they are added to a layout, so none is deleted by hand. The connections come
// after the widgets because refresh() uses nearly all of them.
CaptureSideRecordingHeader::CaptureSideRecordingHeader(
    CaptureViewModel& capture, MonitorViewModel& monitor, QWidget* parent)
    : QWidget(parent), capture_(capture), monitor_(monitor), inputWatch_(new MonitorInputWatch(monitor, this))
{
    auto* rows = flatLayout<QVBoxLayout>(this, 10);
    auto* mainRow = new QWidget;
    auto* main = flatLayout<QHBoxLayout>(mainRow, 14);
    main->setAlignment(Qt::AlignVCenter);

    auto* identity = new QWidget;
    auto* identityLines = flatLayout<QVBoxLayout>(identity, 5);
    title_ = faceplateLabel(QString(), faceplateFont(14, QFont::DemiBold, FaceplateFontDesign::rounded),
        FaceplatePalette::cream());
    input_ = faceplateLabel(QString(), faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey());
    input_->setWordWrap(false);
    // The ignored width keeps a long device name from widening the header: the line takes whatever
    // room the stretching identity column gets.
    input_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    identityLines->addWidget(title_);
    identityLines->addWidget(input_);
    main->addWidget(identity, 1);

    // Holds two alternatives, the live capture format and the two master lines; refresh() shows at
    // most one of them.
    formatColumn_ = new QWidget;
    auto* format = flatLayout<QVBoxLayout>(formatColumn_, 0);
    captureFormat_ = faceplateLabel(QString(), monospaced(12), FaceplatePalette::amber());
    masterColumn_ = new QWidget;
    auto* masterLines = flatLayout<QVBoxLayout>(masterColumn_, 4);
    masterFormat_ = faceplateLabel(QString(), monospaced(12), FaceplatePalette::amber());
    masterSummary_ = faceplateLabel(QString(), monospaced(12), FaceplatePalette::labelGrey());
    masterLines->addWidget(masterFormat_, 0, Qt::AlignRight);
    masterLines->addWidget(masterSummary_, 0, Qt::AlignRight);
    format->addWidget(captureFormat_, 0, Qt::AlignRight);
    format->addWidget(masterColumn_);
    main->addWidget(formatColumn_);

    auto* badge = new QWidget;
    auto* badgeRow = flatLayout<QHBoxLayout>(badge, 8);
    lamp_ = new PilotLight(FaceplatePalette::red(), false);
    stateWord_ = faceplateLabel(QString(), monospaced(13, QFont::Bold), FaceplatePalette::dimGrey());
    clock_ = faceplateLabel(QString(), monospaced(23, QFont::Medium), FaceplatePalette::amber());
    badgeRow->addWidget(lamp_, 0, Qt::AlignVCenter);
    badgeRow->addWidget(stateWord_, 0, Qt::AlignVCenter);
    badgeRow->addWidget(clock_, 0, Qt::AlignVCenter);
    main->addWidget(badge);

    record_ = new HardwareButton;
    record_->setFont(faceplateFont(14, QFont::DemiBold));
    // These are the texts refresh() switches between, so a change of wording there belongs here
    // too. The same goes for the replace key below.
    record_->reserveWidthFor({QStringLiteral("Record Side"), QStringLiteral("Stop Recording")}, {});
    replace_ = new HardwareButton;
    replace_->setFont(faceplateFont(14, QFont::DemiBold));
    replace_->setSymbol(FaceplateSymbol::arrowClockwise);
    replace_->reserveWidthFor({QStringLiteral("Replace Side CAF…"), QStringLiteral("Replacing CAF…")}, {});
    replace_->setToolTip(QStringLiteral("Use a corrected CAF exported from VinylStudio, keeping the original CAF as "
                                        "a backup. Timing changes reset boundaries and trim."));
    main->addWidget(record_);
    main->addWidget(replace_);

    options_ = new QToolButton;
    options_->setAutoRaise(true);
    options_->setText(QStringLiteral("\u22EF"));
    options_->setFont(faceplateFont(16, QFont::DemiBold));
    options_->setPopupMode(QToolButton::InstantPopup);
    options_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    options_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    options_->setToolTip(QStringLiteral("Side recording options and original CAF backup"));
    options_->setAccessibleName(QStringLiteral("Side recording options"));
    options_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The menu stays for the header's life and rebuildMenu() refills it. Its parent owns it, as
    // setMenu() does not take ownership.
    menu_ = new QMenu(options_);
    options_->setMenu(menu_);
    main->addWidget(options_);
    rows->addWidget(mainRow);

    backupRow_ = new QWidget;
    auto* backup = flatLayout<QHBoxLayout>(backupRow_, 12);
    backupLabel_ = faceplateLabel(QString(), faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey());
    restore_ = new QPushButton(QStringLiteral("Restore Original CAF"));
    restore_->setToolTip(QStringLiteral(
        "Use the very first recording and its saved boundaries and trim. No extra CAF copy is created."));
    versions_ = new QPushButton(QStringLiteral("CAF Versions…"));
    versions_->setToolTip(QStringLiteral(
        "Review file sizes and remove older replacements while keeping the original and current CAFs."));
    backup->addWidget(backupLabel_);
    backup->addSpacing(8);
    backup->addStretch(1);
    backup->addWidget(restore_);
    backup->addWidget(versions_);
    rows->addWidget(backupRow_);

    connect(record_, &QAbstractButton::clicked, this, &CaptureSideRecordingHeader::toggleRecording);
    // Lets eventFilter() see the key's FocusOut, which has no signal of its own.
    record_->installEventFilter(this);
    connect(replace_, &QAbstractButton::clicked, this,
        [this] { capture_.sideMasterChanges().replaceSelectedSideCAF(); });
    connect(restore_, &QPushButton::clicked, this, &CaptureSideRecordingHeader::restoreOriginalCAF);
    connect(versions_, &QPushButton::clicked, this, &CaptureSideRecordingHeader::showRecordingVersions);

    // One slot serves all these signals because refresh() reads the whole state again, so it does
    // not matter which of several changes is announced first.
    const auto refreshSlot = [this] { refresh(); };
    connect(&capture_, &CaptureViewModel::documentChanged, this, refreshSlot);
    connect(&capture_, &CaptureViewModel::selectedSideIDChanged, this, refreshSlot);
    connect(&capture_, &CaptureViewModel::isRecordingChanged, this, refreshSlot);
    connect(&capture_, &CaptureViewModel::isFinalizingChanged, this, refreshSlot);
    connect(&capture_, &CaptureViewModel::captureFormatChanged, this, refreshSlot);
    connect(&capture_, &CaptureViewModel::isBusyChanged, this, refreshSlot);
    // Kept off refresh() so that a running take does not rebuild the menu and reset every label
    // each time the elapsed time changes.
    connect(&capture_, &CaptureViewModel::elapsedChanged, this, &CaptureSideRecordingHeader::refreshClock);
    connect(inputWatch_, &MonitorInputWatch::changed, this, refreshSlot);
    refresh();
}

// The watch hangs on the application object, which outlives the header, and Qt would cut it only
// in the QObject destructor, after the child widgets are gone. Without a watch the disconnect does
// nothing.
CaptureSideRecordingHeader::~CaptureSideRecordingHeader()
{
    // The children go after this body and clear the focus as they go: nothing of this header may
    // hear that.
    disconnect(takeFocusWatch_);
}

void CaptureSideRecordingHeader::refresh()
{
    const std::optional<CaptureSide> side = capture_.selectedSide();
    // With no side selected the header keeps what it last showed, and a pending focus return stays
    // pending.
    if (!side)
        return;
    const bool recording = capture_.isRecording();
    const bool finalizing = capture_.isFinalizing();
    const bool busy = capture_.isBusy();
    const bool master = side->master.has_value();
    const bool backups = hasBackups(*side);
    const std::optional<QString>& device = inputWatch_->deviceName();

    title_->setText(QStringLiteral("Record %1 \u00B7 Side %2").arg(side->record).arg(side->label));
    input_->setText(device ? QStringLiteral("Input: ") + *device
                           : QStringLiteral("Choose an input in the monitor window"));

    captureFormat_->setVisible(recording);
    captureFormat_->setText(capture_.captureFormat());
    masterColumn_->setVisible(!recording && master);
    if (master) {
        const CaptureMaster& m = *side->master;
        masterColumn_->setToolTip(m.clientFormat);
        masterFormat_->setText(QStringLiteral("MASTER \u00B7 ") + m.hardwareFormat);
        // The cast keeps fractions of a second: 13,230,000 frames at 44,100 per second give 300
        // seconds. A rate of zero shows zero instead of dividing by it.
        const double seconds = m.sampleRate > 0 ? double(m.frameCount) / m.sampleRate : 0.0;
        masterSummary_->setText(captureClockText(seconds) + QStringLiteral(" \u00B7 ")
            + countedText(std::int64_t(side->markers.size()), QStringLiteral("boundary"),
                QStringLiteral("boundaries")));
    }
    formatColumn_->setVisible(recording || master);

    lamp_->setLit(recording);
    // The order is a ranking: a take in progress outranks finalizing, and finalizing outranks an
    // existing master, so a side that already has one still reads WAIT until the work is done.
    stateWord_->setText(recording ? QStringLiteral("REC")
            : finalizing          ? QStringLiteral("WAIT")
            : master              ? QStringLiteral("REVIEW")
                                  : QStringLiteral("READY"));
    setLabelColour(stateWord_, recording ? FaceplatePalette::red() : FaceplatePalette::dimGrey());
    clock_->setVisible(recording || finalizing);
    refreshClock();

    // The replace and record keys share one place, and exactly one of them is shown. Replace needs
    // a master and no take under way; otherwise the record key stays, also while finalizing.
    const bool replacing = master && !recording && !finalizing;
    replace_->setVisible(replacing);
    record_->setVisible(!replacing);
    replace_->setText(capture_.sideMasterChanges().recordingActivity() ? QStringLiteral("Replacing CAF…")
                                                                       : QStringLiteral("Replace Side CAF…"));
    replace_->setEnabled(!busy);
    record_->setText(recording ? QStringLiteral("Stop Recording") : QStringLiteral("Record Side"));
    record_->setSymbol(recording ? FaceplateSymbol::stop : FaceplateSymbol::recordCircle, FaceplatePalette::red());
    record_->setLatched(recording);
    // Stopping must stay possible whatever happens to the input, so a running take enables the key
    // without asking about it. Only a new take needs a recordable side and an input pair, and
    // finalizing blocks both.
    const bool recordDisabled = finalizing ? true
        : recording                        ? false
                                           : !(capture_.canRecordSelectedSide() && inputWatch_->hasPair());
    record_->setEnabled(!recordDisabled);

    // Has to follow the lines that show and enable the replace key, since it reads both states to
    // decide whether that key can take the focus.
    returnTakeFocus();

    options_->setVisible(master || backups);
    options_->setEnabled(!busy);
    rebuildMenu(master, backups);

    backupRow_->setVisible(backups);
    const bool original = side->isShowingOriginal();
    backupLabel_->setText(original ? QStringLiteral("Original CAF in use")
                                   : QStringLiteral("Very first original CAF preserved"));
    // There is nothing to restore while the original is in use, but the row stays so that the
    // versions can still be reached.
    restore_->setEnabled(!busy && !original);
    versions_->setEnabled(!busy);
}

// A key that is already disabled when its FocusOut arrives did not lose the focus to Tab or a
// click, which leave it enabled. The flag check keeps a second loss from adding another watch. The
// event is only observed and goes on to the base class.
bool CaptureSideRecordingHeader::eventFilter(QObject* watched, QEvent* event)
{
    // Disabled while it had the focus: the take starts or stops.
    if (event->type() == QEvent::FocusOut && watched == record_ && !record_->isEnabled() && record_->isVisible()
        && !takeKeyHadFocus_) {
        takeKeyHadFocus_ = true;
        userMovedFocus_ = false;
        // The connection is kept so that it can be cut again: it lives until returnTakeFocus()
        // settles the matter or the header is destroyed.
        takeFocusWatch_ =
            connect(qApp, &QApplication::focusChanged, this, &CaptureSideRecordingHeader::followTakeFocus);
    }
    return QWidget::eventFilter(watched, event);
}

// Only ever sets the flag, so one move by the user counts until eventFilter() starts the next
// watch. The step away from the just disabled record key does not count, as that key fails the
// enabled test; neither does a window losing or regaining the focus, where one of the two widgets
// is null.
void CaptureSideRecordingHeader::followTakeFocus(QWidget* before, QWidget* now)
{
    // Until the take's end the window's changes move the focus on from the controls they disable,
    // hide or delete (the rows and panels built again), and the window gives up and gets back its
    // focus as it goes behind another one. The focus leaving a control that could keep it for
    // another of this window is the user's own move: Tab, a click, a shortcut.
    if (before && now && before->isEnabled() && before->isVisible() && before->window() == window()
        && now->window() == window())
        userMovedFocus_ = true;
}

void CaptureSideRecordingHeader::returnTakeFocus()
{
    // While finalizing, the outcome is still open, so everything stays pending until a later
    // refresh() finds it ended.
    if (!takeKeyHadFocus_ || capture_.isFinalizing())
        return;
    // From here on the watch is over whichever way the method ends. It is cut before the focus
    // moves, so the header's own move is not taken for the user's.
    takeKeyHadFocus_ = false;
    disconnect(takeFocusWatch_);
    // A take that starts, or does not, gives the record key back its focus by the style's focus
    // return; a stored one puts Replace Side CAF… where the record key was.
    if (userMovedFocus_ || !replace_->isVisibleTo(this) || !replace_->isEnabled() || !isVisible())
        return;
    // No focus widget at all means nobody is deprived of it, but a holder in another window of the
    // application keeps the focus.
    if (QWidget* holder = QApplication::focusWidget(); !holder || holder->window() == window())
        focusVisibly(*replace_);
}

// Outside a take the old text stays in place unseen, because refresh() hides the clock then.
void CaptureSideRecordingHeader::refreshClock()
{
    if (capture_.isRecording() || capture_.isFinalizing())
        clock_->setText(captureClockText(capture_.elapsed()));
}

// clear() also deletes the old actions, which the menu owns, so no pointer to one may be kept
// between calls. The actions go to the model when triggered and carry no side of their own.
void CaptureSideRecordingHeader::rebuildMenu(bool hasMaster, bool hasBackups)
{
    menu_->clear();
    if (hasBackups) {
        menu_->addAction(QStringLiteral("Show Original CAF in File Manager"), this,
            [this] { capture_.sideMasterChanges().revealOriginalCAF(); });
        // Without a master this separator comes last; QMenu by default does not draw a separator
        // at the end.
        menu_->addSeparator();
    }
    if (hasMaster) {
        QAction* remove = menu_->addAction(
            QStringLiteral("Delete Side Recording…"), this,
            [this] { capture_.sideMasterChanges().deleteSelectedRecording(); });
        // Destructive: drawn in the alarm colour.
        remove->setIcon(faceplateSymbolIcon(FaceplateSymbol::xmark, FaceplatePalette::red()));
    }
}

// Asks the model rather than the key's text, so the click acts on the state as it is now.
void CaptureSideRecordingHeader::toggleRecording()
{
    if (capture_.isRecording())
        capture_.stopRecording();
    else
        capture_.startRecording(monitor_);
}

void CaptureSideRecordingHeader::restoreOriginalCAF()
{
    // Read again at the click, as the selection or its backups may have changed since the last
    // refresh().
    const std::optional<CaptureSide> side = capture_.selectedSide();
    if (!side || !hasBackups(*side))
        return;
    // The first backup is taken as the very first recording, so the list has to keep its oldest
    // entry in front.
    capture_.sideMasterChanges().runRecordingChange(std::nullopt, side->recordingBackups->front().master.path);
}

void CaptureSideRecordingHeader::showRecordingVersions()
{
    capture_.sideMasterChanges().showRecordingVersions();
}

} // namespace quorvel
