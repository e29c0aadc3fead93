#pragma once

// One side's tab in the album capture window. Its context menu, "Swap recording with", names every
// other side of the open project and asks the capture model to exchange the two sides' recordings
// (each side keeps its tracklist). The menu is built afresh from the open project at every request
// and is refused while the tab may not be dragged: busy model, a project sheet up, another project.

#include <QLabel>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace quorvel {

class CaptureViewModel;

// What a side tab carries: the open project and the tab's own side.
struct CaptureSideDrag {
    QUuid projectID;
    QUuid sideID;

    bool operator==(const CaptureSideDrag&) const = default;
};

class CaptureSideTabView : public QLabel {
    Q_OBJECT
public:
    static inline const QString kSwapTitle = QStringLiteral("Swap recording with");

    CaptureSideTabView(CaptureViewModel* capture, std::optional<CaptureSideDrag> payload, QWidget* parent = nullptr);

    const std::optional<CaptureSideDrag>& payload() const { return payload_; }
    CaptureViewModel* capture() const;

    // The model still exists, the tab has a payload, nothing is busy, no project sheet is up and
    // the payload's project is the open one.
    bool canDrag() const;
    // The one-item menu whose submenu lists the other sides ("Record 1 · Side A"), each item
    // carrying its side's id; none when the tab may not offer it.
    std::unique_ptr<QMenu> makeSwapMenu() const;
    // A chosen item: swaps this tab's side with the item's side when the tab still may.
    void swapFromMenu(const QAction& item);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QPointer<CaptureViewModel> capture_;
    std::optional<CaptureSideDrag> payload_;
};

} // namespace quorvel
