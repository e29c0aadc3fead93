#pragma once

// The album capture window's smaller parts: the empty state shown while no project is open, the
// error and notice banners, and the one-line storage path shortened in the middle.

#include "ui/faceplate/faceplate_parts.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace quorvel {

class CaptureViewModel;
class CapturePanel;
class FaceplateBackground;

// Gives `window` the dark palette and lays the faceplate backdrop over all of it, in the windows'
// 14-point font with cream text; the content goes into the backdrop.
FaceplateBackground* fillCaptureBackdrop(QWidget* window);

// A sheet's push button that Return never presses.
QPushButton* captureSheetButton(const QString& title);

// One line of text that loses characters in its middle, keeping its beginning and end, when it
// is narrower than the text.
class MiddleElidedLabel : public QWidget {
    Q_OBJECT
public:
    MiddleElidedLabel(const QFont& font, const QColor& colour, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    // What fits at the current width.
    QString displayedText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_;
};

// A message in the banner's colour on near-black, selectable for copying, with a close button.
class CaptureBanner : public FaceplatePanel {
    Q_OBJECT
public:
    explicit CaptureBanner(const QColor& colour, QWidget* parent = nullptr);
    void setMessage(const std::optional<QString>& message);
    QLabel* messageLabel() const { return message_; }
    QToolButton* closeButton() const { return close_; }

signals:
    void closeRequested();

private:
    QLabel* message_ = nullptr;
    QToolButton* close_ = nullptr;
};

class CaptureEmptyState : public QWidget {
    Q_OBJECT
public:
    explicit CaptureEmptyState(CaptureViewModel& capture, QWidget* parent = nullptr);

    CapturePanel* startPanel() const { return start_; }
    CapturePanel* workspacePanel() const { return workspace_; }
    QPushButton* newCaptureButton() const { return newCapture_; }
    MiddleElidedLabel* storageLine() const { return storage_; }

private:
    void refresh();

    CaptureViewModel& capture_;
    CapturePanel* start_ = nullptr;
    CapturePanel* workspace_ = nullptr;
    QPushButton* newCapture_ = nullptr;
    MiddleElidedLabel* storage_ = nullptr;
};

} // namespace quorvel
