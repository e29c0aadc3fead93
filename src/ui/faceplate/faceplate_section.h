#pragma once

// An engraved section panel of the faceplate: a titled header row above the caller's content.

#include "ui/faceplate/faceplate_painting.h"

#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace quorvel {

class FaceplateSection : public QWidget {
    Q_OBJECT
public:
    // The panel's drop shadow stays inside the widget, so the panel sits inset by these margins.
    static QMarginsF shadowMargins();

    FaceplateSection(QString title, std::optional<QString> trailingLabel, QWidget* content,
                     QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const std::optional<QString>& trailingLabel() const { return trailingLabel_; }
    QWidget* content() const { return content_; }
    // The header row; it holds the trailing label only when there is one.
    QWidget* header() const { return header_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    std::optional<QString> trailingLabel_;
    QWidget* content_ = nullptr;
    QWidget* header_ = nullptr;
    SoftShadowCache shadow_;
};

} // namespace quorvel
