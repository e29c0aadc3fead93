// The clean-up on opening run by a process that may not change the project: an account that may not
// create files in the project's folder opens it read-only beside another process that holds it with
// a take still open-ended, whose file that account could write. Judged with a real second account and
// a second process holding the project.

#include "capture/media/project_recovery.h"
#include "capture/model/capture_document.h"
#include "capture/model/capture_project_writer.h"
#include "platform/file_ops.h"
#include "side_master_fixture.h"
#include "support/caf_fixtures.h"
#include "support/file_system_limits.h"
#include "support/forked_child.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

TEST(ReadOnlyCleanUp, AnotherProcesssOpenEndedTakeIsMeasuredInMemoryAndLeftAsItIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching accounts needs root";
    QTemporaryDir root;
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    test::SideMasterProject project(root.path());
    const QString folder = project.document.directory;
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);

    // The take as the holder's recorder leaves it while it records: open-ended, named by the manifest
    // with no length yet; writable by every account, as in a folder shared with umask 0.
    const QString take = QStringLiteral("Masters/Record 1 - Side A - 0000000A.caf");
    test::CafFixture fixture;
    fixture.dataSizeOverride = -1;
    fixture.withSamples(test::cafTestSignal(4410, 2, 16));
    fixture.write(test::SideMasterProject::path(project.absolute(take)));
    ASSERT_EQ(::chmod(QFile::encodeName(project.absolute(take)).constData(), 0666), 0);
    CaptureMaster recording;
    recording.path = take;
    recording.sampleRate = 44100;
    recording.bitDepth = 16;
    recording.frameCount = 0;
    recording.isComplete = false;
    project.side(QStringLiteral("A")).master = recording;
    project.document.save();

    test::TakeOver holder(folder);
    ASSERT_EQ(holder.take(), "k");
    const QByteArray takeBefore = readFile(project.absolute(take), 1 << 20);
    const QByteArray manifestBefore = readFile(project.absolute(QStringLiteral("project.json")), 1 << 20);

    const test::ChildOutcome child = test::runInChild([&](int out) {
        std::string outcome = "SKIP no account to switch to";
        if (test::actAsUnprivilegedAccount()) {
            CaptureDocument opened = CaptureDocument::open(folder);
            const CaptureProjectRecovery recovery = recoverInterruptedProject(opened);
            outcome = std::string(opened.isReadOnly() ? "read-only" : "writable") + ", "
                + std::to_string(recovery.finalisedTakes) + " finalised, "
                + std::to_string(opened.project.sides[0].master->frameCount) + " frames measured, "
                + (recovery.manifestSaved ? "saved" : "not saved");
        }
        test::reportToParent(out, outcome.data(), outcome.size());
    });
    ASSERT_TRUE(child.exitedWith(0)) << child.status;
    if (child.report.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << child.report;
    EXPECT_EQ(child.report, "read-only, 0 finalised, 4410 frames measured, not saved");
    EXPECT_EQ(readFile(project.absolute(take), 1 << 20), takeBefore) << "the holder's take was written";
    EXPECT_EQ(readFile(project.absolute(QStringLiteral("project.json")), 1 << 20), manifestBefore);
}

} // namespace
} // namespace quorvel
