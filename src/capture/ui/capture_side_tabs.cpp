/*
 * Shows a project's sides as a strip of tabs and lets one be dropped on another to exchange their
 * recordings. The row builds new tabs when the document or the busy state changes, while a
 * selection change only refreshes the present ones. A drag carries the project and side ids as
 * JSON under the application's own MIME type; the tab under the pointer checks them, marks itself
 * through the shared binding and, on a drop, asks the model to swap. A tab's titles, readiness and
 * draggable flag are fixed when it is built, so only a rebuild changes them.
 */
#include "capture/ui/capture_side_tabs.h"

#include "capture/model/capture_project.h"
#include "capture/workflow/capture_view_model.h"
#include "platform/app_identity.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/faceplate_symbols.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

namespace quorvel {

namespace {

constexpr int tabSpacing = 6;
// sizeHint and paintEvent both lay the tab out from these values, so the measured width and the
// painted content change together.
constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 9;
constexpr int itemSpacing = 8;
constexpr int gripSize = 10;
constexpr int statusSize = 13;
// The dragged tab's picture: see-through, its corner below-right of the pointer.
constexpr double dragImageOpacity = 0.72;
constexpr QPoint dragImageOffset(16, 24);

// One font for measuring, painting and the drag picture; a different font in any of them would
// make the title miss its measured width.
QFont titleFont()
{
    return faceplateFont(13, QFont::DemiBold, FaceplateFontDesign::monospaced);
}

// Without braces the text has 36 characters, the length decodeSideDrag insists on.
QString upperUuid(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The drag takes over the MIME data. Only a move is offered, the same action the receiving tab
// sets, and exec returns when the drag has ended.
void defaultDragStarter(CaptureSideTab& tab, QMimeData* data)
{
    auto* drag = new QDrag(&tab);
    drag->setMimeData(data);
    drag->setPixmap(tab.dragImage());
    drag->setHotSpot(CaptureSideTab::dragHotSpot());
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

// One starter serves all tabs, so replacing it through setDragStarter affects every later drag.
CaptureSideTab::DragStarter& dragStarter()
{
    static CaptureSideTab::DragStarter starter = defaultDragStarter;
    return starter;
}

// A tab to assistive technology: a page tab named by its long title, valued by its state text,
// selected with its side, pressed as a click presses it.
class CaptureSideTabAccessible final : public QAccessibleWidget {
public:
    explicit CaptureSideTabAccessible(CaptureSideTab* tab) : QAccessibleWidget(tab, QAccessible::PageTab) {}

    // The cast holds because sideTabFactory creates this interface for a CaptureSideTab only.
    CaptureSideTab* tab() const { return static_cast<CaptureSideTab*>(widget()); }

    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Value ? tab()->stateText() : QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = tab()->isSelected();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // A disabled tab offers no press action, as activate would refuse it anyway.
        if (tab()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction())
            tab()->activate();
        else
            QAccessibleWidget::doAction(name);
    }
};

// Returning null for other objects leaves them to Qt's remaining factories.
QAccessibleInterface* sideTabFactory(const QString&, QObject* object)
{
    if (auto* tab = qobject_cast<CaptureSideTab*>(object))
        return new CaptureSideTabAccessible(tab);
    return nullptr;
}

void installSideTabAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(sideTabFactory); });
}

} // namespace

// ---- payload ----

QByteArray encodeSideDrag(const CaptureSideDrag& drag)
{
    QJsonObject object;
    object.insert(QStringLiteral("projectID"), upperUuid(drag.projectID));
    object.insert(QStringLiteral("sideID"), upperUuid(drag.sideID));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Gives a payload only when both ids are present as strings in the expected form; malformed JSON,
// a missing key or a wrong type yields none. Whether the ids belong to the open project is for
// droppedSide to check.
std::optional<CaptureSideDrag> decodeSideDrag(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto uuid = [&object](const char* key) -> std::optional<QUuid> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        const QString text = value.toString();
        // The standard 36-character form only; QUuid would also take braces.
        if (text.size() != 36)
            return std::nullopt;
        const QUuid id = QUuid::fromString(text);
        // QUuid::fromString reports unparsable text as a null id, so a null result is accepted
        // only when the text spells out the null id itself.
        return id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000") ? std::nullopt
                                                                                            : std::optional(id);
    };
    const std::optional<QUuid> project = uuid("projectID");
    const std::optional<QUuid> side = uuid("sideID");
    if (!project || !side)
        return std::nullopt;
    return CaptureSideDrag {*project, *side};
}

QString sideRecordingMimeType()
{
    static const QString type = QString::fromLatin1(kApplicationIdentifier) + QStringLiteral(".side-recording");
    return type;
}

// ---- one tab ----

CaptureSideTab::CaptureSideTab(CaptureViewModel& capture, const CaptureSide& side, QUuid projectID, bool longTitle,
    bool draggable, CaptureDropTargetBinding binding, QWidget* parent)
    : CaptureSideTabView(&capture, CaptureSideDrag {projectID, side.id}, parent)
    , model_(capture)
    , sideID_(side.id)
    , projectID_(projectID)
    , shortTitle_(QStringLiteral("Side ") + side.label)
    , longTitle_(side.title())
    , useLongTitle_(longTitle)
    , draggable_(draggable)
    , hasMaster_(side.master.has_value())
    , ready_(CaptureExporter::isSideReadyForExport(side))
    , binding_(std::move(binding))
{
    // Before anything below asks for the tab's interface, which Qt then keeps.
    installSideTabAccessibility();
    // Readiness is tested first, so a side that is both recorded and ready is described as ready.
    stateText_ = ready_ ? QStringLiteral("Ready to export")
        : hasMaster_    ? QStringLiteral("Recorded")
                        : QStringLiteral("Not recorded");
    setFont(titleFont());
    setAcceptDrops(draggable_);
    setAttribute(Qt::WA_Hover);
    // Like the faceplate's keys: Tab shows where focus went, a click does not move it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QStringLiteral(
        "Drag onto another side to swap recordings and boundaries, or use Swap recording with in the context menu."));
    setAccessibleName(longTitle_);
    setAccessibleDescription(
        QStringLiteral("Drag to another side or use the context menu to swap recordings and boundaries."));
    // Read once here; the row replaces its tabs whenever the busy state changes, which keeps this
    // current.
    setEnabled(!model_.isBusy());
    // The starting point for followMarks, which announces a selection change only when it differs
    // from this.
    shownSelected_ = isSelected();
}

QString CaptureSideTab::title() const
{
    return useLongTitle_ ? longTitle_ : shortTitle_;
}

bool CaptureSideTab::isSelected() const
{
    return model_.selectedSideID() == sideID_;
}

// Without a getter in the binding the tab is never marked as a target.
bool CaptureSideTab::isDropTarget() const
{
    return binding_.get && binding_.get() == sideID_;
}

// The single check behind both hovering and dropping: returns the dragged side only if it could be
// swapped with this one now. It is asked again at each step because the model can become busy or
// change project during a drag.
std::optional<CaptureSideDrag> CaptureSideTab::droppedSide(const QMimeData* data) const
{
    if (!canDrag() || !data)
        return std::nullopt;
    // One item of our own type: nothing else may ride along.
    if (data->formats() != QStringList {sideRecordingMimeType()})
        return std::nullopt;
    const std::optional<CaptureSideDrag> dragged = decodeSideDrag(data->data(sideRecordingMimeType()));
    // A payload from another project, or this tab dragged onto itself, is refused.
    if (!dragged || dragged->projectID != projectID_ || dragged->sideID == sideID_)
        return std::nullopt;
    // canDrag above has already established that a document is open. The dragged side must still
    // be among its sides, since the project may have been edited after the drag began.
    const auto& sides = model_.document()->project.sides;
    const bool exists = std::any_of(sides.begin(), sides.end(), [&](const CaptureSide& s) { return s.id == dragged->sideID; });
    return exists ? dragged : std::nullopt;
}

QPixmap CaptureSideTab::dragImage() const
{
    const qreal scale = devicePixelRatioF();
    // The pixmap is sized in device pixels but painted in points: a tab of 120 by 34 points at a
    // ratio of 2 gets 240 by 68 pixels.
    QPixmap image(size() * scale);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintFaded(painter, rect(), dragImageOpacity, [this](QPainter& painter) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0.12f, 0.12f, 0.12f, 0.98f));
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
        painter.setFont(titleFont());
        painter.setPen(QColor(255, 149, 0));
        // The title's baseline sits 10 points above the bottom edge.
        painter.drawText(QPointF(14, height() - 10), title());
    });
    return image;
}

QPoint CaptureSideTab::dragHotSpot()
{
    // Qt puts the picture's corner at the pointer minus the hot spot, so (-16, -24) draws it 16
    // points right of the pointer and 24 below.
    return -dragImageOffset;
}

void CaptureSideTab::setDragStarter(DragStarter starter)
{
    // An empty starter restores the default, so beginDrag always has something to call.
    dragStarter() = starter ? std::move(starter) : DragStarter(defaultDragStarter);
}

// Adds up what paintEvent draws, in the same order. With a 60-point title, a 16-point font height
// and a master, the width is 10 + 8 + 60 + 8 + 13 = 99 plus 28 of padding, 127; the height is 16 +
// 18 = 34. The size policy is fixed, so the layout keeps to this.
QSize CaptureSideTab::sizeHint() const
{
    const QFontMetrics metrics(titleFont());
    int width = gripSize + itemSpacing + metrics.horizontalAdvance(title());
    if (hasMaster_)
        width += itemSpacing + statusSize;
    const int height = std::max(metrics.height(), statusSize);
    return {width + 2 * horizontalPadding, height + 2 * verticalPadding};
}

void CaptureSideTab::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isSelected();
    const bool target = isDropTarget();
    const QColor& amber = FaceplatePalette::amber();
    QColor fill = FaceplatePalette::graphite();
    QColor border = FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.4);
    double borderWidth = 1.0;
    // The drop mark wins over the selection, so a selected tab still shows that it would take the
    // drop.
    if (target) {
        fill = FaceplatePalette::withOpacity(amber, 0.24);
        border = amber;
        borderWidth = 2.0;
    } else if (selected) {
        fill = FaceplatePalette::withOpacity(amber, 0.12);
        border = FaceplatePalette::withOpacity(amber, 0.6);
    }
    // The pen is centred on the outline, so a 2-point target border reaches 1 point outwards; this
    // inset keeps it inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // A busy model disables every tab: the whole tab fades, as every disabled button does.
    if (!isEnabled())
        painter.setOpacity(kDisabledOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 5, 5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, borderWidth));
    painter.drawRoundedRect(box, 5, 5);

    // The grip: three short lines.
    const double mid = height() / 2.0;
    double x = horizontalPadding;
    painter.setPen(QPen(FaceplatePalette::withOpacity(FaceplatePalette::labelGrey(), 0.6), 1.2, Qt::SolidLine,
        Qt::RoundCap));
    for (int line = -1; line <= 1; ++line)
        painter.drawLine(QPointF(x + 1, mid + line * 3.0), QPointF(x + gripSize - 1, mid + line * 3.0));
    // The title starts at 14 + 10 + 8 = 32 points; sizeHint counts the same steps.
    x += gripSize + itemSpacing;

    const QFontMetrics metrics(titleFont());
    painter.setFont(titleFont());
    painter.setPen(selected || target ? amber : FaceplatePalette::labelGrey());
    painter.drawText(QRectF(x, 0, metrics.horizontalAdvance(title()) + 1, height()), Qt::AlignVCenter, title());
    x += metrics.horizontalAdvance(title()) + itemSpacing;

    if (hasMaster_) {
        const QRectF symbolBox(x, mid - statusSize / 2.0, statusSize, statusSize);
        paintFaceplateSymbol(painter, ready_ ? FaceplateSymbol::checkmark : FaceplateSymbol::waveform, symbolBox,
            ready_ ? FaceplatePalette::green() : amber);
    }
    if (hasFocus())
        paintFocusRing(painter, QRectF(rect()), 5.0);
}

void CaptureSideTab::select()
{
    model_.setSelectedSideID(sideID_);
}

// The press used by the keyboard and by assistive technology, under the same conditions as a mouse
// click: a draggable tab must also pass canDrag, a plain one need only be enabled.
void CaptureSideTab::activate()
{
    if (isEnabled() && (!draggable_ || canDrag()))
        select();
}

void CaptureSideTab::followMarks()
{
    const bool selected = isSelected();
    if (selected != shownSelected_) {
        shownSelected_ = selected;
        QAccessible::State changed;
        // The event names which state bit changed, not its new value; a client reads that from the
        // interface's state().
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    // Repaints even when the selection is unchanged, because paintEvent also reads the drop mark.
    update();
}

CaptureSideTab* CaptureSideTab::neighbour(int step) const
{
    // The row's tabs in order; tabs of an earlier build wait hidden for deletion.
    std::vector<CaptureSideTab*> row;
    for (QObject* child : parentWidget()->children())
        if (auto* tab = qobject_cast<CaptureSideTab*>(child); tab && !tab->isHidden())
            row.push_back(tab);
    const auto self = std::find(row.begin(), row.end(), this);
    if (self == row.end())
        return nullptr;
    // There is no wrapping: in a row of three, a step right from index 2 gives 3, which is out of
    // range and yields null.
    const auto index = (self - row.begin()) + step;
    return index >= 0 && index < std::ssize(row) ? row[std::size_t(index)] : nullptr;
}

void CaptureSideTab::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag is dropped so that Enter and the arrows on the keypad count as unmodified.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        // Holding the key activates once; the repeats are still consumed here.
        if (!event->isAutoRepeat())
            activate();
        return;
    }
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        // At either end the focus stays; the strip must not scroll away from it.
        if (CaptureSideTab* next = neighbour(key == Qt::Key_Left ? -1 : 1))
            next->setFocus(Qt::TabFocusReason);
        return;
    }
    if ((key == Qt::Key_Menu && modifiers == Qt::NoModifier) || (key == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
        // Builds the request that contextMenuEvent expects and copies its outcome back, so a
        // refused menu leaves the key event ignored and free to go on to the parent. Nothing after
        // the call touches the tab, which may be gone once the menu closes.
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(0, height()), mapToGlobal(QPoint(0, height())));
        contextMenuEvent(&request);
        event->setAccepted(request.isAccepted());
        return;
    }
    CaptureSideTabView::keyPressEvent(event);
}

void CaptureSideTab::highlight(bool valid)
{
    if (!binding_.set)
        return;
    // A valid drag claims the mark for this side. Clearing happens only while the mark still names
    // this side, so a tab that loses the drag cannot erase a mark another tab has set.
    if (valid)
        binding_.set(sideID_);
    else if (binding_.get && binding_.get() == sideID_)
        binding_.set(std::nullopt);
}

void CaptureSideTab::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A draggable tab notes where the press began, which may turn into a drag or a click. If
    // canDrag fails the origin stays unset and the release does nothing. A plain tab only
    // remembers that the button is down.
    if (draggable_) {
        if (canDrag())
            mouseOrigin_ = event->position();
    } else {
        buttonDown_ = isEnabled();
    }
}

void CaptureSideTab::mouseMoveEvent(QMouseEvent* event)
{
    if (!draggable_ || !mouseOrigin_ || !canDrag())
        return;
    // The distance is measured in a straight line, so 3 points across and 4 down count as 5.
    const QPointF delta = event->position() - *mouseOrigin_;
    if (std::hypot(delta.x(), delta.y()) < dragThreshold)
        return;
    // Cleared before the drag starts, so that further moves cannot start a second one and the
    // release is not taken for a click.
    mouseOrigin_.reset();
    beginDrag();
}

void CaptureSideTab::beginDrag()
{
    auto* data = new QMimeData;
    data->setData(sideRecordingMimeType(), encodeSideDrag(CaptureSideDrag {projectID_, sideID_}));
    // The starter may run an event loop in which the drop rebuilds the row and deletes this tab,
    // so no member may be touched until the guard is checked.
    QPointer<CaptureSideTab> self(this);
    dragStarter()(*this, data);
    if (!self)
        return;
    mouseOrigin_.reset();
    highlight(false);
}

void CaptureSideTab::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const bool inside = rect().contains(event->position().toPoint());
    if (draggable_) {
        // The origin survives only if the pointer never moved far enough to start a drag, which is
        // what makes this a click.
        const bool click = mouseOrigin_.has_value();
        mouseOrigin_.reset();
        if (click && canDrag() && inside)
            select();
    } else {
        const bool click = buttonDown_;
        buttonDown_ = false;
        if (click && inside && isEnabled())
            select();
    }
}

void CaptureSideTab::contextMenuEvent(QContextMenuEvent* event)
{
    // A tab without the drag overlay (busy model, a lone side) has no menu.
    if (!draggable_) {
        event->ignore();
        return;
    }
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard the menu opens under the tab, not wherever the pointer rests.
        const QPoint below(0, height());
        QContextMenuEvent atTab(QContextMenuEvent::Keyboard, below, mapToGlobal(below), event->modifiers());
        CaptureSideTabView::contextMenuEvent(&atTab);
        // The base handler answered a copy of the request, so its verdict is carried over to the
        // event Qt is delivering.
        event->setAccepted(atTab.isAccepted());
        return;
    }
    CaptureSideTabView::contextMenuEvent(event);
}

void CaptureSideTab::dragEnterEvent(QDragEnterEvent* event)
{
    // Entering is judged exactly like moving, so the mark and the accepted action are right from
    // the first event.
    dragMoveEvent(event);
}

void CaptureSideTab::dragMoveEvent(QDragMoveEvent* event)
{
    const bool valid = droppedSide(event->mimeData()).has_value();
    highlight(valid);
    if (valid) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CaptureSideTab::dragLeaveEvent(QDragLeaveEvent*)
{
    highlight(false);
}

void CaptureSideTab::dropEvent(QDropEvent* event)
{
    // The mark goes first, whatever the outcome, because a successful swap may rebuild the row and
    // retire this tab.
    highlight(false);
    const std::optional<CaptureSideDrag> dragged = droppedSide(event->mimeData());
    if (!dragged) {
        event->ignore();
        return;
    }
    // The model has the last word: if it declines the swap the drop is ignored, and the source
    // does not see a completed move.
    if (model_.sideMasterChanges().swapRecordings(dragged->sideID, sideID_)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// ---- the row ----

CaptureSideTabsRow::CaptureSideTabsRow(CaptureViewModel& capture, CaptureDropTargetBinding binding, QWidget* parent)
    : QWidget(parent), capture_(capture), binding_(std::move(binding))
{
    auto* column = flatLayout<QVBoxLayout>(this, 12);
    strip_ = new QScrollArea;
    strip_->setAccessibleName(QStringLiteral("Record sides"));
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setWidgetResizable(true);
    // The side tabs take the focus themselves; the strip is no Tab stop of its own.
    strip_->setFocusPolicy(Qt::NoFocus);
    strip_->viewport()->setAutoFillBackground(false);
    tabsHolder_ = new QWidget;
    tabsLayout_ = new QHBoxLayout(tabsHolder_);
    tabsLayout_->setContentsMargins(1, 1, 1, 1);
    tabsLayout_->setSpacing(tabSpacing);
    strip_->setWidget(tabsHolder_);
    // The scroll area fills the widget it takes; the faceplate shows through instead.
    tabsHolder_->setAutoFillBackground(false);
    column->addWidget(strip_);
    hint_ = faceplateLabel(QStringLiteral("Drag one side onto another to swap their recordings and boundaries. Each "
                                          "side keeps its tracklist."),
        faceplateFont(11, QFont::Normal), FaceplatePalette::labelGrey());
    column->addWidget(hint_);

    // Both signals need new tabs, since a tab's titles, readiness and draggable flag never change
    // after construction. The selection is read live, so refreshing the marks is enough for it.
    connect(&capture_, &CaptureViewModel::documentChanged, this, &CaptureSideTabsRow::rebuild);
    connect(&capture_, &CaptureViewModel::isBusyChanged, this, &CaptureSideTabsRow::rebuild);
    connect(&capture_, &CaptureViewModel::selectedSideIDChanged, this, &CaptureSideTabsRow::refreshMarks);
    rebuild();
}

// Lists the current build only: rebuild takes old tabs out of the layout at once, though they are
// deleted later. The trailing stretch has no widget and is skipped.
std::vector<CaptureSideTab*> CaptureSideTabsRow::tabs() const
{
    std::vector<CaptureSideTab*> all;
    for (int i = 0; i < tabsLayout_->count(); ++i)
        if (auto* tab = qobject_cast<CaptureSideTab*>(tabsLayout_->itemAt(i)->widget()))
            all.push_back(tab);
    return all;
}

CaptureSideTab* CaptureSideTabsRow::tab(const QUuid& sideID) const
{
    for (CaptureSideTab* tab : tabs())
        if (tab->sideID() == sideID)
            return tab;
    return nullptr;
}

// Replaces every tab with one built from the open document, in the order of its sides. Without a
// document the strip stays empty and the hint is hidden.
void CaptureSideTabsRow::rebuild()
{
    // A tab with focus keeps it across the rebuild (a swap from its menu rebuilds the row). The
    // window's own focus child: while the menu closes the window may not be active yet.
    std::optional<QUuid> focusedSide;
    if (auto* focused = qobject_cast<CaptureSideTab*>(window()->focusWidget());
        focused && focused->parentWidget() == tabsHolder_)
        focusedSide = focused->sideID();
    while (QLayoutItem* item = tabsLayout_->takeAt(0)) {
        // Later: a drop on a tab rebuilds the row from inside that tab's handler.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which does not own its widget, so the two are
        // disposed of separately.
        delete item;
    }
    const auto& document = capture_.document();
    if (!document) {
        hint_->hide();
        return;
    }
    const CaptureProject& project = document->project;
    const bool several = project.sides.size() >= 2;
    // A lone side has nothing to swap with, and a busy model accepts no swap; either way the tabs
    // are plain buttons.
    const bool draggable = several && !capture_.isBusy();
    const bool longTitles = project.recordCount() >= 2;
    int height = 0;
    for (const CaptureSide& side : project.sides) {
        // Created without a parent; addWidget below makes it a child of the holder, in the order
        // that neighbour relies on.
        auto* tab = new CaptureSideTab(capture_, side, project.id, longTitles, draggable, binding_);
        height = std::max(height, tab->sizeHint().height());
        tab->installEventFilter(this);
        tabsLayout_->addWidget(tab, 0, Qt::AlignVCenter);
        // An empty focusedSide matches no side, and if the focused side has left the project no
        // tab takes the focus.
        if (focusedSide == side.id) {
            // Only a shown widget takes focus; the layout would show it only later.
            tab->show();
            tab->setFocus(Qt::OtherFocusReason);
        }
    }
    tabsLayout_->addStretch(1);
    hint_->setVisible(several);
    // The strip never grows vertically: the tabs and their 1-point margins.
    strip_->setFixedHeight(height + 2);
}

void CaptureSideTabsRow::refreshMarks()
{
    for (CaptureSideTab* tab : tabs())
        tab->followMarks();
}

// Only watches: the event goes on to the tab, which still handles its focus itself.
bool CaptureSideTabsRow::eventFilter(QObject* watched, QEvent* event)
{
    // The strip hides its scroll bars: the tab the keyboard reaches scrolls into view.
    if (event->type() == QEvent::FocusIn)
        if (auto* tab = qobject_cast<CaptureSideTab*>(watched))
            strip_->ensureWidgetVisible(tab, 1, 0);
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvel
