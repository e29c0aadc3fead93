#pragma once

// The look every CD view shares: a titled card on a dark gradient, the CD windows' buttons (a
// normal and an amber primary variant) and a small outlined badge for state labels. They draw only
// with the faceplate colours and the colours passed in, and know nothing about the models.

#include "ui/faceplate/faceplate_titled_card.h"

#include <QColor>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace quorvel {

// Text sizes of the CD views, after the platform's text styles.
QFont cdHeadlineFont();
QFont cdCalloutFont();
QFont cdCaptionFont();
// The warning colour of the CD views (the system's orange).
const QColor& cdWarningColour();

// Rounded-border text fields and check boxes whose box shows on the dark card; a check box
// shows keyboard focus with a ring round it, as the faceplate's controls do.
void styleCDTextField(QLineEdit* field);
void styleCDCheckBox(QCheckBox* box);
// The "Advanced" disclosure of the drive settings: flat, in cream; the faceplate style draws its
// focus ring.
void styleCDDisclosure(QToolButton* button);

// A titled group (FaceplateTitledCard): 17-point semibold title, optional 12-point detail, the
// content below, stretched to the width offered.
class CDImportPanel : public FaceplateTitledCard {
    Q_OBJECT
public:
    static constexpr int kPadding = 18;
    static constexpr double kRadius = cornerRadius;

    CDImportPanel(const QString& title, const std::optional<QString>& detail, QWidget* content,
                  QWidget* parent = nullptr);

    QLabel* detailLabel() const { return detail_; } // null without a detail
    QWidget* content() const { return content_; }

private:
    QLabel* detail_ = nullptr;
    QWidget* content_ = nullptr;
};

// How a CD button is drawn in one state. `enabled` is the widget's effective state, so a disabled
// container shows the disabled look on every button inside it.
struct CDImportButtonStyle {
    bool primary = false;

    struct Look {
        QColor text;
        QColor fill;
        QColor stroke;
        double opacity = 1.0;
        bool operator==(const Look&) const = default;
    };
    Look look(bool enabled, bool pressed) const;

    static constexpr int kHorizontalPadding = 14;
    static constexpr int kVerticalPadding = 10;
    static constexpr double kRadius = 5.0;
    static QFont font();
};

// A push button drawn with CDImportButtonStyle. Never a default button: Return presses nothing.
class CDImportButton : public QPushButton {
    Q_OBJECT
public:
    explicit CDImportButton(const QString& title, bool primary = false, QWidget* parent = nullptr);
    const CDImportButtonStyle& buttonStyle() const { return style_; }
    // The look the button has right now.
    CDImportButtonStyle::Look currentLook() const { return style_.look(isEnabled(), isDown()); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CDImportButtonStyle style_;
};

// A small state label: the title, as given, in 10-point monospaced semibold, on a 10 % tint of its
// colour with a 30 % outline.
class CDImportBadge : public QWidget {
    Q_OBJECT
public:
    CDImportBadge(const QString& title, const QColor& colour, QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    const QColor& colour() const { return colour_; }
    void setBadge(const QString& title, const QColor& colour);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    static QFont font();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QColor colour_;
};

} // namespace quorvel
