#pragma once

// A project folder on disk with recorded sides, real CAF masters and a file-operation set whose steps
// can be made to fail or are counted, and another process that takes the project over, for the tests
// of replacing, restoring, deleting and cleaning up side masters.

#include "capture/media/replacement_caf.h"
#include "capture/media/side_master_files.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_error.h"
#include "capture/model/capture_project_writer.h"
#include "platform/file_ops.h"
#include "support/caf_fixtures.h"
#include "support/forked_child.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace quorvel::test {

inline QUuid sideID(const QString& label)
{
    return QUuid::createUuidV5(QUuid(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}")), label);
}

// Real file operations with a switch per step. A failing step throws FileError(EIO) before touching
// anything; `moveFails` and `removeFails` decide per call.
struct FaultyFiles {
    int saves = 0;
    int failSaveNumber = 0; // 1-based save call that fails; 0 = none
    std::function<bool(const QString& from, const QString& to)> moveFails;
    std::function<bool(const QString& path)> removeFails;
    bool copyFails = false;
    bool copyRaced = false; // another writer takes the destination name just before the copy
    bool treeRemovalFails = false;
    int createdFolders = 0;

    SideMasterFileOperations operations()
    {
        const SideMasterFileOperations& real = SideMasterFileOperations::system();
        return SideMasterFileOperations{
            [this, real](const CaptureDocument& d) {
                if (++saves == failSaveNumber)
                    throw FileError("Saving failed on purpose.", EIO);
                real.save(d);
            },
            [this, real](const QString& from, const QString& to) {
                if (copyFails) {
                    // Leave a partial file behind, as an interrupted copy would.
                    writeFileAtomically(to, QByteArray("caff"));
                    throw FileError("Copying failed on purpose.", EIO);
                }
                if (copyRaced)
                    writeFileAtomically(to, QByteArray("theirs"));
                real.copyFile(from, to);
            },
            [this, real](const QString& from, const QString& to) {
                if (moveFails && moveFails(from, to))
                    throw FileError("Moving failed on purpose.", EIO);
                real.moveOutOfOwnFolder(from, to);
            },
            [this, real](const QString& path) {
                if (removeFails && removeFails(path))
                    throw FileError("Deleting failed on purpose.", EACCES);
                real.removeFile(path);
            },
            [this, real](const QString& path) {
                ++createdFolders;
                real.createFolder(path);
            },
            [this, real](const QString& path) {
                if (treeRemovalFails)
                    throw FileError("Removing the folder failed on purpose.", EBUSY);
                real.removeTree(path);
            },
            [this, real](const QString& from, const QString& to) {
                if (moveFails && moveFails(from, to))
                    throw FileError("Moving failed on purpose.", EIO);
                real.moveIntoOwnFolder(from, to);
            },
        };
    }
};

// A step made to fail, and the message the operation must then throw.
struct FaultCase {
    const char* name;
    std::function<void(FaultyFiles&)> arm;
    std::string expected;
};

class SideMasterProject {
public:
    // In a new temporary folder inside `parent` (a mounted drive), or in the system's temporary folder.
    explicit SideMasterProject(const QString& parent = QString())
        : dir_((parent.isEmpty() ? QDir::tempPath() : parent) + QStringLiteral("/side-master-XXXXXX"))
    {
        for (const char* folder : {"Masters", "Waveforms", "Artwork", "Exports"})
            QDir(dir_.path()).mkpath(QString::fromLatin1(folder));
        document.directory = dir_.path();
        document.project.id = QUuid::createUuidV5(sideID(QStringLiteral("project")), QStringLiteral("p"));
        document.project.createdAt = QDateTime(QDate(2026, 12, 16), QTime(8, 0), QTimeZone::utc());
        document.project.artist = QStringLiteral("Artist");
        document.project.title = QStringLiteral("Album");
        for (const QString& label : {QStringLiteral("A"), QStringLiteral("B")}) {
            CaptureSide side;
            side.id = sideID(label);
            side.record = 1;
            side.label = label;
            for (int i = 1; i <= 2; ++i)
                side.tracks.push_back(CaptureTrack{sideID(label + QString::number(i)), label + QString::number(i),
                                                   QStringLiteral("Song"), QString()});
            document.project.sides.push_back(side);
        }
    }

    // Writes a stereo CAF into "Masters" and returns its master record as the inspection sees it.
    CaptureMaster writeMaster(const QString& name, std::int64_t frames, double rate = 44100,
        std::uint32_t bits = 16, std::uint32_t seed = 1)
    {
        writeCAF(absolute(QStringLiteral("Masters/") + name), frames, rate, bits, seed);
        CaptureMaster master = inspectCAF(path(absolute(QStringLiteral("Masters/") + name)), QStringLiteral("Masters/") + name);
        return master;
    }

    // A CAF outside the project, as the user's corrected file.
    QString writeOutside(const QString& name, std::int64_t frames, double rate = 44100, std::uint32_t bits = 16)
    {
        QDir(outside_.path()).mkpath(QStringLiteral("."));
        const QString file = outside_.path() + QLatin1Char('/') + name;
        writeCAF(file, frames, rate, bits, 7);
        return file;
    }

    static void writeCAF(const QString& file, std::int64_t frames, double rate, std::uint32_t bits, std::uint32_t seed)
    {
        CafFixture fixture;
        fixture.sampleRate = rate;
        fixture.bits = bits;
        fixture.withSamples(cafTestSignal(static_cast<std::size_t>(frames), 2, bits, seed));
        fixture.write(path(file));
    }

    static std::filesystem::path path(const QString& file) { return std::filesystem::path(file.toStdString()); }

    CaptureSide& side(const QString& label) { return document.project.sides[label == QLatin1String("A") ? 0 : 1]; }

    QString absolute(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }
    bool exists(const QString& relative) const { return QFileInfo::exists(absolute(relative)); }

    // Names in a project folder, sorted, hidden ones included.
    QStringList entries(const QString& folder = QString()) const
    {
        return QDir(absolute(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    CaptureDocument saved() const { return CaptureDocument::load(dir_.path()); }

    CaptureDocument document;

private:
    QTemporaryDir dir_;
    QTemporaryDir outside_;
};

// The fixture of the side-master operations' tests: the project and its side A.
class SideMasterTestBase : public ::testing::Test {
protected:
    CaptureSide& sideA() { return project.side(QStringLiteral("A")); }
    QUuid idA() const { return sideID(QStringLiteral("A")); }

    SideMasterProject project;
};

// The message of the CaptureError `run` throws; "other: …" for any other exception, "no error" without one.
inline std::string messageOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const CaptureError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "no error";
}

// Every file call a change makes, counted.
inline SideMasterFileOperations countingFileCalls(int& calls)
{
    const SideMasterFileOperations& real = SideMasterFileOperations::system();
    return {
        [&calls, real](const CaptureDocument& d) { ++calls; real.save(d); },
        [&calls, real](const QString& from, const QString& to) { ++calls; real.copyFile(from, to); },
        [&calls, real](const QString& from, const QString& to) { ++calls; real.moveOutOfOwnFolder(from, to); },
        [&calls, real](const QString& path) { ++calls; real.removeFile(path); },
        [&calls, real](const QString& path) { ++calls; real.createFolder(path); },
        [&calls, real](const QString& path) { ++calls; real.removeTree(path); },
        [&calls, real](const QString& from, const QString& to) { ++calls; real.moveIntoOwnFolder(from, to); },
    };
}

// Another process, forked before this one opens the project, that takes the project over when told
// (its lock file replacing this process's one, as another opener's would once the first was
// removed) and holds it until the object goes.
class TakeOver {
public:
    explicit TakeOver(const QString& folder)
        : lockFile_(folder + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName))
        , holder_([folder](int out, int in) {
            if (!test::LiveChild::awaitParent(in))
                ::_exit(0);
            try {
                const CaptureDocument theirs = CaptureDocument::open(folder);
                test::reportAndAwaitKill(out, theirs.writer->holdsLock() ? "k" : "n", 1);
            } catch (...) {
            }
            test::reportAndAwaitKill(out, "e", 1);
        })
    {
    }
    // "k" once the other process holds the project.
    std::string take()
    {
        QFile::remove(lockFile_);
        holder_.tell();
        return holder_.awaitReport(1);
    }

private:
    QString lockFile_;
    test::LiveChild holder_;
};

} // namespace quorvel::test
