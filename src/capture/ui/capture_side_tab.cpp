/*
 * Decides when one side's tab may offer a swap, builds the menu for it and passes the choice to
 * the capture model. A context-menu request runs makeSwapMenu, shows the result and gives the
 * chosen action to swapFromMenu, which asks canDrag again because the state may have changed while
 * the menu was open. The model is held by a guarded pointer, so canDrag fails once it is
 * destroyed.
 */
#include "capture/ui/capture_side_tab.h"

#include "capture/workflow/capture_view_model.h"

#include <QContextMenuEvent>
#include <QMenu>

namespace quorvel {

CaptureSideTabView::CaptureSideTabView(
    CaptureViewModel* capture, std::optional<CaptureSideDrag> payload, QWidget* parent)
    : QLabel(parent), capture_(capture), payload_(std::move(payload))
{
}

CaptureViewModel* CaptureSideTabView::capture() const
{
    return capture_.data();
}

bool CaptureSideTabView::canDrag() const
{
    const CaptureViewModel* capture = capture_.data();
    if (!capture || !payload_ || !capture->acceptsDirectEdits())
        return false;
    return capture->document() && capture->document()->project.id == payload_->projectID;
}

std::unique_ptr<QMenu> CaptureSideTabView::makeSwapMenu() const
{
    if (!canDrag() || !payload_)
        return nullptr;
    const CaptureViewModel* capture = capture_.data();
    if (!capture || !capture->document())
        return nullptr;
    const CaptureProject project = capture->document()->project;

    auto menu = std::make_unique<QMenu>();
    // The submenu is a child of the returned menu, so the caller's pointer frees both.
    auto* submenu = new QMenu(kSwapTitle, menu.get());
    for (const CaptureSide& side : project.sides) {
        if (side.id == payload_->sideID)
            continue;
        submenu->addAction(side.title())->setData(QVariant::fromValue(side.id));
    }
    menu->addMenu(submenu);
    return menu;
}

void CaptureSideTabView::swapFromMenu(const QAction& item)
{
    const QVariant chosen = item.data();
    if (!canDrag() || !payload_ || !chosen.canConvert<QUuid>() || chosen.value<QUuid>().isNull())
        return;
    capture_->sideMasterChanges().swapRecordings(payload_->sideID, chosen.value<QUuid>());
}

void CaptureSideTabView::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu has no parent widget, so it and the actions under it outlast the tab if the tab is
    // deleted during exec.
    std::unique_ptr<QMenu> menu = makeSwapMenu();
    if (!menu) {
        event->ignore();
        return;
    }
    event->accept();
    const QPointer<CaptureSideTabView> self(this);
    const QAction* chosen = menu->exec(event->globalPos());
    // The menu ran the event loop: the tab may be gone, and the swap checks everything again.
    if (self && chosen)
        swapFromMenu(*chosen);
}

} // namespace quorvel
