#include "capture/ui/capture_metadata_sheet.h"
#include "capture_workspace_fixture.h"
#include "ui/faceplate/faceplate_style.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleFactory>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

namespace fx = quorvel::testing;

struct SheetWheel : CaptureWorkspaceFixture {
    FaceplateStyleInstalled style;

    // One wheel notch over the widget's centre, marked as coming from the window system, so that
    // it travels on to the parents of a widget that leaves it.
    static void wheel(QWidget* over, int notches)
    {
        const QPointF at = QRectF(over->rect()).center();
        QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QCoreApplication::instance()->notify(over, &event);
    }
};

// Scrolling the metadata sheet while the pointer passes over "Audio source" scrolls the sheet and
// leaves the source (and with it every exported file's comment) as it was.
TEST_F(SheetWheel, ScrollingTheMetadataSheetPastTheAudioSourceLeavesIt)
{
    openSides({fx::sideOf(1, QStringLiteral("A"), 3), fx::sideOf(1, QStringLiteral("B"), 3)});
    view->editMetadata();
    settle();
    auto* sheet = qobject_cast<CaptureMetadataSheet*>(view->sheet(CaptureWorkspaceView::Sheet::metadataEditor));
    ASSERT_TRUE(sheet && sheet->isVisible());
    sheet->resize(sheet->width(), 480);
    settle();
    QScrollBar* bar = sheet->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the sheet scrolls";
    QComboBox* source = sheet->sourceMenu();
    sheet->scrollArea()->ensureWidgetVisible(source);
    settle();
    ASSERT_FALSE(source->hasFocus());
    const int index = source->currentIndex();
    const CaptureSource draftSource = world.capture->draft().source;
    const int scrolled = bar->value();
    // Towards whichever end has room.
    const int notches = scrolled > 0 ? 1 : -1;
    wheel(source, notches);
    EXPECT_EQ(source->currentIndex(), index);
    EXPECT_EQ(world.capture->draft().source, draftSource);
    EXPECT_NE(bar->value(), scrolled) << "the sheet scrolled instead";
}

} // namespace
