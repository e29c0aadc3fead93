/*
 * Edits the sides and tracks of the capture model's draft, and shows and replaces a new project's
 * cover. A keystroke runs its field's binding, which calls editDraft() to change a copy of the
 * draft and hand it to the model. The model's draftChanged then runs CaptureLayoutEditor::sync(),
 * which passes down through the cards and rows to each field. Widgets find their side or track by
 * id at every use and hold no pointer into the draft, because each edit replaces it. The cover row
 * stands apart and follows draftArtworkChanged.
 */
#include "capture/ui/capture_layout_editor.h"

#include "capture/model/capture_layout_editing.h"
#include "capture/model/capture_storage.h"
#include "capture/ui/capture_metadata_texts.h"
#include "capture/workflow/capture_view_model.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// The menu items carry these words as their data, and applyTrackMenuChoice() compares against the
// same constants. The last one is a prefix followed by the destination side's id as text.
const QString kMoveUp = QStringLiteral("up");
const QString kMoveDown = QStringLiteral("down");
const QString kDelete = QStringLiteral("delete");
const QString kMoveToPrefix = QStringLiteral("to:");

// Used both to print and to parse record numbers, so the two agree. Without the group separator,
// an English locale shows 1200 as "1200", and a typed "1,200" does not count as a number.
QLocale recordLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

// Empty text, letters and numbers too large for 64 bits give nullopt: "12" gives 12, "12x" and ""
// give nothing. Callers take nullopt as "leave the record alone".
std::optional<std::int64_t> parseRecord(const QString& text)
{
    bool ok = false;
    const qlonglong value = recordLocale().toLongLong(text, &ok);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

QFont monospaced13()
{
    return faceplateFont(13, QFont::Normal, FaceplateFontDesign::monospaced);
}

QPushButton* plainButton(const QString& title, QWidget* parent = nullptr)
{
    auto* button = new QPushButton(title, parent);
    // Return in a field must not press a button of the sheet.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QToolButton* iconButton(const QIcon& icon, int width, QWidget* parent = nullptr)
{
    auto* button = new QToolButton(parent);
    button->setIcon(icon);
    button->setAutoRaise(true);
    button->setFixedWidth(width);
    // Tab reaches the button, but a click on it does not take the focus from the field being typed
    // in.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// A binding to one track field of one side of the draft.
BoundLineEdit::Binding trackBinding(CaptureViewModel& capture, QUuid sideID, QUuid trackID, QString CaptureTrack::*field)
{
    // Searches anew on each call. A pointer kept from an earlier call would point into a draft
    // that a later edit has replaced.
    auto track = [&capture, sideID, trackID]() -> const CaptureTrack* {
        const CaptureSide* side = findSide(capture.draft(), sideID);
        if (!side)
            return nullptr;
        for (const CaptureTrack& t : side->tracks)
            if (t.id == trackID)
                return &t;
        return nullptr;
    };
    BoundLineEdit::Binding binding;
    // The member pointer selects the column, so &CaptureTrack::title makes this a title field. A
    // track that has gone reads as empty text.
    binding.read = [track, field] {
        const CaptureTrack* t = track();
        return t ? t->*field : QString();
    };
    binding.write = [&capture, sideID, trackID, field](const QString& text) {
        editDraft(capture, [&](CaptureProject& project) {
            CaptureSide* side = findSide(project, sideID);
            // Reporting no change makes editDraft() drop its copy, so an edit for a side that has
            // gone is not published.
            if (!side)
                return false;
            for (CaptureTrack& t : side->tracks)
                if (t.id == trackID)
                    t.*field = text;
            return true;
        });
    };
    return binding;
}

} // namespace

void editDraft(CaptureViewModel& capture, const std::function<bool(CaptureProject&)>& change)
{
    // `change` works on a copy, so one that gives up and returns false leaves the model untouched
    // and sets nothing off.
    CaptureProject draft = capture.draft();
    if (change(draft))
        capture.setDraft(std::move(draft));
}

QIcon themeIcon(const char* name, FaceplateSymbol fallback, const QColor& colour)
{
    return QIcon::fromTheme(QString::fromLatin1(name), faceplateSymbolIcon(fallback, colour, 16));
}

// ---- bound field ----

BoundLineEdit::BoundLineEdit(const QString& placeholder, Binding binding, QWidget* parent)
    : QLineEdit(parent), binding_(std::move(binding))
{
    setPlaceholderText(placeholder);
    // A rounded border that stays visible on the near-black side cards and turns amber with the
    // keyboard focus (a caret alone is easily missed); set on the field alone so that nothing
    // around it changes style.
    static const QString look = QStringLiteral(
        "QLineEdit { background: %1; border: 1px solid %2; border-radius: 4px; padding: 2px 4px; color: %3; font-size: 14px; }"
        "QLineEdit:focus { border-color: %5; }"
        "QLineEdit:disabled { color: %4; }")
                                    .arg(FaceplatePalette::greenBlack().name(), FaceplatePalette::edge().name(),
                                        FaceplatePalette::cream().name(), FaceplatePalette::dimGrey().name(),
                                        FaceplatePalette::amber().name());
    setStyleSheet(look);
    // sync() calls `shows` without testing it, and an empty std::function would throw. The default
    // captures its own copy of `read` and compares the exact text, which suits values that are
    // stored just as typed.
    if (!binding_.shows)
        binding_.shows = [read = binding_.read](const QString& text) { return text == read(); };
    // textEdited comes from the user's typing and not from setText(). The first fill below and the
    // rewrites in sync() therefore do not write back to the draft, which would start another round
    // of redrawing.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { binding_.write(text); });
    setText(binding_.read());
}

void BoundLineEdit::sync()
{
    // setText() moves the cursor to the end and drops the selection and undo history, so it runs
    // only when the model's value really differs from what the text stands for.
    if (!binding_.shows(text()))
        setText(binding_.read());
}

void BoundLineEdit::keyPressEvent(QKeyEvent* event)
{
    // Covers both the main Return key and the keypad's Enter. QLineEdit does not see the key, so
    // its editingFinished is not sent for it and comes when the field loses the focus.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit returnPressed();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// ---- cover row ----

CaptureCoverRow::CaptureCoverRow(CaptureViewModel& capture, QWidget* parent) : QWidget(parent), capture_(capture)
{
    auto* row = flatLayout<QHBoxLayout>(this, 8);
    thumbnail_ = new QLabel(this);
    thumbnail_->setFixedSize(thumbnailSize, thumbnailSize);
    thumbnail_->setAlignment(Qt::AlignCenter);
    choose_ = plainButton(QString(), this);
    noCover_ = faceplateLabel(QStringLiteral("No cover selected"), faceplateFont(13, QFont::Normal),
        FaceplatePalette::labelGrey(), this);
    row->addWidget(thumbnail_, 0, Qt::AlignVCenter);
    row->addWidget(choose_, 0, Qt::AlignVCenter);
    row->addWidget(noCover_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    connect(choose_, &QPushButton::clicked, this, &CaptureCoverRow::chooseCover);
    // The cover has a signal of its own, so typing in the text fields does not decode the image
    // again. The refresh() below draws the first state, including the button's text, which is
    // empty until then.
    connect(&capture_, &CaptureViewModel::draftArtworkChanged, this, &CaptureCoverRow::refresh);
    refresh();
}

void CaptureCoverRow::chooseCover()
{
    // Nothing is redrawn here. A new image comes back through draftArtworkChanged.
    capture_.artwork().chooseDraftArtwork();
}

// The thumbnail depends on the bytes decoding to a picture, while the button's text and the "No
// cover selected" label depend only on there being bytes. Artwork that cannot be decoded thus
// shows no thumbnail but still offers "Replace".
void CaptureCoverRow::refresh()
{
    const std::optional<QByteArray>& artwork = capture_.draftArtwork();
    QPixmap picture;
    if (artwork)
        picture.loadFromData(*artwork);
    thumbnail_->setVisible(!picture.isNull());
    if (!picture.isNull()) {
        // Scales to device pixels and then marks the ratio, so the picture is sharp on dense
        // screens. At ratio 2 a 1000 × 500 image is fitted into 140 × 140, becomes 140 × 70 and is
        // drawn as 70 × 35.
        const qreal ratio = devicePixelRatioF();
        QPixmap scaled = picture.scaled(QSize(thumbnailSize, thumbnailSize) * ratio, Qt::KeepAspectRatio,
            Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        thumbnail_->setPixmap(scaled);
    }
    choose_->setText(artwork ? QStringLiteral("Replace cover image…") : QStringLiteral("Choose cover image…"));
    noCover_->setVisible(!artwork);
}

// ---- track row ----

CaptureTrackRow::CaptureTrackRow(CaptureViewModel& capture, QUuid sideID, QUuid trackID, QWidget* parent)
    : QWidget(parent), sideID_(sideID), trackID_(trackID)
{
    auto* row = flatLayout<QHBoxLayout>(this, 8);
    position_ = new BoundLineEdit(QStringLiteral("A1"), trackBinding(capture, sideID, trackID, &CaptureTrack::position));
    position_->setFixedWidth(45);
    title_ = new BoundLineEdit(QStringLiteral("Track title"), trackBinding(capture, sideID, trackID, &CaptureTrack::title));
    artist_ = new BoundLineEdit(
        QStringLiteral("Artist override"), trackBinding(capture, sideID, trackID, &CaptureTrack::artist));
    artist_->setFixedWidth(125);
    menuButton_ = iconButton(themeIcon("view-more", FaceplateSymbol::ellipsis, FaceplatePalette::cream()), 20);
    row->addWidget(position_);
    row->addWidget(title_, 1);
    row->addWidget(artist_);
    row->addWidget(menuButton_);
    // The row only asks for the menu, because the destinations are other sides that it does not
    // know. The card passes the signal on and the editor opens the menu at the lower left corner
    // of the button.
    connect(menuButton_, &QToolButton::clicked, this, [this] {
        emit menuRequested(sideID_, trackID_, menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
    });
}

void CaptureTrackRow::sync()
{
    position_->sync();
    title_->sync();
    artist_->sync();
}

// ---- side card ----

namespace {

FaceplatePanel::Look sideCardLook()
{
    FaceplatePanel::Look look;
    look.radius = 4.0;
    look.fill = FaceplatePalette::nearBlack();
    look.stroke = Qt::transparent;
    return look;
}

} // namespace

// Only the two fields are filled here. The count, the state of the trash button and the rows wait
// for sync(), which the editor calls straight after making a card.
CaptureSideCard::CaptureSideCard(CaptureViewModel& capture, QUuid sideID, QWidget* parent)
    : FaceplatePanel(sideCardLook(), parent), capture_(capture), sideID_(sideID)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(7);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    BoundLineEdit::Binding record;
    record.read = [&capture, sideID] {
        const CaptureSide* side = findSide(capture.draft(), sideID);
        return side ? recordLocale().toString(qlonglong(side->record)) : QString();
    };
    // Text that is not a number leaves the record as it is and stays while it is being typed.
    record.shows = [&capture, sideID](const QString& text) {
        // With record 1 in the draft, "" and "1x" do not parse and "1" matches, so all three stay
        // as typed. If the draft's record becomes 3 from elsewhere, "1" no longer matches and
        // sync() writes "3".
        const CaptureSide* side = findSide(capture.draft(), sideID);
        const std::optional<std::int64_t> value = parseRecord(text);
        return !side || !value || *value == side->record;
    };
    record.write = [&capture, sideID](const QString& text) {
        const std::optional<std::int64_t> value = parseRecord(text);
        if (!value)
            return;
        editDraft(capture, [&](CaptureProject& project) {
            CaptureSide* side = findSide(project, sideID);
            // The comma expression assigns and then yields true. A missing side stops at the &&
            // and yields false, so nothing is published; the label's write below works the same
            // way.
            return side && (side->record = *value, true);
        });
    };
    record_ = new BoundLineEdit(QStringLiteral("Record"), record);
    record_->setFixedWidth(40);
    // Leaving the field shows the record it holds.
    connect(record_, &QLineEdit::editingFinished, this, [this, read = record.read] {
        // Typing "12x" stores 1, then 12, and the "x" changes nothing. On leaving, the text
        // differs from the stored "12" and is put back to it; a field left empty gets its number
        // back in the same way.
        if (record_->text() != read())
            record_->setText(read());
    });

    BoundLineEdit::Binding label;
    label.read = [&capture, sideID] {
        const CaptureSide* side = findSide(capture.draft(), sideID);
        return side ? side->label : QString();
    };
    label.write = [&capture, sideID](const QString& text) {
        editDraft(capture, [&](CaptureProject& project) {
            CaptureSide* side = findSide(project, sideID);
            return side && (side->label = text, true);
        });
    };
    label_ = new BoundLineEdit(QStringLiteral("A"), label);
    label_->setFixedWidth(45);

    count_ = faceplateLabel(QString(), monospaced13(), FaceplatePalette::amber());
    trash_ = iconButton(themeIcon("user-trash", FaceplateSymbol::trash, FaceplatePalette::cream()), 24);
    header->addWidget(faceplateLabel(QStringLiteral("Record"), monospaced13(), FaceplatePalette::cream()));
    header->addWidget(record_);
    header->addWidget(faceplateLabel(QStringLiteral("Side"), monospaced13(), FaceplatePalette::cream()));
    header->addWidget(label_);
    header->addStretch(1);
    header->addWidget(count_);
    header->addWidget(trash_);
    stack->addLayout(header);

    rows_ = new QVBoxLayout;
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(7);
    stack->addLayout(rows_);

    addTrack_ = plainButton(QStringLiteral("Add expected track"));
    addTrack_->setFont(faceplateFont(13, QFont::Normal));
    stack->addWidget(addTrack_, 0, Qt::AlignLeft);

    connect(trash_, &QToolButton::clicked, this, [this] {
        editDraft(capture_, [this](CaptureProject& project) {
            const CaptureSide* side = findSide(project, sideID_);
            // Only an uncaptured side goes; the button is off for the others.
            return side && !side->master && deleteSide(project, sideID_);
        });
    });
    connect(addTrack_, &QPushButton::clicked, this,
        [this] { editDraft(capture_, [this](CaptureProject& p) { return addExpectedTrack(p, sideID_); }); });
}

std::vector<CaptureTrackRow*> CaptureSideCard::trackRows() const
{
    return order_;
}

// Matches rows to tracks by id. Each track claims its row from rowByID_ or gets a new one, and
// what is still in the map afterwards has lost its track. With rows A, B, C and tracks C, A, D,
// rows C and A are reused, D is made and B goes. This relies on track ids being unique within the
// side, as the map holds one row for an id.
void CaptureSideCard::sync(const CaptureSide& side)
{
    record_->sync();
    label_->sync();
    count_->setText(trackCountText(side.tracks.size()));
    trash_->setEnabled(!side.master);

    std::map<QUuid, CaptureTrackRow*> kept;
    order_.clear();
    // The widgets stay (re-added below or deleted with their ids); only the layout's items go.
    while (QLayoutItem* item = rows_->takeAt(0))
        delete item;
    for (const CaptureTrack& track : side.tracks) {
        CaptureTrackRow* row = nullptr;
        if (auto it = rowByID_.find(track.id); it != rowByID_.end()) {
            row = it->second;
            rowByID_.erase(it);
        } else {
            row = new CaptureTrackRow(capture_, sideID_, track.id, this);
            // Connected only when the row is made. Connecting on each redraw would open the menu
            // several times for one click.
            connect(row, &CaptureTrackRow::menuRequested, this, &CaptureSideCard::menuRequested);
        }
        row->sync();
        // The layout was emptied above, so adding the rows in track order is what moves a kept row
        // to its new place.
        rows_->addWidget(row);
        kept.emplace(track.id, row);
        order_.push_back(row);
    }
    // A row can be removed by a choice from its own menu, while its button's clicked signal is
    // still running, so it must not be destroyed on the spot. Hiding it at once keeps it from
    // being drawn outside the layout until the event loop deletes it.
    for (auto& [id, gone] : rowByID_)
        gone->deleteLater(), gone->hide();
    rowByID_ = std::move(kept);
}

// ---- layout editor ----

CaptureLayoutEditor::CaptureLayoutEditor(CaptureViewModel& capture, QWidget* parent) : QWidget(parent), capture_(capture)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = flatLayout<QVBoxLayout>(this, 8);
    warning_ = faceplateLabel(QString(), faceplateFont(14, QFont::Normal), FaceplatePalette::amber(), this);
    warning_->setWordWrap(true);
    help_ = faceplateLabel(kHelp, faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey(), this);
    help_->setWordWrap(true);
    stack->addWidget(warning_);
    stack->addWidget(help_);
    cards_ = new QVBoxLayout;
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(8);
    stack->addLayout(cards_);
    addSide_ = plainButton(QStringLiteral("Add physical side"), this);
    stack->addWidget(addSide_, 0, Qt::AlignLeft);

    connect(addSide_, &QPushButton::clicked, this, [this] {
        editDraft(capture_, [](CaptureProject& p) {
            addPhysicalSide(p);
            return true;
        });
    });
    connect(&capture_, &CaptureViewModel::draftChanged, this, &CaptureLayoutEditor::sync);
    // The warning belongs to the release lookup and can change without the draft, so it needs its
    // own connection. sync() reads both, whichever signal calls it.
    connect(&capture_.releaseLookup(), &CaptureReleaseLookup::draftWarningChanged, this, &CaptureLayoutEditor::sync);
    sync();
}

// Does for sides what CaptureSideCard::sync() does for tracks. Each card keeps its own rows, so
// reordering within a side reuses a row, while a track moved to another side loses its row in the
// old card and gets a new one in the other.
void CaptureLayoutEditor::sync()
{
    const std::optional<QString>& warning = capture_.releaseLookup().draftWarning();
    warning_->setText(warning.value_or(QString()));
    warning_->setVisible(warning.has_value());

    std::map<QUuid, CaptureSideCard*> kept;
    order_.clear();
    // The widgets stay (re-added below or deleted with their ids); only the layout's items go.
    while (QLayoutItem* item = cards_->takeAt(0))
        delete item;
    // The loop holds references into the model's draft, so nothing called from it may edit the
    // draft. Field updates keep to this because setText() does not trigger their write.
    for (const CaptureSide& side : capture_.draft().sides) {
        CaptureSideCard* card = nullptr;
        if (auto it = cardByID_.find(side.id); it != cardByID_.end()) {
            card = it->second;
            cardByID_.erase(it);
        } else {
            card = new CaptureSideCard(capture_, side.id, this);
            connect(card, &CaptureSideCard::menuRequested, this, &CaptureLayoutEditor::showTrackMenu);
        }
        card->sync(side);
        cards_->addWidget(card);
        kept.emplace(side.id, card);
        order_.push_back(card);
    }
    // A card may be deleting itself through its own button: it goes once the event is over.
    for (auto& [id, gone] : cardByID_)
        gone->deleteLater(), gone->hide();
    cardByID_ = std::move(kept);
}

// The items depend on the side alone, so the track's id is not used. For a track on the first of
// three sides the menu holds up, down, a move to each of the other two, and delete.
std::unique_ptr<QMenu> CaptureLayoutEditor::makeTrackMenu(const QUuid& sideID, const QUuid&) const
{
    auto menu = std::make_unique<QMenu>();
    menu->addAction(QStringLiteral("Move up"))->setData(kMoveUp);
    menu->addAction(QStringLiteral("Move down"))->setData(kMoveDown);
    for (const CaptureSide& side : capture_.draft().sides) {
        if (side.id == sideID)
            continue;
        menu->addAction(QStringLiteral("Move to ") + side.title())->setData(kMoveToPrefix + side.id.toString());
    }
    menu->addAction(QStringLiteral("Delete track"))->setData(kDelete);
    return menu;
}

void CaptureLayoutEditor::applyTrackMenuChoice(const QUuid& sideID, const QUuid& trackID, const QAction& chosen)
{
    const QString what = chosen.data().toString();
    editDraft(capture_, [&](CaptureProject& project) {
        // The last argument is the step in the track order: -1 for up, 1 for down.
        if (what == kMoveUp || what == kMoveDown)
            return moveTrack(project, sideID, trackID, what == kMoveUp ? -1 : 1);
        if (what == kDelete)
            return deleteTrack(project, sideID, trackID);
        // Cutting off the three characters of "to:" leaves the id as toString() wrote it, which
        // fromString() reads back.
        if (what.startsWith(kMoveToPrefix))
            return moveTrackToSide(project, sideID, trackID, QUuid::fromString(what.mid(kMoveToPrefix.size())));
        // An item without data, or with data not known here, leaves the draft as it is.
        return false;
    });
}

void CaptureLayoutEditor::showTrackMenu(const QUuid& sideID, const QUuid& trackID, const QPoint& globalPosition)
{
    // The menu owns its actions, so it has to live until the chosen one has been applied.
    std::unique_ptr<QMenu> menu = makeTrackMenu(sideID, trackID);
    QPointer<CaptureLayoutEditor> self(this);
    QAction* chosen = menu->exec(globalPosition);
    // The menu ran the event loop: the editor may be gone, and the choice applies to the draft as it
    // is now (an operation whose side or track went changes nothing).
    if (self && chosen)
        applyTrackMenuChoice(sideID, trackID, *chosen);
}

} // namespace quorvel
