/*
 * Tests the sheet that describes an album, both for a new project, with release lookup, cover and
 * a confirming tick, and for editing a saved one. The fixture builds a view model on in-memory
 * settings and secrets, a scripted file chooser and a local HTTPS server. A test presents the
 * sheet, works its controls or sets state in the model, handles events, and then checks the sheet,
 * the draft and the document. Input goes into the model's draft or its lookup, and confirming or
 * saving turns the draft into a document. The model outlives each sheet shown in a test, so lookup
 * text and other state can carry over from one presentation to the next.
 */
#include "capture/ui/capture_metadata_sheet.h"

#include "capture/model/capture_fixtures.h"
#include "capture/model/capture_layout_editing.h"
#include "capture/ui/capture_layout_editor.h"
#include "capture/ui/capture_panel.h"
#include "capture/workflow/capture_release_lookup.h"
#include "capture/workflow/capture_view_model.h"
#include "platform/settings_store.h"
#include "support/capture_release_lookup_test_access.h"
#include "support/capture_view_model_test_access.h"
#include "support/https_test_server.h"
#include "support/image_fixtures.h"
#include "support/layout_checks.h"
#include "support/link_keys.h"
#include "support/scripted_file_chooser.h"
#include "support/test_fonts.h"
#include "support/virtual/memory_secret_store.h"
#include "support/virtual/virtual_desktop_services.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

using test::HttpsTestResponse;
using test::HttpsTestServer;
using test::pngOf;
using Field = CaptureMetadataSheet::AlbumField;

// The names under which the tests look for the stored token. They have to match those the lookup
// stores it under, or the checks would find nothing.
const QString kService = QStringLiteral("com.marlowick.quorvel.discogs");
const QString kAccount = QStringLiteral("personal-token");

using test::shown;

// The capture model with a project library, a keyring in memory and a loopback Discogs.
class MetadataSheetTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(library.isValid());
        // The library path goes into the settings before the model is built on them.
        settings.setValue(QString::fromLatin1(CaptureStorage::kLibraryBookmarkKey), library.path());
        CaptureViewModelServices services;
        // Secrets and desktop are shared pointers, so the fixture can still look into them after
        // the services have been moved into the model.
        services.secrets = secrets;
        services.desktop = desktop;
        // The address for requests and the address for pages both lead to the local server, so
        // neither lookups nor links go out to the real service.
        services.discogs = DiscogsEndpoints {server.origin(), server.url(QStringLiteral("/"))};
        model = std::make_unique<CaptureViewModel>(nullptr, settings, chooser, std::move(services));
    }

    // The sheet is built on a reference to the model, so it is destroyed while the model still
    // stands.
    void TearDown() override { sheet.reset(); }

    // Shows a fresh sheet in place of the one before. With `isNew` the model begins a new project
    // first; without it the caller must already have set the document, the draft and the editor
    // flag. The new sheet is built before the old one is destroyed, so for a moment both exist on
    // the same model.
    CaptureMetadataSheet& present(bool isNew)
    {
        if (isNew)
            model->beginNewProject();
        sheet = std::make_unique<CaptureMetadataSheet>(*model, isNew);
        // Qt then treats the sheet as shown, with layout and visibility as usual, but puts no
        // window on the screen.
        sheet->setAttribute(Qt::WA_DontShowOnScreen);
        sheet->prepareToShow();
        sheet->show();
        settle();
        return *sheet;
    }

    // Handling events can give rise to further ones, such as a layout after a text change, so
    // three rounds are run. It doesn't wait for an answer from the server; that is what fetched()
    // is for.
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // Gives false if the lookup is still busy after 15 seconds. It is true at once when no request
    // was started, so a test that depends on one has to check isFetching() beforehand.
    bool fetched() { return QTest::qWaitFor([this] { return !model->releaseLookup().isFetching(); }, 15000); }

    // Types into a field as a user would: focus, then key presses.
    static void type(QLineEdit* field, const QString& text)
    {
        // Nothing is cleared first: the text is added to what the field holds, so typing " II"
        // into "Album" gives "Album II".
        field->setFocus();
        QTest::keyClicks(field, text);
    }

    // Ticks and confirms a draft whose second side is still labelled "?".
    void confirmWithAnUnplacedSide()
    {
        // Artist and title are filled in so that the label is the only thing left to refuse. A new
        // draft has to come with at least two sides for this to work.
        CaptureProject draft = model->draft();
        draft.artist = QStringLiteral("A");
        draft.title = QStringLiteral("B");
        draft.sides[1].label = QStringLiteral("?");
        model->setDraft(draft);
        // The tick comes after the draft is set, because a change to the draft clears it.
        sheet->confirmationToggle()->setChecked(true);
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    }

    // Looks the card up anew on each call, since the list changes as sides are added and removed.
    // An index past the last side throws.
    CaptureSideCard* card(int index) const { return sheet->layoutEditor()->sideCards().at(std::size_t(index)); }

    // Shows whether a project has reached the disk: one confirmed project makes one folder, a
    // refused one none.
    QStringList projectFolders() const
    {
        return QDir(library.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    HttpsTestServer server;
    QTemporaryDir library;
    MemorySettingsStore settings;
    ScriptedFileChooser chooser;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<RecordingDesktopServices> desktop = std::make_shared<RecordingDesktopServices>();
    // Declared after the things it is built on, and the sheet after it. Members are destroyed in
    // reverse order, so the model goes before the chooser, settings and server it uses.
    std::unique_ptr<CaptureViewModel> model;
    std::unique_ptr<CaptureMetadataSheet> sheet;
};

TEST_F(MetadataSheetTest, AProjectDescribedByHandIsConfirmedAfterTheTick)
{
    present(true);
    EXPECT_EQ(sheet->titleLabel()->text(), "New Capture");
    EXPECT_EQ(sheet->width(), 880);
    EXPECT_FALSE(sheet->isConfirmed());
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    EXPECT_EQ(sheet->albumPanel()->trailingLabel()->text(), "MANUAL RELEASE");

    type(sheet->albumField(Field::artist), QStringLiteral("Nina Simone"));
    type(sheet->albumField(Field::title), QStringLiteral("Pastel Blues"));
    type(sheet->albumField(Field::genres), QStringLiteral(" Jazz ; Soul;"));
    // Setting the index from code doesn't send `activated`, which Qt keeps for a choice made by
    // the user, so the test sends it as well.
    sheet->sourceMenu()->setCurrentIndex(2);
    emit sheet->sourceMenu()->activated(2);
    // Return in a field neither confirms nor closes.
    QTest::keyClick(sheet->albumField(Field::title), Qt::Key_Return);
    QTest::keyClick(sheet->albumField(Field::title), Qt::Key_Enter);
    settle();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(model->document());

    EXPECT_EQ(model->draft().artist, "Nina Simone");
    EXPECT_EQ(model->draft().title, "Pastel Blues");
    // Split at the semicolons, the text gives " Jazz ", " Soul" and an empty piece after the last
    // one. The pieces are trimmed, and the empty one stays in the draft.
    EXPECT_EQ(model->draft().genres, (std::vector<QString> {"Jazz", "Soul", ""}));
    EXPECT_EQ(model->draft().source, CaptureSource::tape);
    // The field keeps what was typed; the model holds the trimmed pieces.
    EXPECT_EQ(sheet->albumField(Field::genres)->text(), " Jazz ; Soul;");

    sheet->confirmationToggle()->setChecked(true);
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(model->document()) << model->error().value_or(QString()).toStdString();
    EXPECT_EQ(model->document()->project.title, "Pastel Blues");
    EXPECT_EQ(model->document()->project.sides.size(), 2u);
    EXPECT_FALSE(model->showsNewProject());
    EXPECT_EQ(projectFolders().size(), 1);
}

TEST_F(MetadataSheetTest, ALoopbackReleaseIsFetchedWhileTheSheetWaitsThenConfirmed)
{
    // The cover's address is put together from the running server's own, so the image is fetched
    // from there too.
    server.respond("/releases/123", HttpsTestResponse::withBody(200, QByteArray(R"({"id": 123, "title": "Rumours",
        "artists": [{"name": "Fleetwood Mac"}], "year": 1977, "genres": ["Rock"],
        "tracklist": [{"position": "A1", "title": "Second Hand News"}, {"position": "B1", "title": "The Chain"}],
        "images": [{"type": "primary", "uri": ")") + server.url(QStringLiteral("/cover.png")).toString().toUtf8()
        + R"("}]})"));
    server.respond("/cover.png", HttpsTestResponse::withBody(200, pngOf(64, 64)));
    present(true);
    type(sheet->tokenField(), QStringLiteral("typed-token"));
    EXPECT_EQ(sheet->tokenField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(model->releaseLookup().token(), "typed-token");
    // Typing alone stores nothing anywhere.
    EXPECT_FALSE(secrets->value(kService, kAccount).has_value());

    // The server has an answer for /releases/123 only, so the number has to be taken out of the
    // brackets for the fetch to succeed.
    type(sheet->releaseField(), QStringLiteral("[r123]"));
    QTest::mouseClick(sheet->fetchButton(), Qt::LeftButton);
    ASSERT_TRUE(model->releaseLookup().isFetching());
    // Starting the fetch is what stores the token: after typing it was not there, and now it is,
    // before any answer has come.
    EXPECT_EQ(secrets->value(kService, kAccount), "typed-token");
    // While the request runs: no cancelling, no editing, no confirming even with the tick.
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    EXPECT_TRUE(shown(sheet->fetchIndicator()));
    for (CapturePanel* panel : {sheet->discogsPanel(), sheet->albumPanel(), sheet->layoutPanel()})
        EXPECT_FALSE(panel->isEnabled()) << panel->title().toStdString();
    sheet->confirmationToggle()->setChecked(true);
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // Escape would be another way to cancel, so it must do nothing either while the request runs.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());

    ASSERT_TRUE(fetched());
    settle();
    // The end of the request clears the tick too.
    EXPECT_FALSE(sheet->isConfirmed());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    EXPECT_FALSE(shown(sheet->fetchIndicator()));
    EXPECT_EQ(sheet->albumField(Field::artist)->text(), "Fleetwood Mac");
    EXPECT_EQ(sheet->albumField(Field::releaseID)->text(), "123");
    EXPECT_EQ(sheet->albumPanel()->trailingLabel()->text(), "RELEASE 123");
    EXPECT_EQ(sheet->layoutEditor()->warningLabel()->text(), CaptureReleaseLookup::kCheckDraft);
    // The positions A1 and B1 make two sides with one track each, so the second card's first row
    // holds "The Chain".
    ASSERT_EQ(sheet->layoutEditor()->sideCards().size(), 2u);
    EXPECT_EQ(card(1)->trackRows().at(0)->titleField()->text(), "The Chain");
    // Only the end of the fetch was waited for, so the cover has to be in by the time the lookup
    // counts as finished.
    EXPECT_TRUE(shown(sheet->coverRow()->thumbnail()));
    EXPECT_EQ(sheet->coverRow()->chooseButton()->text(), "Replace cover image…");
    EXPECT_FALSE(shown(sheet->coverRow()->noCoverLabel()));
    test::saveWidgetScreenshot(*sheet, QStringLiteral("capture-metadata-sheet-release"));

    sheet->confirmationToggle()->setChecked(true);
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(model->document()) << model->error().value_or(QString()).toStdString();
    EXPECT_EQ(model->document()->project.discogsReleaseID, 123);
    EXPECT_TRUE(model->document()->project.artworkPath.has_value());
    EXPECT_FALSE(model->showsNewProject());
}

TEST_F(MetadataSheetTest, AnyDraftChangeOrFetchStateChangeClearsTheTick)
{
    // One action per case, with `clears` saying whether it must take the tick away. What counts is
    // a change to the draft or to the fetching state: choosing the same source again or typing a
    // search term is neither. The cover is held beside the draft, so setting it keeps the tick
    // too.
    struct Case {
        const char* change;
        std::function<void(MetadataSheetTest&)> act;
        bool clears;
    } cases[] = {
        {"nothing", [](auto&) {}, false},
        {"a character in Artist", [](auto& t) { type(t.sheet->albumField(Field::artist), "x"); }, true},
        {"another audio source",
            [](auto& t) {
                // A new draft starts with the source at index 0, so 1 is a change, while the next
                // case sends 0 and changes nothing.
                t.sheet->sourceMenu()->setCurrentIndex(1);
                emit t.sheet->sourceMenu()->activated(1);
            },
            true},
        {"the same audio source again", [](auto& t) { emit t.sheet->sourceMenu()->activated(0); }, false},
        {"a side label", [](auto& t) { type(t.card(0)->labelField(), "2"); }, true},
        {"a track title", [](auto& t) { type(t.card(1)->trackRows().at(0)->titleField(), "!"); }, true},
        {"a side added", [](auto& t) { QTest::mouseClick(t.sheet->layoutEditor()->addSideButton(), Qt::LeftButton); },
            true},
        {"a search starting",
            [](auto& t) {
                // Set on the lookup and not typed into the sheet, so that the search is what
                // clears the tick.
                t.model->releaseLookup().setSearchArtist(QStringLiteral("Can"));
                t.model->releaseLookup().setToken(QStringLiteral("token"));
                t.model->releaseLookup().searchReleases();
            },
            true},
        {"a search ending",
            [](auto& t) {
                t.model->releaseLookup().setSearchArtist(QStringLiteral("Can"));
                t.model->releaseLookup().setToken(QStringLiteral("token"));
                t.model->releaseLookup().searchReleases();
                // Waiting inside the action lets the request run to its end before the tick is
                // checked, so this case sees the fetching state both start and stop.
                t.fetched();
            },
            true},
        {"the search field typed into", [](auto& t) { type(t.sheet->searchArtistField(), "Can"); }, false},
        {"the cover chosen",
            [](auto& t) { CaptureViewModelTestAccess::setDraftArtwork(*t.model, pngOf(4, 4)); }, false},
    };
    server.respond("/database/search", HttpsTestResponse::withBody(200, R"({"results": []})"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        present(true);
        // Opened before the tick is set, so that the case which types a search term has a visible
        // field to type into.
        sheet->searchToggle()->setChecked(true);
        sheet->confirmationToggle()->setChecked(true);
        c.act(*this);
        settle();
        EXPECT_EQ(sheet->isConfirmed(), !c.clears);
        // A clearing case needs the button off whatever the lookup does. The other cases need it
        // on, provided no request is running.
        EXPECT_EQ(sheet->confirmButton()->isEnabled(), !c.clears && !model->releaseLookup().isFetching());
        // A request that a case has started must end here, or it would run on into the next
        // presentation.
        ASSERT_TRUE(fetched());
    }
}

TEST_F(MetadataSheetTest, FailuresShowUnderThePanelsAndKeepTheSheetOpen)
{
    // The tick is kept in all four cases: a refused action leaves the draft as it was, and a
    // failure alone doesn't clear the tick.
    struct Case {
        const char* step;
        std::function<void(MetadataSheetTest&)> act;
        const char* message;
        bool tickKept;
    } cases[] = {
        {"Fetch Release with nothing to parse",
            [](auto& t) {
                type(t.sheet->releaseField(), "Rumours");
                QTest::mouseClick(t.sheet->fetchButton(), Qt::LeftButton);
            },
            "Enter a Release ID, Discogs release URL, or [r123] reference.", true},
        {"Search without terms",
            [](auto& t) {
                t.sheet->searchToggle()->setChecked(true);
                QTest::mouseClick(t.sheet->searchButton(), Qt::LeftButton);
            },
            "Enter an artist or album title.", true},
        {"a side still labelled ?",
            [](auto& t) {
                // This sets a new draft, which clears the tick made by the loop below, and then
                // ticks again before it confirms.
                t.confirmWithAnUnplacedSide();
            },
            "Assign every track to a physical side before creating the project.", true},
        {"an empty artist",
            [](auto& t) {
                // A new draft has no artist or title yet, so nothing has to be typed for the
                // confirmation to be refused.
                t.sheet->confirmationToggle()->setChecked(true);
                QTest::mouseClick(t.sheet->confirmButton(), Qt::LeftButton);
            },
            "Enter an artist, album title, and at least one side.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        present(true);
        sheet->confirmationToggle()->setChecked(true);
        c.act(*this);
        settle();
        EXPECT_EQ(sheet->errorLabel()->text(), QString::fromUtf8(c.message));
        EXPECT_TRUE(shown(sheet->errorLabel()));
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(model->showsNewProject());
        EXPECT_EQ(sheet->isConfirmed(), c.tickKept);
        EXPECT_FALSE(model->document());
    }
    // Looked at once after all the cases, since none of the refused steps may leave a folder
    // behind.
    EXPECT_TRUE(projectFolders().isEmpty());
}

// Where the user is looking: the failed action's own row, scrolled into view, one red line at a time.
TEST_F(MetadataSheetTest, AFailureShowsBesideItsActionAndInView)
{
    using Place = CaptureMetadataSheet::ErrorPlace;
    server.respond("/releases/404", HttpsTestResponse::withBody(404, "{}"));
    QTemporaryDir files;
    const QString junk = files.filePath(QStringLiteral("cover.jpg"));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The name ends in .jpg but the content is text, so the file can be refused only by looking
    // inside it.
    file.write("not an image");
    file.close();

    // `act` hands back the control it used so that the loop can measure how far the error line is
    // from it, and `place` is the spot the sheet must have picked. With `isNew` false the case
    // runs on the editing form.
    struct Case {
        const char* step;
        bool isNew;
        std::function<QWidget*(MetadataSheetTest&)> act; // returns the action's control
        Place place;
    } cases[] = {
        {"Fetch Release with nothing to parse", true,
            [](auto& t) -> QWidget* {
                type(t.sheet->releaseField(), "Rumours");
                QTest::mouseClick(t.sheet->fetchButton(), Qt::LeftButton);
                return t.sheet->fetchButton();
            },
            Place::lookup},
        {"a release Discogs doesn't know, answered later", true,
            [](auto& t) -> QWidget* {
                // The lookup belongs to the model and still holds "Rumours" from the case before.
                // Without this the typed number would be added to that word.
                t.model->releaseLookup().setReleaseInput(QString());
                type(t.sheet->releaseField(), "404");
                QTest::mouseClick(t.sheet->fetchButton(), Qt::LeftButton);
                EXPECT_TRUE(t.model->releaseLookup().isFetching());
                EXPECT_TRUE(t.fetched());
                // Both failures show in the same place, so the text is needed to tell the server's
                // refusal from an input that holds no ID.
                EXPECT_NE(t.model->error(), CaptureReleaseLookup::kNoReleaseID);
                return t.sheet->fetchButton();
            },
            Place::lookup},
        {"Search without terms", true,
            [](auto& t) -> QWidget* {
                t.sheet->searchToggle()->setChecked(true);
                QTest::mouseClick(t.sheet->searchButton(), Qt::LeftButton);
                return t.sheet->searchButton();
            },
            Place::search},
        {"a bad cover, its button at the bottom edge of the view", true,
            [&junk](auto& t) -> QWidget* {
                QPushButton* choose = t.sheet->coverRow()->chooseButton();
                // With margins of zero the button is scrolled only just into view. An error line
                // below it would then lie outside, unless the sheet scrolls again to show it.
                t.sheet->scrollArea()->ensureWidgetVisible(choose, 0, 0);
                t.chooser.answer(junk);
                QTest::mouseClick(choose, Qt::LeftButton);
                return choose;
            },
            Place::cover},
        {"confirming a side still labelled ?, scrolled to the top", true,
            [](auto& t) -> QWidget* {
                t.confirmWithAnUnplacedSide();
                return t.sheet->confirmationToggle();
            },
            Place::footer},
        {"saving an edit the project check refuses", false,
            [](auto& t) -> QWidget* {
                // The draft has no release ID, so the field is empty and now reads -5, which the
                // project check refuses on saving.
                type(t.sheet->albumField(Field::releaseID), QStringLiteral("-5"));
                QTest::mouseClick(t.sheet->saveButton(), Qt::LeftButton);
                return t.sheet->saveButton();
            },
            Place::footer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // Editing needs a document to save into, so one is put into the model without going
        // through the confirmation. Artist and title are filled in to leave the release ID as the
        // only thing to refuse. The editor flag is set here because present(false) doesn't do it.
        if (!c.isNew) {
            model->beginNewProject();
            CaptureProject draft = model->draft();
            draft.artist = QStringLiteral("Artist");
            draft.title = QStringLiteral("Album");
            model->setDraft(draft);
            CaptureViewModelTestAccess::setDocument(*model, CaptureDocument{draft, library.filePath("Edit.mwquorvel")});
            model->setShowsMetadataEditor(true);
        }
        present(c.isNew);
        // Set once the sheet is up and before the action, so the error line already stands at the
        // end of the content and has to move to the action's place.
        CaptureViewModelTestAccess::setError(*model, QStringLiteral("An earlier failure."));
        settle();
        // A failure from before answers no action of this sheet: it keeps the end of the content.
        EXPECT_EQ(sheet->errorPlace(), Place::end);

        QWidget* action = c.act(*this);
        settle();
        ASSERT_TRUE(model->error());
        EXPECT_EQ(sheet->errorPlace(), c.place);
        QLabel* line = sheet->errorLabel();
        EXPECT_EQ(line->text(), *model->error());
        EXPECT_TRUE(sheet->isVisible());
        // Adds one for each visible label drawn in red. Exactly one means the line has moved and
        // has not been left behind in its former place as well.
        int redLines = 0;
        for (QLabel* label : sheet->findChildren<QLabel*>())
            redLines += shown(label) && label->palette().color(label->foregroundRole()) == FaceplatePalette::red();
        EXPECT_EQ(redLines, 1);

        // Next to its action: directly above or below it.
        const QRect at(line->mapTo(sheet.get(), QPoint()), line->size());
        // Both rectangles are in the sheet's coordinates, so they can be compared even though the
        // two widgets may have different parents.
        const QRect control(action->mapTo(sheet.get(), QPoint()), action->size());
        // If the line starts at or below the control's bottom edge, the gap runs from that edge
        // down to the line, otherwise from the line's bottom down to the control. A line at 130 to
        // 146 under a control at 90 to 120 gives 10; a line at 60 to 76 above it gives 14. If the
        // two overlap, the gap is negative and the next check fails.
        const int gap = at.top() >= control.bottom() ? at.top() - control.bottom() : control.top() - at.bottom();
        EXPECT_GE(gap, 0);
        EXPECT_LE(gap, 48) << "line " << at.top() << "–" << at.bottom() << ", action " << control.top() << "–"
                           << control.bottom();
        // In view: wholly inside the scroll area's visible part, or outside the scroll in the sheet.
        QWidget* viewport = sheet->scrollArea()->viewport();
        const bool scrolled = sheet->scrollArea()->widget()->isAncestorOf(line);
        EXPECT_EQ(scrolled, c.place != Place::footer);
        // Mapping into the viewport takes the scroll position into account, so a line that is
        // scrolled away gets a position outside the viewport's rectangle. The footer doesn't
        // scroll and is checked against the whole sheet.
        QWidget* frame = scrolled ? viewport : static_cast<QWidget*>(sheet.get());
        EXPECT_TRUE(frame->rect().contains(QRect(line->mapTo(frame, QPoint()), line->size())))
            << "scrolled to " << sheet->scrollArea()->verticalScrollBar()->value();
        // `c` refers into the array, so `&c - cases` is the case's index. Two cases share the
        // lookup place and two the footer, and without the index their pictures would overwrite
        // each other.
        test::saveWidgetScreenshot(*sheet, QStringLiteral("capture-metadata-sheet-error-")
                + QString::number(int(c.place)) + QLatin1Char('-') + QString::number(&c - cases));
        CaptureViewModelTestAccess::setError(*model, std::nullopt);
    }
}

TEST_F(MetadataSheetTest, SearchHitsAreRowsThatFetchTheirRelease)
{
    // The second hit has no year, country or format, to see what its detail line does then.
    server.respond("/database/search", HttpsTestResponse::withBody(200, R"j({"results": [
        {"id": 1001, "title": "Can - Tago Mago", "year": "1971", "country": "Germany", "format": ["Vinyl", "LP"]},
        {"id": 1002, "title": "Can - Tago Mago"}]})j"));
    server.respond("/releases/1002", HttpsTestResponse::withBody(200, R"({"id": 1002, "title": "Tago Mago",
        "artists": [{"name": "Can"}], "tracklist": [{"position": "A1", "title": "Paperhouse"}]})"));
    present(true);
    EXPECT_FALSE(sheet->showsSearch());
    EXPECT_FALSE(shown(sheet->searchGroup()));
    sheet->searchToggle()->setChecked(true);
    EXPECT_TRUE(shown(sheet->searchGroup()));
    EXPECT_TRUE(sheet->resultRows().empty());
    type(sheet->tokenField(), QStringLiteral("t"));
    type(sheet->searchAlbumField(), QStringLiteral("Tago Mago"));
    EXPECT_EQ(model->releaseLookup().searchAlbum(), "Tago Mago");
    QTest::mouseClick(sheet->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(fetched());
    settle();
    ASSERT_EQ(sheet->resultRows().size(), 2u);
    // Joins each label's text to its colour, so one comparison checks both. The hit without
    // details still has its second label, with nothing before the bar.
    QStringList lines;
    for (QPushButton* row : sheet->resultRows())
        for (QLabel* label : row->findChildren<QLabel*>())
            lines << label->text() + QLatin1Char('|') + label->palette().color(label->foregroundRole()).name();
        // Titles in amber, details in grey.
    EXPECT_EQ(lines,
        QStringList({"1001 · Can - Tago Mago|#ffa625", "1971 · Germany · Vinyl, LP|#96968c",
            "1002 · Can - Tago Mago|#ffa625", "|#96968c"}));
    test::saveWidgetScreenshot(*sheet, QStringLiteral("capture-metadata-sheet-search"));

    // The whole row is the button. The server answers only for release 1002, so a row that fetched
    // a different one would not fill the draft.
    QTest::mouseClick(sheet->resultRows()[1], Qt::LeftButton);
    EXPECT_TRUE(model->releaseLookup().isFetching());
    ASSERT_TRUE(fetched());
    EXPECT_EQ(model->draft().discogsReleaseID, 1002);
    // The title comes from the fetched release and not from the hit, which read "Can - Tago Mago".
    EXPECT_EQ(model->draft().title, "Tago Mago");

    // A new presentation starts with the search collapsed.
    present(true);
    EXPECT_FALSE(shown(sheet->searchGroup()));
}

TEST_F(MetadataSheetTest, TheTokenLinkOpensTheConfiguredSitesSettingsPage)
{
    const QUrl page = server.url(QStringLiteral("/settings/developers"));
    present(true);
    ASSERT_TRUE(test::followLinkByKeyboard(sheet->tokenLink()));
    EXPECT_EQ(desktop->openedAddresses(), std::vector<QUrl>{page});
    // The link must be reachable with Tab from either side, and following it again opens the page
    // again, hence two entries.
    ASSERT_TRUE(test::followLinkByKeyboard(sheet->tokenLink(), test::TabDirection::backward));
    EXPECT_EQ(desktop->openedAddresses(), (std::vector<QUrl>{page, page}));
    EXPECT_FALSE(model->error());

    // No browser: the sheet says so under the link, with the address to copy.
    desktop->setOpensAddresses(false);
    // The signal carries just "settings", yet the message below has to name the full page, so the
    // address must come from the configured site and not from the link.
    emit sheet->tokenLink()->linkActivated(QStringLiteral("settings"));
    settle();
    EXPECT_EQ(sheet->errorPlace(), CaptureMetadataSheet::ErrorPlace::token);
    EXPECT_TRUE(shown(sheet->errorLabel()));
    EXPECT_EQ(sheet->errorLabel()->text(), openAddressFailedText(page));
    // The address stands last, after a space, so no full stop sticks to it when it is copied.
    EXPECT_TRUE(sheet->errorLabel()->text().endsWith(QLatin1Char(' ') + page.toString()));
    EXPECT_TRUE(sheet->errorLabel()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
}

// Where no keyring runs, a fetch goes out with the typed token and the note under the token says
// it lasts until Quorvel quits; the note fits under each desktop font.
TEST_F(MetadataSheetTest, WhereNoKeyringRunsTheNoteSaysTheTokenLastsForThisRun)
{
    // Reading and writing both fail as unavailable, so the token can be neither found nor stored.
    for (auto operation : {MemorySecretStore::Operation::read, MemorySecretStore::Operation::write})
        secrets->failWith(operation, SecretStatus::failure(SecretStatus::Kind::unavailable, 7, QStringLiteral("x")));
    server.respond("/releases/5", HttpsTestResponse::withBody(200, R"({"id": 5, "title": "Rumours",
        "artists": [{"name": "Fleetwood Mac"}], "tracklist": [{"position": "A1", "title": "Dreams"}]})"));
    present(true);
    // The usual note still stands at this point. The sheet changes it after the fetch has run into
    // the missing keyring, not on being shown.
    EXPECT_EQ(sheet->tokenNote()->text(), CaptureMetadataSheet::kTokenNote);
    type(sheet->tokenField(), QStringLiteral("session-token"));
    type(sheet->releaseField(), QStringLiteral("5"));
    QTest::mouseClick(sheet->fetchButton(), Qt::LeftButton);
    ASSERT_TRUE(fetched());
    settle();
    EXPECT_FALSE(model->error());
    EXPECT_EQ(sheet->albumField(Field::artist)->text(), "Fleetwood Mac");
    // One request went out, and its header carries the typed token although it could not be
    // stored.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Discogs token=session-token");
    EXPECT_EQ(sheet->tokenNote()->text(), CaptureMetadataSheet::kSessionTokenNote);
    EXPECT_TRUE(sheet->tokenNote()->text().startsWith(
        QStringLiteral("No system keyring is running, so this token is used until Quorvel quits.")));

    // A font that isn't installed is skipped, so how many fonts are checked depends on the
    // machine.
    for (const test::DesktopFont& font : test::desktopFonts()) {
        if (!test::fontFamilyInstalled(font.family))
            continue;
        SCOPED_TRACE(font.family.toStdString());
        test::ApplicationFontScope scope(font);
        // No fetch is made under this font, yet the new sheet must show the session note at once:
        // what was learned about the keyring lasts longer than the sheet that learned it.
        present(true);
        ASSERT_TRUE(shown(sheet->tokenNote()));
        EXPECT_EQ(sheet->tokenNote()->text(), CaptureMetadataSheet::kSessionTokenNote);
        const QStringList faults = test::clippedChildren(*sheet);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        test::saveWidgetScreenshot(*sheet, QStringLiteral("capture-metadata-sheet-session-token-")
                                               + QString::fromStdString(test::fontTag(font)));
    }
}

TEST_F(MetadataSheetTest, TheCoverRowChoosesReplacesAndReportsABadImage)
{
    QTemporaryDir files;
    const QString good = files.filePath(QStringLiteral("cover.png"));
    const QString bad = files.filePath(QStringLiteral("cover.jpg"));
    // The size is unusual enough to recognise the image again when the stored bytes are decoded
    // below.
    QImage(30, 20, QImage::Format_RGB32).save(good);
    QFile junk(bad);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an image");
    junk.close();

    present(true);
    CaptureCoverRow& row = *sheet->coverRow();
    EXPECT_EQ(row.chooseButton()->text(), "Choose cover image…");
    EXPECT_TRUE(shown(row.noCoverLabel()));
    EXPECT_FALSE(shown(row.thumbnail()));

    // An empty answer is a chooser that was cancelled, which must leave the row as it was.
    chooser.answer(std::nullopt);
    QTest::mouseClick(row.chooseButton(), Qt::LeftButton);
    EXPECT_FALSE(model->draftArtwork());
    EXPECT_EQ(row.chooseButton()->text(), "Choose cover image…");

    chooser.answer(good);
    QTest::mouseClick(row.chooseButton(), Qt::LeftButton);
    ASSERT_TRUE(model->draftArtwork());
    EXPECT_EQ(QImage::fromData(*model->draftArtwork()).size(), QSize(30, 20));
    EXPECT_EQ(row.chooseButton()->text(), "Replace cover image…");
    EXPECT_FALSE(shown(row.noCoverLabel()));
    EXPECT_TRUE(shown(row.thumbnail()));

    // Kept to compare with afterwards: a file that is refused must not clear or replace the cover
    // chosen before.
    const QByteArray kept = *model->draftArtwork();
    chooser.answer(bad);
    QTest::mouseClick(row.chooseButton(), Qt::LeftButton);
    EXPECT_EQ(model->draftArtwork(), kept);
    EXPECT_EQ(model->error(), "Choose a PNG or JPEG cover image up to 12 MB and 8192 pixels.");
    EXPECT_EQ(sheet->errorLabel()->text(), model->error());
}

TEST_F(MetadataSheetTest, TheLayoutEditorEditsTheDraftThroughItsControls)
{
    present(true);
    CaptureProject draft = model->draft();
    // Having a master is what makes a side count as captured, so no recording needs to be run.
    draft.sides[0].master = testing::masterOf(1000);
    model->setDraft(draft);
    settle();

    // A captured side keeps its trash button off; the other side may go.
    EXPECT_FALSE(card(0)->trashButton()->isEnabled());
    EXPECT_TRUE(card(1)->trashButton()->isEnabled());
    EXPECT_EQ(card(0)->trackCountLabel()->text(), "1 track");

    EXPECT_EQ(card(1)->recordField()->text(), "1");
    EXPECT_EQ(card(1)->labelField()->text(), "B");
    // Letters in the Record field leave the record alone; a number replaces it.
    type(card(1)->recordField(), QStringLiteral("x"));
    EXPECT_EQ(model->draft().sides[1].record, 1);
    // Selecting everything first makes the 2 replace the field's text. Typed at the cursor, it
    // would be added to what is already there.
    card(1)->recordField()->selectAll();
    QTest::keyClicks(card(1)->recordField(), QStringLiteral("2"));
    EXPECT_EQ(model->draft().sides[1].record, 2);
    // Leaving a field with junk in it shows the record again.
    type(card(1)->recordField(), QStringLiteral("z"));
    // Qt sends this signal when a field loses focus; sending it directly spares the test from
    // moving the focus elsewhere.
    emit card(1)->recordField()->editingFinished();
    EXPECT_EQ(card(1)->recordField()->text(), "2");

    // The title being typed keeps its field across the draft changes it makes.
    QLineEdit* title = card(0)->trackRows().at(0)->titleField();
    type(title, QStringLiteral("abc"));
    // The same pointer shows that the row was not rebuilt. A new field would lose the focus and
    // the cursor in the middle of a word.
    EXPECT_EQ(card(0)->trackRows().at(0)->titleField(), title);
    EXPECT_EQ(sheet->focusWidget(), title);
    EXPECT_TRUE(model->draft().sides[0].tracks[0].title.endsWith("abc"));

    QTest::mouseClick(card(0)->addTrackButton(), Qt::LeftButton);
    ASSERT_EQ(model->draft().sides[0].tracks.size(), 2u);
    EXPECT_EQ(model->draft().sides[0].tracks[1].position, "A2");
    EXPECT_EQ(card(0)->trackCountLabel()->text(), "2 tracks");

    // Track menu: up, down, one destination per other side, delete.
    const QUuid a = model->draft().sides[0].id;
    // Sides and tracks are followed by ID from here on, since their indexes shift as tracks move
    // and sides are removed.
    const QUuid b = model->draft().sides[1].id;
    const QUuid a2 = model->draft().sides[0].tracks[1].id;
    std::unique_ptr<QMenu> menu = sheet->layoutEditor()->makeTrackMenu(a, a2);
    QStringList items;
    for (QAction* action : menu->actions())
        items << action->text();
    EXPECT_EQ(items, QStringList({"Move up", "Move down", "Move to Record 2 · Side B", "Delete track"}));
    // Entry 2 is the move to the other side. The action belongs to the menu, so the menu has to be
    // kept alive until the choice has been applied.
    sheet->layoutEditor()->applyTrackMenuChoice(a, a2, *menu->actions()[2]);
    ASSERT_EQ(model->draft().sides[1].tracks.size(), 2u);
    EXPECT_EQ(model->draft().sides[1].tracks[1].id, a2);
    // The moved track goes to the end of its new side and keeps its position text: moving doesn't
    // renumber it.
    EXPECT_EQ(model->draft().sides[1].tracks[1].position, "A2");
    EXPECT_EQ(card(1)->trackRows().size(), 2u);

    // The row's menu button: the chosen item acts once the menu has closed.
    QTimer::singleShot(0, [] {
        // The timer is set before the click so that this runs while the menu is open. Entry 1 is
        // "Move down". If no menu is up, nothing is chosen and the order check below fails.
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            popup->setActiveAction(popup->actions().at(1));
            QTest::keyClick(popup, Qt::Key_Return);
        }
    });
    QTest::mouseClick(card(1)->trackRows().at(0)->menuButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(model->draft().sides[1].tracks.size(), 2u);
    // Moving the first of two rows down swaps them, so the track that came from side A is now in
    // front.
    EXPECT_EQ(model->draft().sides[1].tracks[0].id, a2);

    QTest::mouseClick(card(1)->trashButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(model->draft().sides.size(), 1u);
    ASSERT_EQ(sheet->layoutEditor()->sideCards().size(), 1u);
    // With one side the menu has no destinations.
    menu = sheet->layoutEditor()->makeTrackMenu(a, model->draft().sides[0].tracks[0].id);
    // Move up, Move down and Delete track are left.
    EXPECT_EQ(menu->actions().size(), 3);

    QTest::mouseClick(sheet->layoutEditor()->addSideButton(), Qt::LeftButton);
    ASSERT_EQ(model->draft().sides.size(), 2u);
    // With only side A left on record 1, the new side takes the letter B. It is a new side all the
    // same, and the removed one's ID is no longer found.
    EXPECT_EQ(model->draft().sides[1].title(), "Record 1 · Side B");
    EXPECT_FALSE(findSide(model->draft(), b));
}

TEST_F(MetadataSheetTest, EditModeShowsNoLookupCoverOrTickAndSaves)
{
    // A project is first created and confirmed in the ordinary way, so that there is a saved one
    // to edit.
    present(true);
    type(sheet->albumField(Field::artist), QStringLiteral("Artist"));
    type(sheet->albumField(Field::title), QStringLiteral("Album"));
    sheet->confirmationToggle()->setChecked(true);
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(model->document());

    // As the workspace's "Edit metadata" does it.
    model->setDraft(model->document()->project);
    // Draft and flag are set before the sheet is shown, since present(false) only builds the sheet
    // on what the model holds.
    model->setShowsMetadataEditor(true);
    present(false);
    EXPECT_EQ(sheet->titleLabel()->text(), "Edit album and track details");
    // These parts don't exist in the editing form and their accessors give null, so code that
    // serves both forms has to check before using them.
    EXPECT_FALSE(sheet->discogsPanel());
    EXPECT_FALSE(sheet->coverRow());
    EXPECT_FALSE(sheet->confirmationToggle());
    EXPECT_EQ(sheet->albumField(Field::title)->text(), "Album");
    // A running fetch blocks the confirming of a new project, but must not block saving here. The
    // state is forced on for this one check and taken back after it.
    CaptureReleaseLookupTestAccess::setFetching(model->releaseLookup(), true);
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    CaptureReleaseLookupTestAccess::setFetching(model->releaseLookup(), false);
    test::saveWidgetScreenshot(*sheet, QStringLiteral("capture-metadata-sheet-edit"));

    type(sheet->albumField(Field::title), QStringLiteral(" II"));
    type(sheet->albumField(Field::releaseID), QStringLiteral("-5"));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // A negative release ID fails the project check; the sheet stays.
    EXPECT_EQ(sheet->errorLabel()->text(), "Enter a positive Discogs Release ID or leave it empty for a manual project.");
    EXPECT_TRUE(model->showsMetadataEditor());
    // Cleared first, because more typing would only add to the -5 already there and give -577.
    sheet->albumField(Field::releaseID)->clear();
    QTest::keyClicks(sheet->albumField(Field::releaseID), QStringLiteral("77"));
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(model->showsMetadataEditor());
    EXPECT_EQ(model->document()->project.title, "Album II");
    // Loads the project from its folder again, which shows that the change was written to disk and
    // not just kept in the model.
    EXPECT_EQ(CaptureDocument::load(model->document()->directory).project.discogsReleaseID, 77);
}

TEST_F(MetadataSheetTest, SavingAMoveOffARecordedSideSaysWhyItWontExport)
{
    present(true);
    type(sheet->albumField(Field::artist), QStringLiteral("Artist"));
    type(sheet->albumField(Field::title), QStringLiteral("Album"));
    // Gives side A a second track, so that one can be moved away later while one remains.
    QTest::mouseClick(card(0)->addTrackButton(), Qt::LeftButton);
    sheet->confirmationToggle()->setChecked(true);
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(model->document());

    // Side A recorded with one boundary for its two tracks.
    CaptureDocument recorded = *model->document();
    recorded.project.sides[0].master = testing::masterOf(1000, QStringLiteral("Masters/A.caf"));
    // A boundary of no width at frame 500 splits the 1000 frames into two regions, one for each of
    // the two tracks.
    recorded.project.sides[0].markers = {CaptureBoundary {500, 500}};
    recorded.save();
    CaptureViewModelTestAccess::setDocument(*model, recorded);
    // Makes sure the side is ready beforehand, so that the later refusal can be put down to the
    // move.
    ASSERT_TRUE(CaptureExporter::isSideReadyForExport(recorded.project.sides[0]));

    model->setDraft(recorded.project);
    model->setShowsMetadataEditor(true);
    present(false);
    // Refers to the local copy and not to the draft, so the IDs stay valid while the draft
    // changes.
    const CaptureSide& a = recorded.project.sides[0];
    std::unique_ptr<QMenu> menu = sheet->layoutEditor()->makeTrackMenu(a.id, a.tracks[1].id);
    sheet->layoutEditor()->applyTrackMenuChoice(a.id, a.tracks[1].id, *menu->actions()[2]);
    // Removes any earlier notice, so the one found below must come from this save.
    CaptureViewModelTestAccess::setNotice(*model, std::nullopt);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // The save has to go through: tracks that no longer match the recording bring a notice, not an
    // error that keeps the sheet open.
    ASSERT_FALSE(model->showsMetadataEditor()) << model->error().value_or(QString()).toStdString();
    EXPECT_EQ(model->notice(),
        "Record 1 · Side A now expects 1 track but its recording has 2 regions. Add or remove boundaries before "
        "exporting it.");
    // One track is left against two regions, so the side that was ready before no longer is.
    EXPECT_FALSE(CaptureExporter::isSideReadyForExport(model->document()->project.sides[0]));
    EXPECT_FALSE(model->exporter().canExportAlbum());
}

} // namespace
} // namespace quorvel

