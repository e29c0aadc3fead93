#pragma once

// The waveform view to assistive technology: the view itself with its boundary flags, the track-1
// flag and the trim handles as buttons inside it, each named, valued with the clock text of the
// frame it shows (a running drag included) and pressed as a click presses it. The elements are
// kept while they stay in view, so a client's references survive a drag; what changes is announced
// once, and only when it really changed.

#include "capture/waveform/waveform_geometry.h"

#include <QAccessibleWidget>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <vector>

namespace quorvel {

class CaptureWaveformView;
class WaveformAccessibleElement;

// Installs the factory that gives every CaptureWaveformView this interface; once per process.
void installWaveformAccessibility();

// What one element shows, in view points; `key` identifies it across changes.
struct WaveformAccessibleState {
    enum class Kind { flag, trackOneFlag, trimHandle };
    struct Key {
        Kind kind = Kind::flag;
        std::int64_t index = 0; // the boundary, for flags
        int edge = 0;           // CaptureBoundaryEdge for flags, TrimEdge otherwise
        bool operator==(const Key&) const = default;
    };
    Key key;
    QString name;
    QString value;
    QString help;
    QRectF rect;
    std::int64_t savedFrame = 0;
};

// The elements of the view's current picture, in drawing order: every boundary's end and start
// flag, then the track-1 flag and the START handle, then the END handle.
std::vector<WaveformAccessibleState> waveformAccessibleStates(const CaptureWaveformView& view);

class CaptureWaveformAccessible final : public QAccessibleWidget {
public:
    explicit CaptureWaveformAccessible(CaptureWaveformView* view);
    ~CaptureWaveformAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // Brings the elements in line with the view, announcing what appeared, went or changed.
    void sync();
    // The view is going: the elements go with it and nothing refers to it any more.
    void detach();

    CaptureWaveformView* view() const { return view_; }
    // Runs the element's default action as a click on it would.
    void press(const WaveformAccessibleState::Key& key);

    // Where the announcements go: QAccessible::updateAccessibility unless replaced. Qt hands
    // events on only while an assistive technology is active, so tests listen here instead.
    using Announcer = void (*)(QAccessibleEvent*);
    static Announcer installAnnouncer(Announcer announcer);

private:
    struct Element {
        WaveformAccessibleState::Key key;
        WaveformAccessibleElement* interface = nullptr; // owned by Qt's cache
        unsigned id = 0;
    };
    void releaseElements();
    int ownChildCount() const;

    CaptureWaveformView* view_;
    std::vector<Element> elements_;
};

} // namespace quorvel
