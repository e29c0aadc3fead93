/*
 * Paints two kinds of indicator lamp, a round one and a slim bar, each with a soft glow when lit.
 * For both, appearance() turns a colour and lit state into fills, outline and glow, and the static
 * paint() draws from that, so a lamp can also be drawn inside another widget's painting. The
 * widgets add only the stored state and a fixed size with room for the glow, and their setters
 * request a repaint when a value really changes.
 */
#include "ui/faceplate/pilot_light.h"

#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QPainter>

#include <cmath>

namespace quorvel {

namespace {

// Rounds up so that a fractional radius still gets a full pixel of room; 2.5 would give 3.
int glowMargin(double radius) { return static_cast<int>(std::ceil(radius)); }

} // namespace

LampWidget::LampWidget(QColor colour, bool isLit, QWidget* parent)
    : QWidget(parent)
    , colour_(colour)
    , lit_(isLit)
{
    // Only the lamp and its glow are painted, so what lies behind must show through the rest of
    // the square.
    setAttribute(Qt::WA_TranslucentBackground);
}

void LampWidget::setColour(const QColor& colour)
{
    if (colour_ == colour)
        return;
    colour_ = colour;
    update();
}

void LampWidget::setLit(bool isLit)
{
    if (lit_ == isLit)
        return;
    lit_ = isLit;
    update();
}

PilotLight::PilotLight(QColor colour, bool isLit, QWidget* parent)
    : LampWidget(colour, isLit, parent)
{
    // 8 for the lamp and 4 on either side for the glow make 16; sizeHint() repeats the same sum.
    const int side = static_cast<int>(diameter) + 2 * glowMargin(glowRadius);
    setFixedSize(side, side);
}

LampAppearance PilotLight::appearance(const QColor& colour, bool isLit)
{
    LampAppearance a;
    a.fill = isLit ? colour : FaceplatePalette::withOpacity(colour, 0.17);
    a.outline = FaceplatePalette::withOpacity(colour, isLit ? 0.9 : 0.3);
    a.outlineWidth = 1.0;
    a.glow = isLit ? FaceplatePalette::withOpacity(colour, 0.8) : QColor(Qt::transparent);
    a.glowRadius = isLit ? glowRadius : 0.0;
    return a;
}

// Draws from back to front: glow, fill, ring. The painter's state is saved and restored because it
// may belong to another widget.
void PilotLight::paint(QPainter& painter, QPointF centre, const QColor& colour, bool isLit)
{
    const LampAppearance a = appearance(colour, isLit);
    const double r = diameter / 2.0;
    QPainterPath circle;
    circle.addEllipse(centre, r, r);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintSoftShadow(painter, circle, a.glow, a.glowRadius);
    painter.fillPath(circle, a.fill);
    QPainterPath ring;
    // The radius shrinks by half the pen width, 4 to 3.5, so the ring covers 3 to 4 and stays
    // within the lamp.
    ring.addEllipse(centre, r - a.outlineWidth / 2.0, r - a.outlineWidth / 2.0);
    painter.strokePath(ring, QPen(a.outline, a.outlineWidth));
    painter.restore();
}

QSize PilotLight::sizeHint() const
{
    const int side = static_cast<int>(diameter) + 2 * glowMargin(glowRadius);
    return {side, side};
}

void PilotLight::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Converted to QRectF first, since the integer centre of a 16-wide rectangle is 7 and the lamp
    // would sit off the true centre of 8.
    paint(painter, QRectF(rect()).center(), colour_, lit_);
}

ControlLamp::ControlLamp(QColor colour, bool isLit, QWidget* parent)
    : LampWidget(colour, isLit, parent)
{
    // Inside the constructor this virtual call runs ControlLamp's own version, giving 10 × 36.
    setFixedSize(sizeHint());
}

LampAppearance ControlLamp::appearance(const QColor& colour, bool isLit)
{
    LampAppearance a;
    a.fill = FaceplatePalette::withOpacity(colour, isLit ? 0.95 : 0.48);
    a.outline = FaceplatePalette::withOpacity(colour, isLit ? 0.9 : 0.35);
    a.outlineWidth = 0.75;
    a.glow = isLit ? FaceplatePalette::withOpacity(colour, 0.45) : QColor(Qt::transparent);
    a.glowRadius = isLit ? glowRadius : 0.0;
    return a;
}

void ControlLamp::paint(QPainter& painter, const QRectF& lamp, const QColor& colour, bool isLit)
{
    const LampAppearance a = appearance(colour, isLit);
    const QPainterPath shape = faceplateRoundedRect(lamp, 1.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintSoftShadow(painter, shape, a.glow, a.glowRadius);
    painter.fillPath(shape, a.fill);
    // An inset of 0.375 keeps the outline inside the lamp, and the corner radius drops with it
    // from 1.5 to 1.125.
    const double inset = a.outlineWidth / 2.0;
    painter.strokePath(faceplateRoundedRect(lamp.adjusted(inset, inset, -inset, -inset), 1.5 - inset),
                       QPen(a.outline, a.outlineWidth));
    painter.restore();
}

QSize ControlLamp::sizeHint() const
{
    const int m = glowMargin(glowRadius);
    return {static_cast<int>(width) + 2 * m, static_cast<int>(height) + 2 * m};
}

void ControlLamp::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Here width and height are the lamp's constants, which hide QWidget's functions of the same
    // name. The widget's centre (5, 18) less (2, 15) puts the lamp at (3, 3), with 3 left on every
    // side for the glow.
    const QRectF lamp(QRectF(rect()).center() - QPointF(width / 2.0, height / 2.0), QSizeF(width, height));
    paint(painter, lamp, colour_, lit_);
}

} // namespace quorvel
