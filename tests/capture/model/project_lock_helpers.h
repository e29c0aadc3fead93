#pragma once

// Opening a project as Quorvel does and telling what came of it, a helper process that holds a
// project as another account, under another umask or with the locks of NFS, and a test's action run
// at the writer's lock steps: for the tests of the project lock judged from outside.

#include "capture/model/capture_document.h"
#include "capture/model/capture_project_writer.h"
#include "platform/user_facing_error.h"
#include "support/second_process.h"

#include <QFile>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <sys/types.h>
#include <unistd.h>

namespace quorvel::testing {

// The helper test (project_lock_accounts_test.cpp) and what it reads from its environment.
inline const char* const kProjectHolder = "ProjectLockHolder.DISABLED_Holds";
inline const char* const kHoldFolder = "QUORVEL_HOLD_FOLDER";
inline const char* const kHoldAccount = "QUORVEL_HOLD_ACCOUNT";
inline const char* const kHoldUmask = "QUORVEL_HOLD_UMASK";
inline const char* const kHoldNfs = "QUORVEL_HOLD_NFS";
inline const char* const kHoldSaveAtEnd = "QUORVEL_HOLD_SAVE_AT_END";

struct HolderSetup {
    QString account = {}; // empty: the test's own
    mode_t umask = 022;
    bool nfs = false;
    // It saves a change once the test closes its input, and ends failed where its claim was lost.
    bool saveAtEnd = false;
};

// Another process of the test program that opens the project for editing, reports "held" (or the
// refusal) and holds it until the test closes its input or kills it.
inline std::unique_ptr<test::SecondProcess> startHolder(const QString& folder, const HolderSetup& setup = {})
{
    std::map<QString, QString> values{{QLatin1String(kHoldFolder), folder},
        {QLatin1String(kHoldUmask), QString::number(setup.umask, 8)}};
    if (!setup.account.isEmpty())
        values[QLatin1String(kHoldAccount)] = setup.account;
    if (setup.nfs)
        values[QLatin1String(kHoldNfs)] = QStringLiteral("1");
    if (setup.saveAtEnd)
        values[QLatin1String(kHoldSaveAtEnd)] = QStringLiteral("1");
    return std::make_unique<test::SecondProcess>(kProjectHolder, values);
}

inline QString lockFileOf(const QString& folder)
{
    return folder + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName);
}

inline QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "" when the project opened for editing (the document in `opened`), else the refusal.
inline std::string openOutcome(const QString& folder, std::optional<CaptureDocument>* opened = nullptr)
{
    try {
        CaptureDocument document = CaptureDocument::open(folder);
        if (opened)
            *opened = std::move(document);
        return {};
    } catch (const UserFacingError& error) {
        return error.message();
    }
}

// Opening the project for editing and saving a change: the refusal, or how it opened (with the
// window's read-only notice, if any) and what the save said.
inline std::string openAndSaveOutcome(const QString& folder)
{
    std::optional<CaptureDocument> opened;
    std::string outcome = openOutcome(folder, &opened);
    if (!opened)
        return outcome;
    outcome = opened->writer->holdsLock() ? "locked" : "opened without a lock";
    if (const QString notice = opened->writer->readOnlyNotice(); !notice.isEmpty())
        outcome += ", " + notice.toStdString();
    opened->project.title = QStringLiteral("Saved by ") + QString::number(::getpid());
    try {
        opened->save();
        outcome += ", saved";
    } catch (const UserFacingError& error) {
        outcome += ", " + error.message();
    }
    return outcome;
}

// Runs a test's action at the writer's lock steps for as long as it lives.
class LockSteps {
public:
    explicit LockSteps(std::function<void(const std::string&)> action) : action_(std::move(action))
    {
        current() = this;
        detail::observeProjectLockSteps(&LockSteps::observe);
    }
    ~LockSteps()
    {
        detail::observeProjectLockSteps(nullptr);
        current() = nullptr;
    }
    LockSteps(const LockSteps&) = delete;
    LockSteps& operator=(const LockSteps&) = delete;

private:
    static LockSteps*& current()
    {
        static LockSteps* steps = nullptr;
        return steps;
    }
    static void observe(const char* step)
    {
        if (LockSteps* steps = current())
            steps->action_(step);
    }

    std::function<void(const std::string&)> action_;
};

} // namespace quorvel::testing
