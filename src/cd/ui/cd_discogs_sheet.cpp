/*
 * Presents one Discogs lookup as a fixed-size dialog and passes the user's input on to it. Typing
 * and clicks call the lookup's setters and commands; its change signals run the refresh methods,
 * which rewrite labels, result rows, mode and enabled state from what it now holds. The
 * constructor builds both panes first, because the connections and the first refreshes touch their
 * widgets. Mode and busy changes both end in placeFocus(), which uses what they noted: that the
 * mode changed, and which control had the focus when a request began. Closing the dialog also
 * cancels the lookup's request.
 */
#include "cd/ui/cd_discogs_sheet.h"

#include "cd/ui/cd_discogs_review_editor.h"
#include "cd/ui/cd_import_style.h"
#include "ui/faceplate/faceplate_focus_in_view.h"
#include "ui/faceplate/faceplate_keyboard_focus.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

namespace {

const QString kSearchTitle = QStringLiteral("Identify your CD on Discogs");
const QString kReviewTitle = QStringLiteral("Verify your CD edition and tracks");

// The placeholder doubles as the accessible name and as the key by which searchField() finds the
// field, so changing the text changes all three.
QLineEdit* sheetField(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    styleCDTextField(field);
    return field;
}

// A panel's content inset by 6 points.
QWidget* inset(QLayout* layout, QWidget* parent)
{
    // Adding the layout to the box's own layout moves its widgets under the box, so callers may
    // create them with another parent first.
    auto* box = new QWidget(parent);
    auto* outer = new QVBoxLayout(box);
    outer->setContentsMargins(6, 6, 6, 6);
    outer->addLayout(layout);
    return box;
}

// The rows of the results list: nearBlack, rounded 5.
class ResultRow final : public QFrame {
public:
    explicit ResultRow(QWidget* parent) : QFrame(parent)
    {
        // The style sheet selects by this object name, so the background and radius apply to the
        // row and not to the labels and button inside it.
        setObjectName(QStringLiteral("cdDiscogsResult"));
        setStyleSheet(QStringLiteral("#cdDiscogsResult { background: %1; border-radius: 5px; }")
                          .arg(FaceplatePalette::nearBlack().name()));
    }
};

} // namespace

QSize CDDiscogsSheet::sheetSize(const std::optional<QRect>& visibleFrame)
{
    // A 1366 × 768 area gives 1296 and 688, so the sheet is 1040 × 688. A 900 × 650 area gives 830
    // and 570, which the minimums raise to 900 × 620, the full width of that area. With no screen,
    // 1130 and 820 are cut to the maximums, 1040 × 800.
    const int width = visibleFrame ? visibleFrame->width() - 70 : 1130;
    const int height = visibleFrame ? visibleFrame->height() - 80 : 820;
    return {std::min(std::max(width, 900), 1040), std::min(std::max(height, 620), 800)};
}

// The lookup is borrowed, not owned: the sheet keeps a guarded pointer to it and the destructor
// allows for its having gone first.
CDDiscogsSheet::CDDiscogsSheet(CDDiscogsLookup& lookup, Apply onApply, QWidget* parent)
    : QDialog(parent)
    , lookup_(&lookup)
    , onApply_(std::move(onApply))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(kSearchTitle);
    QPalette palette = FaceplatePalette::darkPalette();
    palette.setColor(QPalette::Window, FaceplatePalette::charcoal());
    palette.setColor(QPalette::WindowText, FaceplatePalette::cream());
    palette.setColor(QPalette::Text, FaceplatePalette::cream());
    palette.setColor(QPalette::ButtonText, FaceplatePalette::cream());
    palette.setColor(QPalette::Highlight, FaceplatePalette::amber());
    palette.setColor(QPalette::Link, FaceplatePalette::amber());
    setPalette(palette);
    setAutoFillBackground(true);
    setFont(faceplateFont(14, QFont::Normal));
    QScreen* screen = QGuiApplication::primaryScreen();
    setFixedSize(sheetSize(screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    title_ = faceplateLabel(kSearchTitle, faceplateFont(24, QFont::DemiBold, FaceplateFontDesign::rounded),
                            FaceplatePalette::cream(), this);
    header->addWidget(title_);
    header->addStretch(1);
    progress_ = new QProgressBar(this);
    // An empty range makes the bar a moving busy indicator, as the progress of a request is not
    // measured here.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(60, 8);
    header->addWidget(progress_);
    cancelRequest_ = new CDImportButton(QStringLiteral("Cancel Request"), false, this);
    header->addWidget(cancelRequest_);
    column->addLayout(header);

    modes_ = new QStackedWidget(this);
    // This call also sets the field, link, note and results members, which the connections and
    // first refreshes below dereference.
    searchPane_ = buildSearchPane();
    modes_->addWidget(searchPane_);
    // Without a browser the user still gets the address, in the sheet's own message line.
    editor_ = new CDDiscogsReviewEditor([this](const QUrl& url) { lookup_->openPage(url); }, this);
    modes_->addWidget(editor_);
    column->addWidget(modes_, 1);

    message_ = faceplateLabel({}, cdCalloutFont(), FaceplatePalette::cream(), this);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // One text line stays reserved while there is no message, so the panes above don't shift when
    // a short one appears.
    message_->setMinimumHeight(message_->fontMetrics().height());
    column->addWidget(message_);

    auto* footer = new QHBoxLayout;
    cancel_ = new CDImportButton(QStringLiteral("Cancel"), false, this);
    chooseAnother_ = new CDImportButton(QStringLiteral("Choose Another Release"), false, this);
    confirm_ = new CDImportButton(QStringLiteral("Confirm This CD Release"), true, this);
    footer->addWidget(cancel_);
    footer->addWidget(chooseAnother_);
    footer->addStretch(1);
    footer->addWidget(confirm_);
    column->addLayout(footer);

    connect(cancelRequest_, &QPushButton::clicked, this, &CDDiscogsSheet::cancelRequest);
    connect(cancel_, &QPushButton::clicked, this, &CDDiscogsSheet::cancel);
    connect(chooseAnother_, &QPushButton::clicked, this, &CDDiscogsSheet::chooseAnotherRelease);
    connect(confirm_, &QPushButton::clicked, this, &CDDiscogsSheet::confirm);
    // Edits travel from the editor to the lookup, which holds the review. When the lookup reports
    // a change, refreshMode() hands its review back to the editor.
    connect(editor_, &CDDiscogsReviewEditor::reviewEdited, this,
            [this](const CDDiscogsReview& review) { lookup_->setReview(review); });
    connect(editor_, &CDDiscogsReviewEditor::chooseArtworkRequested, this, [this] { lookup_->chooseLocalCover(); });

    CDDiscogsLookup* l = lookup_.data();
    connect(l, &CDDiscogsLookup::reviewChanged, this, &CDDiscogsSheet::refreshMode);
    connect(l, &CDDiscogsLookup::busyChanged, this, &CDDiscogsSheet::refreshBusy);
    connect(l, &CDDiscogsLookup::resultsChanged, this, &CDDiscogsSheet::refreshResults);
    connect(l, &CDDiscogsLookup::messageChanged, this, &CDDiscogsSheet::refreshMessage);
    // Message and error share one label, so a change in either has to work out again which of them
    // shows.
    connect(l, &CDDiscogsLookup::errorChanged, this, &CDDiscogsSheet::refreshMessage);
    // setText() does not emit textEdited, the signal that carries typing to the lookup, so a value
    // coming from the lookup is not sent back to it.
    connect(l, &CDDiscogsLookup::artistChanged, this, [this] { artistField_->setText(lookup_->artist()); });
    connect(l, &CDDiscogsLookup::albumChanged, this, [this] { albumField_->setText(lookup_->album()); });
    connect(l, &CDDiscogsLookup::releaseInputChanged, this,
            [this] { releaseField_->setText(lookup_->releaseInput()); });
    connect(l, &CDDiscogsLookup::tokenChanged, this, [this] { tokenField_->setText(lookup_->token()); });
    connect(l, &CDDiscogsLookup::tokenForSessionChanged, this, &CDDiscogsSheet::refreshTokenNote);

    // The signals report only later changes. What the lookup already holds when the sheet is built
    // has to be copied in here.
    artistField_->setText(l->artist());
    albumField_->setText(l->album());
    releaseField_->setText(l->releaseInput());
    tokenField_->setText(l->token());
    refreshMessage();
    refreshTokenNote();
    refreshResults();
    // Setting this before refreshMode() keeps a sheet that opens on an existing review from
    // counting as a mode change; the opening focus is left to OpeningFocus.
    showsReviewMode_ = isReviewMode();
    refreshMode();
    refreshBusy();
    // Each presentation opens on its first control, seen, in either mode.
    new OpeningFocus(*this);
}

CDDiscogsSheet::~CDDiscogsSheet()
{
    // The pointer is null if the lookup was destroyed first. The cancel runs in the destructor's
    // body, while the members and child widgets that a resulting signal would refresh still exist.
    if (lookup_)
        lookup_->cancelRequest();
}

// Builds the pane once and stores in members the widgets that are refreshed later; the buttons
// that need no refresh stay local and are captured by their connections.
QWidget* CDDiscogsSheet::buildSearchPane()
{
    auto* pane = new QWidget(this);
    auto* column = flatLayout<QVBoxLayout>(pane, 14);

    auto* knownRow = new QHBoxLayout;
    releaseField_ = sheetField(QStringLiteral("Release ID, release URL, or [r123]"), pane);
    auto* fetch = new CDImportButton(QStringLiteral("Fetch Release"), false, pane);
    knownRow->addWidget(releaseField_, 1);
    knownRow->addWidget(fetch);
    column->addWidget(new CDImportPanel(QStringLiteral("Known release"), std::nullopt, inset(knownRow, pane), pane));

    auto* searchColumn = new QVBoxLayout;
    searchColumn->setSpacing(10);
    auto* searchRow = new QHBoxLayout;
    artistField_ = sheetField(QStringLiteral("Artist"), pane);
    albumField_ = sheetField(QStringLiteral("Album"), pane);
    auto* search = new CDImportButton(QStringLiteral("Search"), false, pane);
    searchRow->addWidget(artistField_, 1);
    searchRow->addWidget(albumField_, 1);
    searchRow->addWidget(search);
    searchColumn->addLayout(searchRow);
    tokenField_ = sheetField(QStringLiteral("Discogs personal token (required for search)"), pane);
    tokenField_->setEchoMode(QLineEdit::Password);
    searchColumn->addWidget(tokenField_);
    auto* tokenRow = new QHBoxLayout;
    auto* useCapture = new CDImportButton(QStringLiteral("Use Quorvel Token"), false, pane);
    auto* saveToken = new CDImportButton(QStringLiteral("Save CD Token"), false, pane);
    tokenLink_ = faceplateLink(QStringLiteral("Discogs token settings"), cdCalloutFont(), pane);
    connect(tokenLink_, &QLabel::linkActivated, this, [this] { lookup_->openPage(QUrl(kDeveloperSettings)); });
    tokenRow->addWidget(useCapture);
    tokenRow->addWidget(saveToken);
    tokenRow->addWidget(tokenLink_);
    tokenRow->addStretch(1);
    searchColumn->addLayout(tokenRow);
    tokenNote_ = faceplateLabel({}, cdCaptionFont(), FaceplatePalette::labelGrey(), pane);
    tokenNote_->setWordWrap(true);
    searchColumn->addWidget(tokenNote_);
    column->addWidget(
        new CDImportPanel(QStringLiteral("Search CD editions"), std::nullopt, inset(searchColumn, pane), pane));

    auto* scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Each result's button takes the focus and scrolls into view; the list is no Tab stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    keepFocusInView(*scroll);
    resultsList_ = new QWidget(scroll);
    resultsLayout_ = new QVBoxLayout(resultsList_);
    // The right margin keeps the rows 8 clear of the scroll bar, which is always shown.
    resultsLayout_->setContentsMargins(0, 0, 8, 0);
    resultsLayout_->setSpacing(10);
    // This stretch pushes the rows to the top and must stay the last item: refreshResults() clears
    // down to it and inserts new rows just before it.
    resultsLayout_->addStretch(1);
    scroll->setWidget(resultsList_);
    column->addWidget(scroll, 1);

    auto* explanation = faceplateLabel(QStringLiteral("Discogs cannot identify a pressing from the audio TOC alone. "
                                                      "Check country, catalogue number, barcode, and your physical copy."),
                                       cdCalloutFont(), FaceplatePalette::labelGrey(), pane);
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    // textEdited fires for the user's edits and not for setText(), so these four connections carry
    // input one way, to the lookup.
    connect(releaseField_, &QLineEdit::textEdited, this, [this](const QString& t) { lookup_->setReleaseInput(t); });
    connect(artistField_, &QLineEdit::textEdited, this, [this](const QString& t) { lookup_->setArtist(t); });
    connect(albumField_, &QLineEdit::textEdited, this, [this](const QString& t) { lookup_->setAlbum(t); });
    connect(tokenField_, &QLineEdit::textEdited, this, [this](const QString& t) { lookup_->setToken(t); });
    connect(fetch, &QPushButton::clicked, this, [this] { lookup_->loadRelease(); });
    // Return and the keypad's Enter in the release field fetch, as in the album capture sheet.
    connect(releaseField_, &QLineEdit::returnPressed, fetch, &QPushButton::click);
    connect(search, &QPushButton::clicked, this, [this] { lookup_->search(); });
    connect(useCapture, &QPushButton::clicked, this, [this] { lookup_->useAlbumCaptureToken(); });
    connect(saveToken, &QPushButton::clicked, this, [this] { lookup_->saveToken(); });
    // The keyring may wait on its unlock prompt; its buttons rest until it answers.
    connect(lookup_.data(), &CDDiscogsLookup::keyringPendingChanged, this, [useCapture, saveToken](bool pending) {
        useCapture->setEnabled(!pending);
        saveToken->setEnabled(!pending);
    });
    return pane;
}

void CDDiscogsSheet::refreshResults()
{
    // Stops at one item, the trailing stretch. takeAt() hands the item over to the caller, so both
    // the row widget, with its labels and button, and the layout item are deleted here.
    while (resultsLayout_->count() > 1) {
        QLayoutItem* item = resultsLayout_->takeAt(0);
        delete item->widget();
        delete item;
    }
    // New rows join the end of the window's focus chain, after the sheet's footer: each goes back
    // where it shows, in the list, after the one above it (the list itself takes no focus).
    QWidget* previous = tokenLink_;
    for (const CDDiscogsSearchResult& result : lookup_->results()) {
        auto* row = new ResultRow(resultsList_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 10, 10, 10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(faceplateLabel(result.title, cdHeadlineFont(), FaceplatePalette::cream(), row));
        texts->addWidget(faceplateLabel(result.summary(), cdCaptionFont(), FaceplatePalette::labelGrey(), row));
        texts->addWidget(faceplateLabel(QStringLiteral("Release ") + QString::number(result.id),
                                        faceplateFont(10, QFont::Normal, FaceplateFontDesign::monospaced),
                                        FaceplatePalette::cream(), row));
        line->addLayout(texts, 1);
        auto* review = new CDImportButton(QStringLiteral("Review Edition"), false, row);
        review->setProperty("releaseID", QVariant::fromValue<qint64>(result.id));
        // The id is captured by value because the click comes long after the loop's reference to
        // the result has ended.
        connect(review, &QPushButton::clicked, this, [this, id = result.id] { lookup_->loadRelease(id); });
        line->addWidget(review, 0, Qt::AlignVCenter);
        // The index just before the stretch keeps the lookup's order: with only the stretch
        // present the first row goes in at 0, the next at 1.
        resultsLayout_->insertWidget(resultsLayout_->count() - 1, row);
        setTabOrder(previous, review);
        previous = review;
    }
}

bool CDDiscogsSheet::isReviewMode() const
{
    // The mode is read from the lookup each time; showsReviewMode_ only remembers which mode was
    // last put on screen.
    return lookup_->review().has_value();
}

void CDDiscogsSheet::refreshMode()
{
    const std::optional<CDDiscogsReview>& review = lookup_->review();
    // Without a review the editor is left as it was, since the stack is about to hide it.
    if (review) {
        lastShownReview_ = review;
        editor_->setReview(*review);
    }
    const bool reviewMode = review.has_value();
    // A review that merely changes, as when the user edits it, is no mode change; otherwise each
    // edit would throw the focus back to the first control. The flag stays set until placeFocus()
    // uses it, so a review that arrives while the lookup is still busy moves the focus once the
    // request ends.
    if (reviewMode != showsReviewMode_) {
        showsReviewMode_ = reviewMode;
        modeChanged_ = true;
    }
    // The page must be switched before placeFocus() runs, because that looks for its target in the
    // current page.
    modes_->setCurrentWidget(reviewMode ? static_cast<QWidget*>(editor_) : searchPane_);
    title_->setText(reviewMode ? kReviewTitle : kSearchTitle);
    setWindowTitle(title_->text());
    chooseAnother_->setVisible(reviewMode);
    confirm_->setVisible(reviewMode);
    refreshFooter();
    placeFocus();
}

void CDDiscogsSheet::refreshBusy()
{
    const bool busy = lookup_->busy();
    // Disabling the content drops the focus it holds; it comes back once the request is over.
    if (busy && searchPane_->isEnabled() && editor_->isEnabled()) {
        // Reached only when a request begins, while both panes are still enabled; a repeated busy
        // signal would find the focus already gone and lose the note. Focus outside the panes, on
        // Cancel for instance, is not noted, as disabling them does not take it away.
        QWidget* holder = focusWidget();
        focusBeforeBusy_ = holder && modes_->isAncestorOf(holder) ? holder : nullptr;
    }
    progress_->setVisible(busy);
    cancelRequest_->setVisible(busy);
    // The panes are disabled as a whole, while Cancel and Cancel Request lie outside them and stay
    // usable. Enabling them again has to come before placeFocus(), which passes over a disabled
    // target.
    searchPane_->setEnabled(!busy);
    editor_->setEnabled(!busy);
    refreshFooter();
    placeFocus();
}

void CDDiscogsSheet::placeFocus()
{
    // Returning before the notes are cleared keeps them for the call that follows the end of the
    // request.
    if (lookup_->busy())
        return;
    QWidget* pane = modes_->currentWidget();
    QWidget* target = nullptr;
    // A mode change wins, since the noted control belongs to the page that was left. Otherwise the
    // noted control gets the focus back, unless the focus is already somewhere in the page. If it
    // was a result's button and its row has since been replaced, the guarded pointer is null and
    // the focus stays where it is.
    if (modeChanged_)
        target = firstTabStop(*pane);
    else if (focusBeforeBusy_ && !pane->isAncestorOf(focusWidget()))
        target = focusBeforeBusy_;
    modeChanged_ = false;
    focusBeforeBusy_ = nullptr;
    // Before the sheet is shown nothing is focused here, though the notes above are still cleared.
    if (target && isVisible() && target->isVisible() && target->isEnabled())
        focusVisibly(*target);
}

void CDDiscogsSheet::refreshMessage()
{
    // An error covers the message without removing it; once the error is cleared, the next refresh
    // shows the lookup's message again.
    message_->setText(lookup_->error().value_or(lookup_->message()));
}

void CDDiscogsSheet::refreshTokenNote()
{
    const QString kept = lookup_->tokenForSession()
        ? kDiscogsTokenForSession
        : QStringLiteral("The CD token stays in the system keyring.");
    tokenNote_->setText(kept + QStringLiteral(" Existing Quorvel credentials are never changed."));
}

void CDDiscogsSheet::refreshFooter()
{
    // Both the mode and the busy refresh come through here, so the two buttons follow either
    // change.
    chooseAnother_->setEnabled(!lookup_->busy());
    confirm_->setEnabled(canConfirm());
}

bool CDDiscogsSheet::canConfirm() const
{
    return lookup_->canConfirm();
}

// When the lookup refuses, the sheet stays open with its review. On success accept() leads to
// done(), like the other ways of closing.
void CDDiscogsSheet::confirm()
{
    // A click may arrive queued after the state moved on: the lookup checks again.
    if (lookup_->confirmReview(onApply_))
        accept();
}

void CDDiscogsSheet::cancel()
{
    // reject() reaches done(), which cancels again, so cancelRequest() has to accept repeated
    // calls and calls with nothing running.
    lookup_->cancelRequest();
    reject();
}

void CDDiscogsSheet::cancelRequest()
{
    lookup_->cancelRequest();
}

void CDDiscogsSheet::chooseAnotherRelease()
{
    // Only asks the lookup; the page changes when reviewChanged reports that the review is gone.
    lookup_->chooseAnotherRelease();
}

CDImportButton* CDDiscogsSheet::button(const QString& title) const
{
    // Searches the whole sheet, the editor and the result rows included, and gives null when no
    // title matches. Result buttons share one title, so only the first of them can be found this
    // way; resultButtons() returns them all.
    for (CDImportButton* b : findChildren<CDImportButton*>()) {
        if (b->text() == title)
            return b;
    }
    return nullptr;
}

QLineEdit* CDDiscogsSheet::searchField(const QString& placeholder) const
{
    // Looks in the search pane alone, so a field of the review editor with the same placeholder is
    // not returned. The text must match exactly, else the result is null.
    for (QLineEdit* f : searchPane_->findChildren<QLineEdit*>()) {
        if (f->placeholderText() == placeholder)
            return f;
    }
    return nullptr;
}

QList<CDImportButton*> CDDiscogsSheet::resultButtons() const
{
    // The rows are created in the lookup's order as children of the list, so the buttons come back
    // in that order too.
    QList<CDImportButton*> buttons;
    for (CDImportButton* b : resultsList_->findChildren<CDImportButton*>())
        buttons.append(b);
    return buttons;
}

// Gets the keys that the focused control did not consume. QDialog would answer Return by clicking
// its default button, so Return and Enter stop here; Escape takes the same path as the Cancel
// button.
void CDDiscogsSheet::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept(); // Return confirms nothing here (the release field has fetched already)
        return;
    case Qt::Key_Escape:
        event->accept();
        cancel();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void CDDiscogsSheet::closeEvent(QCloseEvent* event)
{
    // Covers closing from the window's frame. QDialog then rejects a visible dialog, which brings
    // it to done() as well.
    lookup_->cancelRequest();
    QDialog::closeEvent(event);
}

void CDDiscogsSheet::done(int result)
{
    // accept() and reject() both end here, so a request still running is cancelled before the
    // dialog hides, whatever the result.
    lookup_->cancelRequest();
    QDialog::done(result);
}

} // namespace quorvel
