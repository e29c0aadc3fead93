#include "capture/waveform/waveform_scene.h"

#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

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
    painter.setFont(font);
    painter.setPen(FaceplatePalette::nearBlack());
    painter.drawText(box, Qt::AlignCenter, text);
}

void fillSpan(QPainter& painter, double x1, double x2, double height, const QColor& colour)
{
    if (x2 > x1)
        painter.fillRect(QRectF(x1, 0, x2 - x1, height), colour);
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

void paintWaveformBody(QPainter& painter, const WaveformScene& scene, const QPainterPath& outline)
{
    const double w = scene.width;
    const double h = scene.height;
    const WaveformMapping map = scene.mapping();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRectF(0, 0, w, h), FaceplatePalette::greenBlack());

    // Grid: eleven verticals from edge to edge and the centre line.
    QPainterPath grid;
    for (int k = 0; k <= 10; ++k) {
        const double f = k * 0.1;
        grid.moveTo(f * w, 0);
        grid.lineTo(f * w, h);
    }
    grid.moveTo(0, h / 2);
    grid.lineTo(w, h / 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.4), 0.5));
    painter.drawPath(grid);

    if (!outline.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(FaceplatePalette::withOpacity(FaceplatePalette::green(), 0.85));
        painter.drawPath(outline);
    }

    const QColor shade = FaceplatePalette::withOpacity(FaceplatePalette::nearBlack(), 0.8);
    const double trimStartX = std::clamp(map.x(displayedTrimStart(scene.side, scene.drag)), 0.0, w);
    const double trimEndX = std::clamp(map.x(displayedTrimEnd(scene.side, scene.drag)), 0.0, w);
    fillSpan(painter, 0, trimStartX, h, shade);
    fillSpan(painter, trimEndX, w, h, shade);
    for (const FrameRegion& gap : boundaryPreview(scene.side, scene.drag).gapRegions())
        fillSpan(painter, std::clamp(map.x(gap.lower), 0.0, w), std::clamp(map.x(gap.upper), 0.0, w), h, shade);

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
    for (const MarkerItem& item : markerItems(scene)) {
        painter.fillRect(item.line, FaceplatePalette::withOpacity(item.colour, item.selected ? 1.0 : 0.9));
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
    const QPainterPath outline
        = envelope ? envelopeOutline(*envelope, scene.visible, scene.width, scene.height) : QPainterPath();
    paintWaveformBody(painter, scene, outline);
    paintWaveformMarkers(painter, scene);
    painter.restore();
}

} // namespace quorvel
