#pragma once

// The capture world with a scripted prompt, a file manager that records what it was asked to show,
// a panel that can change the model while it is up, and file steps that can be made to fail: for
// the operations that touch a side's master files.

#include "capture_world.h"

#include "capture/media/side_master_files.h"
#include "platform/file_ops.h"
#include "support/run_events.h"
#include "support/scripted_modal_prompt.h"
#include "support/virtual/virtual_desktop_services.h"

#include <QDirIterator>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quorvel::test {

// Scripted answers; `meanwhile` runs while the next panel is up, as a modal loop's events would.
class MeddlingChooser final : public FileChooser {
public:
    ScriptedFileChooser scripted;
    std::function<void()> meanwhile;

    std::optional<QString> choose(const FileChooserRequest& request) override
    {
        if (auto during = std::exchange(meanwhile, {}))
            during();
        return scripted.choose(request);
    }
};

// Holds every waveform renderer call while closed, as a cache build that notices its
// cancellation late would.
class RenderingGate {
public:
    void pass()
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !closed_; });
        --waiting_;
    }
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }
    bool isClosed()
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    // Blocks until a renderer call waits at the gate.
    void awaitCall()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int waiting_ = 0;
};

struct CaptureFilesWorld : CaptureWorld {
    MeddlingChooser panels;
    std::shared_ptr<ScriptedModalPrompt> prompt = std::make_shared<ScriptedModalPrompt>();
    std::shared_ptr<RecordingDesktopServices> desktop = std::make_shared<RecordingDesktopServices>();
    bool saveFails = false;
    bool stagingRemovalFails = false;
    // Called on the thread doing the file work before each step (tests only).
    std::function<void(const QString& step)> beforeStep;
    // Called on the export's threads before each progress report.
    std::function<void(const CancellationToken&)> beforeExportReport;
    // Called on the thread doing the file work before it waits for a stopped rendering (tests only).
    std::function<void()> beforeRenderingWait;
    RenderingGate renderingGate;

    CaptureFilesWorld()
    {
        const SideMasterFileOperations& real = SideMasterFileOperations::system();
        const auto step = [this](const char* name) {
            if (beforeStep)
                beforeStep(QString::fromLatin1(name));
        };
        SideMasterFileOperations files {
            [this, real, step](const CaptureDocument& d) {
                step("save");
                if (saveFails)
                    throw FileError("Saving failed on purpose.", EIO);
                real.save(d);
            },
            [real, step](const QString& from, const QString& to) {
                step("copy");
                real.copyFile(from, to);
            },
            [real, step](const QString& from, const QString& to) {
                step("move");
                real.moveOutOfOwnFolder(from, to);
            },
            [real, step](const QString& path) {
                step("remove");
                real.removeFile(path);
            },
            [real](const QString& path) { real.createFolder(path); },
            [this, real](const QString& path) {
                if (stagingRemovalFails)
                    throw FileError("Removing the folder failed on purpose.", EBUSY);
                real.removeTree(path);
            },
            [real, step](const QString& from, const QString& to) {
                step("move");
                real.moveIntoOwnFolder(from, to);
            },
        };
        CaptureViewModelServices services;
        services.time = clock;
        services.prompt = prompt;
        services.desktop = desktop;
        services.files = files;
        services.waveformHook = [this](const CancellationToken&) { renderingGate.pass(); };
        services.exportReportHook = [this](const CancellationToken& token) {
            if (beforeExportReport)
                beforeExportReport(token);
        };
        services.waveformStopHook = [this] {
            if (beforeRenderingWait)
                beforeRenderingWait();
        };
        capture.reset();
        capture = std::make_unique<CaptureViewModel>(monitor.get(), *settings, panels, services);
    }

    // The model goes before the panels and the prompt it uses.
    ~CaptureFilesWorld() { capture.reset(); }

    // Runs the main thread until the model is no longer busy.
    bool settleUntilNotBusy()
    {
        runEventsUntil([this] { return !capture->isBusy(); });
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return !capture->isBusy();
    }

    // Opens the project as CaptureWorld does, through the meddling chooser.
    void open(const CaptureProject& project)
    {
        QDir(folder.path()).mkpath(QStringLiteral("Project/Masters"));
        QDir(folder.path()).mkpath(QStringLiteral("Project/Waveforms"));
        QDir(folder.path()).mkpath(QStringLiteral("Project/Artwork"));
        CaptureDocument {project, projectFolder()}.save();
        panels.scripted.answer(projectFolder());
        capture->openProject();
    }

    bool exists(const QString& relative) const { return QFileInfo::exists(projectFolder() + QLatin1Char('/') + relative); }

    // Every entry below `root`, relative to it, hidden ones included.
    static QStringList entriesBelow(const QString& root)
    {
        QStringList found;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(root).relativeFilePath(it.next());
        found.sort();
        return found;
    }
};

} // namespace quorvel::test
