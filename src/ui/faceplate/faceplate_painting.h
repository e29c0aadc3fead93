#pragma once

// Drawing helpers shared by the faceplate widgets: rounded shapes, soft shadows and fonts.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMargins>
#include <QMarginsF>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <functional>

class QPainter;
class QRect;

namespace quorvel {

// Qt has no continuous corners; plain circular arcs stand in for them.
QPainterPath faceplateRoundedRect(const QRectF& rect, double radius);

// A soft shadow (or glow) of `shape` in `colour`: the shape blurred by `radius`, moved by `offset`.
// Drawn before the shape itself. Main thread only: the blurs of recent shapes are kept for reuse.
void paintSoftShadow(QPainter& painter, const QPainterPath& shape, const QColor& colour,
                     double radius, QPointF offset = {});

// How many blurs have been rendered so far (each shadow's first paint, not its reuses).
int softShadowBlurCount();

// A prepared shadow for a shape that is drawn often at the same size.
class SoftShadowCache {
public:
    void paint(QPainter& painter, const QPainterPath& shape, const QColor& colour, double radius,
               QPointF offset = {});

private:
    QImage image_;
    QPointF origin_;
    QRectF shapeBounds_;
    QColor colour_;
    double radius_ = -1.0;
    qreal scale_ = 0.0;
};

// How far a shadow of `radius` moved by `offset` reaches beyond its shape, per side.
QMarginsF softShadowReach(double radius, QPointF offset);

// Whole points that cover `m` on every side.
QMargins ceilMargins(const QMarginsF& m);

// Keyboard focus, the same on every faceplate control: a cream line just inside `rect`, with a dark
// line inside it that keeps the ring seen on a light face (an amber button) as on the dark panels.
void paintFocusRing(QPainter& painter, const QRectF& rect, double radius);
inline constexpr double kFocusRingWidth = 1.5;
inline constexpr double kFocusKeylineWidth = 1.5;

// Every disabled button looks the same: its enabled picture, faded as one layer to this opacity,
// so a disabled control never passes for an enabled one by its face colour.
inline constexpr double kDisabledOpacity = 0.4;

// Runs `draw` (in the painter's coordinates, with its font, pen, brush and hints) into a layer
// covering `rect` and lays the layer down at `opacity`: overlapping parts never show through each
// other, as they would if each were faded alone.
void paintFaded(QPainter& painter, const QRect& rect, double opacity, const std::function<void(QPainter&)>& draw);

enum class FaceplateFontDesign { standard, monospaced, rounded };

// The system font at `size` points (device-independent pixels), with letter tracking in points.
// There is no rounded system face on Linux; `rounded` uses the standard one.
QFont faceplateFont(double size, QFont::Weight weight,
                    FaceplateFontDesign design = FaceplateFontDesign::standard, double tracking = 0.0);

} // namespace quorvel
