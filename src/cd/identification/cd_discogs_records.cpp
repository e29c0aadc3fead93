/*
 * Derives two values for the CD review from a decoded release: a one-line edition summary and a
 * disc count. Both treat a format without a quantity as one disc, and neither changes the release.
 */
#include "cd/identification/cd_discogs_records.h"

#include "platform/discogs_text.h"

#include <QStringList>

#include <algorithm>

namespace quorvel {

namespace {

const QString kMiddleDot = QStringLiteral(" \u00B7 ");
const QString kTimes = QStringLiteral(" \u00D7 ");

} // namespace

QString cdEditionSummary(const CDDiscogsRelease& release)
{
    QStringList parts;
    if (release.country)
        parts.append(*release.country);
    if (release.formats) {
        QStringList texts;
        for (const CDDiscogsRelease::Format& format : *release.formats) {
            // The first piece is name and quantity, and descriptions follow after commas. Two
            // formats might read "CD × 2, Album / DVD × 1".
            QStringList pieces{format.name + kTimes + format.qty.value_or(QStringLiteral("1"))};
            pieces += format.descriptions.value_or(QStringList());
            texts.append(pieces.join(QStringLiteral(", ")));
        }
        parts.append(texts.join(QStringLiteral(" / ")));
    }
    if (release.labels) {
        QStringList texts;
        for (const CDDiscogsRelease::Label& label : *release.labels)
            texts.append(label.catno ? label.name + kMiddleDot + *label.catno : label.name);
        parts.append(texts.join(QStringLiteral("; ")));
    }
    // A country or list that is present but empty yields an empty part, which would otherwise
    // leave a doubled separator.
    parts.removeAll(QString());
    return parts.join(kMiddleDot);
}

std::int64_t cdDiscCount(const CDDiscogsRelease& release)
{
    std::int64_t count = 0;
    for (const CDDiscogsRelease::Format& format : release.formats.value_or(QList<CDDiscogsRelease::Format>())) {
        const QString name = format.name.toUpper();
        // Whole names are compared, so a format called "CD+G" is not counted.
        if (name != QLatin1String("CD") && name != QLatin1String("CDR") && name != QLatin1String("CD-R"))
            continue;
        const auto quantity = parseDecimalInt64(format.qty.value_or(QStringLiteral("1")));
        // A quantity that is unreadable, zero or negative still counts as one disc. CD "2" plus
        // CDR "150" gives 2 + 99 = 101; a release without formats gives 0.
        count += quantity && *quantity > 0 ? std::min<std::int64_t>(*quantity, 99) : 1;
    }
    return count;
}

} // namespace quorvel
