#include "ui/faceplate/faceplate_focus_in_view.h"

#include <QApplication>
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

} // namespace

void keepFocusInView(QScrollArea& area)
{
    QObject::connect(qApp, &QApplication::focusChanged, &area, [&area](QWidget*, QWidget* now) {
        if (now && area.widget() && area.widget()->isAncestorOf(now))
            bringIntoView(area, *now);
    });
}

} // namespace quorvel
