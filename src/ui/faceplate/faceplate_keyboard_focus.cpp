/*
 * Walks a widget tree through its layouts and children to list its Tab stops, then uses that list
 * both to find the first control that can take the focus and to rewrite Qt's Tab chain. An event
 * filter decides where the focus lands: a show by the program marks the window as opening, and the
 * next activation serves a waiting control first, or else one chosen at that moment.
 */
#include "ui/faceplate/faceplate_keyboard_focus.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QScrollArea>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <tuple>

namespace quorvel {

namespace {

// A widget with a focus proxy passes the focus on, so it is no stop itself; the proxy is listed
// where the walk meets it.
bool isTabStop(const QWidget& widget)
{
    return (widget.focusPolicy() & Qt::TabFocus) && !widget.focusProxy();
}

bool takesFocusNow(const QWidget& widget)
{
    return widget.isVisible() && widget.isEnabled() && isTabStop(widget);
}

// Good for one walk: seen_ is never cleared, so a second stops() returns the same list.
class ReadingOrder {
public:
    explicit ReadingOrder(QWidget& root) : root_(root) {}

    std::vector<QWidget*> stops()
    {
        visit(root_);
        return stops_;
    }

private:
    void visit(QWidget& widget)
    {
        // Child windows have a Tab chain of their own, but the root may itself be a window. The
        // seen_ test keeps a widget placed by a layout from being listed again as a child.
        if ((&widget != &root_ && widget.isWindow()) || seen_.contains(&widget))
            return;
        seen_.insert(&widget);
        const bool stop = isTabStop(widget);
        if (stop)
            stops_.push_back(&widget);
        if (auto* area = qobject_cast<QScrollArea*>(&widget)) {
            if (area->widget())
                visit(*area->widget());
            // Returning here leaves out the area's own parts, such as its viewport and scroll
            // bars.
            return;
        }
        if (widget.layout())
            visitLayout(*widget.layout());
        // A control keeps its inner parts to itself; a container's children outside its layout
        // (laid over it) follow, top to bottom.
        if (stop)
            return;
        std::vector<QWidget*> rest;
        for (QWidget* child : widget.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!seen_.contains(child) && !child->isWindow())
                rest.push_back(child);
        std::stable_sort(rest.begin(), rest.end(), [](const QWidget* a, const QWidget* b) {
            return std::make_tuple(a->y(), a->x()) < std::make_tuple(b->y(), b->x());
        });
        for (QWidget* child : rest)
            visit(*child);
    }

    void visitLayout(QLayout& layout)
    {
        struct Placed {
            int row;
            int column;
            QLayoutItem* item;
        };
        std::vector<Placed> items;
        for (int i = 0; i < layout.count(); ++i) {
            // Row 0 and the index as column keep a box layout in insertion order.
            Placed placed {0, i, layout.itemAt(i)};
            if (auto* grid = qobject_cast<QGridLayout*>(&layout)) {
                int rowSpan = 0, columnSpan = 0;
                grid->getItemPosition(i, &placed.row, &placed.column, &rowSpan, &columnSpan);
            } else if (auto* form = qobject_cast<QFormLayout*>(&layout)) {
                QFormLayout::ItemRole role {};
                form->getItemPosition(i, &placed.row, &role);
                placed.column = role == QFormLayout::LabelRole ? 0 : 1;
            }
            items.push_back(placed);
        }
        // Grid cells may be added in any order: (1,0), (0,1), (0,0) are visited as (0,0), (0,1),
        // (1,0).
        std::stable_sort(items.begin(), items.end(),
            [](const Placed& a, const Placed& b) { return std::tie(a.row, a.column) < std::tie(b.row, b.column); });
        // These two directions show the last item first, while itemAt() still counts from the
        // first one added.
        if (auto* box = qobject_cast<QBoxLayout*>(&layout);
            box && (box->direction() == QBoxLayout::RightToLeft || box->direction() == QBoxLayout::BottomToTop))
            std::reverse(items.begin(), items.end());
        for (const Placed& placed : items) {
            if (QWidget* widget = placed.item->widget())
                visit(*widget);
            else if (QLayout* inner = placed.item->layout())
                visitLayout(*inner);
        }
    }

    QWidget& root_;
    QSet<const QWidget*> seen_;
    std::vector<QWidget*> stops_;
};

} // namespace

void focusVisibly(QWidget& control)
{
    control.window()->setAttribute(Qt::WA_KeyboardFocusChange);
    control.setFocus(Qt::TabFocusReason);
    // If the control already has the focus, setFocus() changes nothing, so the repaint that shows
    // the ring is asked for here.
    control.update();
}

std::vector<QWidget*> tabStopsAsRead(QWidget& root)
{
    return ReadingOrder(root).stops();
}

QWidget* firstTabStop(QWidget& root)
{
    for (QWidget* stop : tabStopsAsRead(root))
        if (takesFocusNow(*stop))
            return stop;
    return nullptr;
}

void orderTabsAsRead(QWidget& root)
{
    const std::vector<QWidget*> stops = tabStopsAsRead(root);
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

OpeningFocus::OpeningFocus(QWidget& watched, std::function<QWidget*()> first)
    : QObject(&watched), watched_(watched), first_(std::move(first))
{
    // The filter is a child of the widget it watches, so the reference cannot outlive that widget.
    watched_.installEventFilter(this);
}

void OpeningFocus::focusOn(QWidget* control)
{
    // A null control cancels one that was still waiting.
    pending_ = control;
    if (control && watched_.isActiveWindow()) {
        pending_ = nullptr;
        focusVisibly(*control);
    }
}

QWidget* OpeningFocus::openingControl() const
{
    QWidget* holder = watched_.window()->focusWidget();
    if (holder && (holder == &watched_ || watched_.isAncestorOf(holder)) && takesFocusNow(*holder))
        return holder;
    QWidget* first = first_ ? first_() : nullptr;
    return first && takesFocusNow(*first) ? first : firstTabStop(watched_);
}

bool OpeningFocus::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
        // A spontaneous show comes from the window system, as when a minimised window is restored,
        // and does not count as opening.
        if (!event->spontaneous())
            opening_ = true;
        break;
    case QEvent::WindowActivate: {
        // Null as well when the waiting control was deleted in the meantime.
        QWidget* control = pending_.data();
        if (opening_ && !control)
            control = openingControl();
        // Cleared even if nothing takes the focus, so switching back to the window later leaves
        // the focus alone.
        opening_ = false;
        pending_ = nullptr;
        if (control && takesFocusNow(*control))
            focusVisibly(*control);
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace quorvel
