/*
 * Builds the window-modal sheet in which a new capture is described or an existing one's metadata
 * is edited, and starts the model operation that confirms or saves it. Fields write to the draft
 * or to the release lookup, and the change signals of both come back into the sync methods, which
 * redraw. The Discogs section, cover row and confirmation exist only for a new capture, so their
 * pointers are tested before shared code uses them. Actions go through runFrom(), which notes
 * where they began so that the model's single error appears beside them. While a request runs, the
 * panels are disabled and the sheet refuses to close.
 */
#include "capture/ui/capture_metadata_sheet.h"

#include "capture/ui/capture_layout_editor.h"
#include "capture/ui/capture_metadata_texts.h"
#include "capture/ui/capture_panel.h"
#include "capture/ui/capture_workspace_parts.h"
#include "capture/workflow/capture_release_lookup.h"
#include "capture/workflow/capture_view_model.h"
#include "ui/faceplate/faceplate_background.h"
#include "ui/faceplate/faceplate_focus_in_view.h"
#include "ui/faceplate/faceplate_focus_return.h"
#include "ui/faceplate/faceplate_keyboard_focus.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace quorvel {

namespace {

// The amber "bordered prominent" look of the sheet's main action.
void makeProminent(QPushButton* button)
{
    // Starting from the button's own palette keeps the roles not set here. The disabled colours
    // need entries of their own, since the first two calls set the amber for the disabled state as
    // well.
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, FaceplatePalette::amber());
    palette.setColor(QPalette::ButtonText, FaceplatePalette::nearBlack());
    palette.setColor(QPalette::Disabled, QPalette::Button, FaceplatePalette::withOpacity(FaceplatePalette::amber(), 0.35));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, FaceplatePalette::withOpacity(FaceplatePalette::nearBlack(), 0.6));
    button->setPalette(palette);
    button->setFont(faceplateFont(14, QFont::DemiBold));
    button->setMinimumHeight(30);
}

// A red line for the model's error, hidden until it holds one.
QLabel* errorLine()
{
    QLabel* line = faceplateLabel(QString(), faceplateFont(14, QFont::Normal), FaceplatePalette::red());
    line->setWordWrap(true);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    line->hide();
    return line;
}

// Callers cast layout() to QVBoxLayout with static_cast, which is not checked at run time, so the
// column must keep that layout type.
QWidget* column(int spacing, QWidget* parent = nullptr)
{
    auto* widget = new QWidget(parent);
    flatLayout<QVBoxLayout>(widget, spacing);
    // Sections take the panel's whole width.
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return widget;
}

// A field bound to one text member of the draft.
BoundLineEdit* draftField(CaptureViewModel& capture, const QString& placeholder, QString CaptureProject::*member)
{
    // The text is stored exactly as typed, so the binding leaves `shows` empty and the field falls
    // back on comparing with `read`.
    BoundLineEdit::Binding binding;
    binding.read = [&capture, member] { return capture.draft().*member; };
    binding.write = [&capture, member](const QString& text) {
        editDraft(capture, [&](CaptureProject& p) { return (p.*member = text, true); });
    };
    return new BoundLineEdit(placeholder, binding);
}

} // namespace

CaptureMetadataSheet::CaptureMetadataSheet(CaptureViewModel& capture, bool isNew, QWidget* parent)
    : QDialog(parent), capture_(capture), lookup_(capture.releaseLookup()), isNew_(isNew)
{
    setWindowTitle(isNew ? QStringLiteral("New Capture") : QStringLiteral("Edit album and track details"));
    setWindowModality(Qt::WindowModal);
    auto* backdrop = fillCaptureBackdrop(this);

    auto* stack = new QVBoxLayout(backdrop);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(12);

    auto* header = new QHBoxLayout;
    title_ = faceplateLabel(windowTitle(), faceplateFont(24, QFont::DemiBold, FaceplateFontDesign::rounded),
        FaceplatePalette::cream());
    // Made before the sections because building the Discogs section already runs syncFetching(),
    // which uses this button without testing it.
    cancel_ = captureSheetButton(QStringLiteral("Cancel"));
    header->addWidget(title_);
    header->addStretch(1);
    header->addWidget(cancel_);
    stack->addLayout(header);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An ever-present bar keeps the content's width the same when results or tracks make it
    // taller.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Its fields take the focus; the area is no Tab stop of its own. A field reached from outside
    // it (Cancel above, the confirmation below) still scrolls into sight.
    scroll_->setFocusPolicy(Qt::NoFocus);
    keepFocusInView(*scroll_);
    scroll_->viewport()->setAutoFillBackground(false);
    QWidget* content = column(12);
    content->setAutoFillBackground(false);
    auto* contentStack = static_cast<QVBoxLayout*>(content->layout());
    if (isNew_) {
        discogsPanel_ = new CapturePanel(QStringLiteral("Find your Discogs release"),
            QStringLiteral("The edition you own"), false, buildDiscogsSection());
        contentStack->addWidget(discogsPanel_);
    }
    albumPanel_ = new CapturePanel(QStringLiteral("Album details"), QString(), false, buildAlbumSection());
    contentStack->addWidget(albumPanel_);
    layoutEditor_ = new CaptureLayoutEditor(capture_);
    layoutPanel_ = new CapturePanel(QStringLiteral("Records, sides, and tracks"),
        QStringLiteral("Check and correct the layout"), false, layoutEditor_);
    contentStack->addWidget(layoutPanel_);
    // The reference stores the line in its slot of errorLines_. Places without a line in this mode
    // have an empty slot, and errorPlace() sends their errors here, so this line has to exist in
    // both modes.
    QLabel*& endLine = errorLines_[std::size_t(ErrorPlace::end)];
    endLine = errorLine();
    contentStack->addWidget(endLine);
    contentStack->addStretch(1);
    scroll_->setWidget(content);
    stack->addWidget(scroll_, 1);
    // Above the footer's button, across the sheet's width.
    QLabel*& footerLine = errorLines_[std::size_t(ErrorPlace::footer)];
    footerLine = errorLine();
    footerLine->setAlignment(Qt::AlignHCenter);
    stack->addWidget(footerLine);
    stack->addWidget(buildFooter(), 0, Qt::AlignHCenter);

    connect(cancel_, &QPushButton::clicked, this, &CaptureMetadataSheet::reject);
    connect(&capture_, &CaptureViewModel::draftChanged, this, [this] {
        // Any change of the draft asks for the tick again.
        if (confirmation_)
            confirmation_->setChecked(false);
        // Covers the album fields, the source and the release badge. The layout editor and the
        // cover row listen to the model themselves.
        syncDraft();
    });
    // A tick given before a request must not stand for what the request brings, so a change in
    // fetching clears it.
    connect(&lookup_, &CaptureReleaseLookup::isFetchingChanged, this, [this] {
        if (confirmation_)
            confirmation_->setChecked(false);
        syncFetching();
    });
    // Errors that arrive after runFrom() has returned, such as the failure of a request that was
    // still running, come through here and appear at the place noted when it began.
    connect(&capture_, &CaptureViewModel::errorChanged, this, [this] {
        syncError();
        revealError();
    });
    // One slot serves all four values. It may touch every field because sync() rewrites only those
    // whose text differs from the lookup's value.
    for (auto signal : {&CaptureReleaseLookup::releaseInputChanged, &CaptureReleaseLookup::searchArtistChanged,
             &CaptureReleaseLookup::searchAlbumChanged, &CaptureReleaseLookup::tokenChanged})
        connect(&lookup_, signal, this, &CaptureMetadataSheet::syncLookup);
    // The signals report changes only, so the state the model already has is drawn once by hand.
    syncDraft();
    syncFetching();
    syncError();
    // The focus shows where each presentation starts.
    new OpeningFocus(*this);
    // Comes last because it uses the scroll area, the error lines and the first field, which must
    // all exist by then.
    prepareToShow();
}

QWidget* CaptureMetadataSheet::buildDiscogsSection()
{
    QWidget* section = column(8);
    auto* stack = static_cast<QVBoxLayout*>(section->layout());

    auto* lookup = new QHBoxLayout;
    releaseInput_ = lookupField(QStringLiteral("Release ID, URL, or [r123]"), &CaptureReleaseLookup::releaseInput,
        &CaptureReleaseLookup::setReleaseInput);
    fetch_ = captureSheetButton(QStringLiteral("Fetch Release"));
    fetchIndicator_ = new QProgressBar;
    // An empty range makes the bar show endless activity instead of a percentage.
    fetchIndicator_->setRange(0, 0);
    fetchIndicator_->setTextVisible(false);
    fetchIndicator_->setFixedSize(48, 8);
    lookup->addWidget(releaseInput_, 1);
    lookup->addWidget(fetch_);
    lookup->addWidget(fetchIndicator_);
    stack->addLayout(lookup);
    stack->addWidget(errorLines_[std::size_t(ErrorPlace::lookup)] = errorLine());

    searchToggle_ = new QToolButton;
    searchToggle_->setText(QStringLiteral("Search by artist / album"));
    searchToggle_->setCheckable(true);
    searchToggle_->setAutoRaise(true);
    searchToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    searchToggle_->setArrowType(Qt::RightArrow);
    searchToggle_->setFont(faceplateFont(14, QFont::Normal));
    connect(searchToggle_, &QToolButton::toggled, searchToggle_,
        [toggle = searchToggle_](bool open) { toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow); });
    stack->addWidget(searchToggle_);
    searchGroup_ = column(4);
    auto* group = static_cast<QVBoxLayout*>(searchGroup_->layout());
    auto* fields = new QHBoxLayout;
    fields->setContentsMargins(0, 6, 0, 6);
    searchArtist_ = lookupField(QStringLiteral("Artist"), &CaptureReleaseLookup::searchArtist,
        &CaptureReleaseLookup::setSearchArtist);
    searchAlbum_ = lookupField(QStringLiteral("Album"), &CaptureReleaseLookup::searchAlbum,
        &CaptureReleaseLookup::setSearchAlbum);
    search_ = captureSheetButton(QStringLiteral("Search"));
    fields->addWidget(searchArtist_, 1);
    fields->addWidget(searchAlbum_, 1);
    fields->addWidget(search_);
    group->addLayout(fields);
    group->addWidget(errorLines_[std::size_t(ErrorPlace::search)] = errorLine());
    resultsBox_ = column(0);
    group->addWidget(resultsBox_);
    stack->addWidget(searchGroup_);

    auto* tokenRow = new QHBoxLayout;
    token_ = lookupField(QStringLiteral("Personal token (needed for search)"), &CaptureReleaseLookup::token,
        &CaptureReleaseLookup::setToken);
    token_->setEchoMode(QLineEdit::Password);
    tokenLink_ = faceplateLink(QStringLiteral("Discogs token settings"), faceplateFont(13, QFont::Normal));
    tokenRow->addWidget(token_, 1);
    tokenRow->addWidget(tokenLink_);
    stack->addLayout(tokenRow);
    stack->addWidget(errorLines_[std::size_t(ErrorPlace::token)] = errorLine());
    tokenNote_ = faceplateLabel(kTokenNote, faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey());
    tokenNote_->setWordWrap(true);
    stack->addWidget(tokenNote_);
    // Serves as the slot and is also called once below, as the signal does not give the starting
    // state.
    auto showTokenNote = [this] { tokenNote_->setText(lookup_.tokenForSession() ? kSessionTokenNote : kTokenNote); };
    connect(&lookup_, &CaptureReleaseLookup::tokenForSessionChanged, this, showTokenNote);
    showTokenNote();

    connect(fetch_, &QPushButton::clicked, this,
        [this] { runFrom(ErrorPlace::lookup, [this] { lookup_.fetchRelease(); }); });
    // click() does nothing on a disabled button, so Return cannot start a second fetch while the
    // panel is off.
    connect(releaseInput_, &QLineEdit::returnPressed, fetch_, &QPushButton::click);
    // The fetch disables the field that started it with Return, and Qt leaves the focus nowhere;
    // it comes back, seen, once the request has answered, as it does to the button.
    (new FocusReturn(releaseInput_))->watch(releaseInput_);
    connect(search_, &QPushButton::clicked, this,
        [this] { runFrom(ErrorPlace::search, [this] { lookup_.searchReleases(); }); });
    connect(searchToggle_, &QAbstractButton::toggled, searchGroup_, &QWidget::setVisible);
    connect(tokenLink_, &QLabel::linkActivated, this,
        [this] { runFrom(ErrorPlace::token, [this] { lookup_.openTokenSettings(); }); });
    connect(&lookup_, &CaptureReleaseLookup::searchResultsChanged, this,
        &CaptureMetadataSheet::syncResults);
    // Run once for results the lookup may already hold. It ends in syncFetching(), at a time when
    // the album and layout panels and the confirm button are not built yet; that code tests each
    // of them.
    syncResults();
    return section;
}

BoundLineEdit* CaptureMetadataSheet::lookupField(const QString& placeholder,
    const QString& (CaptureReleaseLookup::*read)() const, void (CaptureReleaseLookup::*write)(QString))
{
    // Binds to the lookup and not to the draft, so typing here does not pass through editDraft().
    // The getter and setter are given as a pair, such as token and setToken.
    BoundLineEdit::Binding binding;
    binding.read = [this, read] { return (lookup_.*read)(); };
    // Bound into a std::function first: GCC's sanitizer build warns (falsely) about a lambda that
    // captures a pointer to a member function and calls it with a by-value argument.
    binding.write = std::bind(write, &lookup_, std::placeholders::_1);
    return new BoundLineEdit(placeholder, binding);
}

QWidget* CaptureMetadataSheet::buildAlbumSection()
{
    QWidget* section = column(12);
    auto* stack = static_cast<QVBoxLayout*>(section->layout());
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);

    // The member pointer links each caption to its text in the draft. The rows are in two tables
    // because the audio source, which is a list and not a text field, stands between them.
    struct Row {
        const char* title;
        QString CaptureProject::*member;
    };
    const Row textRows[] = {
        {"Artist", &CaptureProject::artist},
        {"Album artist", &CaptureProject::albumArtist},
        {"Album / release", &CaptureProject::title},
    };
    const Row laterRows[] = {
        {"Release date", &CaptureProject::date},
        {"Edition / country", &CaptureProject::edition},
        {"Labels / catalogue", &CaptureProject::labels},
    };
    int line = 0;
    auto addRow = [&](const QString& title, QWidget* control, const QColor& colour) {
        grid->addWidget(faceplateLabel(title, faceplateFont(14, QFont::Normal), colour), line, 0);
        grid->addWidget(control, line, 1);
        ++line;
    };
    // The order of these additions matters: Artist is 0, Album artist 1, Album / release 2,
    // Release date 3, Edition 4, Labels 5, Genres 6 and the release ID 7. albumField() uses the
    // enum's value as the index and prepareToShow() focuses the first, so a field added or moved
    // here needs the enum to match. The source box takes a grid row but no index.
    auto addTextRow = [&](const Row& row) {
        const QString title = QString::fromUtf8(row.title);
        albumFields_.push_back(draftField(capture_, title, row.member));
        addRow(title, albumFields_.back(), FaceplatePalette::labelGrey());
    };
    for (const Row& row : textRows)
        addTextRow(row);

    source_ = new QComboBox;
    // The enum value travels as item data, so syncDraft() finds a source by value and the order of
    // the list is free to change.
    for (CaptureSource source : allCaptureSources())
        source_->addItem(captureSourceLabel(source), int(source));
    addRow(QStringLiteral("Audio source"), source_, FaceplatePalette::cream());
    // activated is sent for the user's choice only. currentIndexChanged would also answer
    // setCurrentIndex() in syncDraft() and write the draft again during a redraw.
    connect(source_, &QComboBox::activated, this, [this](int index) {
        const auto chosen = CaptureSource(source_->itemData(index).toInt());
        editDraft(capture_, [chosen](CaptureProject& p) { return (p.source = chosen, true); });
    });

    for (const Row& row : laterRows)
        addTextRow(row);

    BoundLineEdit::Binding genres;
    genres.read = [this] { return genresText(capture_.draft().genres); };
    // Compares the parsed lists and not the texts. While a separator just typed adds no genre, the
    // lists are equal and the text is not rewritten under the cursor.
    genres.shows = [this](const QString& text) { return genresFromText(text) == capture_.draft().genres; };
    genres.write = [this](const QString& text) {
        editDraft(capture_, [&](CaptureProject& p) { return (p.genres = genresFromText(text), true); });
    };
    const QString genresTitle = QStringLiteral("Genres (; separated)");
    albumFields_.push_back(new BoundLineEdit(genresTitle, genres));
    addRow(genresTitle, albumFields_.back(), FaceplatePalette::labelGrey());

    BoundLineEdit::Binding releaseID;
    // Works like the genres: text stays as typed while it reads as the stored ID, and is replaced
    // when a fetch or another edit changes that ID.
    releaseID.read = [this] { return releaseIDText(capture_.draft().discogsReleaseID); };
    releaseID.shows
        = [this](const QString& text) { return releaseIDFromText(text) == capture_.draft().discogsReleaseID; };
    releaseID.write = [this](const QString& text) {
        editDraft(capture_, [&](CaptureProject& p) { return (p.discogsReleaseID = releaseIDFromText(text), true); });
    };
    albumFields_.push_back(new BoundLineEdit(QStringLiteral("Optional"), releaseID));
    addRow(QStringLiteral("Discogs Release ID"), albumFields_.back(), FaceplatePalette::cream());
    stack->addLayout(grid);

    if (isNew_) {
        // The row connects its button in its constructor, before the connection made below, and Qt
        // calls slots in that order. The image is therefore asked for first, and runFrom() then
        // moves any refusal under the row, with no operation of its own to run.
        coverRow_ = new CaptureCoverRow(capture_);
        stack->addWidget(coverRow_);
        stack->addWidget(errorLines_[std::size_t(ErrorPlace::cover)] = errorLine());
        // The row asks for the image itself; its refusal belongs under it.
        connect(coverRow_->chooseButton(), &QPushButton::clicked, this, [this] { runFrom(ErrorPlace::cover, {}); });
    }
    return section;
}

QWidget* CaptureMetadataSheet::buildFooter()
{
    QWidget* footer = column(8);
    auto* stack = static_cast<QVBoxLayout*>(footer->layout());
    // Creating a project needs the tick before its button works. Editing has only the save button,
    // so confirmation_ and confirm_ stay unset there.
    if (isNew_) {
        confirmation_ = new QCheckBox(kConfirmation);
        confirmation_->setFont(faceplateFont(14, QFont::Normal));
        // The box stands out from the backdrop; its tick is cream.
        QPalette box = confirmation_->palette();
        box.setColor(QPalette::Base, FaceplatePalette::edge());
        box.setColor(QPalette::Text, FaceplatePalette::cream());
        confirmation_->setPalette(box);
        // "&&": a single ampersand would mark a mnemonic.
        confirm_ = captureSheetButton(QStringLiteral("Confirm Release && Create Project"));
        makeProminent(confirm_);
        stack->addWidget(confirmation_, 0, Qt::AlignHCenter);
        stack->addWidget(confirm_, 0, Qt::AlignHCenter);
        // Ticks cleared by code also send toggled, so the button goes off when a draft change or a
        // request clears the box.
        connect(confirmation_, &QCheckBox::toggled, this, &CaptureMetadataSheet::syncConfirmButton);
        connect(confirm_, &QPushButton::clicked, this, &CaptureMetadataSheet::confirm);
    } else {
        save_ = captureSheetButton(QStringLiteral("Save Metadata"));
        makeProminent(save_);
        stack->addWidget(save_, 0, Qt::AlignHCenter);
        connect(save_, &QPushButton::clicked, this, &CaptureMetadataSheet::saveEdits);
    }
    return footer;
}

// Puts back the starting state, so that a sheet shown again does not keep the tick, open search,
// scroll position or error place of the last time.
void CaptureMetadataSheet::prepareToShow()
{
    if (confirmation_)
        confirmation_->setChecked(false);
    if (searchToggle_) {
        searchToggle_->setChecked(false);
        // Hidden explicitly because setChecked(false) sends no toggled signal when the toggle is
        // already off, as it is the first time, and the group would stay visible.
        searchGroup_->setVisible(false);
    }
    // The height is worked out again each time, since the window may have moved to another screen
    // in between.
    setFixedSize(kMetadataSheetWidth, preferredHeight());
    scroll_->verticalScrollBar()->setValue(0);
    // An error from before this presentation answers no action in it.
    errorPlace_ = ErrorPlace::end;
    syncError();
    // Each presentation starts at the release lookup (the artist when editing), wherever the last
    // one left the focus.
    (releaseInput_ ? releaseInput_ : albumFields_.front())->setFocus(Qt::OtherFocusReason);
}

int CaptureMetadataSheet::preferredHeight() const
{
    // Before it is shown, the sheet may not be on its final screen yet, so the parent's window
    // decides which one counts. With no screen at all, the height is chosen without a limit to go
    // by.
    const QWidget* anchor = parentWidget() ? parentWidget()->window() : this;
    QScreen* screen = anchor->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return metadataSheetHeight(screen ? std::optional<double>(screen->availableGeometry().height()) : std::nullopt);
}

// False when editing, where there is no box to tick.
bool CaptureMetadataSheet::isConfirmed() const
{
    return confirmation_ && confirmation_->isChecked();
}

bool CaptureMetadataSheet::showsSearch() const
{
    return searchToggle_ && searchToggle_->isChecked();
}

QLineEdit* CaptureMetadataSheet::releaseField() const
{
    return releaseInput_;
}

QLineEdit* CaptureMetadataSheet::searchArtistField() const
{
    return searchArtist_;
}

QLineEdit* CaptureMetadataSheet::searchAlbumField() const
{
    return searchAlbum_;
}

QLineEdit* CaptureMetadataSheet::tokenField() const
{
    return token_;
}

QLineEdit* CaptureMetadataSheet::albumField(AlbumField field) const
{
    return albumFields_[std::size_t(field)];
}

// Escape and the window's close button end up here as well as Cancel, so disabling Cancel alone
// would not hold the sheet open.
void CaptureMetadataSheet::reject()
{
    // A Discogs request answers into this sheet's draft: the sheet stays until it has.
    if (lookup_.isFetching())
        return;
    QDialog::reject();
}

bool CaptureMetadataSheet::focusNextPrevChild(bool next)
{
    // Search results, side cards and track rows come and go while the sheet is open, so the Tab
    // order is set afresh before each step instead of once at the start.
    orderTabsAsRead(*this);
    return QDialog::focusNextPrevChild(next);
}

void CaptureMetadataSheet::confirm()
{
    // Repeats the button's own condition, so a call that does not come from a click is held to it
    // too.
    if (!isConfirmed() || lookup_.isFetching())
        return;
    runFrom(ErrorPlace::footer, [this] { lookup_.confirmRelease(); });
}

void CaptureMetadataSheet::saveEdits()
{
    runFrom(ErrorPlace::footer, [this] { capture_.applyMetadataEdits(); });
}

void CaptureMetadataSheet::syncDraft()
{
    const CaptureProject& draft = capture_.draft();
    // Runs after each keystroke, also for the field being typed in, whose `shows` keeps its text
    // and cursor in place.
    for (BoundLineEdit* field : albumFields_)
        field->sync();
    // findData() gives -1 for a source that is not in the list, which leaves the box with nothing
    // chosen.
    source_->setCurrentIndex(source_->findData(int(draft.source)));
    albumPanel_->trailingLabel()->setText(releaseBadgeText(draft.discogsReleaseID));
}

void CaptureMetadataSheet::syncLookup()
{
    // These four fields are not built when editing.
    for (BoundLineEdit* field : {releaseInput_, searchArtist_, searchAlbum_, token_})
        if (field)
            field->sync();
}

void CaptureMetadataSheet::syncResults()
{
    // Clicking a row starts a fetch, and should the results change during that call, the row's own
    // signal is still running. Deleting later avoids destroying it there, and hiding it clears its
    // place at once.
    for (QPushButton* row : resultRows_)
        row->deleteLater(), row->hide();
    resultRows_.clear();
    for (const DiscogsSearchResult& result : lookup_.searchResults()) {
        auto* row = captureSheetButton(QString());
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(0, 4, 0, 4);
        lines->setSpacing(3);
        // Release 249 is headed "249 · " followed by its title. The number lets two editions with
        // the same title be told apart.
        const QString heading = QString::number(result.id) + QStringLiteral(" · ") + result.title;
        QLabel* first = faceplateLabel(heading, faceplateFont(14, QFont::Normal), FaceplatePalette::amber());
        QLabel* second = faceplateLabel(result.summary(), faceplateFont(13, QFont::Normal), FaceplatePalette::labelGrey());
        // An empty detail keeps its line.
        second->setMinimumHeight(QFontMetrics(second->font()).height());
        for (QLabel* label : {first, second}) {
            // Lets clicks on the text through to the button underneath, which would otherwise not
            // receive them.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Inside a button a label would draw in the button's text colour.
            label->setForegroundRole(QPalette::WindowText);
            lines->addWidget(label);
        }
        // A push button takes its size from its own text and icon, which are empty here, and not
        // from a layout inside it. Without this the two lines would be cut off.
        row->setMinimumHeight(lines->sizeHint().height());
        // The button has no text of its own, so a screen reader would have nothing to say for it.
        row->setAccessibleName(heading);
        // Copied because `result` refers into the lookup's list, which may have been replaced by
        // the time the row is clicked.
        const std::int64_t id = result.id;
        connect(row, &QPushButton::clicked, this,
            [this, id] { runFrom(ErrorPlace::search, [this, id] { lookup_.fetchRelease(id); }); });
        resultsBox_->layout()->addWidget(row);
        resultRows_.push_back(row);
    }
    syncFetching();
}

void CaptureMetadataSheet::syncFetching()
{
    const bool fetching = lookup_.isFetching();
    cancel_->setEnabled(!fetching);
    // Disabling a panel disables all it contains, including rows and cards added while a request
    // is running, so the draft cannot be typed into before the answer arrives.
    for (CapturePanel* panel : {discogsPanel_, albumPanel_, layoutPanel_})
        if (panel)
            panel->setEnabled(!fetching);
    if (fetchIndicator_)
        fetchIndicator_->setVisible(fetching);
    syncConfirmButton();
}

QLabel* CaptureMetadataSheet::errorLabel() const
{
    return errorLines_[std::size_t(errorPlace())];
}

CaptureMetadataSheet::ErrorPlace CaptureMetadataSheet::errorPlace() const
{
    // Edit mode has no lookup or cover rows.
    return errorLines_[std::size_t(errorPlace_)] ? errorPlace_ : ErrorPlace::end;
}

void CaptureMetadataSheet::runFrom(ErrorPlace place, const std::function<void()>& operation)
{
    // Set before the operation, because errorChanged can be sent while it runs and its slot reads
    // this place to choose the line.
    errorPlace_ = place;
    if (operation)
        operation();
    // The same sentence again changes nothing in the model, but it now answers this action.
    syncError();
    revealError();
}

void CaptureMetadataSheet::syncError()
{
    const std::optional<QString>& error = capture_.error();
    QLabel* shown = errorLabel();
    // Visits all the lines and not just the shown one, so an error that moves to another place is
    // cleared from where it stood.
    for (QLabel* line : errorLines_) {
        if (!line)
            continue;
        const bool here = error && line == shown;
        line->setText(here ? *error : QString());
        line->setVisible(here);
    }
}

void CaptureMetadataSheet::revealError()
{
    QLabel* line = errorLabel();
    // The footer's line lies outside the scroll area and is in sight anyway. Before the sheet is
    // shown there are no final positions to scroll to.
    if (!capture_.error() || !isVisible() || !scroll_->widget()->isAncestorOf(line))
        return;
    // The line has just appeared: each layout between it and the scroll area places it in a pass of
    // its own before it can be scrolled to.
    for (int pass = 0; pass < 8; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    scroll_->ensureWidgetVisible(line);
}

// Called for both the tick and the request, as either one alone can switch the button off.
void CaptureMetadataSheet::syncConfirmButton()
{
    if (confirm_)
        confirm_->setEnabled(isConfirmed() && !lookup_.isFetching());
}

} // namespace quorvel
