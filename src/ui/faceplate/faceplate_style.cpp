#include "ui/faceplate/faceplate_style.h"

#include "ui/faceplate/faceplate_palette.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

namespace quorvel {

FaceplateStyle::FaceplateStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void FaceplateStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Separator)
        return;
    // Over Fusion's own line, at the same place.
    constexpr int margin = 5;
    const QRect& r = item->rect;
    painter->fillRect(QRect(r.left() + margin, r.center().y(), r.width() - 2 * margin, 1), FaceplatePalette::edge());
}

} // namespace quorvel
