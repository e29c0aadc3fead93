/*
 * Compares the direct reader, which may decline a reply by returning nothing, with the document
 * reader, which serves as the reference. The tests cover three sides of that contract: ordinary
 * replies must be read directly and give an equal record, doubtful ones must be declined, and
 * small mutations of a valid reply must not yield a record that the document reader would refuse
 * or read differently. Declining is therefore acceptable for odd input, while a differing record
 * is always a failure.
 */
#include "capture/workflow/capture_discogs_records.h"
#include "cd/identification/cd_discogs_records.h"
#include "discogs/discogs_release_reader.h"
#include "platform/json_reader.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The direct reader must give exactly what the document reader gives, or nothing.
void expectSameAsDocument(const QByteArray& json, const DiscogsRecordKeys& keys, const char* what)
{
    // ASSERT leaves only this helper, not the calling test. It keeps the empty optional from being
    // dereferenced below.
    const std::optional<DiscogsRelease> direct = readDiscogsReleaseDirectly(json, keys);
    ASSERT_TRUE(direct) << what;
    EXPECT_TRUE(*direct == decodeDiscogsReleaseDocument(json, keys)) << what;
}

// Every record, every read key, values of each JSON kind under keys nobody reads, escapes and
// multi-byte characters, odd but valid spacing.
const QByteArray kEveryField = "{\"id\":-249 ,\"title\":\"Ru\\\"mo\\\\urs\\/\\b\\f\\n\\r\\t\\u00e9\\u4E2D\",\n"
                               "\t\"year\" : 1977,\"released\":\"1977-02-04\",\"country\":\"\xC3\x9C\xE2\x82\xAC\","
                               "\"artists\":[{\"name\":\"Fleetwood Mac (2)\",\"join\":\"&\",\"anv\":\"\"},"
                               "{\"name\":\"\xF0\x9F\x8E\xB5 Other\",\"join\":null}],"
                               "\"genres\":[\"Rock\",\"\"],\"styles\":[],\"identifiers\":[{\"type\":\"Barcode\","
                               "\"value\":\"07599\",\"description\":null}],"
                               "\"labels\":[{\"name\":\"Warner\",\"catno\":\"K 56344\"},{\"name\":\"X\",\"catno\":null}],"
                               "\"formats\":[{\"name\":\"Vinyl\",\"qty\":\"1\",\"descriptions\":[\"LP\",\"Album\"]},"
                               "{\"name\":\"CD\",\"descriptions\":null}],"
                               "\"images\":[{\"type\":\"secondary\",\"uri\":\"https://img/2.jpg\",\"width\":600},{}],"
                               "\"community\":{\"have\":1,\"rating\":{\"average\":4.25,\"count\":0},\"in\":[true,false,"
                               "null,-0.5,[],{}]},\"\xC3\xA9\":\"key of another script\",\"lowest_price\":12.5,"
                               "\"tracklist\":[{\"position\":\"A1\",\"title\":\"Second\",\"type_\":\"track\","
                               "\"duration\":\"2:43\",\"extraartists\":[{\"name\":\"E\"}]},"
                               "{\"position\":\"\",\"title\":\"Suite\",\"type_\":\"index\",\"duration\":null,"
                               "\"sub_tracks\":[{\"position\":\"A2a\",\"title\":\"One\",\"artists\":[{\"name\":\"S\"}],"
                               "\"sub_tracks\":[]}]},{\"position\":\"B\",\"title\":\"Head\",\"type_\":null,"
                               "\"artists\":null,\"sub_tracks\":null}] } \r\n";

TEST(DiscogsDirectReleaseReading, GivesWhatTheDocumentGivesForEveryFieldAndSide)
{
    // The key set decides which members are read and which are skipped, so the same reply takes
    // different paths through the reader. A default-constructed set is tried as well.
    for (const DiscogsRecordKeys& keys : {kCaptureDiscogsKeys, kCDDiscogsKeys, DiscogsRecordKeys{}})
        expectSameAsDocument(kEveryField, keys, "every field");
    // The smallest accepted reply: a zero id, an empty title and no tracks are all valid values,
    // not missing ones.
    expectSameAsDocument(R"j({"id":0,"title":"","tracklist":[]})j", kCaptureDiscogsKeys, "least");
    expectSameAsDocument(R"j({"id":9007199254740991,"title":"T","tracklist":[],"year":null})j", kCDDiscogsKeys,
                         "largest exact id");
    // A key a side doesn't read is skipped whatever it holds, even twice.
    expectSameAsDocument(R"j({"id":1,"title":"T","tracklist":[],"styles":5,"styles":{"a":[1]}})j", kCDDiscogsKeys,
                         "a repeated key the side ignores");

    // Equality with the document reader can't reveal a mistake that both share, so a few decoded
    // values are also compared with literals.
    const std::optional<DiscogsRelease> release = readDiscogsReleaseDirectly(kEveryField, kCDDiscogsKeys);
    ASSERT_TRUE(release);
    // The reply writes these characters as escapes, including "\/" for a plain slash and
    // hexadecimal digits in both letter cases.
    EXPECT_EQ(release->title, QStringLiteral("Ru\"mo\\urs/\b\f\n\r\t\u00e9\u4e2d"));
    // The note symbol arrives as four raw UTF-8 bytes and is read directly. The same kind of
    // character written as two escaped surrogates is declined in the next test.
    EXPECT_EQ(release->artists->at(1).name, QStringLiteral("\U0001F3B5 Other"));
    EXPECT_EQ(release->country, QStringLiteral("\u00dc\u20ac"));
    EXPECT_EQ(release->id, -249);
    EXPECT_EQ(release->tracklist.at(0).duration, QStringLiteral("2:43"));
}

// An empty result means that the direct reader won't answer, not that the JSON is invalid. A year
// of 1977.0, for example, is declined here although decodeDiscogsRelease accepts it.
TEST(DiscogsDirectReleaseReading, LeavesWhatItCantVouchForToTheDocument)
{
    // The closing brace is left off on purpose, so that each case can add a member and then close
    // the object itself.
    const QByteArray head = R"j({"id":1,"title":"T","tracklist":[])j";
    // Skipped values are checked too: the exponent sits under "community" and the 300 nested
    // arrays under "x", neither of which ends up in the record, and both still make the reader
    // decline. A repeated key is declined only if the side reads it, as title is here; the
    // previous test accepts a repeated key that is ignored.
    const struct {
        const char* what;
        QByteArray json;
    } cases[] = {
        {"a whole number with a fraction", head + R"j(,"year":1977.0})j"},
        {"an exponent", head + R"j(,"community":{"x":1e3}})j"},
        {"an id past the exact range", R"j({"id":9007199254740992,"title":"T","tracklist":[]})j"},
        {"minus zero", R"j({"id":-0,"title":"T","tracklist":[]})j"},
        {"a leading zero", R"j({"id":01,"title":"T","tracklist":[]})j"},
        {"a surrogate pair escape", R"j({"id":1,"title":"\ud83c\udfb5","tracklist":[]})j"},
        {"a noncharacter", "{\"id\":1,\"title\":\"\xEF\xBF\xBF\",\"tracklist\":[]}"},
        {"an overlong character", "{\"id\":1,\"title\":\"\xC0\xAF\",\"tracklist\":[]}"},
        {"an encoded surrogate", "{\"id\":1,\"title\":\"\xED\xA0\x80\",\"tracklist\":[]}"},
        {"a raw control character", "{\"id\":1,\"title\":\"a\tb\",\"tracklist\":[]}"},
        {"an escaped key", R"j({"id":1,"t\u0069tle":"T","tracklist":[]})j"},
        {"a read key twice", R"j({"id":1,"title":"T","title":"U","tracklist":[]})j"},
        {"a null title", R"j({"id":1,"title":null,"tracklist":[]})j"},
        {"a track without position", R"j({"id":1,"title":"T","tracklist":[{"title":"x"}]})j"},
        {"a trailing comma", R"j({"id":1,"title":"T","tracklist":[],})j"},
        {"text after the object", head + "} x"},
        {"a byte order mark", "\xEF\xBB\xBF" + head + "}"},
        {"an array at the top", "[]"},
        {"nothing", ""},
        {"deep nesting", head + R"j(,"x":)j" + QByteArray("[").repeated(300) + QByteArray("]").repeated(300) + "}"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(readDiscogsReleaseDirectly(c.json, kCDDiscogsKeys)) << c.what;
}

// Each byte of a small reply deleted or replaced by one of a few telling bytes: wherever the
// direct reader still gives a release, the document reader must give the same one.
TEST(DiscogsDirectReleaseReading, NeverVouchesForWhatTheDocumentReadsOtherwise)
{
    // Kept small because the number of variants grows with its length, yet it has an escape, a raw
    // two-byte character, a null, skipped values and nested lists, so that mutations reach
    // different parts of the reader.
    const QByteArray reply = "{\"id\":12,\"title\":\"A\\u00e9\xC3\xA9\",\"year\":1977,\"artists\":[{\"name\":\"N\","
                             "\"join\":null}],\"x\":[1.5,true,{\"y\":\"z\"}],\"tracklist\":[{\"position\":\"A1\","
                             "\"title\":\"t\",\"type_\":\"track\",\"sub_tracks\":[]}],\"formats\":[{\"name\":\"LP\","
                             "\"qty\":\"1\",\"descriptions\":[\"d\"]}]}";
    // JSON punctuation and number characters can change the structure or a value. The bytes from
    // \x80 up break UTF-8 sequences, and \x01 is a control character that a JSON string may not
    // hold unescaped.
    const char replacements[] = {'"', '\\', ',', ':', '{', '}', '[', ']', '0', '-', '.', 'e', 'n', ' ', '\x01',
                                 '\x80', '\xC3', '\xED', '\xFF', 'u', '/'};
    int vouched = 0;
    for (qsizetype at = 0; at < reply.size(); ++at) {
        // Each position gives 23 variants: the byte removed, the reply cut off just before it, and
        // 21 replacements. The edits are made on copies, so the reply itself stays intact for the
        // next position.
        QList<QByteArray> variants{QByteArray(reply).remove(at, 1), reply.left(at)};
        for (const char c : replacements)
            variants.append(QByteArray(reply).replace(at, 1, &c, 1));
        for (const QByteArray& variant : variants) {
            // Declining a variant is always allowed, so only the replies that give a release are
            // compared.
            const std::optional<DiscogsRelease> direct = readDiscogsReleaseDirectly(variant, kCaptureDiscogsKeys);
            if (!direct)
                continue;
            ++vouched;
            // The document reader reports a refusal by throwing. Catching it here turns that into
            // a failure that shows the variant; an uncaught exception would end the test without
            // naming it.
            try {
                ASSERT_TRUE(*direct == decodeDiscogsReleaseDocument(variant, kCaptureDiscogsKeys))
                    << variant.toStdString();
            } catch (const JsonDecodingError& error) {
                FAIL() << variant.toStdString() << ": the document refuses it: " << error.what();
            }
        }
    }
    // Without this count, a reader that declined everything would pass the loop without a single
    // comparison.
    EXPECT_GT(vouched, 100); // the mutations that keep the reply valid are still read directly
}

} // namespace
} // namespace quorvel
