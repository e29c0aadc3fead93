#include "capture/waveform/waveform_scene.h"

#include "native/simd.h"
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
#include <cstring>
#include <functional>
#include <limits>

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

// The text centred in a flag's box.
void drawLabelText(QPainter& painter, const QRectF& box, const QString& text, const QFont& font)
{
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

namespace {

// The outline's points as envelopeOutline places and cuts them.
std::vector<QPointF> outlinePoints(const WaveformDrawing& drawing, FrameRegion visible, double width, double height)
{
    std::vector<QPointF> kept;
    const std::int64_t length = visible.upper - visible.lower;
    const std::int64_t drawingLength = drawing.range.upper - drawing.range.lower;
    const int count = drawing.path.elementCount();
    if (length <= 0 || drawingLength <= 0 || count == 0)
        return kept;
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
    kept.reserve(points.size());
    for (int i = 0; i < count; ++i) {
        const QPointF& p = points[std::size_t(i)];
        const QPointF& previous = points[std::size_t(i > 0 ? i - 1 : count - 1)];
        const QPointF& next = points[std::size_t(i + 1 < count ? i + 1 : 0)];
        if (inside(p))
            kept.push_back(p);
        else if (overlaps(previous, p) && previous.x() != p.x())
            kept.push_back(cut(p, previous));
        else if (overlaps(p, next) && next.x() != p.x())
            kept.push_back(cut(p, next));
    }
    return kept;
}

} // namespace

QPainterPath envelopeOutline(const WaveformDrawing& drawing, FrameRegion visible, double width, double height)
{
    QPainterPath outline;
    const std::vector<QPointF> points = outlinePoints(drawing, visible, width, height);
    if (points.empty())
        return outline;
    outline.reserve(int(points.size()) + 1);
    outline.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        outline.lineTo(points[i]);
    outline.closeSubpath();
    outline.setFillRule(Qt::WindingFill);
    return outline;
}

namespace {

// The points of an outline's first figure.
std::vector<QPointF> pointsOf(const QPainterPath& outline)
{
    std::vector<QPointF> points;
    points.reserve(std::size_t(outline.elementCount()));
    for (int i = 0; i < outline.elementCount(); ++i) {
        const QPainterPath::Element e = outline.elementAt(i);
        if (!e.isMoveTo() || points.empty())
            points.emplace_back(e.x, e.y);
    }
    return points;
}

// The outline's top (left to right) and bottom (also left to right); false when it has not that
// shape. A closing point on the first is left out.
bool splitOutline(std::vector<QPointF> points, std::vector<QPointF>& top, std::vector<QPointF>& bottom)
{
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

// Walks a run of points whose x never decreases, column after column, left to right: every
// point is passed once, however many columns there are.
class RunCursor {
public:
    explicit RunCursor(const std::vector<QPointF>& run) : run_(run) {}

    // Highest (top) or lowest (bottom) y over the column x0 … x1, interpolated at its sides;
    // x0 never below the previous call's x0.
    double extreme(double x0, double x1, bool highest)
    {
        while (inside_ < run_.size() && run_[inside_].x() <= x0)
            ++inside_;
        const double y0 = yAt(x0);
        double extreme = highest ? std::min(y0, yAtAhead(x1)) : std::max(y0, yAtAhead(x1));
        for (std::size_t i = inside_; i < run_.size() && run_[i].x() < x1; ++i)
            extreme = highest ? std::min(extreme, run_[i].y()) : std::max(extreme, run_[i].y());
        return extreme;
    }

private:
    // The y at x, its ends beyond the run; x never below the previous call's.
    double yAt(double x)
    {
        while (after_ < run_.size() && run_[after_].x() < x)
            ++after_;
        return yAtFrom(after_, x);
    }
    // The same a little further on, leaving the cursor where it is.
    double yAtAhead(double x) const
    {
        std::size_t after = after_;
        while (after < run_.size() && run_[after].x() < x)
            ++after;
        return yAtFrom(after, x);
    }
    double yAtFrom(std::size_t after, double x) const
    {
        if (after == 0)
            return run_.front().y();
        if (after == run_.size())
            return run_.back().y();
        const QPointF& b = run_[after];
        const QPointF& a = run_[after - 1];
        return b.x() == a.x() ? b.y() : a.y() + (x - a.x()) / (b.x() - a.x()) * (b.y() - a.y());
    }

    const std::vector<QPointF>& run_;
    std::size_t after_ = 0;  // the first point at or right of the last x asked
    std::size_t inside_ = 0; // the first point right of the last x0
};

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

namespace {

// One row of a band of columns [from, to): each pixel its column's bare one, or its covered one
// (bare ^ flip) in the rows [top, top + count). Without branches, which a dense envelope would
// defeat, and eight pixels at a time (twice four where the processor has no wider registers).
#if QUORVEL_X86_CLONES
__attribute__((target_clones("avx2", "default")))
#endif
void selectRow(QRgb* line, const std::uint32_t* top, const std::uint32_t* count, const QRgb* bare, const QRgb* flip,
    int from, int to, std::uint32_t row)
{
    using EightPixels = std::uint32_t __attribute__((vector_size(32)));
    const EightPixels rows = {row, row, row, row, row, row, row, row};
    int c = from;
    for (; c + 8 <= to; c += 8) {
        EightPixels first, length, under, change;
        std::memcpy(&first, top + c, sizeof first);
        std::memcpy(&length, count + c, sizeof length);
        std::memcpy(&under, bare + c, sizeof under);
        std::memcpy(&change, flip + c, sizeof change);
        // row − top wraps to a huge value above the span: one unsigned comparison.
        const auto inside = EightPixels((rows - first) < length);
        const EightPixels pixels = under ^ (change & inside);
        std::memcpy(line + c, &pixels, sizeof pixels);
    }
    for (; c < to; ++c)
        line[c] = bare[c] ^ (flip[c] & ((row - top[c]) < count[c] ? ~0u : 0u));
}

// The back picture from the outline's points, into the storage of `image` when its size fits;
// `written` is called for each band of columns [from, to) once it is done.
void writeBaseImage(QImage& image, std::vector<QPointF> outline, double width, double height, double scale,
    const std::function<void(int, int)>& written = {})
{
    const int columns = int(std::ceil(width * scale));
    const int rows = int(std::ceil(height * scale));
    if (columns <= 0 || rows <= 0) {
        image = QImage();
        return;
    }
    if (image.size() != QSize(columns, rows) || image.format() != QImage::Format_RGB32)
        image = QImage(columns, rows, QImage::Format_RGB32);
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
    if (splitOutline(std::move(outline), top, bottom)) {
        for (QPointF& p : top)
            p *= scale;
        for (QPointF& p : bottom)
            p *= scale;
        const double left = std::max(top.front().x(), bottom.front().x());
        const double right = std::min(top.back().x(), bottom.back().x());
        RunCursor topCursor(top);
        RunCursor bottomCursor(bottom);
        for (int c = std::max(0, int(std::floor(left))); c < std::min(columns, int(std::ceil(right))); ++c) {
            const double x0 = std::max(double(c), left);
            const double x1 = std::min(double(c + 1), right);
            if (x1 <= x0)
                continue;
            spanTop[std::size_t(c)] = float(std::clamp(topCursor.extreme(x0, x1, true), 0.0, double(rows)));
            spanBottom[std::size_t(c)] = float(std::clamp(bottomCursor.extreme(x0, x1, false), 0.0, double(rows)));
            spanWidth[std::size_t(c)] = float(x1 - x0);
        }
    }

    const Rgb background = rgbOf(FaceplatePalette::greenBlack());
    const Rgb edge = rgbOf(FaceplatePalette::edge());
    const Rgb green = rgbOf(FaceplatePalette::green());
    constexpr float gridAlpha = 0.4f;
    constexpr float envelopeAlpha = 0.85f;
    // Any pixel, blended by its share of the span and of the grid.
    const auto pixelAt = [&](int c, int r) {
        const float y0 = spanTop[std::size_t(c)];
        const float y1 = spanBottom[std::size_t(c)];
        const float w = spanWidth[std::size_t(c)];
        const float cover = (y1 > y0 && w > 0) ? std::max(0.0f, std::min(y1, float(r + 1)) - std::max(y0, float(r))) * w : 0.0f;
        const float grid = std::min(1.0f, gridColumn[std::size_t(c)] + overlap(lineTop, lineBottom, r));
        return pixelOf(over(over(background, edge, gridAlpha * grid), green, envelopeAlpha * std::min(cover, 1.0f)));
    };
    // Per column the two common pixels, background (with its grid) bare and fully covered, and
    // the rows the span covers whole; only the rows at its ends are partly covered.
    std::vector<QRgb> bare(static_cast<std::size_t>(columns));
    std::vector<QRgb> coveredXorBare(static_cast<std::size_t>(columns));
    std::vector<std::uint32_t> wholeTop(static_cast<std::size_t>(columns), 0);
    std::vector<std::uint32_t> wholeRows(static_cast<std::size_t>(columns), 0);
    for (int c = 0; c < columns; ++c) {
        const Rgb base = over(background, edge, gridAlpha * gridColumn[std::size_t(c)]);
        bare[std::size_t(c)] = pixelOf(base);
        coveredXorBare[std::size_t(c)] = pixelOf(over(base, green, envelopeAlpha)) ^ bare[std::size_t(c)];
        const float y0 = spanTop[std::size_t(c)];
        const float y1 = spanBottom[std::size_t(c)];
        if (y1 > y0 && spanWidth[std::size_t(c)] == 1.0f) {
            const auto from = std::int32_t(std::ceil(y0));
            wholeTop[std::size_t(c)] = std::uint32_t(from);
            wholeRows[std::size_t(c)] = std::uint32_t(std::max(from, std::int32_t(std::floor(y1))) - from);
        }
    }
    const auto onCentreLine = [&](int r) { return overlap(lineTop, lineBottom, r) > 0; };
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // The partly covered pixels: each span's end rows, and whole columns the outline only partly
    // crosses.
    const auto fixColumns = [&](int from, int to) {
        for (int c = from; c < to; ++c) {
            const float y0 = spanTop[std::size_t(c)];
            const float y1 = spanBottom[std::size_t(c)];
            const float w = spanWidth[std::size_t(c)];
            if (!(y1 > y0 && w > 0))
                continue;
            const auto fix = [&](int r) {
                if (r >= 0 && r < rows && !onCentreLine(r))
                    reinterpret_cast<QRgb*>(bits + r * stride)[c] = pixelAt(c, r);
            };
            if (w != 1.0f) {
                for (int r = 0; r < rows; ++r)
                    fix(r);
                continue;
            }
            if (std::floor(y0) != y0)
                fix(int(std::floor(y0)));
            if (std::floor(y1) != y1)
                fix(int(std::floor(y1)));
        }
    };
    // Each pixel one of its column's two, in bands of columns whose numbers stay in the nearest
    // cache; the centre line's rows in full. Each band is finished (its partly covered pixels,
    // then `written`) while its pixels are still in cache.
    constexpr int kBand = 512;
    std::vector<QRgb> covered(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c)
        covered[std::size_t(c)] = bare[std::size_t(c)] ^ coveredXorBare[std::size_t(c)];
    for (int from = 0; from < columns; from += kBand) {
        const int to = std::min(columns, from + kBand);
        // Rows above or below every span of the band are bare, rows inside all of them covered.
        std::uint32_t anyFrom = std::numeric_limits<std::uint32_t>::max();
        std::uint32_t anyTo = 0;
        std::uint32_t allFrom = 0;
        std::uint32_t allTo = std::numeric_limits<std::uint32_t>::max();
        for (int c = from; c < to; ++c) {
            const std::uint32_t top = wholeTop[std::size_t(c)];
            const std::uint32_t end = top + wholeRows[std::size_t(c)];
            if (end > top) {
                anyFrom = std::min(anyFrom, top);
                anyTo = std::max(anyTo, end);
            }
            allFrom = std::max(allFrom, top);
            allTo = std::min(allTo, end);
        }
        const std::size_t bytes = std::size_t(to - from) * sizeof(QRgb);
        for (int r = 0; r < rows; ++r) {
            auto* line = reinterpret_cast<QRgb*>(bits + r * stride);
            const auto row = std::uint32_t(r);
            if (onCentreLine(r)) {
                for (int c = from; c < to; ++c)
                    line[c] = pixelAt(c, r);
                continue;
            }
            if (row < anyFrom || row >= anyTo) {
                std::memcpy(line + from, bare.data() + from, bytes);
                continue;
            }
            if (row >= allFrom && row < allTo) {
                std::memcpy(line + from, covered.data() + from, bytes);
                continue;
            }
            selectRow(line, wholeTop.data(), wholeRows.data(), bare.data(), coveredXorBare.data(), from, to, row);
        }
        fixColumns(from, to);
        if (written)
            written(from, to);
    }
}

} // namespace

QImage waveformBaseImage(const QPainterPath& outline, double width, double height, double scale)
{
    QImage image;
    writeBaseImage(image, pointsOf(outline), width, height, scale);
    return image;
}

namespace {

// Qt's own 8-bit arithmetic, so that a band written here matches one the painter blends.
QRgb byteMul(QRgb x, std::uint32_t a)
{
    std::uint32_t t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = x + ((x >> 8) & 0xff00ff) + 0x800080;
    x &= 0xff00ff00;
    return x | t;
}

// `colour` (premultiplied) at `cover` 0 … 255 over `under`.
QRgb blendOver(QRgb under, QRgb colour, std::uint32_t cover)
{
    const QRgb top = cover >= 255 ? colour : byteMul(colour, cover);
    return top + byteMul(under, 255 - qAlpha(top));
}

std::uint32_t coverByte(double share)
{
    return std::uint32_t(std::clamp(share, 0.0, 1.0) * 255 + 0.5);
}

// The device pixels a band touches, with the share of each row and column it covers.
struct BandPixels {
    int left = 0, top = 0, right = 0, bottom = 0; // [left, right) × [top, bottom)
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;

    BandPixels(const QRectF& rect, double scale, QSize bounds)
        : x0(rect.left() * scale), x1(rect.right() * scale), y0(rect.top() * scale), y1(rect.bottom() * scale)
    {
        left = std::max(0, int(std::floor(x0)));
        right = std::min(bounds.width(), int(std::ceil(x1)));
        top = std::max(0, int(std::floor(y0)));
        bottom = std::min(bounds.height(), int(std::ceil(y1)));
    }
    bool isEmpty() const { return right <= left || bottom <= top; }
    double column(int c) const { return overlap(x0, x1, c); }
    double row(int r) const { return overlap(y0, y1, r); }
};

} // namespace

namespace {

// Blends one band in; with `saved`, first keeps the pixels it covers there, row by row.
void blendBand(QImage& image, const WaveformBand& band, const BandPixels& px, QRgb* saved = nullptr)
{
    if (px.isEmpty())
        return;
    const QRgb colour = qPremultiply(band.colour.rgba());
    // A row the band covers whole: per column the colour at that column's cover.
    std::vector<QRgb> columnTop(std::size_t(px.right - px.left));
    for (int c = px.left; c < px.right; ++c) {
        const std::uint32_t cover = coverByte(px.column(c));
        columnTop[std::size_t(c - px.left)] = cover >= 255 ? colour : byteMul(colour, cover);
    }
    uchar* const bits = image.bits();
    for (int r = px.top; r < px.bottom; ++r) {
        const double rowShare = px.row(r);
        auto* line = reinterpret_cast<QRgb*>(bits + r * image.bytesPerLine()) + px.left;
        if (saved)
            std::memcpy(saved + std::size_t(r - px.top) * std::size_t(px.right - px.left), line,
                std::size_t(px.right - px.left) * sizeof(QRgb));
        if (rowShare >= 1) {
            for (int c = 0; c < px.right - px.left; ++c)
                line[c] = columnTop[std::size_t(c)] + byteMul(line[c], 255 - qAlpha(columnTop[std::size_t(c)]));
        } else {
            for (int c = 0; c < px.right - px.left; ++c)
                line[c] = blendOver(line[c], colour, coverByte(rowShare * px.column(c + px.left)));
        }
    }
}

// A filled box with rounded corners as a picture of device pixels, to blend as it is at `origin`,
// each pixel covered by its share of the box (in the corners measured over sixteen slices). Qt
// fills such a small path through its thread pool, which costs more than the box.
QImage roundedBox(const QRectF& box, double radius, const QColor& fill, double scale, QPoint& origin)
{
    const double x0 = box.left() * scale;
    const double x1 = box.right() * scale;
    const double y0 = box.top() * scale;
    const double y1 = box.bottom() * scale;
    const double r = std::max(0.0, std::min({radius * scale, (x1 - x0) / 2, (y1 - y0) / 2}));
    origin = QPoint(int(std::floor(x0)), int(std::floor(y0)));
    const int w = int(std::ceil(x1)) - origin.x();
    const int h = int(std::ceil(y1)) - origin.y();
    if (w <= 0 || h <= 0)
        return {};
    // Per column its share, and in the corners' columns, slice by slice, how far the arcs pull the
    // box's top and bottom in; every row outside the corners' rows is the same but for its share.
    constexpr int kSlices = 16;
    std::vector<double> columnShare(std::size_t(w), 0.0);
    std::vector<double> sliceWidth(std::size_t(w) * kSlices, 0.0);
    std::vector<double> sliceInset(std::size_t(w) * kSlices, 0.0);
    std::vector<bool> cornerColumn(std::size_t(w), false);
    for (int i = 0; i < w; ++i) {
        const int px = origin.x() + i;
        columnShare[std::size_t(i)] = overlap(x0, x1, px);
        cornerColumn[std::size_t(i)] = r > 0 && (px < x0 + r || px + 1 > x1 - r);
        if (!cornerColumn[std::size_t(i)])
            continue;
        for (int k = 0; k < kSlices; ++k) {
            const double a = std::max(x0, px + double(k) / kSlices);
            const double b = std::min(x1, px + double(k + 1) / kSlices);
            const double x = (a + b) / 2;
            const double dx = x < x0 + r ? x0 + r - x : (x > x1 - r ? x - (x1 - r) : 0.0);
            sliceWidth[std::size_t(i) * kSlices + std::size_t(k)] = std::max(0.0, b - a);
            sliceInset[std::size_t(i) * kSlices + std::size_t(k)] = r - std::sqrt(std::max(0.0, r * r - dx * dx));
        }
    }
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    const QRgb colour = qPremultiply(fill.rgba());
    // A row the box covers whole, outside the corners: the same for every such row.
    std::vector<QRgb> wholeRow(static_cast<std::size_t>(w));
    for (int i = 0; i < w; ++i)
        wholeRow[std::size_t(i)] = columnShare[std::size_t(i)] >= 1 ? colour : byteMul(colour, coverByte(columnShare[std::size_t(i)]));
    for (int j = 0; j < h; ++j) {
        const int py = origin.y() + j;
        const double rowShare = overlap(y0, y1, py);
        const bool cornerRow = r > 0 && (py < y0 + r || py + 1 > y1 - r);
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(j));
        if (!cornerRow && rowShare >= 1) {
            std::memcpy(line, wholeRow.data(), std::size_t(w) * sizeof(QRgb));
            continue;
        }
        for (int i = 0; i < w; ++i) {
            double share = rowShare * columnShare[std::size_t(i)];
            if (cornerRow && cornerColumn[std::size_t(i)]) {
                share = 0;
                for (std::size_t k = std::size_t(i) * kSlices; k < std::size_t(i + 1) * kSlices; ++k)
                    share += sliceWidth[k] * overlap(y0 + sliceInset[k], y1 - sliceInset[k], py);
            }
            line[i] = share >= 1 ? colour : byteMul(colour, coverByte(share));
        }
    }
    return picture;
}

} // namespace

void blendWaveformBands(QImage& image, const std::vector<WaveformBand>& bands)
{
    for (const WaveformBand& band : bands)
        blendBand(image, band, BandPixels(band.rect, image.devicePixelRatio(), image.size()));
}

std::vector<WaveformBand> waveformBackBands(const WaveformScene& scene)
{
    const double w = scene.width;
    const double h = scene.height;
    const WaveformMapping map = scene.mapping();
    std::vector<WaveformBand> bands;

    // The trimmed and gap audio, each stretch shaded once even where two meet.
    std::vector<std::pair<double, double>> shaded;
    const double trimStartX = std::clamp(map.x(displayedTrimStart(scene.side, scene.drag)), 0.0, w);
    const double trimEndX = std::clamp(map.x(displayedTrimEnd(scene.side, scene.drag)), 0.0, w);
    shaded.emplace_back(0, trimStartX);
    shaded.emplace_back(trimEndX, w);
    for (const FrameRegion& gap : boundaryPreview(scene.side, scene.drag).gapRegions())
        shaded.emplace_back(std::clamp(map.x(gap.lower), 0.0, w), std::clamp(map.x(gap.upper), 0.0, w));
    std::sort(shaded.begin(), shaded.end());
    const QColor shade = FaceplatePalette::withOpacity(FaceplatePalette::nearBlack(), 0.8);
    std::optional<std::pair<double, double>> run;
    const auto flush = [&] {
        if (run && run->second > run->first)
            bands.push_back({QRectF(run->first, 0, run->second - run->first, h), shade});
    };
    for (const auto& span : shaded) {
        if (span.second <= span.first)
            continue;
        if (run && span.first <= run->second) {
            run->second = std::max(run->second, span.second);
        } else {
            flush();
            run = span;
        }
    }
    flush();

    // The trim lines, 2 points wide on their frames.
    const double startX = map.x(displayedTrimStart(scene.side, scene.drag));
    if (startX >= 0 && startX <= w)
        bands.push_back({QRectF(startX - 1, 0, 2, h), waveformLightBlue()});
    const double endX = map.x(displayedTrimEnd(scene.side, scene.drag));
    if (endX >= 0 && endX <= w)
        bands.push_back({QRectF(endX - 1, 0, 2, h), FaceplatePalette::amber()});
    return bands;
}

const QImage& WaveformBackCache::picture(const WaveformScene& scene, const WaveformDrawing* drawing, double scale)
{
    const EnvelopeKey key {drawing ? drawing->id : QUuid(), scene.visible, scene.width, scene.height, scale};
    std::vector<WaveformBand> bands = waveformBackBands(scene);
    // Blends the bands into the columns [from, to), keeping what lay under them.
    const auto blendColumns = [&](int from, int to) {
        for (const WaveformBand& band : bands_) {
            BandPixels px(band.rect, scale, picture_.size());
            px.left = std::max(px.left, from);
            px.right = std::min(px.right, to);
            if (px.isEmpty())
                continue;
            Under kept {QRect(px.left, px.top, px.right - px.left, px.bottom - px.top), {}};
            kept.saved.resize(std::size_t(kept.pixels.width()) * std::size_t(kept.pixels.height()));
            blendBand(picture_, band, px, kept.saved.data());
            under_.push_back(std::move(kept));
        }
    };
    if (!(key == envelopeKey_)) {
        envelopeKey_ = key;
        bands_ = std::move(bands);
        under_.clear();
        // Into the same storage each time: a fresh picture of 8,192 columns costs more in page
        // faults than in drawing.
        writeBaseImage(picture_,
            drawing ? outlinePoints(*drawing, scene.visible, scene.width, scene.height) : std::vector<QPointF>(),
            scene.width, scene.height, scale, blendColumns);
        return picture_;
    }
    if (bands == bands_)
        return picture_;
    // The bands moved: the envelope comes back from the pixels kept from under them.
    for (auto it = under_.rbegin(); it != under_.rend(); ++it) {
        for (int r = 0; r < it->pixels.height(); ++r)
            std::memcpy(picture_.scanLine(it->pixels.top() + r) + it->pixels.left() * 4,
                it->saved.data() + std::size_t(r) * std::size_t(it->pixels.width()), std::size_t(it->pixels.width()) * 4);
    }
    under_.clear();
    bands_ = std::move(bands);
    blendColumns(0, picture_.width());
    return picture_;
}

void WaveformBackCache::clear()
{
    envelopeKey_ = {};
}

namespace {

// The corner squares the view's rounded outline cuts, in device pixels.
int cornerPixels(double scale, QSize size)
{
    return std::min({int(std::ceil(kWaveformCornerRadius * scale)), size.width() / 2, size.height() / 2});
}

bool touchesCorner(const QRect& pixels, int corner, QSize size)
{
    const QRect inner(corner, 0, size.width() - 2 * corner, size.height());
    const QRect middle(0, corner, size.width(), size.height() - 2 * corner);
    return !inner.contains(pixels) && !middle.contains(pixels);
}

// Runs `draw` with the clip off unless `pixels` (device pixels) reach into a rounded corner, in
// device pixels when asked. Qt blits and blends whole images straight and fills small shapes at
// once, but splits anything clipped by a path into a span per row and hands those to its thread
// pool, which costs far more than the pixels.
enum class DrawIn { points, devicePixels };
template <typename Draw>
void drawClippedOnlyAtCorners(QPainter& painter, double scale, QSize size, const QRect& pixels, DrawIn space, Draw draw)
{
    painter.save();
    if (!touchesCorner(pixels, cornerPixels(scale, size), size))
        painter.setClipping(false);
    if (space == DrawIn::devicePixels) {
        painter.resetTransform();
        painter.scale(1 / scale, 1 / scale);
    }
    draw();
    painter.restore();
}

} // namespace

void paintWaveformBody(QPainter& painter, const WaveformScene& scene, const QImage& back)
{
    const double w = scene.width;
    const double h = scene.height;
    const WaveformMapping map = scene.mapping();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (!back.isNull() && back.devicePixelRatio() == scale) {
        // Copied pixel for pixel; only the four corners go through the rounded clip.
        const QSize size = back.size();
        const int r = cornerPixels(scale, size);
        const QRect parts[] = {QRect(r, 0, size.width() - 2 * r, size.height()), QRect(0, r, r, size.height() - 2 * r),
            QRect(size.width() - r, r, r, size.height() - 2 * r)};
        for (const QRect& part : parts)
            drawClippedOnlyAtCorners(painter, scale, size, part, DrawIn::devicePixels,
                [&] { painter.drawImage(QRectF(part), back, QRectF(part)); });
        for (const QRect& corner : {QRect(0, 0, r, r), QRect(size.width() - r, 0, r, r),
                 QRect(0, size.height() - r, r, r), QRect(size.width() - r, size.height() - r, r, r)})
            painter.drawImage(QRectF(QPointF(corner.topLeft()) / scale, QSizeF(corner.size()) / scale), back, corner);
    } else if (!back.isNull()) {
        painter.drawImage(QRectF(0, 0, w, h), back);
    }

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
    // The lines first, each a small picture of its own blended in place.
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize size(int(std::ceil(scene.width * scale)), int(std::ceil(scene.height * scale)));
    for (const MarkerItem& item : items) {
        const BandPixels px(item.line, scale, size);
        if (px.isEmpty())
            continue;
        QImage line(px.right - px.left, px.bottom - px.top, QImage::Format_ARGB32_Premultiplied);
        const QRgb colour = qPremultiply(FaceplatePalette::withOpacity(item.colour, item.selected ? 1.0 : 0.9).rgba());
        for (int r = px.top; r < px.bottom; ++r) {
            auto* pixels = reinterpret_cast<QRgb*>(line.scanLine(r - px.top));
            for (int c = px.left; c < px.right; ++c)
                pixels[c - px.left] = byteMul(colour, coverByte(px.row(r) * px.column(c)));
        }
        const QRect where(px.left, px.top, line.width(), line.height());
        drawClippedOnlyAtCorners(painter, scale, size, where, DrawIn::devicePixels, [&] { painter.drawImage(where.topLeft(), line); });
    }
    const auto box = [&](const QRectF& rect, const QString& text, const QFont& font, const QColor& fill, double radius) {
        QPoint origin;
        const QImage picture = roundedBox(rect, radius, fill, scale, origin);
        const QRect pixels(origin, picture.size());
        drawClippedOnlyAtCorners(painter, scale, size, pixels, DrawIn::devicePixels, [&] { painter.drawImage(origin, picture); });
        drawClippedOnlyAtCorners(painter, scale, size, pixels, DrawIn::points, [&] { drawLabelText(painter, rect, text, font); });
    };
    for (const MarkerItem& item : items)
        box(item.flag, item.label, flagFont(), FaceplatePalette::withOpacity(item.colour, item.selected ? 1.0 : 0.85), 3);
    for (const TrimHandleItem& item : trimHandleItems(scene)) {
        if (item.trackOneFlag)
            box(*item.trackOneFlag, tr("1"), trackOneFont(), item.colour, 0);
        box(item.handle, trimEdgeRawValue(item.edge), flagFont(), item.colour, 3);
    }
}

void paintWaveformScene(QPainter& painter, const WaveformScene& scene, const WaveformDrawing* envelope,
    WaveformBackCache* cache)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setClipPath(faceplateRoundedRect(QRectF(0, 0, scene.width, scene.height), kWaveformCornerRadius));
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    WaveformBackCache once;
    paintWaveformBody(painter, scene, (cache ? *cache : once).picture(scene, envelope, scale));
    paintWaveformMarkers(painter, scene);
    painter.restore();
}

} // namespace quorvel
