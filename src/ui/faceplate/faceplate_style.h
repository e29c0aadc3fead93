#pragma once

// The widget style of every window: Fusion, with
// - the menus' dividers drawn in the faceplate's edge colour (Fusion derives them from the window
//   colour, which on the faceplate's near-black background leaves them invisible);
// - disabled push and tool buttons drawn as their enabled picture faded to kDisabledOpacity (Fusion
//   recomputes the face colour opaque, so an amber button looked the same disabled);
// - keyboard focus on push, tool and check buttons, pop-ups and spin boxes drawn as the
//   faceplate's focus ring, flat and style-sheet buttons and links included;
// - Return and the keypad's Enter pressing a focused push or tool button (ReturnPress);
// - pop-ups, spin boxes and sliders that change their value under the wheel only with focus
//   (WheelFocusGuard);
// - a button disabled while it has focus gets the focus back when it works again (FocusReturn);
// in every window without each view asking for it.

#include "ui/faceplate/faceplate_focus_return.h"
#include "ui/faceplate/faceplate_return_key.h"
#include "ui/faceplate/faceplate_wheel_guard.h"

#include <QProxyStyle>

namespace quorvel {

class FaceplateStyle final : public QProxyStyle {
    Q_OBJECT
public:
    FaceplateStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;

private:
    WheelFocusGuard wheelGuard_;
    FocusReturn focusReturn_;
    ReturnPress returnPress_;
};

} // namespace quorvel
