#pragma once

// Exporting the album or the selected side, owned by the capture model for its whole life: whether
// it can run, the destination panel, the export activity fed by the export's progress, and the
// notice or error it ends with. `isExporting` is part of the model's busy rule; each change of it
// is told to the host, which announces the busy state. Every published property has a change
// signal emitted only on a real change; only the export's own work changes them.
//
// Main thread only. The export runs on a worker of this object; cancel() or this object going
// cancels it and waits until its work folder is removed.

#include "capture/workflow/capture_activities.h"
#include "capture/workflow/capture_model_host.h"
#include "platform/cancellation.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class BackgroundTasks;
struct CaptureViewModelTestAccess;

class CaptureExporter final : public QObject {
    Q_OBJECT
public:
    // `reportHook` runs on the export's threads before each progress report, with the export's
    // token (tests only).
    CaptureExporter(CaptureModelHost& host, std::function<void(const CancellationToken&)> reportHook,
        QObject* parent = nullptr);
    ~CaptureExporter() override;

    bool isExporting() const { return isExporting_; }
    const std::optional<CaptureExportActivity>& exportActivity() const { return exportActivity_; }

    // Complete master with frames, one more expected track than boundaries, valid trim and boundaries.
    static bool isSideReadyForExport(const CaptureSide& side);
    // What keeps the side from export, to follow its title in a sentence ("is not recorded"); none
    // when it is ready.
    static std::optional<QString> exportBlocker(const CaptureSide& side);
    // Why Export Album cannot run although nothing else runs: the first side not ready and why, and
    // how many more are not; none when every side is ready or no project is open.
    std::optional<QString> albumExportBlocker() const;
    bool canExportSelectedSide() const;
    bool canExportAlbum() const;

    // Exports the album (true) or the selected side into a folder the user chooses; the outcome
    // arrives in the notice or the error.
    void startExport(bool album);
    // Cancels a running export and waits until its work folder is gone.
    void cancel();

signals:
    void isExportingChanged();
    void exportActivityChanged();

private:
    friend struct CaptureViewModelTestAccess;

    void setExporting(bool exporting);
    void setExportActivity(std::optional<CaptureExportActivity> activity);

    CaptureModelHost& host_;
    std::function<void(const CancellationToken&)> reportHook_;
    bool isExporting_ = false;
    std::optional<CaptureExportActivity> exportActivity_;
    std::unique_ptr<BackgroundTasks> tasks_;
};

} // namespace quorvel
