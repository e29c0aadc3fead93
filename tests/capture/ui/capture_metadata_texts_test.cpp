/*
 * Pins the pure text and size helpers behind the capture metadata sheet: sheet height, release
 * IDs, genres, source labels and track counts. The larger tests run a table of cases in a loop,
 * with the input in the trace so that a failure names its row. Both directions of a conversion are
 * covered where there are two, as with an ID or genre list read from text and written back.
 */
#include "capture/ui/capture_metadata_texts.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quorvel;

namespace {

TEST(CaptureMetadataTexts, SheetHeightFollowsTheVisibleScreen)
{
    // The height is the visible height less 48, held between 560 and 820: 700 gives 652, 607 would
    // give 559 and is raised to 560, 1000 is cut to 820. NaN falls to the lower limit, while an
    // absent height takes the upper one.
    struct Case {
        std::optional<double> visible;
        int height;
    } cases[] = {
        {500, 560},
        {607, 560},
        {608, 560},
        {700, 652},
        {868, 820},
        {1000, 820},
        {std::numeric_limits<double>::quiet_NaN(), 560},
        {std::nullopt, 820},
    };
    for (const Case& c : cases) {
        // An absent height is traced as -1, which no case uses as a real height.
        SCOPED_TRACE(c.visible ? *c.visible : -1);
        EXPECT_EQ(metadataSheetHeight(c.visible), c.height);
    }
}

TEST(CaptureMetadataTexts, ReleaseIDTextIsAWholeSignedNumberOrNothing)
{
    // The whole text must be a number that fits in 64 bits. One past the maximum gives nothing
    // instead of wrapping or clamping, and spaces are refused, not trimmed. A single leading sign
    // and leading zeros are accepted.
    struct Case {
        const char* text;
        std::optional<std::int64_t> id;
    } cases[] = {
        {"", std::nullopt},
        {"123", 123},
        {"+7", 7},
        {"-3", -3},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {" 123", std::nullopt},
        {"123 ", std::nullopt},
        {"\t123", std::nullopt},
        {"123a", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1e3", std::nullopt},
        {"1,000", std::nullopt},
        {"\u0661\u0662", std::nullopt}, // Arabic-Indic digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(releaseIDFromText(QString::fromUtf8(c.text)), c.id);
    }
    EXPECT_EQ(releaseIDText(std::nullopt), QString());
    EXPECT_EQ(releaseIDText(-42), QStringLiteral("-42"));
    EXPECT_EQ(releaseBadgeText(4321), QStringLiteral("RELEASE 4321"));
    EXPECT_EQ(releaseBadgeText(std::nullopt), QStringLiteral("MANUAL RELEASE"));
}

TEST(CaptureMetadataTexts, GenresSplitAtSemicolonsKeepingEmptyPieces)
{
    // Pieces are kept even when empty, so a trailing semicolon adds a last empty genre and empty
    // text gives one empty genre, not an empty list.
    struct Case {
        const char* text;
        std::vector<QString> genres;
    } cases[] = {
        {"Rock; Jazz", {"Rock", "Jazz"}},
        {" Rock ;\tJazz ;", {"Rock", "Jazz", ""}},
        {"", {""}},
        {"Rock;;Jazz", {"Rock", "", "Jazz"}},
        {"Hip Hop", {"Hip Hop"}},
        // Only spaces and tabs are trimmed; a line break stays.
        {"Rock\n; Jazz", {"Rock\n", "Jazz"}},
        {"\u00a0Folk\u2003", {"Folk"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(genresFromText(QString::fromUtf8(c.text)), c.genres);
    }
    EXPECT_EQ(genresText({"Rock", "Jazz"}), QStringLiteral("Rock; Jazz"));
    EXPECT_EQ(genresText({}), QString());
    EXPECT_EQ(genresText({"", "Jazz"}), QStringLiteral("; Jazz"));
}

TEST(CaptureMetadataTexts, SourceLabelsAndTrackCounts)
{
    // The comparison below fixes the order of the sources as well as their wording.
    QStringList labels;
    for (CaptureSource source : allCaptureSources())
        labels << captureSourceLabel(source);
    EXPECT_EQ(labels, QStringList({"Vinyl Record", "CD", "Cassette Tape", "Reel to Reel Player", "Other Source"}));
    EXPECT_EQ(trackCountText(1), QStringLiteral("1 track"));
    EXPECT_EQ(trackCountText(2), QStringLiteral("2 tracks"));
    EXPECT_EQ(trackCountText(0), QStringLiteral("0 tracks"));
}

} // namespace
