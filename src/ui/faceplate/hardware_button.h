#pragma once

// The faceplate's raised keys: a lighter face at rest, a sunken dark face when pressed or latched.

#include "ui/faceplate/faceplate_symbols.h"

#include <QAbstractButton>
#include <QColor>
#include <QMarginsF>
#include <QPointF>
#include <QStringList>

#include <optional>

class QPainter;
class QVariantAnimation;

namespace quorvel {

struct HardwareKeyFace {
    QColor top;
    QColor bottom;
};

struct HardwareKeyShadow {
    double opacity = 0.0; // of black
    double radius = 0.0;
    QPointF offset;
};

// The key look, usable by any button's painting.
class HardwareButtonStyle {
public:
    static constexpr double cornerRadius = 5.0;
    static constexpr double horizontalPadding = 12.0;
    static constexpr double minimumHeight = 50.0;
    static constexpr double disabledOpacity = 0.62;
    static constexpr int pressAnimationMilliseconds = 80;

    // Top and bottom colour of the key face.
    static HardwareKeyFace faceGradient(bool pressed, bool latched);
    static HardwareKeyShadow shadow(bool pressed, bool latched);
    // Label colour: cream, or dim grey on a disabled key.
    static QColor foreground(bool enabled);
    // Opacity of the whole key.
    static double opacity(bool enabled);
    // A pressed key sinks one point.
    static QPointF offset(bool pressed);
    // Room a key needs around its face for its largest shadow.
    static QMarginsF shadowMargins();

    // Draws shadow, face and outline of a key whose face at rest is `face`, `pressAmount` of the
    // way (0 … 1) from resting to pressed. The caller moves the label by offset × pressAmount.
    static void paintKey(QPainter& painter, const QRectF& face, bool latched, double pressAmount);
};

class HardwareButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HardwareButton(const QString& text = {}, QWidget* parent = nullptr);

    // A latched key stands for a state that is on; it shows the sunken face without sinking.
    bool isLatched() const { return latched_; }
    void setLatched(bool latched);

    // A second, smaller line under the text.
    QString secondaryText() const { return secondaryText_; }
    void setSecondaryText(const QString& text);

    // The symbol before the text, in its own colour and opacity.
    void setSymbol(std::optional<FaceplateSymbol> symbol, const QColor& colour = {}, double opacity = 1.0);
    std::optional<FaceplateSymbol> symbol() const { return symbol_; }

    // A bar lamp at the leading edge; a key with a lamp lays out its label from the leading edge,
    // one without centres it.
    void setLamp(std::optional<QColor> colour, bool isLit = false);
    std::optional<QColor> lampColour() const { return lampColour_; }
    bool isLampLit() const { return lampLit_; }

    // Presses change the face at once instead of animating. Qt has no reduce-motion setting, so the
    // application sets this from the desktop's own; off by default.
    bool reducesMotion() const { return reduceMotion_; }
    void setReducesMotion(bool reduce);

    // Texts the key may show later: its size is that of the widest, so that a change of words
    // never moves the keys beside it.
    void reserveWidthFor(const QStringList& firstLines, const QStringList& secondLines);

    // How far the key shows as pressed: 0 at rest, 1 down.
    double pressAmount() const { return pressAmount_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void followDownState();
    QSizeF labelSize() const;
    void paintLabel(QPainter& painter, const QRectF& face) const;

    bool latched_ = false;
    QString secondaryText_;
    QStringList reservedFirstLines_;
    QStringList reservedSecondLines_;
    std::optional<FaceplateSymbol> symbol_;
    QColor symbolColour_;
    double symbolOpacity_ = 1.0;
    std::optional<QColor> lampColour_;
    bool lampLit_ = false;
    bool reduceMotion_ = false;
    double pressAmount_ = 0.0;
    bool shownDown_ = false;
    QVariantAnimation* pressAnimation_ = nullptr;
};

} // namespace quorvel
