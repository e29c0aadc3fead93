/*
 * Exercises the record that ties a CD to a confirmed Discogs release: how album metadata becomes a
 * fingerprint, how validate compares the record with the album and the disc, and how the record
 * survives JSON. Most tests start from confirmed(), whose record agrees with kTOC, kMedia and
 * discTracks(), and then change something. The stored fingerprint goes stale when a fingerprinted
 * field changes, so a test that edits such a field and still expects acceptance has to compute it
 * again. Refusal has two forms: validate throws, while fromJson returns an empty result.
 */
#include "cd/core/cd_album_metadata.h"
#include "cd/core/digest.h"
#include "discogs/discogs_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <limits>

using namespace quorvel;
using namespace Qt::Literals::StringLiterals;

namespace {

// The refusals of validate tested below share this one text, so the case name, not the message,
// tells which check failed.
const std::string kConfirm = "Review and confirm this CD's Discogs edition, track mapping, metadata, and artwork "
                             "before extracting. Changes require confirmation again.";

const QByteArray kTOC = QByteArray::fromHex("0012010100a0000100010000");
// Wider than 32 bits, so an ID cut to 32 bits on its way through JSON would no longer compare
// equal.
constexpr std::uint64_t kMedia = 0x1234'5678'9abcULL;

// Track 3 carries 0x04, the data bit of a CD track's control field. That is why confirmed() lists
// and assigns tracks 1 and 2 only, and why assigning track 3 must be refused.
std::vector<OpticalTrack> discTracks()
{
    return {{1, 1, 0x00, 0, 1000}, {2, 1, 0x00, 1000, 2000}, {3, 1, 0x04, 2000, 3000}};
}

// Builds an album that validate accepts as it stands. The album's own disc number and total stay
// at their defaults, which have to be 1 and 1 to agree with the record.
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
    // Taken after the fingerprinted fields of m are filled in; setting one of them below this line
    // would make the record stale. Attaching the record at the end does no harm, because it is not
    // part of the fingerprint.
    v.metadataSHA256 = CDDiscogsVerification::metadataFingerprint(m);
    v.confirmedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    // The second track has no reported length, so the JSON tests cover the optional field both
    // present and absent.
    v.assignments = {{1, "1", "One", 200}, {2, "2", "Two", std::nullopt}};
    m.discogsVerification = v;
    return m;
}

// Gives the empty string when validate accepts. Only DiscogsError becomes text; an exception of an
// unrelated type escapes and fails the test.
std::string discogsValidationMessage(const CDAlbumMetadata& m, std::uint64_t media = kMedia,
                              const std::vector<OpticalTrack>& tracks = discTracks(), const QByteArray& toc = kTOC)
{
    try {
        CDDiscogsVerification::validate(m, toc, tracks, media);
        return "";
    } catch (const DiscogsError& e) {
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
    // The first inner array holds the album fields with numbers as text, then the cover digest
    // (empty without a cover) and the genres. Each track follows as number, title and artist. The
    // two "1" texts are the default disc number and total.
    EXPECT_EQ(CDDiscogsVerification::metadataFingerprint(m),
              sha256DigestText(QByteArray(R"([["A","A","T","2001","1","1","123","","Rock"],["1","One",""]])")));

    // Solidus escaped, non-ASCII kept as UTF-8, cover bytes by their digest.
    m.title = QString::fromUtf8("AC/DC \"Live\" é");
    m.artwork = CDArtwork{QByteArray("png"), 1, 1, false};
    // Without tracks only the album array is left, and without genres it ends at the cover digest.
    m.tracks.clear();
    m.genres.clear();
    const QByteArray json = QByteArray(R"([["A","A","AC\/DC \"Live\" )") + QString::fromUtf8("é").toUtf8()
        + R"(","2001","1","1","123",")" + sha256DigestText(QByteArray("png")).toLatin1() + "\"]]";
    EXPECT_EQ(CDDiscogsVerification::metadataFingerprint(m), sha256DigestText(json));
}

TEST(CDDiscogsVerification, ValidateChecksEveryBinding)
{
    EXPECT_EQ(discogsValidationMessage(confirmed()), "");

    // With no release ID on the album the record does not count: release 999, another media ID, no
    // tracks and an empty TOC still pass.
    CDAlbumMetadata manual = confirmed();
    manual.discogsReleaseID.reset();
    manual.discogsVerification->releaseID = 999;
    EXPECT_EQ(discogsValidationMessage(manual, 1, {}, {}), "") << "manual metadata needs no verification";

    // Some changes touch the album and others its record, since a mismatch must be noticed from
    // either side. Assigning track 1 twice also leaves track 2 without an assignment.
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
    // Each round starts from a fresh valid album, so a refusal comes from that case's change
    // alone. The edited title, for example, leaves the record as it was, but the album's
    // fingerprint no longer equals the stored one.
    for (const Case& c : cases) {
        CDAlbumMetadata m = confirmed();
        c.change(m);
        EXPECT_EQ(discogsValidationMessage(m), kConfirm) << c.name;
    }
    // Album and record still agree here; only the disc in the drive differs.
    EXPECT_EQ(discogsValidationMessage(confirmed(), kMedia + 1), kConfirm) << "reinserted disc";
    EXPECT_EQ(discogsValidationMessage(confirmed(), kMedia, discTracks(), kTOC + "x"), kConfirm) << "other TOC";

    // Only the fingerprinted details matter: the manual-selection flag does not.
    CDAlbumMetadata withCover = confirmed();
    withCover.artwork = CDArtwork{"png", 10, 10, false};
    // The added cover changed the fingerprint, so it is taken again. The flag is set only
    // afterwards; if it were fingerprinted, validate would now refuse.
    withCover.discogsVerification->metadataSHA256 = CDDiscogsVerification::metadataFingerprint(withCover);
    withCover.artwork->isManuallySelected = true;
    EXPECT_EQ(discogsValidationMessage(withCover), "");
}

TEST(CDDiscogsVerification, JSONRoundTripInBothDateStyles)
{
    const CDDiscogsVerification v = *confirmed().discogsVerification;
    using Style = CDDiscogsVerification::DateStyle;

    const QJsonObject iso = v.toJson(Style::iso8601);
    EXPECT_EQ(iso.value("confirmedAt").toString(), "2023-11-14T22:13:20Z");
    EXPECT_EQ(iso.keys().size(), 9);
    // A missing length is left out of the object rather than written as null.
    EXPECT_FALSE(iso.value("assignments").toArray()[1].toObject().contains("reportedSeconds"));
    EXPECT_EQ(iso.value("mediaID").toInteger(), qint64(kMedia));
    // Goes through JSON text, not just the object in memory, so the numbers must also survive
    // being printed and parsed.
    EXPECT_EQ(CDDiscogsVerification::fromJson(QJsonDocument::fromJson(QJsonDocument(iso).toJson()).object(),
                                              Style::iso8601),
              v);

    const QJsonObject reference = v.toJson(Style::referenceSeconds);
    // Seconds counted from the start of 2001 in UTC, which is 978,307,200 seconds after the Unix
    // epoch: 1,700,000,000 becomes 721,692,800.
    EXPECT_DOUBLE_EQ(reference.value("confirmedAt").toDouble(), 1'700'000'000.0 - 978'307'200.0);
    EXPECT_EQ(CDDiscogsVerification::fromJson(reference, Style::referenceSeconds), v);

    // Leaving out one of these keys must refuse the whole record instead of filling in a default.
    for (const char* key : {"releaseID", "edition", "mediaID", "confirmedAt", "assignments"}) {
        QJsonObject broken = iso;
        broken.remove(key);
        EXPECT_FALSE(CDDiscogsVerification::fromJson(broken, Style::iso8601)) << key;
    }
    // The styles are not detected: a date written as text is refused where a number of seconds is
    // expected.
    EXPECT_FALSE(CDDiscogsVerification::fromJson(iso, Style::referenceSeconds));
}

TEST(CDDiscogsVerification, FingerprintGoldenBytesAndDigest)
{
    CDAlbumMetadata m;
    m.artist = u"AC/DC"_s;
    m.albumArtist = u"Ünïcode ☃"_s;
    m.title = u"Say \"Hi\"\tnow"_s;
    m.date = u"1999-03"_s;
    m.discNumber = 2;
    m.discTotal = 3;
    m.discogsReleaseID = 4242;
    // Neither the size nor the manual-selection flag shows up in the golden bytes; the cover
    // counts only through the digest of its data.
    m.artwork = CDArtwork{"PNG", 640, 640, true};
    m.genres = {u"Rock"_s, u"Hard Rock"_s};
    m.tracks = {{1, u"Back/Forth"_s, u""_s}, {2, u"Ω"_s, u"Guest\u0001"_s}};
    m.discogsVerification = CDDiscogsVerification{}; // never part of the fingerprint

    // Reference digest from sha256sum over these exact bytes.
    const QByteArray golden = R"([["AC\/DC","Ünïcode ☃","Say \"Hi\"\tnow","1999-03","2","3","4242",)"
                              R"("796120837694d3f3f29259cfeb25091698c2a0aa87873658d840b4993ee889b3","Rock","Hard Rock"],)"
                              R"(["1","Back\/Forth",""],["2","Ω","Guest\u0001"]])";
    // Comparing the document before its digest shows which bytes differ when the format changes;
    // the digest alone would only say that something did.
    EXPECT_EQ(CDDiscogsVerification::fingerprintDocument(m), golden);
    EXPECT_EQ(CDDiscogsVerification::metadataFingerprint(m),
              u"b76209f1eb45dd761fad436751af398721244b8c98c689b249e6512aaaae5755"_s);
}

TEST(CDDiscogsVerification, RememberedCoverDigestFollowsTheBytes)
{
    CDAlbumMetadata m = confirmed();
    m.artwork = CDArtwork{QByteArray(1000, 'a'), 1, 1, false};
    const QString before = CDDiscogsVerification::metadataFingerprint(m);
    // Shares the cover bytes with m, so the write below moves m to a buffer of its own while the
    // copy keeps the old one.
    CDAlbumMetadata copy = m;
    EXPECT_EQ(CDDiscogsVerification::metadataFingerprint(copy), before);

    // Written in place (the bytes are shared with the copy and the memo, so they detach) …
    m.artwork->png[0] = 'b';
    const QString edited = CDDiscogsVerification::metadataFingerprint(m);
    EXPECT_NE(edited, before);
    m.artwork->png[0] = 'a';
    EXPECT_EQ(CDDiscogsVerification::metadataFingerprint(m), before);
    // … or, unshared, the same length written again.
    QByteArray alone(1000, 'a');
    m.artwork->png = alone;
    // Drops the extra reference, so unless something else still shares the bytes, the write to
    // index 999 happens in place. Address and length then stay the same, and a digest remembered
    // by those two alone would be wrong.
    alone.clear();
    EXPECT_EQ(CDDiscogsVerification::metadataFingerprint(m), before);
    m.artwork->png.data()[999] = 'z';
    EXPECT_NE(CDDiscogsVerification::metadataFingerprint(m), before);
}

TEST(CDDiscogsVerification, DecodingRefusesNumbersOutOfRangeAndLooseDates)
{
    using Style = CDDiscogsVerification::DateStyle;
    const QJsonObject good = confirmed().discogsVerification->toJson(Style::iso8601);
    ASSERT_TRUE(CDDiscogsVerification::fromJson(good, Style::iso8601));

    // Each value replaces a valid one. 4294967297 is 2^32 + 1, which would wrap to the correct
    // disc number 1 if it were cut to 32 bits. An optional length is still refused when it has the
    // wrong type.
    struct Case {
        const char* key;
        QJsonValue value;
    } cases[] = {
        {"releaseID", 1e20},
        {"releaseID", 1.5},
        {"releaseID", "123"},
        {"discNumber", 4294967297.0},
        {"mediaID", -1},
        {"confirmedAt", "2023-11-14T22:13:20"},      // no zone
        {"confirmedAt", "2023-11-14T22:13:20.5Z"},   // fraction
        {"confirmedAt", "2023-02-30T00:00:00Z"},
        {"assignments", QJsonArray{QJsonObject{{"physicalTrack", 1}, {"discogsPosition", "1"}}}},
        {"assignments", QJsonArray{QJsonObject{{"physicalTrack", 1}, {"discogsPosition", "1"}, {"discogsTitle", "A"},
                                               {"reportedSeconds", "200"}}}},
    };
    for (const Case& c : cases) {
        QJsonObject broken = good;
        broken.insert(c.key, c.value);
        EXPECT_FALSE(CDDiscogsVerification::fromJson(broken, Style::iso8601)) << c.key << " = "
                                                                              << QJsonDocument(QJsonArray{c.value}).toJson().toStdString();
    }

    // 00:13:20 at +02:00 is 22:13:20 UTC on the day before, the same instant as in the good
    // record, so an explicit offset is accepted.
    QJsonObject offset = good;
    offset.insert("confirmedAt", "2023-11-15T00:13:20+02:00");
    EXPECT_EQ(CDDiscogsVerification::fromJson(offset, Style::iso8601)->confirmedAt,
              confirmed().discogsVerification->confirmedAt);
}

TEST(CDDiscogsVerification, ExtremeNumbersReadBackExactlyOrRefuseTheRecord)
{
    using Style = CDDiscogsVerification::DateStyle;
    // Prints and parses the object again, so each number is read the way it would be from stored
    // text.
    const auto reread = [](const QJsonObject& json, Style style) {
        return CDDiscogsVerification::fromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object(), style);
    };
    // What the writer writes reads back, though a double would round 2^63 - 1 out of range.
    for (const std::int64_t id : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        CDDiscogsVerification v = *confirmed().discogsVerification;
        v.releaseID = id;
        EXPECT_EQ(reread(v.toJson(Style::iso8601), Style::iso8601), v) << id;
    }
    // Two starting records are needed because confirmedAt is text in one style and a number in the
    // other.
    const QJsonObject iso = confirmed().discogsVerification->toJson(Style::iso8601);
    const QJsonObject reference = confirmed().discogsVerification->toJson(Style::referenceSeconds);
    struct Case {
        const char* key;
        double number;
        Style style;
    };
    // 1e19 lies just above the 64-bit limit of about 9.22e18. The others are far outside it, so
    // they must be refused before any conversion to an integer or a date.
    const Case cases[] = {
        {"releaseID", 1e19, Style::iso8601},
        {"discNumber", -1e300, Style::iso8601},
        {"confirmedAt", 1e300, Style::referenceSeconds},
        {"confirmedAt", -1e300, Style::referenceSeconds},
    };
    for (const Case& c : cases) {
        QJsonObject broken = c.style == Style::iso8601 ? iso : reference;
        broken.insert(c.key, c.number);
        EXPECT_FALSE(reread(broken, c.style)) << c.key << " " << c.number;
    }
}
