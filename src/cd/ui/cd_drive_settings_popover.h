#pragma once

// The drive settings popover: a popup under (or, without room below, over) the button that opened
// it, kept inside the screen's available area, with an arrow pointing at the button.

#include <QFrame>
#include <QPointer>
#include <QRect>

#include <functional>

namespace quorvel {

// Where a popover goes: its whole frame (body and arrow) in global coordinates, the arrow's tip
// across the frame, and on which edge the arrow sits.
struct PopoverPlacement {
    QRect frame;
    int arrowX = 0;
    bool arrowOnTop = true;

    bool operator==(const PopoverPlacement&) const = default;
};

class CDDriveSettingsPopover final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kArrowHeight = 10;
    static constexpr int kArrowHalfWidth = 10;
    static constexpr int kRadius = 8;
    static constexpr int kPadding = 12;
    // Between the button and the arrow's tip.
    static constexpr int kGap = 2;

    // `closed` runs whenever the popover hides, however it was closed (a click outside, Escape or
    // the model). `screenBounds` gives the area the popover stays inside for its anchor; empty:
    // the available geometry of the anchor's screen.
    CDDriveSettingsPopover(QWidget* parent, std::function<void()> closed,
        std::function<QRect(const QWidget& anchor)> screenBounds = {});

    // Below `anchor` with the arrow on top where the frame fits under it, else above with the arrow
    // underneath where it fits there, else on the side with more room; then moved sideways and up
    // or down into `bounds` as far as it fits. The arrow points at the anchor's centre, as near as
    // the body's rounded corners allow.
    static PopoverPlacement place(const QRect& anchor, const QSize& frame, const QRect& bounds);

    // Opens (or moves) the popover at `anchor`, a widget on screen.
    void popUp(QWidget* anchor);
    const PopoverPlacement& placement() const { return placement_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void reposition();
    QPainterPath outline() const;

    std::function<void()> closed_;
    std::function<QRect(const QWidget&)> bounds_;
    QPointer<QWidget> anchor_;
    PopoverPlacement placement_;
    bool placing_ = false;
};

} // namespace quorvel
