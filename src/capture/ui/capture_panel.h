#pragma once

// The titled card (FaceplateTitledCard) that frames every block of the album capture window: a
// heading row (title, flexible space, optional trailing label) above the caller's content.
// `compact` tightens the title, the gap and the margin; nothing else changes.

#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/faceplate_titled_card.h"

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

class CapturePanel : public FaceplateTitledCard {
    Q_OBJECT
public:
    static constexpr int minimumTitleGap = 8;

    struct Metrics {
        int titleSize;
        int spacing;
        int margin;
    };
    static Metrics metrics(bool compact);

    CapturePanel(QString title, std::optional<QString> trailingLabel, bool compact, QWidget* content,
        QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    bool isCompact() const { return compact_; }
    // Null when the panel has no trailing label.
    QLabel* trailingLabel() const { return trailingLabel_; }
    QWidget* content() const { return content_; }

private:
    QString title_;
    bool compact_;
    QLabel* trailingLabel_ = nullptr;
    QWidget* content_ = nullptr;
};

} // namespace quorvel
