/*
 * Runs the rules for claiming a project and saving its manifest against a real folder, with a
 * second process as the rival. The fixture saves a valid project into a temporary folder and keeps
 * the manifest bytes; the tests then open, copy and save documents and compare refusal texts, the
 * lock file and the manifest. The helper test runs in the second process: it gets the folder from
 * an environment variable, reports "opened" or "refused ..." and holds the project until its
 * parent is done. A test reads that report before it relies on the helper holding the project.
 */
#include "capture/model/capture_project_writer.h"

#include "capture/model/capture_document.h"
#include "capture/model/capture_error.h"
#include "capture_fixtures.h"
#include "support/second_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

namespace quorvel {
namespace {

using test::SecondProcess;
using testing::validProject;

// Has to match the suite and test name of the helper below. The DISABLED_ prefix makes GoogleTest
// skip it in an ordinary run, where nobody sets the folder variable.
const char* const kHelper = "CaptureProjectWriterHelper.DISABLED_OpensAndHolds";
// The helper repeats this name as a literal, so a change here has to be made there too.
const QString kFolderVariable = QStringLiteral("QUORVEL_WRITER_HELPER_FOLDER");

// An empty result means the action went through. Exceptions other than CaptureError pass on and
// fail the test.
std::string refusalOf(const std::function<void()>& action)
{
    try {
        action();
        return {};
    } catch (const CaptureError& error) {
        return error.message();
    }
}

class CaptureProjectWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        folder = root.filePath("Project.mwquorvel");
        ASSERT_TRUE(QDir().mkpath(folder + "/Masters"));
        // The temporary document is gone at the end of this statement, so a test starts with a
        // saved manifest and no document alive.
        CaptureDocument{validProject(), folder}.save();
        written = manifest();
    }
    // A file that can't be opened gives empty bytes; the "removed" case below reads it in that
    // state.
    QByteArray manifest() const
    {
        QFile f(folder + "/project.json");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString lockFile() const { return folder + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName); }
    std::map<QString, QString> helperValues() const { return {{kFolderVariable, folder}}; }

    QTemporaryDir root;
    QString folder;
    QByteArray written;
};

// The second process: opens the project for editing and reports how that went, then holds it.
TEST(CaptureProjectWriterHelper, DISABLED_OpensAndHolds)
{
    // Declared outside the lambda so that an opened document lives on through waitForParent().
    std::optional<CaptureDocument> opened;
    const std::string refusal = refusalOf([&] { opened = CaptureDocument::open(qEnvironmentVariable("QUORVEL_WRITER_HELPER_FOLDER")); });
    test::secondProcessReport(opened ? QStringLiteral("opened") : QStringLiteral("refused ") + QString::fromStdString(refusal));
    test::waitForParent();
}

TEST_F(CaptureProjectWriterTest, AnotherProcessCannotOpenAProjectThisOneHasOpen)
{
    std::optional<CaptureDocument> document = CaptureDocument::open(folder);
    ASSERT_TRUE(document->writer->holdsLock());
    // Taken after opening, so the lock file is in both lists and anything extra was left by the
    // refused process.
    const QStringList entriesBefore = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    {
        SecondProcess other(kHelper, helperValues());
        ASSERT_TRUE(other.started());
        // The refusal names the holder, which is this process, and not the one that was refused.
        EXPECT_EQ(other.report(),
            QStringLiteral("refused ") + projectInUseMessage(::getpid(), QSysInfo::machineHostName()));
        EXPECT_TRUE(other.finish());
    }
    EXPECT_EQ(manifest(), written) << "the refused process wrote nothing";
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entriesBefore);

    // Every copy shares the claim; the lock goes with the last of them.
    std::optional<CaptureDocument> copy = document;
    document.reset();
    EXPECT_TRUE(QFileInfo::exists(lockFile()));
    copy.reset();
    EXPECT_FALSE(QFileInfo::exists(lockFile()));
    SecondProcess later(kHelper, helperValues());
    EXPECT_EQ(later.report(), QStringLiteral("opened"));
}

TEST_F(CaptureProjectWriterTest, AProjectAnotherProcessHasOpenIsRefusedUntilThatProcessIsKilled)
{
    SecondProcess other(kHelper, helperValues());
    ASSERT_TRUE(other.started());
    // Waiting for this report makes sure the helper holds the project before this process tries
    // it.
    ASSERT_EQ(other.report(), QStringLiteral("opened"));

    EXPECT_EQ(refusalOf([&] { CaptureDocument::open(folder); }),
        projectInUseMessage(other.processID(), QSysInfo::machineHostName()).toStdString());
    EXPECT_EQ(manifest(), written);

    // A SIGKILL leaves the lock file behind; its owner is gone, so the lock is taken over.
    other.killHard();
    // Without a leftover lock file the next open would succeed without showing any takeover.
    ASSERT_TRUE(QFileInfo::exists(lockFile()));
    std::optional<CaptureDocument> document;
    EXPECT_EQ(refusalOf([&] { document = CaptureDocument::open(folder); }), "");
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->writer->holdsLock());
}

TEST_F(CaptureProjectWriterTest, OpeningItsOwnOpenProjectAgainIsNoSecondWriter)
{
    const CaptureDocument first = CaptureDocument::open(folder);
    const CaptureDocument again = CaptureDocument::open(folder);
    // Both documents share one writer, so the second open neither refuses nor takes the claim from
    // the first, which can still save.
    EXPECT_EQ(first.writer, again.writer);
    first.save();
}

TEST_F(CaptureProjectWriterTest, ASaveNeverOverwritesAManifestChangedSinceItWasReadOrWritten)
{
    struct Case {
        const char* name;
        std::function<void()> meanwhile; // what another program does to the file
        bool saved;
    };
    // A failed ASSERT in here leaves just the lambda; the test is marked as failed but its loop
    // goes on.
    const auto rewrite = [this](const QByteArray& bytes) {
        QFile f(folder + "/project.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    // Content decides: writing the same bytes again gives the file a new modification time, yet
    // the save goes through.
    const std::vector<Case> cases {
        {"nothing", [] {}, true},
        {"rewritten with the same bytes", [&] { rewrite(manifest()); }, true},
        {"a title changed", [&] { rewrite(manifest().replace("First edit", "Changed elsewhere")); }, false},
        // Nothing of theirs to lose, and without it the project could not be opened again.
        {"removed", [this] { ASSERT_TRUE(QFile::remove(folder + "/project.json")); }, true},
    };
    for (const bool opened : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (opened ? " (opened)" : " (loaded)"));
            // Puts a fresh manifest in place, as the round before may have left another title in
            // it.
            CaptureDocument{validProject(), folder}.save();
            CaptureDocument document = opened ? CaptureDocument::open(folder) : CaptureDocument::load(folder);
            // A save of this process is what it knows next.
            document.project.title = QStringLiteral("First edit");
            document.save();
            c.meanwhile();
            const QByteArray before = manifest();
            document.project.title = QStringLiteral("Second edit");
            const std::string refusal = refusalOf([&] { document.save(); });
            if (c.saved) {
                EXPECT_EQ(refusal, "");
                EXPECT_EQ(CaptureDocument::load(folder).project.title, QStringLiteral("Second edit"));
            } else {
                EXPECT_EQ(refusal, kManifestChangedMessage);
                EXPECT_EQ(manifest(), before) << "the other program's file stays";
            }
        }
    }
}

TEST_F(CaptureProjectWriterTest, ANewProjectIsClaimedBeforeItsManifestIsWritten)
{
    // Leaves a folder without a manifest, so that the claim alone marks it as taken.
    ASSERT_TRUE(QFile::remove(folder + "/project.json"));
    CaptureDocument created{validProject(), folder, CaptureProjectWriter::claim(folder)};
    EXPECT_TRUE(created.writer->holdsLock());
    created.save();
    SecondProcess other(kHelper, helperValues());
    EXPECT_EQ(other.report(), QStringLiteral("refused ") + projectInUseMessage(::getpid(), QSysInfo::machineHostName()));
}

} // namespace
} // namespace quorvel
