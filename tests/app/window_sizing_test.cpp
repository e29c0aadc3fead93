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

} // namespace
} // namespace quorvel
