/*
 * Checks that the elements drawn on a capture waveform view are offered to assistive tools as
 * buttons with a name, a clock value, a position and a press action. Scene tests build a world of
 * their own from an edited project and read the view's children. Fixture tests share one world,
 * drive it by pointer, editor calls or press actions, and compare the children, the saved side and
 * the recorded announcements. Recording goes through a file-level pointer, which the fixture aims
 * at its own list for as long as it lives.
 */
#include "capture/waveform/capture_waveform_accessible.h"

#include "waveform_world.h"

#include <QAccessible>

using namespace quorvel;
using namespace quorvel::test;

namespace {

struct Announcement {
    // The name is stored as text and not as an interface pointer, because an ObjectDestroyed entry
    // is compared after its element has gone.
    QAccessible::Event type;
    QString name;
    bool operator==(const Announcement&) const = default;
};

// The hook is a plain function with no state of its own, so it finds the running fixture's list
// here. Null means that no fixture is listening and events are dropped.
std::vector<Announcement>* heard = nullptr;

void hear(QAccessibleEvent* event)
{
    if (!heard)
        return;
    // An event may come without an interface; it is then recorded under an empty name, so it still
    // shows up as an extra entry in an exact comparison.
    QAccessibleInterface* element = event->accessibleInterface();
    heard->push_back({event->type(), element ? element->text(QAccessible::Name) : QString()});
}

struct Child {
    QString name;
    QString value;
    bool operator==(const Child&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Child. Without it a failed comparison would not print as readable name and value pairs.
void PrintTo(const Child& c, std::ostream* out)
{
    *out << c.name.toStdString() << " = " << c.value.toStdString();
}

class WaveformAccessibleTest : public ::testing::Test {
protected:
    // The world is built in the initialiser list, before the hook goes in, so events raised while
    // it is being set up are not recorded. The list itself already exists when the body takes its
    // address.
    explicit WaveformAccessibleTest(CaptureProject project = waveformProject()) : world(std::move(project))
    {
        heard = &announcements;
        previousAnnouncer = CaptureWaveformAccessible::installAnnouncer(hear);
    }
    // The hook comes out before any member is destroyed. Members go in reverse order, so the
    // announcements die before the world, and an event raised by the view's teardown would
    // otherwise be written to a dead list.
    ~WaveformAccessibleTest() override
    {
        CaptureWaveformAccessible::installAnnouncer(previousAnnouncer);
        heard = nullptr;
    }

    QAccessibleInterface* viewInterface() const { return QAccessible::queryAccessibleInterface(world.view); }

    // Asks the view afresh on every call and keeps its child order, so two results compare equal
    // only if the same interface objects are still in the same places.
    std::vector<QAccessibleInterface*> elements() const
    {
        std::vector<QAccessibleInterface*> found;
        QAccessibleInterface* view = viewInterface();
        for (int i = 0; i < view->childCount(); ++i)
            found.push_back(view->child(i));
        return found;
    }

    std::vector<Child> children() const
    {
        std::vector<Child> found;
        for (QAccessibleInterface* element : elements())
            found.push_back({element->text(QAccessible::Name), element->text(QAccessible::Value)});
        return found;
    }

    // Returns the first element with exactly this name, or null when none is in view, for instance
    // after zooming past it.
    QAccessibleInterface* element(const QString& name) const
    {
        for (QAccessibleInterface* element : elements())
            if (element->text(QAccessible::Name) == name)
                return element;
        return nullptr;
    }

    // Returns a copy taken at the time of the call, so call it again after an edit. A side must be
    // selected.
    CaptureSide saved() const { return *c.selectedSide(); }

    // Must stay ahead of the two references below, which are bound through it in declaration
    // order.
    WaveformWorld world;
    CaptureViewModel& c = world.c;
    CaptureWaveformEditor& e = c.waveformEditor();
    std::vector<Announcement> announcements;
    CaptureWaveformAccessible::Announcer previousAnnouncer = nullptr;
};

// The side is 40 000 frames at 48 kHz: 100 frames a point across the 400-point view.
struct SceneCase {
    const char* what;
    // Each pair is the frame where one track ends, then the frame where the next starts; equal
    // frames mean no gap.
    std::vector<CaptureBoundary> markers;
    // When a trim is unset its handle stands at that end of the side: frame 0, or 40 000, which
    // reads 00:00:00.833.
    std::optional<std::int64_t> trimStart;
    std::optional<std::int64_t> trimEnd;
    // Order counts: the end and start flags of each boundary come first, then the first track's
    // start and the two trim handles. Values are frames over 48 000, so 12 000 reads as 0.250 s.
    std::vector<Child> expected;
};

TEST(WaveformAccessibleScenes, EveryFlagAndHandleInViewIsANamedButtonValuedWithItsClock)
{
    const std::vector<SceneCase> cases {
        {"no boundaries", {}, {}, {},
            {{"Track 1 start", "00:00:00.000"}, {"Side start trim handle", "00:00:00.000"},
                {"Side end trim handle", "00:00:00.833"}}},
        {"two boundaries with gaps", {{12'000, 16'000}, {24'000, 30'000}}, {}, {},
            {{"Track 1 end flag", "00:00:00.250"}, {"Track 2 start flag", "00:00:00.333"},
                {"Track 2 end flag", "00:00:00.500"}, {"Track 3 start flag", "00:00:00.625"},
                {"Track 1 start", "00:00:00.000"}, {"Side start trim handle", "00:00:00.000"},
                {"Side end trim handle", "00:00:00.833"}}},
        {"trims set", {{12'000, 12'000}}, 4800, 36'000,
            {{"Track 1 end flag", "00:00:00.250"}, {"Track 2 start flag", "00:00:00.250"},
                {"Track 1 start", "00:00:00.100"}, {"Side start trim handle", "00:00:00.100"},
                {"Side end trim handle", "00:00:00.750"}}},
    };
    for (const SceneCase& scene : cases) {
        SCOPED_TRACE(scene.what);
        CaptureProject project = waveformProject();
        // Markers and trims are set before the world is built, so each scene is read from a
        // freshly loaded view and not after an edit.
        project.sides.front().markers = scene.markers;
        project.sides.front().trimStartFrame = scene.trimStart;
        project.sides.front().trimEndFrame = scene.trimEnd;
        WaveformWorld world(project);
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(world.view);
        ASSERT_TRUE(view);
        std::vector<Child> found;
        for (int i = 0; i < view->childCount(); ++i) {
            QAccessibleInterface* child = view->child(i);
            EXPECT_EQ(child->role(), QAccessible::Button) << i;
            EXPECT_EQ(child->parent(), view);
            // Parent, child and index have to agree in both directions, since a client may walk
            // the tree either way.
            EXPECT_EQ(view->indexOfChild(child), i);
            EXPECT_TRUE(child->actionInterface());
            found.push_back({child->text(QAccessible::Name), child->text(QAccessible::Value)});
        }
        EXPECT_EQ(found, scene.expected);
    }
}

TEST(WaveformAccessibleScenes, ZoomedInOnlyWhatIsInViewIsThereAndASideWithoutAMasterCountsFramesAsSeconds)
{
    WaveformWorld world;
    world.e.zoom(0.25, 0.5); // about 15 000 … 25 000: the boundary's start only
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(world.view);
    ASSERT_EQ(view->childCount(), 1);
    EXPECT_EQ(view->child(0)->text(QAccessible::Name), QStringLiteral("Track 2 start flag"));

    // Back to the full width first, as frame 90 lies far outside the zoomed range.
    world.e.zoomToFit();
    CaptureSide bare = world.view->side();
    // With no master one frame counts as one second, so the end flag at frame 90 reads 1 min 30 s.
    bare.master.reset();
    bare.markers = {{90, 120}};
    world.view->setSide(bare);
    const auto states = waveformAccessibleStates(*world.view);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front().name, QStringLiteral("Track 1 end flag"));
    EXPECT_EQ(states.front().value, QStringLiteral("00:01:30.000"));
}

TEST_F(WaveformAccessibleTest, ElementsSitWhereTheyAreDrawnAndCarryTheirHelp)
{
    // The boundary's start flag is drawn on the top edge at x 160, the END handle at the bottom right.
    const QPoint onStartFlag = world.view->mapToGlobal(QPoint(160, 10));
    QAccessibleInterface* flag = viewInterface()->childAt(onStartFlag.x(), onStartFlag.y());
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->text(QAccessible::Name), QStringLiteral("Track 2 start flag"));
    EXPECT_TRUE(flag->rect().contains(onStartFlag));
    EXPECT_EQ(flag->text(QAccessible::Description),
        QStringLiteral("Track 2 start. Drag to adjust the gap between tracks."));

    // Ten points in from the right edge at 400, so the handle must answer across some width and
    // not just on its exact frame.
    const QPoint onEnd = world.view->mapToGlobal(QPoint(390, 190));
    QAccessibleInterface* handle = viewInterface()->childAt(onEnd.x(), onEnd.y());
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->text(QAccessible::Name), QStringLiteral("Side end trim handle"));
    EXPECT_EQ(handle->text(QAccessible::Help), QStringLiteral("Drag to set the side end. Original audio is preserved."));
    EXPECT_EQ(element("Track 1 start")->text(QAccessible::Description),
        QStringLiteral("Track 1 starts here. Drag to trim audio before the first track."));

    const QPoint offEverything = world.view->mapToGlobal(QPoint(300, 100));
    EXPECT_EQ(viewInterface()->childAt(offEverything.x(), offEverything.y()), nullptr);
}

TEST_F(WaveformAccessibleTest, PressingAFlagSelectsItsEdgeAndAHandleSeeksAsAClickDoes)
{
    QAccessibleInterface* endFlag = element("Track 1 end flag");
    ASSERT_TRUE(endFlag);
    ASSERT_EQ(endFlag->actionInterface()->actionNames(), QStringList {QAccessibleActionInterface::pressAction()});
    endFlag->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(e.selectedMarker(), 0);
    EXPECT_EQ(e.selectedMarkerEdge(), CaptureBoundaryEdge::end);
    EXPECT_EQ(e.playhead(), 12'000) << "the edge's saved frame";

    element("Track 2 start flag")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(e.selectedMarkerEdge(), CaptureBoundaryEdge::start);
    EXPECT_EQ(e.playhead(), 16'000);

    element("Side end trim handle")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Pressing a handle also clears the boundary selection that the flag presses left behind.
    EXPECT_EQ(e.selectedMarker(), std::nullopt);
    EXPECT_EQ(e.playhead(), kWaveformFrames);
    element("Track 1 start")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(e.playhead(), 0);
    EXPECT_EQ(world.saves, 0) << "pressing moves nothing";

    // A disabled view takes no clicks and offers no press.
    c.reviewPlayback().play(20'000);
    world.view->setEnabled(false);
    QAccessibleInterface* startFlag = element("Track 2 start flag");
    EXPECT_TRUE(startFlag->state().disabled);
    EXPECT_TRUE(startFlag->actionInterface()->actionNames().isEmpty());
    startFlag->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(e.playhead(), 20'000);
    EXPECT_EQ(e.selectedMarker(), std::nullopt);
}

TEST_F(WaveformAccessibleTest, ValuesFollowADragPreviewOnTheSameElementsAndAnnounceOnlyRealChanges)
{
    // Kept to prove later that dragging updates these very objects and does not replace them.
    const std::vector<QAccessibleInterface*> before = elements();
    QAccessibleInterface* flag = element("Track 2 start flag");
    announcements.clear();

    world.press({160, 10});
    world.move({190, 10});
    EXPECT_EQ(flag->text(QAccessible::Value), QStringLiteral("00:00:00.396")) << "19 000 frames";
    EXPECT_EQ(announcements, (std::vector<Announcement> {{QAccessible::ValueChanged, "Track 2 start flag"},
                                 {QAccessible::LocationChanged, "Track 2 start flag"}}));
    announcements.clear();
    // The pointer is still down here, so handing over the side again must neither announce
    // anything nor end the drag, which the next move carries on.
    world.view->setSide(saved()); // the same side again
    EXPECT_TRUE(announcements.empty());

    world.move({230, 10});
    world.release({230, 10});
    // 70 points from the press at 160 make 7 000 frames, added to 16 000.
    EXPECT_EQ(saved().markers[0].startFrame, 23'000);
    EXPECT_EQ(flag->text(QAccessible::Value), QStringLiteral("00:00:00.479"));
    EXPECT_EQ(elements(), before) << "the elements a client holds stay valid";

    // A trim drag moves the handle's value while it runs; the release commits it.
    QAccessibleInterface* endHandle = element("Side end trim handle");
    // The drag counts distance from the press, not the pointer's position: 390 to 300 is 90
    // points, so 40 000 − 9 000 = 31 000, where the position alone would give 30 000.
    world.press({390, 190});
    world.move({300, 190});
    EXPECT_EQ(endHandle->text(QAccessible::Value), QStringLiteral("00:00:00.646")) << "31 000 frames";
    world.release({300, 190});
    EXPECT_EQ(saved().trimEndFrame, 31'000);
    EXPECT_EQ(endHandle->text(QAccessible::Value), QStringLiteral("00:00:00.646"));
    EXPECT_EQ(elements(), before);
}

TEST_F(WaveformAccessibleTest, ZoomingKeepsWhatStaysInViewAndDropsTheRest)
{
    QAccessibleInterface* startFlag = element("Track 2 start flag");
    const QRect wide = startFlag->rect();
    // Held by id because this element is about to be dropped; an id can still be looked up
    // afterwards, while a pointer would dangle.
    const QAccessible::Id endHandle = QAccessible::uniqueId(element("Side end trim handle"));
    announcements.clear();

    e.zoom(0.25, 0.5); // about 15 000 … 25 000
    EXPECT_EQ(elements(), std::vector<QAccessibleInterface*> {startFlag});
    EXPECT_NE(startFlag->rect(), wide) << "it moved with the picture";
    EXPECT_EQ(QAccessible::accessibleInterface(endHandle), nullptr);
    // Counts this one entry instead of comparing the whole list, since the elements leaving the
    // view may announce too.
    EXPECT_EQ(std::count(announcements.begin(), announcements.end(),
                  Announcement {QAccessible::LocationChanged, "Track 2 start flag"}),
        1);

    e.zoomToFit();
    EXPECT_EQ(children().size(), 5u);
    EXPECT_EQ(element("Track 2 start flag"), startFlag);
    EXPECT_EQ(startFlag->rect(), wide);
}

TEST_F(WaveformAccessibleTest, RemovedBoundariesAndADestroyedViewLeaveNoElementBehind)
{
    std::vector<QAccessible::Id> flagIds;
    for (const char* name : {"Track 1 end flag", "Track 2 start flag"})
        flagIds.push_back(QAccessible::uniqueId(element(name)));
    announcements.clear();

    // Removal acts on the selected boundary, so the selection has to come first.
    e.setSelectedMarker(0);
    e.removeSelectedBoundary();
    ASSERT_TRUE(saved().markers.empty());
    EXPECT_EQ(children(), (std::vector<Child> {{"Track 1 start", "00:00:00.000"},
                              {"Side start trim handle", "00:00:00.000"}, {"Side end trim handle", "00:00:00.833"}}));
    // Both flags go with their boundary, and the three remaining elements stay silent because
    // nothing about them changed.
    EXPECT_EQ(announcements, (std::vector<Announcement> {{QAccessible::ObjectDestroyed, "Track 1 end flag"},
                                 {QAccessible::ObjectDestroyed, "Track 2 start flag"}}));
    for (const QAccessible::Id id : flagIds)
        EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);

    // A boundary added back appears as a new element.
    announcements.clear();
    e.insertBoundary(30'000);
    EXPECT_EQ(announcements, (std::vector<Announcement> {{QAccessible::ObjectCreated, "Track 1 end flag"},
                                 {QAccessible::ObjectCreated, "Track 2 start flag"}}));

    // The view's own id plus five elements, two flags and three fixed ones, gives the six expected
    // below.
    std::vector<QAccessible::Id> ids {QAccessible::uniqueId(viewInterface())};
    for (QAccessibleInterface* element : elements())
        ids.push_back(QAccessible::uniqueId(element));
    ASSERT_EQ(ids.size(), 6u);
    delete world.view;
    // Cleared so that nothing reaches the deleted view through the world, which outlives it until
    // the fixture ends.
    world.view = nullptr;
    for (const QAccessible::Id id : ids)
        EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << id;
}

} // namespace
