/*
 * Checks the album panel of the capture workspace at two levels: the plain text functions that
 * turn a project into its lines and badge, and the live widgets inside a running workspace. The
 * widget tests act on the world (open a project, start a take, queue an answer for the file
 * chooser), let the event loop catch up with settle(), and then read the labels, buttons and cover
 * back through the view. Covers are decoded on a worker, so those tests also wait for the decoded
 * picture, and one holds the worker at a gate to look at the state in between. The cover tile is
 * rendered on its own as well, to measure how it scales a picture down.
 */
#include "capture/ui/capture_album_panel.h"
#include "capture/ui/capture_panel.h"
#include "capture/ui/capture_workspace_parts.h"
#include "capture_workspace_fixture.h"
#include "support/widget_screenshot.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPushButton>

using namespace quorvel;
using namespace quorvel::test;

namespace {

namespace fx = quorvel::testing;
using AlbumPanel = CaptureWorkspaceFixture;

// A small PNG beside the project, for the cover panel to choose.
QString writeCoverFile(const CaptureWorld& world)
{
    const QString image = world.folder.path() + QStringLiteral("/cover.png");
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // A failed save comes back as an empty string, so callers assert on that before they queue the
    // path for the chooser.
    return picture.save(image) ? image : QString();
}

// Each case edits a new draft and compares four independent texts. An absent value leaves its part
// out together with the separator: the last case has no date, labels or edition, so its details
// line is empty.
TEST(AlbumPanelTexts, CountsSourceDetailsAndBadgeFollowTheProject)
{
    struct Case {
        const char* name;
        std::function<void(CaptureProject&)> arrange;
        QString counts;
        QString source;
        QString details;
        QString badge;
    };
    // Builds one side per entry, lettered from A, with the entry as its track count and all on
    // record 1: {5, 7} gives side A with 5 tracks and side B with 7, hence 12 tracks.
    const auto tracksOf = [](std::vector<int> counts) {
        std::vector<CaptureSide> sides;
        for (std::size_t i = 0; i < counts.size(); ++i)
            sides.push_back(fx::sideOf(1, QString(QChar('A' + int(i))), counts[i]));
        return sides;
    };
    const std::vector<Case> cases {
        {"one record, two sides, twelve tracks",
            [&](CaptureProject& p) {
                p.sides = tracksOf({5, 7});
                p.date = QStringLiteral("1977");
                p.labels = QStringLiteral("Label \u00B7 CAT-1");
            },
            QStringLiteral("1 record \u00B7 2 sides \u00B7 12 tracks"), QStringLiteral("Source: Vinyl Record"),
            QStringLiteral("1977 \u00B7 Label \u00B7 CAT-1"), QStringLiteral("Local metadata")},
        {"two records, tape with genres, from Discogs",
            [&](CaptureProject& p) {
                p.sides = tracksOf({1, 1, 1});
                // Moves the third side to a second record. Records are counted by distinct number
                // and not by side, so numbers 1, 1, 2 read as "2 records" beside "3 sides".
                p.sides[2].record = 2;
                p.source = CaptureSource::tape;
                p.genres = {QStringLiteral("Rock"), QStringLiteral("Pop")};
                p.edition = QStringLiteral("Remaster");
                // The release number alone switches the badge; the other two cases leave it unset
                // and expect "Local metadata".
                p.discogsReleaseID = 249;
            },
            QStringLiteral("2 records \u00B7 3 sides \u00B7 3 tracks"),
            QStringLiteral("Source: Cassette Tape \u00B7 Rock \u00B7 Pop"), QStringLiteral("Remaster"),
            QStringLiteral("DISCOGS / 249")},
        {"one side of one track, nothing else",
            [&](CaptureProject& p) {
                p.sides = tracksOf({1});
                p.source = CaptureSource::reelToReel;
            },
            QStringLiteral("1 record \u00B7 1 side \u00B7 1 track"), QStringLiteral("Source: Reel to Reel Player"),
            QString(), QStringLiteral("Local metadata")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureProject project = CaptureProject::newDraft();
        // Set before arrange runs: the first case relies on this vinyl source, while the other two
        // overwrite it.
        project.source = CaptureSource::vinyl;
        c.arrange(project);
        EXPECT_EQ(albumCountsText(project), c.counts);
        EXPECT_EQ(albumSourceText(project), c.source);
        EXPECT_EQ(albumDetailsText(project), c.details);
        EXPECT_EQ(albumTrailingLabel(project), c.badge);
    }
}

TEST_F(AlbumPanel, ShowsTheOpenProjectAndItsFolder)
{
    CaptureProject project = CaptureWorld::unrecordedProject();
    project.discogsReleaseID = 249;
    project.date = QStringLiteral("1977");
    world.openProject(project);
    settle();
    const CaptureAlbumContent& album = *view->albumContent();
    EXPECT_EQ(view->albumPanel()->trailingLabel()->text(), QStringLiteral("DISCOGS / 249"));
    EXPECT_EQ(album.titleLabel()->text(), QStringLiteral("Album"));
    EXPECT_EQ(album.titleLabel()->toolTip(), QStringLiteral("Album"));
    EXPECT_EQ(album.artistLabel()->text(), QStringLiteral("Artist"));
    EXPECT_EQ(album.detailsLabel()->text(), QStringLiteral("1977"));
    EXPECT_EQ(album.countsLabel()->text(), QStringLiteral("1 record \u00B7 2 sides \u00B7 5 tracks"));
    EXPECT_EQ(album.pathLabel()->text(), world.projectFolder());
    EXPECT_FALSE(album.cover()->showsImage());
    saveWidgetScreenshot(*view->albumPanel(), QStringLiteral("album-panel"));
}

TEST_F(AlbumPanel, ButtonsAreOffWhileATakeRunsAndEditingCopiesTheProject)
{
    world.openProject(CaptureWorld::unrecordedProject());
    world.startTake();
    // Without a running take the disabled buttons below would prove nothing, so the test stops
    // here if the take did not start.
    ASSERT_TRUE(world.capture->isBusy());
    settle();
    CaptureAlbumContent& album = *view->albumContent();
    EXPECT_FALSE(album.editButton()->isEnabled());
    EXPECT_FALSE(album.coverButton()->isEnabled());
    // A disabled button swallows clicks, so the signal is emitted directly. This shows that the
    // receiving side refuses during a take too, and does not lean on the button's state.
    emit album.editMetadataRequested(); // a click that arrives late
    EXPECT_FALSE(world.capture->showsMetadataEditor());
    world.capture->stopRecording();
    // The buttons are checked again after the capture has gone idle, not right after the stop
    // request.
    ASSERT_TRUE(world.settleUntilIdle());
    settle();

    EXPECT_TRUE(album.editButton()->isEnabled());
    album.editButton()->click();
    EXPECT_TRUE(world.capture->showsMetadataEditor());
    // The draft carries the id of the open project, so the editor works on a copy of this project
    // and not on a new one.
    EXPECT_EQ(world.capture->draft().id, world.capture->document()->project.id);
}

TEST_F(AlbumPanel, ACoverIsShownAndAFailedReplacementReachesTheBanner)
{
    world.openProject(CaptureWorld::unrecordedProject());
    ASSERT_TRUE(QDir(world.projectFolder()).mkpath(QStringLiteral("Artwork")));
    const QString image = writeCoverFile(world);
    ASSERT_FALSE(image.isEmpty());
    // The answer has to be queued before the click, because the click is what asks the chooser.
    world.chooser.answer(image);
    ASSERT_TRUE(view->albumContent()->coverButton()->isEnabled()) << world.capture->isBusy();
    view->albumContent()->coverButton()->click();
    settle();
    ASSERT_TRUE(world.capture->document()->project.artworkPath.has_value())
        << world.capture->error().value_or(QString()).toStdString();
    // The stored cover is decoded on a worker; the panel shows it when it comes.
    ASSERT_TRUE(world.decodedCover().has_value());
    EXPECT_TRUE(view->albumContent()->cover()->showsImage());

    // A file stands where the cover folder was: the new cover cannot be stored.
    ASSERT_TRUE(QDir(world.projectFolder() + QStringLiteral("/Artwork")).removeRecursively());
    // Opening for writing creates an empty file, and the temporary closes it at the end of the
    // statement. The file stays and blocks a folder of the same name.
    ASSERT_TRUE(QFile(world.projectFolder() + QStringLiteral("/Artwork")).open(QIODevice::WriteOnly));
    const auto before = world.capture->document()->project.artworkPath;
    world.chooser.answer(image);
    view->albumContent()->coverButton()->click();
    settle();
    // isVisibleTo asks whether the banner would show within the view, so the answer holds even if
    // the view itself is not on screen.
    EXPECT_TRUE(view->errorBanner()->isVisibleTo(view.get()));
    EXPECT_TRUE(world.capture->error().has_value());
    // The stored picture was deleted along with its folder, yet the panel keeps the cover it had,
    // and the project keeps its old path.
    EXPECT_TRUE(view->albumContent()->cover()->showsImage());
    EXPECT_EQ(world.capture->document()->project.artworkPath, before);
}

TEST_F(AlbumPanel, TheWindowAnswersWhileTheCoverIsDecoded)
{
    world.openProject(CaptureWorld::unrecordedProject());
    ASSERT_TRUE(QDir(world.projectFolder()).mkpath(QStringLiteral("Artwork")));
    const QString image = writeCoverFile(world);
    ASSERT_FALSE(image.isEmpty());
    // The gate must be closed before the click, or the decode could finish before the test looks.
    world.heldCover.setOpen(false);
    world.chooser.answer(image);
    view->albumContent()->coverButton()->click();
    settle();
    ASSERT_TRUE(world.capture->document()->project.artworkPath.has_value());
    // Waits until the decode has reached the gate, so the missing cover below means a held decode
    // and not one that was never started.
    ASSERT_TRUE(world.heldCover.awaitArrivals(1));

    // The decode is held: the panel shows no cover and its buttons still work.
    EXPECT_FALSE(view->albumContent()->cover()->showsImage());
    view->albumContent()->editButton()->click();
    settle();
    EXPECT_TRUE(world.capture->showsMetadataEditor());
    world.capture->setShowsMetadataEditor(false);

    world.heldCover.setOpen(true);
    ASSERT_TRUE(world.decodedCover().has_value());
    EXPECT_TRUE(view->albumContent()->cover()->showsImage());
}

TEST(AlbumCoverTile, AFineCoverIsAveragedWhenScaledDown)
{
    // One-pixel black and white squares, about eleven times the tile: smoothing averages them to grey,
    // a sampling scaler picks single black or white pixels.
    QImage checker(997, 997, QImage::Format_RGB32);
    for (int y = 0; y < checker.height(); ++y)
        for (int x = 0; x < checker.width(); ++x)
            checker.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    CaptureAlbumCover cover;
    cover.setImage(checker);
    const QImage picture = renderWidget(cover);
    int far = 0;
    // Samples the 68 by 68 pixels from 10 to 77 in each direction, leaving out the tile's edge.
    // Grey from 88 to 168 passes; pure black is 128 away from the middle and pure white 127, so a
    // single unsmoothed pixel fails the test.
    for (int y = 10; y < 78; ++y)
        for (int x = 10; x < 78; ++x)
            if (std::abs(qGray(picture.pixel(x, y)) - 128) > 40)
                ++far;
    EXPECT_EQ(far, 0) << "pixels far from the cover's average grey";
}

TEST_F(AlbumPanel, OneLineTextsThatDoNotFitEndInAnEllipsis)
{
    CaptureProject project = CaptureWorld::unrecordedProject();
    project.title = QStringLiteral("The Complete Recordings Of A Band With A Very Long Name Indeed, Volume Three");
    project.artist = QStringLiteral("An Orchestra, Its Choir, Three Soloists And A Conductor Whose Name Is Long Too");
    project.genres = {QStringLiteral("Classical"), QStringLiteral("Stage & Screen"), QStringLiteral("Soundtrack"),
        QStringLiteral("Contemporary"), QStringLiteral("Modern")};
    CaptureViewModelTestAccess::setDocument(*world.capture, CaptureDocument {project, world.projectFolder()});
    // A fixed window size bounds the width of the labels, so that the long texts have to be cut.
    view->resize(1000, 800);
    settle();
    CaptureAlbumContent& album = *view->albumContent();
    struct Line {
        const char* name;
        ElidedLabel* label;
    } lines[] = {{"title", album.titleLabel()}, {"artist", album.artistLabel()}, {"source", album.sourceLabel()}};
    for (const Line& line : lines) {
        SCOPED_TRACE(line.name);
        const QString shown = line.label->displayedText();
        ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        // Cut at the end: the beginning shows as it is, and the whole text is on hover.
        EXPECT_TRUE(line.label->text().startsWith(shown.chopped(1))) << shown.toStdString();
        // Measured with the label's own font, the shortened text including its ellipsis must fit
        // the label's width.
        EXPECT_LE(line.label->fontMetrics().horizontalAdvance(shown), line.label->width());
        EXPECT_EQ(line.label->toolTip(), line.label->text());
    }
    // The genres follow the source name, so the cut falls among them and the source stays
    // readable.
    EXPECT_TRUE(album.sourceLabel()->displayedText().startsWith(QStringLiteral("Source: Vinyl Record")));
    saveWidgetScreenshot(*view->albumPanel(), QStringLiteral("album-panel-long-texts"));

    // The title copies whole, however it is cut: its menu's Copy, also on the Copy key.
    const QList<QAction*> actions = album.titleLabel()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.front()->text(), QStringLiteral("Copy"));
    EXPECT_EQ(actions.front()->shortcut(), QKeySequence(QKeySequence::Copy));
    EXPECT_EQ(album.titleLabel()->contextMenuPolicy(), Qt::ActionsContextMenu);
    actions.front()->trigger();
    // Compared with the project's title and not the displayed text, so copying the shortened form
    // would fail, as would copying twice.
    EXPECT_EQ(clipboard.texts(), QStringList {project.title});
}

} // namespace
