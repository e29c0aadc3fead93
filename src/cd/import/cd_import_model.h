#pragma once

// The CD Import window's main-thread model: its preferences, the operations it is given, the busy
// flag of the running CD job and the disc watcher's on/off state.
//
// The job driver, the drive setup and the watcher's passes arrive with the CD import workflow;
// what is here is the state the application shell and the quit guard rely on.

#include "cd/import/cd_import_preferences.h"
#include "platform/cancellation.h"
#include "platform/optical_types.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

// The three operations the model is built with. The application passes the program's defaults;
// tests pass their own. The drive-table record and the job records are the CD workflow's; until
// they land the lookup and the job runner report only success or an error.
struct CDImportOperations {
    // Downloads the drive-offset table; runs away from the main thread, throws on failure.
    std::function<void(const CancellationToken&)> lookupDriveTable;
    // Ejects a disc; runs on the main thread, throws when the disc was not ejected.
    std::function<void(const OpticalMedia&)> ejectDisc;
    // Runs one CD job away from the main thread; throws on failure or cancellation.
    std::function<void(const CancellationToken&)> performJob;

    // The program's own operations.
    static CDImportOperations standard();
};

class CDImportModel final : public QObject {
    Q_OBJECT
public:
    static inline const QString kIdleStatus = QStringLiteral("Insert an audio CD to get started.");
    static inline const QString kCancellingStatus =
        QStringLiteral("Cancelling after the current system call returns…");

    // Idle: the status above, no disc, no job. Starts nothing; the watcher starts when the window shows.
    CDImportModel(CDImportPreferences preferences, CDImportOperations operations, QObject* parent = nullptr);
    ~CDImportModel() override;

    const CDImportPreferences& preferences() const { return preferences_; }
    const CDImportOperations& operations() const { return operations_; }

    const QString& status() const { return status_; }
    // A CD job or an ejection runs.
    bool busy() const { return busy_; }
    bool isCancelling() const { return cancelling_; }
    bool isEjecting() const { return isEjecting_; }
    // Set once the user chose to quit during a CD operation; never cleared.
    bool isPreparingToQuit() const { return isPreparingToQuit_; }
    bool isWatching() const { return isWatching_; }
    bool isLookingUpDrive() const { return driveLookup_.has_value(); }

    // The CD window became visible or was hidden: the watcher runs while the window shows, and
    // keeps running past a hide until the running job has ended.
    void windowShown();
    void windowHidden();

    // Job driver: a job starts with the worker's token and ends once its outcome has been applied.
    void beginJob(CancellationToken worker);
    void finishJob();
    // A drive-table lookup in flight, cancelled by invalidateDriveLookup.
    void beginDriveLookup(CancellationToken lookup);

    // Asks the running job to stop; an ejection is not interrupted.
    void cancelOperation();
    // Cancels a running drive-table lookup; its late result is dropped.
    void invalidateDriveLookup();

    // Stops the watcher, the lookup and the job, then calls `done` on the main thread once nothing is
    // busy any more (never from inside this call).
    void prepareForQuit(std::function<void()> done);

signals:
    void statusChanged(const QString& status);
    void busyChanged(bool busy);
    void watchingChanged(bool watching);

private:
    void setStatus(const QString& status);
    void setBusy(bool busy);
    void setWatching(bool watching);
    void completeQuitPreparation();

    CDImportPreferences preferences_;
    CDImportOperations operations_;
    QString status_ = kIdleStatus;
    bool busy_ = false;
    bool cancelling_ = false;
    bool isEjecting_ = false;
    bool isPreparingToQuit_ = false;
    bool isWatching_ = false;
    bool windowVisible_ = false;
    std::optional<CancellationToken> worker_;
    std::optional<CancellationToken> driveLookup_;
    std::vector<std::function<void()>> quitWaiters_;
};

} // namespace quorvel
