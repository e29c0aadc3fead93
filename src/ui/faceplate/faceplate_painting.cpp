/*
 * Draws soft shadows by filling a path into an image, blurring its alpha and recolouring it, and
 * keeps the results because the blur is the costly part. Two caches share that renderer: a list
 * common to all callers of paintSoftShadow(), which finds a shape wherever it has moved, and a
 * single image held by each SoftShadowCache. The remaining helpers draw the focus ring, fade a
 * whole picture through a layer, and build fonts. Images are made at the painter's device scale,
 * so they stay sharp on dense screens and in scaled pictures.
 */
#include "ui/faceplate/faceplate_painting.h"

#include "ui/faceplate/faceplate_palette.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel {

namespace {

// A blur `radius` reads as the reach of the soft edge; a Gaussian of half that deviation
// has faded out by then.
double sigmaFor(double radius) { return std::max(radius, 0.0) / 2.0; }

// Three deviations, where a Gaussian is down to about 1% of its peak: a radius of 8 has a
// deviation of 4 and reaches 12 pixels.
int reachPixels(double radius) { return static_cast<int>(std::ceil(sigmaFor(radius) * 3.0)); }

// Needs a sigma above zero, since it divides by it. Index `reach` holds the centre weight.
std::vector<float> gaussianKernel(double sigma, int reach)
{
    std::vector<float> kernel(static_cast<std::size_t>(2 * reach + 1));
    double sum = 0.0;
    for (int i = -reach; i <= reach; ++i) {
        const double w = std::exp(-(i * i) / (2.0 * sigma * sigma));
        kernel[static_cast<std::size_t>(i + reach)] = static_cast<float>(w);
        sum += w;
    }
    // The weights add up to 1, so the inside of a large shape keeps its full opacity.
    for (float& w : kernel)
        w = static_cast<float>(w / sum);
    return kernel;
}

// Blurs the alpha channel of a premultiplied single-colour image and recolours it.
void blurAlpha(QImage& image, double sigma, int reach, const QColor& colour)
{
    const int w = image.width();
    const int h = image.height();
    // Floats hold the values between the two passes, so nothing is rounded to 8 bits until the
    // end.
    std::vector<float> alpha(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[static_cast<std::size_t>(y * w + x)] = static_cast<float>(qAlpha(line[x])) / 255.0f;
    }
    // With no radius the shape stays sharp and is just recoloured.
    if (sigma > 0.0 && reach > 0) {
        const std::vector<float> kernel = gaussianKernel(sigma, reach);
        // A Gaussian splits into a pass along rows and one along columns. With a reach of 12 that
        // is 2 x 25 = 50 samples per pixel instead of 25 x 25 = 625.
        std::vector<float> pass(alpha.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float s = 0.0f;
                for (int k = -reach; k <= reach; ++k) {
                    // Past the border the edge pixel repeats. The margin from renderShadow() keeps
                    // that pixel transparent, so no colour smears inwards.
                    const int xx = std::clamp(x + k, 0, w - 1);
                    s += alpha[static_cast<std::size_t>(y * w + xx)] * kernel[static_cast<std::size_t>(k + reach)];
                }
                pass[static_cast<std::size_t>(y * w + x)] = s;
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float s = 0.0f;
                for (int k = -reach; k <= reach; ++k) {
                    const int yy = std::clamp(y + k, 0, h - 1);
                    s += pass[static_cast<std::size_t>(yy * w + x)] * kernel[static_cast<std::size_t>(k + reach)];
                }
                alpha[static_cast<std::size_t>(y * w + x)] = s;
            }
    }
    const float a0 = colour.alphaF();
    const float r = colour.redF(), g = colour.greenF(), b = colour.blueF();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // The premultiplied format wants each channel already scaled by alpha: full red at a =
            // 0.5 is stored as red 128, alpha 128. The clamp catches sums that rounding took
            // slightly above 1.
            const float a = std::clamp(alpha[static_cast<std::size_t>(y * w + x)] * a0, 0.0f, 1.0f);
            line[x] = qRgba(qRound(r * a * 255.0f), qRound(g * a * 255.0f), qRound(b * a * 255.0f),
                            qRound(a * 255.0f));
        }
    }
}

// Counts the renders of both caches.
int blurCount = 0;

// Renders the blurred shape at the painter's device scale; `origin` is where its top-left goes.
QImage renderShadow(const QPainterPath& shape, const QColor& colour, double radius, qreal scale,
                    QPointF& origin)
{
    // In points, one more than the blur needs: a radius of 8 gives 12 + 1 = 13 on each side.
    const double margin = std::ceil(sigmaFor(radius) * 3.0) + 1.0;
    const QRectF area = shape.boundingRect().adjusted(-margin, -margin, margin, margin);
    origin = area.topLeft();
    // Rounded up so that a partly covered pixel is kept, and at least 1 because an image without
    // pixels cannot be painted on.
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(area.width() * scale))),
                       std::max(1, static_cast<int>(std::ceil(area.height() * scale))));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished before blurAlpha() touches
        // the pixels.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.translate(-area.topLeft());
        p.fillPath(shape, Qt::black);
    }
    blurAlpha(image, sigmaFor(radius) * scale, reachPixels(radius * scale), colour);
    ++blurCount;
    // Set after painting: a painter on an image with this ratio would scale by itself, on top of
    // p.scale().
    image.setDevicePixelRatio(scale);
    return image;
}

qreal deviceScale(const QPainter& painter)
{
    // Rendering into a scaled picture shows up in the transform rather than in the device.
    const QPaintDevice* device = painter.device();
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    // The largest value, not the product, because the transform may already include the device's
    // ratio. A mirrored painter has a negative m11, hence the absolute value.
    return std::max<qreal>({1.0, ratio, std::abs(painter.deviceTransform().m11())});
}

} // namespace

QPainterPath faceplateRoundedRect(const QRectF& rect, double radius)
{
    QPainterPath path;
    // No more than half the shorter side, so the arcs fit: a 40 x 10 rectangle asked for radius 8
    // gets 5.
    const double r = std::min({radius, rect.width() / 2.0, rect.height() / 2.0});
    path.addRoundedRect(rect, r, r);
    return path;
}

void paintSoftShadow(QPainter& painter, const QPainterPath& shape, const QColor& colour,
                     double radius, QPointF offset)
{
    if (colour.alpha() == 0 || shape.isEmpty())
        return;
    // Lamps, screws and keys draw the same few shapes over and over, often only moved: each
    // blur is made once per shape, colour, radius and scale and then reused wherever it goes.
    struct Blurred {
        QPainterPath shape; // moved so that its bounds start at the origin
        QColor colour;
        double radius;
        // Part of the key, since a blur made for one screen's scale would look coarse or wasteful
        // on another.
        qreal scale;
        QImage image;
        QPointF origin; // relative to the shape's bounds
    };
    static std::vector<Blurred> blurred;
    // The list runs from the least recently used blur to the latest one, and holds at most this
    // many.
    constexpr std::size_t kKept = 64;

    const qreal scale = deviceScale(painter);
    const QPointF corner = shape.boundingRect().topLeft();
    // Moving the shape to the origin lets equal lamps in different places share one blur. The
    // offset is left out of the key for the same reason and is applied when drawing.
    const QPainterPath normal = shape.translated(-corner);
    auto hit = std::find_if(blurred.begin(), blurred.end(), [&](const Blurred& b) {
        return b.radius == radius && b.scale == scale && b.colour == colour && b.shape == normal;
    });
    if (hit == blurred.end()) {
        // When full, the front entry goes: the one unused for longest.
        if (blurred.size() == kKept)
            blurred.erase(blurred.begin());
        Blurred b{normal, colour, radius, scale, {}, {}};
        b.image = renderShadow(normal, colour, radius, scale, b.origin);
        blurred.push_back(std::move(b));
        // push_back() may move the storage, so the iterator is taken anew.
        hit = blurred.end() - 1;
    } else if (hit != blurred.end() - 1) {
        // The most recently used stay longest.
        std::rotate(hit, hit + 1, blurred.end());
        // Finding A in A, B, C has turned the list into B, C, A, so the match is now the last
        // entry.
        hit = blurred.end() - 1;
    }
    painter.drawImage(corner + hit->origin + offset, hit->image);
}

int softShadowBlurCount()
{
    return blurCount;
}

void SoftShadowCache::paint(QPainter& painter, const QPainterPath& shape, const QColor& colour,
                            double radius, QPointF offset)
{
    if (colour.alpha() == 0 || shape.isEmpty())
        return;
    const qreal scale = deviceScale(painter);
    const QRectF bounds = shape.boundingRect();
    // Shapes are told apart by their bounds, not their outline, so one cache should serve one kind
    // of shape. Moving the shape changes its bounds and renders again.
    if (image_.isNull() || bounds != shapeBounds_ || colour != colour_ || radius != radius_ || scale != scale_) {
        image_ = renderShadow(shape, colour, radius, scale, origin_);
        shapeBounds_ = bounds;
        colour_ = colour;
        radius_ = radius;
        scale_ = scale;
    }
    // The origin is in the painter's coordinates here, because the shape was rendered where it
    // stands.
    painter.drawImage(origin_ + offset, image_);
}

QMarginsF softShadowReach(double radius, QPointF offset)
{
    // Two deviations, which equals the radius; the fainter tail beyond is not counted. Radius 6
    // moved down by 2 gives 6 left, 4 top, 6 right and 8 bottom.
    const double reach = sigmaFor(radius) * 2.0;
    return {std::max(0.0, reach - offset.x()), std::max(0.0, reach - offset.y()),
            std::max(0.0, reach + offset.x()), std::max(0.0, reach + offset.y())};
}

void paintFocusRing(QPainter& painter, const QRectF& rect, double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1.0);
    // A stroke lies half on each side of its path, so moving in by half its width, 0.75, keeps it
    // inside `rect`. The radius shrinks by as much to keep the corners concentric.
    const double half = kFocusRingWidth / 2.0;
    painter.strokePath(faceplateRoundedRect(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half)),
                       QPen(FaceplatePalette::withOpacity(FaceplatePalette::cream(), 0.85), kFocusRingWidth));
    // The dark line starts where the cream one ends: its centre is at 1.5 + 0.75 = 2.25.
    const double inner = kFocusRingWidth + kFocusKeylineWidth / 2.0;
    painter.strokePath(faceplateRoundedRect(rect.adjusted(inner, inner, -inner, -inner), std::max(0.0, radius - inner)),
                       QPen(FaceplatePalette::withOpacity(FaceplatePalette::nearBlack(), 0.85), kFocusKeylineWidth));
    painter.restore();
}

void paintFaded(QPainter& painter, const QRect& rect, double opacity, const std::function<void(QPainter&)>& draw)
{
    // An empty rectangle would give an image that cannot be painted on; `draw` is not called then.
    if (rect.isEmpty())
        return;
    // Match the target's resolution, also when it is rendered into a scaled picture.
    const qreal deviceScale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal scale = std::max<qreal>({1.0, deviceScale, painter.deviceTransform().m11()});
    QImage layer(rect.size() * scale, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(scale);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        // A new painter starts with default settings, so those the drawing may rely on are copied
        // over.
        layerPainter.setRenderHints(painter.renderHints());
        layerPainter.setFont(painter.font());
        layerPainter.setPen(painter.pen());
        layerPainter.setBrush(painter.brush());
        // Lets `draw` use the painter's own coordinates: a rectangle at (10, 20) lands at the
        // layer's (0, 0).
        layerPainter.translate(-rect.topLeft());
        draw(layerPainter);
    }
    painter.save();
    // Multiplied with the opacity already set: 0.5 on the painter and 0.4 here give 0.2.
    painter.setOpacity(painter.opacity() * opacity);
    painter.drawImage(rect.topLeft(), layer);
    painter.restore();
}

QFont faceplateFont(double size, QFont::Weight weight, FaceplateFontDesign design, double tracking)
{
    QFont font = design == FaceplateFontDesign::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                           : QGuiApplication::font();
    if (design == FaceplateFontDesign::monospaced)
        font.setStyleHint(QFont::Monospace);
    // Pixel sizes are whole numbers above zero: 10.5 becomes 11, and anything below 1 becomes 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    font.setWeight(weight);
    if (tracking != 0.0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

QMargins ceilMargins(const QMarginsF& m)
{
    return {static_cast<int>(std::ceil(m.left())), static_cast<int>(std::ceil(m.top())),
            static_cast<int>(std::ceil(m.right())), static_cast<int>(std::ceil(m.bottom()))};
}

} // namespace quorvel
