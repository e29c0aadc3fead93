/*
 * Turns a Discogs review into a form and the user's changes back into reviews. setReview() stores
 * a copy and refresh() writes it into the controls: track rows first, then the shared entry list,
 * the header, and each row's details. The controls' handlers do not change the stored review; they
 * go through edit(), which changes a copy and sends it out in reviewEdited. The form catches up
 * when the owner calls setReview() with the result, so an owner that drops an edit leaves review_
 * as it was.
 */
#include "cd/ui/cd_discogs_review_editor.h"

#include "cd/ui/cd_import_style.h"
#include "cd/workflow/cd_import_texts.h"
#include "platform/discogs_text.h"
#include "ui/faceplate/faceplate_focus_in_view.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Item data role that holds an entry's id in entryModel_. The first row, "Choose Discogs entry…",
// has no data under it, and the picker's handler reads that null as no assignment.
constexpr int kNoEntryRole = Qt::UserRole + 1;
const QString kChooseEntry = QStringLiteral("Choose Discogs entry…");
const QString kWithoutCoverMessage = QStringLiteral("The export will have no embedded cover.");

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool selectable = false)
{
    QLabel* l = faceplateLabel(text, font, colour, parent);
    l->setWordWrap(true);
    if (selectable)
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// The placeholder does three jobs: the hint in an empty field, the name assistive tools read once
// text hides the hint, and the key by which field() finds the album fields.
QLineEdit* textField(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setClearButtonEnabled(false);
    styleCDTextField(field);
    return field;
}

// Sets the text only when it reads differently, so the cursor of a field being typed in stays.
void showText(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

void showLabel(QLabel* l, const QString& text)
{
    if (l->text() != text)
        l->setText(text);
}

QUrl releasePage(std::int64_t id)
{
    return QUrl(QStringLiteral("https://www.discogs.com/release/") + QString::number(id));
}

} // namespace

QString CDDiscogsReviewEditor::genresText(const QStringList& genres)
{
    return genres.join(QStringLiteral(", "));
}

// Runs on each edit of the genres field, so it has to cope with half-typed lists: "Rock,,Jazz" and
// "Rock,Jazz," both give Rock and Jazz. Order and duplicates are kept.
QStringList CDDiscogsReviewEditor::genresFromText(const QString& text)
{
    QStringList genres;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        genres.append(trimmedSpacesAndTabs(piece));
    return genres;
}

// Seconds are padded to two digits: 125 gives "2:05", and 3725 gives "62:05" because there is no
// hours part.
QString CDDiscogsReviewEditor::durationText(std::int64_t wholeSeconds)
{
    return QStringLiteral("%1:%2").arg(wholeSeconds / 60).arg(wholeSeconds % 60, 2, 10, QLatin1Char('0'));
}

// The end sector is not counted, as nothing is added to the difference: start 0 and end 15000 give
// 200.0 seconds. Converting to double before dividing keeps the part-seconds.
double CDDiscogsReviewEditor::physicalSeconds(const OpticalTrack& track)
{
    return double(track.endSector - track.startSector) / 75.0;
}

// The limit itself still passes: 200 against 202.0 is no difference, 200 against 202.1 is.
bool CDDiscogsReviewEditor::durationsDiffer(std::int64_t discogsSeconds, double physical)
{
    return std::abs(double(discogsSeconds) - physical) > 2.0;
}

// Creates the fixed controls once; the track rows wait for buildRows(), since they depend on the
// review. The handlers hang on activated, textEdited and clicked, which Qt sends for user actions
// but not for setCurrentIndex(), setText() or setChecked(). refresh() can therefore write to the
// controls without causing new edits; currentIndexChanged, textChanged or toggled would lead back
// into edit().
CDDiscogsReviewEditor::CDDiscogsReviewEditor(std::function<void(const QUrl&)> openURL, QWidget* parent)
    : QWidget(parent), openURL_(std::move(openURL))
{
    const QColor& cream = FaceplatePalette::cream();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Release header: cover, then the edition's lines.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    thumbnail_ = new QLabel(this);
    thumbnail_->setFixedSize(88, 88);
    thumbnail_->setAlignment(Qt::AlignCenter);
    header->addWidget(thumbnail_, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(5);
    auto* titleRow = new QHBoxLayout;
    releaseLine_ = label({}, cdHeadlineFont(), cream, this);
    releaseLink_ = faceplateLink({}, cdCalloutFont(), this);
    connect(releaseLink_, &QLabel::linkActivated, this, [this] {
        if (review_)
            openURL_(releasePage(review_->release.id));
    });
    titleRow->addWidget(releaseLine_, 1);
    titleRow->addWidget(releaseLink_, 0, Qt::AlignTop);
    lines->addLayout(titleRow);
    edition_ = label({}, cdCaptionFont(), cream, this, true);
    lines->addWidget(edition_);
    coverSize_ = label({}, cdCaptionFont(), FaceplatePalette::labelGrey(), this);
    lines->addWidget(coverSize_);
    identifiers_ = new QWidget(this);
    identifiersLayout_ = flatLayout<QVBoxLayout>(identifiers_, 5);
    lines->addWidget(identifiers_);
    auto* coverButtons = new QHBoxLayout;
    chooseCover_ = new CDImportButton(QStringLiteral("Choose Local Cover…"), false, this);
    withoutCover_ = new CDImportButton(QStringLiteral("Without Cover"), false, this);
    coverButtons->addWidget(chooseCover_);
    coverButtons->addWidget(withoutCover_);
    coverButtons->addStretch(1);
    lines->addLayout(coverButtons);
    artworkMessage_ = label({}, cdCaptionFont(), cdWarningColour(), this);
    lines->addWidget(artworkMessage_);
    header->addLayout(lines, 1);
    column->addLayout(header);
    connect(chooseCover_, &QPushButton::clicked, this, &CDDiscogsReviewEditor::chooseArtworkRequested);
    // Two edits, so reviewEdited goes out twice. edit() starts from review_ each time, so the
    // second copy lacks the cover only if the owner has answered the first signal with setReview()
    // before it returns.
    connect(withoutCover_, &QPushButton::clicked, this, [this] {
        edit([](CDDiscogsReview& r) { r.metadata.artwork.reset(); });
        edit([](CDDiscogsReview& r) { r.artworkMessage = kWithoutCoverMessage; });
    });

    // Disc row.
    auto* discRow = new QHBoxLayout;
    discRow->addWidget(label(QStringLiteral("Inserted CD"), cdCalloutFont(), cream, this));
    discPicker_ = new QComboBox(this);
    discPicker_->setAccessibleName(QStringLiteral("Inserted CD"));
    discPicker_->setMaximumWidth(270);
    discRow->addWidget(discPicker_);
    countLine_ = label({}, cdCalloutFont(), cream, this);
    countLine_->setWordWrap(false);
    discRow->addWidget(countLine_);
    discRow->addStretch(1);
    matchButton_ = new CDImportButton(QStringLiteral("Match Displayed Order"), false, this);
    discRow->addWidget(matchButton_);
    column->addLayout(discRow);
    // Row 0 is "Choose disc…" and becomes no disc. Below it the row number is the disc number, so
    // row 2 selects CD 2; refreshHeader() must keep adding the discs in order from 1.
    connect(discPicker_, &QComboBox::activated, this, [this](int index) {
        edit([index](CDDiscogsReview& r) { r.selectDisc(index <= 0 ? std::nullopt : std::optional<int>(index)); });
    });
    connect(matchButton_, &QPushButton::clicked, this,
            [this] { edit([](CDDiscogsReview& r) { r.matchDisplayedOrder(); }); });

    // Album fields.
    auto* albumRow = new QHBoxLayout;
    artist_ = textField(QStringLiteral("Artist"), this);
    album_ = textField(QStringLiteral("Album"), this);
    date_ = textField(QStringLiteral("Release date"), this);
    date_->setFixedWidth(120);
    albumRow->addWidget(artist_, 1);
    albumRow->addWidget(album_, 1);
    albumRow->addWidget(date_);
    column->addLayout(albumRow);
    auto* creditRow = new QHBoxLayout;
    albumArtist_ = textField(QStringLiteral("Album artist"), this);
    genres_ = textField(QStringLiteral("Genres, separated by commas"), this);
    creditRow->addWidget(albumArtist_, 1);
    creditRow->addWidget(genres_, 1);
    column->addLayout(creditRow);
    // A pointer to member lets one handler serve the four plain text fields; genres are a list and
    // get their own below. Capturing `text` by reference works because edit() runs the change
    // before it returns.
    const auto bind = [this](QLineEdit* field, QString CDAlbumMetadata::*member) {
        connect(field, &QLineEdit::textEdited, this,
                [this, member](const QString& text) { edit([&](CDDiscogsReview& r) { r.metadata.*member = text; }); });
    };
    bind(artist_, &CDAlbumMetadata::artist);
    bind(album_, &CDAlbumMetadata::title);
    bind(date_, &CDAlbumMetadata::date);
    bind(albumArtist_, &CDAlbumMetadata::albumArtist);
    connect(genres_, &QLineEdit::textEdited, this, [this](const QString& text) {
        edit([&](CDDiscogsReview& r) { r.metadata.genres = genresFromText(text); });
    });

    notes_ = new QWidget(this);
    notesLayout_ = flatLayout<QVBoxLayout>(notes_, 4);
    column->addWidget(notes_);
    subtrackToggle_ = new QCheckBox(QStringLiteral("Show sub-tracks as separate catalogue entries for manual mapping"), this);
    subtrackToggle_->setFont(cdCaptionFont());
    styleCDCheckBox(subtrackToggle_);
    column->addWidget(subtrackToggle_);
    connect(subtrackToggle_, &QCheckBox::clicked, this, [this](bool on) {
        edit([on](CDDiscogsReview& r) { r.setSeparateSubtracks(on); });
        // A rebuild that failed leaves the review as it was; show its setting again.
        subtrackToggle_->setChecked(review_->separateSubtracks);
    });
    countWarning_ = label(QStringLiteral("Track counts differ. Map every physical audio track explicitly; unused "
                                         "Discogs entries will not create extra FLAC files."),
                          cdCalloutFont(), cdWarningColour(), this);
    column->addWidget(countWarning_);

    // Track list.
    entryModel_ = new QStandardItemModel(this);
    trackScroll_ = new QScrollArea(this);
    trackScroll_->setWidgetResizable(true);
    trackScroll_->setFrameShape(QFrame::NoFrame);
    trackScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The rows' controls take the focus and scroll into view; the list is no Tab stop of its own.
    trackScroll_->setFocusPolicy(Qt::NoFocus);
    keepFocusInView(*trackScroll_);
    trackList_ = new QWidget(trackScroll_);
    trackLayout_ = new QVBoxLayout(trackList_);
    trackLayout_->setContentsMargins(0, 0, 8, 0);
    trackLayout_->setSpacing(10);
    trackLayout_->addStretch(1);
    trackScroll_->setWidget(trackList_);
    // setWidget() switches autoFillBackground on for the widget it receives, so switching it off
    // has to follow that call. With both off, what lies behind the list shows through.
    trackScroll_->viewport()->setAutoFillBackground(false);
    trackList_->setAutoFillBackground(false);
    column->addWidget(trackScroll_, 1);

    completenessWarning_ = label(QStringLiteral("Assign each physical audio track to a different Discogs entry. "
                                                "Multi-CD editions require a disc selection."),
                                 cdCaptionFont(), cdWarningColour(), this);
    column->addWidget(completenessWarning_);
    checkToggle_ = new QCheckBox(
        QStringLiteral("I checked this edition, disc, every track assignment, metadata, and cover against my CD."), this);
    styleCDCheckBox(checkToggle_);
    column->addWidget(checkToggle_);
    connect(checkToggle_, &QCheckBox::clicked, this,
            [this](bool on) { edit([on](CDDiscogsReview& r) { r.checkedCopy = on; }); });
    column->addWidget(label(QStringLiteral("Physical CD boundaries remain unchanged. Discogs durations are comparison "
                                           "hints."),
                            cdCaptionFont(), FaceplatePalette::labelGrey(), this));
}

// The one place review_ is set. It is not emptied again, so refresh() and the functions it calls
// read it without a test and must not run before the first setReview().
void CDDiscogsReviewEditor::setReview(const CDDiscogsReview& review)
{
    review_ = review;
    refresh();
}

// Without a review nothing happens and no signal goes out; otherwise reviewEdited is sent even
// when `change` altered nothing. The owner may call setReview() from the signal and so refresh the
// form before edit() returns. `edited` is a separate copy, so replacing review_ meanwhile does not
// disturb it.
void CDDiscogsReviewEditor::edit(const std::function<void(CDDiscogsReview&)>& change)
{
    if (!review_)
        return;
    CDDiscogsReview edited = *review_;
    change(edited);
    emit reviewEdited(edited);
}

// Searches by physical track number, not by position. The pointer leads into `review`'s own list,
// so use it only while that review lives and its track list is not resized. Null when the track
// has no metadata row.
CDTrackMetadata* CDDiscogsReviewEditor::metadataRow(CDDiscogsReview& review, int physicalNumber)
{
    for (CDTrackMetadata& row : review.metadata.tracks) {
        if (row.physicalNumber == physicalNumber)
            return &row;
    }
    return nullptr;
}

QLineEdit* CDDiscogsReviewEditor::field(const QString& placeholder) const
{
    for (QLineEdit* f : {artist_, album_, date_, albumArtist_, genres_}) {
        if (f->placeholderText() == placeholder)
            return f;
    }
    return nullptr;
}

// Asks the container for its children, so there is no second list to keep in step. They come back
// in the order they were made, which refreshHeader() relies on to match label and text.
QList<QLabel*> CDDiscogsReviewEditor::identifierLines() const
{
    return identifiers_->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
}

QList<QLabel*> CDDiscogsReviewEditor::noteLines() const
{
    return notes_->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
}

// Replaces the list with one row per physical track, in the order of review_->physical, so a row's
// index is also its track's index; refreshRow() relies on that. Deleting a row's widget also
// deletes its child controls and takes it out of trackLayout_. Titles, artists and comparisons are
// filled in later by refreshRow().
void CDDiscogsReviewEditor::buildRows()
{
    for (TrackRow& row : rows_)
        delete row.widget;
    rows_.clear();
    const QColor& cream = FaceplatePalette::cream();
    for (const OpticalTrack& track : review_->physical) {
        TrackRow row;
        row.widget = new QWidget(trackList_);
        auto* lines = flatLayout<QVBoxLayout>(row.widget, 5);
        auto* top = new QHBoxLayout;
        row.number = faceplateLabel(QStringLiteral("%1").arg(track.number, 2, 10, QLatin1Char('0')),
                                    faceplateFont(12, QFont::Normal, FaceplateFontDesign::monospaced), cream, row.widget);
        row.number->setFixedWidth(28);
        top->addWidget(row.number);
        row.picker = new QComboBox(row.widget);
        row.picker->setAccessibleName(QStringLiteral("Discogs track"));
        row.picker->setModel(entryModel_);
        row.picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        row.picker->setMinimumContentsLength(24);
        top->addWidget(row.picker, 1);
        // The cast drops the fraction: 15074 sectors are 200.99 seconds and show as "CD 3:20".
        const auto whole = std::int64_t(physicalSeconds(track));
        row.physicalDuration = faceplateLabel(QStringLiteral("CD ") + durationText(whole),
                                              faceplateFont(10, QFont::Normal, FaceplateFontDesign::monospaced),
                                              cream, row.widget);
        row.physicalDuration->setFixedWidth(78);
        top->addWidget(row.physicalDuration);
        lines->addLayout(top);
        auto* fields = new QHBoxLayout;
        row.title = textField(QStringLiteral("Export title"), row.widget);
        row.artist = textField(QStringLiteral("Track artist (optional)"), row.widget);
        row.artist->setFixedWidth(240);
        fields->addWidget(row.title, 1);
        fields->addWidget(row.artist);
        lines->addLayout(fields);
        row.comparison = faceplateLabel({}, cdCaptionFont(), FaceplatePalette::labelGrey(), row.widget);
        lines->addWidget(row.comparison);
        auto* divider = new QFrame(row.widget);
        divider->setFrameShape(QFrame::HLine);
        divider->setStyleSheet(QStringLiteral("color: %1").arg(FaceplatePalette::edge().name()));
        lines->addWidget(divider);

        // The handlers keep the track number, not a pointer to the track or its metadata, because
        // each edit works on a fresh copy of the review, where the number finds the track again.
        const int number = track.number;
        connect(row.picker, &QComboBox::activated, this, [this, number](int index) {
            const QVariant id = entryModel_->index(index, 0).data(kNoEntryRole);
            const std::optional<QString> entry = id.isNull() ? std::nullopt : std::optional<QString>(id.toString());
            edit([&](CDDiscogsReview& r) { r.assign(number, entry); });
        });
        connect(row.title, &QLineEdit::textEdited, this, [this, number](const QString& text) {
            edit([&](CDDiscogsReview& r) {
                if (CDTrackMetadata* m = metadataRow(r, number))
                    m->title = text;
            });
        });
        connect(row.artist, &QLineEdit::textEdited, this, [this, number](const QString& text) {
            edit([&](CDDiscogsReview& r) {
                if (CDTrackMetadata* m = metadataRow(r, number))
                    m->artist = text;
            });
        });
        // The constructor put a stretch at the end of the layout to push the rows to the top.
        // count() - 1 is the slot just before it: 0 for the first row, 1 for the second.
        trackLayout_->insertWidget(trackLayout_->count() - 1, row.widget);
        rows_.push_back(row);
    }
    // New rows join the end of the window's focus chain, after the sheet's footer: put them back
    // where they show: in the list, between the sub-track switch and the check.
    QWidget* previous = subtrackToggle_;
    for (const TrackRow& row : rows_) {
        for (QWidget* control : {static_cast<QWidget*>(row.picker), static_cast<QWidget*>(row.title),
                                 static_cast<QWidget*>(row.artist)}) {
            setTabOrder(previous, control);
            previous = control;
        }
    }
    setTabOrder(previous, checkToggle_);
}

// The order matters. Rows must exist before their selections are set, and candidates_ and
// entryModel_ must be current before refreshHeader() counts the entries and refreshRow() looks up
// the assigned one.
void CDDiscogsReviewEditor::refresh()
{
    std::vector<int> numbers;
    for (const OpticalTrack& t : review_->physical)
        numbers.push_back(t.number);
    // Rows are rebuilt only when the sequence of track numbers changes. An edit that keeps the
    // numbers therefore does not delete the field that sent it while its signal is still being
    // handled.
    if (numbers != shownNumbers_) {
        shownNumbers_ = numbers;
        buildRows();
    }

    const QList<CDDiscogsTrack> candidates = review_->candidates();
    // An empty model also counts as out of date: on a first refresh without candidates both lists
    // are empty and equal, yet the model still needs its "Choose Discogs entry…" row. Clearing
    // disturbs the pickers' selections, which refreshRow() sets again below.
    if (candidates != candidates_ || entryModel_->rowCount() == 0) {
        candidates_ = candidates;
        entryModel_->clear();
        auto* none = new QStandardItem(kChooseEntry);
        entryModel_->appendRow(none);
        for (const CDDiscogsTrack& entry : candidates_) {
            auto* item = new QStandardItem(entry.label());
            item->setData(entry.id, kNoEntryRole);
            entryModel_->appendRow(item);
        }
    }

    refreshHeader();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        refreshRow(i);

    const bool complete = review_->isMappingComplete();
    completenessWarning_->setVisible(!complete);
    checkToggle_->setEnabled(complete);
    checkToggle_->setChecked(review_->checkedCopy);
}

void CDDiscogsReviewEditor::refreshHeader()
{
    const CDDiscogsRelease& release = review_->release;
    const CDAlbumMetadata& m = review_->metadata;

    // shownCover_ holds the bytes last tried, so an unrelated edit such as a keystroke does not
    // decode the picture again. Bytes that fail to load are remembered too and leave the thumbnail
    // hidden. Removing the artwork forgets them, so choosing the same cover later loads it afresh.
    if (!m.artwork) {
        shownCover_.clear();
        thumbnail_->clear();
        thumbnail_->hide();
    } else if (m.artwork->png != shownCover_) {
        shownCover_ = m.artwork->png;
        QImage image;
        if (image.loadFromData(shownCover_)) {
            thumbnail_->setPixmap(QPixmap::fromImage(
                image.scaled(88 * devicePixelRatio(), 88 * devicePixelRatio(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            thumbnail_->show();
        } else {
            thumbnail_->clear();
            thumbnail_->hide();
        }
    }
    showLabel(releaseLine_, CDDiscogsRelease::artistCredit(release.artists.value_or(QList<CDDiscogsRelease::Artist>()))
                                + QStringLiteral(" \u2014 ") + release.title);
    showLabel(releaseLink_, faceplateLinkText(QStringLiteral("Release ") + QString::number(release.id)));
    showLabel(edition_, cdEditionSummary(release));
    coverSize_->setVisible(m.artwork.has_value());
    if (m.artwork)
        showLabel(coverSize_, QStringLiteral("Cover: %1 × %2 px").arg(m.artwork->width).arg(m.artwork->height));

    QStringList identifierTexts;
    for (const CDDiscogsRelease::Identifier& id : release.identifiers.value_or(QList<CDDiscogsRelease::Identifier>())) {
        if (identifierTexts.size() == 3)
            break;
        if (id.type == QLatin1String("Barcode") || id.type == QLatin1String("Matrix / Runout"))
            identifierTexts.append(id.type + QStringLiteral(": ") + id.value);
    }
    QList<QLabel*> shown = identifierLines();
    // Labels are reused while their number stays the same and made anew when it changes.
    // qDeleteAll() removes them at once; deleteLater() would leave the old ones for the next
    // identifierLines() to find.
    if (shown.size() != identifierTexts.size()) {
        qDeleteAll(shown);
        shown.clear();
        for (qsizetype i = 0; i < identifierTexts.size(); ++i) {
            QLabel* l = label({}, cdCaptionFont(), FaceplatePalette::cream(), identifiers_, true);
            identifiersLayout_->addWidget(l);
            shown.append(l);
        }
    }
    for (qsizetype i = 0; i < identifierTexts.size(); ++i)
        showLabel(shown[i], identifierTexts[i]);
    identifiers_->setVisible(!identifierTexts.isEmpty());

    artworkMessage_->setVisible(review_->artworkMessage.has_value());
    showLabel(artworkMessage_, review_->artworkMessage.value_or(QString()));

    // Disc row.
    const int discCount = std::max(1, review_->layout.discCount);
    // The picker has one row more than there are discs, for "Choose disc…": two discs make three
    // rows. The texts depend on the disc count alone, so comparing counts is enough to tell
    // whether they are current.
    if (discPicker_->count() != discCount + 1) {
        discPicker_->clear();
        discPicker_->addItem(QStringLiteral("Choose disc…"));
        for (int d = 1; d <= discCount; ++d)
            discPicker_->addItem(QStringLiteral("CD %1 of %2").arg(d).arg(discCount));
    }
    const int disc = review_->selectedDisc.value_or(0);
    // No chosen disc becomes row 0. A number out of range, such as disc 3 of 2, gives -1, which
    // leaves the picker without a selection.
    discPicker_->setCurrentIndex(disc >= 0 && disc <= discCount ? disc : -1);
    const auto physicalCount = qsizetype(review_->physical.size());
    showLabel(countLine_, countedText(physicalCount, QStringLiteral("physical audio track"),
                                                QStringLiteral("physical audio tracks"))
                              + QStringLiteral(" · ")
                              + countedText(candidates_.size(), QStringLiteral("Discogs entry"),
                                                      QStringLiteral("Discogs entries")));
    // Button and warning both wait for a chosen disc and then exclude each other: 12 tracks
    // against 12 entries enable the button, 12 against 14 show the warning.
    const bool countsDiffer = candidates_.size() != physicalCount;
    matchButton_->setEnabled(review_->selectedDisc.has_value() && !countsDiffer);
    countWarning_->setVisible(review_->selectedDisc.has_value() && countsDiffer);

    showText(artist_, m.artist);
    showText(album_, m.title);
    showText(date_, m.date);
    showText(albumArtist_, m.albumArtist);
    // Compares the parsed lists, not the text. Typing "Rock," yields just Rock, the list the
    // review then holds, so the field is left alone; comparing with genresText() would put back
    // "Rock" and remove the comma as it is typed.
    if (genresFromText(genres_->text()) != m.genres)
        genres_->setText(genresText(m.genres));

    QList<QLabel*> notes = noteLines();
    if (notes.size() != review_->layout.notes.size()) {
        qDeleteAll(notes);
        notes.clear();
        for (qsizetype i = 0; i < review_->layout.notes.size(); ++i) {
            QLabel* l = label({}, cdCaptionFont(), cdWarningColour(), notes_);
            notesLayout_->addWidget(l);
            notes.append(l);
        }
    }
    for (qsizetype i = 0; i < review_->layout.notes.size(); ++i)
        showLabel(notes[i], review_->layout.notes[i]);
    notes_->setVisible(!notes.isEmpty());

    const bool anySubtracks = std::any_of(review_->layout.tracks.begin(), review_->layout.tracks.end(),
                                          [](const CDDiscogsTrack& t) { return t.containsSubtracks; });
    // The switch stays visible while it is on, even if no track in the layout reports sub-tracks;
    // otherwise the user could not turn it off again.
    subtrackToggle_->setVisible(review_->separateSubtracks || anySubtracks);
    subtrackToggle_->setChecked(review_->separateSubtracks);
}

void CDDiscogsReviewEditor::refreshRow(std::size_t index)
{
    const TrackRow& row = rows_[index];
    const OpticalTrack& track = review_->physical[index];
    const auto assigned = review_->assignments.find(track.number);
    // Row 0, "Choose Discogs entry…", stands for a track without an assignment. Candidates follow
    // it, hence the plus one below: the third candidate has i = 2 and sits in row 3.
    int selected = 0;
    const CDDiscogsTrack* entry = nullptr;
    if (assigned != review_->assignments.end()) {
        selected = -1; // an id the selected disc does not offer selects nothing
        for (qsizetype i = 0; i < candidates_.size(); ++i) {
            if (candidates_[i].id == assigned->second) {
                selected = int(i) + 1;
                entry = &candidates_[i];
                break;
            }
        }
    }
    if (row.picker->currentIndex() != selected)
        row.picker->setCurrentIndex(selected);

    for (const CDTrackMetadata& m : review_->metadata.tracks) {
        if (m.physicalNumber == track.number) {
            showText(row.title, m.title);
            showText(row.artist, m.artist);
            break;
        }
    }

    if (!entry || !entry->seconds) {
        row.comparison->hide();
        return;
    }
    // Uses the exact CD length, while the labels show whole seconds. A CD track of 202.9 seconds
    // shows as 3:22 and a Discogs 200 as 3:20, which look two seconds apart, yet 2.9 is over the
    // limit and the warning appears.
    const bool differ = durationsDiffer(*entry->seconds, physicalSeconds(track));
    QString text = QStringLiteral("Discogs ") + durationText(*entry->seconds);
    if (differ)
        text += QStringLiteral(" · Duration differs; check this assignment.");
    showLabel(row.comparison, text);
    setLabelColour(row.comparison, differ ? cdWarningColour() : FaceplatePalette::labelGrey());
    row.comparison->show();
}

} // namespace quorvel
