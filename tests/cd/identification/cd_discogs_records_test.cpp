/*
 * Checks two values derived from a Discogs release: a one-line edition summary and the number of
 * CDs. A single table feeds both functions from the same release, because they treat a quantity
 * differently: the summary repeats its text, while the count must make a usable number of it.
 */
#include "cd/identification/cd_discogs_records.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace Qt::Literals::StringLiterals;

namespace {

CDDiscogsRelease::Format format(const QString& name, std::optional<QString> qty = std::nullopt,
                                std::optional<QStringList> descriptions = std::nullopt)
{
    return {name, std::move(qty), std::move(descriptions)};
}

TEST(CDDiscogsReleaseEdition, SummaryAndDiscCountFollowTheFormats)
{
    using Formats = std::optional<QList<CDDiscogsRelease::Format>>;
    using Labels = std::optional<QList<CDDiscogsRelease::Label>>;
    struct Case {
        // Absent fields, an empty country and empty lists drop out of the summary together with
        // their separators.
        std::optional<QString> country;
        Formats formats;
        Labels labels;
        // Formats are joined by " / " and labels by "; ". A missing quantity shows as 1, but an
        // empty one stays empty, and an empty catalogue number keeps its separator, as in "B · ".
        QString summary;
        // CD, CDr and CD-R count, in either case of letters; CD+G, SACD, DVD and Vinyl add
        // nothing. A quantity that is missing, unreadable, too large to parse, or below 1 counts
        // as one disc, and so does " 4" with its space. Larger ones stop at 99, so "250", "+4" and
        // " 4" give 99 + 4 + 1 = 104.
        std::int64_t discs;
    };
    const Case cases[] = {
        {"UK", Formats{{format("CD", "2", QStringList{"Album", "Reissue"})}}, Labels{{{"Label", "CAT 1"}}},
         u"UK · CD × 2, Album, Reissue · Label · CAT 1"_s, 2},
        {std::nullopt, std::nullopt, std::nullopt, QString(), 0},
        {"US", Formats{QList<CDDiscogsRelease::Format>{}}, std::nullopt, u"US"_s, 0},
        {"", Formats{{format("CD")}}, std::nullopt, u"CD × 1"_s, 1},
        {std::nullopt, Formats{{format("cd", "3")}}, std::nullopt, u"cd × 3"_s, 3},
        {std::nullopt, Formats{{format("CDr", "x")}}, std::nullopt, u"CDr × x"_s, 1},
        {std::nullopt, Formats{{format("CD-R", "0"), format("CD", "-2"), format("CD", "")}}, std::nullopt,
         u"CD-R × 0 / CD × -2 / CD × "_s, 3},
        {std::nullopt, Formats{{format("CD", "250"), format("CD", "+4"), format("CD", " 4")}}, std::nullopt,
         u"CD × 250 / CD × +4 / CD ×  4"_s, 99 + 4 + 1},
        {std::nullopt, Formats{{format("CD", "99999999999999999999")}}, std::nullopt,
         u"CD × 99999999999999999999"_s, 1},
        {std::nullopt, Formats{{format("Vinyl", "2", QStringList{}), format("DVD"), format("CD+G"), format("SACD")}},
         std::nullopt, u"Vinyl × 2 / DVD × 1 / CD+G × 1 / SACD × 1"_s, 0},
        {std::nullopt, Formats{{format("CD", "1"), format("Box Set", "1", QStringList{"Limited"})}},
         Labels{{{"A", std::nullopt}, {"B", ""}, {"C", "C 3"}}}, u"CD × 1 / Box Set × 1, Limited · A; B · ; C · C 3"_s,
         1},
        {"DE", std::nullopt, Labels{QList<CDDiscogsRelease::Label>{}}, u"DE"_s, 0},
    };
    for (const Case& c : cases) {
        // A new release for each case keeps optionals set by an earlier one from leaking in.
        CDDiscogsRelease release;
        release.country = c.country;
        release.formats = c.formats;
        release.labels = c.labels;
        EXPECT_EQ(cdEditionSummary(release), c.summary);
        EXPECT_EQ(cdDiscCount(release), c.discs) << c.summary.toStdString();
    }
}

} // namespace
