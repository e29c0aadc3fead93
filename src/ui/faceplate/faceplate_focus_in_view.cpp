#include "ui/faceplate/faceplate_focus_in_view.h"

#include <QApplication>
#include <QEvent>
#include <QList>
#include <QMoveEvent>
#include <QPointer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace quorvel {
namespace {

// Room left around the control for the focus ring drawn just outside it.
constexpr int kRingRoom = 4;

// The bar's value that shows [start, end) within `length`, moving as little as it can; a span
// longer than the view shows its start, where a label and the control's beginning are.
int scrolledTo(const QScrollBar& bar, int start, int end, int length)
{
    int value = bar.value();
    if (end - start > length || start < value)
        value = start;
    else if (end > value + length)
        value = end - length;
    return std::clamp(value, bar.minimum(), bar.maximum());
}

void bringIntoView(QScrollArea& area, QWidget& control)
{
    QWidget& content = *area.widget();
    QRect shown(control.mapTo(&content, QPoint()), control.size());
    for (QLabel* label : content.findChildren<QLabel*>())
        if (label->buddy() == &control && label->isVisible())
            shown |= QRect(label->mapTo(&content, QPoint()), label->size());
    shown = shown.adjusted(-kRingRoom, -kRingRoom, kRingRoom, kRingRoom).intersected(content.rect());
    const QSize view = area.viewport()->size();
    QScrollBar& vertical = *area.verticalScrollBar();
    QScrollBar& horizontal = *area.horizontalScrollBar();
    vertical.setValue(scrolledTo(vertical, shown.top(), shown.bottom() + 1, view.height()));
    horizontal.setValue(scrolledTo(horizontal, shown.left(), shown.right() + 1, view.width()));
}

// Brings the control that takes the focus inside one area into sight, and keeps it there when
// what it did moves it (a row added above an Add button pushes it down): a control in sight
// before the move is brought back into sight; one the user scrolled away from is left alone.
class FocusInView final : public QObject {
public:
    explicit FocusInView(QScrollArea& area) : QObject(&area), area_(area), areaObject_(&area)
    {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
        // The content grows after the control has moved: the room to scroll to it comes then.
        connect(area.verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
            if (pushed_ && focus_ && alive())
                bringIntoView(area_, *focus_);
            pushed_ = false;
        });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Move && focus_ && alive() && area_.widget()) {
            const auto* move = static_cast<QMoveEvent*>(event);
            const QRect now(focus_->mapTo(area_.widget(), QPoint()), focus_->size());
            const QRect before = now.translated(move->oldPos() - move->pos());
            if (shown().intersects(before) && !shown().contains(now)) {
                bringIntoView(area_, *focus_);
                pushed_ = !shown().contains(now);
            }
        }
        return false;
    }

private:
    // An area being destroyed (its controls clear the focus and move as they go) is no scroll area
    // any more: nothing of it may be asked then.
    bool alive() const { return qobject_cast<QScrollArea*>(areaObject_) != nullptr; }

    // The part of the content in sight.
    QRect shown() const
    {
        return {QPoint(area_.horizontalScrollBar()->value(), area_.verticalScrollBar()->value()),
            area_.viewport()->size()};
    }

    void follow(QWidget* now)
    {
        // The control and every widget between it and the area's content: any of them moving
        // moves the control.
        for (const QPointer<QWidget>& watched : watched_)
            if (watched)
                watched->removeEventFilter(this);
        watched_.clear();
        focus_ = nullptr;
        pushed_ = false;
        if (!now || !alive())
            return;
        QWidget* content = area_.widget();
        if (!content || !content->isAncestorOf(now))
            return;
        bringIntoView(area_, *now);
        focus_ = now;
        for (QWidget* widget = now; widget && widget != content; widget = widget->parentWidget()) {
            widget->installEventFilter(this);
            watched_.append(widget);
        }
    }

    QScrollArea& area_;
    QObject* const areaObject_;
    QPointer<QWidget> focus_;
    QList<QPointer<QWidget>> watched_;
    bool pushed_ = false; // moved out of sight, until the content's new size lets it be shown
};

} // namespace

void keepFocusInView(QScrollArea& area)
{
    new FocusInView(area);
}

} // namespace quorvel
