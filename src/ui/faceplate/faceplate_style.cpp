#include "ui/faceplate/faceplate_style.h"

#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QLabel>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionMenuItem>
#include <QStyleOptionToolButton>

namespace quorvel {

namespace {

// The option of the same control as if it were enabled.
template <typename Option>
Option asEnabled(const Option& option)
{
    Option enabled = option;
    enabled.state |= QStyle::State_Enabled;
    enabled.palette.setCurrentColorGroup(option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive);
    return enabled;
}

// Fusion's own focus marks (a tinted outline, a dotted frame round a check box's text) hardly
// show on the faceplate's dark panels; keyboard focus gets the faceplate's ring instead.
bool showsKeyboardFocus(const QStyleOption& option)
{
    return (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange)
        && (option.state & QStyle::State_Enabled);
}

void paintControlFocusRing(QPainter& painter, const QRect& rect)
{
    paintFocusRing(painter, QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 4.0);
}

} // namespace

FaceplateStyle::FaceplateStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void FaceplateStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element == CE_PushButton && button && !(option->state & State_Enabled)) {
        const QStyleOptionButton enabled = asEnabled(*button);
        paintFaded(*painter, option->rect, kDisabledOpacity,
                   [&](QPainter& faded) { QProxyStyle::drawControl(element, &enabled, &faded, widget); });
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
    if ((element == CE_PushButton || element == CE_CheckBox || element == CE_RadioButton) && showsKeyboardFocus(*option))
        paintControlFocusRing(*painter, option->rect);
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Separator)
        return;
    // Over Fusion's own line, at the same place.
    constexpr int margin = 5;
    const QRect& r = item->rect;
    painter->fillRect(QRect(r.left() + margin, r.center().y(), r.width() - 2 * margin, 1), FaceplatePalette::edge());
}

void FaceplateStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                        const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option);
    if (control == CC_ToolButton && button && !(option->state & State_Enabled)) {
        const QStyleOptionToolButton enabled = asEnabled(*button);
        paintFaded(*painter, option->rect, kDisabledOpacity,
                   [&](QPainter& faded) { QProxyStyle::drawComplexControl(control, &enabled, &faded, widget); });
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if ((control == CC_ToolButton || control == CC_ComboBox || control == CC_SpinBox) && showsKeyboardFocus(*option))
        paintControlFocusRing(*painter, option->rect);
}

void FaceplateStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const
{
    // A button drawn through a style sheet (the flat seek buttons) never reaches drawControl here,
    // only its focus frame does: the ring goes round the whole button instead.
    if (element == PE_FrameFocusRect && widget && widget->style() != this && ReturnPress::pressesOnReturn(widget)) {
        if (widget->hasFocus() && (option->state & State_KeyboardFocusChange))
            paintControlFocusRing(*painter, widget->rect());
        return;
    }
    // A link draws the ring round itself (faceplateLink); the text's dotted box would sit inside it.
    if (element == PE_FrameFocusRect && qobject_cast<const QLabel*>(widget))
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FaceplateStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (WheelFocusGuard::changesValueUnderWheel(widget))
        wheelGuard_.guard(widget);
    if (FocusReturn::returnsFocus(widget))
        focusReturn_.watch(widget);
    if (ReturnPress::pressesOnReturn(widget))
        returnPress_.watch(widget);
}

void FaceplateStyle::unpolish(QWidget* widget)
{
    if (WheelFocusGuard::changesValueUnderWheel(widget))
        wheelGuard_.release(widget);
    if (FocusReturn::returnsFocus(widget))
        focusReturn_.release(widget);
    if (ReturnPress::pressesOnReturn(widget))
        returnPress_.release(widget);
    QProxyStyle::unpolish(widget);
}

} // namespace quorvel
