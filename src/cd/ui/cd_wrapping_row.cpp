/*
 * Lays items out left to right at their size hints and starts a new line when the next one would
 * overrun the width. One routine both measures and places, so the height reported for a width
 * agrees with what setGeometry produces. Items that report themselves empty, such as hidden
 * widgets, take neither room nor spacing.
 */
#include "cd/ui/cd_wrapping_row.h"

#include <QWidget>

#include <algorithm>

namespace quorvel {

CDWrappingRow::CDWrappingRow(QWidget* owner, int spacing) : QLayout(owner)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

CDWrappingRow::~CDWrappingRow()
{
    // Deletes the layout items only; wrapped widgets belong to their parent widget.
    qDeleteAll(items_);
}

void CDWrappingRow::addItem(QLayoutItem* item)
{
    items_.append(item);
}

QLayoutItem* CDWrappingRow::takeAt(int index)
{
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize CDWrappingRow::minimumSize() const
{
    // The widest item sets the width, since a line can shrink to one item.
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    return size;
}

QSize CDWrappingRow::sizeHint() const
{
    int width = 0;
    int height = 0;
    int visible = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
        ++visible;
    }
    return {width + std::max(visible - 1, 0) * spacing(), height};
}

void CDWrappingRow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int CDWrappingRow::arrange(const QRect& rect, bool apply) const
{
    int top = rect.y();
    QList<QLayoutItem*> line;
    int lineWidth = 0;
    int lineHeight = 0;
    const auto placeLine = [&] {
        int x = rect.x();
        for (QLayoutItem* item : line) {
            const QSize size = item->sizeHint();
            if (apply)
                item->setGeometry(QRect(QPoint(x, top + (lineHeight - size.height()) / 2), size));
            x += size.width() + spacing();
        }
        top += lineHeight + spacing();
        line.clear();
        lineWidth = 0;
        lineHeight = 0;
    };
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // With width 100 and spacing 10, items of 40, 40 and 30 break before the third: 90 + 10 +
        // 30 > 100. An item wider than the row still gets a line, because an empty line is never
        // broken.
        if (!line.isEmpty() && lineWidth + spacing() + size.width() > rect.width())
            placeLine();
        lineWidth += (line.isEmpty() ? 0 : spacing()) + size.width();
        lineHeight = std::max(lineHeight, size.height());
        line.append(item);
    }
    if (!line.isEmpty())
        placeLine();
    // Takes off the spacing that placeLine added below the last line.
    return top == rect.y() ? 0 : top - spacing() - rect.y();
}

} // namespace quorvel
