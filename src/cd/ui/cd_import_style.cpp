/*
 * Gives the CD window's controls their fonts, colours and painting, built on the faceplate's
 * palette and helpers. The stock Qt widgets are restyled in place, the text field and check box by
 * style sheet and the disclosure button by palette. The card arranges a title, an optional detail
 * and its content, while the button and the badge paint themselves. Those two measure their text
 * in sizeHint and draw it in paintEvent with the same font, so a change of font or padding has to
 * suit both.
 */
#include "cd/ui/cd_import_style.h"

#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QFontMetricsF>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace quorvel {

namespace {

// Rounds up, so a text measured at 61.2 gets 62 pixels; rounding down would leave its last letter
// short of room.
int ceilInt(double v)
{
    return static_cast<int>(std::ceil(v));
}

// A ring in the faceplate's focus colour, kept transparent without focus so nothing moves.
QString focusRing(const QString& selector)
{
    // The sheet takes the colour as four whole numbers, alpha included, since name() on its own
    // would drop the opacity. Both rules keep the 2px border and only its colour changes with the
    // focus.
    const QColor ring = FaceplatePalette::withOpacity(FaceplatePalette::cream(), 0.85);
    return QStringLiteral("%1 { border: 2px solid transparent; border-radius: 4px; padding: 1px; }"
                          "%1:focus { border-color: rgba(%2, %3, %4, %5); }")
        .arg(selector)
        .arg(ring.red())
        .arg(ring.green())
        .arg(ring.blue())
        .arg(ring.alpha());
}

} // namespace

QFont cdHeadlineFont()
{
    return faceplateFont(13, QFont::DemiBold);
}

QFont cdCalloutFont()
{
    return faceplateFont(12, QFont::Normal);
}

QFont cdCaptionFont()
{
    return faceplateFont(10, QFont::Normal);
}

// Built on the first call and kept for the life of the program, so callers may hold the reference.
// In 8-bit terms it is 255, 149, 0.
const QColor& cdWarningColour()
{
    static const QColor orange = QColor::fromRgbF(1.0f, 0.584f, 0.0f);
    return orange;
}

// Replaces whatever style sheet the field had. The border is 1px wide with or without focus, so
// focusing recolours it without shifting the text.
void styleCDTextField(QLineEdit* field)
{
    field->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 5px; padding: 3px 6px;"
                       " selection-background-color: %4; selection-color: %5; }"
                       "QLineEdit:focus { border-color: %4; }"
                       "QLineEdit:disabled { color: %6; }")
            .arg(FaceplatePalette::nearBlack().name(), FaceplatePalette::cream().name(), FaceplatePalette::edge().name(),
                 FaceplatePalette::amber().name(), FaceplatePalette::charcoal().name(),
                 FaceplatePalette::labelGrey().name()));
}

// Two sheets joined: each has its own placeholders starting at %1, and arg() here fills only the
// second. The second QCheckBox rule sets no border or padding, which would override the ring's.
void styleCDCheckBox(QCheckBox* box)
{
    // A ring of its own: with an ::indicator rule the style sheet paints the whole box, leaving out
    // the faceplate style's ring.
    box->setStyleSheet(focusRing(QStringLiteral("QCheckBox"))
                       + QStringLiteral("QCheckBox { color: %1; spacing: 8px; }"
                                        "QCheckBox:disabled { color: %2; }"
                                        "QCheckBox::indicator { width: 13px; height: 13px; border: 1px solid %3;"
                                        " border-radius: 3px; background: %4; }"
                                        "QCheckBox::indicator:checked { background: %5; border-color: %5; }")
                             .arg(FaceplatePalette::cream().name(), FaceplatePalette::labelGrey().name(),
                                  FaceplatePalette::edge().name(), FaceplatePalette::nearBlack().name(),
                                  FaceplatePalette::amber().name()));
}

void styleCDDisclosure(QToolButton* button)
{
    // In the popover's cream, like the rest of its text. Through the palette: any style sheet rule
    // would take the button's painting, focus ring and all, away from the faceplate style.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, FaceplatePalette::cream());
    // Has to follow the line above: setColor without a group writes every group, the disabled one
    // included, and would overwrite this grey with cream.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, FaceplatePalette::labelGrey());
    button->setPalette(palette);
}

// Without a detail no label is made and the stretch alone holds the title at the left; a null
// content leaves a card with just its header.
CDImportPanel::CDImportPanel(const QString& title, const std::optional<QString>& detail, QWidget* content,
                             QWidget* parent)
    : FaceplateTitledCard(title, {.titleSize = 17, .spacing = 14, .margin = kPadding, .outlineInside = true}, parent),
      content_(content)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(titleLabel(), 0, Qt::AlignTop);
    header->addSpacing(6);
    header->addStretch(1);
    if (detail) {
        detail_ = faceplateLabel(*detail, faceplateFont(12, QFont::Normal), FaceplatePalette::labelGrey(), this);
        // A long detail wraps beside the title instead of widening the card.
        detail_->setWordWrap(true);
        detail_->setAlignment(Qt::AlignRight | Qt::AlignTop);
        detail_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Same stretch factor as the spacer before it, so the two share the width the title leaves
        // over.
        header->addWidget(detail_, 1, Qt::AlignTop);
    }
    column()->addLayout(header);
    if (content_)
        column()->addWidget(content_);
}

// A press dims a plain button twice, by the thinner fill (0.55 to 0.32) and by the 0.8 opacity; a
// primary one changes by opacity alone. Disabled is tested first, so a disabled button gets
// kDisabledOpacity even while pressed.
CDImportButtonStyle::Look CDImportButtonStyle::look(bool enabled, bool pressed) const
{
    Look look;
    if (primary) {
        look.text = FaceplatePalette::charcoal();
        look.fill = FaceplatePalette::amber();
        look.stroke = FaceplatePalette::amber();
    } else {
        look.text = FaceplatePalette::cream();
        look.fill = FaceplatePalette::withOpacity(FaceplatePalette::edge(), pressed ? 0.32 : 0.55);
        look.stroke = FaceplatePalette::edge();
    }
    look.opacity = !enabled ? kDisabledOpacity : pressed ? 0.8 : 1.0;
    return look;
}

QFont CDImportButtonStyle::font()
{
    return faceplateFont(13, QFont::DemiBold);
}

CDImportButton::CDImportButton(const QString& title, bool primary, QWidget* parent)
    : QPushButton(title, parent), style_{primary}
{
    // In a dialog Qt makes push buttons auto-default, and Return typed in another field could then
    // press one. With both flags off, a button acts on Return only as its own key handling allows.
    setAutoDefault(false);
    setDefault(false);
    setFont(CDImportButtonStyle::font());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// Text width and height are each rounded up before the padding is added on both sides: a title
// 80.3 wide takes 81 plus twice kHorizontalPadding. The size policy is Fixed, so this is the size
// a layout gives it.
QSize CDImportButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return {ceilInt(metrics.horizontalAdvance(text())) + 2 * CDImportButtonStyle::kHorizontalPadding,
            ceilInt(metrics.height()) + 2 * CDImportButtonStyle::kVerticalPadding};
}

void CDImportButton::paintEvent(QPaintEvent*)
{
    const CDImportButtonStyle::Look look = currentLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Takes its painter as a parameter, hiding the outer one, so the same drawing serves directly
    // or through paintFaded. The focus ring is part of it and fades along with the face.
    const auto paintFace = [this, &look](QPainter& painter) {
        // A 1-wide pen straddles its path; half a pixel inwards the outline fills the outermost
        // pixel row instead of being cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = faceplateRoundedRect(box, CDImportButtonStyle::kRadius);
        painter.fillPath(shape, look.fill);
        painter.strokePath(shape, QPen(look.stroke, 1.0));
        painter.setFont(font());
        painter.setPen(look.text);
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus())
            paintFocusRing(painter, QRectF(rect()), CDImportButtonStyle::kRadius);
    };
    // Faded as one picture, so the fill never shows through the title.
    if (look.opacity < 1.0)
        paintFaded(painter, rect(), look.opacity, paintFace);
    else
        paintFace(painter);
}

CDImportBadge::CDImportBadge(const QString& title, const QColor& colour, QWidget* parent)
    : QWidget(parent), title_(title), colour_(colour)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The title is painted, not held by a label, so assistive tools learn it through this name;
    // setBadge keeps it in step.
    setAccessibleName(title);
}

// An unchanged badge returns early and costs no new layout or repaint. Otherwise updateGeometry
// lets the layout refit the new title's width, and update covers a change of colour alone.
void CDImportBadge::setBadge(const QString& title, const QColor& colour)
{
    if (title_ == title && colour_ == colour)
        return;
    title_ = title;
    colour_ = colour;
    setAccessibleName(title);
    updateGeometry();
    update();
}

// Hides QWidget::font(), so measuring and painting here both use this font and a setFont on the
// badge has no effect on them.
QFont CDImportBadge::font()
{
    return faceplateFont(10, QFont::DemiBold, FaceplateFontDesign::monospaced, 0.5);
}

QSize CDImportBadge::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // Leaves 9 pixels at each side and 5 above and below: a title 40.2 wide gives 41 + 18 = 59.
    return {ceilInt(metrics.horizontalAdvance(title_)) + 18, ceilInt(metrics.height()) + 10};
}

void CDImportBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = faceplateRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4.0);
    // One colour at three strengths: a tenth for the fill, three tenths for the outline, and as
    // given for the title.
    painter.fillPath(shape, FaceplatePalette::withOpacity(colour_, 0.1));
    painter.strokePath(shape, QPen(FaceplatePalette::withOpacity(colour_, 0.3), 1.0));
    painter.setFont(font());
    painter.setPen(colour_);
    painter.drawText(rect(), Qt::AlignCenter, title_);
}

} // namespace quorvel
