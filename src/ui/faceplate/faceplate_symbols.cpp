/*
 * Turns a symbol value into strokes and fills of a single colour. paintFaceplateSymbol fits a
 * square into the caller's box, maps the 16 × 16 grid onto it and hands over to drawOnGrid, which
 * picks the shape in one switch. faceplateSymbolIcon sends the same drawing into transparent
 * pixmaps at two densities and bundles them as an icon. Nothing is kept between calls, and the
 * caller's painter gets its own state back.
 */
#include "ui/faceplate/faceplate_symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel {

namespace {

// Every symbol is drawn on a 16 × 16 grid and scaled to its box.
void drawOnGrid(QPainter& p, FaceplateSymbol symbol, const QColor& c)
{
    // Pen widths are in grid units and scale with the symbol: 1.6 stays 1.6 in a box of side 16
    // and becomes 3.2 in one of side 32.
    const QPen line(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QPen thin(c, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // The painter comes from the caller, so a brush left on it would fill the outlined ellipses
    // and rectangles below.
    p.setBrush(Qt::NoBrush);
    // There is no default branch: a symbol added to the enum without a case here draws nothing.
    switch (symbol) {
    case FaceplateSymbol::waveform: {
        p.setPen(line);
        // Bar heights, each centred on y = 8: the tallest, 13, runs from 1.5 to 14.5. Seven bars
        // two units apart take x from 2 to 14, so the loop bound must match the array.
        const double heights[] = {3, 7, 11, 6, 13, 8, 4};
        for (int i = 0; i < 7; ++i) {
            const double x = 2.0 + i * 2.0;
            p.drawLine(QPointF(x, 8.0 - heights[i] / 2.0), QPointF(x, 8.0 + heights[i] / 2.0));
        }
        break;
    }
    case FaceplateSymbol::cableConnector: {
        p.setPen(thin);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(4.5, 5.0, 7.0, 6.0), 1.2, 1.2);
        p.setBrush(Qt::NoBrush);
        p.setPen(line);
        p.drawLine(QPointF(6.5, 5.0), QPointF(6.5, 2.0));
        p.drawLine(QPointF(9.5, 5.0), QPointF(9.5, 2.0));
        p.drawLine(QPointF(8.0, 11.0), QPointF(8.0, 15.0));
        break;
    }
    case FaceplateSymbol::arrowLeftArrowRight: {
        p.setPen(line);
        p.drawLine(QPointF(2.5, 5.0), QPointF(13.5, 5.0));
        // The arrowheads are open polylines with the shaft's end as their middle point, so head
        // and shaft meet exactly.
        p.drawPolyline(QPolygonF({QPointF(10.5, 2.0), QPointF(13.5, 5.0), QPointF(10.5, 8.0)}));
        p.drawLine(QPointF(2.5, 11.0), QPointF(13.5, 11.0));
        p.drawPolyline(QPolygonF({QPointF(5.5, 8.0), QPointF(2.5, 11.0), QPointF(5.5, 14.0)}));
        break;
    }
    // Both speakers share the filled body; only what is drawn over it differs, waves or a slash.
    case FaceplateSymbol::speakerWave:
    case FaceplateSymbol::speakerSlash: {
        QPainterPath speaker;
        speaker.addPolygon(QPolygonF({QPointF(1.5, 6.0), QPointF(4.0, 6.0), QPointF(8.0, 2.5), QPointF(8.0, 13.5),
                                      QPointF(4.0, 10.0), QPointF(1.5, 10.0)}));
        speaker.closeSubpath();
        p.fillPath(speaker, c);
        p.setPen(thin);
        if (symbol == FaceplateSymbol::speakerWave) {
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock. Starting at -50° and spanning 100° ends at +50°, so the wave opens evenly
            // about y = 8.
            p.drawArc(QRectF(6.0, 5.0, 6.0, 6.0), -50 * 16, 100 * 16);
            p.drawArc(QRectF(5.0, 2.5, 10.0, 11.0), -55 * 16, 110 * 16);
        } else {
            p.setPen(line);
            p.drawLine(QPointF(1.5, 1.5), QPointF(14.5, 14.5));
        }
        break;
    }
    case FaceplateSymbol::chevronDown:
        p.setPen(QPen(c, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(3.0, 6.0), QPointF(8.0, 11.0), QPointF(13.0, 6.0)}));
        break;
    case FaceplateSymbol::checkmark:
        p.setPen(QPen(c, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6.0, 12.0), QPointF(13.5, 3.5)}));
        break;
    case FaceplateSymbol::play: {
        QPainterPath triangle;
        triangle.addPolygon(QPolygonF({QPointF(4.0, 2.0), QPointF(14.0, 8.0), QPointF(4.0, 14.0)}));
        triangle.closeSubpath();
        p.fillPath(triangle, c);
        break;
    }
    case FaceplateSymbol::pause: {
        // Two bars with a clear gap, never mistaken for the stop square.
        QPainterPath bars;
        bars.addRoundedRect(QRectF(3.0, 2.5, 3.5, 11.0), 1.0, 1.0);
        bars.addRoundedRect(QRectF(9.5, 2.5, 3.5, 11.0), 1.0, 1.0);
        p.fillPath(bars, c);
        break;
    }
    case FaceplateSymbol::stop: {
        QPainterPath square;
        square.addRoundedRect(QRectF(2.5, 2.5, 11.0, 11.0), 1.5, 1.5);
        p.fillPath(square, c);
        break;
    }
    case FaceplateSymbol::opticalDisc:
        p.setPen(line);
        // The stroke adds half its width outside the radius: 6.5 + 0.8 = 7.3, which still fits the
        // 8 units from centre to grid edge.
        p.drawEllipse(QPointF(8.0, 8.0), 6.5, 6.5);
        p.setPen(thin);
        p.drawEllipse(QPointF(8.0, 8.0), 2.0, 2.0);
        // A glint on the upper left, from 100° to 160°, at radius 4.5 between the hub and the rim.
        p.drawArc(QRectF(3.5, 3.5, 9.0, 9.0), 100 * 16, 60 * 16);
        break;
    case FaceplateSymbol::recordCircle:
        p.setPen(line);
        p.drawEllipse(QPointF(8.0, 8.0), 6.5, 6.5);
        // Without a pen the dot keeps its radius of 3.5, leaving a clear ring of 2.2 up to the
        // rim's inner edge at 5.7.
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(8.0, 8.0), 3.5, 3.5);
        break;
    case FaceplateSymbol::gear: {
        QPainterPath gear;
        const int teeth = 8;
        // Two vertices per tooth, 22.5° apart, alternate between the tip radius 7.0 and the root
        // radius 5.4. For i = 0 the point is (15, 8); for i = 1 it is about (12.99, 10.07).
        for (int i = 0; i < teeth * 2; ++i) {
            const double a = i * std::numbers::pi / teeth;
            const double r = (i % 2 == 0) ? 7.0 : 5.4;
            const QPointF pt(8.0 + r * std::cos(a), 8.0 + r * std::sin(a));
            if (i == 0)
                gear.moveTo(pt);
            else
                gear.lineTo(pt);
        }
        gear.closeSubpath();
        gear.addEllipse(QPointF(8.0, 8.0), 2.2, 2.2);
        // The hub lies inside both the toothed outline and the ellipse, an even count, so this
        // rule leaves it as a hole.
        gear.setFillRule(Qt::OddEvenFill);
        p.fillPath(gear, c);
        break;
    }
    case FaceplateSymbol::sliders:
        p.setPen(thin);
        for (int i = 0; i < 3; ++i) {
            // Gives y = 3.5, 8.0 and 12.5; the knob centres below repeat these values and must
            // move with them.
            const double y = 3.5 + i * 4.5;
            p.drawLine(QPointF(1.5, y), QPointF(14.5, y));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(10.5, 3.5), 2.0, 2.0);
        p.drawEllipse(QPointF(5.0, 8.0), 2.0, 2.0);
        p.drawEllipse(QPointF(9.0, 12.5), 2.0, 2.0);
        break;
    case FaceplateSymbol::arrowClockwise:
        p.setPen(line);
        // The negative span runs clockwise, from 80° through 300° to 140°, which leaves a gap of
        // 60° near the top.
        p.drawArc(QRectF(2.5, 2.5, 11.0, 11.0), 80 * 16, -300 * 16);
        p.drawPolyline(QPolygonF({QPointF(6.5, 0.8), QPointF(9.3, 2.6), QPointF(7.0, 5.0)}));
        break;
    case FaceplateSymbol::wrenchAndScrewdriver: {
        p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.0, 13.0), QPointF(10.0, 6.0));
        p.drawLine(QPointF(3.5, 3.5), QPointF(13.0, 13.0));
        p.setPen(line);
        // Runs from 200° through 270° to 110°, so the ring stays open for 90° towards the upper
        // left.
        p.drawArc(QRectF(9.0, 1.5, 5.5, 5.5), 200 * 16, 270 * 16);
        p.drawLine(QPointF(2.0, 2.0), QPointF(4.5, 4.5));
        break;
    }
    case FaceplateSymbol::plus:
        p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8.0, 2.5), QPointF(8.0, 13.5));
        p.drawLine(QPointF(2.5, 8.0), QPointF(13.5, 8.0));
        break;
    case FaceplateSymbol::folder: {
        p.setPen(thin);
        QPainterPath folder;
        folder.moveTo(1.5, 4.0);
        folder.lineTo(1.5, 13.0);
        folder.lineTo(14.5, 13.0);
        folder.lineTo(14.5, 5.5);
        folder.lineTo(7.5, 5.5);
        folder.lineTo(6.0, 3.5);
        folder.lineTo(2.0, 3.5);
        // Closing joins (2.0, 3.5) to the start at (1.5, 4.0), which bevels the tab's corner.
        folder.closeSubpath();
        p.drawPath(folder);
        p.drawLine(QPointF(1.5, 7.0), QPointF(14.5, 7.0));
        break;
    }
    case FaceplateSymbol::externalDrive:
        p.setPen(thin);
        p.drawRoundedRect(QRectF(1.5, 4.5, 13.0, 7.0), 1.5, 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(11.5, 8.0), 1.0, 1.0);
        break;
    case FaceplateSymbol::xmark:
        p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
        break;
    case FaceplateSymbol::trash:
        p.setPen(thin);
        p.drawLine(QPointF(2.5, 4.0), QPointF(13.5, 4.0));
        p.drawLine(QPointF(6.0, 4.0), QPointF(6.5, 2.0));
        p.drawLine(QPointF(6.5, 2.0), QPointF(9.5, 2.0));
        p.drawLine(QPointF(9.5, 2.0), QPointF(10.0, 4.0));
        p.drawRoundedRect(QRectF(4.0, 4.0, 8.0, 10.5), 1.2, 1.2);
        p.drawLine(QPointF(6.7, 6.5), QPointF(6.7, 12.0));
        p.drawLine(QPointF(9.3, 6.5), QPointF(9.3, 12.0));
        break;
    case FaceplateSymbol::ellipsis:
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Centres 4.5 apart with a radius of 1.4 leave gaps of 1.7 between the dots.
        for (double x : {3.5, 8.0, 12.5})
            p.drawEllipse(QPointF(x, 8.0), 1.4, 1.4);
        break;
    case FaceplateSymbol::lockFill: {
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        // The upper half of an ellipse centred at y = 5.8. The two lines carry its ends down to
        // 7.5, past the body's top at 7.0, so no gap shows between shackle and body.
        p.drawArc(QRectF(5.0, 1.8, 6.0, 8.0), 0, 180 * 16);
        p.drawLine(QPointF(5.0, 5.8), QPointF(5.0, 7.5));
        p.drawLine(QPointF(11.0, 5.8), QPointF(11.0, 7.5));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(3.0, 7.0, 10.0, 7.5), 1.5, 1.5);
        break;
    }
    }
}

} // namespace

void paintFaceplateSymbol(QPainter& painter, FaceplateSymbol symbol, const QRectF& box, const QColor& colour)
{
    // The shorter side decides, so the symbol is never stretched: a 40 × 20 box gives a symbol of
    // side 20.
    const double side = std::min(box.width(), box.height());
    // An empty box has no usable scale; leaving before save() keeps save and restore paired.
    if (side <= 0.0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The move must come before the scaling, as its distance is in the caller's units. For a box
    // at (10, 10) sized 40 × 20, the grid's origin lands on (20, 10), the scale is 1.25 and grid
    // point (8, 8) falls on the box's centre, (30, 20).
    painter.translate(box.center() - QPointF(side / 2.0, side / 2.0));
    painter.scale(side / 16.0, side / 16.0);
    drawOnGrid(painter, symbol, colour);
    painter.restore();
}

QIcon faceplateSymbolIcon(FaceplateSymbol symbol, const QColor& colour, int size)
{
    QIcon icon;
    // One pixmap for ordinary screens and one for double density: size 16 gives 16 and 32 pixels a
    // side.
    for (qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * scale);
        // With the ratio set before painting starts, the painter works in logical units, so the
        // same size × size box fills either pixmap.
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap's contents are undefined until filled.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paintFaceplateSymbol(painter, symbol, QRectF(0, 0, size, size), colour);
        // Painting has to end before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace quorvel
