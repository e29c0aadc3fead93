#pragma once

// The album capture window's smaller parts: the empty state shown while no project is open, the
// error and notice banners, and one-line texts shortened with "…".

#include "ui/faceplate/faceplate_parts.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QPushButton;
class QToolButton;

namespace quorvel {

class CaptureViewModel;
class Clipboard;
class CapturePanel;
class FaceplateBackground;

// Gives `window` the dark palette and lays the faceplate backdrop over all of it, in the windows'
// 14-point font with cream text; the content goes into the backdrop.
FaceplateBackground* fillCaptureBackdrop(QWidget* window);

// A sheet's push button that Return never presses.
QPushButton* captureSheetButton(const QString& title);

// One line of text that, when narrower than its text, shows "…" where characters are left out:
// at its end (`Qt::ElideRight`) or in its middle (`Qt::ElideMiddle`). The full text is its tooltip
// and accessible name; a copyable line copies the full text through its menu or the Copy key.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(const QFont& font, const QColor& colour, Qt::TextElideMode mode,
        Qt::Alignment alignment = Qt::AlignLeft, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    // What fits at the current width.
    QString displayedText() const;
    // Copies to `clipboard` from now on; none: the line is not copyable.
    void setCopyable(Clipboard* clipboard);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_;
    Qt::TextElideMode mode_;
    Qt::Alignment alignment_;
    QAction* copy_ = nullptr;
};

// A path or folder: its beginning and end matter most.
class MiddleElidedLabel : public ElidedLabel {
    Q_OBJECT
public:
    MiddleElidedLabel(const QFont& font, const QColor& colour, QWidget* parent = nullptr)
        : ElidedLabel(font, colour, Qt::ElideMiddle, Qt::AlignLeft, parent)
    {
    }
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
