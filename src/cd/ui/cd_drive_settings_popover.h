#pragma once

// The drive settings popover: a popup under (or, without room below, over) the button that opened
// it, never over the button, kept inside the screen's available area, with an arrow pointing at
// the button. Where it fits on neither side its content scrolls. It opens with its first control
// focused, seen, and Tab goes through its controls as they read.

#include <QFrame>
#include <QPointer>
#include <QRect>

#include <functional>

class QScrollArea;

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
    // underneath where it fits there, else below made as high as the room there (above, when there
    // is more room above), its content scrolling; then moved sideways into `bounds` as far as it
    // fits. It never covers the anchor. The arrow points at the anchor's centre, as near as the
    // body's rounded corners allow.
    static PopoverPlacement place(const QRect& anchor, const QSize& frame, const QRect& bounds);

    // What the popover shows, in a scroll area that scrolls only when the screen is too low for it.
    void setContent(QWidget* content);
    QScrollArea* scrollArea() const { return scroll_; }
    // The frame's size with all of the content showing.
    QSize naturalSize() const;

    // Opens (or moves) the popover at `anchor`, a widget on screen. Opening it focuses its first
    // control.
    void popUp(QWidget* anchor);
    // Takes the content's new size at once (a row shown or hidden), rather than when its layout
    // requests have gone round.
    void refit();
    const PopoverPlacement& placement() const { return placement_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void reposition();
    QPainterPath outline() const;

    std::function<void()> closed_;
    std::function<QRect(const QWidget&)> bounds_;
    QPointer<QWidget> anchor_;
    PopoverPlacement placement_;
    QScrollArea* scroll_ = nullptr;
    bool placing_ = false;
};

} // namespace quorvel
