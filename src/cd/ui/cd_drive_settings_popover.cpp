#include "cd/ui/cd_drive_settings_popover.h"

#include "ui/faceplate/faceplate_focus_in_view.h"
#include "ui/faceplate/faceplate_keyboard_focus.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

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
    int height = frame.height();
    const int roomBelow = bounds.bottom() + 1 - (anchor.bottom() + 1 + kGap);
    const int roomAbove = anchor.top() - kGap - bounds.top();
    bool onTop = true;
    if (height > roomBelow) {
        if (height <= roomAbove) {
            onTop = false;
        } else {
            // Fits on neither side: as high as the room on one, the content scrolling.
            onTop = roomBelow >= roomAbove;
            height = std::max(onTop ? roomBelow : roomAbove, kArrowHeight + 2 * kRadius);
        }
    }
    const int top = onTop ? anchor.bottom() + 1 + kGap : anchor.top() - kGap - height;
    const int centre = anchor.left() + anchor.width() / 2;
    const int left = std::max(bounds.left(), std::min(centre - width / 2, bounds.right() + 1 - width));
    // The arrow's base stays clear of the body's rounded corners.
    const int inset = kRadius + kArrowHalfWidth;
    const int arrowX = std::clamp(centre - left, inset, std::max(inset, width - inset));
    return {QRect(left, top, width, height), arrowX, onTop};
}

void CDDriveSettingsPopover::setContent(QWidget* content)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its controls take the focus and scroll into view; the area itself is no Tab stop.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(content);
    content->setAutoFillBackground(false);
    keepFocusInView(*scroll_);
    layout->addWidget(scroll_);
    // The content grows or shrinks while open ("Advanced", a new detail): it may need another place.
    // Its new size hint reaches the viewport, which has no layout, as a layout request.
    scroll_->viewport()->installEventFilter(this);
}

QSize CDDriveSettingsPopover::naturalSize() const
{
    const QWidget* content = scroll_ ? scroll_->widget() : nullptr;
    if (!content)
        return {2 * kPadding, 2 * kPadding + kArrowHeight};
    const int width = std::clamp(content->sizeHint().width(), content->minimumWidth(), content->maximumWidth());
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    return {width + 2 * kPadding, std::max(height, content->minimumSizeHint().height()) + 2 * kPadding + kArrowHeight};
}

void CDDriveSettingsPopover::popUp(QWidget* anchor)
{
    anchor_ = anchor;
    reposition();
    if (isVisible())
        return;
    show();
    // A popup is never activated by the window system, so nothing shows where its focus is: it
    // goes to the first control, seen, as in a window that opens.
    if (QWidget* first = firstTabStop(*this))
        focusVisibly(*first);
}

bool CDDriveSettingsPopover::focusNextPrevChild(bool next)
{
    orderTabsAsRead(*this);
    return QFrame::focusNextPrevChild(next);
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
    const QSize natural = naturalSize();
    // Without a screen there is nothing to stay inside: the popover goes under the button.
    if (!bounds.isValid())
        bounds = anchorRect.adjusted(-natural.width(), 0, natural.width(), kGap + natural.height() + 1);
    PopoverPlacement placement = place(anchorRect, natural, bounds);
    if (placement.frame.height() < natural.height() && scroll_) {
        // The content scrolls: the bar goes beside it rather than over it.
        const int bar = scroll_->verticalScrollBar()->sizeHint().width();
        placement = place(anchorRect, natural + QSize(bar, 0), bounds);
    }
    // The arrow's strip moves to the edge it sits on.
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

void CDDriveSettingsPopover::refit()
{
    if (!isVisible())
        return;
    // Each level's new layout asks the one above it in a posted request: all of them now, so a
    // key or click that follows finds the content at its new size.
    for (int level = 0; level < 8; ++level)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    reposition();
}

bool CDDriveSettingsPopover::eventFilter(QObject* watched, QEvent* event)
{
    if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::LayoutRequest && isVisible())
        reposition();
    return QFrame::eventFilter(watched, event);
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

void CDDriveSettingsPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    closed_();
}

} // namespace quorvel
