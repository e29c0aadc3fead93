#pragma once

// The small painted pieces the windows share: wells and glass panels, symbols, the format
// badge, the pull-down picker, the emblem, the recovery button, the status console and the
// service panel's disclosure.

#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_symbols.h"

#include <QAbstractButton>
#include <QColor>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPainter;

namespace quorvel {

class PilotLight;

// A label in a faceplate font and colour.
QLabel* faceplateLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
void setLabelColour(QLabel* label, const QColor& colour);
// A one-link label in the faceplate's amber, without underline, that Tab reaches and Return follows
// as well as a click; its text is faceplateLinkText.
QLabel* faceplateLink(const QString& text, const QFont& font, QWidget* parent = nullptr);
QString faceplateLinkText(const QString& text);

// A box layout flush with its widget's edges; the faceplate spaces its parts by the gaps alone.
template <typename Layout>
Layout* flatLayout(QWidget* owner, int spacing)
{
    auto* layout = new Layout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A rounded panel behind its children: fill, 1-point outline and an optional soft shadow.
class FaceplatePanel : public QWidget {
    Q_OBJECT
public:
    struct Look {
        double radius = 4.0;
        QColor fill;
        QColor stroke;
        std::optional<QColor> shadow; // black at some opacity
        double shadowRadius = 0.0;
        QPointF shadowOffset;
    };

    explicit FaceplatePanel(Look look, QWidget* parent = nullptr);
    const Look& look() const { return look_; }
    void setStroke(const QColor& stroke);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
    SoftShadowCache shadowCache_;
};

// One symbol in a square frame.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(FaceplateSymbol symbol, double size, QColor colour, double frame, QWidget* parent = nullptr);
    FaceplateSymbol symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FaceplateSymbol symbol_;
    double size_;
    QColor colour_;
    double frame_;
};

// The rate and format of a device, or "FORMAT —".
class FormatBadge : public QWidget {
    Q_OBJECT
public:
    static inline const QString kNoFormat = QStringLiteral("FORMAT —");

    explicit FormatBadge(QWidget* parent = nullptr);
    void setFormat(const std::optional<QString>& format);
    QString text() const { return format_.value_or(kNoFormat); }
    bool hasFormat() const { return format_.has_value(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> format_;
};

// The borderless pull-down of the input and channel rows: title, space, chevron; the whole width
// opens the menu.
class PickerButton : public QPushButton {
    Q_OBJECT
public:
    // Room kept inside on both sides for the focus ring.
    static constexpr int inset = 4;

    explicit PickerButton(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const { return title_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

// The 40 × 40 emblem of the header strip.
class MonitorEmblem : public QWidget {
    Q_OBJECT
public:
    explicit MonitorEmblem(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The amber, full-width recovery action under the status console.
class RecoveryButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecoveryButton(QWidget* parent = nullptr);
    void setAction(const QString& title, FaceplateSymbol symbol);
    std::optional<FaceplateSymbol> symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintFace(QPainter& painter) const;

    std::optional<FaceplateSymbol> symbol_;
};

// The status console: lamp and "STATUS", the title in capitals and the detail.
class StatusConsole : public FaceplatePanel {
    Q_OBJECT
public:
    explicit StatusConsole(QWidget* parent = nullptr);
    void setStatus(const QString& title, const std::optional<QString>& detail, const QColor& severityColour);
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    PilotLight* lamp() const { return lamp_; }

private:
    PilotLight* lamp_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
};

// The service panel's header row, a disclosure toggle.
class DisclosureHeader : public QAbstractButton {
    Q_OBJECT
public:
    explicit DisclosureHeader(QString text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintFace(QPainter& painter) const;
};

} // namespace quorvel
