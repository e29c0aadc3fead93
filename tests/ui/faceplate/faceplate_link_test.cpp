// A faceplate link is reached and left with Tab and Shift+Tab like any control, and Return follows
// it once the keyboard has brought the focus there.

#include "support/link_keys.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/hardware_button.h"

#include <QApplication>
#include <QHBoxLayout>

#include <vector>
#include <gtest/gtest.h>

namespace quorvel {
namespace {

using test::TabDirection;

// A key, the link, a key.
struct LinkRow {
    QWidget window;
    // These three start without a parent. The constructor's layout hands them to window, which
    // deletes them along with itself.
    HardwareButton* first = new HardwareButton(QStringLiteral("FIRST"));
    QLabel* link = faceplateLink(QStringLiteral("Open the page"), QFont());
    HardwareButton* last = new HardwareButton(QStringLiteral("LAST"));
    // Goes up once for each linkActivated, so a test can tell a followed link from one that only
    // had the focus.
    int followed = 0;

    // Tab order follows the order in which the widgets join the window, so the addWidget calls
    // must stay first, link, last.
    LinkRow()
    {
        auto* row = new QHBoxLayout(&window);
        row->addWidget(first);
        row->addWidget(link);
        row->addWidget(last);
        QObject::connect(link, &QLabel::linkActivated, [this] { ++followed; });
        window.show();
    }
};

TEST(FaceplateLinkTest, ReturnFollowsTheLinkReachedByTabOrShiftTabOnEveryVisit)
{
    for (const TabDirection direction : {TabDirection::forward, TabDirection::backward}) {
        SCOPED_TRACE(direction == TabDirection::forward ? "Tab" : "Shift+Tab");
        // A new row for each direction starts followed at 0, which lets the count be compared with
        // the visit number itself.
        LinkRow r;
        // The second visit finds the link still selected from the first.
        for (int visit = 1; visit <= 2; ++visit) {
            ASSERT_TRUE(test::followLinkByKeyboard(r.link, direction)) << "visit " << visit;
            EXPECT_EQ(r.followed, visit);
        }
    }
}

TEST(FaceplateLinkTest, TabAndShiftTabLeaveTheLinkInTheirDirection)
{
    // The values 0, 1 and 2 index places below, so both must keep the same order.
    enum Place { first, link, last };
    struct Case {
        const char* name;
        Place start;
        std::vector<TabDirection> keys;
        std::vector<Place> reached;
    };
    const Case cases[] = {
        {"Tab in, Tab out", first, {TabDirection::forward, TabDirection::forward}, {link, last}},
        {"Shift+Tab in, Shift+Tab out", last, {TabDirection::backward, TabDirection::backward}, {link, first}},
        {"Tab in, Shift+Tab back", first, {TabDirection::forward, TabDirection::backward}, {link, first}},
        {"Shift+Tab in, Tab back", last, {TabDirection::backward, TabDirection::forward}, {link, last}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRow r;
        ASSERT_TRUE(test::activateWindowOf(r.link));
        QWidget* const places[] = {r.first, r.link, r.last};
        places[c.start]->setFocus(Qt::OtherFocusReason);
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            // Each key goes to the widget that has the focus at that moment. In the third case the
            // start is places[0], Tab leads to places[1] and Shift+Tab from there back to
            // places[0].
            test::pressTab(QApplication::focusWidget(), c.keys[i]);
            EXPECT_EQ(QApplication::focusWidget(), places[c.reached[i]]) << "after key " << i + 1;
        }
        EXPECT_EQ(r.followed, 0);
    }
}

} // namespace
} // namespace quorvel
