// Under a real window manager (openbox on Xvfb, a 1366 × 768 screen) the capture and CD windows
// open with their whole frame on the screen: title bar, borders and the bottom handle openbox
// gives a resizable window. The application runs in a second process on that display; the frames
// are measured from outside it with xwininfo. Skipped where Xvfb, openbox or xwininfo are missing.

#include "app/spindrel_app.h"
#include "support/run_events.h"
#include "support/second_process.h"
#include "window_manager_session.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace quorvel {
namespace {

const QString kDisplayVariable = QStringLiteral("QUORVEL_TEST_FRAME_DISPLAY");

// What xwininfo says of one window: its line "<label>: <number>".
std::optional<int> infoNumber(const QString& info, const QString& label)
{
    const QRegularExpression line(QRegularExpression::escape(label) + QStringLiteral(":\\s+(-?\\d+)"));
    const QRegularExpressionMatch match = line.match(info);
    return match.hasMatch() ? std::optional(match.captured(1).toInt()) : std::nullopt;
}

// The outer rectangle of the window manager's frame around client window `id`: the topmost
// window under the root that holds it.
std::optional<QRect> frameOf(const QString& display, const QString& id)
{
    QString window = id;
    for (int depth = 0; depth < 10; ++depth) {
        const QString tree = test::runX(display, QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), window});
        const QRegularExpressionMatch parent =
            QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-f]+)( \\(the root window\\))?")).match(tree);
        if (!parent.hasMatch())
            return std::nullopt;
        if (!parent.captured(2).isEmpty())
            break;
        window = parent.captured(1);
    }
    const QString info = test::runX(display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    const auto x = infoNumber(info, QStringLiteral("Absolute upper-left X"));
    const auto y = infoNumber(info, QStringLiteral("Absolute upper-left Y"));
    const auto width = infoNumber(info, QStringLiteral("Width"));
    const auto height = infoNumber(info, QStringLiteral("Height"));
    const int border = infoNumber(info, QStringLiteral("Border width")).value_or(0);
    if (!x || !y || !width || !height)
        return std::nullopt;
    return QRect(*x - border, *y - border, *width + 2 * border, *height + 2 * border);
}

TEST(WindowFrameTest, CaptureAndCDWindowsOpenWithTheirWholeFrameOnALaptopScreen)
{
    test::WindowManagerSession session;
    if (!session.missing().isEmpty())
        GTEST_SKIP() << session.missing().toStdString();
    const std::unique_ptr<test::SecondProcess> application = session.startApplication("WindowFrameTest.DISABLED_OpenTheWindowsOnTheDisplay", kDisplayVariable);
    ASSERT_TRUE(application) << session.failure().toStdString();
    ASSERT_TRUE(application->started());
    const QStringList ids = application->report().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_EQ(ids.size(), 2) << "no window ids reported";

    const QRect screen(0, 0, 1366, 768);
    for (const QString& id : ids) {
        SCOPED_TRACE(id.toStdString());
        // openbox carries out a placement asynchronously: the frame is read until it settles (the
        // limit only ends a wait for a frame that stays off the screen).
        std::optional<QRect> frame;
        for (int attempt = 0; attempt < 100; ++attempt) {
            frame = frameOf(session.display(), id);
            if (frame && screen.contains(*frame))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(frame.has_value()) << "no frame found";
        EXPECT_TRUE(screen.contains(*frame)) << "frame at y " << frame->top() << "–" << frame->bottom() << ", x "
                                             << frame->left() << "–" << frame->right();
    }
    EXPECT_TRUE(application->finish());
}

// The second process: the application on the session's display, both windows opened; it reports
// their window ids once openbox has framed and shown them.
TEST(WindowFrameTest, DISABLED_OpenTheWindowsOnTheDisplay)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty(kDisplayVariable.toUtf8().constData()));
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    SpindrelApp app(test::applicationServicesOnTheDisplay());
    app.launch();
    QStringList ids;
    for (const QString& identifier : {SpindrelApp::kCaptureWindow, SpindrelApp::kCDImportWindow}) {
        QMainWindow* window = app.openWindow(identifier);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(test::runEventsUntil(
            [&] { return window->windowHandle()->isExposed() && !window->windowHandle()->frameMargins().isNull(); },
            std::chrono::milliseconds(60000)))
            << "never framed";
        ids << QStringLiteral("0x%1").arg(window->winId(), 0, 16);
    }
    // Whatever placement followed the framing has reached the display.
    QGuiApplication::sync();
    test::secondProcessReport(ids.join(QLatin1Char(' ')));
    test::waitForParent();
    app.cdImport().prepareForQuit([] {});
    test::runEventsUntil([&] { return !app.cdImport().busy(); });
}

} // namespace
} // namespace quorvel
