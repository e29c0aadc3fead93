/*
 * Tests the writer that drains a ring of captured stereo samples into a CAF file. The tests play
 * the recording side: they write blocks to the ring, mark it finished, wait for the writer, then
 * reopen the file with CafReader and compare it with what was offered. The finish mark must follow
 * the last block, since it tells the writer that no more will come. Other tests cover a disk that
 * fills up, the ring's capacity, and constructors that fail.
 */
#include "capture/media/master_writer.h"

#include "capture/model/capture_error.h"
#include "platform/core_audio_failure.h"
#include "support/forked_child.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

// The temporary folder lasts as long as the fixture and is deleted with it, so each test starts
// with an empty one.
class MasterWriterTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    fs::path file(const std::string& name) const { return fs::path(folder.path().toStdString()) / name; }
};

TEST_F(MasterWriterTest, DrainsEverythingAcceptedBeforeTheFinishedFlag)
{
    MasterWriter writer(file("take.caf"), 24, 44100.0);
    recorder_ring* ring = writer.ring();
    ASSERT_NE(ring, nullptr);

    // More than one pass, offered in uneven blocks, in several bursts.
    std::vector<std::int32_t> left(20000), right(20000);
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Each frame gets a distinct value, so a lost, repeated or moved frame shows up at its
        // index. The product is unsigned because it passes the signed range from i = 128 on. Its
        // low byte is always zero, so storing 24 bits loses nothing.
        left[i] = std::int32_t(std::uint32_t(i) * 0x01000100u);
        right[i] = -left[i];
    }
    std::size_t offered = 0;
    // The blocks add up to 20,000 frames, well below the ring's four seconds (176,400 frames), so
    // each write must be accepted however slowly the writer drains.
    for (std::uint32_t block : {1u, 511u, 8192u, 8193u, 3103u}) {
        ASSERT_TRUE(recorder_ring_write(ring, left.data() + offered, right.data() + offered, block));
        offered += block;
    }
    ASSERT_EQ(offered, left.size());

    // Atomic because the continuation may run on the writer's thread.
    std::atomic<bool> continued {false};
    recorder_ring_finish(ring);
    writer.finish([&] { continued = true; });
    writer.waitUntilFinished();
    EXPECT_TRUE(continued);
    EXPECT_TRUE(writer.isFinished());
    EXPECT_EQ(recorder_ring_status(ring), 0);
    EXPECT_EQ(recorder_ring_written_frames(ring), left.size());

    // A continuation after the end runs at once.
    bool late = false;
    // A plain bool is enough here: the continuation has to run inside this call, on this thread.
    writer.finish([&] { late = true; });
    EXPECT_TRUE(late);

    auto reader = CafReader::open(file("take.caf"));
    // A closed data size shows that the file was finalized, not just filled with samples.
    EXPECT_FALSE(reader.hasOpenEndedData());
    EXPECT_EQ(reader.format().bitsPerChannel, 24u);
    EXPECT_EQ(reader.format().sampleRate, 44100.0);
    std::vector<std::int32_t> read(left.size() * 2);
    ASSERT_EQ(reader.readLeftJustified(read.data(), left.size()), left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(read[2 * i], std::int32_t(std::uint32_t(left[i]) & 0xFFFFFF00u)) << i;
        ASSERT_EQ(read[2 * i + 1], std::int32_t(std::uint32_t(right[i]) & 0xFFFFFF00u)) << i;
    }
}

// A really full disk: a 256 KiB tmpfs in a mount namespace of a child process (which needs the
// right to make one; skipped otherwise). The take keeps every frame that fitted and the writer keeps
// ENOSPC for the message.
TEST_F(MasterWriterTest, AFullDiskEndsTheTakeWithEveryFrameThatFittedAndItsErrno)
{
    const std::string disk = folder.path().toStdString() + "/disk";
    ASSERT_TRUE(fs::create_directory(disk));
    const test::ChildOutcome child = test::runInChild([&disk](int out) {
        // The mounts are made private before the tmpfs is added, so it can't spread to the
        // parent's namespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
            ::_exit(77);
        std::int64_t result[3] = {0, 0, 0};
        {
            MasterWriter writer(fs::path(disk) / "take.caf", 16, 48000.0);
            // The 16-bit sample sits in the upper half of each value, as the ring takes
            // left-justified samples.
            std::vector<std::int32_t> left(48000, 0x12340000), right(48000, -0x12340000);
            recorder_ring_write(writer.ring(), left.data(), right.data(), 48000); // 188 KiB of the disk's 256
            // Both blocks fit in the ring, 96,000 of its 192,000 frames, so it's the disk that
            // runs out and not the buffer.
            recorder_ring_write(writer.ring(), left.data(), right.data(), 48000);
            recorder_ring_finish(writer.ring());
            writer.waitUntilFinished();
            result[0] = writer.writeError();
            result[1] = std::int64_t(recorder_ring_written_frames(writer.ring()));
            // Read back inside the child, since the tmpfs isn't visible to the parent.
            result[2] = CafReader::open(fs::path(disk) / "take.caf").frameCount();
        }
        if (!test::reportToParent(out, result, sizeof result))
            ::_exit(2);
    });
    ASSERT_TRUE(child.started);
    if (child.exitedWith(77))
        GTEST_SKIP() << "no right to mount a tmpfs in a mount namespace";
    ASSERT_EQ(child.report.size(), sizeof(std::int64_t[3]));
    std::int64_t result[3] = {0, 0, 0};
    std::memcpy(result, child.report.data(), sizeof result);
    EXPECT_EQ(result[0], ENOSPC);
    // The first block fits and both together don't: 256 KiB holds at most 65,536 frames of 4
    // bytes, less what the file's headers and the filesystem take.
    EXPECT_GT(result[1], 48000);
    EXPECT_LT(result[1], 96000);
    EXPECT_EQ(result[2], result[1]); // the file holds exactly the committed frames
}

TEST_F(MasterWriterTest, TheRingHoldsFourSecondsAtTheNativeRate)
{
    MasterWriter writer(file("take.caf"), 16, 8000.0);
    recorder_ring* ring = writer.ring();
    // One frame more than 4 × 8,000, so the refusal doesn't depend on how far the writer has
    // drained.
    std::vector<std::int32_t> block(32001, 0);
    // One block larger than 4 × 8,000 frames can never fit.
    EXPECT_FALSE(recorder_ring_write(ring, block.data(), block.data(), 32001));
    EXPECT_EQ(recorder_ring_status(ring), kRecorderRingOverflowStatus);
}

TEST_F(MasterWriterTest, CreationFailuresLeaveNothingBehind)
{
    {
        std::ofstream existing(file("taken.caf"));
        existing << "x";
    }
    try {
        MasterWriter writer(file("taken.caf"), 24, 48000.0);
        ADD_FAILURE() << "replaced an existing file";
    } catch (const CoreAudioFailure& e) {
        EXPECT_EQ(e.operation, "Create the side master");
    }
    // The size is still that of the single "x", so the failed constructor neither truncated nor
    // removed the file.
    EXPECT_EQ(fs::file_size(file("taken.caf")), 1u);

    try {
        // Four seconds at this rate is 8,000,000,000 frames, above the 32-bit limit of about 4.29
        // billion.
        MasterWriter writer(file("huge.caf"), 24, 2e9);
        ADD_FAILURE() << "made a ring beyond 32 bits";
    } catch (const CaptureError& e) {
        EXPECT_EQ(e.message(), "Couldn't allocate the recording buffer.");
    }
    EXPECT_FALSE(fs::exists(file("huge.caf")));
}

} // namespace
