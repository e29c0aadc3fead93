#include "capture/ui/capture_panel.h"

#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvel {

namespace {

FaceplateTitledCard::Look cardLook(bool compact)
{
    const CapturePanel::Metrics m = CapturePanel::metrics(compact);
    return {.titleSize = m.titleSize, .spacing = m.spacing, .margin = m.margin, .outlineInside = false};
}

} // namespace

CapturePanel::Metrics CapturePanel::metrics(bool compact)
{
    return compact ? Metrics {15, 8, 14} : Metrics {17, 14, 18};
}

CapturePanel::CapturePanel(QString title, std::optional<QString> trailingLabel, bool compact, QWidget* content,
    QWidget* parent)
    : FaceplateTitledCard(title, cardLook(compact), parent), title_(std::move(title)), compact_(compact),
      content_(content)
{
    QLabel* const titleText = titleLabel();
    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(0);
    heading->addWidget(titleText, 0, Qt::AlignBottom);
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
        const int lift = std::max(0, titleText->fontMetrics().descent() - trailingLabel_->fontMetrics().descent());
        trailingLabel_->setContentsMargins(0, 0, 0, lift);
        heading->addWidget(trailingLabel_, 0, Qt::AlignBottom);
    }
    column()->addLayout(heading);
    // Content that asks for the width gets it; anything else keeps its own width at the leading edge.
    if (content_) {
        if (content_->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag)
            column()->addWidget(content_, 1);
        else
            column()->addWidget(content_, 1, Qt::AlignLeft);
    }
}

} // namespace quorvel
