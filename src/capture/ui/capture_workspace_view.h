#pragma once

// The content of the "Album Capture" window: the open project, or the way to start one, and the
// capture model's error message. The workspace's panels, sheets and waveform editor build on it.

#include <QWidget>

class QLabel;

namespace quorvel {

class CaptureViewModel;
class MonitorViewModel;

class CaptureWorkspaceView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 1000;
    static constexpr int minimumHeight = 620;

    CaptureWorkspaceView(CaptureViewModel& capture, MonitorViewModel& monitor, QWidget* parent = nullptr);

    CaptureViewModel& capture() const { return *capture_; }
    MonitorViewModel& monitor() const { return *monitor_; }
    QLabel* projectLabel() const { return project_; }
    QLabel* errorLabel() const { return error_; }

private:
    void refresh();

    CaptureViewModel* capture_;
    MonitorViewModel* monitor_;
    QLabel* project_ = nullptr;
    QLabel* error_ = nullptr;
};

} // namespace quorvel
