/*
 * Paints and sizes a push key with an optional lamp, symbol and second line. HardwareButtonStyle
 * holds the look as plain functions of state, and paintKey blends between the resting and pressed
 * looks. HardwareButton turns Qt's down state into pressAmount_ through followDownState, and that
 * one number drives face, shadow and label position. labelSize() serves both the size hint and the
 * painting, so the two have to agree on spacing.
 */
#include "ui/faceplate/hardware_button.h"

#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/pilot_light.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double kLampRowSpacing = 9.0;
constexpr double kCentredRowSpacing = 8.0;
constexpr double kLampSymbolSize = 13.0;
constexpr double kCentredSymbolSize = 15.0;
constexpr double kLineSpacing = 1.0;
// Extra width after the label on keys with a lamp; labelSize() counts it, while paintLabel leaves
// it empty.
constexpr double kLampTrailingSpace = 4.0;

// Measuring and painting both take their fonts from these two functions, so the measured text is
// the text drawn.
QFont firstLineFont() { return faceplateFont(11, QFont::Bold, FaceplateFontDesign::standard, 1.0); }
QFont secondLineFont() { return faceplateFont(8, QFont::Medium, FaceplateFontDesign::monospaced); }

// Blends channel by channel, alpha included: t = 0 gives a, t = 1 gives b. The caller keeps t
// within that range.
QColor mix(const QColor& a, const QColor& b, double t)
{
    const auto lerp = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}

} // namespace

HardwareKeyFace HardwareButtonStyle::faceGradient(bool pressed, bool latched)
{
    // Latched and pressed share one face, so pressing a latched key changes its position but not
    // its colours.
    if (pressed || latched)
        return {FaceplatePalette::withOpacity(FaceplatePalette::nearBlack(), 0.92),
                FaceplatePalette::withOpacity(FaceplatePalette::graphite(), 0.85)};
    return {FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.8), FaceplatePalette::graphite()};
}

HardwareKeyShadow HardwareButtonStyle::shadow(bool pressed, bool latched)
{
    if (pressed || latched)
        return {0.2, 1.0, {0.0, 0.0}};
    return {0.55, 3.0, {0.0, 2.0}};
}

QColor HardwareButtonStyle::foreground(bool enabled)
{
    return enabled ? FaceplatePalette::cream() : FaceplatePalette::dimGrey();
}

double HardwareButtonStyle::opacity(bool enabled) { return enabled ? 1.0 : disabledOpacity; }

QPointF HardwareButtonStyle::offset(bool pressed) { return pressed ? QPointF(0.0, 1.0) : QPointF(0.0, 0.0); }

QMarginsF HardwareButtonStyle::shadowMargins()
{
    // The resting shadow is the larger one, radius 3 and offset 2 against radius 1 and no offset,
    // so its reach covers the pressed state too.
    const HardwareKeyShadow rest = shadow(false, false);
    const QMarginsF reach = softShadowReach(rest.radius, rest.offset);
    // The pressed face moves down by one point as well.
    return {reach.left(), reach.top(), reach.right(), std::max(reach.bottom(), offset(true).y())};
}

void HardwareButtonStyle::paintKey(QPainter& painter, const QRectF& face, bool latched, double pressAmount)
{
    // Clamped because values outside 0 to 1 could push colour channels and opacity out of range.
    const double t = std::clamp(pressAmount, 0.0, 1.0);
    const HardwareKeyFace from = faceGradient(false, latched);
    const HardwareKeyFace to = faceGradient(true, latched);
    // Halfway down, an unlatched key has opacity 0.375, radius 2 and a shadow offset of 1. For a
    // latched key both ends are equal and the blend changes nothing.
    const HardwareKeyShadow s0 = shadow(false, latched);
    const HardwareKeyShadow s1 = shadow(true, latched);
    const QRectF moved = face.translated(offset(true) * t);
    const QPainterPath shape = faceplateRoundedRect(moved, cornerRadius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double shadowOpacity = s0.opacity + (s1.opacity - s0.opacity) * t;
    paintSoftShadow(painter, shape, QColor::fromRgbF(0, 0, 0, static_cast<float>(shadowOpacity)),
                    s0.radius + (s1.radius - s0.radius) * t, s0.offset + (s1.offset - s0.offset) * t);

    // The gradient is tied to the moved face, so the shading travels with the key instead of
    // sliding across it.
    QLinearGradient fill(moved.topLeft(), moved.bottomLeft());
    fill.setColorAt(0.0, mix(from.top, to.top, t));
    fill.setColorAt(1.0, mix(from.bottom, to.bottom, t));
    painter.fillPath(shape, fill);
    // Half a point inwards keeps the one-point outline within the face, with the corner radius
    // reduced to match.
    painter.strokePath(faceplateRoundedRect(moved.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5),
                       QPen(FaceplatePalette::edge(), 1.0));
    painter.restore();
}

HardwareButton::HardwareButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Keys take focus from the keyboard only, so the ring shows where Tab went, not after clicks.
    setFocusPolicy(Qt::TabFocus);
    pressAnimation_ = new QVariantAnimation(this);
    pressAnimation_->setDuration(HardwareButtonStyle::pressAnimationMilliseconds);
    pressAnimation_->setEasingCurve(QEasingCurve::OutQuad);
    // Each animation step stores the new amount and asks for a repaint; paintEvent only reads it.
    connect(pressAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pressAmount_ = value.toDouble();
        update();
    });
    // Both signals lead to the same slot, which reads isDown() itself, so it does not matter which
    // one fired.
    connect(this, &QAbstractButton::pressed, this, &HardwareButton::followDownState);
    connect(this, &QAbstractButton::released, this, &HardwareButton::followDownState);
}

void HardwareButton::setLatched(bool latched)
{
    if (latched_ == latched)
        return;
    latched_ = latched;
    // Latching alters colours and shadow but not the size, so a repaint is enough.
    update();
}

void HardwareButton::setSecondaryText(const QString& text)
{
    if (secondaryText_ == text)
        return;
    secondaryText_ = text;
    // The size hint depends on this text, so the layout is told as well as the painter.
    updateGeometry();
    update();
}

void HardwareButton::setSymbol(std::optional<FaceplateSymbol> symbol, const QColor& colour, double opacity)
{
    symbol_ = symbol;
    symbolColour_ = colour;
    symbolOpacity_ = opacity;
    updateGeometry();
    update();
}

void HardwareButton::setLamp(std::optional<QColor> colour, bool isLit)
{
    lampColour_ = colour;
    lampLit_ = isLit;
    updateGeometry();
    update();
}

void HardwareButton::reserveWidthFor(const QStringList& firstLines, const QStringList& secondLines)
{
    reservedFirstLines_ = firstLines;
    reservedSecondLines_ = secondLines;
    updateGeometry();
}

void HardwareButton::setReducesMotion(bool reduce)
{
    reduceMotion_ = reduce;
    // Usually returns at once when the key is settled, as the amount already matches the down
    // state.
    followDownState();
}

void HardwareButton::followDownState()
{
    const bool down = isDown();
    // Nothing to do if the shown state is current and the amount has arrived or is on its way.
    // Without the running check, a repeated call in mid-press would restart the animation.
    if (down == shownDown_ && (pressAnimation_->state() == QAbstractAnimation::Running
                               || pressAmount_ == (down ? 1.0 : 0.0)))
        return;
    shownDown_ = down;
    const double target = down ? 1.0 : 0.0;
    pressAnimation_->stop();
    // The animation is already stopped here, so no late step can overwrite the final amount.
    if (reduceMotion_) {
        pressAmount_ = target;
        update();
        return;
    }
    // Starts from the current amount, not from an end: a key released at 0.6 rises from 0.6
    // without a jump.
    pressAnimation_->setStartValue(pressAmount_);
    pressAnimation_->setEndValue(target);
    pressAnimation_->start();
}

QSizeF HardwareButton::labelSize() const
{
    const QFontMetricsF first(firstLineFont());
    const QFontMetricsF second(secondLineFont());
    // Width is the largest of the current and the reserved texts, each measured in its own line's
    // font, so a current text longer than the reserved ones still fits.
    double textWidth = first.horizontalAdvance(text());
    double textHeight = first.height();
    for (const QString& line : reservedFirstLines_)
        textWidth = std::max(textWidth, first.horizontalAdvance(line));
    for (const QString& line : reservedSecondLines_)
        textWidth = std::max(textWidth, second.horizontalAdvance(line));
    // Reserved second lines claim the row's height even while the second text is empty, so the key
    // does not grow when it appears.
    if (!secondaryText_.isEmpty() || !reservedSecondLines_.isEmpty()) {
        textWidth = std::max(textWidth, second.horizontalAdvance(secondaryText_));
        textHeight += kLineSpacing + second.height();
    }
    double width = textWidth;
    double height = textHeight;
    // These sums must follow the steps of x in paintLabel. Beyond what is painted, a lamp key gets
    // 9 + 4 = 13 points of free space after its widest text.
    if (lampColour_) {
        width += ControlLamp::width + kLampRowSpacing + kLampTrailingSpace;
        height = std::max(height, ControlLamp::height);
        if (symbol_)
            width += kLampSymbolSize + kLampRowSpacing;
        width += kLampRowSpacing;
    } else if (symbol_) {
        width += kCentredSymbolSize + kCentredRowSpacing;
        height = std::max(height, kCentredSymbolSize);
    }
    return {width, height};
}

QSize HardwareButton::sizeHint() const
{
    const QSizeF label = labelSize();
    const QMargins shadow = ceilMargins(HardwareButtonStyle::shadowMargins());
    // Padding applies to the width only; the height is the label's or 50 points, whichever is
    // larger.
    const double faceWidth = label.width() + 2.0 * HardwareButtonStyle::horizontalPadding;
    const double faceHeight = std::max(label.height(), HardwareButtonStyle::minimumHeight);
    return {static_cast<int>(std::ceil(faceWidth)) + shadow.left() + shadow.right(),
            static_cast<int>(std::ceil(faceHeight)) + shadow.top() + shadow.bottom()};
}

// With the minimum equal to the hint, layouts do not squeeze a key below its label.
QSize HardwareButton::minimumSizeHint() const { return sizeHint(); }

void HardwareButton::changeEvent(QEvent* event)
{
    // Label colour and overall opacity both depend on the enabled state.
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

void HardwareButton::paintEvent(QPaintEvent*)
{
    // A press the signals did not report (the pointer leaving a held key) still moves the face.
    if (isDown() != shownDown_)
        followDownState();

    // The face is whatever remains of the widget after the shadow's room, so a widened key gets a
    // wider face.
    const QRectF face = QRectF(rect()) - HardwareButtonStyle::shadowMargins();
    // Shared by the enabled and the faded path, so both draw the same layers in the same order:
    // key, label, then focus ring.
    const auto paintWhole = [&](QPainter& painter) {
        HardwareButtonStyle::paintKey(painter, face, latched_, pressAmount_);
        // Repeats the shift paintKey applies to the face, so label and ring sink together with it.
        const QRectF moved = face.translated(HardwareButtonStyle::offset(true) * pressAmount_);
        paintLabel(painter, moved);
        if (hasFocus())
            paintFocusRing(painter, moved.adjusted(1.0, 1.0, -1.0, -1.0), HardwareButtonStyle::cornerRadius - 1.0);
    };
    QPainter painter(this);
    if (isEnabled()) {
        paintWhole(painter);
        return;
    }
    // The key fades as one picture; fading each layer alone would let the shadow show through the face.
    paintFaded(painter, rect(), HardwareButtonStyle::opacity(false), paintWhole);
}

void HardwareButton::paintLabel(QPainter& painter, const QRectF& face) const
{
    const QColor foreground = HardwareButtonStyle::foreground(isEnabled());
    const QRectF inner = face.adjusted(HardwareButtonStyle::horizontalPadding, 0.0,
                                       -HardwareButtonStyle::horizontalPadding, 0.0);
    const QSizeF label = labelSize();
    const double spacing = lampColour_ ? kLampRowSpacing : kCentredRowSpacing;
    // The centred block uses the reserved width, not that of the current words: with a block of 80
    // around a centre of 60, text starts at x = 20 and stays there when a shorter word replaces
    // it.
    double x = lampColour_ ? inner.left() : inner.center().x() - label.width() / 2.0;
    const double midY = inner.center().y();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (lampColour_) {
        ControlLamp::paint(painter, QRectF(x, midY - ControlLamp::height / 2.0, ControlLamp::width, ControlLamp::height),
                           *lampColour_, lampLit_);
        x += ControlLamp::width + spacing;
    }
    if (symbol_) {
        // The size and the gap both switch on the lamp, matching the two branches in labelSize().
        const double size = lampColour_ ? kLampSymbolSize : kCentredSymbolSize;
        paintFaceplateSymbol(painter, *symbol_, QRectF(x, midY - size / 2.0, size, size),
                             FaceplatePalette::withOpacity(symbolColour_, symbolOpacity_));
        x += size + spacing;
    }

    const QFontMetricsF first(firstLineFont());
    const QFontMetricsF second(secondLineFont());
    // Only lines actually shown count here, so a single line sits in the middle even where a
    // second one is reserved.
    double columnHeight = first.height();
    if (!secondaryText_.isEmpty())
        columnHeight += kLineSpacing + second.height();
    double y = midY - columnHeight / 2.0;
    painter.setFont(firstLineFont());
    painter.setPen(foreground);
    // drawText at a point expects the baseline, so the ascent is added to the line's top.
    painter.drawText(QPointF(x, y + first.ascent()), text());
    if (!secondaryText_.isEmpty()) {
        y += first.height() + kLineSpacing;
        painter.setFont(secondLineFont());
        painter.setPen(FaceplatePalette::labelGrey());
        painter.drawText(QPointF(x, y + second.ascent()), secondaryText_);
    }
    painter.restore();
}

} // namespace quorvel
