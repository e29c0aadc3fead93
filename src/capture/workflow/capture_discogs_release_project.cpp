#include "capture/workflow/capture_discogs_records.h"
#include "discogs/discogs_position_text.h"
#include "platform/discogs_text.h"
#include "platform/random_uuids.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <limits>

namespace quorvel {

namespace {

// Side letters read as base-26 digits, A = 1 … Z = 26; none past the 64-bit range.
std::optional<std::int64_t> letterValue(const QString& letters)
{
    std::int64_t value = 0;
    for (const QChar c : letters) {
        if (__builtin_mul_overflow(value, 26, &value)
            || __builtin_add_overflow(value, c.unicode() - u'A' + 1, &value))
            return std::nullopt;
    }
    return value;
}

QString labelLine(const QList<DiscogsRelease::Label>& labels)
{
    QStringList entries;
    for (const DiscogsRelease::Label& label : labels)
        entries.append(label.catno ? label.name + QStringLiteral(" · ") + *label.catno : label.name);
    return entries.join(QStringLiteral("; "));
}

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
    // "[<digits><- or space or .>]<A–Z letters>[[ .-]<digit><anything>]", read by hand: the
    // tracklist of a large reply is read position by position.
    namespace text = discogs_position_text;
    const QString upper = trimmedSpacesAndTabs(position.toUpper());
    if (!QStringView(upper).isValidUtf16())
        return std::nullopt;
    const auto separates = [](QChar c) {
        return c == QLatin1Char('-') || c == QLatin1Char(' ') || c == QLatin1Char('.');
    };
    const qsizetype digits = text::skipDigits(upper, 0);
    const bool hasNumber = digits > 0 && digits < upper.size() && separates(upper[digits]);
    const qsizetype from = hasNumber ? digits + 1 : 0;
    qsizetype to = from;
    while (to < upper.size() && text::isAsciiUpper(upper[to]))
        ++to;
    if (to == from)
        return std::nullopt;
    if (!text::atEnd(upper, to)) {
        const qsizetype at = to < upper.size() && separates(upper[to]) ? to + 1 : to;
        qsizetype length = 1;
        if (at >= upper.size() || !text::isDigit(text::characterAt(upper, at, length))
            || !text::restOfLine(upper, at + length))
            return std::nullopt;
    }
    const QString letters = upper.mid(from, to - from);
    if (hasNumber) {
        if (const auto leading = parseDecimalInt64(QStringView(upper).first(digits)))
            return std::pair{*leading, letters};
    }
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

// Room for `more` elements: exactly when the vector is empty, else at least doubled, so adding
// to a project one track at a time stays linear.
template <typename T>
void reserveMore(std::vector<T>& items, std::size_t more)
{
    const std::size_t needed = items.size() + more;
    if (needed > items.capacity())
        items.reserve(items.empty() ? needed : std::max(needed, 2 * items.capacity()));
}

// Where each track of a tracklist goes, worked out before any side is built: sides are large, so
// they are made once, at their final count, and each side's tracks at theirs.
struct Placement {
    std::vector<CaptureSide>& sides;
    SideIndex index;
    std::vector<std::pair<std::int64_t, QString>> newSides; // after the existing ones, in order
    std::vector<std::pair<std::size_t, const DiscogsRelease::Track*>> tracks; // side, entry

    explicit Placement(std::vector<CaptureSide>& existing) : sides(existing)
    {
        for (std::size_t i = sides.size(); i-- > 0;)
            index.insert({sides[i].record, sides[i].label}, i); // the first side of a key wins
    }

    void place(const DiscogsRelease::Track& entry)
    {
        if (entry.type_ == QLatin1String("heading"))
            return;
        if (entry.type_ == QLatin1String("index") && entry.sub_tracks && !entry.sub_tracks->isEmpty()) {
            for (const DiscogsRelease::Track& sub : *entry.sub_tracks)
                place(sub);
            return;
        }
        auto key = parseDiscogsPosition(entry.position).value_or(std::pair{std::int64_t(1), kDiscogsUnplacedSide});
        auto found = index.constFind(key);
        if (found == index.constEnd()) {
            found = index.insert(key, sides.size() + newSides.size());
            newSides.push_back(std::move(key));
        }
        tracks.emplace_back(*found, &entry);
    }

    // All ids in one draw; `projectID`, when given, takes the first.
    void build(QUuid* projectID = nullptr)
    {
        const std::vector<QUuid> ids = randomUuids((projectID ? 1 : 0) + newSides.size() + tracks.size());
        auto id = ids.begin();
        if (projectID)
            *projectID = *id++;
        reserveMore(sides, newSides.size());
        for (auto& [record, label] : newSides) {
            CaptureSide& side = sides.emplace_back();
            side.id = *id++;
            side.record = record;
            side.label = std::move(label);
        }
        std::vector<std::size_t> added(sides.size(), 0);
        for (const auto& placed : tracks)
            ++added[placed.first];
        for (std::size_t i = 0; i < sides.size(); ++i)
            reserveMore(sides[i].tracks, added[i]);
        for (const auto& [side, entry] : tracks) {
            sides[side].tracks.push_back(
                {*id++, entry->position, entry->title,
                 DiscogsRelease::artistCredit(entry->artists.value_or(QList<DiscogsRelease::Artist>()))});
        }
    }
};

} // namespace

void appendDiscogsTrack(const DiscogsRelease::Track& entry, std::vector<CaptureSide>& sides)
{
    Placement placement(sides);
    placement.place(entry);
    placement.build();
}

CaptureProject makeDiscogsProject(const DiscogsRelease& release)
{
    CaptureProject project;
    project.schemaVersion = 2;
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
    Placement placement(project.sides);
    // Room for every entry at once (sub-tracks aside): growing the index rehashes it each time.
    placement.index.reserve(release.tracklist.size());
    placement.tracks.reserve(std::size_t(release.tracklist.size()));
    for (const DiscogsRelease::Track& entry : release.tracklist)
        placement.place(entry);
    placement.build(&project.id);
    return project;
}

} // namespace quorvel
