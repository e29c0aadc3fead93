// Under a real window manager (openbox on Xvfb) the New Capture sheet keeps the keyboard when Ctrl+N
// is pressed in it: the window manager, not the test, decides which window the keys go to, as it
// does for a keyboard user. The application runs in a second process on that display and reports
// what each key did. Skipped where Xvfb or openbox are missing.

#include "app/spindrel_app.h"
#include "capture/ui/capture_metadata_sheet.h"
#include "capture/ui/capture_workspace_header.h"
#include "capture/ui/capture_workspace_view.h"
#include "capture/workflow/capture_view_model.h"
#include "support/capture_view_model_test_access.h"
#include "support/run_events.h"
#include "support/second_process.h"
#include "window_manager_session.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace quorvel {
namespace {

const QString kSheetDisplayVariable = QStringLiteral("QUORVEL_TEST_SHEET_DISPLAY");
const QString kLookupMessage = QStringLiteral("Discogs found no release 7.");

TEST(SheetKeyboardUnderAWindowManager, CtrlNInTheNewCaptureSheetLeavesItTheKeyboard)
{
    test::WindowManagerSession session;
    if (!session.missing().isEmpty())
        GTEST_SKIP() << session.missing().toStdString();
    const std::unique_ptr<test::SecondProcess> application = session.startApplication("SheetKeyboardUnderAWindowManager.DISABLED_PressTheKeys", kSheetDisplayVariable);
    ASSERT_TRUE(application) << session.failure().toStdString();
    ASSERT_TRUE(application->started());
    EXPECT_EQ(application->report().replace(QStringLiteral("; "), QStringLiteral("\n")).toStdString(),
        "Ctrl+N: the keys go to New Capture, its release field keeps 7 and its message\n"
        "Tab: reaches Search by artist / album\n"
        "Space: the search shows\n"
        "Escape: the sheet closes, the keys go to Album Capture, to New Capture");
    EXPECT_TRUE(application->finish());
}

// Returns once the window manager has carried out what this process asked of it so far: it maps a
// window only after it has dealt with the requests sent before it (such as an activation), and the
// events those caused arrive here before the window's first exposure. The window takes no focus.
bool windowManagerCaughtUp()
{
    QWidget marker(nullptr, Qt::Window | Qt::WindowDoesNotAcceptFocus);
    marker.resize(32, 32);
    marker.show();
    const bool mapped = test::runEventsUntil([&] { return marker.windowHandle()->isExposed(); },
        std::chrono::milliseconds(30000));
    QCoreApplication::processEvents();
    return mapped;
}

// As a key of the keyboard arrives: at the window that has the focus, which the window manager gave it.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (QWindow* window = QGuiApplication::focusWindow())
        QTest::keyClick(window, key, modifiers);
}

QString keyboardWindow()
{
    QWindow* window = QGuiApplication::focusWindow();
    return window ? window->title() : QStringLiteral("no window");
}

// The second process: the application on the session's display with the New Capture sheet open,
// something typed in it and a message in it. Ctrl+N, then Tab up to the search toggle, Space and
// Escape; it reports where each key went.
TEST(SheetKeyboardUnderAWindowManager, DISABLED_PressTheKeys)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(kSheetDisplayVariable.toUtf8().constData()));
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    SpindrelApp app(test::applicationServicesOnTheDisplay());
    app.launch();
    QMainWindow* capture = app.openWindow(SpindrelApp::kCaptureWindow);
    auto* view = qobject_cast<CaptureWorkspaceView*>(capture->centralWidget());
    ASSERT_NE(view, nullptr);
    auto* sheet = static_cast<CaptureMetadataSheet*>(view->sheet(CaptureWorkspaceView::Sheet::newProject));
    QPushButton* newCapture = view->header()->newCaptureButton();
    const auto keysGoTo = [](const QWidget* window) { return QGuiApplication::focusWindow() == window->windowHandle(); };
    // Each step starts once the window manager has settled what the last one asked: a key pressed
    // while it still moves the focus between the windows it is framing lands in a window about to
    // lose it. The limits only end a wait for a window manager that never answers.
    ASSERT_TRUE(windowManagerCaughtUp());
    ASSERT_TRUE(test::runEventsUntil([&] { return keysGoTo(capture) && QApplication::focusWidget() == newCapture; },
        std::chrono::milliseconds(30000)))
        << "Album Capture never got the keyboard";
    press(Qt::Key_Space);
    ASSERT_TRUE(windowManagerCaughtUp());
    ASSERT_TRUE(test::runEventsUntil([&] { return keysGoTo(sheet); }, std::chrono::milliseconds(30000)))
        << "the sheet never got the keyboard";
    press(Qt::Key_7);
    CaptureViewModelTestAccess::setError(app.capture(), kLookupMessage);

    QStringList report;
    press(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(windowManagerCaughtUp());
    report << QStringLiteral("Ctrl+N: the keys go to %1, its release field keeps %2 and its message%3")
                  .arg(keyboardWindow(), sheet->releaseField()->text(),
                      app.capture().error() == kLookupMessage ? QString() : QStringLiteral(" is gone"));
    for (int i = 0; i < 80 && !sheet->searchToggle()->hasFocus(); ++i)
        press(Qt::Key_Tab);
    report << QStringLiteral("Tab: ")
            + (sheet->searchToggle()->hasFocus() ? QStringLiteral("reaches ") + sheet->searchToggle()->text()
                                                  : QStringLiteral("never reaches the search toggle"));
    press(Qt::Key_Space);
    report << QStringLiteral("Space: the search ") + (sheet->showsSearch() ? QStringLiteral("shows") : QStringLiteral("stays hidden"));
    press(Qt::Key_Escape);
    if (sheet->isVisible()) {
        report << QStringLiteral("Escape: the sheet stays");
    } else {
        // The window manager gives the keyboard back to the window under the sheet.
        test::runEventsUntil([&] { return keysGoTo(capture) && QApplication::focusWidget() == newCapture; },
            std::chrono::milliseconds(30000));
        QWidget* focused = QApplication::focusWidget();
        report << QStringLiteral("Escape: the sheet closes, the keys go to %1, to %2")
                      .arg(keyboardWindow(), focused ? focused->property("text").toString() : QStringLiteral("nothing"));
    }
    test::secondProcessReport(report.join(QStringLiteral("; ")));
    test::waitForParent();
    app.cdImport().prepareForQuit([] {});
    test::runEventsUntil([&] { return !app.cdImport().busy(); });
}

} // namespace
} // namespace quorvel
