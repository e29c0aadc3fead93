#include "capture/waveform/waveform_scene.h"

#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QHash>
#include <QPen>
#include <QStaticText>

#include <algorithm>
#include <cmath>
#include <map>

namespace quorvel {

namespace {

const char* const kContext = "CaptureWaveformView";

QString tr(const char* text)
{
    return QCoreApplication::translate(kContext, text);
}

QString edgeWord(CaptureBoundaryEdge edge)
{
    return edge == CaptureBoundaryEdge::end ? QStringLiteral("end") : QStringLiteral("start");
}

QString edgeWord(TrimEdge edge)
{
    return edge == TrimEdge::end ? QStringLiteral("end") : QStringLiteral("start");
}

QFont flagFont()
{
    return faceplateFont(11, QFont::Bold, FaceplateFontDesign::monospaced);
}

QFont trackOneFont()
{
    return faceplateFont(12, QFont::Bold, FaceplateFontDesign::monospaced);
}

void drawLabelBox(QPainter& painter, const QRectF& box, const QString& text, const QFont& font,
    const QColor& fill, double radius)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    if (radius > 0)
        painter.drawPath(faceplateRoundedRect(box, radius));
    else
        painter.drawRect(box);
    // Laid out once per label and font: shaping "◀ 12" with a fallback font on every paint costs
    // more than the rest of the picture. Main thread only, as all painting of widgets.
    static QHash<QString, QStaticText> layouts;
    const QString key = font.key() + QLatin1Char('\n') + text;
    auto found = layouts.find(key);
    if (found == layouts.end()) {
        if (layouts.size() > 512)
            layouts.clear();
        QStaticText laidOut(text);
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.prepare(QTransform(), font);
        found = layouts.insert(key, laidOut);
    }
    painter.setFont(font);
    painter.setPen(FaceplatePalette::nearBlack());
    const QSizeF size = found->size();
    painter.drawStaticText(QPointF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2), *found);
}

// Qt hands every tall fill to its thread pool; one fill for many rectangles costs one hand-over.
void addSpan(QPainterPath& path, double x1, double x2, double height)
{
    if (x2 > x1)
        path.addRect(QRectF(x1, 0, x2 - x1, height));
}

void strokeVertical(QPainter& painter, double x, double height, const QColor& colour, double lineWidth)
{
    painter.setPen(QPen(colour, lineWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(x, 0), QPointF(x, height));
}

} // namespace

QColor waveformLightBlue()
{
    return QColor::fromRgbF(0.35f, 0.8f, 1.0f);
}

std::vector<MarkerItem> markerItems(const WaveformScene& scene)
{
    std::vector<MarkerItem> items;
    const CaptureSide shown = boundaryPreview(scene.side, scene.drag);
    const WaveformMapping map = scene.mapping();
    const double w = scene.width;
    const double h = scene.height;
    for (std::size_t i = 0; i < scene.side.markers.size() && i < shown.markers.size(); ++i) {
        for (const CaptureBoundaryEdge edge : {CaptureBoundaryEdge::end, CaptureBoundaryEdge::start}) {
            const bool isEnd = edge == CaptureBoundaryEdge::end;
            MarkerItem item;
            item.index = std::int64_t(i);
            item.edge = edge;
            item.savedFrame = isEnd ? scene.side.markers[i].endFrame : scene.side.markers[i].startFrame;
            item.shownFrame = isEnd ? shown.markers[i].endFrame : shown.markers[i].startFrame;
            const double x = map.x(item.shownFrame);
            if (x < 0 || x > w)
                continue;
            item.trackNumber = std::int64_t(i) + (isEnd ? 1 : 2);
            item.selected = scene.selectedMarker == item.index && scene.selectedMarkerEdge == edge;
            item.colour = isEnd ? FaceplatePalette::amber() : waveformLightBlue();
            const double lineWidth = item.selected ? 2 : 1;
            item.line = QRectF(x, isEnd ? h / 2 : 0, lineWidth, h / 2);
            const double px = keptInside(x, w, 22);
            const double py = isEnd ? 0.75 * h : 0.25 * h;
            item.hitArea = QRectF(px - 22, py - h / 4, 44, h / 2);
            item.flag = isEnd ? QRectF(px - 20, item.hitArea.bottom() - 24, 40, 24)
                              : QRectF(px - 20, item.hitArea.top(), 40, 24);
            const QString n = QString::number(item.trackNumber);
            item.label = isEnd ? tr("◀ %1").arg(n) : tr("%1 ▶").arg(n);
            item.help = QStringLiteral("Track ") + n + QLatin1Char(' ') + edgeWord(edge)
                + QStringLiteral(". Drag to adjust the gap between tracks.");
            item.accessibleName = QStringLiteral("Track ") + n + QLatin1Char(' ') + edgeWord(edge) + QStringLiteral(" flag");
            items.push_back(std::move(item));
        }
    }
    return items;
}

std::vector<TrimHandleItem> trimHandleItems(const WaveformScene& scene)
{
    std::vector<TrimHandleItem> items;
    const WaveformMapping map = scene.mapping();
    const double w = scene.width;
    const double h = scene.height;
    for (const TrimEdge edge : {TrimEdge::start, TrimEdge::end}) {
        TrimHandleItem item;
        item.edge = edge;
        item.savedFrame = savedTrimFrame(scene.side, edge);
        item.shownFrame = edge == TrimEdge::start ? displayedTrimStart(scene.side, scene.drag)
                                                  : displayedTrimEnd(scene.side, scene.drag);
        const double x = map.x(item.shownFrame);
        if (x < 0 || x > w)
            continue;
        item.colour = edge == TrimEdge::start ? waveformLightBlue() : FaceplatePalette::amber();
        item.handle = QRectF(keptInside(x, w, 24) - 24, h - 24, 48, 24);
        if (edge == TrimEdge::start) {
            const QFontMetricsF metrics(trackOneFont());
            const QSizeF size(metrics.horizontalAdvance(tr("1")) + 8, metrics.height() + 8);
            const QPointF centre(keptInside(x, w, 8), 12);
            item.trackOneFlag = QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2,
                size.width(), size.height());
            item.trackOneHelp = QStringLiteral("Track 1 starts here. Drag to trim audio before the first track.");
        }
        item.help = QStringLiteral("Drag to set the side ") + edgeWord(edge) + QStringLiteral(". Original audio is preserved.");
        item.accessibleName = QStringLiteral("Side ") + edgeWord(edge) + QStringLiteral(" trim handle");
        items.push_back(std::move(item));
    }
    return items;
}

QPainterPath envelopeOutline(const WaveformDrawing& drawing, FrameRegion visible, double width, double height)
{
    QPainterPath outline;
    const std::int64_t length = visible.upper - visible.lower;
    const std::int64_t drawingLength = drawing.range.upper - drawing.range.lower;
    const int count = drawing.path.elementCount();
    if (length <= 0 || drawingLength <= 0 || count == 0)
        return outline;
    const double s = width / double(length);
    const double origin = double(drawing.range.lower - visible.lower);
    const double span = double(drawingLength);
    // The kept window: a point beyond it is replaced by where its segment into the window meets it.
    const double lo = -1;
    const double hi = width + 1;
    std::vector<QPointF> points(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = drawing.path.elementAt(i);
        points[std::size_t(i)] = QPointF((origin + e.x * span) * s, e.y * height);
    }
    const auto overlaps = [&](const QPointF& a, const QPointF& b) {
        return std::max(a.x(), b.x()) >= lo && std::min(a.x(), b.x()) <= hi;
    };
    const auto inside = [&](const QPointF& p) { return p.x() >= lo && p.x() <= hi; };
    const auto cut = [&](const QPointF& p, const QPointF& toward) {
        const double edge = p.x() < lo ? lo : hi;
        const double t = (edge - p.x()) / (toward.x() - p.x());
        return QPointF(edge, p.y() + t * (toward.y() - p.y()));
    };
    bool started = false;
    for (int i = 0; i < count; ++i) {
        const QPointF& p = points[std::size_t(i)];
        const QPointF& previous = points[std::size_t(i > 0 ? i - 1 : count - 1)];
        const QPointF& next = points[std::size_t(i + 1 < count ? i + 1 : 0)];
        QPointF kept;
        if (inside(p))
            kept = p;
        else if (overlaps(previous, p) && previous.x() != p.x())
            kept = cut(p, previous);
        else if (overlaps(p, next) && next.x() != p.x())
            kept = cut(p, next);
        else
            continue;
        if (!started) {
            outline.moveTo(kept);
            started = true;
        } else {
            outline.lineTo(kept);
        }
    }
    if (started)
        outline.closeSubpath();
    outline.setFillRule(Qt::WindingFill);
    return outline;
}

namespace {

// The outline's y at x along a run of points whose x never decreases; its ends beyond them.
double yAt(const std::vector<QPointF>& run, double x)
{
    const auto after = std::lower_bound(run.begin(), run.end(), x, [](const QPointF& p, double v) { return p.x() < v; });
    if (after == run.begin())
        return run.front().y();
    if (after == run.end())
        return run.back().y();
    const QPointF& b = *after;
    const QPointF& a = *(after - 1);
    return b.x() == a.x() ? b.y() : a.y() + (x - a.x()) / (b.x() - a.x()) * (b.y() - a.y());
}

} // namespace

namespace {

// The outline's top (left to right) and bottom (also left to right); false when it has not that shape.
bool splitOutline(const QPainterPath& outline, std::vector<QPointF>& top, std::vector<QPointF>& bottom)
{
    std::vector<QPointF> points;
    points.reserve(std::size_t(outline.elementCount()));
    for (int i = 0; i < outline.elementCount(); ++i) {
        const QPainterPath::Element e = outline.elementAt(i);
        if (!e.isMoveTo() || points.empty())
            points.emplace_back(e.x, e.y);
    }
    if (points.size() > 1 && points.back() == points.front())
        points.pop_back();
    if (points.size() < 3)
        return false;
    // The top ends at the first rightmost point, the bottom starts at the last of those.
    const auto byX = [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); };
    const auto rightmost = std::max_element(points.begin(), points.end(), byX);
    auto bottomStart = rightmost + 1;
    while (bottomStart != points.end() && bottomStart + 1 != points.end() && (bottomStart + 1)->x() == rightmost->x())
        ++bottomStart;
    top.assign(points.begin(), rightmost + 1);
    bottom.assign(bottomStart, points.end());
    std::reverse(bottom.begin(), bottom.end());
    return !bottom.empty() && std::is_sorted(top.begin(), top.end(), byX) && std::is_sorted(bottom.begin(), bottom.end(), byX);
}

// Highest (top) or lowest (bottom) y of a run over the column x0 … x1, interpolated at its sides.
double columnExtreme(const std::vector<QPointF>& run, double x0, double x1, bool highest)
{
    const auto first = std::upper_bound(run.begin(), run.end(), x0, [](double v, const QPointF& p) { return v < p.x(); });
    double y0 = yAt(run, x0);
    double y1 = yAt(run, x1);
    double extreme = highest ? std::min(y0, y1) : std::max(y0, y1);
    for (auto it = first; it != run.end() && it->x() < x1; ++it)
        extreme = highest ? std::min(extreme, it->y()) : std::max(extreme, it->y());
    return extreme;
}

} // namespace

namespace {

struct Rgb {
    float r = 0, g = 0, b = 0;
};

Rgb rgbOf(const QColor& c)
{
    return {float(c.redF()), float(c.greenF()), float(c.blueF())};
}

Rgb over(Rgb base, Rgb top, float alpha)
{
    return {base.r + (top.r - base.r) * alpha, base.g + (top.g - base.g) * alpha, base.b + (top.b - base.b) * alpha};
}

QRgb pixelOf(Rgb c)
{
    return qRgb(int(c.r * 255 + 0.5f), int(c.g * 255 + 0.5f), int(c.b * 255 + 0.5f));
}

// How much of the device pixel [i, i + 1) the interval [a, b) covers.
float overlap(double a, double b, int i)
{
    return float(std::max(0.0, std::min(b, double(i + 1)) - std::max(a, double(i))));
}

} // namespace

QImage waveformBaseImage(const QPainterPath& outline, double width, double height, double scale)
{
    const int columns = int(std::ceil(width * scale));
    const int rows = int(std::ceil(height * scale));
    if (columns <= 0 || rows <= 0)
        return {};
    QImage image(columns, rows, QImage::Format_RGB32);
    image.setDevicePixelRatio(scale);

    // The grid: eleven verticals and the centre line, half a point wide, as cover per column and row.
    std::vector<float> gridColumn(std::size_t(columns), 0.0f);
    for (int k = 0; k <= 10; ++k) {
        const double x = k * 0.1 * width;
        const double a = (x - 0.25) * scale;
        const double b = (x + 0.25) * scale;
        for (int c = std::max(0, int(std::floor(a))); c < std::min(columns, int(std::ceil(b))); ++c)
            gridColumn[std::size_t(c)] = std::min(1.0f, gridColumn[std::size_t(c)] + overlap(a, b, c));
    }
    const double lineTop = (height / 2 - 0.25) * scale;
    const double lineBottom = (height / 2 + 0.25) * scale;

    // The envelope: one span per device column, from the outline's highest to its lowest point.
    std::vector<float> spanTop(std::size_t(columns), 0.0f);
    std::vector<float> spanBottom(std::size_t(columns), 0.0f);
    std::vector<float> spanWidth(std::size_t(columns), 0.0f);
    std::vector<QPointF> top;
    std::vector<QPointF> bottom;
    if (splitOutline(outline, top, bottom)) {
        for (QPointF& p : top)
            p *= scale;
        for (QPointF& p : bottom)
            p *= scale;
        const double left = std::max(top.front().x(), bottom.front().x());
        const double right = std::min(top.back().x(), bottom.back().x());
        for (int c = std::max(0, int(std::floor(left))); c < std::min(columns, int(std::ceil(right))); ++c) {
            const double x0 = std::max(double(c), left);
            const double x1 = std::min(double(c + 1), right);
            if (x1 <= x0)
                continue;
            spanTop[std::size_t(c)] = float(std::clamp(columnExtreme(top, x0, x1, true), 0.0, double(rows)));
            spanBottom[std::size_t(c)] = float(std::clamp(columnExtreme(bottom, x0, x1, false), 0.0, double(rows)));
            spanWidth[std::size_t(c)] = float(x1 - x0);
        }
    }

    const Rgb background = rgbOf(FaceplatePalette::greenBlack());
    const Rgb edge = rgbOf(FaceplatePalette::edge());
    const Rgb green = rgbOf(FaceplatePalette::green());
    constexpr float gridAlpha = 0.4f;
    constexpr float envelopeAlpha = 0.85f;
    // Per column, the two common pixels: background (with its grid) bare and fully covered.
    std::vector<QRgb> bare(static_cast<std::size_t>(columns));
    std::vector<QRgb> covered(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        const Rgb base = over(background, edge, gridAlpha * gridColumn[std::size_t(c)]);
        bare[std::size_t(c)] = pixelOf(base);
        covered[std::size_t(c)] = pixelOf(over(base, green, envelopeAlpha));
    }
    // Row by row, in memory order; only the spans' end pixels and the centre line are blended here.
    for (int r = 0; r < rows; ++r) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(r));
        const float centre = overlap(lineTop, lineBottom, r);
        const float rowTop = float(r);
        const float rowBottom = float(r + 1);
        for (int c = 0; c < columns; ++c) {
            const float y0 = spanTop[std::size_t(c)];
            const float y1 = spanBottom[std::size_t(c)];
            const float w = spanWidth[std::size_t(c)];
            const float cover = (y1 > y0 && w > 0) ? std::max(0.0f, std::min(y1, rowBottom) - std::max(y0, rowTop)) * w : 0.0f;
            if (centre <= 0 && cover <= 0) {
                line[c] = bare[std::size_t(c)];
            } else if (centre <= 0 && cover >= 0.999f) {
                line[c] = covered[std::size_t(c)];
            } else {
                const float grid = std::min(1.0f, gridColumn[std::size_t(c)] + centre);
                line[c] = pixelOf(over(over(background, edge, gridAlpha * grid), green, envelopeAlpha * std::min(cover, 1.0f)));
            }
        }
    }
    return image;
}

void paintWaveformBody(QPainter& painter, const WaveformScene& scene, const QImage& base)
{
    const double w = scene.width;
    const double h = scene.height;
    const WaveformMapping map = scene.mapping();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!base.isNull())
        painter.drawImage(QRectF(0, 0, w, h), base);

    const QColor shade = FaceplatePalette::withOpacity(FaceplatePalette::nearBlack(), 0.8);
    const double trimStartX = std::clamp(map.x(displayedTrimStart(scene.side, scene.drag)), 0.0, w);
    const double trimEndX = std::clamp(map.x(displayedTrimEnd(scene.side, scene.drag)), 0.0, w);
    QPainterPath shaded;
    addSpan(shaded, 0, trimStartX, h);
    addSpan(shaded, trimEndX, w, h);
    for (const FrameRegion& gap : boundaryPreview(scene.side, scene.drag).gapRegions())
        addSpan(shaded, std::clamp(map.x(gap.lower), 0.0, w), std::clamp(map.x(gap.upper), 0.0, w), h);
    painter.fillPath(shaded, shade);

    const double startX = map.x(displayedTrimStart(scene.side, scene.drag));
    if (startX >= 0 && startX <= w)
        strokeVertical(painter, startX, h, waveformLightBlue(), 2);
    const double endX = map.x(displayedTrimEnd(scene.side, scene.drag));
    if (endX >= 0 && endX <= w)
        strokeVertical(painter, endX, h, FaceplatePalette::amber(), 2);
    const double playX = map.x(scene.playhead);
    if (playX >= 0 && playX <= w)
        strokeVertical(painter, playX, h, FaceplatePalette::cream(), 1);

    if (scene.selection) {
        // Held just outside the view: the rest is clipped away, and far-off edges stay drawable.
        const double x1 = std::clamp(map.x(scene.selection->lower), -1.0, w + 1);
        const double x2 = std::clamp(map.x(scene.selection->upper), -1.0, w + 1);
        const QRectF band(x1, 0, std::max(x2 - x1, 0.0), h);
        painter.fillRect(band, FaceplatePalette::withOpacity(waveformLightBlue(), 0.2));
        if (band.width() >= 1 && h >= 1) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(waveformLightBlue(), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
            painter.drawRect(band.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
}

void paintWaveformMarkers(QPainter& painter, const WaveformScene& scene)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    const std::vector<MarkerItem> items = markerItems(scene);
    // The lines first, one fill per colour and emphasis.
    std::map<std::pair<QRgb, bool>, QPainterPath> lines;
    for (const MarkerItem& item : items)
        lines[{item.colour.rgba(), item.selected}].addRect(item.line);
    for (const auto& [key, path] : lines)
        painter.fillPath(path, FaceplatePalette::withOpacity(QColor::fromRgba(key.first), key.second ? 1.0 : 0.9));
    for (const MarkerItem& item : items) {
        drawLabelBox(painter, item.flag, item.label, flagFont(),
            FaceplatePalette::withOpacity(item.colour, item.selected ? 1.0 : 0.85), 3);
    }
    for (const TrimHandleItem& item : trimHandleItems(scene)) {
        if (item.trackOneFlag)
            drawLabelBox(painter, *item.trackOneFlag, tr("1"), trackOneFont(), item.colour, 0);
        drawLabelBox(painter, item.handle, trimEdgeRawValue(item.edge), flagFont(), item.colour, 3);
    }
}

void paintWaveformScene(QPainter& painter, const WaveformScene& scene, const WaveformDrawing* envelope)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setClipPath(faceplateRoundedRect(QRectF(0, 0, scene.width, scene.height), 4));
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage picture = waveformBaseImage(
        envelope ? envelopeOutline(*envelope, scene.visible, scene.width, scene.height) : QPainterPath(), scene.width,
        scene.height, scale);
    paintWaveformBody(painter, scene, picture);
    paintWaveformMarkers(painter, scene);
    painter.restore();
}

} // namespace quorvel
