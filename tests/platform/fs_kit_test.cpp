/*
 * Tests the pieces that file writing is built on: descriptors with one owner, transfers that carry
 * on after short reads and interruptions, staged files and folders that appear on commit, path
 * conversion and error sentences. Kernel conditions are produced for real, with pipes, a signal, a
 * file size limit and an exFAT mount. Threads are put in order by waiting for a state that can be
 * observed, such as an empty pipe or a blocked reader. The size limit and the change of account
 * are confined to a child process, while the signal handler is put back by its test.
 */
#include "platform/fs_kit.h"

#include "platform/optical_types.h"
#include "platform/file_ops.h"
#include "support/exfat_mount.h"
#include "support/file_system_limits.h"
#include "support/forked_child.h"
#include "support/temp_folder_test.h"
#include "support/thread_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <string>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using FsKit = TempFolderTest;

// F_GETFD fails on a closed number. The kernel hands out the lowest free number again, so the
// answer means something only while nothing else has been opened since the close.
bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesExactlyOnceAcrossMoves)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[1]);
    // The plain number is kept because the owners below change, and it is needed after the last
    // one is gone.
    int raw = ends[0];
    {
        UniqueFd first(raw);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.isValid());
        UniqueFd third;
        // Move assignment hands the descriptor on a second time; three owners are destroyed at the
        // end of the block, but only this one still holds it.
        third = std::move(second);
        EXPECT_EQ(third.get(), raw);
        EXPECT_TRUE(isOpenDescriptor(raw));
    }
    EXPECT_FALSE(isOpenDescriptor(raw));

    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[1]);
    UniqueFd owned(ends[0]);
    EXPECT_EQ(owned.close(), 0);
    EXPECT_FALSE(owned.isValid());
    // ends[0] still has the old number, so it can be used to ask whether the descriptor was really
    // closed.
    EXPECT_FALSE(isOpenDescriptor(ends[0]));
    EXPECT_EQ(owned.close(), 0); // nothing left to close
}

// A pipe hands out what has arrived so far, so one read(2) returns the first piece only.
TEST(FullTransfers, ReadGathersPiecesUntilTheCountOrTheEnd)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd in(ends[0]);
    UniqueFd out(ends[1]);
    // Each piece goes in only once the reader has taken everything before it.
    std::thread writer([&out, &in] {
        for (const char* piece : {"abc", "defg", "hi"}) {
            int error = 0;
            writeFully(out.get(), piece, std::strlen(piece), error);
            int unread = 1;
            // FIONREAD gives the bytes still waiting in the pipe. The next piece is held back
            // until that is 0, so "abc" and "defg" can't be merged into one read.
            while (::ioctl(in.get(), FIONREAD, &unread) == 0 && unread > 0)
                std::this_thread::yield();
        }
        // Closing the write end is what the reader sees as the end; without it the second
        // readFully would wait for 16 bytes that never come.
        out.reset();
    });
    char buffer[16] = {};
    // Starts at a value other than 0, so the check shows that readFully clears it on success.
    int error = -1;
    // Seven bytes need the first two pieces, 3 + 4, so a single read can't satisfy the request.
    EXPECT_EQ(readFully(in.get(), buffer, 7, error), 7u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(buffer, 7), "abcdefg");
    // Only two bytes remain before the writer closes: a short count, not an error.
    EXPECT_EQ(readFully(in.get(), buffer, sizeof buffer, error), 2u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(buffer, 2), "hi");
    writer.join();
}

// At namespace scope because a signal handler receives nothing but the signal number. Atomic
// because the handler adds to it while the main thread polls it.
std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1); }

// A signal handler installed without SA_RESTART makes a blocked read fail with EINTR.
TEST(FullTransfers, ReadContinuesAfterAnInterruptingSignal)
{
    struct sigaction action {};
    // Holds the handler that was installed before, so the test can put it back at the end.
    struct sigaction previous {};
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    UniqueFd in(ends[0]);
    UniqueFd out(ends[1]);
    interruptions = 0;
    std::size_t got = 0;
    int error = -1;
    char buffer[4] = {};
    // 0 means that the reader hasn't started; no thread has that ID.
    std::atomic<pid_t> readerID {0};
    std::thread reader([&] {
        readerID = test::currentThreadId();
        got = readFully(in.get(), buffer, sizeof buffer, error);
    });
    // The signal must find the reader blocked in read(2), and the data come after its handler ran.
    while (readerID == 0)
        std::this_thread::yield();
    // Sending the signal earlier could run the handler before the read began, and then nothing
    // would be interrupted.
    EXPECT_TRUE(test::waitUntilBlocked(readerID, test::readingFrom(in.get())));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    // Data written before the handler ran could complete the read normally, and the EINTR path
    // would go untested.
    while (interruptions.load() == 0)
        std::this_thread::yield();
    int writeError = 0;
    writeFully(out.get(), "wxyz", 4, writeError);
    // got, error and buffer are plain variables written by the reader; after the join they may be
    // read here.
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(interruptions.load(), 1);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(got, 4u);
    EXPECT_EQ(std::string(buffer, 4), "wxyz");
}

// A file size limit makes write(2) store only part of a request, then fail with EFBIG. Run in a child
// so that the limit never reaches the test process.
TEST_F(FsKit, WriteReportsTheBytesStoredBeforeAShortWriteFails)
{
    // The path and the data are built before the fork, which leaves the child little to do but
    // make system calls.
    const QByteArray target = nativePath(path("limited.bin"));
    const std::vector<char> data(5000, 'x');
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so the fixture's cleanup and googletest's reporting don't
    // run a second time in it.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of ending the
        // process. Of the 5000 bytes the first 1000 fit; the attempt to store the rest fails, and
        // writeFully must still report 1000.
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        int error = 0;
        const std::size_t stored = writeFully(fd, data.data(), data.size(), error);
        ::_exit(stored == 1000 && error == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child exited by itself, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "expected 1000 bytes stored and EFBIG";
    EXPECT_EQ(read("limited.bin").size(), 1000);
}

// How a staged file's life ends: published, given up by an explicit call, or simply destroyed with
// neither.
enum class Ending { commit, cancel, destroy };

struct StagedFileCase {
    const char* name;
    // byRename puts the content at the target when committed and may replace a file; inPlace
    // creates the target name itself and refuses one that is taken.
    StagedFile::Publish publish;
    const char* existing; // content already at the target, or nullptr
    Ending ending;
    const char* expected; // content at the target afterwards, or nullptr for no file
};

TEST_F(FsKit, StagedFilePublishesOnlyOnCommitAndLeavesNothingBehind)
{
    using P = StagedFile::Publish;
    // Existing content is paired with byRename alone, because opening in place fails on a taken
    // name.
    const StagedFileCase cases[] = {
        {"rename, new name, commit", P::byRename, nullptr, Ending::commit, "new"},
        {"rename, replaces, commit", P::byRename, "old", Ending::commit, "new"},
        {"rename, cancel", P::byRename, "old", Ending::cancel, "old"},
        {"rename, destroyed", P::byRename, nullptr, Ending::destroy, nullptr},
        {"in place, commit", P::inPlace, nullptr, Ending::commit, "new"},
        {"in place, cancel", P::inPlace, nullptr, Ending::cancel, nullptr},
        {"in place, destroyed", P::inPlace, nullptr, Ending::destroy, nullptr},
    };
    for (const StagedFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString target = folder.filePath("out.json");
        if (c.existing) {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.existing);
        }
        {
            // The inner block ends this object's life before the folder is listed; for
            // Ending::destroy, leaving the block is the action under test.
            StagedFile file(target, c.publish);
            file.open(0640);
            file.write(QByteArray("new"));
            if (c.ending == Ending::commit)
                file.commit();
            else if (c.ending == Ending::cancel)
                file.cancel();
        }
        // Hidden names are included so that a temporary file whose name begins with a dot would be
        // noticed.
        const QStringList left = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (!c.expected) {
            EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
            continue;
        }
        EXPECT_EQ(left, QStringList{"out.json"});
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.expected);
        // After a cancel the file is the old one made by the test, so its mode says nothing about
        // staging.
        if (c.ending == Ending::commit) {
            struct stat info {};
            ASSERT_EQ(::stat(nativePath(target).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0640u);
        }
    }
}

// On a drive without owners (exFAT mounted by root for every account) a file another account makes
// belongs to the mount's owner, and only that owner may change its mode: a staged file is still
// published there, with the drive's own mode.
TEST(StagedFileOnADriveWithoutOwners, AnotherAccountPublishesAFile)
{
    test::ExfatMount drive;
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    // The other account needs search permission on the folder above the mount, or it couldn't
    // reach the target at all.
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(drive.path()).path()).constData(), 0755), 0);
    const QString target = drive.filePath(QStringLiteral("project.json"));
    // The account is changed in a child so that the test process keeps its own. The report is a
    // skip reason, "published" or the text of the error.
    const test::ChildOutcome child = test::runInChild([&](int out) {
        std::string outcome = "SKIP no account to switch to";
        if (test::actAsUnprivilegedAccount()) {
            try {
                StagedFile file(target);
                file.open();
                file.write(QByteArray("{}"));
                file.commit();
                outcome = "published";
            } catch (const std::exception& error) {
                // Sending the error's text makes the parent's failed comparison show why
                // publishing was refused.
                outcome = error.what();
            }
        }
        test::reportToParent(out, outcome.data(), outcome.size());
    });
    ASSERT_TRUE(child.exitedWith(0));
    // rfind with position 0 looks at the start alone, so this is a test for the prefix.
    if (child.report.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << child.report;
    EXPECT_EQ(child.report, "published");
    QFile published(target);
    ASSERT_TRUE(published.open(QIODevice::ReadOnly));
    EXPECT_EQ(published.readAll(), QByteArray("{}"));
}

TEST_F(FsKit, InPlaceStagingNeverTouchesAnExistingName)
{
    write("taken", "theirs");
    StagedFile file(path("taken"), StagedFile::Publish::inPlace);
    try {
        // The name is claimed here and not in the constructor, which is why construction stands
        // outside the try.
        file.open();
        FAIL() << "expected EEXIST";
    } catch (const FileError& error) {
        EXPECT_EQ(error.errorCode(), EEXIST);
    }
    // Cancelling after a failed open must not delete the file, since this object didn't create it.
    file.cancel();
    EXPECT_EQ(read("taken"), "theirs");
}

TEST_F(FsKit, FailedCommitRemovesTheTemporaryFile)
{
    // A non-empty folder at the target makes the final rename fail.
    ASSERT_TRUE(QDir(dir.path()).mkpath("out/inside"));
    StagedFile file(path("out"));
    file.open();
    file.write(QByteArray("data"));
    // The object is still alive during the checks below, so the failed commit itself has to remove
    // the temporary file, without help from the destructor.
    EXPECT_THROW(file.commit(), FileError);
    EXPECT_EQ(entries(), QStringList{"out"});
    EXPECT_EQ(entries("out"), QStringList{"inside"});
}

TEST_F(FsKit, StagedFolderIsPublishedByCommitAndRemovedOnFailure)
{
    {
        // The constructor creates the work folder, so files can be written into it straight away.
        StagedFolder work(path(".work-1"), path("Album"));
        write(".work-1/01.flac", "a");
        ASSERT_TRUE(QDir(dir.path()).mkpath(".work-1/sub"));
        write(".work-1/sub/x", "b");
        work.commit();
    }
    EXPECT_EQ(entries(), QStringList{"Album"});
    EXPECT_EQ(read("Album/sub/x"), "b");

    try {
        StagedFolder work(path(".work-2"), path("Other"));
        write(".work-2/01.flac", "a");
        // Stands for work that fails halfway: unwinding destroys the uncommitted StagedFolder,
        // which must take its files with it.
        throw std::runtime_error("encoder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(entries(), QStringList{"Album"});

    // The destination appeared meanwhile: nothing is replaced and the work folder goes away.
    {
        StagedFolder work(path(".work-3"), path("Album"));
        write(".work-3/new", "c");
        try {
            work.commit();
            FAIL() << "expected EEXIST";
        } catch (const FileError& error) {
            EXPECT_EQ(error.errorCode(), EEXIST);
        }
    }
    EXPECT_EQ(entries(), QStringList{"Album"});
    // The file "new" is absent, so the refused commit didn't merge its content into the existing
    // album.
    EXPECT_EQ(entries("Album"), (QStringList{"01.flac", "sub"}));
}

TEST_F(FsKit, StagedFolderLeavesAFolderItDidNotCreate)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(".work"));
    write(".work/keep", "someone else's");
    // The constructor must throw on a folder that already exists and leave it alone, as its
    // content belongs to someone else.
    EXPECT_THROW(StagedFolder(path(".work"), path("Album")), FileError);
    EXPECT_EQ(read(".work/keep"), "someone else's");
}

TEST_F(FsKit, PathConversionsAgreeWithTheFileSystem)
{
    // The names cover plain ASCII, accented letters with a dash, Japanese and quotation marks, so
    // both multi-byte text and special characters go through each conversion.
    for (const QString& name : {QStringLiteral("plain.txt"), QStringLiteral("Späte Ölung – 02.flac"),
                               QStringLiteral("日本語 name"), QStringLiteral("quote \" and ' marks")}) {
        SCOPED_TRACE(name.toStdString());
        const QString full = path(name);
        write(name, "x");
        const QByteArray native = nativePath(full);
        EXPECT_EQ(native, full.toUtf8());
        EXPECT_EQ(filesystemPath(full).native(), native.toStdString());
        // The way back must give the same string, so a path read from the system can be compared
        // with one built in Qt.
        EXPECT_EQ(pathFromNative(native), full);
        struct stat info {};
        // The kernel finding the file proves that the converted path names what the fixture wrote.
        EXPECT_EQ(::stat(filesystemPath(full).c_str(), &info), 0);
    }
}

// The sentences users see, built on worker threads at the same time. Unknown numbers make the system
// format its text into a buffer, which is where a shared one shows.
TEST(ErrorText, SentencesAreExactOnWorkerThreads)
{
    struct Case {
        int code;
        std::string fileSentence;
        std::string opticalSentence;
    };
    std::vector<Case> cases = {
        {ENOENT, "Opening \u201c/a/b\u201d failed: No such file or directory (2).",
         "Read TOC: No such file or directory (errno 2)."},
        {EACCES,
         "Opening \u201c/a/b\u201d failed: Permission denied (13). Access was denied; the denial alone does not "
         "tell whether Unix permissions or another system policy refused it.",
         "Read TOC: Permission denied (errno 13). Access was denied; this alone does not distinguish a sandbox "
         "(Flatpak or Snap), Unix permissions (such as the cdrom group), or another system policy."},
    };
    // Sixteen numbers, 4000 to 4015, for which the system has no text. For 4000 the file sentence
    // ends in "Unknown error 4000 (4000)."
    for (int code = 4000; code < 4016; ++code)
        cases.push_back({code, "Opening \u201c/a/b\u201d failed: Unknown error " + std::to_string(code) + " ("
                                   + std::to_string(code) + ").",
                         "Read TOC: Unknown error " + std::to_string(code) + " (errno " + std::to_string(code)
                             + ")."});

    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    // One thread for each of the 18 cases. They hold references into the vector, which therefore
    // must not change until they are joined.
    for (const Case& c : cases) {
        workers.emplace_back([&c, &mismatches] {
            for (int round = 0; round < 200; ++round) {
                // Each thread expects its own number in the text, so a buffer shared between
                // threads would show another thread's number here.
                if (posixErrorText(QStringLiteral("Opening"), QStringLiteral("/a/b"), c.code) != c.fileSentence
                    || OpticalProbeError::posixMessage("Read TOC", c.code) != c.opticalSentence)
                    mismatches.fetch_add(1);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Repeated on one thread so that a wrong sentence is printed in full, which the bare count
    // above can't do.
    for (const Case& c : cases) {
        EXPECT_EQ(posixErrorText(QStringLiteral("Opening"), QStringLiteral("/a/b"), c.code), c.fileSentence);
        EXPECT_EQ(OpticalProbeError::posixMessage("Read TOC", c.code), c.opticalSentence);
    }
}

} // namespace
} // namespace quorvel
