/*
 * Checks that loading a CUE sheet and its BIN gives the expected tracks and samples, and that
 * unusable input is refused with a message saying why. The tests write their files into a
 * temporary folder and pass the sheet's path to loadCueImage. Accepted sheets are judged by the
 * track list parsed back from the full TOC, refused ones by a fragment of the error text.
 * Positions are in sectors, 75 to the second and 2352 bytes each.
 */
#include "platform/virtual/virtual_cd_image.h"

#include "platform/optical_types.h"
#include "support/cue_image.h"
#include "support/virtual_disc_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace quorvel {
namespace {

// The end is exclusive: when track 2 starts at 375, track 1 ends at 375 and its last sector is
// 374.
struct TrackShape {
    int number;
    std::int64_t start;
    std::int64_t end;
    bool audio;
    bool operator==(const TrackShape&) const = default;
};

// Parses the raw TOC bytes, so a comparison covers the TOC the loader built, not just the times it
// read.
std::vector<TrackShape> shapes(const std::vector<std::uint8_t>& toc)
{
    std::vector<TrackShape> result;
    for (const OpticalTrack& t : OpticalDisc::parse(toc).tracks)
        result.push_back({t.number, t.startSector, t.endSector, t.isSupportedAudio()});
    return result;
}

// An accepted sheet gives "(loaded)", which contains none of the expected fragments, so wrongly
// accepting one fails the test as well.
std::string loadError(const std::string& cue)
{
    try {
        loadCueImage(cue);
    } catch (const VirtualCDImageError& error) {
        return error.message();
    }
    return "(loaded)";
}

void writeText(const QString& path, const std::string& text)
{
    // The temporary stream is flushed and closed when this statement ends, before the loader opens
    // the file. Binary mode keeps line endings as given.
    std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << text;
}

TEST(VirtualCDImage, ACueAndBinReadAsTheDiscTheyWereWrittenFrom)
{
    QTemporaryDir folder;
    const VirtualDiscImage written = test::audioDisc({225, 300, 310}, 7);
    const VirtualDiscImage loaded = loadCueImage(test::writeCue(folder, written));

    EXPECT_EQ(shapes(loaded.fullTOC), shapes(written.fullTOC));
    EXPECT_EQ(loaded.frameCount(), written.frameCount());
    std::vector<std::int16_t> all(written.samples.size());
    loaded.copyFrames(0, all);
    EXPECT_EQ(all, written.samples);
    // Outside the image the drive reads silence.
    std::vector<std::int16_t> edge(8, 1);
    // Eight samples are four stereo frames, two inside the image and two past its end. The buffer
    // was filled with ones, so copyFrames itself must write the zeros.
    loaded.copyFrames(loaded.frameCount() - 2, edge);
    EXPECT_EQ(std::vector<std::int16_t>(edge.begin(), edge.begin() + 4),
              std::vector<std::int16_t>(written.samples.end() - 4, written.samples.end()));
    EXPECT_EQ(std::vector<std::int16_t>(edge.begin() + 4, edge.end()), std::vector<std::int16_t>(4, 0));
}

// A sheet as image makers write it: comments, titles, an INDEX 00 pregap and a data track.
TEST(VirtualCDImage, TheUsualExtrasAreFollowed)
{
    QTemporaryDir folder;
    writeText(folder.filePath("x.bin"), std::string(700 * 2352, '\0'));
    // The sheet starts with a UTF-8 byte order mark. Track 2 begins at its INDEX 01, 5 * 75 =
    // sector 375, so the pregap from INDEX 00 at sector 300 counts as part of track 1. Track 3 has
    // no successor and ends with the 700-sector file.
    writeText(folder.filePath("x.cue"), "\xEF\xBB\xBFREM GENRE Rock\r\nPERFORMER \"Band\"\r\nTITLE \"Album\"\r\n"
                                        "FILE \"x.bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n"
                                        "    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    FLAGS DCP\r\n"
                                        "    INDEX 00 00:04:00\r\n    INDEX 01 00:05:00\r\n"
                                        "  TRACK 03 MODE1/2352\r\n    INDEX 01 00:08:00\r\n");
    const VirtualDiscImage image = loadCueImage(folder.filePath("x.cue").toStdString());
    EXPECT_EQ(shapes(image.fullTOC),
              (std::vector<TrackShape>{{1, 0, 375, true}, {2, 375, 600, true}, {3, 600, 700, false}}));
}

// The same sheet with each line ending image makers write; a lone CR must not make it one line.
TEST(VirtualCDImage, EveryLineEndingReadsTheSameSheet)
{
    QTemporaryDir folder;
    writeText(folder.filePath("x.bin"), std::string(700 * 2352, '\0'));
    const std::vector<std::string> lines = {"REM made by hand", "FILE \"x.bin\" BINARY", "  TRACK 01 AUDIO",
                                            "    INDEX 01 00:00:00", "  TRACK 02 AUDIO", "    INDEX 01 00:05:00"};
    for (const char* ending : {"\n", "\r\n", "\r"}) {
        std::string text;
        for (const std::string& line : lines)
            text += line + ending;
        writeText(folder.filePath("x.cue"), text);
        EXPECT_EQ(shapes(loadCueImage(folder.filePath("x.cue").toStdString()).fullTOC),
                  (std::vector<TrackShape>{{1, 0, 375, true}, {2, 375, 700, true}}))
            << "ending " << int(ending[0]) << " " << int(ending[1]);
    }
}

// Sheets a drive could read only wrongly: each is refused at the line that says why.
TEST(VirtualCDImage, SheetsThatWouldReadTheWrongAudioAreRefused)
{
    QTemporaryDir folder;
    writeText(folder.filePath("disc.bin"), std::string(700 * 2352, '\0'));
    writeText(folder.filePath("more.bin"), std::string(700 * 2352, '\0'));
    const std::string file = "FILE \"disc.bin\" BINARY\n";
    const auto track = [](const char* number, const char* start) {
        return std::string("  TRACK ") + number + " AUDIO\n    INDEX 01 " + start + "\n";
    };
    const struct {
        const char* name;
        std::string sheet;
        const char* expected;
    } cases[] = {
        {"two FILE lines", file + track("01", "00:00:00") + "FILE \"more.bin\" BINARY\n" + track("02", "00:00:00"),
         "line 4: a second FILE"},
        {"tracks out of order", file + track("02", "00:00:00") + track("01", "00:05:00"),
         "line 2: track 02 is out of order"},
        {"two tracks at one start", file + track("01", "00:00:00") + track("02", "00:04:00") + track("03", "00:04:00"),
         "line 6: track 3 does not start after the track before it"},
        {"first track later", file + track("01", "00:02:00") + track("02", "00:05:00"),
         "line 2: the first track must start at 00:00:00"},
        {"frame 75", file + track("01", "00:00:00") + track("02", "00:00:75"), "line 5: expected INDEX"},
    };
    for (const auto& c : cases) {
        writeText(folder.filePath("disc.cue"), c.sheet);
        const std::string message = loadError(folder.filePath("disc.cue").toStdString());
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
    }
}

TEST(VirtualCDImage, AnImageThatCannotBeUsedIsRefusedWithItsReason)
{
    QTemporaryDir folder;
    const QString cue = folder.filePath("disc.cue");
    const QString bin = folder.filePath("disc.bin");
    const std::string sheet = "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    const auto withBin = [&](std::size_t bytes, const std::string& text) {
        writeText(bin, std::string(bytes, '\0'));
        writeText(cue, text);
    };
    struct Case {
        const char* name;
        // Returns void because ASSERT_EQ returns from the function it stands in. A failed
        // assertion ends only this step; the loop still loads the sheet.
        std::function<void()> make;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"missing sheet", [] {}, "could not be read: No such file or directory."},
        {"sheet is a folder", [&] { QDir(folder.path()).mkdir("disc.cue"); }, "could not be read: it is a folder."},
        {"sheet is a FIFO", [&] { ASSERT_EQ(::mkfifo(cue.toLocal8Bit().constData(), 0600), 0); },
         "could not be read: it is not a regular file."},
        {"missing BIN", [&] { writeText(cue, sheet); }, "named by"},
        {"BIN is a FIFO",
         [&] {
             writeText(cue, sheet);
             // A blocking open for reading would wait for a writer that does not exist here, so
             // this case would hang if the loader simply opened the BIN.
             ASSERT_EQ(::mkfifo(bin.toLocal8Bit().constData(), 0600), 0);
         },
         "could not be read: it is not a regular file."},
        {"data only",
         [&] { withBin(300 * 2352, "FILE \"disc.bin\" BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n"); },
         "holds no audio track."},
        {"not whole sectors", [&] { withBin(300 * 2352 + 4, sheet); }, "not a whole number of 2352-byte CD sectors."},
        {"cooked data sectors",
         [&] { withBin(300 * 2352, "FILE \"disc.bin\" BINARY\n TRACK 01 MODE1/2048\n INDEX 01 00:00:00\n"); },
         "line 2: track type MODE1/2048 is not supported"},
        {"silence not in the file", [&] { withBin(300 * 2352, sheet + "  PREGAP 00:02:00\n"); }, "line 4: PREGAP"},
        {"track past the end",
         [&] { withBin(300 * 2352, sheet + "  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n"); },
         "Track 2 of"},
        {"no INDEX 01", [&] { withBin(300 * 2352, "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n"); },
         "track 1 has no INDEX 01"},
        {"bad time", [&] { withBin(300 * 2352, "FILE \"disc.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 0:00:75\n"); },
         "line 3: expected INDEX"},
        {"not a sheet", [&] { withBin(300 * 2352, std::string("\x7f" "ELF\x02\x01\x01\0\0", 9)); },
         "line 1: unknown command"},
        {"empty sheet", [&] { withBin(300 * 2352, ""); }, "lists no track."},
    };
    for (const Case& c : cases) {
        // This deletes the folder itself too, hence the mkpath. An earlier case may have left a
        // directory or a FIFO at the sheet's path, where writing the next sheet would fail or
        // block.
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
        c.make();
        const std::string message = loadError(cue.toStdString());
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(folder.path().toStdString()), std::string::npos) << c.name << ": names the file";
    }
}

} // namespace
} // namespace quorvel
