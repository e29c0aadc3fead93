/*
 * Fills the track list and drives the export buttons from the capture model. setSide rebuilds the
 * rows only when the track ids differ, then writes the texts and stores the regions' start and end
 * frames in the rows. A click on a seek button reads those stored frames and passes one to review
 * playback. Button states come from refreshEnabled, which runs on three model signals and after a
 * side has been filled in. The list's minimum height follows its first row and is worked out again
 * when the texts or the viewport's size change.
 */
#include "capture/ui/capture_tracks_panel.h"

#include "capture/model/capture_project.h"
#include "capture/ui/capture_metadata_texts.h"
#include "capture/workflow/capture_clock_text.h"
#include "capture/workflow/capture_view_model.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Frames divided by the sample rate give seconds: 441000 frames at 44100 Hz read as 10 seconds. A
// rate of zero or below gives 0 seconds instead of a division by zero.
QString clockOf(std::int64_t frames, double rate)
{
    return captureClockText(rate > 0 ? double(frames) / rate : 0.0, true);
}

// Shared by the seek buttons' style sheet and the right margin of the length label, so a change
// here keeps the right edges of the three lines together.
constexpr int kSeekPadding = 5;

QPushButton* seekButton(const QColor& colour)
{
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setFont(faceplateFont(11, QFont::Normal, FaceplateFontDesign::monospaced));
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    button->setPalette(palette);
    // Room round the text for the focus ring. The sheet's colour replaces the style's fading, so a
    // seek button resting while something runs is faded here as every disabled button is.
    const QColor faded = FaceplatePalette::withOpacity(colour, kDisabledOpacity);
    // Each arg() replaces the lowest-numbered marker left, so the calls must stay in the order of
    // %1 to %6.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 3px %1px; text-align: right; color: %2; }"
                       "QPushButton:disabled { color: rgba(%3, %4, %5, %6); }")
            .arg(kSeekPadding)
            .arg(colour.name())
            .arg(faded.red())
            .arg(faded.green())
            .arg(faded.blue())
            .arg(faded.alpha()));
    return button;
}

// A ring over the list's edge while it has the keyboard focus. Drawn on top rather than as a
// border, so that the rows keep every pixel of the list's height.
class TrackListFocusRing : public QWidget {
public:
    explicit TrackListFocusRing(QWidget* list) : QWidget(list)
    {
        // The ring covers the whole list, so without this it would take the clicks and wheel turns
        // meant for the rows below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        list->installEventFilter(this);
        hide();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt moves the focus before it sends either event, so hasFocus() already gives the new
        // state and one branch serves both gain and loss. raise() keeps the ring above the
        // viewport, its sibling inside the list.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            setGeometry(parentWidget()->rect());
            setVisible(parentWidget()->hasFocus());
            raise();
        } else if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        }
        // The ring only watches; returning true would keep focus and resize events from the list
        // itself.
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(FaceplatePalette::amber(), 2));
        // A 2-point pen reaches 1 point to each side of its path, so the inset of 1 keeps the
        // whole stroke inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
};

} // namespace

// ---- one row ----

CaptureTrackListRow::CaptureTrackListRow(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 9, 0, 9);
    row->setSpacing(8);
    position_ = faceplateLabel(QString(), faceplateFont(13, QFont::Normal), FaceplatePalette::amber());
    position_->setFixedWidth(32);
    row->addWidget(position_, 0, Qt::AlignTop);

    auto* names = new QWidget;
    auto* nameLines = flatLayout<QVBoxLayout>(names, 3);
    title_ = faceplateLabel(QString(), faceplateFont(13, QFont::Normal), FaceplatePalette::cream());
    title_->setWordWrap(true);
    artist_ = faceplateLabel(QString(), faceplateFont(11, QFont::Normal), FaceplatePalette::labelGrey());
    artist_->setWordWrap(true);
    nameLines->addWidget(title_);
    nameLines->addWidget(artist_);
    row->addWidget(names, 1, Qt::AlignTop);

    times_ = new QWidget;
    auto* timeLines = flatLayout<QVBoxLayout>(times_, 4);
    start_ = seekButton(QColor::fromRgbF(0.35f, 0.8f, 1.0f));
    end_ = seekButton(FaceplatePalette::amber());
    length_ = faceplateLabel(QString(), faceplateFont(12, QFont::Medium, FaceplateFontDesign::monospaced),
        FaceplatePalette::cream());
    // Its right edge lines up with the seek buttons' texts inside their padding.
    length_->setContentsMargins(0, 0, kSeekPadding, 0);
    for (QWidget* line : std::initializer_list<QWidget*> {start_, end_, length_})
        timeLines->addWidget(line, 0, Qt::AlignRight);
    times_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(times_, 0, Qt::AlignTop);
}

void CaptureTrackListRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.3), 1));
    // The half-point offset puts the 1-point line on the centre of the last pixel row: in a row 40
    // high it runs at 39.5 and covers 39 to 40.
    painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

// ---- content ----

CaptureTracksContent::CaptureTracksContent(CaptureViewModel& capture, QWidget* parent)
    : QWidget(parent), capture_(capture)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = flatLayout<QVBoxLayout>(this, 10);
    auto* header = new QWidget;
    auto* headerLines = flatLayout<QVBoxLayout>(header, 5);
    const QFont headerFont = faceplateFont(12, QFont::Medium, FaceplateFontDesign::monospaced);
    counts_ = faceplateLabel(QString(), headerFont, FaceplatePalette::cream());
    status_ = faceplateLabel(QString(), headerFont, FaceplatePalette::labelGrey());
    status_->setWordWrap(true);
    headerLines->addWidget(counts_);
    headerLines->addWidget(status_);
    column->addWidget(header);

    list_ = new QScrollArea;
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setWidgetResizable(true);
    list_->viewport()->setAutoFillBackground(false);
    // Most rows hold nothing to focus, so the list keeps its Tab stop for scrolling by arrow keys,
    // and shows it.
    new TrackListFocusRing(list_);
    list_->viewport()->installEventFilter(this);
    rowsHolder_ = new QWidget;
    rowsLayout_ = flatLayout<QVBoxLayout>(rowsHolder_, 0);
    // The stretch stays last and takes the spare height, so a short tracklist sits at the top;
    // setSide inserts its rows in front of it.
    rowsLayout_->addStretch(1);
    list_->setWidget(rowsHolder_);
    // The scroll area fills the widget it takes; the card shows through instead.
    rowsHolder_->setAutoFillBackground(false);
    column->addWidget(list_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    exportSide_ = new QPushButton(QStringLiteral("Export Side"));
    exportAlbum_ = new QPushButton(QStringLiteral("Export Album"));
    for (QPushButton* button : {exportSide_, exportAlbum_}) {
        button->setFont(faceplateFont(13, QFont::Normal));
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    exportAlbumNote_ = faceplateLabel(QString(), faceplateFont(11, QFont::Normal), FaceplatePalette::amber());
    exportAlbumNote_->setWordWrap(true);
    exportAlbumNote_->hide();
    column->addWidget(exportAlbumNote_);
    footnote_ = faceplateLabel(QStringLiteral("Native resolution \u00B7 tags and cover embedded"),
        faceplateFont(11, QFont::Normal), FaceplatePalette::labelGrey());
    column->addWidget(footnote_);

    connect(exportSide_, &QPushButton::clicked, this, [this] { capture_.exporter().startExport(false); });
    connect(exportAlbum_, &QPushButton::clicked, this, [this] { capture_.exporter().startExport(true); });
    // What refreshEnabled reads can change with the busy state, the document or the selection; the
    // direct call below sets the first state.
    connect(&capture_, &CaptureViewModel::isBusyChanged, this, &CaptureTracksContent::refreshEnabled);
    connect(&capture_, &CaptureViewModel::documentChanged, this, &CaptureTracksContent::refreshEnabled);
    connect(&capture_, &CaptureViewModel::selectedSideIDChanged, this, &CaptureTracksContent::refreshEnabled);
    refreshEnabled();
}

void CaptureTracksContent::setSide(const std::optional<CaptureSide>& side)
{
    const std::optional<QUuid> id = side ? std::optional(side->id) : std::nullopt;
    // Order counts in the comparison below, so moved tracks also give new rows. Without a side the
    // list is empty and the old rows are removed.
    std::vector<QUuid> ids;
    if (side)
        for (const CaptureTrack& track : side->tracks)
            ids.push_back(track.id);
    // Another side or another tracklist: new rows; a drag preview only rewrites the texts.
    if (ids != rowIDs_) {
        // Deleting a row also takes it out of the layout, which leaves the stretch alone at index
        // 0 and makes the insert positions 0, 1, 2 below the right ones.
        for (CaptureTrackListRow* row : rows_)
            delete row;
        rows_.clear();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto* row = new CaptureTrackListRow;
            // The lambdas hold the row, not its frames, so a click seeks to what setSide wrote
            // last and the connections need not be made again when a region moves.
            connect(row->start_, &QPushButton::clicked, this, [this, row] { seek(false, *row); });
            connect(row->end_, &QPushButton::clicked, this, [this, row] { seek(true, *row); });
            rowsLayout_->insertWidget(int(i), row);
            rows_.push_back(row);
        }
        rowIDs_ = ids;
    }
    // Only another side returns the list to the top; a changed tracklist of the same side, or a
    // drag preview, leaves the scroll position alone.
    if (id != sideID_) {
        sideID_ = id;
        list_->verticalScrollBar()->setValue(0);
    }
    if (!side) {
        counts_->clear();
        status_->clear();
        fitListToFirstRow();
        return;
    }

    const std::int64_t regions = side->capturedRegionCount();
    counts_->setText(trackCountText(side->tracks.size()) + QStringLiteral(" \u00B7 ")
        + countedText(regions, QStringLiteral("audio region"), QStringLiteral("audio regions")));
    if (side->master) {
        status_->setText(side->boundaryStatus());
        // Green means as many regions as expected tracks: 5 regions for 5 tracks are green, 4 or 6
        // amber. The track count is cast so that both operands are signed.
        setLabelColour(status_, regions == std::int64_t(side->tracks.size()) ? FaceplatePalette::green()
                                                                            : FaceplatePalette::amber());
    } else {
        status_->setText(QStringLiteral("Track boundaries follow recording."));
        setLabelColour(status_, FaceplatePalette::labelGrey());
    }

    const std::vector<FrameRegion> trackRegions = side->trackRegions();
    const double rate = side->master ? side->master->sampleRate : 0.0;
    // rows_ was matched to side->tracks by id above, so one index fits both. The regions may be
    // fewer, hence the separate test for them.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        CaptureTrackListRow& row = *rows_[i];
        const CaptureTrack& track = side->tracks[i];
        row.position_->setText(track.position);
        row.title_->setText(track.title);
        row.artist_->setText(track.artist);
        row.artist_->setVisible(!track.artist.isEmpty());
        const bool timed = side->master && i < trackRegions.size();
        row.times_->setVisible(timed);
        if (!timed)
            continue;
        const FrameRegion& region = trackRegions[i];
        // Kept for seek(). At 44100 Hz a region from 441000 to 1323000 shows a start at 10
        // seconds, an end at 30 and a length of 20.
        row.startFrame_ = region.lower;
        row.endFrame_ = region.upper;
        row.start_->setText(QStringLiteral("Start ") + clockOf(region.lower, rate));
        row.start_->setToolTip(QStringLiteral("Seek to ") + track.title);
        row.end_->setText(QStringLiteral("End ") + clockOf(region.upper, rate));
        row.end_->setToolTip(QStringLiteral("Seek to the end of ") + track.title);
        row.length_->setText(QStringLiteral("Length ") + clockOf(region.upper - region.lower, rate));
    }
    fitListToFirstRow();
    // New buttons start out enabled, so rows built while the model is busy must be disabled here.
    refreshEnabled();
}

bool CaptureTracksContent::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_->viewport() && event->type() == QEvent::Resize)
        fitListToFirstRow();
    return QWidget::eventFilter(watched, event);
}

void CaptureTracksContent::fitListToFirstRow()
{
    // Without rows the minimum is 0. Titles and artists wrap, so the row's true height is known
    // only for a given width, and the viewport's present width is the one to ask for.
    int least = 0;
    if (!rows_.empty()) {
        const QWidget* row = rows_.front();
        const int width = list_->viewport()->width();
        least = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
    }
    // A new minimum can resize the viewport and lead back here through eventFilter; the test ends
    // that round once the height is settled.
    if (list_->minimumHeight() != least)
        list_->setMinimumHeight(least);
}

void CaptureTracksContent::refreshEnabled()
{
    const bool busy = capture_.isBusy();
    for (CaptureTrackListRow* row : rows_) {
        row->start_->setEnabled(!busy);
        row->end_->setEnabled(!busy);
    }
    exportSide_->setEnabled(capture_.exporter().canExportSelectedSide());
    exportAlbum_->setEnabled(capture_.exporter().canExportAlbum());
    // While something runs the button waits for that, not for a side.
    const std::optional<QString> waiting = busy ? std::nullopt : capture_.exporter().albumExportBlocker();
    // One text serves the visible note, the tooltip and the accessible description; without a
    // blocker all three are cleared, so no old reason remains.
    exportAlbumNote_->setText(waiting.value_or(QString()));
    exportAlbumNote_->setVisible(waiting.has_value());
    exportAlbum_->setToolTip(waiting.value_or(QString()));
    exportAlbum_->setAccessibleDescription(waiting.value_or(QString()));
}

void CaptureTracksContent::seek(bool toEnd, const CaptureTrackListRow& row)
{
    const std::int64_t frame = toEnd ? row.endFrame_ : row.startFrame_;
    capture_.reviewPlayback().play(frame);
}

} // namespace quorvel
