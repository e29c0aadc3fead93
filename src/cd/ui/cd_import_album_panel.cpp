/*
 * Builds the album form once, then keeps it in step with the model in both directions. A user's
 * edit goes through edit(), which changes one field in a copy of the model's metadata and hands
 * the copy back. Changes in the model come in through refresh(), which compares each field with
 * what its widget shows and writes where they differ, so that typing isn't disturbed. The cover is
 * the costly part, so refreshCover() remembers the bytes it last painted in shownArtwork_ and
 * leaves the picture alone while they are the same.
 */
#include "cd/ui/cd_import_album_panel.h"

#include "cd/ui/cd_import_style.h"
#include "cd/ui/cd_import_view_parts.h"
#include "cd/workflow/cd_import_model.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QSpinBox>
#include <QVBoxLayout>

namespace quorvel {
namespace {

// Side of the square cover in logical pixels. The placeholder's symbol in refreshCover() is placed
// for this size (22 + 44 + 22 = 88), so the two change together.
constexpr int kCover = 88;

// setText() puts the cursor at the end and drops the undo history even for an equal text, so a
// refresh that follows a key press must not call it.
void setFieldText(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

// setValue() emits valueChanged for changes made in code too, and that signal is connected to
// edit(): without the blocker a refresh would write metadata back while it is still filling the
// form. The box keeps to its range, so a model value of 0 shows as 1 and the model is not changed
// by that.
void setSpinValue(QSpinBox* box, int value)
{
    if (box->value() != value) {
        const QSignalBlocker blocker(box);
        box->setValue(value);
    }
}

// Blanks but not line breaks, as the genres field trims them.
bool isBlank(QChar c)
{
    // isSpace() is also true for these line and paragraph separators, so they are taken out one by
    // one: a tab is trimmed, a line feed stays.
    return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QChar(0x2028)
        && c != QChar(0x2029) && c != QChar(0x0B) && c != QChar(0x0C) && c != QChar(0x85);
}

// Puts a small grey label over a new field and adds the pair to `column`. The widgets start
// without a parent and get one from the layouts they are added to, so the caller owns nothing and
// may keep the returned pointer as long as the form lives.
QLineEdit* labelledField(QVBoxLayout* column, const QString& label)
{
    auto* box = new QWidget;
    auto* stack = flatLayout<QVBoxLayout>(box, 5);
    QLabel* name = faceplateLabel(label, faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey());
    stack->addWidget(name);
    auto* field = new QLineEdit;
    // The label scrolls into sight with its field.
    name->setBuddy(field);
    field->setAccessibleName(label);
    styleCDTextField(field);
    stack->addWidget(field);
    column->addWidget(box);
    return field;
}

// The prefix is part of the box's own text ("Disc 3", "of 12"), which saves separate labels.
// setRange() lifts the box's initial 0 to 1 before anything is connected, so no edit comes of it.
QSpinBox* discStepper(const QString& prefix)
{
    auto* box = new QSpinBox;
    box->setRange(1, 99);
    box->setPrefix(prefix);
    box->setFont(faceplateFont(13, QFont::Normal));
    box->setAccessibleName(prefix.trimmed());
    return box;
}

} // namespace

// cdGenresFromText() gives the same list back as long as each genre is non-empty, holds no comma
// and has no blanks at its ends.
QString cdGenresText(const QStringList& genres)
{
    return genres.join(QStringLiteral(", "));
}

QStringList cdGenresFromText(const QString& text)
{
    QStringList genres;
    // Empty pieces are dropped before the trimming, not after it: "Rock,,Jazz" gives two genres,
    // "Rock, ,Jazz" gives three with an empty one in the middle.
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        // `end` is one past the last character kept. For a piece of blanks this loop takes `start`
        // up to `end`, the next loop doesn't run, and mid() gets a length of 0.
        while (start < end && isBlank(piece[start]))
            ++start;
        while (end > start && isBlank(piece[end - 1]))
            --end;
        genres << piece.mid(start, end - start);
    }
    return genres;
}

// Builds the form from top to bottom, then connects it, and calls refresh() last because that uses
// the widgets without checking for null. The model is kept as a plain pointer and not owned, so it
// must outlive the panel.
CDImportAlbumPanel::CDImportAlbumPanel(CDImportModel& model, QWidget* parent) : QWidget(parent), model_(&model)
{
    auto* column = flatLayout<QVBoxLayout>(this, 10);

    auto* coverRow = new QWidget;
    auto* coverLayout = flatLayout<QHBoxLayout>(coverRow, 14);
    cover_ = new QLabel;
    cover_->setFixedSize(kCover, kCover);
    cover_->setAlignment(Qt::AlignCenter);
    coverLayout->addWidget(cover_, 0, Qt::AlignTop);
    auto* coverText = new QWidget;
    auto* coverColumn = flatLayout<QVBoxLayout>(coverText, 8);
    coverColumn->addWidget(faceplateLabel(QStringLiteral("Front cover"), faceplateFont(13, QFont::Medium),
                                          FaceplatePalette::cream()));
    caption_ = faceplateLabel({}, faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey());
    coverColumn->addWidget(caption_);
    chooseCover_ = new CDImportButton(QStringLiteral("Choose Cover…"));
    coverColumn->addWidget(chooseCover_, 0, Qt::AlignLeft);
    coverColumn->addStretch(1);
    coverLayout->addWidget(coverText, 1);
    column->addWidget(coverRow);

    artist_ = labelledField(column, QStringLiteral("Artist"));
    album_ = labelledField(column, QStringLiteral("Album"));
    discogs_ = new CDImportButton(QStringLiteral("Identify on Discogs…"), true);
    discogs_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(discogs_);

    // The button goes below the badge and release: our buttons are wider than the narrowest
    // column leaves room for beside them.
    association_ = new QWidget;
    auto* associationColumn = flatLayout<QVBoxLayout>(association_, 8);
    auto* associationRow = new QHBoxLayout;
    associationRow->setSpacing(8);
    badge_ = new CDImportBadge({}, FaceplatePalette::amber());
    release_ = faceplateLabel({}, faceplateFont(11, QFont::Normal, FaceplateFontDesign::monospaced),
                              FaceplatePalette::cream());
    useManual_ = new CDImportButton(QStringLiteral("Use Manual Metadata"));
    associationRow->addWidget(badge_);
    // The stretch gives the release text the width left over, so the badge keeps its own size.
    associationRow->addWidget(release_, 1);
    associationColumn->addLayout(associationRow);
    associationColumn->addWidget(useManual_, 0, Qt::AlignLeft);
    column->addWidget(association_);

    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    // HexArgb keeps the 0.3 opacity in the style sheet's colour; the default name() would leave
    // the alpha out and draw the line solid.
    divider->setStyleSheet(QStringLiteral("background: %1;")
                               .arg(FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.3).name(QColor::HexArgb)));
    column->addWidget(divider);

    albumArtist_ = labelledField(column, QStringLiteral("Album artist"));
    date_ = labelledField(column, QStringLiteral("Release date"));
    genres_ = labelledField(column, QStringLiteral("Genres"));
    auto* steppers = new QWidget;
    auto* stepperRow = flatLayout<QHBoxLayout>(steppers, 8);
    discNumber_ = discStepper(QStringLiteral("Disc "));
    discTotal_ = discStepper(QStringLiteral("of "));
    stepperRow->addWidget(discNumber_);
    stepperRow->addWidget(discTotal_);
    stepperRow->addStretch(1);
    column->addWidget(steppers);

    connect(chooseCover_, &QPushButton::clicked, &model, &CDImportModel::chooseArtwork);
    connect(discogs_, &QPushButton::clicked, this, [this] { model_->showDiscogs(); });
    connect(useManual_, &QPushButton::clicked, &model, &CDImportModel::useManualMetadata);
    // textEdited comes from the user's typing and not from setText(), so refresh() can fill the
    // text fields without starting an edit.
    connect(artist_, &QLineEdit::textEdited, this, [this](const QString& t) { edit([&](auto& m) { m.artist = t; }); });
    connect(album_, &QLineEdit::textEdited, this, [this](const QString& t) { edit([&](auto& m) { m.title = t; }); });
    connect(albumArtist_, &QLineEdit::textEdited, this,
            [this](const QString& t) { edit([&](auto& m) { m.albumArtist = t; }); });
    connect(date_, &QLineEdit::textEdited, this, [this](const QString& t) { edit([&](auto& m) { m.date = t; }); });
    connect(genres_, &QLineEdit::textEdited, this,
            [this](const QString& t) { edit([&](auto& m) { m.genres = cdGenresFromText(t); }); });
    // valueChanged has no such distinction, which is why setSpinValue() blocks it.
    connect(discNumber_, &QSpinBox::valueChanged, this,
            [this](int v) { edit([&](auto& m) { m.discNumber = v; }); });
    connect(discTotal_, &QSpinBox::valueChanged, this, [this](int v) { edit([&](auto& m) { m.discTotal = v; }); });
    refreshOnImportReadiness(model, this, &CDImportAlbumPanel::refresh);
    refresh();
}

// Starts from a fresh copy of the model's metadata each time, so what the form doesn't edit, such
// as the artwork and the release ID, goes back as it was. Typing in "Artist" replaces `artist` and
// leaves the disc numbers alone.
template <typename Edit>
void CDImportAlbumPanel::edit(Edit change)
{
    CDAlbumMetadata metadata = model_->metadata();
    change(metadata);
    model_->setMetadata(std::move(metadata));
}

// The genres are compared as lists, not as text. For a typed "Rock, " edit() gave the model "Rock"
// and an empty genre; the field still reads as those two, so it is left alone and the user can go
// on typing after the comma.
void CDImportAlbumPanel::refresh()
{
    const CDAlbumMetadata& metadata = model_->metadata();
    refreshCover();
    setFieldText(artist_, metadata.artist);
    setFieldText(album_, metadata.title);
    setFieldText(albumArtist_, metadata.albumArtist);
    setFieldText(date_, metadata.date);
    // The genres field keeps what is typed ("Rock, " while typing) as long as it means the same list.
    if (cdGenresFromText(genres_->text()) != metadata.genres)
        genres_->setText(cdGenresText(metadata.genres));
    setSpinValue(discNumber_, metadata.discNumber);
    setSpinValue(discTotal_, metadata.discTotal);

    // The review's state, not the disc's presence: an import's ejected disc keeps its badge.
    const bool verified = model_->isDiscogsEditionConfirmed();
    // Title and badge both follow `verified`, so they can't contradict each other.
    const QString discogsTitle = verified ? QStringLiteral("Review Discogs Release…")
                                          : QStringLiteral("Identify on Discogs…");
    if (discogs_->text() != discogsTitle)
        discogs_->setText(discogsTitle);
    // This one does follow the disc: after an eject the button is off while its title and the
    // badge may still say the release is confirmed.
    discogs_->setEnabled(model_->disc().has_value());
    // The ID is read only inside the check below. While the row is hidden, badge and text keep
    // their last contents, and they are brought up to date when an ID is there again.
    association_->setHidden(!metadata.discogsReleaseID);
    if (metadata.discogsReleaseID) {
        if (verified)
            badge_->setBadge(QStringLiteral("USER VERIFIED"), FaceplatePalette::green());
        else
            badge_->setBadge(QStringLiteral("REVIEW CHANGES"), FaceplatePalette::amber());
        const QString release = QStringLiteral("Release %1").arg(*metadata.discogsReleaseID);
        if (release_->text() != release)
            release_->setText(release);
    }
}

void CDImportAlbumPanel::refreshCover()
{
    const std::optional<CDArtwork>& artwork = model_->metadata().artwork;
    const QString caption = artwork ? QStringLiteral("%1 × %2 px").arg(artwork->width).arg(artwork->height)
                                    : QStringLiteral("Embedded in every track");
    if (caption_->text() != caption)
        caption_->setText(caption);
    // No artwork counts as empty bytes, which is also what shownArtwork_ starts with. The test for
    // a null pixmap is therefore what gets the placeholder painted the first time.
    const QByteArray bytes = artwork ? artwork->png : QByteArray();
    if (!cover_->pixmap().isNull() && bytes == shownArtwork_)
        return;
    shownArtwork_ = bytes;

    // The pixmap is made in device pixels but painted in logical ones: at a ratio of 2 it is 176 ×
    // 176 pixels, and the coordinates below still run from 0 to 88. A new pixmap's contents are
    // undefined, so it is cleared before the rounded shapes leave its corners open.
    const qreal scale = devicePixelRatioF();
    QPixmap picture(QSize(kCover, kCover) * scale);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath shape = faceplateRoundedRect(QRectF(0, 0, kCover, kCover), 4);
    // Empty or undecodable bytes give a null image and so the placeholder. The caption doesn't
    // depend on this: it takes the size stored with the artwork.
    const QImage image = QImage::fromData(bytes);
    coverShowsImage_ = !image.isNull();
    if (coverShowsImage_) {
        // Fits the whole picture in and centres it: 600 × 300 becomes 88 × 44 at (0, 22).
        const QSizeF fitted = QSizeF(image.size()).scaled(kCover, kCover, Qt::KeepAspectRatio);
        const QRectF target((kCover - fitted.width()) / 2, (kCover - fitted.height()) / 2, fitted.width(),
                            fitted.height());
        // Clips to the picture's own rectangle, not the square, so that a picture that isn't
        // square gets round corners as well.
        painter.setClipPath(faceplateRoundedRect(target, 4));
        painter.drawImage(target, image);
    } else {
        painter.fillPath(shape, FaceplatePalette::nearBlack());
        paintFaceplateSymbol(painter, FaceplateSymbol::opticalDisc, QRectF(22, 22, 44, 44), FaceplatePalette::edge());
    }
    // The painter must let go of the pixmap before the label takes a copy that shares its data.
    painter.end();
    cover_->setPixmap(picture);
}

} // namespace quorvel
