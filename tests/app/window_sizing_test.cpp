#include "app/window_sizing.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(WindowSizingTest, DefaultSizeFollowsTheVisibleScreenArea)
{
    struct Case {
        std::optional<QSizeF> visible;
        QSizeF expected;
    };
    const Case cases[] = {
        {QSizeF(1440, 875), QSizeF(1200, 800)}, // width capped at 1200, height at width ÷ 1.5
        {QSizeF(1100, 700), QSizeF(1036, 652)},
        {QSizeF(900, 600), QSizeF(1000, 620)},  // both raised to their minimums
        {QSizeF(1920, 1200), QSizeF(1200, 800)},
        {QSizeF(1264, 708), QSizeF(1200, 660)},
        {std::nullopt, QSizeF(1200, 800)},      // no screen
    };
    for (const Case& c : cases) {
        const QSizeF size = defaultWindowSize(c.visible);
        EXPECT_DOUBLE_EQ(size.width(), c.expected.width());
        EXPECT_DOUBLE_EQ(size.height(), c.expected.height());
    }
}

TEST(WindowSizingTest, AWindowOpensInsideTheScreensAvailableArea)
{
    struct Case {
        const char* name;
        QRect available;
        QSize opening;
        QSize minimum;
        QMargins frame;
        QRect expected; // the inside of the window
    };
    const QMargins titleBar(1, 37, 1, 1);
    const Case cases[] = {
        // 1200 × 800 and a 19-point menu bar on a 1000-point-high screen: centred, wholly on it.
        {"fits", QRect(0, 0, 1920, 1000), QSize(1200, 819), QSize(1000, 639), titleBar, QRect(360, 108, 1200, 819)},
        // A panel on the left and one on top move the area's origin.
        {"offset area", QRect(64, 32, 1856, 1048), QSize(1200, 819), QSize(1000, 639), {}, QRect(392, 146, 1200, 819)},
        // Taller than the area: made as tall as the area allows with its frame.
        {"shrunk", QRect(0, 0, 1100, 700), QSize(1036, 760), QSize(1000, 639), titleBar, QRect(32, 37, 1036, 662)},
        // A minimum larger than the area: the frame's top left corner stays on the screen.
        {"cannot fit", QRect(10, 20, 900, 600), QSize(1000, 680), QSize(1000, 680), titleBar,
            QRect(11, 57, 1000, 680)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect inside = openingGeometry(c.opening, c.minimum, c.available, c.frame);
        EXPECT_EQ(inside, c.expected);
        const QRect outer = inside.marginsAdded(c.frame);
        if (outer.width() <= c.available.width() && outer.height() <= c.available.height())
            EXPECT_TRUE(c.available.contains(outer));
        else
            EXPECT_TRUE(c.available.contains(outer.topLeft()));
        EXPECT_GE(inside.width(), c.minimum.width());
        EXPECT_GE(inside.height(), c.minimum.height());
    }
}

TEST(WindowSizingTest, AMinimumNeverAsksForMoreThanTheScreenHas)
{
    const QMargins titleBar(1, 37, 1, 1);
    const struct {
        const char* name;
        QSize minimum;
        QRect available;
        QMargins frame;
        QSize expected;
    } cases[] = {
        {"fits", QSize(1000, 645), QRect(0, 32, 1366, 736), titleBar, QSize(1000, 645)},
        // A 1366 × 768 laptop with a panel: the frame's height is taken off first.
        {"laptop", QSize(1000, 710), QRect(0, 32, 1366, 700), titleBar, QSize(1000, 662)},
        {"small netbook", QSize(1000, 685), QRect(0, 24, 1024, 576), titleBar, QSize(1000, 538)},
        {"narrow", QSize(1000, 645), QRect(0, 0, 800, 600), {}, QSize(800, 600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QSize minimum = minimumWithin(c.minimum, c.available, c.frame);
        EXPECT_EQ(minimum, c.expected);
        // Opened at its minimum, the window with its frame lies wholly on the screen.
        const QRect inside = openingGeometry(minimum, minimum, c.available, c.frame);
        EXPECT_TRUE(c.available.contains(inside.marginsAdded(c.frame)));
    }
}

} // namespace
} // namespace quorvel
