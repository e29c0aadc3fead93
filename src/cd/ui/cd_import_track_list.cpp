/*
 * Shows the model's album tracks as editable rows and writes the user's changes back to the model.
 * Rows hold no state of the import themselves: a click or keystroke copies the model's selection
 * or metadata, changes the copy and hands it back whole. The list listens to the model's change
 * signals and its refresh() then matches the number of rows to the metadata and refreshes the
 * rows, which make no model connections of their own. A row finds its metadata by index, but the
 * disc's track, the selection and the import result by physical track number.
 */
#include "cd/ui/cd_import_track_list.h"

#include "cd/ui/cd_import_style.h"
#include "cd/workflow/cd_import_model.h"
#include "cd/ui/cd_import_view_parts.h"
#include "cd/ui/cd_import_window_rules.h"
#include "ui/faceplate/faceplate_focus_in_view.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {
namespace {

// Searches by track number, not position, since a row's index and its physical number need not
// agree. Gives null without a disc or a match; the pointer is borrowed from the disc, so callers
// use it at once and do not keep it.
const OpticalTrack* physicalTrack(const CDImportModel& model, int number)
{
    if (!model.disc())
        return nullptr;
    for (const OpticalTrack& track : model.disc()->tracks)
        if (track.number == number)
            return &track;
    return nullptr;
}

// Stereo audio without pre-emphasis, the tracks the model can select.
bool isSupported(const OpticalTrack* track)
{
    // The mask tests bits 0, 2 and 3 and ignores bit 1, so a control of 0x02 passes (0x02 & 0x0D
    // is 0) while 0x01 or 0x04 fails. A null track counts as unsupported.
    return track && (track->control & 0x0D) == 0;
}

} // namespace

// The model is kept by pointer and must outlive the row. The index must already be valid in the
// metadata, because the refresh() at the end reads it with at(), which throws when out of range.
CDImportTrackRow::CDImportTrackRow(CDImportModel& model, int index, QWidget* parent)
    : QWidget(parent), model_(&model), index_(index)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);
    include_ = new QCheckBox;
    styleCDCheckBox(include_);
    row->addWidget(include_, 0, Qt::AlignTop);
    number_ = faceplateLabel({}, faceplateFont(13, QFont::DemiBold, FaceplateFontDesign::monospaced),
                             FaceplatePalette::amber());
    number_->setFixedWidth(24);
    row->addWidget(number_, 0, Qt::AlignTop);

    auto* fields = new QWidget;
    auto* column = flatLayout<QVBoxLayout>(fields, 5);
    title_ = new QLineEdit;
    title_->setPlaceholderText(QStringLiteral("Track title"));
    title_->setAccessibleName(QStringLiteral("Track title"));
    styleCDTextField(title_);
    artist_ = new QLineEdit;
    artist_->setPlaceholderText(QStringLiteral("Track artist (optional)"));
    artist_->setAccessibleName(QStringLiteral("Track artist (optional)"));
    artist_->setFont(faceplateFont(12, QFont::Normal));
    styleCDTextField(artist_);
    unsupported_ = faceplateLabel(kUnsupported, faceplateFont(11, QFont::Normal), FaceplatePalette::amber());
    skipped_ = faceplateLabel({}, faceplateFont(11, QFont::Normal), FaceplatePalette::amber());
    skipped_->setWordWrap(true);
    column->addWidget(title_);
    column->addWidget(artist_);
    column->addWidget(unsupported_);
    column->addWidget(skipped_);
    row->addWidget(fields, 1);

    auto* results = new QWidget;
    results->setFixedWidth(45);
    auto* resultColumn = flatLayout<QVBoxLayout>(results, 7);
    resultColumn->setAlignment(Qt::AlignTop | Qt::AlignRight);
    length_ = faceplateLabel({}, faceplateFont(12, QFont::Normal, FaceplateFontDesign::monospaced),
                             FaceplatePalette::labelGrey());
    verified_ = new SymbolView(FaceplateSymbol::checkmark, 14, FaceplatePalette::green(), 16);
    // The faceplate has no warning triangle; the text glyph stands in for it.
    consistent_ = faceplateLabel(QStringLiteral("⚠"), faceplateFont(14, QFont::Bold), FaceplatePalette::amber());
    consistent_->setToolTip(QStringLiteral("Locally consistent; not independently verified"));
    resultColumn->addWidget(length_, 0, Qt::AlignRight);
    resultColumn->addWidget(verified_, 0, Qt::AlignRight);
    resultColumn->addWidget(consistent_, 0, Qt::AlignRight);
    row->addWidget(results, 0, Qt::AlignTop);

    // Listens to clicked, not toggled: the setChecked() in refresh() emits toggled, and would
    // otherwise write the model's own selection back to it. The set holds physical numbers, not
    // row indexes.
    connect(include_, &QCheckBox::clicked, this, [this](bool on) {
        const CDTrackMetadata& track = model_->metadata().tracks.at(static_cast<std::size_t>(index_));
        std::set<int> selected = model_->selectedTracks();
        if (on)
            selected.insert(track.physicalNumber);
        else
            selected.erase(track.physicalNumber);
        model_->setSelectedTracks(std::move(selected));
    });
    // textEdited fires for the user's typing but not for setText(), so a refresh that rewrites a
    // field does not come back here as an edit.
    connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) { edit(true, text); });
    connect(artist_, &QLineEdit::textEdited, this, [this](const QString& text) { edit(false, text); });
    refresh();
}

// Asks isHidden(), the flag refresh() sets, instead of isVisible(), which would be false for both
// marks while the window is not on screen. A track has one status, so at most one mark is showing.
QWidget* CDImportTrackRow::verification() const
{
    if (!verified_->isHidden())
        return verified_;
    if (!consistent_->isHidden())
        return consistent_;
    return nullptr;
}

void CDImportTrackRow::edit(bool title, const QString& text)
{
    // The model takes metadata as a whole, so one changed field means copying all of it, including
    // the other rows' text.
    CDAlbumMetadata metadata = model_->metadata();
    // The subscript below is unchecked, so an edit for a track that is gone from the metadata is
    // dropped here.
    if (index_ >= static_cast<int>(metadata.tracks.size()))
        return;
    CDTrackMetadata& track = metadata.tracks[static_cast<std::size_t>(index_)];
    (title ? track.title : track.artist) = text;
    model_->setMetadata(std::move(metadata));
}

// Brings every control in line with the model and can be repeated freely. It needs index_ to be
// within the metadata's tracks, which the list ensures by deleting surplus rows before it
// refreshes the rest.
void CDImportTrackRow::refresh()
{
    const CDTrackMetadata& track = model_->metadata().tracks.at(static_cast<std::size_t>(index_));
    const int number = track.physicalNumber;
    const OpticalTrack* physical = physicalTrack(*model_, number);
    const bool supported = isSupported(physical);
    // Editing needs an idle model and a selected medium. The text fields follow this alone, while
    // the include box also needs a supported track.
    const bool editable = !model_->busy() && model_->selectedMedia().has_value();

    include_->setAccessibleName(QStringLiteral("Include track %1").arg(number));
    include_->setChecked(model_->selectedTracks().contains(number));
    include_->setEnabled(editable && supported);
    // Pads to two digits so the numbers line up: 7 reads 07 and 12 stays 12.
    setTextIfChanged(number_, QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0')));
    // Only a change from elsewhere rewrites a field, so typing keeps its cursor.
    if (title_->text() != track.title)
        title_->setText(track.title);
    if (artist_->text() != track.artist)
        artist_->setText(track.artist);
    title_->setEnabled(editable);
    artist_->setEnabled(editable);
    unsupported_->setHidden(supported);

    // Both stay null before an import has a result, which hides the skipped note and both
    // verification marks.
    const CDExtractedTrack* extracted = nullptr;
    const CDFailedTrack* failed = nullptr;
    if (const auto& result = model_->result()) {
        for (const CDExtractedTrack& t : result->report.tracks)
            if (t.physicalTrack == number) {
                extracted = &t;
                break;
            }
        for (const CDFailedTrack& t : result->report.failedTracks)
            if (t.physicalTrack == number) {
                failed = &t;
                break;
            }
    }
    skipped_->setHidden(!failed);
    if (failed)
        setTextIfChanged(skipped_, QStringLiteral("Skipped: ") + QString::fromStdString(failed->detail));
    // A CD plays 75 sectors a second, so 15,000 sectors give 200 seconds, shown as 3:20. A number
    // that is not on the disc reads 0:00.
    const double seconds = physical ? static_cast<double>(physical->endSector - physical->startSector) / 75.0 : 0.0;
    setTextIfChanged(length_, cdDurationText(seconds));

    using Status = CDSecureTrackVerification::Status;
    // Any status other than these two leaves both marks hidden, as does a track that was not
    // extracted.
    const bool isVerified = extracted && extracted->secureRip.status == Status::accurateRipVerified;
    const bool isConsistent = extracted && extracted->secureRip.status == Status::unverifiedLocallyConsistent;
    verified_->setHidden(!isVerified);
    consistent_->setHidden(!isConsistent);
    // isVerified implies that extracted is not null, so it can be read here. A missing confidence
    // is shown as 0.
    if (isVerified)
        verified_->setToolTip(QStringLiteral("AccurateRip verified, confidence %1")
                                  .arg(extracted->secureRip.confidence.value_or(0)));
}

// Paints the row's translucent card itself; the child controls are drawn on top of it.
void CDImportTrackRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(faceplateRoundedRect(QRectF(rect()), 5),
                     FaceplatePalette::withOpacity(FaceplatePalette::nearBlack(), 0.8));
}

// Stacks the header, the empty prompt and the scrolling rows in one column. The last two share the
// same stretch, and refresh() shows one of them at a time.
CDImportTrackList::CDImportTrackList(CDImportModel& model, QWidget* parent) : QWidget(parent), model_(&model)
{
    auto* column = flatLayout<QVBoxLayout>(this, 10);
    header_ = new QWidget;
    auto* headerRow = flatLayout<QHBoxLayout>(header_, 10);
    selectAll_ = new CDImportButton(QStringLiteral("Select All"));
    selectNone_ = new CDImportButton(QStringLiteral("Select None"));
    total_ = faceplateLabel(cdDurationText(0), faceplateFont(12, QFont::Normal, FaceplateFontDesign::monospaced),
                            FaceplatePalette::labelGrey());
    headerRow->addWidget(selectAll_);
    headerRow->addWidget(selectNone_);
    headerRow->addStretch(1);
    headerRow->addWidget(total_);
    column->addWidget(header_);

    empty_ = new QWidget;
    auto* emptyColumn = flatLayout<QVBoxLayout>(empty_, 12);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new SymbolView(FaceplateSymbol::opticalDisc, 60, FaceplatePalette::edge(), 64), 0,
                           Qt::AlignHCenter);
    emptyColumn->addWidget(faceplateLabel(QStringLiteral("Your CD tracks will appear here"),
                                          faceplateFont(17, QFont::Medium, FaceplateFontDesign::rounded),
                                          FaceplatePalette::cream()),
                           0, Qt::AlignHCenter);
    emptyColumn->addWidget(faceplateLabel(CDImportModel::kIdleStatus, faceplateFont(14, QFont::Normal),
                                          FaceplatePalette::labelGrey()),
                           0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    column->addWidget(empty_, 1);

    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the rows' width the same whether or not they overflow.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The rows' controls take the focus and scroll into view; the area is no Tab stop of its own.
    scroll_->setFocusPolicy(Qt::NoFocus);
    keepFocusInView(*scroll_);
    auto* rowsHost = new QWidget;
    // The style sheet selects by this name, so the transparent background applies to the host
    // alone and is not inherited by the rows' fields and boxes.
    rowsHost->setObjectName(QStringLiteral("cd-track-rows"));
    rowsHost->setStyleSheet(QStringLiteral("#cd-track-rows { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(rowsHost);
    rowsLayout_->setContentsMargins(2, 2, 2, 2);
    rowsLayout_->setSpacing(8);
    // This stretch must stay the last item: it holds the rows at the top, and refresh() inserts
    // new ones just before it.
    rowsLayout_->addStretch(1);
    scroll_->setWidget(rowsHost);
    column->addWidget(scroll_, 1);

    connect(selectAll_, &QPushButton::clicked, &model, &CDImportModel::selectAllTracks);
    connect(selectNone_, &QPushButton::clicked, &model, &CDImportModel::selectNoTracks);
    refreshOnDrive(model, this, &CDImportTrackList::refresh);
    // Together with the drive signals above, these cover what the list and its rows read. A value
    // newly read in either refresh() needs its signal here, or it will go stale on screen.
    refreshOn(model, this, &CDImportTrackList::refresh, &CDImportModel::busyChanged, &CDImportModel::discChanged,
        &CDImportModel::metadataChanged, &CDImportModel::resultChanged, &CDImportModel::selectedTracksChanged);
    refresh();
}

void CDImportTrackList::refresh()
{
    header_->setEnabled(!model_->busy() && model_->selectedMedia().has_value());
    setTextIfChanged(total_, cdDurationText(model_->selectedDuration()));

    // Rows are kept per index; only a change in the number of tracks adds or removes some.
    const int count = static_cast<int>(model_->metadata().tracks.size());
    // Surplus rows go first, since refreshing a row whose track is gone would throw. Going from 12
    // tracks to 9 deletes the rows with indexes 11, 10 and 9; deleting a widget also takes it out
    // of its layout.
    while (static_cast<int>(rows_.size()) > count) {
        delete rows_.back();
        rows_.pop_back();
    }
    for (CDImportTrackRow* row : rows_)
        row->refresh();
    // New rows come after the refresh loop because their constructor has already filled them. The
    // size before push_back is the new row's index, so rows_[i] always shows track i.
    while (static_cast<int>(rows_.size()) < count) {
        auto* row = new CDImportTrackRow(*model_, static_cast<int>(rows_.size()));
        rowsLayout_->insertWidget(rowsLayout_->count() - 1, row);
        rows_.push_back(row);
    }
    empty_->setHidden(count > 0);
    scroll_->setHidden(count == 0);
}

} // namespace quorvel
