/*
 * Checks how text typed by a user becomes a Discogs release ID under two sets of rules, a strict
 * one for the CD side and a lenient one for the album capture. One parameterized test passes each
 * text with a rule set to parseDiscogsReleaseID, and the suites below supply the pairs. A separate
 * test goes through the two client classes, to confirm that each applies the rule set meant for
 * it.
 */
#include "capture/workflow/capture_discogs_client.h"
#include "cd/identification/cd_discogs_client.h"
#include "discogs/discogs_release_id.h"

#include <gtest/gtest.h>

#include <optional>

namespace quorvel {
namespace {

using Rules = DiscogsReleaseIDRules;

// An empty id means that the text holds no reference. That differs from an id of 0, which the
// capture's rules can return.
struct Case {
    const char* text;
    std::optional<std::int64_t> id;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// The quotes make leading and trailing blanks visible in failure output.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

// Combine pairs each rule set with each case. The suites below list one rule set apiece, so every
// case becomes one test of its own.
class ReleaseIDFromTypedText : public ::testing::TestWithParam<std::tuple<Rules, Case>> {};

TEST_P(ReleaseIDFromTypedText, GivesTheIDOrNothing)
{
    const auto& [rules, c] = GetParam();
    EXPECT_EQ(parseDiscogsReleaseID(QString::fromUtf8(c.text), rules), c.id) << c.text;
}

// The CD's rules: a whole reference, and release pages on the Discogs web site only.
const Rules kCD = Rules::wholeReferenceOnDiscogs;
// The album capture's rules: the first "/release/N" or "[rN]" anywhere in the text, on any host.
const Rules kCapture = Rules::firstReferenceInText;

// A plain number may have blanks around it, one plus sign and leading zeros, and must lie between
// 1 and the largest 64-bit value; 9223372036854775808 is one too many. Only ASCII digits count, so
// the two Arabic-Indic digits give nothing.
INSTANTIATE_TEST_SUITE_P(
    CDNumbers, ReleaseIDFromTypedText,
    ::testing::Combine(
        ::testing::Values(kCD),
        ::testing::Values(Case{"123", 123}, Case{"  123 \n", 123}, Case{"\t+7\r\n", 7}, Case{"00042", 42},
                      Case{"9223372036854775807", 9223372036854775807}, Case{"9223372036854775808", std::nullopt},
                      Case{"0", std::nullopt}, Case{"-3", std::nullopt}, Case{"+-3", std::nullopt},
                      Case{"12a", std::nullopt}, Case{"1 2", std::nullopt}, Case{"1.0", std::nullopt},
                      Case{"\u0661\u0662", std::nullopt}, Case{"", std::nullopt}, Case{"   ", std::nullopt})));

// The bracketed form must be the whole text apart from outer blanks, with a lower-case r and
// nothing but digits after it. A plus sign is refused here, although a plain number may have one.
INSTANTIATE_TEST_SUITE_P(
    CDBracketed, ReleaseIDFromTypedText,
    ::testing::Combine(
        ::testing::Values(kCD),
        ::testing::Values(Case{"[r456]", 456}, Case{" [r456]\n", 456}, Case{"[r007]", 7}, Case{"[R456]", std::nullopt},
                      Case{"[r]", std::nullopt}, Case{"[r0]", std::nullopt}, Case{"[r+12]", std::nullopt},
                      Case{"[r 12]", std::nullopt}, Case{"[r12]x", std::nullopt}, Case{"x[r12]", std::nullopt},
                      Case{"[r12] [r13]", std::nullopt},
                      // Out of range: falls through to the address rules, which it cannot meet.
                      Case{"[r99999999999999999999]", std::nullopt})));

INSTANTIATE_TEST_SUITE_P(
    CDWebAddresses, ReleaseIDFromTypedText,
    ::testing::Combine(
        ::testing::Values(kCD),
        ::testing::Values(Case{"https://www.discogs.com/release/789-Artist-Title", 789},
                      Case{"https://www.discogs.com/fr/release/789-Artist-Title", 789},
                      Case{"http://discogs.com/release/789", 789},
                      Case{"  HTTPS://WWW.Discogs.COM/release/789-X  ", 789},
                      Case{"https://www.discogs.com/release/789-Artist/image/12", 789},
                      Case{"https://www.discogs.com/sell/release/42?ev=rb#top", 42},
                      Case{"https://www.discogs.com:443/release/5", 5},
                      Case{"https://www.discogs.com/release/%37%38-Artist", 78},
                      Case{"https://www.discogs.com/release/0789", 789},
                      Case{"https://www.discogs.com/Release/789", std::nullopt},
                      Case{"https://www.discogs.com/releases/789", std::nullopt},
                      Case{"https://www.discogs.com/master/789-Artist-Title", std::nullopt},
                      Case{"https://www.discogs.com/release", std::nullopt},
                      Case{"https://www.discogs.com/release/", std::nullopt},
                      Case{"https://www.discogs.com/release/Artist-789", std::nullopt},
                      Case{"https://www.discogs.com/release/0-Artist", std::nullopt},
                      Case{"https://www.discogs.com/release/99999999999999999999-Artist", std::nullopt},
                      Case{"https://www.discogs.com/release/\u0661\u0662", std::nullopt},
                      Case{"ftp://www.discogs.com/release/789", std::nullopt},
                      Case{"www.discogs.com/release/789", std::nullopt},
                      Case{"https://m.discogs.com/release/789", std::nullopt},
                      Case{"https://api.discogs.com/release/789", std::nullopt},
                      Case{"https://discogs.com.example.net/release/789", std::nullopt},
                      Case{"https://example.net/www.discogs.com/release/789", std::nullopt},
                      Case{"https://example.net/release/789-Artist-Title", std::nullopt},
                      Case{"https://www.discogs.com/release/7 89", std::nullopt})));

// A text that is a plain number is read as such and must be positive. Otherwise the reference that
// comes first in the text wins, whichever form it has: the two "see" rows hold the same pair in
// opposite order and give 12 and 34. A bracketed zero is accepted while a plain one is not, and
// "-5 [r7]" still yields 7 because the search skips what it can't use.
INSTANTIATE_TEST_SUITE_P(
    Capture, ReleaseIDFromTypedText,
    ::testing::Combine(
        ::testing::Values(kCapture),
        ::testing::Values(Case{"249", 249}, Case{"  +249\n", 249}, Case{"0", std::nullopt}, Case{"-5", std::nullopt},
                      Case{"https://www.discogs.com/release/249-Artist-Title", 249},
                      Case{" https://www.discogs.com/release/123-Some-Title \t", 123},
                      Case{"https://example.net/release/789-Artist-Title", 789}, Case{"[r249]", 249},
                      Case{"[R249]", std::nullopt}, Case{"r249", std::nullopt}, Case{"/master/249", std::nullopt},
                      Case{"[r0]", 0}, Case{"see [r12] and /release/34", 12}, Case{"see /release/34 and [r12]", 34},
                      Case{"-5 [r7]", 7}, Case{"9223372036854775807", INT64_MAX},
                      Case{"9223372036854775808", std::nullopt}, Case{"[r9223372036854775808]", std::nullopt},
                      Case{"2 49", std::nullopt}, Case{"", std::nullopt})));

// The suites above choose the rules themselves, so they would still pass if a client used the
// wrong set. This test calls the clients' own entry points instead.
TEST(DiscogsReleaseIDRules, EachSideReadsTypedTextByItsOwnRules)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> capture;
        std::optional<std::int64_t> cd;
    };
    // The first three texts give an ID only on the capture side, so swapped rules would show at
    // once. The last one is read alike by both.
    const Case cases[] = {
        {"[r0]", 0, std::nullopt},
        {"https://example.net/release/789-Artist-Title", 789, std::nullopt},
        {"see [r12]", 12, std::nullopt},
        {"[r456]", 456, 456},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(DiscogsClient::parseReleaseID(text), c.capture) << c.text;
        EXPECT_EQ(CDDiscogsClient::parseReleaseID(text), c.cd) << c.text;
    }
}

} // namespace
} // namespace quorvel
