#pragma once

// The brushed dark backdrop of every window, with a screw in each corner.

#include <QPixmap>
#include <QWidget>

#include <vector>

class QPainter;

namespace quorvel {

class FaceplateBackground : public QWidget {
    Q_OBJECT
public:
    static constexpr double hairlineSpacing = 3.0;
    static constexpr double screwInset = 9.0;

    // A container: give it a layout and the window's content goes on top of the backdrop.
    explicit FaceplateBackground(QWidget* parent = nullptr);
    // Lays a backdrop edge to edge over the whole of `window` and returns it.
    static FaceplateBackground* fill(QWidget* window);

    // The y of every hairline for a backdrop of this height: 0.5, 3.5, 6.5, … below the height.
    static std::vector<double> hairlinePositions(double height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static void paintBackdrop(QPainter& painter, const QRectF& bounds);

    QPixmap picture_;
};

// The 9-point screw head in the backdrop's corners.
class FaceplateScrew {
public:
    static constexpr double diameter = 9.0;

    static void paint(QPainter& painter, QPointF topLeft);
};

} // namespace quorvel
