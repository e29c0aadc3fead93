#include "cd/core/cd_album_metadata.h"
#include "cd/core/digest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace quorvel;

namespace {

const std::string kConfirm = "Review and confirm this CD's Discogs edition, track mapping, metadata, and artwork "
                             "before extracting. Changes require confirmation again.";

const QByteArray kTOC = QByteArray::fromHex("0012010100a0000100010000");
constexpr std::uint64_t kMedia = 0x1234'5678'9abcULL;

std::vector<OpticalTrack> disc()
{
    return {{1, 1, 0x00, 0, 1000}, {2, 1, 0x00, 1000, 2000}, {3, 1, 0x04, 2000, 3000}};
}

CDAlbumMetadata confirmed()
{
    CDAlbumMetadata m;
    m.artist = "A";
    m.title = "T";
    m.date = "2001";
    m.genres = {"Rock"};
    m.discogsReleaseID = 123;
    m.tracks = {{1, "One", ""}, {2, "Two", ""}};
    CDDiscogsVerification v;
    v.releaseID = 123;
    v.discNumber = 1;
    v.discTotal = 1;
    v.edition = "CD, Album";
    v.mediaID = kMedia;
    v.tocSHA256 = sha256DigestText(kTOC);
    v.metadataSHA256 = CDDiscogsVerification::metadataFingerprint(m);
    v.confirmedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    v.assignments = {{1, "1", "One", 200}, {2, "2", "Two", std::nullopt}};
    m.discogsVerification = v;
    return m;
}

std::string validationMessage(const CDAlbumMetadata& m, std::uint64_t media = kMedia,
                              const std::vector<OpticalTrack>& tracks = disc(), const QByteArray& toc = kTOC)
{
    try {
        CDDiscogsVerification::validate(m, toc, tracks, media);
        return "";
    } catch (const OpticalProbeError& e) {
        return e.message();
    }
}

} // namespace

TEST(CDDiscogsVerification, FingerprintOfTheDocumentedExample)
{
    CDAlbumMetadata m;
    m.artist = m.albumArtist = "A";
    m.title = "T";
    m.date = "2001";
    m.discogsReleaseID = 123;
    m.genres = {"Rock"};
    m.tracks = {{1, "One", ""}};
    EXPECT_EQ(CDDiscogsVerification::metadataFingerprint(m),
              sha256DigestText(QByteArray(R"([["A","A","T","2001","1","1","123","","Rock"],["1","One",""]])")));

    // Solidus escaped, non-ASCII kept as UTF-8, cover bytes by their digest.
    m.title = QString::fromUtf8("AC/DC \"Live\" é");
    m.artwork = CDArtwork{QByteArray("png"), 1, 1, false};
    m.tracks.clear();
    m.genres.clear();
    const QByteArray json = QByteArray(R"([["A","A","AC\/DC \"Live\" )") + QString::fromUtf8("é").toUtf8()
        + R"(","2001","1","1","123",")" + sha256DigestText(QByteArray("png")).toLatin1() + "\"]]";
    EXPECT_EQ(CDDiscogsVerification::metadataFingerprint(m), sha256DigestText(json));
}

TEST(CDDiscogsVerification, ValidateChecksEveryBinding)
{
    EXPECT_EQ(validationMessage(confirmed()), "");

    CDAlbumMetadata manual = confirmed();
    manual.discogsReleaseID.reset();
    manual.discogsVerification->releaseID = 999;
    EXPECT_EQ(validationMessage(manual, 1, {}, {}), "") << "manual metadata needs no verification";

    struct Case {
        const char* name;
        std::function<void(CDAlbumMetadata&)> change;
    } cases[] = {
        {"no verification", [](CDAlbumMetadata& m) { m.discogsVerification.reset(); }},
        {"other release", [](CDAlbumMetadata& m) { m.discogsReleaseID = 124; }},
        {"other disc", [](CDAlbumMetadata& m) { m.discogsVerification->discNumber = 2; }},
        {"other disc total", [](CDAlbumMetadata& m) { m.discTotal = 2; }},
        {"edited title", [](CDAlbumMetadata& m) { m.title = "T2"; }},
        {"other cover bytes", [](CDAlbumMetadata& m) { m.artwork = CDArtwork{"x", 1, 1, false}; }},
        {"track 1 twice", [](CDAlbumMetadata& m) { m.discogsVerification->assignments[1].physicalTrack = 1; }},
        {"data track assigned", [](CDAlbumMetadata& m) { m.discogsVerification->assignments.append({3, "3", "D", {}}); }},
    };
    for (const Case& c : cases) {
        CDAlbumMetadata m = confirmed();
        c.change(m);
        EXPECT_EQ(validationMessage(m), kConfirm) << c.name;
    }
    EXPECT_EQ(validationMessage(confirmed(), kMedia + 1), kConfirm) << "reinserted disc";
    EXPECT_EQ(validationMessage(confirmed(), kMedia, disc(), kTOC + "x"), kConfirm) << "other TOC";

    // Only the fingerprinted details matter: the manual-selection flag does not.
    CDAlbumMetadata withCover = confirmed();
    withCover.artwork = CDArtwork{"png", 10, 10, false};
    withCover.discogsVerification->metadataSHA256 = CDDiscogsVerification::metadataFingerprint(withCover);
    withCover.artwork->isManuallySelected = true;
    EXPECT_EQ(validationMessage(withCover), "");
}

TEST(CDDiscogsVerification, JSONRoundTripInBothDateStyles)
{
    const CDDiscogsVerification v = *confirmed().discogsVerification;
    using Style = CDDiscogsVerification::DateStyle;

    const QJsonObject iso = v.toJson(Style::iso8601);
    EXPECT_EQ(iso.value("confirmedAt").toString(), "2023-11-14T22:13:20Z");
    EXPECT_EQ(iso.keys().size(), 9);
    EXPECT_FALSE(iso.value("assignments").toArray()[1].toObject().contains("reportedSeconds"));
    EXPECT_EQ(iso.value("mediaID").toInteger(), qint64(kMedia));
    EXPECT_EQ(CDDiscogsVerification::fromJson(QJsonDocument::fromJson(QJsonDocument(iso).toJson()).object(),
                                              Style::iso8601),
              v);

    const QJsonObject reference = v.toJson(Style::referenceSeconds);
    EXPECT_DOUBLE_EQ(reference.value("confirmedAt").toDouble(), 1'700'000'000.0 - 978'307'200.0);
    EXPECT_EQ(CDDiscogsVerification::fromJson(reference, Style::referenceSeconds), v);

    for (const char* key : {"releaseID", "edition", "mediaID", "confirmedAt", "assignments"}) {
        QJsonObject broken = iso;
        broken.remove(key);
        EXPECT_FALSE(CDDiscogsVerification::fromJson(broken, Style::iso8601)) << key;
    }
    EXPECT_FALSE(CDDiscogsVerification::fromJson(iso, Style::referenceSeconds));
}

TEST(CDDiscogsVerification, NumbersOutsideTheirTypeRefuseTheRecord)
{
    using Style = CDDiscogsVerification::DateStyle;
    const CDDiscogsVerification v = *confirmed().discogsVerification;
    const QJsonObject iso = v.toJson(Style::iso8601);
    const QJsonObject reference = v.toJson(Style::referenceSeconds);
    struct Case {
        const char* key;
        double number;
        Style style;
    };
    const Case cases[] = {
        {"releaseID", 1e19, Style::iso8601},
        {"releaseID", 0.5, Style::iso8601},
        {"discNumber", -1e300, Style::iso8601},
        {"discTotal", 4294967296.0, Style::iso8601},
        {"confirmedAt", 1e300, Style::referenceSeconds},
        {"confirmedAt", -1e300, Style::referenceSeconds},
    };
    for (const Case& c : cases) {
        QJsonObject broken = c.style == Style::iso8601 ? iso : reference;
        broken.insert(c.key, c.number);
        const QJsonObject read = QJsonDocument::fromJson(QJsonDocument(broken).toJson()).object();
        EXPECT_FALSE(CDDiscogsVerification::fromJson(read, c.style)) << c.key << " " << c.number;
    }
}
