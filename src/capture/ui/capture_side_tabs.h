#pragma once

// The strip of side tabs under the album panel: one tab per side of the open project, marking the
// selected side, the side ready for export and the current drop target. While the model is idle and
// the project has two or more sides a tab can be dragged onto another to swap their recordings
// (press, then 4 points of movement); a release without a drag selects the tab. From the keyboard
// Tab reaches a tab, Left and Right move between tabs, Space or Return selects and the menu key or
// Shift+F10 opens the swap menu. Assistive technology sees each tab as a page tab whose value is its
// state text and whose selected state follows the model.

#include "capture/ui/capture_side_tab.h"

#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QMimeData;
class QScrollArea;
class QHBoxLayout;

namespace quorvel {

class CaptureViewModel;
struct CaptureSide;

// A tab drag carries compact JSON {"projectID": …, "sideID": …} with upper-case UUIDs under a
// private MIME type: the application's reverse-DNS name + ".side-recording".
QString sideRecordingMimeType();
QByteArray encodeSideDrag(const CaptureSideDrag& drag);
// Both members are required UUIDs in any letter case; other members are ignored.
std::optional<CaptureSideDrag> decodeSideDrag(const QByteArray& json);

// The workspace's drop-target state, read and written by the tabs.
struct CaptureDropTargetBinding {
    std::function<std::optional<QUuid>()> get;
    std::function<void(std::optional<QUuid>)> set;
};

class CaptureSideTab : public CaptureSideTabView {
    Q_OBJECT
public:
    static constexpr double dragThreshold = 4.0;

    CaptureSideTab(CaptureViewModel& capture, const CaptureSide& side, QUuid projectID, bool longTitle,
        bool draggable, CaptureDropTargetBinding binding, QWidget* parent = nullptr);

    const QUuid& sideID() const { return sideID_; }
    QString title() const;
    const QString& longTitle() const { return longTitle_; }
    // "Ready to export", "Recorded" or "Not recorded".
    QString stateText() const { return stateText_; }
    bool isReady() const { return ready_; }
    bool hasMaster() const { return hasMaster_; }
    // Carries the drag overlay: idle model and two or more sides.
    bool isDraggable() const { return draggable_; }
    bool isSelected() const;
    bool isDropTarget() const;

    // The dragged side when `data` may be dropped on this tab.
    std::optional<CaptureSideDrag> droppedSide(const QMimeData* data) const;
    // The picture beside the pointer while the tab is dragged: translucent and below-right of the
    // pointer (`dragHotSpot`, in the picture's points), so the tab under the pointer shows its
    // drop-target mark.
    QPixmap dragImage() const;
    static QPoint dragHotSpot();

    // Selects the side when the tab may be chosen now (the same rule as a click).
    void activate();
    // Repaints after a change of selection or drop target; tells assistive technology when the
    // selected state changed.
    void followMarks();

    // Starts the platform drag; tests replace it to see the payload without a nested event loop.
    using DragStarter = std::function<void(CaptureSideTab&, QMimeData*)>;
    static void setDragStarter(DragStarter starter);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void highlight(bool valid);
    void select();
    void beginDrag();
    void openSwapMenuFromKeyboard();
    // The tab `step` places to the left (negative) or right of this one in its row.
    CaptureSideTab* neighbour(int step) const;

    CaptureViewModel& model_;
    QUuid sideID_;
    QUuid projectID_;
    QString shortTitle_;
    QString longTitle_;
    bool useLongTitle_;
    bool draggable_;
    bool hasMaster_;
    bool ready_;
    QString stateText_;
    CaptureDropTargetBinding binding_;
    std::optional<QPointF> mouseOrigin_;
    bool buttonDown_ = false;
    bool shownSelected_ = false;
};

class CaptureSideTabsRow : public QWidget {
    Q_OBJECT
public:
    CaptureSideTabsRow(CaptureViewModel& capture, CaptureDropTargetBinding binding, QWidget* parent = nullptr);

    std::vector<CaptureSideTab*> tabs() const;
    CaptureSideTab* tab(const QUuid& sideID) const;
    QLabel* hint() const { return hint_; }
    QScrollArea* strip() const { return strip_; }

    // Builds the tabs afresh from the project and the busy rule.
    void rebuild();
    // Repaints the tabs after a change of selection or drop target.
    void refreshMarks();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CaptureViewModel& capture_;
    CaptureDropTargetBinding binding_;
    QScrollArea* strip_ = nullptr;
    QWidget* tabsHolder_ = nullptr;
    QHBoxLayout* tabsLayout_ = nullptr;
    QLabel* hint_ = nullptr;
};

} // namespace quorvel
