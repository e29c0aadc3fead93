#pragma once

// The cards laid over the darkened album capture window while a long run goes on: the FLAC export
// and the replacement or restore of a side master. Each names the run, says where it is, counts
// the elapsed time second by second and has no controls.

#include "capture/workflow/capture_activities.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QTimer;
class QVBoxLayout;

namespace quorvel {

// The indeterminate circular indicator, in the large size, turning while shown.
class CaptureActivityIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 32;

    explicit CaptureActivityIndicator(const QString& accessibleName, QWidget* parent = nullptr);
    // The small size beside a status line, for example.
    void setDiameter(int diameter);
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_ = nullptr;
    int phase_ = 0;
    int diameter_ = side;
};

// What both cards share: the frame, the heading row, the elapsed clock and the closing note. The
// middle block belongs to each card.
class CaptureProgressCard : public FaceplatePanel {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int margin = 28;
    static constexpr double cornerRadius = 12.0;

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* elapsedLabel() const { return elapsed_; }
    QLabel* noteLabel() const { return note_; }

protected:
    // `clock` is the wall clock the elapsed time is measured by; empty: the system's.
    CaptureProgressCard(int maximumCardWidth, const QString& indicatorName, const QString& note, Clock clock,
        QWidget* parent);
    void setHeading(const QString& title, const QString& subtitle, const QDateTime& startedAt);
    // Where the card puts its middle block, between the heading row and the clock.
    QVBoxLayout* middle() const { return middle_; }
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    void schedule();

    Clock clock_;
    QDateTime startedAt_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QVBoxLayout* middle_ = nullptr;
    QLabel* elapsed_ = nullptr;
    QLabel* note_ = nullptr;
    QTimer* clockTimer_ = nullptr;
};

// One track being encoded: its number and side, its title and its own bar with its state.
class CaptureExportTrackRow : public FaceplatePanel {
    Q_OBJECT
public:
    explicit CaptureExportTrackRow(QWidget* parent = nullptr);
    void present(const CaptureExportTrackProgress& track, int totalTracks);

    QLabel* headingLabel() const { return heading_; }
    QLabel* titleLabel() const { return title_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* stateLabel() const { return state_; }

private:
    QLabel* heading_ = nullptr;
    QLabel* title_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* state_ = nullptr;
};

class CaptureExportProgressView : public CaptureProgressCard {
    Q_OBJECT
public:
    explicit CaptureExportProgressView(Clock clock = {}, QWidget* parent = nullptr);
    void setActivity(const CaptureExportActivity& activity);

    QLabel* stageLabel() const { return stage_; }
    QProgressBar* overallBar() const { return overall_; }
    QLabel* counterLabel() const { return counter_; }
    QLabel* percentLabel() const { return percent_; }
    // The rows on show, in order.
    std::vector<CaptureExportTrackRow*> trackRows() const;

private:
    QLabel* stage_ = nullptr;
    QProgressBar* overall_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* percent_ = nullptr;
    QWidget* tracks_ = nullptr;
    std::vector<CaptureExportTrackRow*> rows_;
};

class CaptureRecordingProgressView : public CaptureProgressCard {
    Q_OBJECT
public:
    explicit CaptureRecordingProgressView(Clock clock = {}, QWidget* parent = nullptr);
    void setActivity(const CaptureRecordingActivity& activity);

    QLabel* stepLabel() const { return step_; }
    // Determinate for the waveform step, indeterminate (range 0 … 0) otherwise.
    QProgressBar* bar() const { return bar_; }
    QLabel* counterLabel() const { return counter_; }
    // Shown only for the waveform step.
    QLabel* percentLabel() const { return percent_; }

private:
    QLabel* step_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* percent_ = nullptr;
};

// A determinate (range 0 … 1000) or indeterminate progress bar tinted amber, without text.
QProgressBar* makeCaptureProgressBar(const QString& accessibleName, QWidget* parent = nullptr);
void setCaptureProgress(QProgressBar* bar, double fraction);

} // namespace quorvel
