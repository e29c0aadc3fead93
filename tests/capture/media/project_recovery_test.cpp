// A take cut off by SIGKILL: the child process records, the parent kills it, reopens the project and
// checks with sox (an outside CAF reader) that the master holds every committed frame.

#include "native_recorder_fixture.h"

#include "capture/media/caf_file.h"
#include "capture/media/project_recovery.h"
#include "capture/model/capture_document.h"
#include "support/forked_child.h"
#include "support/tool_run.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstring>
#include <fstream>

using namespace quorvel;
using namespace quorvel::test;
namespace fs = std::filesystem;

namespace {

// What sox said on either stream: "stat" reports on its error stream.
ToolRun runSox(const QStringList& arguments)
{
    ToolRun run = runTool(QStringLiteral("sox"), arguments);
    // Standard output comes first and the error stream is appended. Parsing the bare number of
    // "--i -s" depends on the error stream being empty, because a warning behind the digits would
    // make toULongLong() return 0.
    run.output += run.errors;
    return run;
}

// Returns every frame the project's reader finds as interleaved stereo, two values a frame. It
// also has to work on an open-ended master, as the test calls it before recovery.
std::vector<std::int32_t> readOwn(const fs::path& path)
{
    CafReader reader = CafReader::open(path);
    std::vector<std::int32_t> samples(std::size_t(reader.frameCount()) * 2);
    reader.readNative(samples.data(), std::size_t(reader.frameCount()));
    return samples;
}

// The sample count is the file size over 4 bytes, and the bytes are used as they lie, so the host
// must be little-endian like the sox output. The shift moves left-aligned samples down to their
// own width and keeps the sign: for 24 bits it is 8, and 0x00012300 becomes 0x00000123.
std::vector<std::int32_t> readRawS32(const fs::path& raw, int shift)
{
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::int32_t> samples(fs::file_size(raw) / 4);
    in.read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * 4));
    for (std::int32_t& s : samples)
        s >>= shift;
    return samples;
}

class KilledTakeTest : public RecorderFixture {
protected:
    const QString kPath = "Masters/Record 1 - Side A - 0000000A.caf";

    // Only the folders reach the disk here. The side has no master until the child starts the
    // take, and the manifest is first written by the child's save().
    CaptureDocument project()
    {
        CaptureDocument document;
        document.directory = folder.path();
        for (const char* name : {"Masters", "Waveforms", "Artwork", "Exports"})
            QDir(folder.path()).mkpath(name);
        document.project.id = QUuid::createUuid();
        document.project.createdAt = QDateTime::currentDateTimeUtc();
        document.project.artist = "Artist";
        document.project.title = "Album";
        CaptureSide side;
        side.id = QUuid::createUuid();
        side.record = 1;
        side.label = "A";
        side.tracks = {CaptureTrack{QUuid::createUuid(), "A1", "Song", {}}};
        document.project.sides = {side};
        return document;
    }
};

// The child starts a take as the capture workflow does (manifest saved with the armed master), records
// 1.3 s, reports the committed frames and waits; the parent kills it there.
TEST_F(KilledTakeTest, ReopeningFinalisesTheMasterWithEveryCommittedFrame)
{
    if (QStandardPaths::findExecutable("sox").isEmpty())
        GTEST_SKIP() << "sox is not installed";
    const AudioInputDevice device = addInterface({});
    CaptureDocument document = project();
    const fs::path file = fs::path(folder.path().toStdString()) / kPath.toStdString();

    const test::ChildOutcome child = test::runInChild(
        [&](int out) {
            // This runs in the child's copy of the document, so the parent's copy never gets the
            // master. The parent has to reopen the project from disk.
            document.project.sides[0].master = recorder.start(device, 0, 1, file, kPath);
            document.save();
            recordFor(1.3);
            // The parent expects exactly this number of frames, so nothing may be committed
            // between this reading and the kill.
            const std::uint64_t frames = committed();
            test::reportAndAwaitKill(out, &frames, sizeof frames);
        },
        sizeof(std::uint64_t));
    ASSERT_TRUE(child.started);
    // A short report ends the test here, so the memcpy below can't read past the end of the
    // report.
    ASSERT_EQ(child.report.size(), sizeof(std::uint64_t)) << "the child didn't record";
    ASSERT_TRUE(child.killed());
    std::uint64_t committedFrames = 0;
    std::memcpy(&committedFrames, child.report.data(), sizeof committedFrames);
    ASSERT_GT(committedFrames, 48000u);

    // What the crash left: an open-ended master that outside readers refuse, a manifest of 0 frames.
    const QString caf = QString::fromStdString(file.string());
    // Without this refusal, sox accepting the file later would prove nothing about the recovery.
    EXPECT_NE(runSox({"--i", "-s", caf}).exitCode, 0);
    // Read before the recovery and kept, so that the last comparison shows that finalising left
    // the audio as it was.
    const std::vector<std::int32_t> written = readOwn(file);
    ASSERT_EQ(written.size(), committedFrames * 2);

    CaptureDocument reopened = CaptureDocument::open(folder.path());
    EXPECT_EQ(reopened.project.sides[0].master->frameCount, 0);
    const CaptureProjectRecovery recovery = recoverInterruptedProject(reopened);
    EXPECT_EQ(recovery.finalisedTakes, 1);
    EXPECT_TRUE(recovery.manifestSaved);

    const CaptureDocument saved = CaptureDocument::load(folder.path());
    // The recovery has to change the document in memory and the manifest on disk alike.
    EXPECT_EQ(saved, reopened);
    const CaptureMaster& master = *saved.project.sides[0].master;
    EXPECT_EQ(master.frameCount, std::int64_t(committedFrames));
    // Finalising repairs the file but doesn't make the take complete: it stays marked as cut off,
    // with the reason beside it.
    EXPECT_FALSE(master.isComplete);
    EXPECT_EQ(master.interruption, QString::fromUtf8(kTakeNotFinalisedMessage));

    const ToolRun samples = runSox({"--i", "-s", caf});
    ASSERT_EQ(samples.exitCode, 0) << samples.output.toStdString();
    EXPECT_EQ(samples.output.trimmed().toULongLong(), committedFrames);
    const ToolRun stat = runSox({caf, "-n", "stat"});
    ASSERT_EQ(stat.exitCode, 0) << stat.output.toStdString();
    // "stat" counts the samples of both channels, hence twice the frames, whereas "--i -s" above
    // counts frames.
    EXPECT_TRUE(stat.output.contains(QRegularExpression("Samples read:\\s+" + QString::number(committedFrames * 2))))
        << stat.output.toStdString();
    const QString raw = folder.path() + "/decoded.s32";
    ASSERT_EQ(runSox({caf, "-t", "raw", "-e", "signed-integer", "-b", "32", "-L", raw}).exitCode, 0);
    // sox left-aligns the samples in 32 bits while the reader returns them at their own width, so
    // 24-bit takes are shifted by 8 before comparing.
    EXPECT_TRUE(readRawS32(raw.toStdString(), 32 - int(setup.bits)) == written) << "sox decodes other samples";

    // A second opening finds nothing left to do.
    CaptureDocument again = CaptureDocument::open(folder.path());
    const CaptureProjectRecovery second = recoverInterruptedProject(again);
    EXPECT_EQ(second.finalisedTakes, 0);
    EXPECT_FALSE(second.manifestSaved);
}

} // namespace
