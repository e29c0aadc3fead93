#pragma once

// One picture of the waveform editor from plain values: the grid, the envelope, the trim and gap
// shading, the trim lines, the playhead, the selection, the boundary flags and the trim handles.
// The layout of the flags and handles is also what the view hit-tests against.

#include "capture/waveform/waveform_geometry.h"

#include <QColor>
#include <QPainterPath>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

class QPainter;

namespace quorvel {

// The trim start, the start flags and the selection.
QColor waveformLightBlue();

struct WaveformScene {
    CaptureSide side; // as saved
    WaveformDragState drag;
    FrameRegion visible;
    std::optional<FrameRegion> selection;
    std::int64_t playhead = 0;
    std::optional<std::int64_t> selectedMarker;
    CaptureBoundaryEdge selectedMarkerEdge = CaptureBoundaryEdge::start;
    double width = 0;
    double height = 0;

    WaveformMapping mapping() const { return {visible, width}; }
};

// One edge of one boundary, when it lies in view.
struct MarkerItem {
    std::int64_t index = 0;
    CaptureBoundaryEdge edge = CaptureBoundaryEdge::end;
    std::int64_t savedFrame = 0;
    std::int64_t shownFrame = 0;
    std::int64_t trackNumber = 0;
    bool selected = false;
    QColor colour;
    QRectF line;
    QRectF hitArea; // 44 points wide, half the view high
    QRectF flag;    // the 40 × 24 label box
    QString label;  // "◀ 1", "2 ▶"
    QString help;
    QString accessibleName;
};

// One trim handle, when it lies in view, with the track-1 flag for the start.
struct TrimHandleItem {
    TrimEdge edge = TrimEdge::start;
    std::int64_t savedFrame = 0;
    std::int64_t shownFrame = 0;
    QColor colour;
    QRectF handle; // 48 × 24 on the bottom edge
    std::optional<QRectF> trackOneFlag;
    QString help;
    QString trackOneHelp;
    QString accessibleName;
};

// In drawing order: for every boundary its end marker, then its start marker.
std::vector<MarkerItem> markerItems(const WaveformScene& scene);
// In drawing order: start, then end.
std::vector<TrimHandleItem> trimHandleItems(const WaveformScene& scene);

// The drawing's outline in view points, cut to the visible range before it is placed, so that a
// deep zoom into a whole-side drawing never hands the painter coordinates of 10^10 points. Empty
// when the visible range or the drawing is empty.
QPainterPath envelopeOutline(const WaveformDrawing& drawing, FrameRegion visible, double width, double height);

// The radius of the view's rounded outline, in points.
inline constexpr double kWaveformCornerRadius = 4;

// The opaque back of the view as a picture of `scale` device pixels a point: the background, the
// grid (eleven verticals and the centre line, half a point wide, edge colour at 0.4) and the filled
// outline (green at 0.85), one span per device column from its highest to its lowest point there,
// the partly covered pixels blended by their share. Written pixel by pixel: filling a dense
// envelope as a path costs Qt's rasterizer time that grows with the square of its width.
QImage waveformBaseImage(const QPainterPath& outline, double width, double height, double scale);

// A rectangle in points blended over the picture in `colour` (with its opacity).
struct WaveformBand {
    QRectF rect;
    QColor colour;
    bool operator==(const WaveformBand&) const = default;
};

// What lies on the back under the playhead and the selection: the trimmed and gap audio shaded
// (near black at 0.8, overlapping stretches once), then the trim start and end lines, 2 points wide.
std::vector<WaveformBand> waveformBackBands(const WaveformScene& scene);
// Blends the bands into `image` (at its device pixel ratio) as the painter's antialiased fill would.
void blendWaveformBands(QImage& image, const std::vector<WaveformBand>& bands);

// The back of the view kept between paints: the envelope and grid, redrawn only for a new
// drawing, range, size or scale, and over them the back bands, redrawn when those move too. A
// playhead or selection change redraws neither.
class WaveformBackCache {
public:
    const QImage& picture(const WaveformScene& scene, const WaveformDrawing* drawing, double scale);
    // The next picture is drawn anew.
    void clear();

private:
    struct EnvelopeKey {
        QUuid drawing;
        FrameRegion visible;
        double width = -1;
        double height = -1;
        double scale = 0;
        bool operator==(const EnvelopeKey&) const = default;
    } envelopeKey_;
    std::vector<WaveformBand> bands_;
    QImage picture_; // the envelope with the bands blended in
    // What lay under each band, to take the bands off again.
    struct Under {
        QRect pixels;
        std::vector<QRgb> saved;
    };
    std::vector<Under> under_;
};

// Everything behind the flags: the back (its picture, with the back bands), playhead and selection,
// inside the painter's clip (the rounded outline).
void paintWaveformBody(QPainter& painter, const WaveformScene& scene, const QImage& back);
// The flags and handles on top.
void paintWaveformMarkers(QPainter& painter, const WaveformScene& scene);
// Both inside the rounded outline, with the envelope made from `envelope`; the back is kept in
// `cache` when one is given.
void paintWaveformScene(QPainter& painter, const WaveformScene& scene, const WaveformDrawing* envelope,
    WaveformBackCache* cache = nullptr);

} // namespace quorvel
