/*
 * Runs whole exports on real files and checks what lands on disk. The fixture builds a project
 * with generated master recordings in a private temporary folder and remembers the samples it
 * wrote. Tests add sides first, then change the document or the files on disk, then export and
 * decode the resulting FLAC files to compare samples, comments, cover and folder names with that
 * record. Failure tests go through the same path and also check that the destination holds nothing
 * afterwards. Later tests replace single parts of the export, such as the UUID source, the
 * progress callback or the process itself, to reach name clashes, cancellation and kills.
 */
#include "capture/media/capture_export.h"

#include "capture/media/export_flac_decoder.h"
#include "capture/media/export_workers.h"
#include "capture/model/capture_error.h"
#include "platform/core_audio_failure.h"
#include "platform/file_ops.h"
#include "support/blocking_guard.h"
#include "support/forked_child.h"
#include "support/publish_steps.h"
#include "support/tool_run.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::exporttest;

namespace {

using Stage = CaptureExportProgress::Stage;

// With these sizes a side of two tracks has 2 * 50 + 2 * 3000 + 1 * 100 = 6200 frames, of which
// 6000 belong to tracks. Expected totals and samples in the tests follow from these three numbers.
constexpr std::int64_t kTrackFrames = 3000;
constexpr std::int64_t kGapFrames = 100;
constexpr std::int64_t kTrim = 50;

class CaptureExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep tests that run at the same time in different
        // processes out of each other's folders. The removal that follows clears what a crashed
        // run with the same id may have left.
        root_ = fs::temp_directory_path() / ("quorvel-export-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "Project" / "Masters");
        // The destination lies beside the project folder, not in it, so a test can delete the
        // project and still list the destination. It must exist, since listing a missing folder
        // throws.
        fs::create_directories(root_ / "Exports");
        document_.directory = QString::fromStdString((root_ / "Project").string());
        CaptureProject& p = document_.project;
        p.id = QUuid::createUuid();
        p.createdAt = QDateTime::currentDateTimeUtc();
        p.artist = QStringLiteral("The Artist");
        // The colon and the slash can't both go into a file name unchanged: names are expected to
        // show "Album- One-Two", while the tags keep the title as written here.
        p.title = QStringLiteral("Album: One/Two");
        p.source = CaptureSource::vinyl;
        p.date = QStringLiteral("1979");
        // The empty genre in the middle must not produce a comment; standardComments expects just
        // Rock and Jazz.
        p.genres = {QStringLiteral("Rock"), QString(), QStringLiteral("Jazz")};
        p.discogsReleaseID = 12345;
    }
    void TearDown() override { fs::remove_all(root_); }

    QString destination() const { return QString::fromStdString((root_ / "Exports").string()); }

    // A side of `tracks` tracks of kTrackFrames with gaps between them and a trim at each end.
    CaptureSide& addSide(std::int64_t record, const QString& label, int tracks, std::uint32_t bits = 24,
                         double rate = 44100)
    {
        CaptureSide side;
        side.id = QUuid::createUuid();
        side.record = record;
        side.label = label;
        // One track has no gap, so it gives 100 + 3000 + 0 = 3100 frames; three tracks give 100 +
        // 9000 + 200 = 9300.
        const std::int64_t frames = 2 * kTrim + tracks * kTrackFrames + (tracks - 1) * kGapFrames;
        for (int i = 0; i < tracks; ++i) {
            const QString position = label + QString::number(i + 1);
            side.tracks.push_back({QUuid::createUuid(), position, QStringLiteral("Track ") + position, QString()});
            if (i > 0) {
                // The end of the track before the gap. For i = 1 it is 50 + 3000 + 0 = 3050, so
                // the marker spans 3050 to 3150; for i = 2 it is 50 + 6000 + 100 = 6150, so the
                // marker spans 6150 to 6250.
                const std::int64_t end = kTrim + i * kTrackFrames + (i - 1) * kGapFrames;
                side.markers.push_back({end, end + kGapFrames});
            }
        }
        side.trimStartFrame = kTrim;
        // With two tracks this is 6200 - 50 = 6150, which ends the second track exactly 3000
        // frames after its start at 3150.
        side.trimEndFrame = frames - kTrim;
        CaptureMaster m;
        // Record and label together name the file and are the key in signals_. Two sides with the
        // same pair in one test would share one master file and one set of samples.
        m.path = QStringLiteral("Masters/%1-%2.caf").arg(record).arg(label);
        m.sampleRate = rate;
        m.bitDepth = bits;
        m.frameCount = frames;
        m.hardwareFormat = QStringLiteral("test");
        m.clientFormat = QStringLiteral("test");
        m.isComplete = true;
        side.master = m;
        // The seed differs between the sides the tests use, for example 31 + 65 = 96 for side A of
        // record 1 and 97 for side B, so tracks taken from the wrong side show up as different
        // samples. The label must not be empty, because its first character is read.
        const std::vector<std::int32_t> signal = test::cafTestSignal(static_cast<std::size_t>(frames), 2, bits,
                                                                     static_cast<std::uint32_t>(record * 31 + label[0].unicode()));
        writeMaster(document_.resolve(m.path).toStdString(), rate, bits, signal);
        signals_[m.path] = signal;
        document_.project.sides.push_back(side);
        // The reference points into the sides vector and may dangle after the next addSide. Tests
        // that add more sides therefore keep a copy of the side or look it up again by index.
        return document_.project.sides.back();
    }

    // Returns the PNG bytes exactly as written, so a test can require that the embedded picture is
    // the file itself and not a newly encoded image.
    QByteArray addCover(int width, int height)
    {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        writeArtwork(png);
        return png;
    }

    // Takes any bytes, which lets tests store covers that are no image or too large. A second call
    // replaces the file under the same name.
    void writeArtwork(const QByteArray& bytes)
    {
        fs::create_directories(root_ / "Project" / "Artwork");
        QFile file(QString::fromStdString((root_ / "Project" / "Artwork" / "cover.png").string()));
        // A failed assertion leaves this helper, not the test that called it. The form needs a
        // function returning void, which is why the path isn't returned.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        document_.project.artworkPath = QStringLiteral("Artwork/cover.png");
    }

    // Hidden names are listed too, so a work folder left behind is seen whatever its name starts
    // with.
    std::set<std::string> entries(const fs::path& folder) const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    }
    std::set<std::string> exported() const { return entries(root_ / "Exports"); }

    CaptureExportResult exportAll(std::optional<QUuid> side = std::nullopt,
                                  std::vector<CaptureExportProgress>* seen = nullptr)
    {
        // Guards the list in case reports arrive from several threads. The callback holds it by
        // reference, so no report may come after exportProject has returned; callers read the list
        // only after that.
        std::mutex m;
        CaptureExportProgressCallback callback;
        if (seen)
            callback = [seen, &m](const CaptureExportProgress& p) {
                std::lock_guard g(m);
                seen->push_back(p);
            };
        // The token is new and nobody else holds it, so exports through this helper can't be
        // cancelled. Without a list the callback is empty, which exportProject has to accept.
        return CaptureExport::exportProject(document_, destination(), side, callback, CancellationToken());
    }

    // The samples each exported track must hold, in export order of the given sides.
    std::vector<std::vector<std::int32_t>> expectedTracks(const std::vector<const CaptureSide*>& sides) const
    {
        // Cuts the remembered samples at the side's own track regions. A side of two tracks gives
        // frames 50 to 3050 and 3150 to 6150, without trims and gap. A side whose master path was
        // never passed through addSide makes the lookup throw.
        std::vector<std::vector<std::int32_t>> tracks;
        for (const CaptureSide* side : sides)
            for (const FrameRegion& r : side->trackRegions())
                tracks.push_back(slice(signals_.at(side->master->path), r.lower, r.upper));
        return tracks;
    }

    // The destination must be empty before the call, so this can't follow a successful export in
    // the same test. It returns the error's text for the caller to compare; if nothing is thrown
    // the test is marked failed and the text stays empty.
    std::string expectErrorLeavesNothing(const std::optional<QUuid>& side = std::nullopt)
    {
        std::string message;
        try {
            exportAll(side);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_TRUE(exported().empty());
        return message;
    }

    fs::path root_;
    CaptureDocument document_;
    // Samples as addSide wrote them, by the master's path inside the project. They stay the same
    // when a test later replaces or deletes the file.
    std::map<QString, std::vector<std::int32_t>> signals_;
};

// Returns whatever the folder holds, not just FLAC files, so a stray file in an album breaks the
// comparison. A directory has no fixed order; sorting by name puts the number prefixes, and so the
// tracks, in export order.
std::vector<std::string> flacFiles(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The comments are compared as a vector, so their order counts as well as their text. The fixed
// values are those from SetUp, and a test that changes them must write its own list. Numbers have
// no leading zero here, unlike in the file names.
std::vector<std::string> standardComments(const std::string& title, int number, int total, int disc, int discs)
{
    return {"TITLE=" + title,           "ARTIST=The Artist",
            "ALBUM=Album: One/Two",     "ALBUMARTIST=The Artist",
            "TRACKNUMBER=" + std::to_string(number), "TRACKTOTAL=" + std::to_string(total),
            "DISCNUMBER=" + std::to_string(disc),    "DISCTOTAL=" + std::to_string(discs),
            "TAGS=vinyl-rip",           "DATE=1979",
            "GENRE=Rock",               "GENRE=Jazz",
            "DISCOGS_RELEASE_ID=12345"};
}

TEST_F(CaptureExportTest, OneRecordAlbumIsNumberedTaggedAndCarriesTheCover)
{
    // Copied, because adding side B may move the stored sides. The copies are used later just for
    // their regions and master paths, so the title changed below needn't reach them.
    const CaptureSide sideA = addSide(1, QStringLiteral("A"), 5);
    const CaptureSide sideB = addSide(1, QStringLiteral("B"), 4);
    // Side B's fourth track is the ninth of the album: its file name must have the characters
    // replaced and its TITLE must not.
    document_.project.sides[1].tracks[3].title = QStringLiteral("Part: 1/2");
    const QByteArray png = addCover(7, 5);

    std::vector<CaptureExportProgress> seen;
    const CaptureExportResult result = exportAll(std::nullopt, &seen);

    EXPECT_EQ(result.trackCount, 9);
    const QString name = QFileInfo(result.directory).fileName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("The Artist - Album- One-Two - "))) << name.toStdString();
    // The last eight characters are the start of the UUID drawn for the album; the name clash test
    // below builds on this.
    EXPECT_EQ(name.size(), QStringLiteral("The Artist - Album- One-Two - ").size() + 8);
    // A single entry means the work folder is gone as well.
    EXPECT_EQ(exported(), (std::set<std::string>{name.toStdString()}));

    const fs::path album = result.directory.toStdString();
    const std::vector<std::string> files = flacFiles(album);
    const std::vector<std::string> expectedNames = {
        "01 - Track A1.flac", "02 - Track A2.flac", "03 - Track A3.flac", "04 - Track A4.flac", "05 - Track A5.flac",
        "06 - Track B1.flac", "07 - Track B2.flac", "08 - Track B3.flac", "09 - Part- 1-2.flac"};
    EXPECT_EQ(files, expectedNames);

    const auto tracks = expectedTracks({&sideA, &sideB});
    // Both sizes bound the loop because the name comparison above doesn't stop the test when it
    // fails.
    for (std::size_t i = 0; i < files.size() && i < tracks.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const DecodedFlac d = decodeFlac(album / files[i]);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.bits, 24u);
        EXPECT_EQ(d.rate, 44100u);
        EXPECT_EQ(d.samples, tracks[i]);
        // Index 4 gives "Track A5", index 5 gives B with 5 - 4 = 1, so "Track B1", and index 8 is
        // the renamed track.
        const std::string title = i == 8 ? "Part: 1/2" : "Track " + std::string(i < 5 ? "A" : "B")
                + std::to_string(i < 5 ? i + 1 : i - 4);
        EXPECT_EQ(d.comments, standardComments(title, static_cast<int>(i) + 1, 9, 1, 1));
        ASSERT_EQ(d.pictures.size(), 1u);
        // Picture type 3 is the front cover in FLAC. Width 7 and height 5 differ, so swapping them
        // would be noticed.
        EXPECT_EQ(d.pictures[0].type, 3u);
        EXPECT_EQ(d.pictures[0].mime, "image/png");
        EXPECT_EQ(d.pictures[0].width, 7u);
        EXPECT_EQ(d.pictures[0].height, 5u);
        EXPECT_EQ(d.pictures[0].data, std::vector<std::uint8_t>(png.begin(), png.end()));
    }

    // Progress: preparing with the totals first, then the stages in order, frames never going back.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().stage, Stage::preparing);
    // 9 * 3000 = 27000: the total counts frames inside tracks and leaves out trims and gaps.
    EXPECT_EQ(seen.front().totalFrames, 9 * kTrackFrames);
    EXPECT_EQ(seen.front().totalTracks, 9);
    EXPECT_EQ(seen.front().completedFrames, 0);
    EXPECT_TRUE(seen.front().activeTracks.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Compares enum values, so the stages must stay declared in the order in which an export
        // passes through them.
        EXPECT_GE(seen[i].stage, seen[i - 1].stage);
        EXPECT_GE(seen[i].completedFrames, seen[i - 1].completedFrames);
        EXPECT_LE(seen[i].activeTracks.size(), 2u);
        EXPECT_TRUE(std::is_sorted(seen[i].activeTracks.begin(), seen[i].activeTracks.end(),
                                   [](const auto& a, const auto& b) { return a.id < b.id; }));
        // Ids count from zero across the whole export: 0 to 4 are the five tracks of side A, 5 to
        // 8 the four of side B.
        for (const auto& t : seen[i].activeTracks)
            EXPECT_EQ(t.sideTitle, t.id < 5 ? QStringLiteral("Record 1 · Side A") : QStringLiteral("Record 1 · Side B"));
    }
    // Encoding as the second report means preparing is reported exactly once; publishing right
    // before the last one means the same for complete.
    EXPECT_EQ(seen[1].stage, Stage::encoding);
    EXPECT_EQ(seen[seen.size() - 2].stage, Stage::publishing);
    EXPECT_EQ(seen.back().stage, Stage::complete);
    EXPECT_EQ(seen.back().completedFrames, 9 * kTrackFrames);
    EXPECT_EQ(seen.back().completedTracks, 9);
}

// Numbering starts again with each record and runs on across its two sides. Track B1 is therefore
// 3 of 4 on disc 1, and C1 is 1 of 5 on disc 2. With two records the file names also get the disc
// number in front.
TEST_F(CaptureExportTest, TwoRecordsAreNumberedPerDiscAndOneSideKeepsItsNumbers)
{
    addSide(1, QStringLiteral("A"), 2);
    addSide(1, QStringLiteral("B"), 2);
    addSide(2, QStringLiteral("C"), 3);
    const CaptureSide sideD = addSide(2, QStringLiteral("D"), 2);

    const CaptureExportResult all = exportAll();
    EXPECT_EQ(all.trackCount, 9);
    const fs::path album = all.directory.toStdString();
    EXPECT_EQ(flacFiles(album),
              (std::vector<std::string>{"01-01 - Track A1.flac", "01-02 - Track A2.flac", "01-03 - Track B1.flac",
                                        "01-04 - Track B2.flac", "02-01 - Track C1.flac", "02-02 - Track C2.flac",
                                        "02-03 - Track C3.flac", "02-04 - Track D1.flac", "02-05 - Track D2.flac"}));
    EXPECT_EQ(decodeFlac(album / "01-03 - Track B1.flac").comments, standardComments("Track B1", 3, 4, 1, 2));
    EXPECT_EQ(decodeFlac(album / "02-01 - Track C1.flac").comments, standardComments("Track C1", 1, 5, 2, 2));

    // Exporting one side must not renumber it. Side C holds three tracks, so D1 stays number 4 of
    // 5 on disc 2, although the folder has just two files.
    const CaptureExportResult one = exportAll(sideD.id);
    EXPECT_EQ(one.trackCount, 2);
    const fs::path side = one.directory.toStdString();
    EXPECT_EQ(flacFiles(side), (std::vector<std::string>{"02-04 - Track D1.flac", "02-05 - Track D2.flac"}));
    const auto tracks = expectedTracks({&sideD});
    const DecodedFlac d1 = decodeFlac(side / "02-04 - Track D1.flac");
    const DecodedFlac d2 = decodeFlac(side / "02-05 - Track D2.flac");
    EXPECT_EQ(d1.comments, standardComments("Track D1", 4, 5, 2, 2));
    EXPECT_EQ(d2.comments, standardComments("Track D2", 5, 5, 2, 2));
    EXPECT_EQ(d1.samples, tracks[0]);
    EXPECT_EQ(d2.samples, tracks[1]);
    // The whole album and the single side each made their own folder.
    EXPECT_EQ(exported().size(), 2u);
}

TEST_F(CaptureExportTest, CommentsFallBackAndSkipEmptyValues)
{
    // This reference stays valid when a side is added, since the project object itself doesn't
    // move; the sides are looked up by index after that.
    CaptureProject& p = document_.project;
    addSide(1, QStringLiteral("A"), 2);
    p.date.clear();
    p.genres = {QString(), QStringLiteral("Ambient")};
    // A missing date and release number must leave their comments out entirely, not write them
    // with an empty value.
    p.discogsReleaseID.reset();
    p.source = CaptureSource::reelToReel;
    // A track's own artist replaces the project's artist for that track's ARTIST. The album artist
    // set next changes ALBUMARTIST alone, so the first track still has "The Artist" as ARTIST.
    p.sides[0].tracks[1].artist = QStringLiteral("Guest");
    p.albumArtist = QStringLiteral("Various");

    const fs::path album = exportAll().directory.toStdString();
    const std::vector<std::string> common = {"ALBUM=Album: One/Two", "ALBUMARTIST=Various"};
    EXPECT_EQ(decodeFlac(album / "01 - Track A1.flac").comments,
              (std::vector<std::string>{"TITLE=Track A1", "ARTIST=The Artist", "ALBUM=Album: One/Two",
                                        "ALBUMARTIST=Various", "TRACKNUMBER=1", "TRACKTOTAL=2", "DISCNUMBER=1",
                                        "DISCTOTAL=1", "TAGS=r2r-rip", "GENRE=Ambient"}));
    const DecodedFlac second = decodeFlac(album / "02 - Track A2.flac");
    ASSERT_GE(second.comments.size(), 2u);
    EXPECT_EQ(second.comments[1], "ARTIST=Guest");
    EXPECT_TRUE(second.pictures.empty());
}

// The Debian tools decode every depth to the master's bytes and read the same tags and cover.
TEST_F(CaptureExportTest, DebianFlacToolsAgreeAtEveryDepth)
{
    const QString flac = QStandardPaths::findExecutable(QStringLiteral("flac"));
    const QString metaflac = QStandardPaths::findExecutable(QStringLiteral("metaflac"));
    if (flac.isEmpty() || metaflac.isEmpty())
        GTEST_SKIP() << "flac and metaflac are not installed";
    addCover(3, 2);
    // Depths and rates are paired by index, one pair for each side. Each side has two tracks, so
    // file f belongs to side f / 2 and is its track f % 2: file 3 is the second track of side B,
    // with 24 bits at 96000 Hz.
    const std::uint32_t depths[] = {16, 24, 32};
    const double rates[] = {44100, 96000, 192000};
    for (int i = 0; i < 3; ++i)
        addSide(1, QString(QChar('A' + i)), 2, depths[i], rates[i]);

    const fs::path album = exportAll().directory.toStdString();
    const std::vector<std::string> files = flacFiles(album);
    ASSERT_EQ(files.size(), 6u);
    for (std::size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(files[f]);
        const CaptureSide& side = document_.project.sides[f / 2];
        const std::uint32_t bits = depths[f / 2];
        const FrameRegion r = side.trackRegions()[f % 2];
        const QString path = QString::fromStdString((album / files[f]).string());

        QProcess decode;
        // Raw output has no header, so standard output holds nothing but sample bytes. Byte order
        // and sign must be given for raw data and must match the bytes built below.
        decode.start(flac, {QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("-c"),
                            QStringLiteral("--force-raw-format"), QStringLiteral("--endian=little"),
                            QStringLiteral("--sign=signed"), path});
        ASSERT_TRUE(decode.waitForFinished(60000));
        ASSERT_EQ(decode.exitCode(), 0) << decode.readAllStandardError().toStdString();
        const QByteArray raw = decode.readAllStandardOutput();
        QByteArray expected;
        // Writes the low bits / 8 bytes of each sample, lowest byte first. A 24-bit sample of -2
        // is 0xFFFFFFFE and becomes FE FF FF. The unsigned cast makes the shift work on plain
        // bits.
        for (std::int32_t v : slice(signals_.at(side.master->path), r.lower, r.upper))
            for (std::uint32_t b = 0; b < bits / 8; ++b)
                expected.append(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * b)) & 0xFF));
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not thousands of
        // bytes.
        EXPECT_TRUE(raw == expected) << raw.size() << " vs " << expected.size();

        QProcess tags;
        // Raw UTF-8 whatever the locale: without this metaflac converts tags to the locale's charset.
        tags.start(metaflac, {QStringLiteral("--no-utf8-convert"), QStringLiteral("--show-bps"),
                              QStringLiteral("--show-sample-rate"), QStringLiteral("--export-tags-to=-"), path});
        ASSERT_TRUE(tags.waitForFinished(60000));
        const QStringList lines = QString::fromUtf8(tags.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The bit depth, the sample rate and the 13 comments of standardComments make 15 lines.
        ASSERT_EQ(lines.size(), 15);
        EXPECT_EQ(lines[0], QString::number(bits));
        EXPECT_EQ(lines[1], QString::number(static_cast<int>(rates[f / 2])));
        std::vector<std::string> comments;
        for (int l = 2; l < lines.size(); ++l)
            comments.push_back(lines[l].toStdString());
        const std::string title = "Track " + std::string(1, static_cast<char>('A' + f / 2)) + std::to_string(f % 2 + 1);
        EXPECT_EQ(comments, standardComments(title, static_cast<int>(f) + 1, 6, 1, 1));

        QProcess picture;
        picture.start(metaflac, {QStringLiteral("--list"), QStringLiteral("--block-type=PICTURE"), path});
        ASSERT_TRUE(picture.waitForFinished(60000));
        const QString listing = QString::fromUtf8(picture.readAllStandardOutput());
        EXPECT_TRUE(listing.contains(QStringLiteral("type: 3 (Cover (front))"))) << listing.toStdString();
        EXPECT_TRUE(listing.contains(QStringLiteral("MIME type: image/png")));
        EXPECT_TRUE(listing.contains(QStringLiteral("width: 3")));
        EXPECT_TRUE(listing.contains(QStringLiteral("height: 2")));
    }
}

TEST_F(CaptureExportTest, SidesThatAreNotReadyAreRefusedBeforeAnyFolderIsMade)
{
    struct Case {
        const char* name;
        std::function<void(CaptureProject&)> change;
        // The side to export is an argument of the call and not part of the project, so this case
        // needs a flag where the others change the document.
        bool unknownSide = false;
    } cases[] = {
        {"unknown side", [](CaptureProject&) {}, true},
        {"no master", [](CaptureProject& p) {
             p.sides[1].master.reset();
             // Markers and trims are positions in the master, so they go with it; the missing
             // master is then what is left to refuse.
             p.sides[1].markers.clear();
             p.sides[1].trimStartFrame.reset();
             p.sides[1].trimEndFrame.reset();
         }},
        {"master incomplete", [](CaptureProject& p) { p.sides[0].master->isComplete = false; }},
        {"more tracks than regions",
         [](CaptureProject& p) { p.sides[0].tracks.push_back({QUuid::createUuid(), "A9", "Extra", QString()}); }},
        {"fewer tracks than regions", [](CaptureProject& p) { p.sides[0].tracks.pop_back(); }},
        {"complete master without frames", [](CaptureProject& p) {
             CaptureSide& side = p.sides[0];
             side.master->frameCount = 0;
             side.markers.clear();
             side.trimStartFrame.reset();
             side.trimEndFrame.reset();
             // A side without markers is one stretch, so one track keeps the counts level and the
             // zero frame count is what this case tests.
             side.tracks.resize(1);
         }},
    };
    addSide(1, QStringLiteral("A"), 2);
    addSide(1, QStringLiteral("B"), 2);
    const CaptureProject original = document_.project;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the original again keeps one case's change from causing the next case's
        // refusal.
        document_.project = original;
        c.change(document_.project);
        // A newly drawn UUID matches none of the sides.
        EXPECT_EQ(expectErrorLeavesNothing(c.unknownSide ? std::optional<QUuid>(QUuid::createUuid()) : std::nullopt),
                  kExportReadinessMessage);
    }

    // With the sides ready again and just the artist empty, a different message must come back.
    document_.project = original;
    document_.project.artist = QString();
    EXPECT_EQ(expectErrorLeavesNothing(), "Enter an artist, album title, and at least one side.");
}

TEST_F(CaptureExportTest, RateFlacCannotStoreIsRefusedBeforeAnyFolderIsMade)
{
    // 88201 is above 65535 and no multiple of ten. A FLAC frame header gives a rate in Hz up to
    // 65535, or in tens of Hz or whole kHz beyond that, so it has no way to write this one.
    addSide(1, QStringLiteral("A"), 1, 24, 88201);
    EXPECT_EQ(expectErrorLeavesNothing(),
              "FLAC can't store the sample rate of the master of Record 1 · Side A. Export stopped.");
}

TEST_F(CaptureExportTest, FailedTrackFailsTheExportAndPublishesNothing)
{
    addSide(1, QStringLiteral("A"), 3);
    addSide(1, QStringLiteral("B"), 2);
    // Side B's master was replaced on disk by one at another rate.
    const QString b = document_.resolve(document_.project.sides[1].master->path);
    fs::remove(b.toStdString());
    // The samples are the same and the document still says 44100, so the rate in the file is the
    // difference that must stop the export. Side A is intact, yet none of its tracks may appear.
    writeMaster(b.toStdString(), 48000, 24, signals_.at(document_.project.sides[1].master->path));
    EXPECT_EQ(expectErrorLeavesNothing(), kExportFormatMismatchMessage);

    // A master gone from the folder fails with the open failure.
    fs::remove(b.toStdString());
    // Not done through the helper, because the error's type and operation matter here. An
    // exception of another type leaves the test and fails it.
    try {
        exportAll();
        ADD_FAILURE() << "no error";
    } catch (const CoreAudioFailure& e) {
        EXPECT_EQ(e.operation, "Open the immutable master");
    }
    EXPECT_TRUE(exported().empty());
}

// The project folder deleted while the project is open: the sentence names the master and the
// system's reason, never a status number of another platform.
TEST_F(CaptureExportTest, AProjectFolderGoneNamesTheMasterAndTheSystemsReason)
{
    addSide(1, QStringLiteral("A"), 1);
    const QString master = document_.resolve(document_.project.sides[0].master->path);
    // The destination lies outside this folder and stays usable, so the failure has to come from
    // opening the master.
    fs::remove_all(root_ / "Project");
    try {
        exportAll();
        ADD_FAILURE() << "no error";
    } catch (const CoreAudioFailure& e) {
        EXPECT_EQ(e.message(),
                  "Open the immutable master failed (" + master.toStdString() + ": No such file or directory).");
    }
    EXPECT_TRUE(exported().empty());
}

TEST_F(CaptureExportTest, CancellationLeavesNeitherWorkFolderNorAlbum)
{
    addSide(1, QStringLiteral("A"), 4);
    // While tracks encode, and after the last one is done but before the album is published.
    for (const Stage stage : {Stage::encoding, Stage::publishing}) {
        SCOPED_TRACE(static_cast<int>(stage));
        // A new token for each pass: one that is already cancelled would end the second export
        // before it reached the publishing stage. Cancelling inside the publishing report must
        // still work, so that report has to come before the album gets its name.
        CancellationToken cancelled;
        EXPECT_THROW(CaptureExport::exportProject(
                         document_, destination(), std::nullopt,
                         [&](const CaptureExportProgress& p) {
                             if (p.stage == stage)
                                 cancelled.cancel();
                         },
                         cancelled),
                     CancellationError);
        EXPECT_TRUE(exported().empty());
    }

    // Already cancelled: nothing is touched and nothing reported.
    CancellationToken token;
    token.cancel();
    int reports = 0;
    EXPECT_THROW(CaptureExport::exportProject(document_, destination(), std::nullopt,
                                              [&](const CaptureExportProgress&) { ++reports; }, token),
                 CancellationError);
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(exported().empty());
}

TEST_F(CaptureExportTest, TwoExportsMakeTwoFoldersAndANameClashNeverOverwrites)
{
    addSide(1, QStringLiteral("A"), 2);
    const CaptureExportResult first = exportAll();
    const CaptureExportResult second = exportAll();
    EXPECT_NE(first.directory, second.directory);
    // Without the eight UUID characters the two names are the same, so those characters are what
    // keeps the folders apart.
    EXPECT_EQ(first.directory.chopped(8), second.directory.chopped(8));
    EXPECT_EQ(exported().size(), 2u);

    // The album name is taken (same UUID drawn again): the export fails and leaves the folder as it was.
    const QString albumUuid = QFileInfo(first.directory).fileName().right(8);
    fs::path existing = first.directory.toStdString();
    // Makes the existing folder differ from a full album. If the clashing export replaced it or
    // wrote into it, the second track would be back.
    fs::remove(existing / "02 - Track A2.flac");
    int calls = 0;
    // The first UUID drawn names the album, and its first eight digits repeat the existing name.
    // Later draws are random so that no other name clashes. If the export drew its UUIDs in
    // another order, this source would have to follow.
    const CaptureExport::UuidSource clash = [&] {
        return ++calls == 1 ? QUuid(albumUuid + QStringLiteral("-0000-0000-0000-000000000000")) : QUuid::createUuid();
    };
    try {
        CaptureExport::exportProject(document_, destination(), std::nullopt, {}, CancellationToken(), clash);
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        // The system's own error for an existing name must come through; the album isn't renamed
        // to avoid the clash.
        EXPECT_EQ(e.errorCode(), EEXIST);
    }
    EXPECT_EQ(flacFiles(existing), std::vector<std::string>{"01 - Track A1.flac"});
    // The two earlier albums are still there and the failed export's work folder is not.
    EXPECT_EQ(exported().size(), 2u);
}

// Every track and the work folder reach the disk before the album's name does, and the name before
// the export is reported complete: a power cut after the report can't leave empty tracks.
TEST_F(CaptureExportTest, EverythingIsOnDiskBeforeTheAlbumIsPublishedAndReported)
{
    addSide(1, QStringLiteral("A"), 2);
    addSide(1, QStringLiteral("B"), 1);
    test::PublishSteps steps;
    // The final report is noted in the same list as the publishing steps, so its place among them
    // can be checked.
    const CaptureExportResult result = CaptureExport::exportProject(
        document_, destination(), std::nullopt,
        [&](const CaptureExportProgress& p) {
            if (p.stage == Stage::complete)
                steps.note("reported");
        },
        CancellationToken());
    steps.expectPublishedDurably(result.directory, {"01 - Track A1.flac", "02 - Track A2.flac", "03 - Track B1.flac"},
                                 "reported");
}

// An export killed at any step of publishing leaves either its work folder, which the next export
// removes, or the whole album with every track complete; never a part of an album by its name.
TEST_F(CaptureExportTest, AKillAtAnyPublishingStepLeavesNoPartialAlbum)
{
    const CaptureSide& side = addSide(1, QStringLiteral("A"), 2);
    const std::vector<std::vector<std::int32_t>> tracks = expectedTracks({&side});
    // Two tracks, the work folder, the rename, the destination.
    for (int killAt = 0; killAt < 5; ++killAt) {
        SCOPED_TRACE(killAt);
        // The pass before may have left a folder, and the count of entries below needs an empty
        // start.
        fs::remove_all(root_ / "Exports");
        fs::create_directories(root_ / "Exports");
        int stepsLeft = killAt;
        const test::ChildOutcome child = test::runInChild(
            [&](int out) {
                // For killAt = 2 the counter reads 2, 1, 0, so the third step is the one that ends
                // the child. The child counts in its own copy.
                test::runUntilPublishStep(out, [&](const std::string&) { return stepsLeft-- == 0; }, [&] { exportAll(); });
            },
            1);
        // A child that ran to its end would mean that publishing has fewer steps than this loop
        // assumes.
        ASSERT_TRUE(child.killed()) << child.status;
        const std::set<std::string> left = exported();
        ASSERT_EQ(left.size(), 1u);
        const std::string name = *left.begin();
        // The name tells which side of the rename the kill fell on. The two checks on killAt
        // together allow no overlap: up to 3 it must be the work folder, at 4 the album.
        if (name.starts_with(kExportWorkFolderPrefix)) {
            EXPECT_LE(killAt, 3) << "published, yet the work folder is left";
            // A second export into the same destination must succeed and clear the dead one's work
            // folder, leaving its own album as the single entry.
            const fs::path album = exportAll().directory.toStdString();
            EXPECT_EQ(exported(), std::set<std::string>{album.filename().string()});
            continue;
        }
        EXPECT_GE(killAt, 4) << name;
        const std::vector<std::string> files = flacFiles(root_ / "Exports" / name);
        ASSERT_EQ(files.size(), tracks.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const DecodedFlac d = decodeFlac(root_ / "Exports" / name / files[i]);
            EXPECT_TRUE(d.ok) << files[i];
            EXPECT_TRUE(d.samples == tracks[i]) << files[i];
        }
    }
}

// A master that is no CAF file is named in words, never by a bare status code.
TEST_F(CaptureExportTest, AMasterThatIsNoAudioFileSaysWhatItIs)
{
    addSide(1, QStringLiteral("A"), 1);
    const QString master = document_.resolve(document_.project.sides[0].master->path);
    const struct {
        const char* name;
        std::function<void()> put;
        std::string reason;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(master.toUtf8().constData(), 0600), 0); }, " is not a regular file"},
        {"a text file", [&] { ASSERT_TRUE(QFile(master).open(QIODevice::WriteOnly)); }, " is not a CAF file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old file has to go first: mkfifo fails on a name that exists, and opening the FIFO
        // of the first case for writing would wait for a reader.
        QFile::remove(master);
        c.put();
        try {
            exportAll();
            ADD_FAILURE() << "no error";
        } catch (const CoreAudioFailure& e) {
            EXPECT_EQ(e.message(), "Open the immutable master failed (" + master.toStdString() + c.reason + ").");
        }
        EXPECT_TRUE(exported().empty());
    }
}

// libFLAC refuses Unicode non-characters in tags: they are written as U+FFFD and the rest of the
// text is kept, as the Debian tools read it back.
TEST_F(CaptureExportTest, NonCharactersInTagsAreWrittenAsReplacementCharacters)
{
    const QString metaflac = QStandardPaths::findExecutable(QStringLiteral("metaflac"));
    if (metaflac.isEmpty())
        GTEST_SKIP() << "metaflac is not installed";
    addSide(1, QStringLiteral("A"), 1);
    document_.project.sides[0].tracks[0].title = QString::fromUtf8("One\uFFFETwo\uFFFF");
    // U+1FFFE takes two UTF-16 units in a QString but must become one replacement character, not
    // two; U+FDD0 gives the second one. The accented letter checks that ordinary characters
    // outside ASCII are kept.
    document_.project.artist = QString::fromUtf8("Band \U0001FFFE\uFDD0 \u00E9");
    const fs::path album = exportAll().directory.toStdString();
    const std::vector<std::string> files = flacFiles(album);
    ASSERT_EQ(files.size(), 1u);
    const test::ToolRun tags = test::runTool(metaflac, {QStringLiteral("--no-utf8-convert"), QStringLiteral("--export-tags-to=-"),
                                                        QString::fromStdString((album / files[0]).string())});
    ASSERT_EQ(tags.exitCode, 0) << tags.errors.toStdString();
    const QStringList lines = tags.output.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QString::fromUtf8("TITLE=One\uFFFDTwo\uFFFD"));
    EXPECT_EQ(lines[1], QString::fromUtf8("ARTIST=Band \uFFFD\uFFFD \u00E9"));
    EXPECT_EQ(lines[3], QString::fromUtf8("ALBUMARTIST=Band \uFFFD\uFFFD \u00E9"));
}

// An artist starting with a dot must not hide the album folder; dots further in stay.
TEST_F(CaptureExportTest, AnArtistStartingWithADotStillMakesAVisibleAlbum)
{
    addSide(1, QStringLiteral("A"), 1);
    // Just the first dot is replaced: "...And" becomes "-..And". In the third case the inner dot
    // stays and the one at the end of the artist is dropped.
    const struct {
        const char* artist;
        const char* start;
    } cases[] = {
        {"...And You Will Know Us by the Trail of Dead", "-..And You Will Know Us by the Trail of Dead - Album- One-Two - "},
        {".38 Special", "-38 Special - Album- One-Two - "},
        {"The .Artist.", "The .Artist - Album- One-Two - "},
    };
    for (const auto& c : cases) {
        document_.project.artist = c.artist;
        const QString name = QFileInfo(exportAll().directory).fileName();
        // The length check shows that nothing but the eight UUID characters follows the expected
        // start. The expected texts are ASCII, so bytes and characters count the same.
        EXPECT_TRUE(name.startsWith(QString::fromUtf8(c.start)) && name.size() == qsizetype(std::strlen(c.start)) + 8)
            << name.toStdString();
    }
}

TEST_F(CaptureExportTest, CoverOfExactlyTheLimitIsEmbedded)
{
    addSide(1, QStringLiteral("A"), 1);
    // A valid PNG padded after its end to the largest size a cover may have.
    QByteArray cover = addCover(4, 3);
    // A PNG ends at its own end chunk, so the zero bytes after it leave a readable 4 by 3 image
    // while the file reaches the limit exactly.
    cover.append(QByteArray(static_cast<int>(kExportMaxCoverBytes) - cover.size(), '\0'));
    writeArtwork(cover);

    const fs::path album = exportAll().directory.toStdString();
    const DecodedFlac d = decodeFlac(album / "01 - Track A1.flac");
    ASSERT_EQ(d.pictures.size(), 1u);
    // The padding must be embedded too, since the cover is stored as the file's bytes.
    EXPECT_EQ(d.pictures[0].data.size(), static_cast<std::size_t>(kExportMaxCoverBytes));
    EXPECT_EQ(d.pictures[0].width, 4u);
    EXPECT_TRUE(d.pictures[0].data == std::vector<std::uint8_t>(cover.begin(), cover.end()));
}

TEST_F(CaptureExportTest, UnreadableCoverFailsAndRemovesTheWorkFolder)
{
    addSide(1, QStringLiteral("A"), 1);
    writeArtwork("not an image at all");
    EXPECT_EQ(expectErrorLeavesNothing(), kExportCoverMessage);

    // One byte above the limit, the counterpart of the test before, which accepts the limit
    // itself.
    QByteArray large = QByteArray(static_cast<int>(kExportMaxCoverBytes) + 1, '\0');
    writeArtwork(large);
    EXPECT_EQ(expectErrorLeavesNothing(), kExportCoverMessage);

    // The project still names the cover, so a missing file is an error and not an album without a
    // picture. It comes as a FileError, unlike the two refusals above.
    fs::remove(root_ / "Project" / "Artwork" / "cover.png");
    EXPECT_THROW(exportAll(), FileError);
    EXPECT_TRUE(exported().empty());
}

// 100 CJK characters are 300 UTF-8 bytes: the album folder and every track file still fit Linux's
// 255 bytes for one name, and the export completes.
TEST_F(CaptureExportTest, LongTitlesStillGiveNamesTheSystemTakes)
{
    const QString cjk = QString::fromUtf8("\xE9\x9F\xB3").repeated(100);
    document_.project.artist = cjk;
    document_.project.title = cjk;
    CaptureSide& side = addSide(1, QStringLiteral("A"), 2);
    // The position stands at the end of a title of 302 bytes, where shortening may cut it off. The
    // number in front must then keep the two file names apart.
    for (CaptureTrack& track : side.tracks)
        track.title = cjk + track.position;
    exportAll();

    const std::set<std::string> albums = exported();
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_LE(albums.begin()->size(), 255u);
    const std::vector<std::string> files = flacFiles(root_ / "Exports" / *albums.begin());
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& name : files) {
        EXPECT_LE(name.size(), 255u) << name;
        // Shortening has to take characters from the title and not from the end of the whole name,
        // or the extension would be lost.
        EXPECT_TRUE(QString::fromStdString(name).endsWith(".flac")) << name;
    }
}

// A cover that is a FIFO, or 3 GB, is refused without blocking and without being read.
TEST_F(CaptureExportTest, CoversThatAreNoImageFileFailWithoutBlocking)
{
    addSide(1, QStringLiteral("A"), 1);
    // Sets the artwork path in the project; the file itself is then swapped for a FIFO under the
    // same name.
    writeArtwork("placeholder");
    const QString cover = document_.resolve(*document_.project.artworkPath);
    ASSERT_TRUE(QFile::remove(cover));
    ASSERT_EQ(::mkfifo(cover.toUtf8().constData(), 0644), 0);
    std::string message;
    EXPECT_TRUE(test::returnsWithoutBlocking(cover, [&] { message = expectErrorLeavesNothing(); }));
    EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;

    ASSERT_TRUE(QFile::remove(cover));
    {
        QFile huge(cover);
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        // 3 * 2^30 is 3221225472, more than a 32-bit int can hold, so the size must be checked in
        // 64 bits. The cast does the same for the shift here.
        ASSERT_TRUE(huge.resize(qint64(3) << 30)); // sparse
    }
    EXPECT_EQ(expectErrorLeavesNothing(), kExportCoverMessage);
}

// Two sides of 2^63 - 1 frames pass validation; the progress total holds at the limit instead of
// wrapping to a negative count (the masters are then found short).
TEST_F(CaptureExportTest, ProgressTotalsOfHugeSidesDoNotWrap)
{
    for (const char* label : {"A", "B"}) {
        CaptureSide& side = addSide(1, QString::fromLatin1(label), 1);
        side.markers.clear();
        side.trimStartFrame.reset();
        side.trimEndFrame.reset();
        // The file on disk keeps its 3100 frames and just the document claims more. Without trims
        // and markers the single track covers the whole claimed length, so two such sides would
        // overflow the sum.
        side.master->frameCount = std::numeric_limits<std::int64_t>::max();
    }
    std::vector<CaptureExportProgress> seen;
    EXPECT_THROW(exportAll(std::nullopt, &seen), std::exception);
    // Without a report the loop below would pass without checking a thing; the total has to be
    // reported before the short masters are found.
    ASSERT_FALSE(seen.empty());
    for (const CaptureExportProgress& p : seen)
        EXPECT_EQ(p.totalFrames, std::numeric_limits<std::int64_t>::max());
}

} // namespace
