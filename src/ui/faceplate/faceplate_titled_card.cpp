/*
 * Lays out and paints a framed card inside a larger widget. shadowMargins() ties the two together:
 * the constructor adds it to the column's margins and cardRect() takes it off the widget, so
 * content and painted card stay aligned. The title label is created here but not placed in the
 * column.
 */
#include "ui/faceplate/faceplate_titled_card.h"

#include "ui/faceplate/faceplate_palette.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

FaceplateTitledCard::FaceplateTitledCard(const QString& title, const Look& look, QWidget* parent)
    : QWidget(parent), look_(look)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(shadowMargins() + QMargins(look.margin, look.margin, look.margin, look.margin));
    column_->setSpacing(look.spacing);
    titleLabel_ = new QLabel(title, this);
    // Plain text keeps a title containing markup characters from being read as rich text.
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(faceplateFont(look.titleSize, QFont::DemiBold, FaceplateFontDesign::rounded));
    titleLabel_->setAccessibleName(title);
}

QMargins FaceplateTitledCard::shadowMargins()
{
    const QMarginsF m = softShadowReach(shadowRadius, shadowOffset);
    // Rounded up, since whole-number margins cut down would clip the shadow's edge.
    return {int(std::ceil(m.left())), int(std::ceil(m.top())), int(std::ceil(m.right())), int(std::ceil(m.bottom()))};
}

QRectF FaceplateTitledCard::cardRect() const
{
    return QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins()));
}

void FaceplateTitledCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    const QPainterPath shape = faceplateRoundedRect(card, cornerRadius);
    shadow_.paint(painter, shape, QColor::fromRgbF(0, 0, 0, shadowOpacity), shadowRadius, shadowOffset);

    QLinearGradient fill(card.topLeft(), card.bottomLeft());
    fill.setColorAt(0.0, FaceplatePalette::graphite());
    fill.setColorAt(1.0, FaceplatePalette::charcoal());
    painter.fillPath(shape, fill);

    QPen outline(FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.65), 1.0, Qt::SolidLine, Qt::FlatCap,
                 Qt::MiterJoin);
    outline.setMiterLimit(10.0);
    // A one-point line centred half a point inside stays wholly within the card; at 0 it straddles
    // the edge. The radius shrinks alike, from 8 to 7.5, to keep the corners concentric.
    const double inset = look_.outlineInside ? 0.5 : 0.0;
    painter.strokePath(faceplateRoundedRect(card.adjusted(inset, inset, -inset, -inset), cornerRadius - inset),
                       outline);
}

} // namespace quorvel
