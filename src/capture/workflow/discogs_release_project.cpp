/*
 * Turns a decoded release into a new capture project, sorting its tracks onto record sides by
 * their printed positions. Each tracklist entry's position is parsed into a record number and side
 * letters, and that pair is looked up in a hash of the sides made so far; the track joins the side
 * found or opens a new one at the end. The hash stores indexes into the side list, so the two must
 * be kept in step. Positions that name no side share one catch-all side on record 1.
 */
#include "capture/workflow/discogs_records.h"
#include "platform/discogs_text.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

#include <limits>

namespace quorvel {

namespace {

// Can't clash with a parsed side, since the position pattern accepts only the letters A to Z as a
// label.
const QString kUnplacedSide = QStringLiteral("?");

// Side letters read as base-26 digits, A = 1 … Z = 26; none past the 64-bit range.
std::optional<std::int64_t> letterValue(const QString& letters)
{
    std::int64_t value = 0;
    for (const QChar c : letters) {
        // The builtins return true on overflow, which ends the reading. Otherwise each letter
        // shifts the earlier ones up by 26: "AB" is 1 * 26 + 2 = 28. Callers must pass capital A
        // to Z only.
        if (__builtin_mul_overflow(value, 26, &value)
            || __builtin_add_overflow(value, c.unicode() - u'A' + 1, &value))
            return std::nullopt;
    }
    return value;
}

// A label with a catalogue number reads "Name · ABC 123"; several are joined by "; ".
QString labelLine(const QList<DiscogsRelease::Label>& labels)
{
    QStringList entries;
    for (const DiscogsRelease::Label& label : labels)
        entries.append(label.catno ? label.name + QStringLiteral(" · ") + *label.catno : label.name);
    return entries.join(QStringLiteral("; "));
}

// Three separators keep the levels apart: "UK · Vinyl, LP / CD, Album" is a country and two
// formats with their descriptions. The quantity isn't used.
QString editionLine(const std::optional<QString>& country,
                    const std::optional<QList<DiscogsRelease::Format>>& formats)
{
    QStringList parts;
    if (country)
        parts.append(*country);
    if (formats) {
        QStringList entries;
        for (const DiscogsRelease::Format& format : *formats) {
            QStringList words{format.name};
            for (const QString& description : format.descriptions.value_or(QStringList()))
                words.append(description);
            entries.append(words.join(QStringLiteral(", ")));
        }
        parts.append(entries.join(QStringLiteral(" / ")));
    }
    return parts.join(QStringLiteral(" · "));
}

} // namespace

std::optional<std::pair<std::int64_t, QString>> parseDiscogsPosition(const QString& position)
{
    // An optional record number with its separator, the side letters, then optionally a digit and
    // anything after it. "2-B3" gives 2 and "B", "a1" gives "A" once upper-cased, and a bare "1"
    // doesn't match because it has no letters.
    static const QRegularExpression form(QStringLiteral("^(?:(\\d+)[- .])?([A-Z]+)(?:[ .-]?\\d.*)?$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = form.match(trimmedSpacesAndTabs(position.toUpper()));
    if (!match.hasMatch())
        return std::nullopt;
    const QString letters = match.captured(2);
    bool numbered = false;
    // An empty capture fails to convert, as does a number past 64 bits; in both cases the record
    // is worked out from the letters instead.
    const qlonglong leading = match.captured(1).toLongLong(&numbered);
    if (numbered)
        return std::pair{std::int64_t(leading), letters};
    const std::optional<std::int64_t> value = letterValue(letters);
    if (!value)
        return std::nullopt;
    // Sides A and B are record 1, C and D record 2, …; (value + 1) / 2 without overflow.
    return std::pair{*value / 2 + *value % 2, letters};
}

namespace {

// Sides by (record, label) → their index, so placing a track costs the same however many sides
// a reply names.
using SideIndex = QHash<std::pair<std::int64_t, QString>, std::size_t>;

// The index must describe exactly the sides passed in. It holds positions, not pointers, because
// push_back may move the sides in memory.
void placeDiscogsTrack(const DiscogsRelease::Track& entry, std::vector<CaptureSide>& sides, SideIndex& index)
{
    if (entry.type_ == QLatin1String("heading"))
        return;
    // Only the sub-tracks are placed, each by its own position, and the parent's title and artists
    // are dropped. An index entry without sub-tracks is placed like an ordinary track.
    if (entry.type_ == QLatin1String("index") && entry.sub_tracks && !entry.sub_tracks->isEmpty()) {
        for (const DiscogsRelease::Track& sub : *entry.sub_tracks)
            placeDiscogsTrack(sub, sides, index);
        return;
    }
    auto key = parseDiscogsPosition(entry.position).value_or(std::pair{std::int64_t(1), kUnplacedSide});
    CaptureTrack track{QUuid::createUuid(), entry.position, entry.title,
                       DiscogsRelease::artistCredit(entry.artists.value_or(QList<DiscogsRelease::Artist>()))};
    const auto found = index.constFind(key);
    if (found != index.constEnd()) {
        sides[*found].tracks.push_back(std::move(track));
        return;
    }
    CaptureSide side;
    side.id = QUuid::createUuid();
    side.record = key.first;
    side.label = key.second;
    side.tracks.push_back(std::move(track));
    // The size before push_back is the new side's index, so this insert has to come first; the key
    // is moved only after its parts were copied into the side.
    index.insert(std::move(key), sides.size());
    sides.push_back(std::move(side));
}

} // namespace

void appendDiscogsTrack(const DiscogsRelease::Track& entry, std::vector<CaptureSide>& sides)
{
    SideIndex index;
    // Walking backwards lets an earlier side overwrite a later one with the same key: with
    // duplicates at 0 and 3, index 0 remains. Counting down inside the condition also copes with
    // an empty list.
    for (std::size_t i = sides.size(); i-- > 0;)
        index.insert({sides[i].record, sides[i].label}, i); // the first side of a key wins
    placeDiscogsTrack(entry, sides, index);
}

CaptureProject makeDiscogsProject(const DiscogsRelease& release)
{
    CaptureProject project;
    project.schemaVersion = 2;
    // Project, side and track IDs are generated afresh, so converting the same release twice gives
    // two distinct projects.
    project.id = QUuid::createUuid();
    project.createdAt = QDateTime::currentDateTimeUtc();
    project.discogsReleaseID = release.id;
    project.artist = DiscogsRelease::artistCredit(release.artists.value_or(QList<DiscogsRelease::Artist>()));
    project.albumArtist = project.artist;
    project.title = release.title;
    project.source = CaptureSource::vinyl;
    project.date = release.releaseDate();
    const QStringList genres = release.genres.value_or(QStringList());
    project.genres.assign(genres.begin(), genres.end());
    project.labels = labelLine(release.labels.value_or(QList<DiscogsRelease::Label>()));
    project.edition = editionLine(release.country, release.formats);
    // One index serves the whole tracklist, instead of being rebuilt for each entry as
    // appendDiscogsTrack does. New sides are added in the order their first tracks appear, not
    // sorted by record.
    SideIndex index;
    for (const DiscogsRelease::Track& entry : release.tracklist)
        placeDiscogsTrack(entry, project.sides, index);
    return project;
}

} // namespace quorvel
