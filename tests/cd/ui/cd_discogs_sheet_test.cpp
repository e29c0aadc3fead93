/*
 * Drives the Discogs sheet through its two pages, search and review, with canned HTTP replies and
 * an in-memory secret store. A test usually registers its replies, calls makeSheet, acts on the
 * widgets or on the lookup behind them, and waits for the lookup to settle before checking,
 * because requests and keyring calls finish later. A confirmed review leaves through the callback
 * given to the sheet, which records it and can be told to refuse it. The review editor's tests use
 * the same fixture, and a parameterised one repeats the layout checks under several desktop fonts.
 */
#include "cd/ui/cd_discogs_sheet.h"

#include "cd/core/cd_discogs_verification.h"
#include "cd/ui/cd_discogs_review_editor.h"
#include "cd/ui/cd_import_style.h"
#include "cd/workflow/discogs_lookup_fixture.h"
#include "discogs/discogs_error.h"
#include "support/faceplate_style_installed.h"
#include "support/focus_walk.h"
#include "support/layout_checks.h"
#include "support/link_keys.h"
#include "support/run_events.h"
#include "support/test_fonts.h"
#include "support/widget_screenshot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Buttons are looked up by their visible title, so a title changed in the sheet has to be changed
// here and in the literals below too.
const QString kConfirm = QStringLiteral("Confirm This CD Release");

// Ties each sheet to a lookup of its own and stands in for the sheet's owner when a review is
// confirmed. Tests read the outcome from `applied` and set `refusals` to make the next
// confirmations fail.
class CDDiscogsSheetTest : public DiscogsLookupTest {
protected:
    // A review made straight from a release reply, as a confirmation would have left it.
    CDDiscogsReview reviewOf(const ReleaseReply& reply = {})
    {
        // The fixture's disc is read at the moment of the call, so a test that wants another disc
        // has to set it before asking for the review.
        return CDDiscogsReview::make(decodeCDDiscogsRelease(releaseJSON(reply)), disc, kLookupMedia, lookupBase(),
                                     std::nullopt, std::nullopt);
    }

    // A sheet over a lookup of its own, its stored token asked for as the CD model does on opening.
    std::unique_ptr<CDDiscogsSheet> makeSheet(const std::optional<CDDiscogsReview>& previous = std::nullopt)
    {
        // The vector owns the lookup through a pointer, so this reference stays good when later
        // sheets make the vector grow.
        CDDiscogsLookup& lookup = *lookups.emplace_back(makeLookup(previous));
        auto sheet = std::make_unique<CDDiscogsSheet>(
            lookup,
            [this](const CDDiscogsReview& review) {
                // Recorded before any refusal, so refused attempts count too: one refusal followed
                // by one success leaves two entries.
                applied.push_back(review);
                if (refusals == 0)
                    return;
                --refusals;
                // The sheet learns of a refusal through this exception, and its text is what the
                // user is then shown.
                throw DiscogsError("The CD changed. Identify it again.");
            });
        lookup.loadStoredToken();
        // Has to be set before show(). The sheet then goes through showing and layout and counts
        // as visible without a window appearing on the desktop.
        sheet->setAttribute(Qt::WA_DontShowOnScreen);
        sheet->show();
        QCoreApplication::processEvents();
        return sheet;
    }

    // One full round of Tab through the sheet, made active, from wherever it put the focus.
    static std::vector<QWidget*> tabRound(CDDiscogsSheet& sheet)
    {
        std::vector<QWidget*> round;
        // A plain failure and an early return are used because the fatal ASSERT macros can't be
        // used in a function that returns a value. The caller then gets an empty round.
        if (!activateWindowOf(&sheet)) {
            ADD_FAILURE() << "the sheet never became active";
            return round;
        }
        for (const FocusStop& stop : walkFocus(Qt::Key_Tab))
            round.push_back(stop.widget);
        return round;
    }

    // The round, turned to begin at the first expected stop, goes through `expected` in order.
    static void expectTabRoundStartsWith(std::vector<QWidget*> round, const std::vector<QWidget*>& expected)
    {
        const auto names = [](const std::vector<QWidget*>& widgets) {
            QStringList list;
            for (const QWidget* widget : widgets)
                list.append(describe(widget));
            return list.join(QStringLiteral(", ")).toStdString();
        };
        // `expected` must not be empty, since its first entry is the anchor that is searched for
        // in the round.
        const auto first = std::find(round.begin(), round.end(), expected.front());
        ASSERT_NE(first, round.end()) << "Tab never reaches " << names({expected.front()}) << "; reached "
                                      << names(round);
        // Tab order is a ring and the walk may begin anywhere in it. A round of D, A, B, C with A,
        // B expected is turned to A, B, C, D and then cut to A, B.
        std::rotate(round.begin(), first, round.end());
        // Taking the smaller size keeps resize from padding a short round with null widgets, which
        // the failure message would then have to describe. A short round simply compares unequal.
        round.resize(std::min(round.size(), expected.size()));
        EXPECT_EQ(round, expected) << "reached: " << names(round) << "\nexpected: " << names(expected);
    }

    // Outlive the sheets that show them.
    std::vector<std::unique_ptr<CDDiscogsLookup>> lookups;
    std::vector<CDDiscogsReview> applied;
    // How many of the next confirmations are to be refused; each refusal takes one off, and at
    // zero they are accepted.
    int refusals = 0;
};

} // namespace

// The expected width goes from 900 on a 940-wide screen, through 930 on a 1000-wide one, to 1040
// on a 2000-wide one. Heights of 650 and 700 both give 620. With no screen known the sheet takes
// the largest size, 1040 by 800.
TEST(CDDiscogsSheetSize, FollowsTheVisibleScreenWithinItsBounds)
{
    struct Case {
        std::optional<QRect> visible;
        QSize size;
    } cases[] = {
        {QRect(0, 0, 1000, 700), {930, 620}},
        {QRect(0, 0, 2000, 1200), {1040, 800}},
        {QRect(0, 0, 940, 650), {900, 620}},
        {std::nullopt, {1040, 800}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDDiscogsSheet::sheetSize(c.visible), c.size);
}

TEST_F(CDDiscogsSheetTest, ModesAndBusyStateDecideTitlesAndControls)
{
    // The reply promises 100,000 bytes and stops after 10, so the search stays in flight for as
    // long as the checks need. That holds the busy state without relying on timing.
    HttpsTestResponse stalled = HttpsTestResponse::withBody(200, QByteArray(100'000, ' '));
    stalled.stallAfterBodyBytes = 10;
    server.respond(QStringLiteral("/database/search"), stalled);
    struct Case {
        const char* name;
        bool review;
        bool busy;
        const char* title;
    } cases[] = {
        {"search", false, false, "Identify your CD on Discogs"},
        {"search, busy", false, true, "Identify your CD on Discogs"},
        {"review", true, false, "Verify your CD edition and tracks"},
        {"review, busy", true, true, "Verify your CD edition and tracks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = makeSheet(c.review ? std::optional(reviewOf()) : std::nullopt);
        if (c.busy) {
            sheet->lookup().setToken(QStringLiteral("tok"));
            sheet->lookup().search();
        }
        EXPECT_EQ(sheet->titleLabel()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(sheet->isReviewMode(), c.review);
        EXPECT_EQ(shown(sheet->progress()), c.busy);
        EXPECT_EQ(shown(sheet->button(QStringLiteral("Cancel Request"))), c.busy);
        // Unlike the other controls, Cancel has to work in all four states, so the user can leave
        // while a request runs.
        EXPECT_TRUE(sheet->button(QStringLiteral("Cancel"))->isEnabled());
        EXPECT_EQ(shown(sheet->searchPane()), !c.review);
        EXPECT_EQ(shown(sheet->editor()), c.review);
        EXPECT_EQ(shown(sheet->button(QStringLiteral("Choose Another Release"))), c.review);
        // The enabled state is checked even in search mode, where the button is hidden: it follows
        // the busy state and not the page.
        EXPECT_EQ(sheet->button(QStringLiteral("Choose Another Release"))->isEnabled(), !c.busy);
        EXPECT_EQ(shown(sheet->button(kConfirm)), c.review);
        // A disabled pane disables every control in it, and draws them so.
        for (const QString& title : {QStringLiteral("Fetch Release"), QStringLiteral("Search"),
                                     QStringLiteral("Use Quorvel Token"), QStringLiteral("Save CD Token")}) {
            EXPECT_EQ(sheet->button(title)->isEnabled(), !c.busy) << title.toStdString();
            EXPECT_EQ(sheet->button(title)->currentLook().opacity, c.busy ? 0.4 : 1.0);
        }
        EXPECT_EQ(sheet->editor()->isEnabled(), !c.busy);
        if (c.busy) {
            saveWidgetScreenshot(*sheet, QStringLiteral("cd_discogs_sheet_busy_%1").arg(c.review ? "review" : "search"));
            // The stalled request would never finish by itself. Cancelling it and settling ends it
            // before the next case builds its sheet, and the message is read only once the
            // cancellation has come through.
            sheet->cancelRequest();
            ASSERT_TRUE(settle(sheet->lookup()));
            EXPECT_EQ(sheet->messageLabel()->text(), QStringLiteral("Search cancelled."));
            EXPECT_TRUE(sheet->isVisible());
        }
    }
}

TEST_F(CDDiscogsSheetTest, ShowingTheSheetReadsTheStoredCDTokenIntoAPasswordField)
{
    // The order matters: the seeded token stays in the store, so the pass that expects none has to
    // run first.
    for (const bool stored : {false, true}) {
        if (stored)
            secrets.seed(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token"), "cd-secret");
        const std::unique_ptr<CDDiscogsLookup> lookup = makeLookup();
        auto sheet = std::make_unique<CDDiscogsSheet>(
            *lookup, [](const CDDiscogsReview&) {});
        // A token already in the lookup has to give way to what the keyring answers. In the first
        // pass nothing is stored, so this text must end up empty and not survive.
        sheet->lookup().setToken(QStringLiteral("left over"));
        // The owner asks the keyring as it opens the lookup for the sheet.
        lookup->loadStoredToken();
        sheet->setAttribute(Qt::WA_DontShowOnScreen);
        sheet->show();
        QLineEdit* token = sheet->searchField(QStringLiteral("Discogs personal token (required for search)"));
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(token->echoMode(), QLineEdit::Password);
        // The answer comes back later, so neither the lookup's token nor the field can be compared
        // before the pending flag clears.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->lookup().keyringPending(); }, 10000));
        EXPECT_EQ(sheet->lookup().token(), stored ? QStringLiteral("cd-secret") : QString());
        EXPECT_EQ(token->text(), sheet->lookup().token());
    }
    // The album-capture item is read only by its button.
    for (const auto& call : secrets.calls())
        EXPECT_EQ(call.service, CDDiscogsClient::kCDTokenService);
}

// An emptied field saved by mistake never removes the stored token.
TEST_F(CDDiscogsSheetTest, SavingAnEmptyTokenIsRefusedAndKeepsTheStoredOne)
{
    secrets.seed(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token"), "cd-secret");
    auto sheet = makeSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->lookup().keyringPending(); }, 10000));
    QLineEdit* token = sheet->searchField(QStringLiteral("Discogs personal token (required for search)"));
    ASSERT_NE(token, nullptr);
    ASSERT_EQ(token->text(), QStringLiteral("cd-secret"));
    // The field is emptied by keystrokes, as a user would do it, so that the edit also reaches the
    // lookup. The check that follows proves it did before the save is tried.
    token->selectAll();
    QTest::keyClick(token, Qt::Key_Backspace);
    ASSERT_EQ(sheet->lookup().token(), QString());

    sheet->button(QStringLiteral("Save CD Token"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->lookup().keyringPending(); }, 10000));
    // Runs whatever is still queued, so that a late write to the store would show in the checks
    // below.
    drainPostedEvents();
    EXPECT_EQ(sheet->messageLabel()->text(), QStringLiteral("Enter a token before saving it."));
    EXPECT_EQ(secrets.value(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token")), "cd-secret");
    // The refusal doesn't put the stored token back in the field either; what the user did there
    // stands.
    EXPECT_EQ(token->text(), QString());

    // The line moves on from the refusal once a save goes through.
    QTest::keyClicks(token, QStringLiteral("new-secret"));
    sheet->button(QStringLiteral("Save CD Token"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->lookup().keyringPending(); }, 10000));
    EXPECT_EQ(sheet->messageLabel()->text(), QStringLiteral("CD workflow token saved in the system keyring."));
    EXPECT_EQ(secrets.value(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token")), "new-secret");
}

// The note under the token says where it is kept: the keyring, or, where none runs, this run; a
// token typed and saved there is the next sheet's.
TEST_F(CDDiscogsSheetTest, WhereNoKeyringRunsTheSheetSaysTheTokenLastsForThisRun)
{
    // The same text is expected twice: at the start, while the store answers, and at the end, when
    // it refuses a write but is no longer reported as unavailable.
    const QString inKeyring =
        QStringLiteral("The CD token stays in the system keyring. Existing Quorvel credentials are never changed.");
    auto sheet = makeSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->lookup().keyringPending(); }, 10000));
    EXPECT_EQ(sheet->tokenNote()->text(), inKeyring);

    // Both directions have to fail. The failed write makes the save fall back to keeping the token
    // for this run, and the failed read means the next sheet can't have got its token from the
    // store.
    for (auto operation : {MemorySecretStore::Operation::read, MemorySecretStore::Operation::write})
        secrets.failWith(operation, SecretStatus::failure(SecretStatus::Kind::unavailable, 7, QStringLiteral("x")));
    QLineEdit* token = sheet->searchField(QStringLiteral("Discogs personal token (required for search)"));
    ASSERT_NE(token, nullptr);
    QTest::keyClicks(token, QStringLiteral("run-secret"));
    sheet->button(QStringLiteral("Save CD Token"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->lookup().keyringPending(); }, 10000));
    EXPECT_EQ(sheet->messageLabel()->text(), kDiscogsTokenForSession);
    EXPECT_EQ(sheet->tokenNote()->text(),
              kDiscogsTokenForSession + QStringLiteral(" Existing Quorvel credentials are never changed."));

    // The second sheet gets a new lookup from makeSheet, so finding the token there shows that it
    // is kept somewhere that outlives a single lookup.
    sheet.reset();
    sheet = makeSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->lookup().keyringPending(); }, 10000));
    token = sheet->searchField(QStringLiteral("Discogs personal token (required for search)"));
    EXPECT_EQ(token->text(), QStringLiteral("run-secret"));
    EXPECT_TRUE(sheet->tokenNote()->text().startsWith(kDiscogsTokenForSession));

    // The keyring back (or refusing): the note says the keyring again.
    secrets.failWith(MemorySecretStore::Operation::write,
                     SecretStatus::failure(SecretStatus::Kind::denied, 4, QStringLiteral("locked")));
    sheet->button(QStringLiteral("Save CD Token"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->lookup().keyringPending(); }, 10000));
    EXPECT_EQ(sheet->messageLabel()->text(),
              QStringLiteral("The CD workflow couldn't save its token in the system keyring (4)."));
    EXPECT_EQ(sheet->tokenNote()->text(), inKeyring);
}

TEST_F(CDDiscogsSheetTest, ConfirmationNeedsACheckedCompleteValidReview)
{
    // Each case starts from a review that can be confirmed and spoils one thing. The disc number
    // case raises the total as well, so that 2 of 2 is consistent in itself and only the mismatch
    // with the chosen disc can block it.
    struct Case {
        const char* name;
        std::function<void(CDDiscogsReview&)> change;
        bool canConfirm;
    } cases[] = {
        {"checked", [](CDDiscogsReview&) {}, true},
        {"not checked", [](CDDiscogsReview& r) { r.checkedCopy = false; }, false},
        {"a track unassigned", [](CDDiscogsReview& r) { r.assignments.erase(2); }, false},
        {"empty artist", [](CDDiscogsReview& r) { r.metadata.artist.clear(); }, false},
        {"empty album", [](CDDiscogsReview& r) { r.metadata.title.clear(); }, false},
        {"disc number differs", [](CDDiscogsReview& r) { r.metadata.discNumber = 2; r.metadata.discTotal = 2; }, false},
        {"disc total differs", [](CDDiscogsReview& r) { r.metadata.discTotal = 2; }, false},
    };
    auto sheet = makeSheet(reviewOf());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDDiscogsReview review = reviewOf();
        review.checkedCopy = true;
        c.change(review);
        // The last case's review has to go first. A review set over a stored one can lose its
        // check when the two differ, which would make a case fail for the wrong reason.
        sheet->lookup().dropReview();
        sheet->lookup().setReview(review); // no stored review: the check is kept as given
        EXPECT_EQ(sheet->canConfirm(), c.canConfirm);
        EXPECT_EQ(sheet->button(kConfirm)->isEnabled(), c.canConfirm);
    }
}

TEST_F(CDDiscogsSheetTest, ARefusedConfirmationKeepsTheSheetOpenAndCanBeRetried)
{
    auto sheet = makeSheet(reviewOf());
    sheet->editor()->checkToggle()->click();
    ASSERT_TRUE(sheet->button(kConfirm)->isEnabled());
    // Refuses the first click and lets the second through.
    refusals = 1;
    sheet->button(kConfirm)->click();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->messageLabel()->text(), QStringLiteral("The CD changed. Identify it again."));
    // The refusal is kept in the lookup as its error as well as being shown on the sheet.
    EXPECT_EQ(sheet->lookup().error(), QStringLiteral("The CD changed. Identify it again."));
    EXPECT_TRUE(sheet->isReviewMode());

    // The check isn't ticked again in between, so this click also shows that a refusal leaves the
    // button enabled.
    sheet->button(kConfirm)->click();
    ASSERT_EQ(applied.size(), 2u);
    // Equal keys show that the refusal left the review itself untouched, so the retry confirms the
    // same choices.
    EXPECT_EQ(applied[0].stateKey(), applied[1].stateKey());
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(CDDiscogsSheetTest, ReturnInAnyFieldDoesNothingAndEscapeCancels)
{
    // A search started by mistake would get a good answer here. It is the empty request list
    // further down that shows none was sent.
    server.respond(QStringLiteral("/database/search"), HttpsTestResponse::withBody(200, searchJSON({7})));
    auto sheet = makeSheet(reviewOf());
    sheet->editor()->checkToggle()->click();
    ASSERT_TRUE(sheet->button(kConfirm)->isEnabled());
    for (QLineEdit* field : sheet->findChildren<QLineEdit*>()) {
        // findChildren also returns the fields of the hidden search page. They can't be typed in
        // while the review shows, so they are passed over.
        if (!field->isVisibleTo(sheet.get()))
            continue;
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(sheet->isVisible());

    sheet->chooseAnotherRelease();
    // On the search page Artist is the field tried. The release field is the exception, where
    // Return does fetch, and it has a test of its own.
    sheet->searchField(QStringLiteral("Artist"))->setFocus();
    QTest::keyClick(sheet->searchField(QStringLiteral("Artist")), Qt::Key_Return);
    EXPECT_FALSE(sheet->lookup().busy());
    EXPECT_TRUE(server.requests().isEmpty());

    // Escape while a search runs: the request stops and nothing is applied.
    HttpsTestResponse stalled = HttpsTestResponse::withBody(200, QByteArray(100'000, ' '));
    stalled.stallAfterBodyBytes = 10;
    server.respond(QStringLiteral("/database/search"), stalled);
    sheet->lookup().setToken(QStringLiteral("tok"));
    sheet->lookup().search();
    // Escape closes the sheet at once with Rejected, while the request ends a little later. That
    // is why the lookup is settled after the sheet is already hidden, and its message read from
    // the lookup.
    QTest::keyClick(sheet->searchField(QStringLiteral("Artist")), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    ASSERT_TRUE(settle(sheet->lookup()));
    EXPECT_EQ(sheet->lookup().message(), QStringLiteral("Search cancelled."));
    EXPECT_TRUE(applied.empty());
}

// Return or the keypad's Enter in the release field fetches the release, as "Fetch Release" does.
// The focus goes on to what the fetch produced, the review's first control, and shows there; a
// fetch that fails leaves it in the field, and "Choose Another Release" brings it back there.
TEST_F(CDDiscogsSheetTest, ReturnInTheReleaseFieldFetchesAndTheFocusStaysWithTheUser)
{
    FaceplateStyleInstalled style;
    serveRelease();
    // Release 77 is answered with 404 and stands for a fetch that fails; serveRelease supplies the
    // one that succeeds.
    server.respond(QStringLiteral("/releases/77"), HttpsTestResponse::withBody(404, "{}"));
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Qt reports the keypad's Enter as a key of its own with the keypad modifier, so both forms
    // are sent as a real keyboard would send them.
    for (const Key key : {Key{"Return", Qt::Key_Return, Qt::NoModifier},
                          Key{"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}}) {
        SCOPED_TRACE(key.name);
        auto sheet = makeSheet();
        // QApplication::focusWidget reports the focus of the active window, so without this the
        // checks below would have nothing to compare.
        ASSERT_TRUE(activateWindowOf(sheet.get())) << "the sheet never became active";
        QApplication::processEvents();
        QLineEdit* field = sheet->searchField(QStringLiteral("Release ID, release URL, or [r123]"));
        ASSERT_EQ(QApplication::focusWidget(), field) << "the sheet opens elsewhere";

        // A release Discogs does not know: the message says so and the focus stays in the field.
        QTest::keyClicks(field, QStringLiteral("77"));
        QTest::keyClick(field, key.key, key.modifiers);
        EXPECT_TRUE(sheet->lookup().busy()) << "the key fetched nothing";
        ASSERT_TRUE(settle(sheet->lookup()));
        EXPECT_FALSE(sheet->isReviewMode());
        EXPECT_EQ(QApplication::focusWidget(), field) << describe(QApplication::focusWidget()).toStdString();

        // Selecting first makes the typing replace the old number. Otherwise 4242 would be added
        // to the 77 already there and the field would ask for 774242.
        field->selectAll();
        QTest::keyClicks(field, QString::number(kReleaseID));
        QTest::keyClick(field, key.key, key.modifiers);
        ASSERT_TRUE(settle(sheet->lookup()));
        ASSERT_TRUE(sheet->isReviewMode()) << sheet->lookup().message().toStdString();
        // The last request is the one to look at, because the failed fetch of 77 comes earlier in
        // the list.
        EXPECT_EQ(server.requests().last().target, QByteArray("/releases/") + QByteArray::number(kReleaseID));
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(applied.empty());
        QLabel* link = sheet->editor()->releaseLink();
        ASSERT_EQ(QApplication::focusWidget(), link) << describe(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(focusSeenOn(*link)) << "the review shows no focus";

        // The key is sent straight to the button, which doesn't move the focus there by itself.
        // With the focus put on the link first, on the page about to be hidden, the sheet has to
        // bring it back to the field on its own.
        link->setFocus(Qt::TabFocusReason);
        QTest::keyClick(sheet->button(QStringLiteral("Choose Another Release")), Qt::Key_Space);
        ASSERT_FALSE(sheet->isReviewMode());
        EXPECT_EQ(QApplication::focusWidget(), field) << describe(QApplication::focusWidget()).toStdString();
    }
}

// Every count the sheet shows reads in the right number: one release, one entry, one track.
TEST_F(CDDiscogsSheetTest, CountsReadInTheRightNumber)
{
    struct Case {
        const char* name;
        QList<std::int64_t> results;
        QString message;
    } searches[] = {
        {"one result", {7}, QStringLiteral("1 CD release found. Choose an edition to review.")},
        {"two results", {7, 8}, QStringLiteral("2 CD releases found. Choose an edition to review.")},
    };
    for (const Case& c : searches) {
        SCOPED_TRACE(c.name);
        server.respond(QStringLiteral("/database/search"), HttpsTestResponse::withBody(200, searchJSON(c.results)));
        auto sheet = makeSheet();
        sheet->lookup().setToken(QStringLiteral("tok"));
        QTest::mouseClick(sheet->button(QStringLiteral("Search")), Qt::LeftButton);
        ASSERT_TRUE(settle(sheet->lookup()));
        // Compared as standard strings so that a failure prints the text readably.
        EXPECT_EQ(sheet->messageLabel()->text().toStdString(), c.message.toStdString());
    }

    // A one-track CD and a one-entry release, then three of each.
    ReleaseReply single;
    single.positions = {QStringLiteral("1")};
    single.durations = {QStringLiteral("3:20")};
    // A CD has 75 frames a second, so 15000 frames last 200 seconds, the 3:20 given to the release
    // above. The disc is set before reviewOf is called, which reads it.
    disc = OpticalDisc::parse(audioCDToc({15000}));
    auto sheet = makeSheet(reviewOf(single));
    EXPECT_EQ(sheet->editor()->countLine()->text().toStdString(), "1 physical audio track · 1 Discogs entry");
    disc = threeTrackDisc();
    // The new sheet is finished before the assignment destroys the old one. Both lookups remain in
    // the fixture, so neither sheet loses the one it shows.
    sheet = makeSheet(reviewOf());
    EXPECT_EQ(sheet->editor()->countLine()->text().toStdString(), "3 physical audio tracks · 3 Discogs entries");
}

TEST_F(CDDiscogsSheetTest, TabReachesEveryTrackRowBeforeTheFooter)
{
    auto sheet = makeSheet(reviewOf());
    std::vector<QWidget*> round = tabRound(*sheet);
    const auto& rows = sheet->editor()->rows();
    ASSERT_FALSE(rows.empty());

    // Each row's controls in the order they show, then the check under the list, then the footer.
    std::vector<QWidget*> expected;
    for (const CDDiscogsReviewEditor::TrackRow& row : rows)
        expected.insert(expected.end(), {row.picker, row.title, row.artist});
    // The confirm button isn't expected here: the review hasn't been ticked, so the button is
    // disabled and Tab passes over it.
    expected.insert(expected.end(), {sheet->editor()->checkToggle(), sheet->button(QStringLiteral("Cancel")),
                                     sheet->button(QStringLiteral("Choose Another Release"))});
    expectTabRoundStartsWith(round, expected);
}

TEST_F(CDDiscogsSheetTest, TabReachesTheSearchFieldsThenEveryResultBeforeTheFooter)
{
    server.respond(QStringLiteral("/database/search"), HttpsTestResponse::withBody(200, searchJSON({1, 2, 3})));
    auto sheet = makeSheet();
    sheet->lookup().setToken(QStringLiteral("tok"));
    sheet->lookup().search();
    ASSERT_TRUE(settle(sheet->lookup()));
    // The result buttons come from the reply, so they are fetched after the search has settled and
    // before the walk that should meet them.
    const QList<CDImportButton*> results = sheet->resultButtons();
    ASSERT_EQ(results.size(), 3);
    std::vector<QWidget*> round = tabRound(*sheet);

    // The fields and their buttons as they read, the results top to bottom, then the footer.
    std::vector<QWidget*> expected {
        sheet->searchField(QStringLiteral("Release ID, release URL, or [r123]")),
        sheet->button(QStringLiteral("Fetch Release")),
        sheet->searchField(QStringLiteral("Artist")),
        sheet->searchField(QStringLiteral("Album")),
        sheet->button(QStringLiteral("Search")),
        sheet->searchField(QStringLiteral("Discogs personal token (required for search)")),
        sheet->button(QStringLiteral("Use Quorvel Token")),
        sheet->button(QStringLiteral("Save CD Token")),
        sheet->tokenLink(),
    };
    // The results are added in list order, so the comparison fails if Tab visits them in another
    // order, and not just if it misses one.
    expected.insert(expected.end(), results.begin(), results.end());
    expected.push_back(sheet->button(QStringLiteral("Cancel")));
    expectTabRoundStartsWith(round, expected);
}

// Return and the keypad's Enter press the focused button, as Space does, and go no further: the
// sheet neither confirms nor closes.
TEST_F(CDDiscogsSheetTest, ReturnAndEnterPressTheFocusedButton)
{
    FaceplateStyleInstalled style;
    auto sheet = makeSheet();
    ASSERT_TRUE(activateWindowOf(sheet.get())) << "the sheet never became active";
    // With nothing typed, the fetch answers at once without a request.
    CDImportButton* fetch = sheet->button(QStringLiteral("Fetch Release"));
    // Tab is pressed at most 40 times, so a button that can't be reached fails the check below and
    // doesn't hang the test.
    for (int i = 0; i < 40 && !fetch->hasFocus(); ++i)
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Tab);
    ASSERT_TRUE(fetch->hasFocus());
    QSignalSpy clicks(fetch, &QAbstractButton::clicked);
    // With no widget given, QTest sends the key to whatever has the focus, as a keyboard would.
    // The key therefore goes through the real focus and is not aimed at the button.
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    EXPECT_EQ(clicks.size(), 1) << "Return";
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Enter, Qt::KeypadModifier);
    // The spy keeps counting across both keys, so two means that Enter added exactly one click.
    EXPECT_EQ(clicks.size(), 2) << "Enter on the keypad";
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(applied.empty());
    // An empty list also shows that neither key set off a search or a release fetch.
    EXPECT_TRUE(server.requests().isEmpty());
}

// A keyboard user sees where the focus is at every stop of both pages.
TEST_F(CDDiscogsSheetTest, EveryTabStopShowsTheFocusInSearchAndReview)
{
    server.respond(QStringLiteral("/database/search"), HttpsTestResponse::withBody(200, searchJSON({1, 2})));
    struct Page {
        const char* name;
        bool review;
    };
    for (const Page page : {Page{"search", false}, Page{"review", true}}) {
        SCOPED_TRACE(page.name);
        auto sheet = page.review ? makeSheet(reviewOf()) : makeSheet();
        // The search page is filled first, so that its results are among the stops walked. The
        // review page needs no request.
        if (!page.review) {
            sheet->lookup().setToken(QStringLiteral("tok"));
            sheet->lookup().search();
            ASSERT_TRUE(settle(sheet->lookup()));
        }
        ASSERT_TRUE(activateWindowOf(sheet.get())) << "the sheet never became active";
        test::expectFocusSeenBothWays(QStringLiteral("cd-discogs-tab-%1").arg(QString::fromLatin1(page.name)), 5);
    }
}

TEST_F(CDDiscogsSheetTest, SearchPickReviewAndConfirmGiveAVerifiedIdentificationForTheDisc)
{
    // The wanted release is second in the list, so that clicking result 1 shows the click picks
    // that row and not simply the first.
    server.respond(QStringLiteral("/database/search"), HttpsTestResponse::withBody(200, searchJSON({99, kReleaseID})));
    ReleaseReply reply = withCover();
    reply.identifiers = QJsonArray{QJsonObject{{"type", "Barcode"}, {"value", "5 012345 678900"}}};
    serveRelease(reply);
    server.respond(QStringLiteral("/images/cover.png"), HttpsTestResponse::withBody(200, pngOf(600, 600)));
    secrets.seed(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token"), "tok");
    auto sheet = makeSheet();

    // Artist is cleared because the field opens with the import's own text. Album is left as it
    // is, so typing " Live" gives "Typed Album Live".
    sheet->searchField(QStringLiteral("Artist"))->clear();
    QTest::keyClicks(sheet->searchField(QStringLiteral("Artist")), QStringLiteral("Band"));
    EXPECT_EQ(sheet->lookup().artist(), QStringLiteral("Band"));
    QTest::keyClicks(sheet->searchField(QStringLiteral("Album")), QStringLiteral(" Live"));
    EXPECT_EQ(sheet->lookup().album(), QStringLiteral("Typed Album Live"));
    sheet->button(QStringLiteral("Search"))->click();
    ASSERT_TRUE(settle(sheet->lookup()));
    ASSERT_EQ(sheet->resultButtons().size(), 2);
    // The test never sets a token on the lookup, so this header shows that the stored one was read
    // and sent.
    EXPECT_EQ(server.requests().last().header("Authorization"), "Discogs token=tok");
    saveWidgetScreenshot(*sheet, QStringLiteral("cd_discogs_sheet_search"));

    sheet->resultButtons()[1]->click();
    ASSERT_TRUE(settle(sheet->lookup()));
    ASSERT_TRUE(sheet->isReviewMode()) << sheet->lookup().message().toStdString();
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("Verify your CD edition and tracks"));
    // A review fetched from a release starts unticked. The user has to state that the copy was
    // checked before it can be confirmed.
    EXPECT_FALSE(sheet->button(kConfirm)->isEnabled());
    saveWidgetScreenshot(*sheet, QStringLiteral("cd_discogs_sheet_review"));

    sheet->editor()->checkToggle()->click();
    sheet->button(kConfirm)->click();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_FALSE(sheet->isVisible());

    // Turns the confirmed review into the album metadata an import would carry, which is then
    // validated against the disc it was made for.
    const CDAlbumMetadata confirmed = applied[0].verification();
    // The validator wants the raw table of contents as a QByteArray, so the disc's bytes are
    // copied into one with their exact length. Tracks and media identity come from the same
    // fixture values the review was made from.
    EXPECT_NO_THROW(CDDiscogsVerification::validate(
        confirmed, QByteArray(reinterpret_cast<const char*>(disc.rawTOC.data()), qsizetype(disc.rawTOC.size())),
        disc.tracks, kLookupMedia));
    ASSERT_TRUE(confirmed.discogsVerification);
    EXPECT_EQ(confirmed.discogsVerification->releaseID, kReleaseID);
    EXPECT_EQ(confirmed.discogsVerification->assignments.size(), 3);
    // The width matches the 600 by 600 cover served above, so the picture was fetched with the
    // release and stayed with the review through confirmation.
    EXPECT_EQ(confirmed.artwork->width, 600u);
}

TEST_F(CDDiscogsSheetTest, ChooseAnotherReleaseKeepsTheInputsAndResults)
{
    server.respond(QStringLiteral("/database/search"), HttpsTestResponse::withBody(200, searchJSON({1, 2})));
    auto sheet = makeSheet(reviewOf());
    sheet->lookup().setToken(QStringLiteral("tok"));
    // This input is never fetched. It is there to show that text left in the field survives the
    // review page.
    sheet->lookup().setReleaseInput(QStringLiteral("r5"));
    // The search runs behind the open review, so its two results are already there when the user
    // goes back to choose.
    sheet->lookup().search();
    ASSERT_TRUE(settle(sheet->lookup()));
    sheet->button(QStringLiteral("Choose Another Release"))->click();
    EXPECT_FALSE(sheet->isReviewMode());
    EXPECT_EQ(sheet->messageLabel()->text(), QStringLiteral("Choose another CD edition."));
    EXPECT_EQ(sheet->searchField(QStringLiteral("Release ID, release URL, or [r123]"))->text(), QStringLiteral("r5"));
    EXPECT_EQ(sheet->searchField(QStringLiteral("Artist"))->text(), QStringLiteral("Typed Artist"));
    EXPECT_EQ(sheet->resultButtons().size(), 2);

    const QUrl settings(QStringLiteral("https://www.discogs.com/settings/developers"));
    ASSERT_TRUE(test::followLinkByKeyboard(sheet->tokenLink()));
    EXPECT_EQ(desktop.openedAddresses(), std::vector<QUrl>{settings});
    // Reached from the other direction too, since Tab and Shift+Tab enter the link differently.
    // The list then holds the same address twice.
    ASSERT_TRUE(test::followLinkByKeyboard(sheet->tokenLink(), test::TabDirection::backward));
    EXPECT_EQ(desktop.openedAddresses(), (std::vector<QUrl>{settings, settings}));

    // No browser: the address is given to copy, where the user is looking.
    desktop.setOpensAddresses(false);
    // The signal is raised directly, because reaching the link by keyboard has just been covered
    // and the answer to a failed opening is what matters here.
    sheet->tokenLink()->linkActivated(QStringLiteral("settings"));
    EXPECT_EQ(sheet->messageLabel()->text(),
        QStringLiteral("No web browser could be opened. Copy this address to open it yourself: "
                       "https://www.discogs.com/settings/developers"));
}

namespace {

using CDDiscogsReviewEditorTest = CDDiscogsSheetTest;

// Reads the palette's WindowText colour, the role a QLabel draws its text in unless told
// otherwise.
QColor textColour(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

QStringList pickerOptions(const QComboBox* picker)
{
    QStringList options;
    for (int i = 0; i < picker->count(); ++i)
        options.append(picker->itemText(i));
    return options;
}

} // namespace

TEST(CDDiscogsReviewEditorText, GenresAndDurations)
{
    // Empty parts are dropped before the spaces are trimmed. Two commas together or one at the end
    // therefore add nothing, while a lone space before a comma becomes an empty genre. Trimming
    // takes spaces and tabs but leaves a newline, as the third case shows.
    struct GenreCase {
        QString typed;
        QStringList stored;
    } genreCases[] = {
        {QStringLiteral("Rock,  Pop ,,Jazz,"), {QStringLiteral("Rock"), QStringLiteral("Pop"), QStringLiteral("Jazz")}},
        {QStringLiteral(" , Soul"), {QString(), QStringLiteral("Soul")}},
        {QStringLiteral("\tFolk\t,Blues\n"), {QStringLiteral("Folk"), QStringLiteral("Blues\n")}},
        {QString(), {}},
    };
    for (const GenreCase& c : genreCases)
        EXPECT_EQ(CDDiscogsReviewEditor::genresFromText(c.typed), c.stored) << c.typed.toStdString();
    EXPECT_EQ(CDDiscogsReviewEditor::genresText({QStringLiteral("Rock"), QStringLiteral("Pop"), QStringLiteral("Jazz")}),
              QStringLiteral("Rock, Pop, Jazz"));

    EXPECT_EQ(CDDiscogsReviewEditor::durationText(200), QStringLiteral("3:20"));
    // Minutes aren't carried into hours: 3725 seconds are 62 times 60 and 5 more.
    EXPECT_EQ(CDDiscogsReviewEditor::durationText(3725), QStringLiteral("62:05"));
    // A difference of exactly two seconds is still accepted, whichever side is longer: 202 and 198
    // pass against 200, and 203 doesn't.
    EXPECT_FALSE(CDDiscogsReviewEditor::durationsDiffer(202, 200.0));
    EXPECT_TRUE(CDDiscogsReviewEditor::durationsDiffer(203, 200.0));
    EXPECT_FALSE(CDDiscogsReviewEditor::durationsDiffer(198, 200.0));
}

TEST_F(CDDiscogsReviewEditorTest, RowsShowTheCDDurationAndWarnWhereDiscogsDiffersByMoreThanTwoSeconds)
{
    auto sheet = makeSheet(reviewOf());
    const auto& rows = sheet->editor()->rows();
    ASSERT_EQ(rows.size(), 3u);
    // Track 1 is two seconds apart, 3:20 against 3:22, and gets no warning. Track 2 is four apart,
    // 3:19 against 3:23, and does. Track 3 agrees.
    struct Expected {
        const char* number;
        const char* cd;
        const char* comparison;
        bool warning;
    } expected[] = {
        {"01", "CD 3:20", "Discogs 3:22", false},
        {"02", "CD 3:19", "Discogs 3:23 · Duration differs; check this assignment.", true},
        {"03", "CD 4:26", "Discogs 4:26", false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].number->text(), QString::fromUtf8(expected[i].number));
        EXPECT_EQ(rows[i].physicalDuration->text(), QString::fromUtf8(expected[i].cd));
        EXPECT_EQ(rows[i].comparison->text(), QString::fromUtf8(expected[i].comparison));
        // Comparing the two truth values checks both directions: the warning colour has to be
        // there on row 2 and absent on the others.
        EXPECT_EQ(textColour(rows[i].comparison) == cdWarningColour(), expected[i].warning);
        // Both %1 marks are filled by the one argument, so the first row reads "1 · Song 1". It
        // shows the entries were assigned in order without the user picking them.
        EXPECT_EQ(rows[i].picker->currentText(), QStringLiteral("%1 · Song %1").arg(i + 1));
    }

    // Unassigned: no comparison, "Choose Discogs entry…" selected, and the tick can't be set.
    rows[1].picker->activated(0);
    EXPECT_FALSE(shown(rows[1].comparison));
    EXPECT_EQ(rows[1].picker->currentText(), QStringLiteral("Choose Discogs entry…"));
    EXPECT_FALSE(sheet->editor()->checkToggle()->isEnabled());
    EXPECT_TRUE(shown(sheet->editor()->completenessWarning()));
}

TEST_F(CDDiscogsReviewEditorTest, MultiDiscReleaseNeedsADiscAndOffersOnlyItsEntries)
{
    ReleaseReply twoDiscs;
    // The part before the dash is the disc and the part after it the track, which gives two discs
    // of three entries each.
    twoDiscs.positions = {QStringLiteral("1-1"), QStringLiteral("1-2"), QStringLiteral("1-3"),
                          QStringLiteral("2-1"), QStringLiteral("2-2"), QStringLiteral("2-3")};
    auto sheet = makeSheet(reviewOf(twoDiscs));
    CDDiscogsReviewEditor* editor = sheet->editor();
    // The reused review's disc comes from the base's disc number (1); start with none chosen.
    editor->discPicker()->activated(0);

    // Disc 2 sits at picker index 2 because index 0 is the prompt. Its first entry is Song 4,
    // since the songs are numbered through the whole release and the entries of disc 1 are left
    // out.
    struct State {
        const char* name;
        int disc; // picker index
        QString countLine;
        QStringList rowOptions;
        bool matchEnabled;
        bool complete;
    } states[] = {
        {"no disc", 0, QStringLiteral("3 physical audio tracks · 0 Discogs entries"),
         {QStringLiteral("Choose Discogs entry…")}, false, false},
        {"disc 2", 2, QStringLiteral("3 physical audio tracks · 3 Discogs entries"),
         {QStringLiteral("Choose Discogs entry…"), QStringLiteral("2-1 · Song 4"), QStringLiteral("2-2 · Song 5"),
          QStringLiteral("2-3 · Song 6")},
         true, true},
    };
    EXPECT_EQ(pickerOptions(editor->discPicker()),
              (QStringList{QStringLiteral("Choose disc…"), QStringLiteral("CD 1 of 2"), QStringLiteral("CD 2 of 2")}));
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        editor->discPicker()->activated(s.disc);
        EXPECT_EQ(editor->discPicker()->currentIndex(), s.disc);
        EXPECT_EQ(editor->countLine()->text(), s.countLine);
        EXPECT_EQ(pickerOptions(editor->rows()[0].picker), s.rowOptions);
        EXPECT_EQ(editor->matchButton()->isEnabled(), s.matchEnabled);
        // No count warning appears in either state, not even with 3 tracks against 0 entries while
        // no disc is chosen.
        EXPECT_FALSE(shown(editor->countWarning()));
        EXPECT_EQ(editor->checkToggle()->isEnabled(), s.complete);
        EXPECT_EQ(shown(editor->completenessWarning()), !s.complete);
    }
    // Picking the disc also writes its number into the album's metadata, not just into the picker.
    EXPECT_EQ(sheet->lookup().review()->metadata.discNumber, 2);

    // Ticked, then any assignment changes: the tick goes.
    editor->checkToggle()->click();
    ASSERT_TRUE(sheet->lookup().review()->checkedCopy);
    EXPECT_TRUE(sheet->button(kConfirm)->isEnabled());
    // Option 2 is "2-2 · Song 5", which the second row already has, so two tracks now share one
    // entry and Song 4 has none.
    editor->rows()[0].picker->activated(2);
    EXPECT_FALSE(sheet->lookup().review()->checkedCopy);
    EXPECT_FALSE(editor->checkToggle()->isChecked());
    EXPECT_FALSE(sheet->button(kConfirm)->isEnabled());
    // Two tracks on one entry is no complete mapping; the displayed order mends it.
    EXPECT_FALSE(editor->checkToggle()->isEnabled());
    // Matching in displayed order gives each row its own entry again, so the tick can be set. It
    // isn't restored, and the user has to check the copy once more.
    editor->matchButton()->click();
    EXPECT_TRUE(editor->checkToggle()->isEnabled());
}

TEST_F(CDDiscogsReviewEditorTest, HeaderShowsIdentifiersOfInterestAndTheCoverUntilDropped)
{
    ReleaseReply reply;
    // Five identifiers go in and three are shown: both barcodes, and the first of the two matrix
    // entries. The label code is left out.
    for (const auto& [type, value] : {std::pair{"Barcode", "111"}, {"Label Code", "LC 1"}, {"Barcode", "222"},
                                      {"Matrix / Runout", "M-A"}, {"Matrix / Runout", "M-B"}})
        reply.identifiers.append(QJsonObject{{"type", type}, {"value", value}});
    CDDiscogsReview review = reviewOf(reply);
    review.metadata.artwork = CDArtwork::normalize(pngOf(120, 90));
    auto sheet = makeSheet(review);
    CDDiscogsReviewEditor* editor = sheet->editor();

    QStringList identifiers;
    for (const QLabel* l : editor->identifierLines())
        identifiers.append(l->text());
    EXPECT_EQ(identifiers, (QStringList{QStringLiteral("Barcode: 111"), QStringLiteral("Barcode: 222"),
                                        QStringLiteral("Matrix / Runout: M-A")}));
    // The line names the release as Discogs has it, not the "Typed Artist" the import was opened
    // with.
    EXPECT_EQ(editor->releaseLine()->text(), QStringLiteral("Band \u2014 Album"));

    ASSERT_TRUE(test::followLinkByKeyboard(editor->releaseLink()));
    EXPECT_EQ(desktop.openedAddresses(), std::vector<QUrl>{QUrl(QStringLiteral("https://www.discogs.com/release/4242"))});
    desktop.setOpensAddresses(false);
    editor->releaseLink()->linkActivated(QStringLiteral("link"));
    EXPECT_EQ(sheet->messageLabel()->text(),
        QStringLiteral("No web browser could be opened. Copy this address to open it yourself: "
                       "https://www.discogs.com/release/4242"));
}

TEST_F(CDDiscogsReviewEditorTest, WithoutCoverAndTypingEditTheReviewInPlace)
{
    // A reused review carries the details of the import at opening (here "Typed Artist", "Track n").
    auto sheet = makeSheet(reviewOf());
    // Edits are made on a copy that is then handed back through setReview, so the sheet is told of
    // the new cover and redraws.
    CDDiscogsReview withCover = *sheet->lookup().review();
    withCover.metadata.artwork = CDArtwork::normalize(pngOf(120, 90));
    sheet->lookup().setReview(withCover);
    CDDiscogsReviewEditor* editor = sheet->editor();
    EXPECT_TRUE(shown(editor->coverThumbnail()));
    EXPECT_EQ(editor->coverSizeLine()->text(), QStringLiteral("Cover: 120 × 90 px"));

    editor->withoutCoverButton()->click();
    EXPECT_FALSE(sheet->lookup().review()->metadata.artwork.has_value());
    // The base is checked as well as the review, because reviews are made from a base and one
    // still holding a cover could bring it back.
    EXPECT_FALSE(sheet->lookup().base().artwork.has_value());
    EXPECT_FALSE(shown(editor->coverThumbnail()));
    EXPECT_FALSE(shown(editor->coverSizeLine()));
    EXPECT_EQ(editor->artworkMessage()->text(), QStringLiteral("The export will have no embedded cover."));
    EXPECT_TRUE(shown(editor->artworkMessage()));

    // Typing goes through the whole review and back without losing what is being typed.
    QLineEdit* genres = editor->field(QStringLiteral("Genres, separated by commas"));
    genres->clear();
    genres->setFocus();
    QTest::keyClicks(genres, QStringLiteral("Rock, ,Pop,"));
    // Written back from the stored genres, the field would read "Rock, , Pop" and lose its last
    // comma. The text therefore has to stay as typed while the review takes the parsed list.
    EXPECT_EQ(genres->text(), QStringLiteral("Rock, ,Pop,"));
    EXPECT_EQ(sheet->lookup().review()->metadata.genres,
              (QStringList{QStringLiteral("Rock"), QString(), QStringLiteral("Pop")}));

    editor->checkToggle()->click();
    ASSERT_TRUE(sheet->lookup().review()->checkedCopy);
    // The keys are added at the end of "Track 3", and a changed title, like a changed assignment,
    // takes the tick away.
    QTest::keyClicks(editor->rows()[2].title, QStringLiteral(" (Live)"));
    EXPECT_EQ(sheet->lookup().review()->metadata.tracks[2].title, QStringLiteral("Track 3 (Live)"));
    EXPECT_FALSE(sheet->lookup().review()->checkedCopy);
    QTest::keyClicks(editor->field(QStringLiteral("Artist")), QStringLiteral("s"));
    EXPECT_EQ(sheet->lookup().review()->metadata.artist, QStringLiteral("Typed Artists"));
}

TEST_F(CDDiscogsReviewEditorTest, SubtrackToggleRebuildsTheLayoutAndStartsTheMappingAgain)
{
    // Track 3 is an index entry of two parts: one entry while merged, two when listed apart.
    QJsonObject release = QJsonDocument::fromJson(releaseJSON({})).object();
    QJsonArray tracks = release["tracklist"].toArray();
    // The index entry replaces the third track, so the release has three entries while its parts
    // are merged and four once they are listed apart: 1, 2, 3a and 3b.
    tracks[2] = QJsonObject{{"position", "3"}, {"title", "Suite"}, {"type_", "index"},
                            {"sub_tracks", QJsonArray{QJsonObject{{"position", "3a"}, {"title", "Part A"}},
                                                      QJsonObject{{"position", "3b"}, {"title", "Part B"}}}}};
    release["tracklist"] = tracks;
    const CDDiscogsReview merged =
        CDDiscogsReview::make(decodeCDDiscogsRelease(QJsonDocument(release).toJson()), disc, kLookupMedia,
                              lookupBase(), std::nullopt, std::nullopt);
    auto sheet = makeSheet(merged);
    CDDiscogsReviewEditor* editor = sheet->editor();
    ASSERT_TRUE(shown(editor->subtrackToggle()));
    EXPECT_FALSE(editor->subtrackToggle()->isChecked());
    EXPECT_EQ(sheet->lookup().review()->assignments.size(), 3u);
    editor->checkToggle()->click();
    ASSERT_TRUE(sheet->lookup().review()->checkedCopy);

    editor->subtrackToggle()->click();
    // This refers to the review held by the lookup, so it is used just until the next toggle.
    // After that the review is asked for again.
    const CDDiscogsReview& separate = *sheet->lookup().review();
    EXPECT_TRUE(separate.separateSubtracks);
    EXPECT_EQ(separate.layout.tracks.size(), 4);
    EXPECT_TRUE(separate.assignments.empty()); // four entries for three tracks: nothing automatic
    EXPECT_FALSE(separate.checkedCopy);
    EXPECT_EQ(editor->countLine()->text(), QStringLiteral("3 physical audio tracks · 4 Discogs entries"));
    EXPECT_TRUE(shown(editor->countWarning()));
    EXPECT_FALSE(editor->matchButton()->isEnabled());
    // Five options: the prompt and the four entries.
    EXPECT_EQ(editor->rows()[2].picker->count(), 5);

    editor->subtrackToggle()->click();
    EXPECT_FALSE(sheet->lookup().review()->separateSubtracks);
    // Back to three entries for three tracks, so the automatic mapping is made again without the
    // user choosing anything.
    EXPECT_EQ(sheet->lookup().review()->assignments.size(), 3u);
}

namespace {

// The sheet under each desktop font: its search with results, and its review of a release.
class CDDiscogsSheetLayout : public CDDiscogsSheetTest, public ::testing::WithParamInterface<DesktopFont> {
protected:
    // The skip leaves SetUp before the font is put in place. GoogleTest then passes over the test
    // body but still runs TearDown, where resetting an empty font scope does no harm.
    void SetUp() override
    {
        CDDiscogsSheetTest::SetUp();
        if (!fontFamilyInstalled(GetParam().family))
            GTEST_SKIP() << GetParam().family.toStdString() << " is not installed (scripts/install-deps.sh installs it)";
        font_.emplace(GetParam());
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp, the font first and then the fixture. The sheets
        // are local to the tests and are already gone by now.
        font_.reset();
        CDDiscogsSheetTest::TearDown();
    }
    void expectNothingClipped(CDDiscogsSheet& sheet, const QString& state)
    {
        SCOPED_TRACE(state.toStdString());
        // One round of layout can post another, so events are run several times before anything is
        // measured.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
        const QStringList faults = clippedChildren(sheet);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        // The check above doesn't stop the function, so a picture is saved for a clipped layout as
        // well, when it is most useful.
        saveWidgetScreenshot(
            sheet, QStringLiteral("cd-discogs-sheet-%1-%2").arg(QString::fromStdString(fontTag(GetParam())), state));
    }

private:
    // Optional so that the font can be put in place in SetUp and taken away in TearDown, and not
    // for the whole life of the fixture object.
    std::optional<ApplicationFontScope> font_;
};

TEST_P(CDDiscogsSheetLayout, NothingIsClippedInSearchOrReview)
{
    server.respond(QStringLiteral("/database/search"), HttpsTestResponse::withBody(200, searchJSON({99, kReleaseID})));
    serveRelease(withCover());
    server.respond(QStringLiteral("/images/cover.png"), HttpsTestResponse::withBody(200, pngOf(600, 600)));
    secrets.seed(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token"), "tok");
    auto sheet = makeSheet();
    // The same sheet is measured three times as it fills: empty, with results, and with a release
    // and its cover. Each step depends on the one before.
    expectNothingClipped(*sheet, QStringLiteral("search"));
    sheet->button(QStringLiteral("Search"))->click();
    ASSERT_TRUE(settle(sheet->lookup()));
    ASSERT_EQ(sheet->resultButtons().size(), 2);
    expectNothingClipped(*sheet, QStringLiteral("results"));
    sheet->resultButtons()[1]->click();
    ASSERT_TRUE(settle(sheet->lookup()));
    ASSERT_TRUE(sheet->isReviewMode()) << sheet->lookup().message().toStdString();
    expectNothingClipped(*sheet, QStringLiteral("review"));
}

TEST_P(CDDiscogsSheetLayout, TheNoteOfATokenKeptForThisRunFits)
{
    // The note for a token kept for this run is shown only once a save has found the store
    // unavailable, so that failure is arranged before the sheet is made.
    for (auto operation : {MemorySecretStore::Operation::read, MemorySecretStore::Operation::write})
        secrets.failWith(operation, SecretStatus::failure(SecretStatus::Kind::unavailable, 7, QStringLiteral("x")));
    auto sheet = makeSheet();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->lookup().keyringPending(); }, 10000));
    sheet->lookup().setToken(QStringLiteral("run-secret"));
    sheet->button(QStringLiteral("Save CD Token"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->lookup().keyringPending(); }, 10000));
    // Makes sure the session note is the one on show; otherwise the layout check could pass on the
    // usual text.
    ASSERT_TRUE(sheet->tokenNote()->text().startsWith(kDiscogsTokenForSession));
    expectNothingClipped(*sheet, QStringLiteral("session-token"));
}

// A sheet opened on a review shows its first control focused, the release's link at the top: the
// user sees where the keyboard is before pressing anything.
TEST_P(CDDiscogsSheetLayout, OpenedOnAReviewItsFirstControlIsFocusedAndSeen)
{
    FaceplateStyleInstalled style;
    auto sheet = makeSheet(reviewOf());
    ASSERT_TRUE(activateWindowOf(sheet.get())) << "the sheet never became active";
    QApplication::processEvents();
    QLabel* link = sheet->editor()->releaseLink();
    ASSERT_EQ(QApplication::focusWidget(), link) << describe(QApplication::focusWidget()).toStdString();
    saveWidgetScreenshot(
        *sheet, QStringLiteral("cd-discogs-review-opening-focus-%1").arg(QString::fromStdString(fontTag(GetParam()))));
    // Having the focus and showing it are separate checks: the link could hold the keyboard focus
    // and still be drawn no differently.
    EXPECT_TRUE(focusSeenOn(*link)) << "the review opens with no focus seen";
}

// The font's tag becomes part of each test's name. GoogleTest needs such names to be unique and
// made of letters, digits and underscores, so fontTag has to give that for each font listed.
INSTANTIATE_TEST_SUITE_P(DesktopFonts, CDDiscogsSheetLayout, ::testing::ValuesIn(desktopFonts()),
    [](const ::testing::TestParamInfo<DesktopFont>& info) { return fontTag(info.param); });

} // namespace
