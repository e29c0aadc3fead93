/*
 * Converts between the capture draft's values and the text shown in its sheet, and picks the
 * sheet's height. The functions hold no state; genres and the release id have a pair each, one for
 * showing the value and one for reading the edited text back.
 */
#include "capture/ui/capture_metadata_texts.h"

#include "platform/discogs_text.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace quorvel {

int metadataSheetHeight(std::optional<double> visibleScreenHeight)
{
    constexpr double lowest = 560;
    constexpr double highest = 820;
    double h = highest;
    if (visibleScreenHeight) {
        h = *visibleScreenHeight - 48;
        // NaN fails every comparison, so it needs its own test; left alone it would pass through
        // std::min and make the conversion to int undefined. A screen of 700 gives 652, one of 600
        // gives 552 and so 560, one of 1080 is capped at 820.
        if (std::isnan(h) || h < lowest)
            h = lowest;
    }
    return int(std::floor(std::min(h, highest)));
}

QString releaseBadgeText(const std::optional<std::int64_t>& releaseID)
{
    return releaseID ? QStringLiteral("RELEASE ") + QString::number(*releaseID) : QStringLiteral("MANUAL RELEASE");
}

QString genresText(const std::vector<QString>& genres)
{
    QStringList list(genres.begin(), genres.end());
    return list.join(QStringLiteral("; "));
}

std::vector<QString> genresFromText(const QString& text)
{
    std::vector<QString> genres;
    // Empty text still yields one piece, so the result is a list holding one empty genre, not an
    // empty list; "Rock; ;Jazz" gives "Rock", "" and "Jazz".
    for (const QString& piece : text.split(QLatin1Char(';')))
        genres.push_back(trimmedSpacesAndTabs(piece));
    return genres;
}

QString releaseIDText(const std::optional<std::int64_t>& releaseID)
{
    return releaseID ? QString::number(*releaseID) : QString();
}

std::optional<std::int64_t> releaseIDFromText(const QString& text)
{
    return parseDecimalInt64(text);
}

QString trackCountText(std::size_t count)
{
    return countedText(std::int64_t(count), QStringLiteral("track"), QStringLiteral("tracks"));
}

QString captureSourceLabel(CaptureSource source)
{
    switch (source) {
    case CaptureSource::vinyl:
        return QStringLiteral("Vinyl Record");
    case CaptureSource::cd:
        return QStringLiteral("CD");
    case CaptureSource::tape:
        return QStringLiteral("Cassette Tape");
    case CaptureSource::reelToReel:
        return QStringLiteral("Reel to Reel Player");
    case CaptureSource::other:
        break;
    }
    // Also reached by a value outside the enum, so the menu never gets an empty label.
    return QStringLiteral("Other Source");
}

} // namespace quorvel
