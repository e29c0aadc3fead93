#include "capture/workflow/discogs_records.h"
#include "platform/discogs_text.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

#include <limits>

namespace quorvel {

namespace {

const QString kUnplacedSide = QStringLiteral("?");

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

QString labelLine(const std::vector<DiscogsRelease::Label>& labels)
{
    QStringList entries;
    for (const DiscogsRelease::Label& label : labels)
        entries.append(label.catno ? label.name + QStringLiteral(" · ") + *label.catno : label.name);
    return entries.join(QStringLiteral("; "));
}

QString editionLine(const std::optional<QString>& country,
                    const std::optional<std::vector<DiscogsRelease::Format>>& formats)
{
    QStringList parts;
    if (country)
        parts.append(*country);
    if (formats) {
        QStringList entries;
        for (const DiscogsRelease::Format& format : *formats) {
            QStringList words{format.name};
            for (const QString& description : format.descriptions.value_or(std::vector<QString>()))
                words.append(description);
            entries.append(words.join(QStringLiteral(", ")));
        }
        parts.append(entries.join(QStringLiteral(" / ")));
    }
    return parts.join(QStringLiteral(" · "));
}

} // namespace

QString DiscogsRelease::releaseDateText() const
{
    return discogsReleaseDateText(released, year);
}

std::optional<std::pair<std::int64_t, QString>> DiscogsRelease::parsePosition(const QString& position)
{
    static const QRegularExpression form(QStringLiteral("^(?:(\\d+)[- .])?([A-Z]+)(?:[ .-]?\\d.*)?$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = form.match(trimmedSpacesAndTabs(position.toUpper()));
    if (!match.hasMatch())
        return std::nullopt;
    const QString letters = match.captured(2);
    bool numbered = false;
    const qlonglong leading = match.captured(1).toLongLong(&numbered);
    if (numbered)
        return std::pair{std::int64_t(leading), letters};
    const std::optional<std::int64_t> value = letterValue(letters);
    if (!value)
        return std::nullopt;
    // Sides A and B are record 1, C and D record 2, …; (value + 1) / 2 without overflow.
    return std::pair{*value / 2 + *value % 2, letters};
}

QString DiscogsRelease::artistCredit(const std::vector<Artist>& artists)
{
    static const QRegularExpression namesake(QStringLiteral(" \\(\\d+\\)$"));
    QString credit;
    for (std::size_t i = 0; i < artists.size(); ++i) {
        credit += QString(artists[i].name).remove(namesake);
        if (i + 1 < artists.size()) {
            const QString join = artists[i].join.value_or(QString());
            credit += QLatin1Char(' ') + (join.isEmpty() ? QStringLiteral(",") : join) + QLatin1Char(' ');
        }
    }
    return trimmedSpacesAndTabs(credit);
}

void DiscogsRelease::appendTrack(const Track& entry, std::vector<CaptureSide>& sides)
{
    if (entry.type_ == QLatin1String("heading"))
        return;
    if (entry.type_ == QLatin1String("index") && entry.sub_tracks && !entry.sub_tracks->empty()) {
        for (const Track& sub : *entry.sub_tracks)
            appendTrack(sub, sides);
        return;
    }
    const auto [record, label] = parsePosition(entry.position).value_or(std::pair{std::int64_t(1), kUnplacedSide});
    CaptureTrack track{QUuid::createUuid(), entry.position, entry.title,
                       artistCredit(entry.artists.value_or(std::vector<Artist>()))};
    for (CaptureSide& side : sides) {
        if (side.record == record && side.label == label) {
            side.tracks.push_back(std::move(track));
            return;
        }
    }
    CaptureSide side;
    side.id = QUuid::createUuid();
    side.record = record;
    side.label = label;
    side.tracks.push_back(std::move(track));
    sides.push_back(std::move(side));
}

CaptureProject DiscogsRelease::makeProject() const
{
    CaptureProject project;
    project.schemaVersion = 2;
    project.id = QUuid::createUuid();
    project.createdAt = QDateTime::currentDateTimeUtc();
    project.discogsReleaseID = id;
    project.artist = artistCredit(artists.value_or(std::vector<Artist>()));
    project.albumArtist = project.artist;
    project.title = title;
    project.source = CaptureSource::vinyl;
    project.date = releaseDateText();
    project.genres = genres.value_or(std::vector<QString>());
    project.labels = labelLine(labels.value_or(std::vector<Label>()));
    project.edition = editionLine(country, formats);
    for (const Track& entry : tracklist)
        appendTrack(entry, project.sides);
    return project;
}

std::optional<QUrl> DiscogsRelease::coverURL() const
{
    if (!images || images->empty())
        return std::nullopt;
    const Image* chosen = &images->front();
    for (const Image& image : *images) {
        if (image.type == QLatin1String("primary")) {
            chosen = &image;
            break;
        }
    }
    if (!chosen->uri)
        return std::nullopt;
    const QUrl url(*chosen->uri, QUrl::StrictMode);
    if (url.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

} // namespace quorvel
