/*
 * Builds a titled panel around a caller's widget and paints its shadow, gradient face and outline
 * by hand. The constructor fixes the layout once; from then on only painting runs. Both sides take
 * their inset from shadowMargins(), so the painted panel and the laid-out children stay aligned,
 * and the shadow has room inside the widget's own rectangle.
 */
#include "ui/faceplate/faceplate_section.h"

#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

namespace {

// Whole number on purpose: the constructor casts it to int, so a fraction would be dropped.
constexpr double kPadding = 12.0;
constexpr double kCornerRadius = 7.0;
// Radius and offset feed both the reserved margins and the painted shadow; change them here and
// the two stay in step.
constexpr double kShadowRadius = 3.0;
const QPointF kShadowOffset(0.0, 2.0);

QLabel* headerText(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // Plain text keeps a title containing markup characters from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// Rounded up to whole pixels, so the constructor's second ceilMargins changes nothing and the
// panel's edges fall on the pixel grid.
QMarginsF FaceplateSection::shadowMargins()
{
    const QMargins m = ceilMargins(softShadowReach(kShadowRadius, kShadowOffset));
    return {static_cast<qreal>(m.left()), static_cast<qreal>(m.top()), static_cast<qreal>(m.right()),
            static_cast<qreal>(m.bottom())};
}

// The strings are moved into the members, so the body must read title_ and trailingLabel_, not the
// parameters. A null content leaves just the header; otherwise the layout makes the section its
// parent.
FaceplateSection::FaceplateSection(QString title, std::optional<QString> trailingLabel, QWidget* content,
                                   QWidget* parent)
    : QWidget(parent)
    , title_(std::move(title))
    , trailingLabel_(std::move(trailingLabel))
    , content_(content)
{
    const QMargins shadow = ceilMargins(shadowMargins());
    auto* column = new QVBoxLayout(this);
    column->setSpacing(9);
    column->setContentsMargins(shadow.left() + static_cast<int>(kPadding), shadow.top() + static_cast<int>(kPadding),
                               shadow.right() + static_cast<int>(kPadding),
                               shadow.bottom() + static_cast<int>(kPadding));

    header_ = new QWidget(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    // Bottom alignment of two single-line labels puts their baselines close enough together.
    QLabel* titleLabel = headerText(title_, faceplateFont(10, QFont::Bold, FaceplateFontDesign::monospaced, 1.2),
                                    FaceplatePalette::cream(), header_);
    titleLabel->setAccessibleName(title_);
    row->addWidget(titleLabel, 0, Qt::AlignBottom);
    row->addStretch(1);
    // Tests presence, not text: an empty string still gets a label.
    if (trailingLabel_) {
        QLabel* trailing = headerText(*trailingLabel_,
                                      faceplateFont(8, QFont::Medium, FaceplateFontDesign::monospaced, 0.9),
                                      FaceplatePalette::withOpacity(FaceplatePalette::labelGrey(), 0.62), header_);
        // Lift the smaller text so both sit on one baseline.
        const QFontMetricsF big(titleLabel->font());
        const QFontMetricsF small(trailing->font());
        // With descents of 3.0 and 2.0, for example, the bottom margin is 1 pixel.
        trailing->setContentsMargins(0, 0, 0, static_cast<int>(std::lround(big.descent() - small.descent())));
        row->addWidget(trailing, 0, Qt::AlignBottom);
    }
    column->addWidget(header_);
    if (content_)
        column->addWidget(content_);
}

void FaceplateSection::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = QRectF(rect()) - shadowMargins();
    const QPainterPath shape = faceplateRoundedRect(panel, kCornerRadius);

    // Goes first, so that the face covers the part of the shadow beneath it.
    shadow_.paint(painter, shape, QColor::fromRgbF(0, 0, 0, 0.32f), kShadowRadius, kShadowOffset);

    QLinearGradient fill(panel.topLeft(), panel.bottomLeft());
    fill.setColorAt(0.0, FaceplatePalette::withOpacity(FaceplatePalette::graphite(), 0.98));
    fill.setColorAt(1.0, FaceplatePalette::withOpacity(FaceplatePalette::charcoal(), 0.94));
    painter.fillPath(shape, fill);

    QLinearGradient stroke(panel.topLeft(), panel.bottomLeft());
    stroke.setColorAt(0.0, FaceplatePalette::edge());
    stroke.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0.86f));
    // Half a point inside so the 1-point line lands on whole pixels of the panel's edge.
    painter.strokePath(faceplateRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5),
                       QPen(QBrush(stroke), 1.0));
}

} // namespace quorvel
