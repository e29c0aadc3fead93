/*
 * Steps through a window's tab stops with simulated key presses and judges them from two pictures,
 * one taken with the focus there and one after it has left. walkFocus gathers the stops, the
 * listing functions turn those that fail a check into lines of text, and expectFocusSeenBothWays
 * does this in both directions and reports through GoogleTest. The stops hold plain widget
 * pointers, and the checks still ask the widgets for size, name and position, so the window must
 * outlive the list.
 */
#include "support/focus_walk.h"

#include "support/widget_screenshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace quorvel::test {

namespace {

// A ring may be drawn just outside the control, so the picture takes a few pixels around it.
constexpr int kRingMargin = 3;

// A stop holding other stops (a scroll area) is pictured without its contents: a ring of a
// control inside it, or its contents scrolling, is no sign that the holder shows the focus. What
// it lays over them (a child that lets the mouse through) is kept.
bool holdsStops(const QWidget& widget)
{
    // findChildren goes through all levels, so a stop nested deep inside counts too. A widget with
    // a focus proxy doesn't: it hands the focus on to another one.
    const QList<QWidget*> inside = widget.findChildren<QWidget*>();
    return std::any_of(inside.begin(), inside.end(), [](const QWidget* w) {
        return w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
    });
}

// Handles pending events first, so that a repaint the focus change asked for is in the picture. A
// plain stop is cut out of its window, with whatever lies around or over it; a holder of other
// stops is drawn alone, at its own size.
QImage pictureInWindow(QWidget& widget)
{
    QApplication::processEvents();
    if (holdsStops(widget)) {
        // A new QImage holds undefined pixels. The fill keeps places the widget doesn't paint from
        // differing by chance between the two pictures.
        QImage own(widget.size(), QImage::Format_ARGB32_Premultiplied);
        own.fill(Qt::black);
        widget.render(&own, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        // What the holder draws over its contents (a ring) counts as its own painting.
        for (QWidget* over : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (over->isVisible() && over->testAttribute(Qt::WA_TransparentForMouseEvents))
                over->render(&own, over->pos(), QRegion(), QWidget::DrawChildren);
        return own;
    }
    QWidget& window = *widget.window();
    // A 100x20 button at (10, 10) gives a 106x26 area from (7, 7); at the window's edge the margin
    // is cut off.
    const QRect area = QRect(widget.mapTo(&window, QPoint()), widget.size())
                           .adjusted(-kRingMargin, -kRingMargin, kRingMargin, kRingMargin)
                           .intersected(window.rect());
    return window.grab(area).toImage();
}

// Wholly inside its window and inside every ancestor, as far as the nearest of them is large
// enough to hold it.
bool wholeInView(const QWidget& widget)
{
    const QWidget& window = *widget.window();
    const QRect own(widget.mapTo(&window, QPoint()), widget.size());
    QRect room = window.rect();
    for (const QWidget* above = widget.parentWidget(); above && above != &window; above = above->parentWidget())
        room &= QRect(above->mapTo(&window, QPoint()), above->size());
    // Measured per axis against the smaller of widget and room: a 50x400 list in a 200x300 area
    // passes when 50x300 of it shows.
    return (own & room).size() == own.size().boundedTo(room.size());
}

QString stopName(const QWidget& widget)
{
    return QStringLiteral("%1 (%2)").arg(describe(&widget), QString::fromLatin1(widget.metaObject()->className()));
}

// Joins the names of the stops `wrong` picks; an empty string means none, which is what the
// expectations compare with.
std::string listed(const std::vector<FocusStop>& stops, const std::function<bool(const FocusStop&)>& wrong)
{
    QStringList names;
    for (const FocusStop& stop : stops)
        if (wrong(stop))
            names.append(stopName(*stop.widget));
    return names.join(QLatin1Char('\n')).toStdString();
}

} // namespace

// The press that leaves a stop also yields its second picture, so the closing press of a round
// completes the last stop. A walk ended by `limit` leaves the last stop's `unfocused` empty.
std::vector<FocusStop> walkFocus(Qt::Key key, int limit)
{
    const Qt::KeyboardModifiers modifiers = key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier;
    std::vector<FocusStop> stops;
    for (int i = 0; i < limit; ++i) {
        // With no widget given, QTest chooses the receiver itself, so the presses follow the focus
        // from stop to stop.
        QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
        QApplication::processEvents();
        if (!stops.empty())
            stops.back().unfocused = pictureInWindow(*stops.back().widget);
        QWidget* now = QApplication::focusWidget();
        if (!now)
            break;
        // Compared with all earlier stops, not just the first, so a walk caught between two
        // widgets ends as well. So does one at a widget that keeps the focus; its second picture
        // then still shows it focused.
        const bool seen = std::any_of(stops.begin(), stops.end(), [&](const FocusStop& s) { return s.widget == now; });
        if (seen)
            break;
        stops.push_back({now, pictureInWindow(*now), {}, wholeInView(*now)});
    }
    return stops;
}

bool focusShows(const FocusStop& stop)
{
    // A 100x20 button needs 120 changed pixels: a one-pixel line under it (100) falls short, a
    // full ring passes.
    return contrastingPixels(stop.unfocused, stop.focused, 3.0) >= (stop.widget->width() + stop.widget->height());
}

QString describe(const QWidget* widget)
{
    if (!widget)
        return QStringLiteral("nothing");
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button && !button->text().isEmpty())
        return button->text();
    if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
        // The placeholder goes first, so a field that has one keeps its name whatever is typed
        // into it.
        const QString shown = field->placeholderText().isEmpty() ? field->text() : field->placeholderText();
        if (!shown.isEmpty())
            return shown;
    }
    return QString::fromLatin1(widget->metaObject()->className());
}

bool focusSeenOn(QWidget& widget)
{
    // Must come before clearFocus. If the widget doesn't hold the focus to begin with, nothing
    // changes between the pictures and the answer is false.
    FocusStop stop {&widget, pictureInWindow(widget), {}, wholeInView(widget)};
    widget.clearFocus();
    stop.unfocused = pictureInWindow(widget);
    return focusShows(stop);
}

std::string unseenStops(const std::vector<FocusStop>& stops)
{
    return listed(stops, [](const FocusStop& stop) { return !focusShows(stop); });
}

std::string stopsOutOfView(const std::vector<FocusStop>& stops)
{
    return listed(stops, [](const FocusStop& stop) { return !stop.inView; });
}

bool readsBefore(const QWidget& a, const QWidget& b)
{
    if (a.isAncestorOf(&b))
        return true;
    if (b.isAncestorOf(&a))
        return false;
    // The nearest common ancestor, and the part of it that holds each.
    const QWidget* holderA = &a;
    // Climbs until the parent also holds `b`; holderA and holderB end up as siblings, so their
    // geometries share one coordinate system.
    while (holderA->parentWidget() && !holderA->parentWidget()->isAncestorOf(&b))
        holderA = holderA->parentWidget();
    const QWidget* common = holderA->parentWidget();
    // Widgets in separate windows have no common ancestor, and neither comes before the other.
    if (!common)
        return false;
    const QWidget* holderB = &b;
    while (holderB->parentWidget() != common)
        holderB = holderB->parentWidget();
    const QRect ra = holderA->geometry(), rb = holderB->geometry();
    // Side by side means sharing rows but no columns. A field at the left with its top at 12 comes
    // before a button at the right with its top at 10 if their rows overlap; by top edge alone the
    // button would win.
    const bool sideBySide = ra.top() <= rb.bottom() && rb.top() <= ra.bottom() && (ra.right() < rb.left() || rb.right() < ra.left());
    return sideBySide ? ra.left() < rb.left() : ra.top() < rb.top();
}

std::string stepsAgainstReading(const std::vector<FocusStop>& stops, Qt::Key key)
{
    QStringList wrong;
    for (std::size_t i = 0; i < stops.size() && stops.size() > 1; ++i) {
        const QWidget& from = *stops[i].widget;
        // The remainder closes the round: of three stops, the last (i = 2) is paired with stop 0.
        const QWidget& to = *stops[(i + 1) % stops.size()].widget;
        // For Shift+Tab the pair is swapped: a step is right when the stop it arrives at reads
        // before the one it left.
        if (key == Qt::Key_Backtab ? !readsBefore(to, from) : !readsBefore(from, to))
            wrong.append(stopName(from) + QStringLiteral(" -> ") + stopName(to));
    }
    return wrong.join(QLatin1Char('\n')).toStdString();
}

void saveFocusStops(const std::vector<FocusStop>& stops, const QString& prefix)
{
    for (std::size_t i = 0; i < stops.size(); ++i) {
        QString name = describe(stops[i].widget).left(32);
        // Each run of other characters becomes one dash, so "Save as..." gives "Save-as-". The
        // number put before it keeps stops of the same name apart.
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        saveScreenshot(stops[i].focused, QStringLiteral("%1-%2-%3").arg(prefix).arg(i, 2, 10, QLatin1Char('0')).arg(name));
    }
}

void expectFocusSeenBothWays(const QString& prefix, std::size_t minStops, FocusRoundChecks checks)
{
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        // The second round starts wherever the first one left the focus.
        const std::vector<FocusStop> stops = walkFocus(key);
        EXPECT_GE(stops.size(), minStops) << prefix.toStdString() << ", key " << key;
        if (key == Qt::Key_Tab)
            saveFocusStops(stops, prefix);
        EXPECT_EQ(unseenStops(stops), "") << prefix.toStdString() << ", key " << key;
        if (checks.inView) {
            EXPECT_EQ(stopsOutOfView(stops), "") << prefix.toStdString() << ", key " << key;
        }
        if (checks.readingOrder) {
            // One step against reading order: the wrap from the window's end to its start.
            const std::string against = stepsAgainstReading(stops, key);
            // Lines are joined by newlines, so text without one is a single step. No step at all
            // fails too, as with a round of one stop.
            EXPECT_TRUE(!against.empty() && against.find('\n') == std::string::npos)
                << prefix.toStdString() << ", key " << key << ", steps against reading order:\n" << against;
        }
    }
}

} // namespace quorvel::test
