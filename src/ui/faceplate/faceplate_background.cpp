/*
 * Paints a dark gradient with faint horizontal lines and a screw in each corner, and can lay it
 * over a whole window. A paint event copies a cached pixmap, which is rebuilt only when the pixel
 * size or the scale has changed. The rebuild works in widget coordinates, from the base fill up
 * through gradient and lines to the screws.
 */
#include "ui/faceplate/faceplate_background.h"

#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTransform>
#include <QVBoxLayout>

namespace quorvel {

FaceplateBackground::FaceplateBackground(QWidget* parent)
    : QWidget(parent)
{
    // Tells Qt not to clear the widget before painting, so paintEvent() has to cover all of it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

FaceplateBackground* FaceplateBackground::fill(QWidget* window)
{
    // The window must not have a layout yet, as Qt does not replace an existing one. Adding the
    // backdrop makes the window its parent and owner.
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* backdrop = new FaceplateBackground;
    outer->addWidget(backdrop);
    return backdrop;
}

std::vector<double> FaceplateBackground::hairlinePositions(double height)
{
    std::vector<double> ys;
    // Zero, negative and NaN heights give no lines. The upper bound is exclusive: a height of 6.5
    // gives 0.5 and 3.5.
    if (!(height > 0.5))
        return ys;
    for (double y = 0.5; y < height; y += hairlineSpacing)
        ys.push_back(y);
    return ys;
}

void FaceplateBackground::paintEvent(QPaintEvent*)
{
    // Drawn once per size and scale, then copied: a status line changing over the backdrop would
    // otherwise restroke every hairline it crosses, and a large repaint costs tens of milliseconds.
    const qreal scale = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * scale).toSize();
    // Size alone is not enough: 200x100 at scale 1 and 100x50 at scale 2 both need 200x100 pixels.
    if (picture_.size() != pixels || picture_.devicePixelRatio() != scale) {
        picture_ = QPixmap(pixels);
        // Must be set before the painter opens, so that drawing in widget units fills the whole
        // pixmap.
        picture_.setDevicePixelRatio(scale);
        QPainter painter(&picture_);
        paintBackdrop(painter, rect());
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
}

void FaceplateBackground::paintBackdrop(QPainter& painter, const QRectF& bounds)
{
    // The top stop is not quite opaque; charcoal beneath keeps the window dark.
    painter.fillRect(bounds, FaceplatePalette::charcoal());
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setColorAt(0.0, FaceplatePalette::withOpacity(FaceplatePalette::charcoal(), 0.98));
    gradient.setColorAt(0.5, QColor::fromRgbF(0.065f, 0.075f, 0.08f));
    gradient.setColorAt(1.0, FaceplatePalette::charcoal());
    painter.fillRect(bounds, gradient);

    // One batch of lines rather than a widget per line.
    const std::vector<double> ys = hairlinePositions(bounds.height());
    QVector<QLineF> lines;
    lines.reserve(static_cast<qsizetype>(ys.size()));
    for (double y : ys)
        lines.append(QLineF(0.0, y, bounds.width(), y));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.012f), 0.5));
    painter.drawLines(lines);

    // Offset of a far screw's top left from the right or bottom edge: 9 + 9 = 18, so in a width of
    // 400 it spans 382 to 391.
    const double far = FaceplateScrew::diameter + screwInset;
    FaceplateScrew::paint(painter, {screwInset, screwInset});
    FaceplateScrew::paint(painter, {bounds.width() - far, screwInset});
    FaceplateScrew::paint(painter, {screwInset, bounds.height() - far});
    FaceplateScrew::paint(painter, {bounds.width() - far, bounds.height() - far});
}

void FaceplateScrew::paint(QPainter& painter, QPointF topLeft)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF head(topLeft, QSizeF(diameter, diameter));
    QPainterPath circle;
    circle.addEllipse(head);

    // The shadow falls under head and slot alike.
    QPainterPath slot;
    // Built around the origin so that it turns about its own centre. The transform applies the
    // rotation to the points first, about 25 degrees counterclockwise, and then moves them to the
    // centre of the head.
    slot.addRoundedRect(QRectF(-2.5, -0.5, 5.0, 1.0), 0.5, 0.5);
    QTransform turn;
    turn.translate(head.center().x(), head.center().y());
    turn.rotateRadians(-0.4363323);
    slot = turn.map(slot);
    paintSoftShadow(painter, circle, QColor::fromRgbF(0, 0, 0, 0.6f), 1.0, {0.0, 1.0});

    QLinearGradient face(head.topLeft(), head.bottomRight());
    face.setColorAt(0.0, FaceplatePalette::edge());
    face.setColorAt(1.0, FaceplatePalette::nearBlack());
    painter.fillPath(circle, face);
    painter.fillPath(slot, QColor::fromRgbF(0, 0, 0, 0.6f));
    painter.restore();
}

} // namespace quorvel
