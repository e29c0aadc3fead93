/*
 * Shows the open album as a cover, its title lines with two buttons, and a narrow column of
 * counts, source and folder. Free functions turn a project into one-line strings and hold no
 * state. The content widget keeps a reference to the view model, which must outlive it, and no
 * copy of the project: the model's change signals lead to one refresh that reads everything again
 * and pushes it into the labels and the cover. The cover keeps the full image and makes a shrunken
 * copy while painting. Clicks go the other way, out as a signal or into the model's artwork
 * object.
 */
#include "capture/ui/capture_album_panel.h"

#include "capture/model/capture_project.h"
#include "capture/ui/capture_metadata_texts.h"
#include "capture/ui/capture_workspace_parts.h"
#include "capture/workflow/capture_view_model.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/faceplate_symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace quorvel {

namespace {

const QString separator = QStringLiteral(" \u00B7 ");

// One line that keeps its own width out of the layout's sums, ends in "…" when cut, and shows
// its text in full on hover.
ElidedLabel* oneLine(const QFont& font, const QColor& colour, Qt::Alignment alignment = Qt::AlignLeft)
{
    auto* label = new ElidedLabel(font, colour, Qt::ElideRight, alignment);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QPushButton* borderless(const QString& text)
{
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setFont(faceplateFont(13, QFont::Normal));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// Tracks are summed over the sides, while the record count comes from the project itself. Two
// sides holding 5 and 4 tracks give 2 sides and 9 tracks.
QString albumCountsText(const CaptureProject& project)
{
    const std::int64_t records = project.recordCount();
    std::size_t tracks = 0;
    for (const CaptureSide& side : project.sides)
        tracks += side.tracks.size();
    return countedText(records, QStringLiteral("record"), QStringLiteral("records")) + separator
        + countedText(std::int64_t(project.sides.size()), QStringLiteral("side"), QStringLiteral("sides")) + separator
        + trackCountText(tracks);
}

QString albumSourceText(const CaptureProject& project)
{
    // The source label is put in first, so the line has an item even for a project with no genres.
    // Genres follow in their stored order.
    QStringList items {captureSourceLabel(project.source)};
    for (const QString& genre : project.genres)
        items << genre;
    return QStringLiteral("Source: ") + items.join(separator);
}

QString albumDetailsText(const CaptureProject& project)
{
    QStringList items;
    // Empty fields are dropped before joining, so no separator is left dangling: date "1974" and
    // edition "Reissue" without labels give "1974 · Reissue". With all three empty the result is
    // an empty string.
    for (const QString& item : {project.date, project.edition, project.labels})
        if (!item.isEmpty())
            items << item;
    return items.join(separator);
}

QString albumTrailingLabel(const CaptureProject& project)
{
    // Tests whether an id is present, not its value. Release 1234 reads "DISCOGS / 1234".
    if (project.discogsReleaseID)
        return QStringLiteral("DISCOGS / ") + QString::number(*project.discogsReleaseID);
    return QStringLiteral("Local metadata");
}

// ---- cover ----

CaptureAlbumCover::CaptureAlbumCover(QWidget* parent) : QWidget(parent)
{
    setFixedSize(side, side);
}

void CaptureAlbumCover::setImage(std::optional<QImage> image)
{
    // Every refresh hands the cover back; only a new one is scaled again.
    if (image && image_ && image->cacheKey() == image_->cacheKey())
        return;
    image_ = std::move(image);
    // Painting compares only the copy's size and pixel ratio, so without this a new cover of the
    // same dimensions would go on showing the old picture.
    scaled_ = QImage();
    update();
}

void CaptureAlbumCover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 3, 3);
    // Set before the fill, so the dark background and the cover both get the rounded corners.
    painter.setClipPath(clip);
    painter.fillRect(rect(), FaceplatePalette::nearBlack());
    if (image_ && !image_->isNull()) {
        // Fits the whole cover inside the square and centres it. In a 200-wide square, a 1000 ×
        // 800 image becomes 200 × 160 and starts 20 down, leaving dark bands above and below.
        const QSizeF fitted = QSizeF(image_->size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        // The painter's smoothing reads only the nearest four pixels: a large cover shrunk that way
        // shimmers. Averaging it down once per size keeps every pixel.
        const qreal scale = devicePixelRatioF();
        // Device pixels, not layout units: 200 × 160 at a ratio of 2 needs a 400 × 320 copy to
        // stay sharp.
        const QSize pixels = (fitted * scale).toSize();
        if (scaled_.size() != pixels || scaled_.devicePixelRatio() != scale) {
            // The proportions are already in the target size, so keeping them again could only
            // miss it by a rounded pixel and fail the size test at the next paint.
            scaled_ = image_->scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // The test above reads this ratio back. A copy left with another ratio would be scaled
            // again at every paint.
            scaled_.setDevicePixelRatio(scale);
        }
        painter.drawImage(target, scaled_);
    } else {
        paintFaceplateSymbol(painter, FaceplateSymbol::opticalDisc, QRectF(rect()).adjusted(20, 20, -20, -20),
            FaceplatePalette::dimGrey());
    }
}

// ---- content ----

CaptureAlbumContent::CaptureAlbumContent(CaptureViewModel& capture, Clipboard& clipboard, QWidget* parent)
    : QWidget(parent), capture_(capture)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = flatLayout<QHBoxLayout>(this, 16);
    row->setAlignment(Qt::AlignTop);
    cover_ = new CaptureAlbumCover;
    row->addWidget(cover_, 0, Qt::AlignTop);

    auto* details = new QWidget;
    auto* lines = flatLayout<QVBoxLayout>(details, 5);
    title_ = oneLine(faceplateFont(22, QFont::DemiBold, FaceplateFontDesign::rounded), FaceplatePalette::cream());
    title_->setCopyable(&clipboard);
    artist_ = oneLine(faceplateFont(14, QFont::Normal), FaceplatePalette::amber());
    details_ = oneLine(faceplateFont(13, QFont::Normal), FaceplatePalette::labelGrey());
    lines->addWidget(title_);
    lines->addWidget(artist_);
    lines->addWidget(details_);
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    edit_ = borderless(QStringLiteral("Edit metadata"));
    replaceCover_ = borderless(QStringLiteral("Replace cover"));
    actions->addWidget(edit_);
    actions->addWidget(replaceCover_);
    actions->addStretch(1);
    // The buttons were added to a layout that had no widget yet. They get their parent here, when
    // that layout joins one that is installed on a widget.
    lines->addLayout(actions);
    lines->addStretch(1);
    // The only column with a stretch factor: it takes the width left between the fixed cover and
    // the fixed summary, which its labels need because they ask for none themselves.
    row->addWidget(details, 1);
    row->addStretch(0);

    auto* summary = new QWidget;
    // As tall as the cover, so the stretch further down pushes the storage note and path level
    // with the cover's lower edge.
    summary->setFixedSize(280, CaptureAlbumCover::side);
    auto* summaryLines = flatLayout<QVBoxLayout>(summary, 7);
    counts_ = oneLine(faceplateFont(12, QFont::Medium, FaceplateFontDesign::monospaced), FaceplatePalette::labelGrey(),
        Qt::AlignRight);
    source_ = oneLine(faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey(), Qt::AlignRight);
    storageNote_ = faceplateLabel(QStringLiteral("Saved locally \u00B7 works offline"),
        faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey());
    path_ = new MiddleElidedLabel(
        faceplateFont(11, QFont::Normal, FaceplateFontDesign::monospaced), FaceplatePalette::labelGrey());
    summaryLines->addWidget(counts_);
    summaryLines->addWidget(source_);
    summaryLines->addStretch(1);
    auto* note = new QHBoxLayout;
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(5);
    auto* drive = new QLabel;
    drive->setPixmap(faceplateSymbolIcon(FaceplateSymbol::externalDrive, FaceplatePalette::labelGrey(), 12).pixmap(12, 12));
    note->addStretch(1);
    note->addWidget(drive);
    note->addWidget(storageNote_);
    summaryLines->addLayout(note);
    summaryLines->addWidget(path_);
    row->addWidget(summary, 0, Qt::AlignTop);

    connect(edit_, &QPushButton::clicked, this, &CaptureAlbumContent::editMetadataRequested);
    connect(replaceCover_, &QPushButton::clicked, this, &CaptureAlbumContent::replaceCover);
    connect(&capture_, &CaptureViewModel::documentChanged, this, &CaptureAlbumContent::refresh);
    connect(&capture_.artwork(), &CaptureArtwork::artworkImageChanged, this, &CaptureAlbumContent::refresh);
    connect(&capture_, &CaptureViewModel::isBusyChanged, this, &CaptureAlbumContent::refresh);
    connect(&capture_, &CaptureViewModel::libraryPathChanged, this, &CaptureAlbumContent::refresh);
    // The signals report only later changes, so the first contents are filled in here.
    refresh();
}

void CaptureAlbumContent::refresh()
{
    const bool busy = capture_.isBusy();
    edit_->setEnabled(!busy);
    replaceCover_->setEnabled(!busy);
    const auto& document = capture_.document();
    path_->setText(document ? document->directory : capture_.libraryPath());
    path_->setToolTip(path_->text());
    // Without a document only the buttons and the path, which then shows the storage folder, are
    // brought up to date. The other labels and the cover keep what they last held.
    if (!document)
        return;
    const CaptureProject& project = document->project;
    title_->setText(project.title);
    artist_->setText(project.artist);
    details_->setText(albumDetailsText(project));
    counts_->setText(albumCountsText(project));
    source_->setText(albumSourceText(project));
    cover_->setImage(capture_.artwork().artworkImage());
}

void CaptureAlbumContent::replaceCover()
{
    // Nothing is drawn from here: the cover widget gets its image only in refresh, which the
    // artwork object's change signal triggers.
    capture_.artwork().chooseArtwork();
}

} // namespace quorvel
