/*
 * Follows the virtual CD drive from the command line to the audio it delivers. A choice of images
 * is read from the arguments or the environment, turned into a drive that holds them in turn, and
 * checked through the drive operations, the application's start and the separate drive tool. The
 * last test builds an image from audio files with the helper script and loads it back. Images are
 * generated in temporary folders, so no disc or drive is needed.
 */
#include "app/app_startup.h"
#include "app/cd_backend.h"

#include "cd/core/digest.h"
#include "platform/optical_types.h"
#include "platform/settings_store.h"
#include "platform/virtual/virtual_cd_image.h"
#include "platform/virtual/virtual_disc_changer.h"
#include "support/cue_image.h"
#include "support/tool_run.h"
#include "support/virtual_disc_builder.h"

#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace quorvel {
namespace {

using Images = std::vector<std::string>;

TEST(CDBackend, AVirtualDriveIsChosenBySwitchOrEnvironment)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* environment;
        VirtualCDChoice choice;
    };
    // No value means the machine's own drives; an empty list means a virtual drive with no disc.
    // The switch beats the environment even when it names no image. Spelled apart, it takes the
    // arguments up to the next switch; joined with =, it takes just its own value, split at
    // colons, so c.cue is ignored. Empty parts are dropped: \"a.cue::\" gives one image.
    const std::vector<Case> cases = {
        {{"quorvel"}, nullptr, std::nullopt},
        {{"quorvel"}, "", std::nullopt},
        {{"quorvel", "--virtual-cd"}, nullptr, Images{}},
        {{"quorvel", "--virtual-cd", "a.cue", "b.cue"}, nullptr, Images{"a.cue", "b.cue"}},
        {{"quorvel", "--virtual-cd", "a.cue", "--virtual-audio", "b.cue"}, nullptr, Images{"a.cue"}},
        {{"quorvel", "--virtual-audio", "--virtual-cd"}, "x.cue", Images{}},
        {{"quorvel", "--virtual-cd=a.cue"}, nullptr, Images{"a.cue"}},
        {{"quorvel", "--virtual-cd=a.cue:b.cue", "c.cue"}, "0", Images{"a.cue", "b.cue"}},
        {{"quorvel", "--virtual-cd="}, nullptr, Images{}},
        {{"quorvel", "--virtual-cdrom"}, nullptr, std::nullopt},
        {{"quorvel"}, "0", std::nullopt},
        {{"quorvel"}, "1", Images{}},
        {{"quorvel"}, "/discs/a.cue:b.cue", Images{"/discs/a.cue", "b.cue"}},
        {{"quorvel"}, "a.cue::", Images{"a.cue"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseCDBackend(c.arguments, c.environment), c.choice)
            << (c.arguments.size() > 1 ? c.arguments[1] : "") << " / " << (c.environment ? c.environment : "unset");
}

TEST(CDBackend, TheVirtualDriveHoldsTheImagesInTurn)
{
    EXPECT_EQ(makeCDEnvironment(std::nullopt).virtualDrive, nullptr);

    QTemporaryDir first, second;
    const CDEnvironment cd = makeCDEnvironment(Images{test::writeCue(first, test::audioDisc({225, 300}, 1)),
                                                      test::writeCue(second, test::audioDisc({400}, 2))});
    ASSERT_NE(cd.virtualDrive, nullptr);
    // Two images were given: the first is in the drive at once, which the two tracks below
    // confirm, and one is left waiting.
    EXPECT_EQ(cd.virtualDrive->waitingDiscs(), 1u);
    const OpticalDiscovery discovery = cd.operations.discoverDrives();
    EXPECT_EQ(discovery.driveNames, std::vector<std::string>{"QUORVEL Virtual CD"});
    ASSERT_EQ(discovery.media.size(), 1u);
    EXPECT_EQ(OpticalDisc::parse(*discovery.media[0].registryTOC).tracks.size(), 2u);

    // A drive without a disc is still listed, so a name is found but no medium.
    const OpticalDiscovery empty = makeCDEnvironment(Images{}).operations.discoverDrives();
    EXPECT_EQ(empty.driveNames.size(), 1u);
    EXPECT_TRUE(empty.media.empty());
}

// A bad image stops the start with its sentence; no application (and so no drive watcher) exists.
TEST(CDBackend, ABadImageStopsTheStartWithItsReason)
{
    QTemporaryDir good;
    const std::string cue = test::writeCue(good, test::audioDisc({225}, 1));
    StartOptions options;
    options.audio = AudioBackendKind::virtualDevices;
    // The bad image comes second, behind a good one, so this shows that the whole list is loaded
    // at the start and not just the disc that goes in first.
    options.cd = Images{cue, good.filePath("missing.cue").toStdString()};
    std::vector<QString> reports;
    options.reportFailure = [&](const QString& message) { reports.push_back(message); };
    // Must stay false: the adjusting callback belongs to the building of an application, and the
    // start has to fail before that.
    bool adjusted = false;
    EXPECT_EQ(startApplication(options, [&](SpindrelAppServices&) { adjusted = true; }), nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].contains(QStringLiteral("missing.cue"))) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains(QStringLiteral("No such file or directory"))) << reports[0].toStdString();
    EXPECT_FALSE(adjusted);
}

// Runs the tool as a separate process. A null environment leaves the variable unset, which differs
// from an empty string, so isNull() is asked and not isEmpty().
test::ToolRun runDriveTool(const QStringList& arguments, const QString& environment = {})
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a value set in the shell running the tests cannot change what the
    // tool does.
    variables.remove(QString::fromLatin1(kVirtualCDEnvironment));
    if (!environment.isNull())
        variables.insert(QString::fromLatin1(kVirtualCDEnvironment), environment);
    return test::runTool(QStringLiteral(QUORVEL_BINARY_DIR "/quorvel-cd-drives"), arguments, variables);
}

// The diagnostic tool lists the virtual drive and its disc as it would a real one: the TOC and
// the checksums of what the drive delivers, with its read offset.
TEST(CDBackend, TheDriveToolListsTheVirtualDriveAndItsDisc)
{
    QTemporaryDir folder;
    const VirtualDiscImage image = test::audioDisc({225, 300}, 9);
    const QString cue = QString::fromStdString(test::writeCue(folder, image));
    const test::ToolRun run = runDriveTool({QStringLiteral("--virtual-cd"), cue});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.output.startsWith(QStringLiteral("Drives (1):\n  QUORVEL Virtual CD\n"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("Medium sr0 in \"QUORVEL Virtual CD\""))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("same-disc proof: passed"))) << run.output.toStdString();
    // Track number, first sector and end sector: track 2 begins where track 1 ends, at 225, and
    // ends at 225 + 300 = 525.
    for (const auto& [track, start, end] : {std::tuple{1, 0, 225}, std::tuple{2, 225, 525}}) {
        QByteArray bytes;
        // The expected checksum covers the first four sectors of a track: 4 * 588 frames of 4
        // bytes, 9408 bytes in all.
        for (std::int64_t frame = start * 588; frame < (start + 4) * 588; ++frame)
            for (int channel = 0; channel < 2; ++channel) {
                // The drive delivers its audio late by its read offset. With an offset of 6, frame
                // 132300, where track 2 starts, holds the image's frame 132294, and the first 6
                // frames of the disc come from before its start and read as silence.
                const std::int64_t at = frame - VirtualDiscChanger::kReadOffset;
                const auto word = std::uint16_t(at < 0 ? 0 : image.samples[std::size_t(at * 2 + channel)]);
                // The cast to unsigned keeps the bit pattern of negative samples, so the shift
                // below is well defined: -2 becomes 0xFFFE and is stored low byte first, as FE FF.
                bytes.append(char(word & 0xFF));
                bytes.append(char(word >> 8));
            }
        const QString line = QStringLiteral("  %1       1    0x0 %2 %3")
                                 .arg(track, 5)
                                 .arg(start, 10)
                                 .arg(end, 10);
        // The tool's output is searched for the first 16 characters of the digest.
        const QString checksum = sha256DigestText(bytes).left(16);
        EXPECT_TRUE(run.output.contains(line)) << line.toStdString() << " in\n" << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(checksum)) << "track " << track << " " << checksum.toStdString();
    }

    // The joined spelling must lead to exactly the same output as the separate one.
    const test::ToolRun joined = runDriveTool({QStringLiteral("--virtual-cd=") + cue});
    EXPECT_EQ(joined.output, run.output) << joined.errors.toStdString();

    // No image is given, so the drive is there but empty; that is a normal result and the exit
    // code stays 0.
    const test::ToolRun empty = runDriveTool({}, QStringLiteral("1"));
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.output, QStringLiteral("Drives (1):\n  QUORVEL Virtual CD\n\nNo disc found.\n"));
    // "0" turns the virtual drive off: the machine's drives, whatever they are, not a file named "0".
    const test::ToolRun off = runDriveTool({}, QStringLiteral("0"));
    EXPECT_EQ(off.exitCode, 0) << off.errors.toStdString();
    EXPECT_FALSE(off.output.contains(QStringLiteral("QUORVEL Virtual CD"))) << off.output.toStdString();

    // A folder in place of an image must fail before anything is listed: nothing on standard
    // output, the reason on standard error and exit code 1.
    const test::ToolRun bad = runDriveTool({QStringLiteral("--virtual-cd"), folder.path()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.output.isEmpty()) << bad.output.toStdString();
    EXPECT_TRUE(bad.errors.contains(QStringLiteral("it is a folder"))) << bad.errors.toStdString();
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

// The helper turns audio files of any rate and channel count into an image the drive plays back
// sample for sample as sox decodes them, each track padded to whole sectors and four seconds.
TEST(CDImageScript, AudioFilesBecomeAnImageOfTheirSamples)
{
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (sox.isEmpty())
        GTEST_SKIP() << "sox is not installed";
    QTemporaryDir folder;
    const QString mono = folder.filePath("one.wav");
    const QString stereo = folder.filePath("two.flac");
    // This file needs a new sample rate and a second channel, while the next one is already 44100
    // Hz stereo and needs only padding. That is why the second can be compared sample for sample
    // below.
    ASSERT_EQ(test::runTool(sox, {"-n", "-r", "48000", "-c", "1", "-b", "16", mono, "synth", "1", "sine", "440", "vol", "0.5"}).exitCode, 0);
    ASSERT_EQ(test::runTool(sox, {"-n", "-r", "44100", "-c", "2", "-b", "16", stereo, "synth", "5.5", "sine", "660",
                               "sine", "330", "vol", "0.5"})
                  .exitCode,
              0);
    const QString cue = folder.filePath("disc.cue");
    const test::ToolRun made = test::runTool(
        QStringLiteral("bash"), {QStringLiteral(QUORVEL_TEST_DATA_DIR "/../../scripts/make-cd-image.sh"), cue, mono, stereo});
    ASSERT_EQ(made.exitCode, 0) << made.errors.toStdString();
    // 300 + 413 = 713 sectors are a little over 9.5 s; the script drops the fraction and prints
    // 0:09.
    EXPECT_EQ(made.output, QStringLiteral("%1: 2 tracks, 0:09 in disc.bin\n").arg(cue));

    const VirtualDiscImage image = loadCueImage(cue.toStdString());
    std::vector<std::int64_t> starts, ends;
    for (const OpticalTrack& track : OpticalDisc::parse(image.fullTOC).tracks) {
        starts.push_back(track.startSector);
        ends.push_back(track.endSector);
    }
    // 1 s pads to the 4 s minimum (300 sectors); 5.5 s is 412.5 sectors, padded to 413.
    EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 300}));
    EXPECT_EQ(ends, (std::vector<std::int64_t>{300, 713}));

    const QString raw = folder.filePath("two.raw");
    // sox decodes the source file on its own into signed 16-bit little-endian samples, so the
    // expected audio does not depend on the script under test.
    ASSERT_EQ(test::runTool(sox, {stereo, "-t", "raw", "-e", "signed-integer", "-b", "16", "-L", raw}).exitCode, 0);
    QFile decoded(raw);
    ASSERT_TRUE(decoded.open(QIODevice::ReadOnly));
    const QByteArray bytes = decoded.readAll();
    // 5.5 s at 44100 Hz are 242550 frames of 4 bytes. The check also keeps the memcpy below within
    // the vector, which has room for 413 * 588 = 242844 frames.
    ASSERT_EQ(bytes.size(), qsizetype(242550 * 4));
    // A sector is 588 frames of two channels, 1176 samples. Filling with zeros first supplies the
    // padding expected at the end: 242844 - 242550 = 294 silent frames.
    std::vector<std::int16_t> expected(std::size_t(413 * 1176), 0);
    std::memcpy(expected.data(), bytes.constData(), std::size_t(bytes.size()));
    std::vector<std::int16_t> track(expected.size());
    // Track 2 starts at sector 300, so reading begins at frame 176400. A first track padded to any
    // other length would shift the audio and fail the comparison.
    image.copyFrames(300 * 588, track);
    EXPECT_EQ(track, expected);
}

} // namespace
} // namespace quorvel
