/*
 * Rips generated discs from a virtual drive into a temporary folder and compares the published
 * album, its report and the progress with what the disc image says they should be. The fixture's
 * insert prepares all the arguments of a rip for the disc now in the drive; a test changes one or
 * more of them afterwards and then calls extract. AccurateRip lookups go to a loopback HTTPS
 * server serving checksums from a fixed table, so expected results don't come from the code under
 * test. Failure tests also look at the destination folder, which must hold no partial output. The
 * last tests cover names, verification throttling and event forwarding without a drive.
 */
#include "cd/core/cd_extraction.h"

#include "cd/core/cd_byte_order_proof.h"

#include "cd/core/cd_job_event.h"
#include "cd/core/cd_pcm_format.h"
#include "cd/core/digest.h"
#include "cd/core/optical_discovery.h"
#include "native/cd_flac.h"
#include "support/accurate_rip_chunk.h"
#include "support/forked_child.h"
#include "support/https_test_server.h"
#include "support/portable_file_names.h"
#include "support/publish_steps.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_disc_builder.h"

#include <FLAC/metadata.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <malloc.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#include <map>
#include <memory>
#include <optional>

namespace quorvel {
namespace {

using Phase = CDExtractionProgress::Phase;
using test::kSectorFrames;

// Returns a fixed text instead of an empty one when nothing was thrown, so a rip that wrongly
// succeeds shows up clearly in the failed comparison.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Makes a copy, so the result stays valid after a temporary vector passed in is gone.
QByteArray bytesOf(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// An unreadable file gives an empty array, which fails the comparison with expected content
// without a separate open check.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every sample of a FLAC file, decoded with its MD5 check.
std::optional<std::vector<std::int32_t>> decodeFLAC(const QString& path)
{
    std::vector<std::int32_t> samples;
    // The decoder is a C interface, so the lambda captures nothing and gets the output vector
    // through the context pointer.
    const auto sink = [](const std::int32_t* block, std::uint32_t frames, void* context) {
        auto* out = static_cast<std::vector<std::int32_t>*>(context);
        // A block holds interleaved stereo, hence two values per frame; 588 frames append 1176
        // samples.
        out->insert(out->end(), block, block + 2 * std::size_t(frames));
        return true;
    };
    std::uint64_t frames = 0;
    char text[256] = {};
    // A decode or MD5 failure yields nullopt, which is unequal to every vector. Callers can
    // therefore compare the result directly with the expected samples.
    if (!cd_flac_verify_file(QFile::encodeName(path).constData(), sink, &samples, &frames, text, sizeof text))
        return std::nullopt;
    return samples;
}

// The file's Vorbis comments as "KEY=value" texts.
QStringList commentsOf(const QString& path)
{
    // libFLAC allocates this block and the caller must delete it. If the tags can't be read the
    // list stays empty and the callers' contains checks fail.
    FLAC__StreamMetadata* tags = nullptr;
    QStringList comments;
    if (!FLAC__metadata_get_tags(QFile::encodeName(path).constData(), &tags))
        return comments;
    for (FLAC__uint32 i = 0; i < tags->data.vorbis_comment.num_comments; ++i) {
        const auto& entry = tags->data.vorbis_comment.comments[i];
        comments << QString::fromUtf8(reinterpret_cast<const char*>(entry.entry), qsizetype(entry.length));
    }
    FLAC__metadata_object_delete(tags);
    return comments;
}

// Draws a 3 by 2 pixel image and encodes it in memory, so the tests need no picture file. It goes
// through normalize so that metadata receives a proper CDArtwork with its PNG bytes.
CDArtwork smallCover()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return CDArtwork::normalize(png);
}

// AccurateRip v1 and v2 sums of the true audio of each audio track. They were computed once,
// outside this program, by a separate script that implements the published algorithm (and
// reproduces its worked example) over the generated disc samples, so that a wrong checksum in
// the program cannot verify its own rip. The frames a correction of up to 2939 zero-fills lie
// inside the edges the sums leave out, so the same sums hold at every correction.
struct IndependentSums {
    std::uint32_t v1;
    std::uint32_t v2;
};

// Pairs a disc with its checksums. The image is a function and not a stored value, so it is built
// when wanted; the map is keyed by physical track number, which starts at 2 when a data track
// comes first.
struct IndependentDisc {
    VirtualDiscImage (*image)();
    std::map<int, IndependentSums> tracks;
};

// The lengths and the seed fix every sample, and the table below holds only for these samples.
// Changing either number makes independentSums stop recognising the disc, and the lookup then
// answers 404.
VirtualDiscImage fourTrackDisc() { return test::audioDisc({20, 30, 25, 22}, 7); }
VirtualDiscImage dataFirstDisc() { return test::mixedModeDisc(30, {20, 25, 22}, 3); }

// To add a disc, its sums have to come from an independent calculation; copying what the program
// prints would let a wrong checksum confirm itself.
const IndependentDisc kIndependentDiscs[] = {
    {fourTrackDisc,
     {{1, {0xd6b590d4, 0xd8a9fc81}}, {2, {0xc9dfc061, 0xce84524d}}, {3, {0x02af95bd, 0x05ebff9c}},
      {4, {0x01143374, 0x028eb473}}}},
    {dataFirstDisc, {{2, {0x686e764c, 0x6a5fb744}}, {3, {0x57e26a6a, 0x5b16a432}}, {4, {0x7628f42c, 0x77a7357e}}}},
};

// A virtual drive with a disc, everything a rip is handed for it, and an empty destination.
// AccurateRip answers from a loopback HTTPS server with the independently computed sums above.
class ExtractionTest : public test::VirtualCDTest {
public:
    // The server address is a process-wide setting, so the old one is saved first and put back in
    // the destructor. The destructor body runs before the members are destroyed, so the setting no
    // longer points at this server when it goes away.
    ExtractionTest() : savedServer_(accurateRipServer()) { setAccurateRipServer(server.origin()); }
    ~ExtractionTest() override { setAccurateRipServer(savedServer_); }

    // Gives each test a drive with four audio tracks of 20, 30, 25 and 22 sectors, already looked
    // up and ready to rip.
    void SetUp() override
    {
        ASSERT_TRUE(destination.isValid());
        addDrive("QUORVEL", "Rip Drive");
        insert(test::audioDisc({20, 30, 25, 22}, 7));
    }

    // Replaces the disc and rebuilds confirmation, options, metadata, selection and lookup to suit
    // it. Whatever a test changed in these before the call is lost, so adjustments belong after
    // it.
    void insert(VirtualDiscImage disc, int readOffset = 30, VirtualByteOrder order = VirtualByteOrder::littleEndian)
    {
        // This has to come first: the medium id, the TOC and the track list used below are read
        // from the source it sets up.
        insertDisc(std::move(disc), readOffset, order, token);
        confirmation = CDPCMConfirmation{};
        confirmation.byteOrder =
            order == VirtualByteOrder::bigEndian ? CDByteOrder::bigEndian : CDByteOrder::littleEndian;
        // The confirmation is tied to this insertion through the medium id and the TOC hash. A rip
        // with a confirmation of another disc is refused, so both must be taken afresh.
        confirmation.mediaID = source->media().id;
        confirmation.tocSHA256 = sha256DigestText(bytesOf(source->disc().rawTOC)).toStdString();
        confirmation.method = "test";
        // The profile carries the drive's own name and an offset equal to the one the virtual
        // drive reads with, so the correction cancels it. The final false forbids unverified files
        // unless a test allows them.
        options = CDSecureRipOptions{CDDriveOffset{source->media().name, readOffset, "AccurateRip drive database",
                                                   "https://offsets.example/driveoffsets.htm",
                                                   CDDriveOffset::Method::database, std::nullopt},
                                     false};
        metadata = CDAlbumMetadata{};
        metadata.artist = "The Artist";
        metadata.title = "The Album";
        selection.clear();
        // Titles use the physical number: on a disc with data first, the first audio track is
        // "Song 2". Data tracks get neither metadata nor a place in the selection.
        for (const OpticalTrack& track : source->disc().tracks) {
            if (!track.isData()) {
                metadata.tracks.append({track.number, QStringLiteral("Song %1").arg(track.number), {}});
                selection.insert(track.number);
            }
        }
        // Last, because it compares the inserted image with the known discs and takes the disc id
        // from the current layout.
        lookup = fetchLookup(true);
    }

    std::vector<OpticalTrack> audioTracks() const
    {
        std::vector<OpticalTrack> tracks;
        for (const OpticalTrack& t : source->disc().tracks)
            if (!t.isData())
                tracks.push_back(t);
        return tracks;
    }

    // At 588 frames a sector, the 20 sectors of the first track are 11760 frames.
    static std::int64_t frames(const OpticalTrack& t) { return (t.endSector - t.startSector) * kSectorFrames; }

    // What an offset-corrected read delivers: the image's own frames, zero where the drive
    // would have to read outside the disc's audio.
    std::vector<std::int32_t> truePCM(int number) const
    {
        // The limits are the start of the first and the end of the last audio track, not those of
        // the disc, so samples a correction would take from a data track in front are expected as
        // zero.
        const auto audio = audioTracks();
        const std::int64_t audioStart = audio.front().startSector * kSectorFrames;
        const std::int64_t audioEnd = audio.back().endSector * kSectorFrames;
        return test::correctedImageSamples(image, track(number).startSector * kSectorFrames, frames(track(number)),
                                           options.offset.correctionFrames, audioStart, audioEnd);
    }

    // Hashes the expected samples in the program's PCM layout, giving the value a correct rip must
    // record without using anything the rip produced.
    std::string trueSHA256(int number) const
    {
        return sha256DigestText(bytesOf(CDPCMFormat::pcmData(truePCM(number)))).toStdString();
    }

    // The independent sums of the disc in the drive, if known.
    const IndependentDisc* independentSums() const
    {
        // Rebuilds the known images and compares both TOC and samples. The layout alone is not
        // enough, since the same layout with another seed has other checksums.
        for (const IndependentDisc& disc : kIndependentDiscs) {
            const VirtualDiscImage known = disc.image();
            if (known.fullTOC == image.fullTOC && known.samples == image.samples)
                return &disc;
        }
        return nullptr;
    }

    // Serves the disc's record file (the true checksums of the given version) or nothing
    // (HTTP 404) and looks it up. A disc without independent sums is not listed.
    CDAccurateRipLookup fetchLookup(bool listed, int version = 2)
    {
        const auto id = CDAccurateRipDiscID::fromLayout(source->disc());
        // Clears the earlier record first, so a disc without sums, or listed == false, really gets
        // the 404 answer and not the reply for a previous disc.
        server.clearRoutes();
        const IndependentDisc* known = listed ? independentSums() : nullptr;
        if (known) {
            std::vector<test::AccurateRipEntry> entries;
            // There is one entry per audio track in disc order. Version 1 serves the v1 sums and
            // any other value the v2 sums, so a test can make sure which one produced the match.
            for (const OpticalTrack& t : audioTracks()) {
                const IndependentSums& sums = known->tracks.at(t.number);
                entries.push_back({5, version == 1 ? sums.v1 : sums.v2});
            }
            server.respond(id.url().path(),
                           test::HttpsTestResponse::withBody(200, test::accurateRipChunk(id, entries)));
        }
        return CDAccurateRipLookup::fetch(source->disc(), CancellationToken());
    }

    // The default form collects progress as job events for progress(); tests that must act in the
    // middle of a rip pass their own sink.
    CDExtractionResult extract() { return extract(cdJobProgressSink(events.sink())); }
    CDExtractionResult extract(const CDExtractionProgressSink& sink)
    {
        // All arguments are fixture members read at the time of the call, so a test steers the rip
        // by changing them beforehand.
        return CDExtraction::extract(*source, confirmation, metadata, selection, destination.path(), options, lookup,
                                     sink, token);
    }

    // Takes the events out of the stream, so a second call returns only what came since. Looping
    // tests rely on this to see one case at a time.
    std::vector<CDExtractionProgress> progress()
    {
        std::vector<CDExtractionProgress> reports;
        for (const CDJobEvent& event : events.takeAll()) {
            const auto* item = std::get_if<CDJobEvent::Progress>(&event.value);
            if (item == nullptr)
                ADD_FAILURE() << "an event that is not progress";
            else
                reports.push_back(item->progress);
        }
        return reports;
    }

    // Hidden entries are included on purpose: the work folder's name starts with a dot, and a
    // leftover one has to be noticed.
    QStringList destinationEntries() const
    {
        return QDir(destination.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Each sample frame counts as five units of work. The default disc has 97 sectors, 57036
    // frames, and so a total of 285180; a smaller selection lowers it.
    std::int64_t totalUnits() const
    {
        std::int64_t total = 0;
        for (int number : selection)
            total += 5 * frames(track(number));
        return total;
    }

    test::HttpsTestServer server;
    QTemporaryDir destination;
    CDPCMConfirmation confirmation;
    CDAlbumMetadata metadata;
    std::set<int> selection;
    CDSecureRipOptions options;
    CDAccurateRipLookup lookup;
    CDJobEventStream events;

private:
    HttpsOrigin savedServer_;
};

// Runs a whole rip under two contrasting setups and checks folder, audio, tags, report, summary
// and progress. Offset sign, byte order, cover, Discogs data and checksum version all differ
// between the two cases.
TEST_F(ExtractionTest, WholeDiscIsPublishedAsVerifiedFLACWithReportTOCAndCover)
{
    struct Case {
        const char* name;
        int readOffset;
        VirtualByteOrder order;
        bool cover;
        bool discogs;
        int accurateRipVersion; // the only version the record file lists
    };
    const Case cases[] = {
        {"little-endian, positive offset, cover, Discogs", 30, VirtualByteOrder::littleEndian, true, true, 2},
        {"big-endian, negative offset, no cover, version 1 records", -48, VirtualByteOrder::bigEndian, false, false,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied and made again, so the check for exactly one published entry holds
        // in the second case too.
        QDir(destination.path()).removeRecursively();
        QDir().mkpath(destination.path());
        insert(fourTrackDisc(), c.readOffset, c.order);
        // insert has already looked the disc up with version 2 records; this repeats it with the
        // version the case asks for.
        lookup = fetchLookup(true, c.accurateRipVersion);
        ASSERT_EQ(lookup.status, CDAccurateRipLookup::Status::found);
        const IndependentDisc* known = independentSums();
        ASSERT_NE(known, nullptr);
        if (c.cover)
            metadata.artwork = smallCover();
        if (c.discogs) {
            metadata.discogsReleaseID = 4242;
            CDDiscogsVerification verification;
            verification.releaseID = 4242;
            verification.discNumber = 1;
            verification.discTotal = 1;
            verification.edition = "CD, Album";
            // The Discogs confirmation names this medium and this TOC, so it has to be made after
            // the insertion.
            verification.mediaID = source->media().id;
            verification.tocSHA256 = QString::fromStdString(confirmation.tocSHA256);
            // The fingerprint describes the metadata as it is at this moment, so the cover and the
            // release id have to be set above. A later change would leave the confirmation
            // describing something else.
            verification.metadataSHA256 = CDDiscogsVerification::metadataFingerprint(metadata);
            verification.confirmedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
            for (const OpticalTrack& t : audioTracks())
                verification.assignments.append({t.number, QString::number(t.number), "Song", std::nullopt});
            metadata.discogsVerification = verification;
        }

        const CDExtractionResult result = extract();

        // One published folder, nothing hidden left beside it.
        const QStringList entries = destinationEntries();
        // An ASSERT, because the next lines use the first entry and would read past an empty list.
        ASSERT_EQ(entries.size(), 1);
        EXPECT_TRUE(QRegularExpression("^The Artist - The Album - [0-9A-F]{8}$").match(entries[0]).hasMatch())
            << entries[0].toStdString();
        EXPECT_EQ(result.directory, QDir(destination.path()).filePath(entries[0]));

        const QDir album(result.directory);
        QStringList expected{"01 - Song 1.flac", "02 - Song 2.flac", "03 - Song 3.flac", "04 - Song 4.flac",
                             "disc-toc.bin", "rip-report.json"};
        if (c.cover)
            expected << "cover.png";
        // cover.png was appended last; sorting moves it between the track files and disc-toc.bin,
        // where the directory listing has it.
        expected.sort();
        EXPECT_EQ(album.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), expected);

        for (int number = 1; number <= 4; ++number) {
            SCOPED_TRACE(number);
            // arg replaces both %1 markers, so number 3 gives "03 - Song 3.flac".
            const QString file = album.filePath(QStringLiteral("0%1 - Song %1.flac").arg(number));
            EXPECT_EQ(decodeFLAC(file), truePCM(number));
            const QStringList comments = commentsOf(file);
            EXPECT_TRUE(comments.contains(QStringLiteral("TRACKNUMBER=%1").arg(number)));
            EXPECT_TRUE(comments.contains("TRACKTOTAL=4"));
        }
        EXPECT_EQ(fileBytes(album.filePath("disc-toc.bin")), bytesOf(source->disc().rawTOC));
        if (c.cover) {
            EXPECT_EQ(fileBytes(album.filePath("cover.png")), metadata.artwork->png);
        }

        // The report on disk is the one returned, and carries the rip's facts.
        const QByteArray reportText = fileBytes(album.filePath("rip-report.json"));
        // The returned report must serialise to the same bytes as the saved one, so nothing may be
        // added to the result after the file was written.
        EXPECT_EQ(reportText, result.report.jsonData());
        const QJsonObject json = QJsonDocument::fromJson(reportText).object();
        QStringList keys{"accurateRip", "bitsPerSample", "channels", "compressionLevel", "date",
                         "decodedPCMVerification", "drive", "encoderVerification", "failedTracks", "limitations",
                         "pcmConfirmation", "readRetries", "sampleRate", "schemaVersion", "secureRipOptions",
                         "signature", "tocSHA256", "tracks"};
        if (c.discogs)
            keys << "discogsVerification";
        keys.sort();
        EXPECT_EQ(json.keys(), keys);
        EXPECT_EQ(json["drive"].toString().toStdString(), source->media().name);
        EXPECT_EQ(json["pcmConfirmation"]["byteOrder"].toString(),
                  c.order == VirtualByteOrder::bigEndian ? "bigEndian" : "littleEndian");
        // The correction recorded is the offset the virtual drive was given, with its sign: 30 in
        // one case and -48 in the other.
        EXPECT_EQ(json["secureRipOptions"]["offset"]["correctionFrames"].toInt(), c.readOffset);
        EXPECT_TRUE(reportText.contains("\"https://offsets.example/driveoffsets.htm\""));
        EXPECT_EQ(json["accurateRip"]["status"].toString(), "found");
        EXPECT_EQ(json["failedTracks"].toArray().size(), 0);
        QStringList limitations;
        for (const QJsonValue& sentence : json["limitations"].toArray())
            limitations << sentence.toString();
        ASSERT_EQ(limitations.size(), 6);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(limitations[i].toStdString(), CDExtractionReport::limitationSentences()[std::size_t(i)]);
        const QJsonArray tracks = json["tracks"].toArray();
        ASSERT_EQ(tracks.size(), 4);
        for (int i = 0; i < 4; ++i) {
            const QJsonObject entry = tracks[i].toObject();
            const OpticalTrack& t = track(i + 1);
            EXPECT_EQ(entry["physicalTrack"].toInt(), i + 1);
            EXPECT_EQ(entry["filename"].toString(), QStringLiteral("0%1 - Song %1.flac").arg(i + 1));
            EXPECT_EQ(entry["startSector"].toInteger(), t.startSector);
            EXPECT_EQ(entry["endSector"].toInteger(), t.endSector);
            EXPECT_EQ(entry["sampleFrames"].toInteger(), frames(t));
            // The expected hash comes from the disc image. The next line then ties the decoded
            // FLAC to the same value, so the saved file is covered as well as the read.
            EXPECT_EQ(entry["pcmSHA256"].toString().toStdString(), trueSHA256(i + 1));
            EXPECT_EQ(entry["decodedFLACSHA256"], entry["pcmSHA256"]);
            EXPECT_EQ(entry["secureRip"]["status"].toString(), "accurateRipVerified");
            EXPECT_EQ(entry["secureRip"]["accurateRipVersion"].toInt(), c.accurateRipVersion);
            const IndependentSums& sums = known->tracks.at(i + 1);
            // Both sums of the first attempt are recorded, also in the case where the server
            // listed just one of them.
            EXPECT_EQ(entry["secureRip"]["attempts"][0]["checksums"]["v1"].toInteger(), sums.v1);
            EXPECT_EQ(entry["secureRip"]["attempts"][0]["checksums"]["v2"].toInteger(), sums.v2);
        }
        if (c.discogs) {
            EXPECT_EQ(json["discogsVerification"]["releaseID"].toInteger(), 4242);
            EXPECT_EQ(json["discogsVerification"]["confirmedAt"].toString(), "2026-03-04T05:06:07Z");
        }
        EXPECT_TRUE(result.report.isFullyVerified());
        // The edge the drive cannot reach at its offset is said where the user looks first.
        const std::string edge = c.readOffset > 0
            ? "The last 30 frames of track 4 lie past the audio the drive can read and were zero-filled."
            : "The first 48 frames of track 1 lie before the audio the drive can read and were zero-filled.";
        EXPECT_EQ(result.summary(), "AccurateRip verified all 4 tracks. FLAC decode checks passed.\n" + edge);

        // Progress never goes back and ends "Complete" at the total.
        const auto reports = progress();
        // Two reports at least are needed, because the next to last one is addressed by index
        // below.
        ASSERT_GE(reports.size(), 2u);
        std::int64_t last = 0;
        for (const auto& report : reports) {
            EXPECT_GE(report.completedFrames, last);
            EXPECT_EQ(report.totalFrames, totalUnits());
            last = report.completedFrames;
        }
        // Publishing is announced with all units already done, so the bar does not move any more.
        // It and the final report belong to no track: number 0 and an empty title.
        EXPECT_EQ(reports[reports.size() - 2], (CDExtractionProgress{Phase::publishing, 0, "", totalUnits(),
                                                                     totalUnits()}));
        EXPECT_EQ(reports.back(), (CDExtractionProgress{Phase::complete, 0, "", totalUnits(), totalUnits()}));
        for (Phase phase : {Phase::reading, Phase::encoding, Phase::verifying}) {
            EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                                    [&](const CDExtractionProgress& r) { return r.phase == phase && r.track == 4; }))
                << CDExtractionProgress::rawValue(phase);
        }
        const auto encoding = std::find_if(reports.begin(), reports.end(), [](const CDExtractionProgress& r) {
            return r.phase == Phase::encoding && r.track == 2;
        });
        ASSERT_NE(encoding, reports.end());
        EXPECT_EQ(encoding->title, "Song 2");
        // At the start of encoding a track has used four of its five units per frame. For track 2
        // that is 5 * 11760 + 4 * 17640 = 129360.
        EXPECT_EQ(encoding->completedFrames, 5 * frames(track(1)) + 4 * frames(track(2)));
    }
}

// File numbers follow the position among the disc's audio tracks, not the physical number or the
// place in the selection. Physical track 2 behind a data track becomes 01, while tracks 1 and 3 of
// an audio disc stay 01 and 03.
TEST_F(ExtractionTest, FilesAreNumberedByAudioPositionAndDisc)
{
    struct Case {
        const char* name;
        bool dataFirst;
        int discNumber;
        int discTotal;
        std::set<int> selection;
        QStringList files;
        QStringList trackNumbers;
    };
    const Case cases[] = {
        {"data-first disc", true, 1, 1, {2, 3, 4}, {"01 - Song 2.flac", "02 - Song 3.flac", "03 - Song 4.flac"},
         {"1", "2", "3"}},
        {"disc 2 of 3, part of it", false, 2, 3, {1, 3}, {"02-01 - Song 1.flac", "02-03 - Song 3.flac"},
         {"1", "3"}},
        {"single disc, third track only", false, 1, 1, {3}, {"03 - Song 3.flac"}, {"3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(destination.path()).removeRecursively();
        QDir().mkpath(destination.path());
        if (c.dataFirst)
            insert(test::mixedModeDisc(30, {20, 25, 22}, 3));
        else
            insert(test::audioDisc({20, 30, 25, 22}, 7));
        // Set after the insertion, which resets metadata and selection. A total above one adds the
        // disc number in front, as in "02-03".
        metadata.discNumber = c.discNumber;
        metadata.discTotal = c.discTotal;
        selection = c.selection;

        const CDExtractionResult result = extract();
        const QDir album(result.directory);
        EXPECT_EQ(album.entryList({"*.flac"}, QDir::Files, QDir::Name), c.files);
        for (qsizetype i = 0; i < c.files.size(); ++i) {
            const QString file = album.filePath(c.files[i]);
            // The set iterates in ascending order, so its i-th element is the physical track
            // behind the i-th expected file.
            const int number = *std::next(c.selection.begin(), i);
            EXPECT_EQ(decodeFLAC(file), truePCM(number));
            const QStringList comments = commentsOf(file);
            EXPECT_TRUE(comments.contains("TRACKNUMBER=" + c.trackNumbers[i])) << comments.join(';').toStdString();
            // The total counts all audio tracks of the disc, also when only some were selected, so
            // a partial rip keeps the tags of the full album.
            EXPECT_TRUE(comments.contains(QStringLiteral("TRACKTOTAL=%1").arg(audioTracks().size())));
            EXPECT_TRUE(comments.contains(QStringLiteral("DISCNUMBER=%1").arg(c.discNumber)));
        }
        EXPECT_EQ(progress().back(), (CDExtractionProgress{Phase::complete, 0, "", totalUnits(), totalUnits()}));
    }
}

TEST_F(ExtractionTest, TrackFailingVerificationIsSkippedAndTheRestPublished)
{
    // Damages one sector inside track 2 on every read, so the retries can't bring it into
    // agreement with AccurateRip while its neighbours stay readable.
    drive->corruptAlways(track(2).startSector + 5);
    const CDExtractionResult result = extract();

    const QDir album(result.directory);
    // The gap in the numbering stays: the tracks after the skipped one keep 03 and 04.
    EXPECT_EQ(album.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"01 - Song 1.flac", "03 - Song 3.flac", "04 - Song 4.flac", "disc-toc.bin",
                           "rip-report.json"}));
    EXPECT_EQ(decodeFLAC(album.filePath("03 - Song 3.flac")), truePCM(3));
    EXPECT_EQ(destinationEntries().size(), 1);

    const CDExtractionReport& report = result.report;
    ASSERT_EQ(report.tracks.size(), 3u);
    ASSERT_EQ(report.failedTracks.size(), 1u);
    const CDFailedTrack& failed = report.failedTracks[0];
    EXPECT_EQ(failed.physicalTrack, 2);
    EXPECT_EQ(failed.title, "Song 2");
    EXPECT_EQ(failed.reason, CDTrackVerificationError::Reason::accurateRipMismatch);
    EXPECT_EQ(failed.detail, "Did not match AccurateRip at confidence 2 after 3 reads.");
    EXPECT_EQ(failed.attempts.size(), 3u);
    EXPECT_FALSE(report.isFullyVerified());
    EXPECT_EQ(result.summary(), "CD saved but errors encountered\nSaved 3 tracks; skipped 1.\nThe last 30 frames of track 4 lie past the audio the drive can read and were zero-filled."
                                "\nFailed tracks:\n"
                                "Track 2 \u2014 Song 2: Did not match AccurateRip at confidence 2 after 3 reads.");
    const QJsonObject json = QJsonDocument::fromJson(fileBytes(album.filePath("rip-report.json"))).object();
    EXPECT_EQ(json["failedTracks"][0]["reason"].toString(), "accurateRipMismatch");

    const auto reports = progress();
    // A skipped track counts with its full five units, 5 * (11760 + 17640) = 147000 at this point.
    // Otherwise the rip could not end at its total.
    const CDExtractionProgress skipped{Phase::skipping, 2, "Song 2", 5 * (frames(track(1)) + frames(track(2))),
                                       totalUnits()};
    EXPECT_NE(std::find(reports.begin(), reports.end(), skipped), reports.end());
    EXPECT_EQ(reports.back(), (CDExtractionProgress{Phase::complete, 0, "", totalUnits(), totalUnits()}));
}

// The destination turns read-only (a real read-only bind mount, in a child process's own mount
// namespace) during the last read of a track that then fails verification: the rip stops at the next
// write it can't make, and says so, not that removing the failed track's scratch file failed.
TEST_F(ExtractionTest, ADestinationTurningReadOnlyReportsTheWriteThatStoppedTheRip)
{
    drive->corruptAlways(track(2).startSector + 5);
    // Mounting happens in a child process, so the test process keeps its own view of the file
    // system. The child sends back a text and the parent does the assertions.
    const test::ChildOutcome child = test::runInChild([&](int out) {
        std::string message;
        // A new namespace alone may still share mount events with the old one, so all mounts are
        // made private first. Both calls need privileges; without them the test is skipped.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            message = "SKIP no mount namespace";
        } else {
            const QByteArray folder = QFile::encodeName(destination.path());
            std::optional<std::int64_t> passStart;
            bool readOnly = false;
            try {
                extract([&](const CDExtractionProgress& p) {
                    if (readOnly || p.track != 2 || p.title.find("read 3/3") == std::string::npos)
                        return;
                    // The first report of the third pass sets the mark, and repeats of the same
                    // count are passed over. Only when the count moves is the pass really under
                    // way and the folder switched.
                    if (!passStart || p.completedFrames == *passStart) {
                        passStart = p.completedFrames;
                        return;
                    }
                    // Two steps are needed, since Linux ignores the read-only flag on the call
                    // that creates a bind mount; the remount then applies it to this mount alone.
                    readOnly = ::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) == 0
                        && ::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
                });
                message = "published";
            } catch (const std::exception& error) {
                message = error.what();
            }
            // If the switch never happened the outcome says nothing about the rule, so it is
            // turned into a skip that still carries the message for diagnosis.
            if (!readOnly)
                message = "SKIP no read-only mount: " + message;
        }
        test::reportToParent(out, message.data(), message.size());
    });
    ASSERT_TRUE(child.started);
    ASSERT_TRUE(child.exitedWith(0));
    const std::string& message = child.report;
    if (message.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << message;
    // The sentence names the scratch file that could not be created, which is the write that
    // stopped the rip, and not a failed clean-up of track 2.
    EXPECT_EQ(message, "Could not create secure-rip scratch PCM.");
}

// Every file of the rip and the work folder reach the disk before the album's name does, and the
// name before the rip is reported complete.
TEST_F(ExtractionTest, EverythingIsOnDiskBeforeTheRipIsPublishedAndReported)
{
    // The cover is added so that every kind of file an album can hold takes part in the check.
    metadata.artwork = smallCover();
    test::PublishSteps steps;
    // The sink notes the moment completion is announced, which gives the recorded steps a point
    // that the album's name must already have reached the disk before.
    const CDExtractionResult result = extract([&](const CDExtractionProgress& p) {
        if (p.phase == CDExtractionProgress::Phase::complete)
            steps.note("reported");
    });
    steps.expectPublishedDurably(result.directory,
                                 {"01 - Song 1.flac", "02 - Song 2.flac", "03 - Song 3.flac", "04 - Song 4.flac",
                                  "cover.png", "disc-toc.bin", "rip-report.json"},
                                 "reported");
}

// What a killed rip left in the destination goes with the next rip there; a folder by such a name that
// is only a link is not followed, and other hidden names are not ours.
TEST_F(ExtractionTest, TheNextRipRemovesAKilledRipsWorkFolder)
{
    const QDir folder(destination.path());
    const QString abandoned = CDExtraction::workFolderName(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000F"));
    ASSERT_TRUE(folder.mkpath(abandoned + QStringLiteral("/sub")));
    // The file lies a level down, so removing the abandoned folder takes a recursive delete.
    QFile partial(folder.filePath(abandoned + QStringLiteral("/sub/.track-1.pcm")));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly) && partial.write("pcm") == 3);
    partial.close();
    QTemporaryDir outside;
    // Opening for writing is enough to create the file. It must survive, which shows that the
    // clean-up did not go through the link.
    ASSERT_TRUE(QFile(outside.filePath("keep")).open(QIODevice::WriteOnly));
    const QString linked = CDExtraction::workFolderName(QStringLiteral("0A1B2C3D-0000-4000-8000-0000000000AA"));
    ASSERT_TRUE(QFile::link(outside.path(), folder.filePath(linked)));
    // Shares the ".cd-extract-" start with real work folders but has no id after it, so matching
    // on the prefix alone would delete it.
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".cd-extract-notes")));

    const CDExtractionResult result = extract();

    QStringList expected{QFileInfo(result.directory).fileName(), linked, QStringLiteral(".cd-extract-notes")};
    expected.sort();
    // Both lists are sorted, because the album's name contains an id that changes from rip to rip.
    QStringList left = destinationEntries();
    left.sort();
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("keep")));
}

TEST_F(ExtractionTest, EveryTrackFailingPublishesNothing)
{
    // With a bad sector in each track nothing can be published, so the outcome is an error listing
    // them all and not an album without audio.
    for (const OpticalTrack& t : audioTracks())
        drive->corruptAlways(t.startSector + 7);
    const std::string detail = ": Did not match AccurateRip at confidence 2 after 3 reads.";
    EXPECT_EQ(messageOf([&] { extract(); }),
              "No CD tracks were saved.\nFailed tracks:\nTrack 1 \u2014 Song 1" + detail + "\nTrack 2 \u2014 Song 2"
                  + detail + "\nTrack 3 \u2014 Song 3" + detail + "\nTrack 4 \u2014 Song 4" + detail);
    EXPECT_TRUE(destinationEntries().isEmpty());
}

TEST_F(ExtractionTest, WithoutAccurateRipLocallyConsistentFilesNeedPermission)
{
    // Replaces the successful lookup made by insert with one the server answers by 404.
    lookup = fetchLookup(false);
    ASSERT_EQ(lookup.status, CDAccurateRipLookup::Status::notFound);
    EXPECT_EQ(messageOf([&] { extract(); }),
              "Independent CD verification is unavailable: Disc layout not in AccurateRip (HTTP 404). Retry later, "
              "or explicitly allow unverified files.");
    EXPECT_TRUE(destinationEntries().isEmpty());

    // The lookup is left as it was; the permission alone turns the refusal into a rip, and the
    // summary then has to say UNVERIFIED.
    options.allowUnverified = true;
    const CDExtractionResult result = extract();
    EXPECT_EQ(result.report.tracks.size(), 4u);
    EXPECT_EQ(result.summary(), "Exported 4 locally consistent tracks. UNVERIFIED: no independent CD verification."
                                "\nThe last 30 frames of track 4 lie past the audio the drive can read and were zero-filled.");
    EXPECT_EQ(decodeFLAC(QDir(result.directory).filePath("04 - Song 4.flac")), truePCM(4));
}

// The heap in use by the whole process, as glibc counts it (mapped chunks included).
std::int64_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // uordblks counts memory in use from the ordinary heap and hblkhd the large blocks mapped
    // separately. Without the second, a big buffer kept by mistake would not show.
    return std::int64_t(info.uordblks + info.hblkhd);
}

TEST_F(ExtractionTest, APublishedTrackLeavesOnlyItsSmallRecordBehind)
{
    // Six tracks of 800 sectors; anything kept per sector would be tens of kilobytes a track.
    insert(test::audioDisc({800, 800, 800, 800, 800, 800}, 11));
    lookup = fetchLookup(false);
    options.allowUnverified = true;
    std::vector<std::int64_t> atTrackStart;
    // Space for more than the six entries is reserved up front, so that the vector does not
    // allocate during the rip and disturb the figures it stores.
    atTrackStart.reserve(8);
    int current = 0;
    const CDExtractionResult result = extract([&](const CDExtractionProgress& report) {
        // Takes one measurement at the first reading report of each track, when the previous track
        // is finished and its buffers should have been given back.
        if (report.phase == Phase::reading && report.track != current) {
            current = report.track;
            atTrackStart.push_back(heapInUse());
        }
    });
    ASSERT_EQ(result.report.tracks.size(), 6u);
    ASSERT_EQ(atTrackStart.size(), 6u);
    // From the second track on: the first sets up what every later one reuses.
    const std::int64_t perTrack = (atTrackStart[5] - atTrackStart[1]) / 4;
    // The limit of 4096 bytes for 800 sectors is about 5 bytes a sector, so keeping even one small
    // record per sector would exceed it. The difference between entries 1 and 5 spans four tracks.
    EXPECT_LT(perTrack, 4096) << "bytes kept per published track";
}

TEST_F(ExtractionTest, CancellingDuringTheThirdTrackLeavesNothing)
{
    const CDExtractionProgressSink forward = cdJobProgressSink(events.sink());
    const CDExtractionProgressSink cancelAtThree = [&](const CDExtractionProgress& report) {
        // The report is forwarded before the token is cancelled, so the one that triggered the
        // cancellation is the last in the stream.
        forward(report);
        if (report.track == 3)
            token.cancel();
    };
    bool cancelled = false;
    try {
        extract(cancelAtThree);
    } catch (const CancellationError&) {
        cancelled = true;
    }
    // Cancellation is recognised by its exception type and not by its text; another exception
    // would leave the try block uncaught and fail the test.
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(destinationEntries().isEmpty());
    const auto reports = progress();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().track, 3); // two tracks were saved in the work folder before
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const CDExtractionProgress& r) {
        return r.phase == Phase::verifying && r.track == 2;
    }));
    EXPECT_TRUE(std::none_of(reports.begin(), reports.end(),
                             [](const CDExtractionProgress& r) { return r.phase == Phase::publishing; }));
}

TEST_F(ExtractionTest, DiscSwappedDuringTheRipAbortsItAndLeavesNothing)
{
    bool swapped = false;
    const CDExtractionProgressSink swapAtTwo = [&](const CDExtractionProgress& report) {
        // The flag limits the swap to the first report of track 2; otherwise each later report
        // would insert yet another disc.
        if (report.track == 2 && !swapped) {
            swapped = true;
            // The new disc has the same track lengths and differs in its seed, so comparing
            // layouts would not reveal the exchange.
            drive->insert(test::audioDisc({20, 30, 25, 22}, 8));
        }
    };
    bool failed = false;
    try {
        extract(swapAtTwo);
    } catch (const OpticalProbeError& error) {
        failed = true;
        EXPECT_EQ(error.message(), "The disc changed or disconnected; incomplete output was discarded.");
    }
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(destinationEntries().isEmpty());
}

// Reads that disagree skip their track; a sector the drive cannot deliver ends the rip, and the
// sentence says which track and what to do.
TEST_F(ExtractionTest, AnUnreadableSectorEndsTheRipNamingTheTrack)
{
    drive->failReads(track(3).startSector + 2, 1000);
    const std::string message = messageOf([&] { extract(); });
    // Start and end of the sentence are checked separately, leaving open the sector number that
    // stands between them.
    EXPECT_TRUE(message.starts_with("Track 3 \u2014 Song 3 could not be read: Read CDDA sector ")) << message;
    EXPECT_TRUE(message.ends_with(": Input/output error (errno 5). The import stopped and nothing was published. "
                                  "Clean the disc and import again, or leave this track out."))
        << message;
    EXPECT_TRUE(destinationEntries().isEmpty());
}

// The destination taken away mid-rip is named as the cause, whichever later step trips over it.
TEST_F(ExtractionTest, ADestinationRemovedDuringTheRipIsReportedAsMissing)
{
    // The folder disappears once while reading and once while verifying. Different operations fail
    // in the two phases, yet both must lead to the same explanation.
    for (const auto& [name, phase] : {std::pair{"while reading", Phase::reading}, {"while verifying", Phase::verifying}}) {
        SCOPED_TRACE(name);
        // The previous round removed the folder, so it has to exist again before the next rip
        // starts.
        QDir().mkpath(destination.path());
        bool removed = false;
        const std::string message = messageOf([&] {
            extract([&](const CDExtractionProgress& p) {
                if (!removed && p.track == 2 && p.phase == phase)
                    removed = QDir(destination.path()).removeRecursively();
            });
        });
        EXPECT_TRUE(removed);
        EXPECT_EQ(message, "The destination folder " + destination.path().toStdString()
                               + " was removed or moved during the import. Nothing was published; choose a folder "
                                 "and import again.");
        // Reporting the loss must not bring the folder back: nothing may recreate the path while
        // cleaning up.
        EXPECT_FALSE(QFileInfo::exists(destination.path()));
    }
}

TEST_F(ExtractionTest, AStatisticalByteOrderIsUsedOnlyWhenAllowedAndSaidEverywhere)
{
    VirtualDiscImage disc = test::audioDisc({20, 30, 25, 22}, 7);
    // The default generated samples are replaced by tones, giving the statistical decision audio
    // with a recognisable structure to work on.
    test::fillAudio(disc, test::TestAudio::tones);
    insert(std::move(disc), 30, VirtualByteOrder::bigEndian);
    lookup = fetchLookup(false);
    options.allowUnverified = true;
    // Replaces the confirmation insert had made. It must come after the insertion, since it reads
    // the disc now in the source.
    confirmation = CDByteOrderProof::decideStatistically(*source, token);
    ASSERT_EQ(confirmation.byteOrder, CDByteOrder::bigEndian);

    options.allowUnverified = false;
    // AccurateRip has no record here either, but the complaint about the byte order has precedence
    // and tells the user how to settle it.
    EXPECT_EQ(messageOf([&] { extract(); }),
              "The byte order of this CD was decided statistically, not proven. Confirm it against AccurateRip or a "
              "reference folder, or explicitly allow unverified files.");
    EXPECT_TRUE(destinationEntries().isEmpty());

    options.allowUnverified = true;
    const CDExtractionResult result = extract();
    EXPECT_EQ(result.summary(), "Exported 4 locally consistent tracks. UNVERIFIED: no independent CD verification; "
                                "byte order statistical, not proven.\nThe last 30 frames of track 4 lie past the audio the drive can read and were zero-filled.");
    const QJsonObject report = QJsonDocument::fromJson(fileBytes(QDir(result.directory).filePath("rip-report.json"))).object();
    EXPECT_TRUE(report["pcmConfirmation"].toObject()["method"].toString().contains("statistical, not proven"));
    const QJsonArray limitations = report["limitations"].toArray();
    // The six standing sentences plus one about the byte order, which is put at the end.
    ASSERT_EQ(limitations.size(), 7);
    EXPECT_EQ(limitations.last().toString().toStdString(), CDExtractionReport::kStatisticalByteOrderSentence);
    // The doubt is repeated in each track's status, so an entry read on its own does not look
    // better than the disc as a whole.
    for (const QJsonValue& track : report["tracks"].toArray())
        EXPECT_EQ(track.toObject()["secureRip"].toObject()["status"].toString(),
                  "unverified: byte order statistical, not proven");
    EXPECT_EQ(decodeFLAC(QDir(result.directory).filePath("02 - Song 2.flac")), truePCM(2));
}

TEST_F(ExtractionTest, EachCheckBeforeWritingGivesItsSentenceAndTouchesNothing)
{
    const std::string unsupported = "Select supported stereo audio tracks. Data, four-channel, and pre-emphasis "
                                    "tracks cannot be exported in this milestone.";
    const std::string otherDrive = "The offset profile belongs to another drive. Set this drive's correction again.";
    const std::string range = "Read offset correction must be between -2939 and +2939 stereo sample frames.";
    struct Case {
        const char* name;
        std::function<void(ExtractionTest&)> change;
        std::string message;
    };
    // Each case spoils one thing in an otherwise valid setup, so the message can be traced to a
    // single check. The two corrections, -2940 and +2940, are the first values outside the
    // permitted range.
    const Case cases[] = {
        {"no artist", [](ExtractionTest& t) { t.metadata.artist = " "; },
         "Enter the Artist and Album before exporting."},
        {"Discogs release without confirmation", [](ExtractionTest& t) { t.metadata.discogsReleaseID = 77; },
         "Review and confirm this CD's Discogs edition, track mapping, metadata, and artwork before extracting. "
         "Changes require confirmation again."},
        {"cancelled", [](ExtractionTest& t) { t.token.cancel(); }, "The operation was cancelled."},
        {"confirmation of another medium", [](ExtractionTest& t) { t.confirmation.mediaID += 1; },
         "PCM confirmation belongs to a different disc. Confirm the byte order again."},
        {"confirmation of another TOC", [](ExtractionTest& t) { t.confirmation.tocSHA256[0] ^= 1; },
         "PCM confirmation belongs to a different disc. Confirm the byte order again."},
        {"nothing selected", [](ExtractionTest& t) { t.selection.clear(); }, unsupported},
        {"a number not on the disc", [](ExtractionTest& t) { t.selection.insert(9); }, unsupported},
        {"track without metadata", [](ExtractionTest& t) { t.metadata.tracks.removeAt(2); },
         "Every selected physical track needs matching track metadata."},
        {"drive name differing in case",
         [](ExtractionTest& t) { t.options.offset.driveName = QString::fromStdString(t.source->media().name)
                                                                  .toLower().toStdString(); },
         otherDrive},
        {"correction -2940", [](ExtractionTest& t) { t.options.offset.correctionFrames = -2940; }, range},
        {"correction +2940", [](ExtractionTest& t) { t.options.offset.correctionFrames = 2940; }, range},
        {"lookup of another layout", [](ExtractionTest& t) { t.lookup.discID.id2 += 1; },
         "AccurateRip results belong to another CD layout."},
        {"AccurateRip unavailable",
         [](ExtractionTest& t) {
             t.lookup.status = CDAccurateRipLookup::Status::unavailable;
             t.lookup.detail = "The AccurateRip server did not answer.";
         },
         "Independent CD verification is unavailable: The AccurateRip server did not answer. Retry later, or "
         "explicitly allow unverified files."},
        {"disc swapped", [](ExtractionTest& t) { t.drive->insert(test::audioDisc({20, 30, 25, 22}, 8)); },
         "The disc changed or disconnected; incomplete output was discarded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One case cancels the token, and a cancelled one would spoil those after it. It is
        // renewed before insert, which hands it on to the source and the lookup.
        token = CancellationToken();
        // Rebuilds everything the previous case may have changed, including the lookup and the
        // drive's disc.
        insert(test::audioDisc({20, 30, 25, 22}, 7));
        c.change(*this);
        EXPECT_EQ(messageOf([&] { extract(); }), c.message);
        // The destination is checked inside the loop, so a stray file is attributed to the case
        // that wrote it.
        EXPECT_TRUE(destinationEntries().isEmpty());
    }
}

TEST_F(ExtractionTest, CorrectionAtTheLimitsIsAccepted)
{
    // The outermost permitted values, the counterpart of the 2940 refused above. 2939 frames are
    // one short of five sectors.
    for (int correction : {-2939, 2939}) {
        SCOPED_TRACE(correction);
        insert(test::audioDisc({20, 30, 25, 22}, 7), correction);
        // Track 2 has 11760 frames of audio before it and 47 sectors after it, so even this shift
        // finds real samples on both sides and no zero filling is involved.
        selection = {2};
        EXPECT_EQ(decodeFLAC(QDir(extract().directory).filePath("02 - Song 2.flac")), truePCM(2));
    }
}

TEST_F(ExtractionTest, DataFourChannelAndPreEmphasisTracksAreRefused)
{
    const std::string unsupported = "Select supported stereo audio tracks. Data, four-channel, and pre-emphasis "
                                    "tracks cannot be exported in this milestone.";
    insert(test::mixedModeDisc(30, {20, 25}, 3));
    // Track 1 is the data track. Choosing it along with a good audio track must refuse the whole
    // rip and not quietly drop it.
    selection = {1, 2};
    EXPECT_EQ(messageOf([&] { extract(); }), unsupported);

    // In the TOC's control field, 0x01 marks pre-emphasis and 0x08 four channels.
    for (int control : {0x01, 0x08}) {
        SCOPED_TRACE(control);
        test::TocBuilder toc;
        // Three tracks start at sectors 0, 20 and 45 with the lead-out at 70. The control value
        // under test belongs to track 2 alone, so the selected track 3 would be acceptable by
        // itself.
        toc.firstTrack(1, 1).lastTrack(1, 3).track(1, 1, 0, 0).track(1, 2, control, 20).track(1, 3, 0, 45).leadOut(1,
                                                                                                                 70);
        insert(test::discImage(toc.build(), 70, 5));
        selection = {2, 3};
        EXPECT_EQ(messageOf([&] { extract(); }), unsupported);
    }
    EXPECT_TRUE(destinationEntries().isEmpty());
}

TEST(ExtractionNames, FoldersAndFiles)
{
    CDAlbumMetadata metadata;
    metadata.artist = "AC/DC";
    metadata.title = "Live: 1992";
    // The folder name ends with the first eight characters of the id, enough to tell rips of the
    // same album apart. Artist and title are cleaned one by one, so the " - " between them is not
    // affected.
    EXPECT_EQ(CDExtraction::albumFolderName(metadata, "0A1B2C3D-4E5F-6789-ABCD-EF0123456789"),
              CDExtraction::safeFileComponent("AC/DC") + " - " + CDExtraction::safeFileComponent("Live: 1992")
                  + " - 0A1B2C3D");
    // The work folder keeps the whole id and starts with a dot, which hides it while the rip is
    // running.
    EXPECT_EQ(CDExtraction::workFolderName("0A1B2C3D-4E5F-6789-ABCD-EF0123456789"),
              ".cd-extract-0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
    EXPECT_EQ(CDExtraction::trackFileName(metadata, 3, "Intro"), "03 - Intro.flac");
    // With more than one disc the disc number goes in front, so equal track numbers from different
    // discs don't collide.
    metadata.discNumber = 2;
    metadata.discTotal = 3;
    EXPECT_EQ(CDExtraction::trackFileName(metadata, 3, "Intro"), "02-03 - Intro.flac");
    // The title is cleaned before the number is put in front, so a slash in it can't turn into a
    // folder.
    EXPECT_EQ(CDExtraction::trackFileName(metadata, 12, ".hidden/x"),
              "02-12 - " + CDExtraction::safeFileComponent(".hidden/x") + ".flac");
}

// Every name a rip makes can be copied to a USB stick or a Windows share.
TEST(ExtractionNames, ValidOnFatExFatAndNtfs)
{
    CDAlbumMetadata twoDiscs;
    twoDiscs.discTotal = 2;
    // The literal is split after \xB8 because a hex escape takes in every hex digit that follows,
    // and the d and e of the next word would be read as part of it.
    EXPECT_EQ(CDExtraction::trackFileName(twoDiscs, 1, test::hostileTitles().first()),
              QString::fromUtf8("01-01 - Harrow Gate - \xC3\xB8" "degaard- \xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91 -Live--.flac"));
    for (const QString& title : test::hostileTitles()) {
        CDAlbumMetadata metadata;
        metadata.artist = title;
        metadata.title = title;
        metadata.discTotal = 2;
        // Both name forms go through the check with the title in each place it can take, as artist
        // and album as well as track title.
        for (const QString& name : {CDExtraction::trackFileName(metadata, 1, title),
                                    CDExtraction::albumFolderName(metadata, "0A1B2C3D-4E5F")})
            EXPECT_EQ(test::portableFileNameFault(name), std::nullopt) << name.toStdString();
    }
}

TEST(ExtractionNames, OnlyTheStartOfANameLosesItsDot)
{
    CDAlbumMetadata metadata;
    metadata.artist = "Metallica";
    metadata.title = "...And Justice for All";
    // The title follows the number here, so its leading dots don't make a hidden file and are
    // kept.
    EXPECT_EQ(CDExtraction::trackFileName(metadata, 2, "...And Justice for All"),
              "02 - ...And Justice for All.flac");
    EXPECT_EQ(CDExtraction::albumFolderName(metadata, "0A1B2C3D-4E5F"),
              "Metallica - ...And Justice for All - 0A1B2C3D");
    metadata.artist = ".38 Special";
    metadata.title = ".Special Forces";
    // The artist opens the folder name and has its dot replaced by a dash. The title's dot,
    // standing in the middle, stays.
    EXPECT_EQ(CDExtraction::albumFolderName(metadata, "0A1B2C3D-4E5F"), "-38 Special - .Special Forces - 0A1B2C3D");
    // Spaces and dots alone leave nothing usable at the start of a name, so a placeholder takes
    // the artist's place.
    metadata.artist = "  ..";
    EXPECT_EQ(CDExtraction::albumFolderName(metadata, "0A1B2C3D-4E5F"), "Untitled - .Special Forces - 0A1B2C3D");
}

TEST(ExtractionVerifyProgress, ThrottledToEveryFifteenHundredthsWithTheLastBlockAlwaysReported)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start{};
    // The clock is a variable the test sets itself, so the intervals are exact and the test
    // neither waits nor depends on the speed of the machine.
    Clock::time_point now = start;
    std::vector<CDExtractionProgress> reports;
    CancellationToken token;
    const OpticalTrack track{4, 1, 0, 100, 110};
    // The track has 10 sectors, 5880 frames; 99999 is the total to report and 1000 the units done
    // before verification, to which the decoded frames are added.
    const auto progress = CDExtraction::verifyProgress(
        track, "Song", 5880, 99999, 1000, [&](const CDExtractionProgress& r) { reports.push_back(r); }, token,
        [&] { return now; });

    const auto at = [&](int milliseconds, std::int64_t decoded) {
        now = start + std::chrono::milliseconds(milliseconds);
        progress(decoded);
    };
    // The limit is 150 ms since the last report, or since the start. At 160 ms the first report
    // passes with 1000 + 2000 = 3000; at 300 ms only 140 have gone by; at 310 ms exactly 150 are
    // enough. The block at 311 ms passes because it completes the 5880 frames.
    at(100, 1000); // too soon after the start
    at(160, 2000);
    at(300, 3000); // 0.14 s after the last report
    at(310, 4000);
    at(311, 5880); // the last block
    const std::vector<CDExtractionProgress> expected{
        {Phase::verifying, 4, "Song", 3000, 99999},
        {Phase::verifying, 4, "Song", 5000, 99999},
        {Phase::verifying, 4, "Song", 6880, 99999},
    };
    EXPECT_EQ(reports, expected);

    token.cancel();
    // Cancellation is checked even for a finished track, and it comes before reporting: the count
    // below stays at three.
    EXPECT_THROW(at(400, 5880), CancellationError);
    EXPECT_EQ(reports.size(), 3u);
}

TEST(CDJobEvents, ProgressCallbackWrapsReportsInOrderAndNeverThrows)
{
    CDJobEventStream stream;
    const CDExtractionProgressSink sink = cdJobProgressSink(stream.sink());
    const CDExtractionProgress first{Phase::reading, 1, "A", 1, 10};
    const CDExtractionProgress second{Phase::complete, 0, "", 10, 10};
    // A message sent straight to the stream and reports sent through the sink share one queue, so
    // their relative order can be checked.
    stream.send(CDJobEvent::message("Looking up independent AccurateRip checksums\u2026"));
    sink(first);
    sink(second);
    EXPECT_EQ(stream.takeAll(),
              (std::vector<CDJobEvent>{CDJobEvent::message("Looking up independent AccurateRip checksums\u2026"),
                                       CDJobEvent::progress(first), CDJobEvent::progress(second)}));
    // The first takeAll must have emptied the stream; leftovers would be delivered twice.
    EXPECT_TRUE(stream.takeAll().empty());

    // The sink runs in the middle of a rip, so a receiver that can't take an event must not make
    // the rip fail. The wrapper keeps the exception to itself.
    const CDExtractionProgressSink failing = cdJobProgressSink([](CDJobEvent) { throw std::runtime_error("full"); });
    EXPECT_NO_THROW(failing(first));
}

} // namespace
} // namespace quorvel
