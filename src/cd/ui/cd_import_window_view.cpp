/*
 * Builds the CD import window and keeps it in step with the model. The constructor lays out the
 * header, step strip, drive panel, work area, status row and action bar, then connects the model's
 * signals to refresh(). That one method sets the step chips, enables or hides panels, and opens or
 * closes the Discogs sheet and the drive settings popover from the model's flags. The views inside
 * take the model themselves, so refresh() handles just what belongs to the window as a whole.
 * Showing and hiding the window is reported to the model unless the services ask for the disc
 * watcher to be left alone.
 */
#include "cd/ui/cd_import_window_view.h"

#include "cd/ui/cd_discogs_sheet.h"
#include "cd/ui/cd_drive_settings_popover.h"
#include "cd/ui/cd_import_style.h"
#include "cd/ui/cd_import_album_panel.h"
#include "cd/ui/cd_import_drive_panel.h"
#include "cd/ui/cd_import_drive_setup.h"
#include "cd/ui/cd_import_view_parts.h"
#include "cd/workflow/cd_import_model.h"
#include "cd/ui/cd_import_status_footer.h"
#include "cd/ui/cd_import_track_list.h"
#include "cd/ui/cd_import_window_rules.h"
#include "ui/faceplate/faceplate_background.h"
#include "ui/faceplate/faceplate_focus_in_view.h"
#include "ui/faceplate/faceplate_keyboard_focus.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {
namespace {

// Shared by sizeHint() and paintEvent(), which must agree on where the title starts: 23 + 8 = 31
// from the left edge.
constexpr int kChipCircle = 23;
constexpr int kChipGap = 8;

QFont chipNumberFont() { return faceplateFont(12, QFont::Bold, FaceplateFontDesign::monospaced); }
QFont chipTitleFont(bool current) { return faceplateFont(13, current ? QFont::DemiBold : QFont::Normal); }

QWidget* header()
{
    auto* header = new QWidget;
    auto* row = flatLayout<QHBoxLayout>(header, 10);
    row->addWidget(new SymbolView(FaceplateSymbol::opticalDisc, 24, FaceplatePalette::amber(), 28));
    row->addWidget(faceplateLabel(QStringLiteral("CD Import"),
                                  faceplateFont(26, QFont::DemiBold, FaceplateFontDesign::rounded),
                                  FaceplatePalette::cream()));
    row->addWidget(faceplateLabel(QStringLiteral("44.1 kHz · 16-bit stereo"),
                                  faceplateFont(12, QFont::Normal, FaceplateFontDesign::monospaced),
                                  FaceplatePalette::labelGrey()),
                   0, Qt::AlignBottom);
    row->addStretch(1);
    row->addWidget(new CDImportBadge(QStringLiteral("LOSSLESS FLAC"), FaceplatePalette::amber()));
    return header;
}

} // namespace

// With a fixed policy the layout gives the chip exactly its sizeHint(), so that hint has to hold
// the whole title.
CDImportStepChip::CDImportStepChip(int number, const QString& title, QWidget* parent)
    : QWidget(parent), number_(number), title_(title)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CDImportStepChip::setCurrent(bool current)
{
    // The window calls this on every refresh; an unchanged state costs no layout or repaint.
    if (current_ == current)
        return;
    current_ = current;
    updateGeometry();
    update();
}

QSize CDImportStepChip::sizeHint() const
{
    // Measures with the semibold font whatever the state, so a chip keeps its width when it
    // becomes current and its neighbours do not shift.
    const int titleWidth = QFontMetrics(chipTitleFont(true)).horizontalAdvance(title_);
    return {kChipCircle + kChipGap + titleWidth + 2, kChipCircle};
}

void CDImportStepChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the circle vertically: a height of 23 puts it at 0, a height of 30 at 3.5.
    const QRectF circle(0, (height() - kChipCircle) / 2.0, kChipCircle, kChipCircle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(current_ ? FaceplatePalette::amber() : FaceplatePalette::nearBlack());
    painter.drawEllipse(circle);
    painter.setFont(chipNumberFont());
    painter.setPen(current_ ? FaceplatePalette::charcoal() : FaceplatePalette::labelGrey());
    painter.drawText(circle, Qt::AlignCenter, QString::number(number_));
    painter.setFont(chipTitleFont(current_));
    painter.setPen(current_ ? FaceplatePalette::cream() : FaceplatePalette::labelGrey());
    painter.drawText(QRectF(kChipCircle + kChipGap, 0, width() - kChipCircle - kChipGap, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, title_);
}

// The layout's own minimum still counts when it is larger than the window's fixed one, so contents
// are not squeezed.
QSize CDImportWindowView::minimumSizeHint() const
{
    return QWidget::minimumSizeHint().expandedTo(QSize(minimumWidth, minimumHeight));
}

// The parts of services are used up one by one: the flag is copied first, and the clock and the
// screen bounds are moved out later, so neither can be read again after its move.
CDImportWindowView::CDImportWindowView(CDImportModel& model, CDImportWindowServices services, QWidget* parent)
    : QWidget(parent), model_(&model), leavesDiscWatcherAlone_(services.leavesDiscWatcherAlone)
{
    // Cream text on the dark faceplate for every control that takes the window's colours.
    QPalette palette = FaceplatePalette::darkPalette();
    palette.setColor(QPalette::WindowText, FaceplatePalette::cream());
    palette.setColor(QPalette::Highlight, FaceplatePalette::amber());
    setPalette(palette);
    auto* backdrop = FaceplateBackground::fill(this);
    backdrop->setFont(faceplateFont(14, QFont::Normal));

    auto* column = new QVBoxLayout(backdrop);
    column->setContentsMargins(20, 28, 20, 20);
    column->setSpacing(12);
    column->addWidget(header());

    auto* strip = new QWidget;
    auto* stripRow = flatLayout<QHBoxLayout>(strip, 12);
    // The order of the titles fixes the meaning of steps_: refresh() addresses the chips by index
    // 0, 1 and 2.
    const QString titles[] = {QStringLiteral("Audio CD"), QStringLiteral("Album details"),
                              QStringLiteral("Import FLAC")};
    for (int i = 0; i < 3; ++i) {
        steps_[i] = new CDImportStepChip(i + 1, titles[i]);
        stripRow->addWidget(steps_[i]);
    }
    stripRow->addStretch(1);
    stripRow->addWidget(faceplateLabel(QStringLiteral("Tags: cd-rip"),
                                       faceplateFont(11, QFont::Normal, FaceplateFontDesign::monospaced),
                                       FaceplatePalette::labelGrey()));
    column->addWidget(strip);

    drivePanel_ = new CDImportDrivePanel(model);
    column->addWidget(drivePanel_);
    workArea_ = new QWidget;
    workArea_->setMinimumHeight(250);
    auto* columns = flatLayout<QHBoxLayout>(workArea_, 12);
    columns->setAlignment(Qt::AlignTop);
    auto* leftScroll = new QScrollArea;
    leftScroll->setWidgetResizable(true);
    leftScroll->setFrameShape(QFrame::NoFrame);
    // The content is resized to the column's width, so there is nothing to scroll sideways.
    leftScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    leftScroll->viewport()->setAutoFillBackground(false);
    // Its fields take the focus and scroll into view, from either direction; the area itself would
    // be a Tab stop that shows nothing.
    leftScroll->setFocusPolicy(Qt::NoFocus);
    keepFocusInView(*leftScroll);
    // The window opens with its first control focused, and shows it.
    new OpeningFocus(*this);
    leftColumn_ = leftScroll;
    auto* leftContent = new QWidget;
    leftContent->setAutoFillBackground(false);
    auto* leftStack = new QVBoxLayout(leftContent);
    leftStack->setContentsMargins(2, 2, 2, 2);
    leftStack->setSpacing(12);
    // Album details come first, so that "Identify on Discogs…" shows without scrolling on a first
    // run, when the drive setup panel and its guidance are there too.
    albumDetails_ = new CDImportAlbumPanel(model);
    albumPanel_ = new CDImportPanel(QStringLiteral("Album details"), std::nullopt, albumDetails_);
    leftStack->addWidget(albumPanel_);
    // The title is just the starting value; refresh() follows the model's drive status and hides
    // the panel when no setup is needed.
    driveSetupPanel_ = new CDImportPanel(model.driveStatusTitle(), std::nullopt, new CDImportDriveSetupPanel(model));
    leftStack->addWidget(driveSetupPanel_);
    leftStack->addStretch(1);
    leftScroll->setWidget(leftContent);
    columns->addWidget(leftScroll);
    // The left column's width depends on the work area's width, which is known once the area is
    // laid out, so eventFilter() sets it on each resize. leftColumn_ has to be set before this.
    workArea_->installEventFilter(this);
    trackList_ = new CDImportTrackList(model);
    // The detail text must be given here even though it is replaced at once: without one the panel
    // has no detail label, and refresh() uses that label without a null check.
    tracksPanel_ = new CDImportPanel(QStringLiteral("CD tracks"), QStringLiteral("0 selected"), trackList_);
    columns->addWidget(tracksPanel_, 1);
    column->addWidget(workArea_, 1);
    statusRow_ = new CDImportStatusRow(model, std::move(services.clock));
    column->addWidget(statusRow_);
    actionBar_ = new CDImportActionBar(model);
    column->addWidget(actionBar_);

    // The drive settings popover: a popup window pointing at the drive settings button.
    popover_ = new CDDriveSettingsPopover(
        this, [this] { model_->setShowingDriveSettings(false); }, std::move(services.screenBounds));
    verification_ = new CDImportVerificationSettings(model);
    verificationPanel_ = new CDImportPanel(QStringLiteral("Drive & verification"), std::nullopt, verification_);
    verificationPanel_->setFixedWidth(430);
    // The popover follows its content while open: "Advanced", a new detail or a row coming or going.
    popover_->setContent(verificationPanel_);
    connect(verification_->advanced(), &QToolButton::toggled, popover_, &CDDriveSettingsPopover::refit);

    // Connected last, because refresh() uses the chips, panels and popover made above. The first
    // call brings the signals for drive, disc, selection and metadata; the second adds the result,
    // extraction, sheet and popover ones.
    refreshOnImportReadiness(model, this, &CDImportWindowView::refresh);
    refreshOn(model, this, &CDImportWindowView::refresh, &CDImportModel::resultChanged,
        &CDImportModel::isExtractingChanged, &CDImportModel::showingDiscogsChanged,
        &CDImportModel::discogsLookupChanged, &CDImportModel::showingDriveSettingsChanged);
    refresh();
}

// As a child the sheet would otherwise be deleted by the base class's destructor, after this
// class's own members are gone. Without an open sheet the pointer is null and the delete does
// nothing.
CDImportWindowView::~CDImportWindowView()
{
    // The sheet calls the model until it is gone.
    delete sheet_.data();
}

bool CDImportWindowView::showsAdvancedSettings() const
{
    return verification_->showingAdvanced();
}

// The model's flag decides and the popover follows. The callback given to the popover clears the
// flag; if it stayed set after the popover closed, the next refresh would open it again.
void CDImportWindowView::presentDriveSettings()
{
    const bool wanted = model_->showingDriveSettings();
    if (wanted == popover_->isVisible())
        return;
    if (!wanted) {
        popover_->hide();
        return;
    }
    popover_->popUp(drivePanel_->settingsButton());
}

CDDiscogsSheet* CDImportWindowView::discogsSheet() const
{
    return sheet_.data();
}

// The sheet exists as long as the model has a lookup. This runs on every refresh, so it must do
// nothing when the two already agree.
void CDImportWindowView::presentDiscogsSheet()
{
    CDDiscogsLookup* lookup = model_->discogsLookup();
    if (!lookup) {
        // Rejecting also emits finished, so closeDiscogs() is called even when the model ended the
        // lookup itself; it has to accept a call with no lookup left.
        if (sheet_)
            sheet_->reject();
        return;
    }
    // Keeps a second sheet from being stacked on the first. sheet_ must read null again once a
    // closed sheet is deleted, or no later lookup could show one.
    if (sheet_)
        return;
    // The sheet keeps a reference to the lookup, so the lookup has to live as long as the sheet.
    // The callback captures the model's pointer and not the window.
    sheet_ = new CDDiscogsSheet(
        *lookup, [model = model_](const CDDiscogsReview& review) { model->applyDiscogsReview(review); }, this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    // Accepting and rejecting both end in finished, so the model hears of the close either way.
    connect(sheet_, &QDialog::finished, this, [this] { model_->closeDiscogs(); });
    // open() shows the sheet modal to its window and returns at once, so refresh() can go on;
    // exec() would hold it here until the sheet closed.
    sheet_->open();
}

QLabel* CDImportWindowView::statusLabel() const
{
    return statusRow_->statusText();
}

// Reads everything afresh from the model and not from the signal that came, so it can run at any
// time and in any order of signals.
void CDImportWindowView::refresh()
{
    const CDImportSteps steps = CDImportSteps::of(*model_);
    steps_[0]->setCurrent(steps.audioCD);
    steps_[1]->setCurrent(steps.albumDetails);
    steps_[2]->setCurrent(steps.importFLAC);
    presentDiscogsSheet();
    albumPanel_->setEnabled(!model_->busy() && model_->selectedMedia().has_value());
    driveSetupPanel_->setVisible(model_->needsDriveSetup());
    if (driveSetupPanel_->titleLabel()->text() != model_->driveStatusTitle())
        driveSetupPanel_->titleLabel()->setText(model_->driveStatusTitle());
    // Stricter than the album panel above: the verification settings need a disc that has been
    // read, not just a selected medium.
    verificationPanel_->setEnabled(!model_->busy() && model_->disc().has_value());
    presentDriveSettings();
    const QString selected = QStringLiteral("%1 selected").arg(model_->selectedTracks().size());
    if (tracksPanel_->detailLabel()->text() != selected)
        tracksPanel_->detailLabel()->setText(selected);
}

// Only looks at the resize and passes the event on, so the work area still lays itself out.
bool CDImportWindowView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == workArea_ && event->type() == QEvent::Resize)
        leftColumn_->setFixedWidth(cdLeftColumnWidth(workArea_->width()));
    return QWidget::eventFilter(watched, event);
}

// The order is rebuilt at each Tab press instead of whenever rows change, so it also covers rows
// added since the last press.
bool CDImportWindowView::focusNextPrevChild(bool next)
{
    // Qt keeps the order in which widgets were made, so rows made for a disc read after the window
    // opened would come after the action bar.
    orderTabsAsRead(*this);
    return QWidget::focusNextPrevChild(next);
}

// The base class goes first here and in hideEvent(). The flag is tested in both, so the model gets
// either both kinds of call or neither.
void CDImportWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!leavesDiscWatcherAlone_)
        model_->windowShown();
}

void CDImportWindowView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!leavesDiscWatcherAlone_)
        model_->windowHidden();
}

} // namespace quorvel
