#pragma once

// The widget style of every window: Fusion, with the menus' dividers drawn in the faceplate's
// edge colour. Fusion derives its dividers from the window colour, which on the faceplate's
// near-black background leaves them invisible.

#include <QProxyStyle>

namespace quorvel {

class FaceplateStyle final : public QProxyStyle {
    Q_OBJECT
public:
    FaceplateStyle();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

} // namespace quorvel
