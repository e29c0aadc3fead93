#include "cd/ui/cd_drive_settings_popover.h"

#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

#include <algorithm>

namespace quorvel {

CDDriveSettingsPopover::CDDriveSettingsPopover(
    QWidget* parent, std::function<void()> closed, std::function<QRect(const QWidget& anchor)> screenBounds)
    : QFrame(parent, Qt::Popup), closed_(std::move(closed)), bounds_(std::move(screenBounds))
{
    setObjectName(QStringLiteral("cd-drive-settings"));
    // The corners beside the arrow show what lies behind; without a compositor the mask cuts them.
    setAttribute(Qt::WA_TranslucentBackground);
    // The window's cream text and amber accent, as its content inside the window has.
    setAttribute(Qt::WA_WindowPropagation);
    setContentsMargins(0, kArrowHeight, 0, 0);
}

PopoverPlacement CDDriveSettingsPopover::place(const QRect& anchor, const QSize& frame, const QRect& bounds)
{
    const int width = frame.width();
    const int height = frame.height();
    const int below = anchor.bottom() + 1 + kGap;
    const int above = anchor.top() - kGap - height;
    const int roomBelow = bounds.bottom() + 1 - below;
    const int roomAbove = anchor.top() - kGap - bounds.top();
    bool onTop = true;
    if (height > roomBelow)
        onTop = height <= roomAbove ? false : roomBelow >= roomAbove;

    const int top = std::max(bounds.top(), std::min(onTop ? below : above, bounds.bottom() + 1 - height));
    const int centre = anchor.left() + anchor.width() / 2;
    const int left = std::max(bounds.left(), std::min(centre - width / 2, bounds.right() + 1 - width));
    // The arrow's base stays clear of the body's rounded corners.
    const int inset = kRadius + kArrowHalfWidth;
    const int arrowX = std::clamp(centre - left, inset, std::max(inset, width - inset));
    return {QRect(QPoint(left, top), frame), arrowX, onTop};
}

void CDDriveSettingsPopover::popUp(QWidget* anchor)
{
    anchor_ = anchor;
    adjustSize();
    reposition();
    show();
}

void CDDriveSettingsPopover::reposition()
{
    if (!anchor_ || placing_)
        return;
    placing_ = true;
    QRect bounds;
    if (bounds_)
        bounds = bounds_(*anchor_);
    else if (const QScreen* screen = anchor_->screen())
        bounds = screen->availableGeometry();
    const QRect anchorRect(anchor_->mapToGlobal(QPoint()), anchor_->size());
    // Without a screen there is nothing to stay inside: the popover goes under the button.
    if (!bounds.isValid())
        bounds = anchorRect.adjusted(-width(), 0, width(), kGap + height() + 1);
    const PopoverPlacement placement = place(anchorRect, size(), bounds);
    // The arrow's strip moves to the edge it sits on; the frame keeps its size.
    if (placement.arrowOnTop)
        setContentsMargins(0, kArrowHeight, 0, 0);
    else
        setContentsMargins(0, 0, 0, kArrowHeight);
    placement_ = placement;
    // The inside's geometry: a window system may count a frame around even a popup.
    setGeometry(placement.frame);
    setMask(QRegion(outline().toFillPolygon().toPolygon()));
    update();
    placing_ = false;
}

QPainterPath CDDriveSettingsPopover::outline() const
{
    const bool onTop = placement_.arrowOnTop;
    const QRectF body = QRectF(rect()).adjusted(0.5, onTop ? kArrowHeight + 0.5 : 0.5, -0.5,
                                                onTop ? -0.5 : -kArrowHeight - 0.5);
    QPainterPath shape = faceplateRoundedRect(body, kRadius);
    const double tip = placement_.arrowX + 0.5;
    QPainterPath arrow;
    if (onTop) {
        arrow.moveTo(tip - kArrowHalfWidth, body.top() + 1);
        arrow.lineTo(tip, 0.5);
        arrow.lineTo(tip + kArrowHalfWidth, body.top() + 1);
    } else {
        arrow.moveTo(tip - kArrowHalfWidth, body.bottom() - 1);
        arrow.lineTo(tip, height() - 0.5);
        arrow.lineTo(tip + kArrowHalfWidth, body.bottom() - 1);
    }
    arrow.closeSubpath();
    return shape.united(arrow);
}

void CDDriveSettingsPopover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = outline();
    painter.fillPath(shape, FaceplatePalette::charcoal());
    painter.strokePath(shape, QPen(FaceplatePalette::edge(), 1.0));
}

void CDDriveSettingsPopover::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // The content grew or shrank while open ("Advanced", a new detail): it may need another place.
    if (isVisible())
        reposition();
}

void CDDriveSettingsPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    closed_();
}

} // namespace quorvel
