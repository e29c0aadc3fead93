#include "capture/ui/capture_panel.h"

#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

CapturePanel::Metrics CapturePanel::metrics(bool compact)
{
    return compact ? Metrics {15, 8, 14} : Metrics {17, 14, 18};
}

QMargins CapturePanel::shadowMargins()
{
    const QMarginsF m = softShadowReach(shadowRadius, shadowOffset);
    return {int(std::ceil(m.left())), int(std::ceil(m.top())), int(std::ceil(m.right())), int(std::ceil(m.bottom()))};
}

CapturePanel::CapturePanel(QString title, std::optional<QString> trailingLabel, bool compact, QWidget* content,
    QWidget* parent)
    : QWidget(parent), title_(std::move(title)), compact_(compact), content_(content)
{
    const Metrics m = metrics(compact);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(shadowMargins() + QMargins(m.margin, m.margin, m.margin, m.margin));
    column->setSpacing(m.spacing);

    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(0);
    titleLabel_ = new QLabel(title_, this);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(faceplateFont(m.titleSize, QFont::DemiBold, FaceplateFontDesign::rounded));
    titleLabel_->setAccessibleName(title_);
    heading->addWidget(titleLabel_, 0, Qt::AlignBottom);
    // The flexible space keeps at least 8 from the label; the row's 12 sits between the pieces.
    heading->addSpacing(12);
    heading->addStretch(1);
    heading->addSpacing(minimumTitleGap);
    if (trailingLabel) {
        heading->addSpacing(12);
        trailingLabel_ = faceplateLabel(*trailingLabel, faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey(),
            this);
        // Short labels keep to one line; a long one wraps rather than crowd the title.
        trailingLabel_->setWordWrap(trailingLabel_->fontMetrics().horizontalAdvance(*trailingLabel) > 240);
        trailingLabel_->setAlignment(Qt::AlignRight | Qt::AlignBottom);
        // Bottom alignment of the two texts with the smaller one lifted by the descent difference
        // puts both on one baseline.
        const int lift = std::max(0, titleLabel_->fontMetrics().descent() - trailingLabel_->fontMetrics().descent());
        trailingLabel_->setContentsMargins(0, 0, 0, lift);
        heading->addWidget(trailingLabel_, 0, Qt::AlignBottom);
    }
    column->addLayout(heading);
    // Content that asks for the width gets it; anything else keeps its own width at the leading edge.
    if (content_) {
        if (content_->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag)
            column->addWidget(content_, 1);
        else
            column->addWidget(content_, 1, Qt::AlignLeft);
    }
}

QRectF CapturePanel::cardRect() const
{
    return QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins()));
}

void CapturePanel::paintEvent(QPaintEvent*)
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
    painter.strokePath(shape, outline);
}

} // namespace quorvel
