#pragma once

// The titled card the album capture and the CD views frame their blocks with: a title above the
// owner's content on a graphite-to-charcoal gradient card with an edge outline and a soft drop
// shadow. The widget keeps room around the card for the shadow; margins count from the card.
// Owners lay out the heading row (the title label and what stands beside it) and the content in
// column().

#include "ui/faceplate/faceplate_painting.h"

#include <QMargins>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace quorvel {

class FaceplateTitledCard : public QWidget {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 8.0;
    static constexpr double shadowRadius = 4.0;
    static constexpr double shadowOpacity = 0.3;
    static inline const QPointF shadowOffset {0.0, 3.0};

    struct Look {
        int titleSize = 17; // semibold, rounded
        int spacing = 14;   // between the rows of the column
        int margin = 18;    // from the card's edge to the column
        // The outline's centre half a point inside the card's edge rather than on it.
        bool outlineInside = false;
    };

    FaceplateTitledCard(const QString& title, const Look& look, QWidget* parent = nullptr);

    // The room kept around the card for its shadow; the card is the widget less these margins.
    static QMargins shadowMargins();
    // The card's own rectangle inside the widget.
    QRectF cardRect() const;

    QLabel* titleLabel() const { return titleLabel_; }

protected:
    QVBoxLayout* column() const { return column_; }
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
    QLabel* titleLabel_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    SoftShadowCache shadow_;
};

} // namespace quorvel
