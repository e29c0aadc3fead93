#pragma once

// The top of the album capture window: the title with the toolbar (new capture, open project,
// project storage) and the four numbered workflow steps, the one the user is at lit in amber.

#include <QWidget>

#include <array>

class QLabel;
class QPushButton;

namespace quorvel {

class CaptureViewModel;

enum class CaptureWorkflowStage { albumDetails = 1, recordSide, trackBoundaries, exportFlac };

// The step the user is at: album details without a project, recording while the selected side (if
// any) has no master, boundaries until the side can be exported, then export.
CaptureWorkflowStage currentWorkflowStage(const CaptureViewModel& capture);

// One numbered step: the number in a 22-point disc, then the title.
class CaptureWorkflowStep : public QWidget {
    Q_OBJECT
public:
    static constexpr int discSide = 22;
    static constexpr int spacing = 8;

    CaptureWorkflowStep(int number, QString title, QWidget* parent = nullptr);
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }
    const QString& title() const { return title_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;

    int number_;
    QString title_;
    bool current_ = false;
};

class CaptureWorkspaceHeader : public QWidget {
    Q_OBJECT
public:
    explicit CaptureWorkspaceHeader(CaptureViewModel& capture, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QPushButton* newCaptureButton() const { return newCapture_; }
    QPushButton* openProjectButton() const { return openProject_; }
    QPushButton* storageButton() const { return storage_; }
    CaptureWorkflowStep* step(CaptureWorkflowStage stage) const { return steps_[int(stage) - 1]; }

private:
    void refreshSteps();
    void refreshToolbar();

    CaptureViewModel& capture_;
    QLabel* title_ = nullptr;
    QPushButton* newCapture_ = nullptr;
    QPushButton* openProject_ = nullptr;
    QPushButton* storage_ = nullptr;
    std::array<CaptureWorkflowStep*, 4> steps_ {};
};

} // namespace quorvel
