#pragma once

// The faceplate's lamps: the round pilot light and the slim bar lamp inside a key.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace quorvel {

// How a lamp is drawn for a colour and a lit state; the glow is transparent when there is none.
struct LampAppearance {
    QColor fill;
    QColor outline;
    double outlineWidth = 1.0;
    QColor glow;
    double glowRadius = 0.0;
};

// What both lamps share: a colour and a lit state, repainted when either changes.
class LampWidget : public QWidget {
    Q_OBJECT
public:
    QColor colour() const { return colour_; }
    bool isLit() const { return lit_; }
    void setColour(const QColor& colour);
    void setLit(bool isLit);

protected:
    LampWidget(QColor colour, bool isLit, QWidget* parent);

    QColor colour_;
    bool lit_ = false;
};

class PilotLight : public LampWidget {
    Q_OBJECT
public:
    static constexpr double diameter = 8.0;
    static constexpr double glowRadius = 4.0;

    // The widget leaves room around the lamp for its glow; the lamp sits in its centre.
    explicit PilotLight(QColor colour = {}, bool isLit = false, QWidget* parent = nullptr);

    static LampAppearance appearance(const QColor& colour, bool isLit);
    // Draws the lamp, glow included, with its circle centred on `centre`.
    static void paint(QPainter& painter, QPointF centre, const QColor& colour, bool isLit);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ControlLamp : public LampWidget {
    Q_OBJECT
public:
    static constexpr double width = 4.0;
    static constexpr double height = 30.0;
    static constexpr double glowRadius = 3.0;

    explicit ControlLamp(QColor colour = {}, bool isLit = false, QWidget* parent = nullptr);

    static LampAppearance appearance(const QColor& colour, bool isLit);
    // Draws the bar lamp, glow included, into the 4 × 30 rectangle `lamp`.
    static void paint(QPainter& painter, const QRectF& lamp, const QColor& colour, bool isLit);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quorvel
