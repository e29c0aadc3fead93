/*
 * Runs file operations against real folders: atomic writes, moves that must not replace, folder
 * creation, tree removal, bounded reads and error text. Tests on the fixture arrange names in its
 * temporary folder, run an operation, then check the errno that FileError carries and what is left
 * on disk, since a refused operation must leave both sides as they were. The rename fallback is
 * also called directly, with hooks at its rename step that kill a child process or plant a
 * competing name. A kill or a seccomp filter is confined to a forked child, which reports back
 * through a descriptor.
 */
#include "platform/file_ops.h"

#include "platform/fs_kit.h"
#include "support/file_system_limits.h"
#include "support/forked_child.h"
#include "support/publish_steps.h"
#include "support/temp_folder_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

using FileOps = TempFolderTest;

TEST_F(FileOps, AtomicWriteReplacesAndLeavesNoTemporaryFile)
{
    write("a.json", "old");
    writeFileAtomically(path("a.json"), "new content");
    EXPECT_EQ(read("a.json"), "new content");
    // A second name here would be a temporary file left behind by the write.
    EXPECT_EQ(entries(), QStringList{"a.json"});
    // The limit is 64 MiB (1 << 26 bytes), far above the 11 bytes stored.
    EXPECT_EQ(readFile(path("a.json"), 1 << 26), "new content");
}

TEST_F(FileOps, FailedAtomicWriteKeepsTheOldFile)
{
    write("a.json", "old");
    // A folder in the way makes the final rename fail after the data was written.
    ASSERT_TRUE(QDir(dir.path()).mkdir("b.json"));
    ASSERT_TRUE(QDir(path("b.json")).mkdir("inside"));
    try {
        writeFileAtomically(path("b.json"), "new");
        // FAIL records the failure and returns instead of throwing, so the catch below can't take
        // it for the expected error.
        FAIL() << "expected a failure";
    } catch (const FileError& error) {
        // The error has to name the target the caller asked for, not just some temporary name.
        EXPECT_NE(std::string(error.what()).find("b.json"), std::string::npos);
    }
    // The parent folder is missing, and an atomic write must fail rather than create it.
    EXPECT_THROW(writeFileAtomically(path("missing/a.json"), "x"), FileError);
    EXPECT_EQ(read("a.json"), "old");
    // Neither failed write may leave a temporary file beside the two names made by the test.
    EXPECT_EQ(entries(), (QStringList{"a.json", "b.json"}));
}

TEST_F(FileOps, RenameNoReplaceRefusesExistingFilesAndEmptyFolders)
{
    write("from", "1");
    write("to", "2");
    try {
        renameNoReplace(path("from"), path("to"));
        FAIL() << "expected EEXIST";
    } catch (const FileError& error) {
        // Callers can tell a taken name from other failures by this code, so the exact errno is
        // part of the contract.
        EXPECT_EQ(error.errorCode(), EEXIST);
    }
    EXPECT_EQ(read("to"), "2");

    ASSERT_TRUE(QDir(dir.path()).mkdir("work"));
    write("work/file", "x");
    ASSERT_TRUE(QDir(dir.path()).mkdir("final")); // empty: plain rename(2) would replace it
    EXPECT_THROW(renameNoReplace(path("work"), path("final")), FileError);
    // The refused move must leave the source folder whole, content included.
    EXPECT_TRUE(QFile::exists(path("work/file")));

    renameNoReplace(path("work"), path("published"));
    EXPECT_EQ(read("published/file"), "x");
    EXPECT_FALSE(QFile::exists(path("work")));
}

// Calls the fallback directly, so the result doesn't depend on whether the running system has
// renameat2. It must keep the same rules as the general move: a taken file or empty folder is
// refused, and a free name receives the source.
TEST_F(FileOps, FallbackWithoutRenameat2AlsoRefusesExistingNames)
{
    write("from", "1");
    write("to", "2");
    EXPECT_THROW(detail::renameNoReplaceWithoutRenameat2(path("from"), path("to")), FileError);
    EXPECT_EQ(read("to"), "2");
    EXPECT_EQ(read("from"), "1");
    detail::renameNoReplaceWithoutRenameat2(path("from"), path("moved"));
    EXPECT_EQ(read("moved"), "1");
    EXPECT_FALSE(QFile::exists(path("from")));

    ASSERT_TRUE(QDir(dir.path()).mkdir("work"));
    write("work/file", "x");
    ASSERT_TRUE(QDir(dir.path()).mkdir("final"));
    EXPECT_THROW(detail::renameNoReplaceWithoutRenameat2(path("work"), path("final")), FileError);
    EXPECT_TRUE(QFile::exists(path("work/file")));
    // Still empty, so the refused move put nothing inside the existing folder either.
    EXPECT_TRUE(QDir(path("final")).isEmpty());
    detail::renameNoReplaceWithoutRenameat2(path("work"), path("published"));
    EXPECT_EQ(read("published/file"), "x");
    EXPECT_FALSE(QFile::exists(path("work")));
}

// Without renameat2 the final name must appear only with the content: a process killed at the
// rename leaves its work folder (a proven leftover once its lock is gone) and no album by that name.
TEST_F(FileOps, AKillAtTheFallbacksRenameLeavesNoFinalName)
{
    // The name begins with the prefix that removeAbandoned is given below; that is how the sweep
    // finds it.
    const QString work = path(".capture-export-0A1B2C3D-0000-4000-8000-000000000001");
    const QString album = path("Artist - Album - 0A1B2C3D");
    const test::ChildOutcome child = test::runInChild(
        [&](int out) {
            // Created in the child, which is killed before the destructor can run, so the work
            // folder outlives its owner.
            StagedFolder staged(work, album);
            writeFileAtomically(work + "/01 - One.flac", "finished track");
            // The predicate picks the step at which the child stops: the fallback has begun, but
            // its rename has not put the album name in place.
            test::runUntilPublishStep(
                out, [](const std::string& step) { return step == "rename"; },
                [&] { detail::renameNoReplaceWithoutRenameat2(work, album); });
        },
        1);
    // Everything after this rests on the child having died by the kill; a normal exit would have
    // let the destructor clean up.
    ASSERT_TRUE(child.killed()) << child.status;
    EXPECT_EQ(child.report, "k");
    EXPECT_FALSE(QFileInfo::exists(album));
    EXPECT_EQ(read(".capture-export-0A1B2C3D-0000-4000-8000-000000000001/01 - One.flac"), "finished track");
    // With the child gone its lock is gone too, so the sweep takes the folder as abandoned and
    // reports one removal.
    EXPECT_EQ(StagedFolder::removeAbandoned(dir.path(), ".capture-export-"), 1);
    EXPECT_EQ(entries(), QStringList());
}

// Another process taking the name between the fallback's check and its rename: nothing of either
// is lost and the move fails as an existing name does.
TEST_F(FileOps, TheFallbackNeverReplacesWhatAppearsAtTheFinalName)
{
    const struct {
        const char* name;
        // Plays the other process: it creates something at the final name it is given.
        std::function<void(const QString&)> take;
    } cases[] = {
        {"a folder with a file",
         [](const QString& at) {
             QDir().mkdir(at);
             QFile file(at + "/theirs");
             // Inside this lambda a fatal assertion ends the lambda and not the test, so the move
             // would still go on.
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("theirs");
         }},
        {"a file",
         [](const QString& at) {
             QFile file(at);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("theirs");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round leaves both names behind. In the first round neither exists, which
        // removeTree accepts.
        removeTree(path("final"));
        removeTree(path("work"));
        ASSERT_TRUE(QDir(dir.path()).mkdir("work"));
        write("work/mine", "mine");
        // The hook acts when the fallback reaches its rename, so the name was still free when the
        // fallback checked it.
        test::PublishSteps steps([&](const std::string& step, const QString& at) {
            if (step == "rename")
                c.take(at);
        });
        try {
            detail::renameNoReplaceWithoutRenameat2(path("work"), path("final"));
            // Unlike FAIL this doesn't return, so the content checks below still show what was
            // lost.
            ADD_FAILURE() << "moved over it";
        } catch (const FileError& error) {
            EXPECT_EQ(error.errorCode(), EEXIST) << error.what();
        }
        EXPECT_EQ(read("work/mine"), "mine");
        // The competing text sits in a file inside the folder in the first case and in the file
        // itself in the second.
        EXPECT_EQ(read(QFileInfo(path("final")).isDir() ? "final/theirs" : "final"), "theirs");
    }
}

// link(2) says EPERM where a file system has no hard links: the sentence says that, not that
// access was denied. An immutable file gets the same answer from ext4.
TEST_F(FileOps, AFallbackRefusedALinkSaysWhy)
{
    write("from", "1");
    // The descriptor is opened first and kept, because the flags are read, set and put back
    // through it.
    const UniqueFd file(::open(path("from").toUtf8().constData(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    // The lambda runs only if the flags could be read, so the immutable bit is added to the real
    // ones. Either call can fail, for want of support or of privilege, and then the test is
    // skipped.
    if (::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0 || [&] {
            int immutable = flags | FS_IMMUTABLE_FL;
            return ::ioctl(file.get(), FS_IOC_SETFLAGS, &immutable) != 0;
        }())
        GTEST_SKIP() << "this file system can't mark a file immutable";
    // Stays empty if nothing is thrown, which makes the comparison of the sentence fail.
    std::string message;
    try {
        detail::renameNoReplaceWithoutRenameat2(path("from"), path("to"));
    } catch (const FileError& error) {
        message = error.what();
        // EXPECT and not ASSERT: returning here would skip the call that puts the flags back.
        EXPECT_EQ(error.errorCode(), EPERM);
    }
    ::ioctl(file.get(), FS_IOC_SETFLAGS, &flags);
    // Checked after the flags are restored, since an immutable file could not be deleted with the
    // temporary folder.
    EXPECT_EQ(message, "Moving \u201c" + path("from").toStdString() + "\u201d to \u201c" + path("to").toStdString()
                           + "\u201d failed: the file system there supports neither renaming without replacing nor "
                             "hard links.");
    EXPECT_EQ(read("from"), "1");
    EXPECT_FALSE(QFileInfo::exists(path("to")));
}

// Where the file system has neither RENAME_NOREPLACE nor hard links (exFAT through FUSE, its answers
// given here by a seccomp filter in a child), a file still moves into a folder of our own once its
// name is seen free, and never over a name that is taken; the general move still refuses.
TEST_F(FileOps, AMoveIntoOurOwnFolderWorksWithoutNoReplaceRenamesOrHardLinks)
{
    write("from", "mine");
    write("other", "other");
    ASSERT_TRUE(QDir(dir.path()).mkdir("own"));
    write("own/taken", "theirs");
    // A seccomp filter can't be taken off a process again, so it is installed in a child that ends
    // after the three moves.
    const test::ChildOutcome child = test::runInChild([&](int out) {
        // Kept when the filter can't be installed, which the parent turns into a skip.
        std::string report = "SKIP";
        if (test::answerRenamesAndLinksAsExfat()) {
            report.clear();
            // Turns each move into one token, "moved;" or the errno, so that a single string
            // carries all the outcomes in order.
            const auto attempt = [&](const std::function<void()>& move) {
                try {
                    move();
                    report += "moved;";
                } catch (const FileError& error) {
                    report += std::to_string(error.errorCode()) + ";";
                }
            };
            attempt([&] { renameNoReplace(path("other"), path("own/general")); });
            // This refusal must leave "from" where it is, because the next attempt moves the same
            // file.
            attempt([&] { renameIntoOwnFolder(path("from"), path("own/taken")); });
            attempt([&] { renameIntoOwnFolder(path("from"), path("own/staged")); });
        }
        test::reportToParent(out, report.data(), report.size());
    });
    ASSERT_TRUE(child.exitedWith(0));
    if (child.report == "SKIP")
        GTEST_SKIP() << "no seccomp filter can be installed here";
    // With Linux's numbers this reads "1;17;moved;": the general move is refused, the taken name
    // is refused, and the free name is filled.
    EXPECT_EQ(child.report, std::to_string(EPERM) + ";" + std::to_string(EEXIST) + ";moved;");
    EXPECT_EQ(read("own/taken"), "theirs");
    EXPECT_EQ(read("own/staged"), "mine");
    EXPECT_EQ(read("other"), "other");
    EXPECT_FALSE(QFileInfo::exists(path("from")));
}

TEST_F(FileOps, CreateFolderMakesNoParentsAndRefusesExistingNames)
{
    createFolder(path("one"));
    EXPECT_TRUE(QDir(path("one")).exists());
    try {
        createFolder(path("one"));
        FAIL();
    } catch (const FileError& error) {
        EXPECT_EQ(error.errorCode(), EEXIST);
    }
    try {
        createFolder(path("two/three"));
        FAIL();
    } catch (const FileError& error) {
        EXPECT_EQ(error.errorCode(), ENOENT);
    }
    // The failure must not leave the missing parent behind as a half-made path.
    EXPECT_FALSE(QDir(path("two")).exists());
}

TEST_F(FileOps, RemoveTreeDoesNotFollowLinks)
{
    QTemporaryDir outside;
    QFile keep(outside.filePath("keep"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    ASSERT_TRUE(QDir(dir.path()).mkpath("tree/sub"));
    write("tree/sub/file", "x");
    // The link inside the tree points at a folder outside it; removal has to delete the link
    // itself and leave its target alone.
    ASSERT_EQ(::symlink(outside.path().toUtf8().constData(), path("tree/link").toUtf8().constData()), 0);
    removeTree(path("tree"));
    EXPECT_FALSE(QFile::exists(path("tree")));
    EXPECT_TRUE(QFile::exists(outside.filePath("keep")));
    removeTree(path("tree")); // missing is fine
}

// Every file read goes through one bounded, non-blocking read of regular files only.
TEST_F(FileOps, ReadsOnlyRegularFilesUpToTheLimit)
{
    write("five", "12345");
    // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(path("fifo").toUtf8().constData(), 0644), 0);
    ASSERT_TRUE(QDir().mkdir(path("folder")));
    // The relative target is resolved from the link's own folder, so it reaches the file "five"
    // there.
    ASSERT_EQ(::symlink("five", path("link").toUtf8().constData()), 0);
    const struct {
        const char* name;
        QString file;
        // Inclusive: the five-byte file is read with limits 6 and 5, and with 4 it fails with
        // EFBIG.
        std::size_t limit;
        // Decides whether a symbolic link as the last part of the path is followed or refused with
        // ELOOP.
        LastLink last;
        int error; // 0: reads "12345"
    } cases[] = {
        {"within the limit", path("five"), 6, LastLink::follow, 0},
        {"exactly the limit", path("five"), 5, LastLink::follow, 0},
        {"one byte over", path("five"), 4, LastLink::follow, EFBIG},
        {"a FIFO, without blocking", path("fifo"), 100, LastLink::follow, EINVAL},
        {"a folder", path("folder"), 100, LastLink::follow, EISDIR},
        {"a device", "/dev/zero", 100, LastLink::follow, EINVAL},
        {"a link followed", path("link"), 100, LastLink::follow, 0},
        {"a link refused", path("link"), 100, LastLink::refuse, ELOOP},
        {"a missing file", path("missing"), 100, LastLink::follow, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(readFile(c.file, c.limit, c.last), "12345");
            // Reached only when nothing was thrown, so a case that expects an error fails here.
            EXPECT_EQ(c.error, 0);
        } catch (const FileError& e) {
            EXPECT_EQ(e.errorCode(), c.error) << e.what();
        }
    }
    // Files that give no size (/proc) are held to the limit while they are read.
    EXPECT_GT(readFile("/proc/self/status", 1 << 20).size(), 100);
    // The same file with a limit of 100 must fail, although its reported size of zero would pass a
    // check made before reading.
    try {
        readFile("/proc/self/status", 100);
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.errorCode(), EFBIG);
    }
}

TEST(PosixErrorText, NamesOperationPathTextAndNumber)
{
    EXPECT_EQ(posixErrorText("Opening", "/x", ENOENT), "Opening \u201c/x\u201d failed: No such file or directory (2).");
    const std::string denied = posixErrorText("Opening", "/x", EACCES);
    // EACCES gets a further sentence after the number, and this checks just the beginning of it.
    EXPECT_NE(denied.find("Permission denied (13). Access was denied"), std::string::npos);
    try {
        readFile("/nonexistent/quorvel", 1 << 26);
        FAIL();
    } catch (const FileError& error) {
        EXPECT_EQ(error.errorCode(), ENOENT);
    }
}

} // namespace
} // namespace quorvel
