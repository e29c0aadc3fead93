/*
 * Presents the flags and handles drawn in a waveform view to Qt's accessibility layer as buttons
 * that follow the view's own child widgets. The view's scene is turned into plain states and each
 * state backs one element; a sync matches fresh states to the kept elements by key to decide what
 * to create, update, delete and announce. Elements reach the view only through their owner, and a
 * press travels back the same way. View and owner point at each other, so detaching clears both
 * pointers, and from then on the owner answers as if it had no children.
 */
#include "capture/waveform/capture_waveform_accessible.h"

#include "capture/waveform/capture_waveform_view.h"
#include "capture/workflow/capture_clock_text.h"

#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <mutex>
#include <utility>

namespace quorvel {

// One flag or handle. Qt's cache owns it once registered; its owner deletes it through the cache
// when it leaves the picture or the view goes, so it never outlives its owner.
class WaveformAccessibleElement final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    WaveformAccessibleElement(CaptureWaveformAccessible& owner, WaveformAccessibleState state)
        : owner_(owner), state_(std::move(state))
    {
    }

    const WaveformAccessibleState& shown() const { return state_; }
    void setShown(WaveformAccessibleState state) { state_ = std::move(state); }

    // Validity follows the owner's view pointer, so an element still held by a client turns
    // invalid as soon as the owner detaches.
    bool isValid() const override { return owner_.view() != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return owner_.window(); }
    QAccessibleInterface* parent() const override { return &owner_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return state_.name;
        case QAccessible::Value:
            return state_.value;
        case QAccessible::Description:
        case QAccessible::Help:
            return state_.help;
        default:
            return {};
        }
    }
    // Ignored on purpose: the texts come from the scene and are replaced only through setShown.
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        const CaptureWaveformView* view = owner_.view();
        if (!view)
            return {};
        // Rounds outward, so a hit area from x 10.4 to 20.2 becomes 10 to 21 and no edge of it is
        // lost. Only the corner needs mapping to the screen; the size stays the same.
        const QRect local = state_.rect.toAlignedRect();
        return QRect(view->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::Role role() const override { return QAccessible::Button; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const CaptureWaveformView* view = owner_.view();
        // A dropped view counts as disabled and invisible, and testing for null first keeps it
        // from being dereferenced.
        s.disabled = !view || !view->isEnabled();
        s.invisible = !view || !view->isVisible();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast must be explicit: with two base classes the action part can sit at another
        // address than this, and the caller turns the void pointer straight back into an action
        // interface.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    // A disabled view takes no clicks, so it offers no press either.
    QStringList actionNames() const override
    {
        return state().disabled ? QStringList() : QStringList {pressAction()};
    }
    void doAction(const QString& name) override
    {
        // The disabled state is tested again here because a client may hold an action name it
        // fetched before the view was disabled.
        if (name == pressAction() && !state().disabled)
            owner_.press(state_.key);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    CaptureWaveformAccessible& owner_;
    WaveformAccessibleState state_;
};

namespace {

QString edgeClock(const CaptureSide& side, std::int64_t frame)
{
    // Without a master or a positive rate the division uses 1.0, so it never divides by zero. At
    // 48000, frame 96000 becomes 2.0 seconds.
    const double rate = side.master && side.master->sampleRate > 0 ? side.master->sampleRate : 1.0;
    return captureClockText(double(frame) / rate, true);
}

QAccessibleInterface* waveformFactory(const QString&, QObject* object)
{
    if (auto* view = qobject_cast<CaptureWaveformView*>(object))
        return new CaptureWaveformAccessible(view);
    // Null tells Qt that this object is not ours, and it goes on to the other factories.
    return nullptr;
}

// One announcer serves the elements of every view. It is never null, because installAnnouncer
// turns null into Qt's own function.
CaptureWaveformAccessible::Announcer announcer = QAccessible::updateAccessibility;

void announce(QAccessibleInterface* element, QAccessible::Event type)
{
    // The event lives on the stack, so an announcer must not keep the pointer after it returns.
    QAccessibleEvent event(element, type);
    announcer(&event);
}

} // namespace

CaptureWaveformAccessible::Announcer CaptureWaveformAccessible::installAnnouncer(Announcer next)
{
    // Hands back the previous announcer so that the caller can put it back later.
    return std::exchange(announcer, next ? next : QAccessible::updateAccessibility);
}

void installWaveformAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(waveformFactory); });
}

std::vector<WaveformAccessibleState> waveformAccessibleStates(const CaptureWaveformView& view)
{
    using Kind = WaveformAccessibleState::Kind;
    // This order becomes the child order, and childAt walks it backwards, so a later entry wins
    // where two areas overlap. The clock text follows the shown frame, while a press uses the
    // saved one.
    std::vector<WaveformAccessibleState> states;
    const WaveformScene scene = view.scene();
    for (const MarkerItem& item : markerItems(scene))
        states.push_back({{Kind::flag, item.index, int(item.edge)}, item.accessibleName,
            edgeClock(scene.side, item.shownFrame), item.help, item.hitArea, item.savedFrame});
    for (const TrimHandleItem& item : trimHandleItems(scene)) {
        const QString value = edgeClock(scene.side, item.shownFrame);
        // The flag and the handle of one trim item share index, edge, value and saved frame; only
        // the kind keeps their keys apart.
        if (item.trackOneFlag)
            states.push_back({{Kind::trackOneFlag, 0, int(item.edge)}, QStringLiteral("Track 1 start"), value,
                item.trackOneHelp, *item.trackOneFlag, item.savedFrame});
        states.push_back({{Kind::trimHandle, 0, int(item.edge)}, item.accessibleName, value, item.help,
            item.handle, item.savedFrame});
    }
    return states;
}

CaptureWaveformAccessible::CaptureWaveformAccessible(CaptureWaveformView* view)
    : QAccessibleWidget(view), view_(view)
{
    view->accessible_ = this;
    // The first elements are registered silently; announcing starts with sync.
    for (WaveformAccessibleState& state : waveformAccessibleStates(*view)) {
        auto* element = new WaveformAccessibleElement(*this, state);
        elements_.push_back({state.key, element, QAccessible::registerAccessibleInterface(element)});
    }
}

CaptureWaveformAccessible::~CaptureWaveformAccessible()
{
    // Covers this object going before the view: the view's back pointer is cleared and cannot
    // dangle.
    detach();
}

// The list is emptied before the first deletion, so a call back into this object meets no
// half-deleted children.
void CaptureWaveformAccessible::releaseElements()
{
    // By id: at exit the cache may already have deleted an element itself.
    for (const Element& element : std::exchange(elements_, {}))
        QAccessible::deleteAccessibleInterface(element.id);
}

// A second call finds no elements and no view and does nothing, so the view's own detach and the
// destructor can both run.
void CaptureWaveformAccessible::detach()
{
    releaseElements();
    if (view_)
        view_->accessible_ = nullptr;
    view_ = nullptr;
}

int CaptureWaveformAccessible::ownChildCount() const
{
    // Zero after detaching also keeps child() from passing an index on to the base class.
    return view_ ? QAccessibleWidget::childCount() : 0;
}

int CaptureWaveformAccessible::childCount() const
{
    return ownChildCount() + int(elements_.size());
}

QAccessibleInterface* CaptureWaveformAccessible::child(int index) const
{
    // Child widgets come first, elements after them. With 2 widgets and 3 elements, indexes 0 and
    // 1 go to the base class, 2 to 4 to the elements, and 5 gives null. A negative index is caught
    // by the first branch, so the subtraction below cannot go negative.
    const int own = ownChildCount();
    if (index < own)
        return index >= 0 ? QAccessibleWidget::child(index) : nullptr;
    const auto i = std::size_t(index - own);
    return i < elements_.size() ? elements_[i].interface : nullptr;
}

int CaptureWaveformAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // The inverse of child(): the elements are searched here, since the base class knows only the
    // widgets, and their position is shifted by the widget count.
    const auto found = std::find_if(
        elements_.begin(), elements_.end(), [child](const Element& e) { return e.interface == child; });
    if (found != elements_.end())
        return ownChildCount() + int(found - elements_.begin());
    return view_ ? QAccessibleWidget::indexOfChild(child) : -1;
}

// The point is in screen coordinates, which is why each element's rect() is mapped to the screen
// before it is tested.
QAccessibleInterface* CaptureWaveformAccessible::childAt(int x, int y) const
{
    // Front first, as the pointer finds them.
    for (auto it = elements_.rbegin(); it != elements_.rend(); ++it)
        if (it->interface->rect().contains(x, y))
            return it->interface;
    return view_ ? QAccessibleWidget::childAt(x, y) : nullptr;
}

void CaptureWaveformAccessible::sync()
{
    if (!view_)
        return;
    std::vector<Element> kept;
    // Every old element starts out as gone and is moved to kept when its key turns up again. With
    // old keys A, B, C and new keys A, C, D, the kept list becomes A, C, D, B is destroyed and D
    // is created.
    std::vector<Element> gone = std::move(elements_);
    std::vector<WaveformAccessibleElement*> added;
    std::vector<std::pair<WaveformAccessibleElement*, QAccessible::Event>> changed;
    for (WaveformAccessibleState& state : waveformAccessibleStates(*view_)) {
        const auto found
            = std::find_if(gone.begin(), gone.end(), [&state](const Element& e) { return e.key == state.key; });
        if (found == gone.end()) {
            auto* element = new WaveformAccessibleElement(*this, state);
            kept.push_back({state.key, element, QAccessible::registerAccessibleInterface(element)});
            added.push_back(element);
            continue;
        }
        WaveformAccessibleElement* element = found->interface;
        // A reference into the element, so all comparisons must come before setShown overwrites
        // it.
        const WaveformAccessibleState& before = element->shown();
        if (before.name != state.name)
            changed.emplace_back(element, QAccessible::NameChanged);
        if (before.value != state.value)
            changed.emplace_back(element, QAccessible::ValueChanged);
        if (before.help != state.help)
            changed.emplace_back(element, QAccessible::DescriptionChanged);
        if (before.rect != state.rect)
            changed.emplace_back(element, QAccessible::LocationChanged);
        element->setShown(std::move(state));
        // The copy must be taken before the erase, which invalidates the iterator.
        kept.push_back(*found);
        gone.erase(found);
    }
    // The new list stands before anything is announced, so a client asking back sees it whole.
    elements_ = std::move(kept);
    // The element is announced as destroyed while it still exists, because the event refers to it,
    // and is deleted only afterwards.
    for (const Element& element : gone) {
        announce(element.interface, QAccessible::ObjectDestroyed);
        QAccessible::deleteAccessibleInterface(element.id);
    }
    for (WaveformAccessibleElement* element : added)
        announce(element, QAccessible::ObjectCreated);
    for (const auto& [element, type] : changed) {
        // A value change needs its own event class, which carries the new text; shown() already
        // holds it at this point.
        if (type == QAccessible::ValueChanged) {
            QAccessibleValueChangeEvent event(element, element->shown().value);
            announcer(&event);
        } else {
            announce(element, type);
        }
    }
}

void CaptureWaveformAccessible::press(const WaveformAccessibleState::Key& key)
{
    if (!view_)
        return;
    // Looked up by key rather than by pointer, so a key with no element in the current list simply
    // does nothing.
    const auto found
        = std::find_if(elements_.begin(), elements_.end(), [&key](const Element& e) { return e.key == key; });
    if (found == elements_.end())
        return;
    // Copied out first: if the call into the view led to a sync, the iterator would no longer be
    // valid.
    const std::int64_t frame = found->interface->shown().savedFrame;
    if (key.kind == WaveformAccessibleState::Kind::flag)
        view_->selectBoundaryEdge(key.index, CaptureBoundaryEdge(key.edge), frame);
    else
        view_->seekToTrim(frame);
}

} // namespace quorvel
