/*
 * Tests the drive offset table from web page to answer: parsing the HTML rows, storing the table
 * as JSON, looking up a drive's correction and downloading the page. Parsing keeps any well-formed
 * row, even one with poor agreement or an extreme offset, and the lookup decides later which rows
 * may be used. Names are compared through a normalised key, while the result keeps the name as it
 * was asked. The lookup and download fixtures replace the process's AccurateRip server setting and
 * restore it afterwards.
 */
#include "cd/core/cd_drive_offset_table.h"

#include "cd/core/accurate_rip.h"
#include "cd/core/windows1252.h"
#include "platform/json_writer.h"
#include "platform/optical_types.h"
#include "support/https_test_server.h"
#include "support/virtual_cd_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using test::HttpsTestResponse;
using test::probeMessage;
using test::HttpsTestServer;
using Entry = CDDriveOffsetTable::Entry;

// Whole seconds in UTC, so the time survives its JSON text form, 2026-03-04T05:06:07Z, and still
// compares equal.
const QDateTime kFetched = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);


// Inserts the cells without escaping them, so a test can pass markup or entities as cell content.
QByteArray row(const QByteArray& name, const QByteArray& offset, const QByteArray& submissions,
               const QByteArray& agreement)
{
    return "<tr><td>" + name + "</td><td>" + offset + "</td><td>" + submissions + "</td><td>" + agreement
        + "</td></tr>\n";
}

// One row per rule; the comment says what the parser must make of it.
const QByteArray kPage =
    "<html><body><table class=\"drives\">\n"
    "<tr><th>CD Drive</th><th>Correction Offset</th><th>Submitted By</th><th>Percentage Agree</th></tr>\n"
    // mixed-case tags, attributes, nested markup, double spaces: kept, cleaned
    "<TR class=\"odd\"><TD align=left><a href=\"#\"><b>PIONEER</b> -  DVD-RW  DVR-111D</a></TD>"
    "<Td>+48</tD><td>12</td><td>100%</td></Tr >\n"
    + row("Purged Lower", "[purged]", "7", "100%")          // purged: no correction, 0, 0
    + row("Purged Upper", "[PURGED]", "", "")               // purged ignores the other cells
    + row("Single Submission", "6", "1", "100%")            // kept (the lookup refuses it)
    + row("Ninety Nine", "6", "5", "99%")                   // kept with 99
    + row("Spaced Percent", "6", "5", "99 %")               // skipped: "99 " is no integer
    + row("No Percent Sign", "6", "5", "100")               // skipped
    + row("Too Far", "+2940", "5", "100%")                  // kept: no range check here
    + row("Plus Twelve", "+12", "5", "100%")                // +12
    + row("Word After", "12 abc", "5", "100%")              // skipped
    + row("Zero Submissions", "3", "0", "100%")             // skipped
    + row("Over Hundred", "3", "2", "101%")                 // skipped
    + row("Huge", "99999999999999999999", "2", "100%")      // skipped: beyond 64 bits
    + row("", "3", "2", "100%")                             // skipped: no name
    + row("<img src=x>", "3", "2", "100%")                  // skipped: nothing left of the name
    + "<tr><td>Five Cells</td><td>1</td><td>5</td><td>100%</td><td>x</td></tr>\n" // skipped
    + "<tr><td>Three Cells</td><td>1</td><td>5</td></tr>\n"                      // skipped
    + row("&nbsp;Quote&#160;&quot;Q&quot; &amp; Co&nbsp;", "-30", "2", "100%")    // entities
    + "<tr\n class=x><td>Multi\r\n\tLine</td><td>\n-7\n</td><td> 3 </td><td>0%</td></tr\n>\n"
    + "</table></body></html>\n";

// The rows of kPage that survive, in page order. Cells are trimmed, so "\n-7\n" gives -7 and " 3 "
// gives 3, but "99 %" still has a space once its percent sign is gone and fails. The 99 % and
// +2940 rows stay because refusing them is the lookup's task.
const std::vector<Entry> kPageEntries = {
    {"PIONEER - DVD-RW DVR-111D", 48, 12, 100},
    {"Purged Lower", std::nullopt, 0, 0},
    {"Purged Upper", std::nullopt, 0, 0},
    {"Single Submission", 6, 1, 100},
    {"Ninety Nine", 6, 5, 99},
    {"Too Far", 2940, 5, 100},
    {"Plus Twelve", 12, 5, 100},
    {"Quote \"Q\" & Co", -30, 2, 100},
    {"Multi Line", -7, 3, 0},
};

TEST(CDDriveOffsetTableParse, EveryRowRule)
{
    const CDDriveOffsetTable table = CDDriveOffsetTable::parse(kPage, kFetched);
    EXPECT_EQ(table.fetchedAt, kFetched);
    // Comparing the whole vector also catches a row that should have been skipped, a duplicate or
    // a changed order.
    EXPECT_EQ(table.entries, kPageEntries);
}

TEST(CDDriveOffsetTableParse, NameLengthCountsCharacters)
{
    // 256 characters pass and 257 do not, whether each is one byte or a combined accent.
    const QByteArray accented = QByteArray("e\xcc\x81"); // e + combining acute: one character
    // The accented name of 256 characters takes 768 bytes and 512 code points. A limit counted in
    // either of those would drop it.
    for (const QByteArray& unit : {QByteArray("a"), accented}) {
        const QByteArray page = row(unit.repeated(256), "1", "2", "100%") + row(unit.repeated(257), "2", "2", "100%");
        const CDDriveOffsetTable table = CDDriveOffsetTable::parse(page, kFetched);
        ASSERT_EQ(table.entries.size(), 1u);
        // The offset tells the rows apart: 1 belongs to the 256-character name, 2 to the one that
        // is too long.
        EXPECT_EQ(table.entries[0].correctionFrames, 1);
    }
}

TEST(CDDriveOffsetTableParse, LegacyEncodingFallback)
{
    // "Café Drive €" in Windows-1252; the é byte alone is no valid UTF-8.
    const QByteArray page = row("Caf\xe9 Drive \x80", "5", "2", "100%");
    // In UTF-8, 0xE9 must be followed by continuation bytes, and here a space follows. The page is
    // therefore decoded as Windows-1252, where 0x80 is the euro sign.
    const CDDriveOffsetTable table = CDDriveOffsetTable::parse(page, kFetched);
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_EQ(table.entries[0].driveName, "Caf\xc3\xa9 Drive \xe2\x82\xac");

    // Valid UTF-8 wins even where Windows-1252 would also decode.
    const CDDriveOffsetTable utf8 = CDDriveOffsetTable::parse(row("Caf\xc3\xa9", "5", "2", "100%"), kFetched);
    // Trying Windows-1252 first would turn the two bytes of é into two separate characters.
    EXPECT_EQ(utf8.entries[0].driveName, "Caf\xc3\xa9");
}

TEST(CDDriveOffsetTableParse, Refusals)
{
    const std::string unreadable = "The drive database response is unreadable or too large.";
    const std::string unrecognised = "The drive database format was not recognised.";
    struct Case {
        const char* what;
        QByteArray page;
        std::string message;
    };
    // Two kinds of failure: bytes that neither encoding can decode, and text that yields no usable
    // row. An empty page decodes without trouble, so it belongs to the second kind. In the bad
    // rows, "1 2" is no integer and "100" lacks its percent sign.
    const Case cases[] = {
        // 0x81 is undefined in Windows-1252 and the sequence is no UTF-8 either
        {"undecodable", row("Bad \xe9\x81", "1", "2", "100%"), unreadable},
        {"no rows", "<html><p>maintenance</p></html>", unrecognised},
        {"header rows only", "<tr><th>a</th><th>b</th><th>c</th><th>d</th></tr>", unrecognised},
        {"only bad rows", row("X", "1 2", "2", "100%") + row("Y", "1", "2", "100"), unrecognised},
        {"unclosed rows", "<tr><td>A</td><td>1</td><td>2</td><td>100%</td>", unrecognised},
        {"empty", QByteArray(), unrecognised},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(probeMessage([&] { CDDriveOffsetTable::parse(c.page, kFetched); }), c.message);
    }
}

// Builds a page of exactly `size` bytes with one valid row, the rest being an HTML comment. `size`
// has to leave room for the row and both comment markers.
QByteArray paddedPage(qint64 size)
{
    QByteArray page = row("Padded Drive", "+6", "4", "100%");
    page += "<!--";
    // page.size() already includes the opening marker; the 3 reserves space for the closing one.
    page += QByteArray(size - page.size() - 3, 'x');
    page += "-->";
    return page;
}

TEST(CDDriveOffsetTableParse, SizeCap)
{
    const QByteArray exact = paddedPage(CDDriveOffsetTable::kMaxPageBytes);
    ASSERT_EQ(exact.size(), 4194304);
    // The cap is inclusive: 4194304 bytes, or 4 × 1024 × 1024, still parse, and one more space is
    // refused.
    EXPECT_EQ(CDDriveOffsetTable::parse(exact, kFetched).entries.size(), 1u);
    EXPECT_EQ(probeMessage([&] { CDDriveOffsetTable::parse(exact + " ", kFetched); }),
              "The drive database response is unreadable or too large.");
}

TEST(CDDriveOffsetTableParse, StrayAndUnclosedTags)
{
    // A row runs from an opening tag to the nearest closing one, whatever opens in between;
    // an opening tag's attributes may hold "<"; an unclosed cell or row is no match.
    const QByteArray page = "<tr><tr class=a>" + row("First", "1", "2", "100%") + "<td><tr"
        + "<tr><td>Second</td><td>2</td><td>2</td><td>100%</td><td</tr>" + "<tr><td>x";
    // The first match starts at the very first <tr> and ends after "First", with four complete
    // cells between. Next, "<tr<tr>" counts as one opening tag, and the dangling "<td" before the
    // closing tag adds no fifth cell to "Second". The final row never closes and is dropped.
    const CDDriveOffsetTable table = CDDriveOffsetTable::parse(page, kFetched);
    EXPECT_EQ(table.entries, (std::vector<Entry>{{"First", 1, 2, 100}, {"Second", 2, 2, 100}}));
}

TEST(Windows1252, TableAndUndefinedBytes)
{
    // Bytes 0x80 to 0x9F are where Windows-1252 differs from Latin-1: 0x80, 0x8A and 0x9F become
    // €, Š and Ÿ. From 0xA0 up, byte and code point are the same.
    EXPECT_EQ(decodeWindows1252("A\x80\x8a\x9f\xa0\xff"), QString::fromUtf8("A\xe2\x82\xac\xc5\xa0\xc5\xb8\xc2\xa0\xc3\xbf"));
    // One undefined byte refuses the whole text, even after valid characters. A page that is not
    // UTF-8 either then counts as unreadable.
    for (const char undefined : {'\x81', '\x8d', '\x8f', '\x90', '\x9d'})
        EXPECT_FALSE(decodeWindows1252(QByteArray("ok") + undefined)) << int(std::uint8_t(undefined));
}

TEST(Utf8Strict, RefusesWhatLenientDecodersRepair)
{
    // Covers sequences of one, two, three and four bytes; the last is a character outside the
    // basic plane.
    EXPECT_EQ(decodeUtf8Strict("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5"), QString::fromUtf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5"));
    // A decoder that replaced bad bytes would report success, and a Windows-1252 page would never
    // reach its fallback.
    for (const QByteArray& bad : {QByteArray("\xc0\xaf"),          // overlong "/"
                                  QByteArray("\xe0\x80\xaf"),      // overlong, three bytes
                                  QByteArray("\xed\xa0\x80"),      // surrogate
                                  QByteArray("\xf4\x90\x80\x80"),  // above U+10FFFF
                                  QByteArray("\xe2\x82"),          // truncated
                                  QByteArray("\x80"),              // lone continuation
                                  QByteArray("\xff")})
        EXPECT_FALSE(decodeUtf8Strict(bad)) << bad.toHex().toStdString();
}

TEST(CDDriveOffsetTableName, NormalisedKey)
{
    struct Case {
        const char* name;
        const char* key;
    };
    // The key is upper case, with outer spaces removed, inner runs of white space made one space,
    // and the first " - " turned into a space. A known vendor alias at the start is replaced as
    // well: "hl-dt-st - BD-RE WH16NS40" ends as "LG ELECTRONICS BD-RE WH16NS40". Hyphens without
    // spaces around them, as in DVD-RW, stay.
    const Case cases[] = {
        {"  pioneer   DVD-RW\tdvr-111d ", "PIONEER DVD-RW DVR-111D"},
        {"PIONEER - DVD-RW DVR-111D", "PIONEER DVD-RW DVR-111D"},
        {"A - B - C", "A B - C"}, // only the first " - "
        {"HL-DT-ST DVDRAM GH24NSD1", "LG ELECTRONICS DVDRAM GH24NSD1"},
        {"hl-dt-st - BD-RE WH16NS40", "LG ELECTRONICS BD-RE WH16NS40"},
        {"MATSHITA DVD-RAM UJ8E2", "PANASONIC DVD-RAM UJ8E2"},
        {"JLMS XJ-HD166S", "LITE-ON XJ-HD166S"},
        {"HL-DT-STX", "HL-DT-STX"},       // the alias must be followed by a space
        {"HL-DT-ST", "HL-DT-ST"},
        {"DRIVE HL-DT-ST", "DRIVE HL-DT-ST"}, // only at the start
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDDriveOffsetTable::normalizedDriveName(QString::fromUtf8(c.name)).toStdString(), c.key) << c.name;
}

TEST(CDDriveOffsetTableJson, RoundTripLeavesOutAbsentCorrection)
{
    CDDriveOffsetTable table{kFetched, {{"A", 6, 2, 100}, {"B", std::nullopt, 0, 0}}};
    const QJsonObject json = table.toJson();
    EXPECT_EQ(json.value("fetchedAt").toString(), "2026-03-04T05:06:07Z");
    // Entry 1 is "B", which has no correction. Its key is left out, so reading it back gives an
    // absent value and not an offset of 0.
    EXPECT_FALSE(json.value("entries").toArray()[1].toObject().contains("correctionFrames"));
    EXPECT_EQ(CDDriveOffsetTable::fromJson(json), table);

    QJsonObject broken = json;
    // An unreadable time refuses the whole table, although its entries are intact.
    broken.insert("fetchedAt", "yesterday");
    EXPECT_FALSE(CDDriveOffsetTable::fromJson(broken));
}

TEST(CDDriveOffsetTableJson, EveryParsedOffsetReadsBackExactly)
{
    // The page may carry any 64-bit offset; one absurd row must not make the stored table unreadable.
    const QByteArray page = row("Absurd", "+9223372036854775807", "2", "100%")
        + row("Other absurd", "-9223372036854775808", "3", "100%") + row("Beyond doubles", "+9007199254740993", "2", "100%")
        + row("Plain", "+6", "2", "100%");
    const CDDriveOffsetTable table = CDDriveOffsetTable::parse(page, kFetched);
    ASSERT_EQ(table.entries.size(), 4u);
    // This is 2^53 + 1, the first whole number a double cannot hold. Passing through a double
    // would change it to 9007199254740992.
    EXPECT_EQ(table.entries[2].correctionFrames, 9007199254740993);
    // Goes through the written JSON bytes, so the writer and the decoder must both keep 64-bit
    // integers exact, including the two extremes.
    EXPECT_EQ(CDDriveOffsetTable::decodeResource(writeJson(table.toJson())), table);

    // 1e19 is above the 64-bit maximum of about 9.22e18, -1e300 is far below the minimum and 1.5
    // is no whole number. Each refuses the table; none is clamped or rounded.
    for (const char* number : {"1e19", "-1e300", "1.5"}) {
        const QByteArray stored = R"({"fetchedAt":"2026-03-04T05:06:07Z","entries":[{"driveName":"A",)"
                                  R"("correctionFrames":)" + QByteArray(number) + R"(,"submissions":2,"agreement":100}]})";
        EXPECT_FALSE(CDDriveOffsetTable::decodeResource(stored)) << number;
    }
}

TEST(CDDriveOffsetTableResource, ShippedTableAndDecoding)
{
    // The shipped resource is read (and holds no drive rows, so it counts as no table).
    EXPECT_FALSE(CDDriveOffsetTable::resourceTable());
    // A missing resource would also give no table, so its presence is checked separately.
    EXPECT_TRUE(QFile::exists(":/CDDriveOffsets.json"));

    const QByteArray good =
        R"({"fetchedAt":"2026-01-02T03:04:05Z","entries":[{"driveName":"X","correctionFrames":6,"submissions":2,"agreement":100}]})";
    const auto decoded = CDDriveOffsetTable::decodeResource(good);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->entries, (std::vector<Entry>{{"X", 6, 2, 100}}));
    // Truncated JSON gives no table, and so does valid JSON with an empty list of entries.
    EXPECT_FALSE(CDDriveOffsetTable::decodeResource("{"));
    EXPECT_FALSE(CDDriveOffsetTable::decodeResource(R"({"fetchedAt":"2026-01-02T03:04:05Z","entries":[]})"));
    EXPECT_FALSE(CDDriveOffsetTable::decodeResource(R"({"fetchedAt":"2026-01-02T03:04:05.5Z","entries":[]})"));
}

// --- lookup ---------------------------------------------------------------

class CDDriveOffsetTableLookup : public ::testing::Test {
protected:
    // The initialiser runs before the constructor body, so saved_ holds the origin that was set
    // before this test and the destructor restores that one.
    CDDriveOffsetTableLookup() : saved_(accurateRipServer())
    {
        // A fixed host makes the source address in the returned profile predictable.
        setAccurateRipServer({QStringLiteral("ar.example"), std::nullopt, {}});
    }
    ~CDDriveOffsetTableLookup() override { setAccurateRipServer(saved_); }

    // Reduces a profile to its correction, so one case table can express both an offset and no
    // answer.
    static std::optional<std::int64_t> lookUp(std::vector<Entry> entries, const std::string& drive)
    {
        const auto profile = CDDriveOffsetTable{kFetched, std::move(entries)}.offset(drive);
        return profile ? std::optional(profile->correctionFrames) : std::nullopt;
    }

private:
    HttpsOrigin saved_;
};

TEST_F(CDDriveOffsetTableLookup, ProfileFromTheParsedPage)
{
    const CDDriveOffsetTable table = CDDriveOffsetTable::parse(kPage, kFetched);
    // Case, spacing and the missing dash all differ from the page's "PIONEER - DVD-RW DVR-111D";
    // both give the key "PIONEER DVD-RW DVR-111D".
    const auto profile = table.offset("Pioneer  dvd-rw DVR-111D");
    ASSERT_TRUE(profile);
    // The profile also records where the value came from: the time the table was fetched, the page
    // address on the configured server and the database method.
    EXPECT_EQ(*profile, (CDDriveOffset{"Pioneer  dvd-rw DVR-111D", 48,
                                       "AccurateRip drive database; checked 2026-03-04T05:06:07Z; model lookup",
                                       "https://ar.example/driveoffsets.htm", CDDriveOffset::Method::database,
                                       std::nullopt}));
    // Purged, a single submission, 99 % and +2940 each give nothing.
    for (const char* drive : {"Purged Lower", "Single Submission", "Ninety Nine", "Too Far", "Unknown"})
        EXPECT_FALSE(table.offset(drive)) << drive;
    EXPECT_EQ(table.offset("plus twelve")->correctionFrames, 12);
}

TEST_F(CDDriveOffsetTableLookup, EveryMatchingRowMustAgree)
{
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::optional<std::int64_t> expected;
    };
    // Rows with the drive's key are judged together. Each must agree on the offset at 100 %, a
    // purged row spoils the model, and at least one row needs two submissions of its own: two rows
    // with one each do not add up. The offset must stay below 2940 frames, five sectors of 588, in
    // either direction. Rows with another key, such as "LG XY", have no say.
    const Case cases[] = {
        {"one row, one submission", {{"LG X", 6, 1, 100}}, std::nullopt},
        {"one row, two submissions", {{"LG X", 6, 2, 100}}, 6},
        {"two single submissions", {{"LG X", 6, 1, 100}, {"LG - X", 6, 1, 100}}, std::nullopt},
        {"spacing, case and dash", {{"lg   x", 6, 1, 100}, {"LG - X", 6, 5, 100}}, 6},
        {"LG ELECTRONICS is not LG", {{"HL-DT-ST - X", 6, 3, 100}, {"LG Electronics X", 6, 1, 100}}, std::nullopt},
        {"one matching row at 99 %", {{"LG X", 6, 9, 100}, {"LG X", 6, 9, 99}}, std::nullopt},
        {"purged row of the model", {{"LG X", 6, 9, 100}, {"lg x", std::nullopt, 0, 0}}, std::nullopt},
        {"+2939", {{"LG X", 2939, 2, 100}}, 2939},
        {"-2939", {{"LG X", -2939, 2, 100}}, -2939},
        {"+2940", {{"LG X", 2940, 2, 100}}, std::nullopt},
        {"-2940", {{"LG X", -2940, 2, 100}}, std::nullopt},
        {"other models ignored", {{"LG X", 6, 2, 100}, {"LG XY", 7, 1, 50}}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lookUp(c.entries, "LG X"), c.expected);
    }

    // A drive reporting the alias finds rows of the vendor name, and the other way round.
    const std::vector<Entry> aliased = {{"HL-DT-ST - X", 6, 3, 100}, {"LG Electronics X", 6, 1, 100}};
    // Both spellings lead to the key "LG ELECTRONICS X", so the two rows back each other and the
    // row with three submissions is enough.
    EXPECT_EQ(lookUp(aliased, "HL-DT-ST X"), 6);
    EXPECT_EQ(lookUp(aliased, "lg electronics  x"), 6);
    // Two well-supported rows that differ, 6 against 7, give no answer; neither is preferred.
    EXPECT_EQ(lookUp({{"HL-DT-ST X", 6, 3, 100}, {"LG ELECTRONICS X", 7, 3, 100}}, "HL-DT-ST X"), std::nullopt);
}

TEST_F(CDDriveOffsetTableLookup, KeepsTheNameAsAsked)
{
    const std::vector<Entry> entries = {{"MATSHITA DVD-RAM UJ8E2", 102, 40, 100}};
    // The table says MATSHITA and the question says Panasonic; the alias brings both to one key.
    const auto profile = CDDriveOffsetTable{kFetched, entries}.offset("Panasonic  DVD-RAM UJ8E2 ");
    ASSERT_TRUE(profile);
    // The double space and the trailing space survive, because the normalised key serves only to
    // find rows.
    EXPECT_EQ(profile->driveName, "Panasonic  DVD-RAM UJ8E2 ");
    EXPECT_EQ(profile->correctionFrames, 102);
    // A value from the database was not measured with discs, so the profile names none.
    EXPECT_FALSE(profile->calibrationDiscIDs);
}

// --- download -------------------------------------------------------------

class CDDriveOffsetTableFetch : public ::testing::Test {
protected:
    // The server member is built before this body runs, so its origin is ready to be set as the
    // AccurateRip server.
    CDDriveOffsetTableFetch() : saved_(accurateRipServer()) { setAccurateRipServer(server.origin()); }
    // The destructor body runs before the members are destroyed, so the setting stops pointing at
    // the test server while that server still exists.
    ~CDDriveOffsetTableFetch() override { setAccurateRipServer(saved_); }

    // Sets the answer for the page's address, then returns the message of the failed fetch. A test
    // can call it repeatedly, while the server's request log keeps growing.
    std::string fetchMessage(const HttpsTestResponse& response)
    {
        server.respond("/driveoffsets.htm", response);
        return probeMessage([&] { CDDriveOffsetTable::fetch(token); });
    }

    HttpsTestServer server;
    CancellationToken token;

private:
    HttpsOrigin saved_;
};

TEST_F(CDDriveOffsetTableFetch, DownloadsAndParsesThePage)
{
    server.respond("/driveoffsets.htm", HttpsTestResponse::withBody(200, kPage));
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const CDDriveOffsetTable table = CDDriveOffsetTable::fetch(token);
    EXPECT_EQ(table.entries, kPageEntries);
    // One second of slack on each side allows for a fetch time stored in whole seconds, which may
    // lie slightly before `before`.
    EXPECT_GE(table.fetchedAt, before.addSecs(-1));
    EXPECT_LE(table.fetchedAt, QDateTime::currentDateTimeUtc().addSecs(1));

    const auto seen = server.requests();
    // One request is expected: the page is fetched directly, without a probe or a second attempt.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/driveoffsets.htm");
    EXPECT_EQ(seen[0].header("User-Agent"), "MARLOWICKQuorvelCD/0.1 (drive setup)");
    EXPECT_EQ(CDDriveOffsetTable::pageURL(), server.url("/driveoffsets.htm"));
}

TEST_F(CDDriveOffsetTableFetch, SizeCapWhileStreaming)
{
    // Without an announced length the cap is enforced on the bytes as they arrive.
    HttpsTestResponse exact = HttpsTestResponse::withBody(200, paddedPage(CDDriveOffsetTable::kMaxPageBytes));
    // A chunked answer carries no Content-Length, so the size is known only from the bytes
    // received. Exactly 4194304 of them are still accepted.
    exact.chunked = true;
    server.respond("/driveoffsets.htm", exact);
    EXPECT_EQ(CDDriveOffsetTable::fetch(token).entries.size(), 1u);

    HttpsTestResponse over = exact;
    // One byte more gives the streaming limit's own message, which differs from the one for an
    // announced length below.
    over.body += " ";
    EXPECT_EQ(fetchMessage(over), "The drive database exceeded the size limit.");

    // An announced length over the cap is refused before the body.
    HttpsTestResponse announced = HttpsTestResponse::withBody(200, exact.body + " ");
    // The server sends the head and then holds back the body, so the refusal can come only from
    // the announced 4194305 bytes.
    announced.stallAfterBodyBytes = 0;
    EXPECT_EQ(fetchMessage(announced),
              "The drive database could not be downloaded. Saved drive settings remain available.");
}

TEST_F(CDDriveOffsetTableFetch, UnusableAnswersAndRedirects)
{
    const std::string refused = "The drive database could not be downloaded. Saved drive settings remain available.";
    // This second server would deliver a valid page. If the redirect to it were followed, the
    // fetch would succeed and the refusal expected below would not appear.
    HttpsTestServer elsewhere;
    elsewhere.respond("/driveoffsets.htm", HttpsTestResponse::withBody(200, kPage));
    // A valid page at another path of the same server, so a matching host alone does not make a
    // redirect acceptable.
    server.respond("/moved.htm", HttpsTestResponse::withBody(200, kPage));
    // Only status 200 will do: 204 reports success but has no page, and the 404 and 500 answers
    // are refused although their bodies would parse. The redirects lead to another path, another
    // server and an address without TLS.
    const HttpsTestResponse cases[] = {
        HttpsTestResponse::withBody(404, kPage),
        HttpsTestResponse::withBody(500, kPage),
        HttpsTestResponse::withBody(204, {}),
        HttpsTestResponse::redirect(302, server.url("/moved.htm")),
        HttpsTestResponse::redirect(301, elsewhere.url("/driveoffsets.htm")),
        HttpsTestResponse::redirect(307, QUrl("http://127.0.0.1:1/driveoffsets.htm")),
    };
    for (const HttpsTestResponse& response : cases) {
        SCOPED_TRACE(response.status);
        EXPECT_EQ(fetchMessage(response), refused);
    }
    // An empty log shows that the other server was never contacted, not merely that its answer was
    // discarded.
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    // The log holds the requests of all six cases, and none of them asked for /moved.htm.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.target, "/driveoffsets.htm");
}

TEST_F(CDDriveOffsetTableFetch, RedirectToThePageItselfIsFollowed)
{
    // Followed each time, until the client's redirect limit ends it as a transport failure.
    server.respond("/driveoffsets.htm", HttpsTestResponse::redirect(302, server.url("/driveoffsets.htm")));
    EXPECT_THROW(CDDriveOffsetTable::fetch(token), HttpsError);
    // A single request would mean that the redirect had been refused at once, like those in the
    // test above.
    EXPECT_GT(server.requests().size(), 1);
}

TEST_F(CDDriveOffsetTableFetch, ParseAndTransportFailuresPassThrough)
{
    // The download itself succeeds here, so the parser's message must come through and not the
    // general download failure.
    EXPECT_EQ(fetchMessage(HttpsTestResponse::withBody(200, "<html>No table today</html>")),
              "The drive database format was not recognised.");

    HttpsTestResponse dropped;
    // The connection closes before any status line. With no answer to judge, the transport error
    // keeps its own type.
    dropped.dropBeforeHead = true;
    server.respond("/driveoffsets.htm", dropped);
    EXPECT_THROW(CDDriveOffsetTable::fetch(token), HttpsError);
}

TEST_F(CDDriveOffsetTableFetch, CancellationIsThrown)
{
    server.respond("/driveoffsets.htm", HttpsTestResponse::withBody(200, kPage));
    // Cancelled before the call, so not even one request may reach the server.
    token.cancel();
    EXPECT_THROW(CDDriveOffsetTable::fetch(token), CancellationError);
    EXPECT_TRUE(server.requests().isEmpty());

    // Cancelled while the body streams in.
    CancellationToken midway;
    // 1 MiB is well under the 4 MiB cap, so the size limit cannot be what ends this download.
    HttpsTestResponse slow = HttpsTestResponse::withBody(200, paddedPage(1 << 20));
    // The body stops after 100000 bytes, which leaves the client waiting for more; cancelling has
    // to end that wait.
    slow.stallAfterBodyBytes = 100000;
    // The lambda holds a copy of the token, and cancelling the copy must reach the token passed to
    // fetch(). A new token is used because the fixture's one is already cancelled.
    slow.onStalled = [midway] { midway.cancel(); };
    server.respond("/driveoffsets.htm", slow);
    EXPECT_THROW(CDDriveOffsetTable::fetch(midway), CancellationError);
}

} // namespace
} // namespace quorvel
