#pragma once

// The titled card that frames every block of the album capture window: a heading row (title,
// flexible space, optional trailing label) above the caller's content, on a graphite-to-charcoal
// gradient with an edge outline and a soft drop shadow. `compact` tightens the title, the gap and
// the margin; nothing else changes.

#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace quorvel {

// A flat rounded panel without a shadow (rows, banners, the side card).
inline FaceplatePanel::Look plainPanelLook(double radius, const QColor& fill, const QColor& stroke)
{
    FaceplatePanel::Look look;
    look.radius = radius;
    look.fill = fill;
    look.stroke = stroke;
    return look;
}

class CapturePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 8.0;
    static constexpr double shadowRadius = 4.0;
    static constexpr double shadowOpacity = 0.3;
    static inline const QPointF shadowOffset {0.0, 3.0};
    static constexpr int minimumTitleGap = 8;

    struct Metrics {
        int titleSize;
        int spacing;
        int margin;
    };
    static Metrics metrics(bool compact);
    // The room kept around the card for its shadow; the card is the widget less these margins.
    static QMargins shadowMargins();

    CapturePanel(QString title, std::optional<QString> trailingLabel, bool compact, QWidget* content,
        QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    bool isCompact() const { return compact_; }
    QLabel* titleLabel() const { return titleLabel_; }
    // Null when the panel has no trailing label.
    QLabel* trailingLabel() const { return trailingLabel_; }
    QWidget* content() const { return content_; }
    // The card's own rectangle inside the widget.
    QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    bool compact_;
    QLabel* titleLabel_ = nullptr;
    QLabel* trailingLabel_ = nullptr;
    QWidget* content_ = nullptr;
    SoftShadowCache shadow_;
};

} // namespace quorvel
