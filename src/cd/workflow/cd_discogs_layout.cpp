/*
 * Flattens a release's tracklist into candidate CD entries and derives the disc count and warnings
 * from them. The constructor feeds the tracklist in order to Builder::append, which skips DVD
 * content, reads the position and either adds an entry or merges it into an earlier one. Order
 * matters, because a heading sets the disc for the positions after it that name none. A second
 * loop over the finished entries then gathers what the notes and the disc count need.
 */
#include "cd/workflow/cd_discogs_layout.h"

#include "cd/workflow/cd_discogs_review.h"
#include "discogs/discogs_error.h"
#include "discogs/discogs_position_text.h"
#include "platform/discogs_text.h"
#include "platform/optical_types.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace quorvel {

namespace {

using namespace Qt::Literals::StringLiterals;

// Discogs texts are matched the way ICU reads these patterns: \d and \s take any Unicode digit
// or space (a digit that is not ASCII then fails the integer conversion and leaves the value
// absent).
QRegularExpression compiled(const QString& pattern)
{
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

std::optional<QStringList> groupsOf(const QRegularExpression& expression, const QString& text)
{
    if (!expression.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = expression.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QStringList groups;
    for (int i = 1; i <= expression.captureCount(); ++i)
        groups.append(match.captured(i).isNull() ? QString(u""_s) : match.captured(i));
    return groups;
}

bool inRange(const std::optional<std::int64_t>& value)
{
    // The upper bound also keeps the merge key in Builder::append unique and inside its table.
    return value && *value >= 1 && *value <= 99;
}

std::optional<int> keptInRange(const std::optional<std::int64_t>& value)
{
    return inRange(value) ? std::optional<int>(int(*value)) : std::nullopt;
}

const QString kJoin = u" / "_s;

} // namespace

std::optional<QStringList> regexGroups(const QString& pattern, const QString& text)
{
    return groupsOf(compiled(pattern), text);
}

QString CDDiscogsTrack::label() const
{
    return (position.isEmpty() ? u"Unnumbered"_s : position) + u" \u00B7 "_s + title;
}

CDDiscogsPosition CDDiscogsReview::parsePosition(const QString& position, const CDDiscogsRelease& release,
                                                 std::optional<std::int64_t> defaultDisc)
{
    return parsePosition(position, cdDiscCount(release), defaultDisc);
}

// Tries the forms from the most explicit to the plainest and returns at the first that fits the
// whole text. When none fits, the number is absent and the caller's default disc is kept, as for
// "A1" or "1-3-5".
CDDiscogsPosition CDDiscogsReview::parsePosition(const QString& position, std::int64_t cdCount,
                                                 std::optional<std::int64_t> defaultDisc)
{
    // Read by hand, since the layout reads every position of a tracklist, in this order:
    //   [CD<spaces>]<digits><spaces>-<spaces><digits>[<. or A–Z><anything>]
    //   CD<spaces><digits><spaces or dots><digits>[<. or A–Z><anything>]
    //   <digits>.<digits>                                  (releases of more than one CD)
    //   <digits>[<. or A–Z><anything>]
    namespace read = discogs_position_text;
    // Upper case lets "cd1-4a" match the same forms as "CD1-4A".
    const QString text = trimmedSpacesAndTabs(position.toUpper());
    if (!QStringView(text).isValidUtf16())
        return {defaultDisc, std::nullopt, false};
    const auto number = [&text](qsizetype from, qsizetype to) {
        return parseDecimalInt64(QStringView(text).sliced(from, to - from));
    };
    // Where the digits from `from` end, or nothing when there are none.
    const auto digitsFrom = [&text](qsizetype from) {
        const qsizetype to = read::skipDigits(text, from);
        return to > from ? std::optional(to) : std::nullopt;
    };
    // The optional suffix from `at` up to the end: nothing when the text goes on otherwise.
    const auto suffixFrom = [&text](qsizetype at) -> std::optional<bool> {
        // Three outcomes: false when the text ends here, true for a suffix, and nothing when this
        // form does not fit and the next must be tried.
        if (read::atEnd(text, at))
            return false;
        if ((text[at] == u'.' || read::isAsciiUpper(text[at])) && read::restOfLine(text, at + 1))
            return true;
        return std::nullopt;
    };
    const bool cd = text.startsWith(u"CD"_s);
    const qsizetype first = cd ? read::skipSpaces(text, 2) : 0;
    // "1-3a" gives disc 1, track 3 with a suffix; "CD2 - 05" gives disc 2, track 5.
    if (const auto discEnd = digitsFrom(first)) {
        const qsizetype dash = read::skipSpaces(text, *discEnd);
        if (dash < text.size() && text[dash] == u'-') {
            const qsizetype from = read::skipSpaces(text, dash + 1);
            if (const auto trackEnd = digitsFrom(from)) {
                if (const auto suffix = suffixFrom(*trackEnd))
                    return {number(first, *discEnd), number(from, *trackEnd), *suffix};
            }
        }
        if (cd) {
            qsizetype from = *discEnd;
            while (from < text.size() && (text[from] == u' ' || text[from] == u'.'))
                ++from;
            // At least one space or dot must part the numbers: "CD1.4" is disc 1, track 4, while
            // "CD12" has no second number and ends up without a track.
            if (const auto trackEnd = from > *discEnd ? digitsFrom(from) : std::nullopt) {
                if (const auto suffix = suffixFrom(*trackEnd))
                    return {number(first, *discEnd), number(from, *trackEnd), *suffix};
            }
        }
    }
    // Starts again at the first character, so a text beginning with "CD" that fitted neither form
    // above stops here.
    const auto leadEnd = digitsFrom(0);
    if (!leadEnd)
        return {defaultDisc, std::nullopt, false};
    // "2.3" is disc 2, track 3 on a release of several CDs. With a single CD it falls through to
    // the last form and reads as track 2 with a suffix.
    if (cdCount > 1 && *leadEnd < text.size() && text[*leadEnd] == u'.') {
        const auto trackEnd = digitsFrom(*leadEnd + 1);
        if (trackEnd && read::atEnd(text, *trackEnd))
            return {number(0, *leadEnd), number(*leadEnd + 1, *trackEnd), false};
    }
    if (const auto suffix = suffixFrom(*leadEnd))
        return {defaultDisc, number(0, *leadEnd), *suffix};
    return {defaultDisc, std::nullopt, false};
}

std::optional<std::int64_t> CDDiscogsLayout::parseDuration(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QStringList pieces = text->split(u':');
    if (pieces.size() < 2 || pieces.size() > 3)
        return std::nullopt;
    std::int64_t total = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const auto value = parseDecimalInt64(pieces[i]);
        // The cap keeps the total far inside 64 bits. The leading piece may exceed 59, so "75:30"
        // is valid and gives 4530.
        if (!value || *value < 0 || *value > 99999)
            return std::nullopt;
        const bool isSeconds = i == pieces.size() - 1;
        const bool isMinutesOfHours = pieces.size() == 3 && i == 1;
        if ((isSeconds || isMinutesOfHours) && *value > 59)
            return std::nullopt;
        // "1:02:03" runs 1, then 62, then 3723 seconds.
        total = total * 60 + *value;
    }
    return total;
}

// Holds references to the release and to the layout's own track list, so it must not outlive the
// constructor call that makes it. The constructor fills the first four members by position, which
// ties their order to that call.
struct CDDiscogsLayout::Builder {
    const CDDiscogsRelease& release;
    const std::int64_t cdCount;
    const bool separateSubtracks;
    QList<CDDiscogsTrack>& entries;
    // On a single CD, a position that names no disc belongs to disc 1. With several, the disc
    // stays absent until a heading supplies it.
    std::optional<std::int64_t> defaultDisc = cdCount == 1 ? std::optional<std::int64_t>(1) : std::nullopt;
    bool inDVD = false;
    // The newest entry of each (disc or 0, number), so merging a sub-track costs the same
    // however long the tracklist is.
    std::vector<qsizetype> newest = std::vector<qsizetype>(100 * 100, -1);

    // One tracklist entry (a heading, an index track with its sub-tracks, or a track).
    void append(const CDDiscogsRelease::Track& entry,
                const std::optional<QList<CDDiscogsRelease::Artist>>& inheritedArtists);
};

CDDiscogsLayout::CDDiscogsLayout(const CDDiscogsRelease& release, bool separateSubtracks)
{
    const std::int64_t cdCount = cdDiscCount(release);
    if (cdCount < 1)
        throw DiscogsError("This release is not listed as a CD. Choose the CD edition you own.");

    Builder builder{release, cdCount, separateSubtracks, tracks};
    for (const CDDiscogsRelease::Track& entry : release.tracklist)
        builder.append(entry, std::nullopt);
    // Reached when the tracklist is empty or holds nothing but headings and DVD tracks.
    if (tracks.isEmpty())
        throw DiscogsError("This Discogs release has no usable CD track entries.");

    std::optional<int> highestDisc;
    bool ambiguous = false;
    bool subtracks = false;
    for (const CDDiscogsTrack& entry : std::as_const(tracks)) {
        // One entry lacking a disc or a number is enough to raise the note.
        ambiguous = ambiguous || !entry.disc || !entry.number;
        subtracks = subtracks || entry.containsSubtracks;
        if (entry.disc)
            highestDisc = std::max(highestDisc.value_or(0), *entry.disc);
    }
    if (ambiguous)
        notes.append(u"Some positions are ambiguous. Assign those entries to physical tracks explicitly."_s);
    if (subtracks)
        notes.append(u"Sub-tracks within one physical CD track remain one FLAC. Check the combined titles and "
                     u"mapping."_s);
    if (highestDisc && *highestDisc > cdCount)
        notes.append(u"The format quantity and track disc numbers disagree. Check the disc count against your "
                     u"copy."_s);
    // The larger figure wins: 2 CDs listed with a track on disc 3 gives 3 and a note, whereas 3
    // listed with tracks up to disc 2 gives 3 without one.
    discCount = int(std::min<std::int64_t>(std::max<std::int64_t>(cdCount, highestDisc.value_or(1)), 99));
}

std::optional<CDDiscogsLayout> CDDiscogsLayout::ifUsable(const CDDiscogsRelease& release, bool separateSubtracks)
{
    // Both constructor failures, no CD and no usable entry, become an empty result; exceptions of
    // other types pass through.
    try {
        return CDDiscogsLayout(release, separateSubtracks);
    } catch (const DiscogsError&) {
        return std::nullopt;
    }
}

void CDDiscogsLayout::Builder::append(const CDDiscogsRelease::Track& entry,
                                       const std::optional<QList<CDDiscogsRelease::Artist>>& inheritedArtists)
{
    static const QRegularExpression discHeading = compiled(uR"((?i)^(?:CD|DISC)\s*(\d+))"_s);

    // Headings never become entries; they only change the state used for what follows. "CD 2"
    // makes 2 the default disc and ends a DVD section. A heading that names neither a disc nor a
    // DVD leaves both settings as they were.
    if (entry.type_ == u"heading"_s) {
        const QString heading = entry.position.isEmpty() ? entry.title : entry.position;
        if (const auto g = groupsOf(discHeading, heading)) {
            defaultDisc = parseDecimalInt64(g->at(0));
            inDVD = false;
        } else if ((entry.position + u' ' + entry.title).toUpper().contains(u"DVD"_s)) {
            inDVD = true;
        }
        return;
    }

    const QString upperPosition = entry.position.toUpper();
    // A position starting with "CD" is kept even inside a DVD section, since it names its medium
    // itself.
    if (upperPosition.startsWith(u"DVD"_s) || (inDVD && !upperPosition.startsWith(u"CD"_s)))
        return;

    const QList<CDDiscogsRelease::Track> subTracks = entry.sub_tracks.value_or(QList<CDDiscogsRelease::Track>());
    // An index entry is replaced by its sub-tracks when it has no position of its own or when they
    // are wanted separately. Otherwise it continues below as one entry that stands for them all.
    if (entry.type_ == u"index"_s && (entry.position.isEmpty() || separateSubtracks) && !subTracks.isEmpty()) {
        const bool ownArtists = entry.artists && !entry.artists->isEmpty();
        // Sub-tracks without artists of their own take those of the index, or what the index
        // itself inherited when its list is missing or empty.
        for (const CDDiscogsRelease::Track& subTrack : subTracks)
            append(subTrack, ownArtists ? entry.artists : inheritedArtists);
        return;
    }

    const CDDiscogsPosition parsed = CDDiscogsReview::parsePosition(entry.position, cdCount, defaultDisc);
    // Out-of-range values become absent rather than dropping the entry, so it still appears and
    // triggers the ambiguity note.
    const std::optional<int> disc = keptInRange(parsed.disc);
    const std::optional<int> number = keptInRange(parsed.number);

    QString title = entry.title;
    // An untitled entry borrows its sub-tracks' titles, as in "Intro / Theme".
    if (title.isEmpty()) {
        QStringList titles;
        for (const CDDiscogsRelease::Track& subTrack : subTracks)
            titles.append(subTrack.title);
        title = titles.join(kJoin);
    }

    const QString artist = CDDiscogsRelease::artistCredit(
        entry.artists.value_or(inheritedArtists.value_or(QList<CDDiscogsRelease::Artist>())));

    std::optional<std::int64_t> seconds = parseDuration(entry.duration);
    // The sub-tracks' sum stands in for a missing duration only if all of them have a readable
    // one; a partial sum would understate the length.
    if (!seconds && !subTracks.isEmpty()) {
        std::int64_t sum = 0;
        bool everyDuration = true;
        for (const CDDiscogsRelease::Track& subTrack : subTracks) {
            const auto part = parseDuration(subTrack.duration);
            everyDuration = everyDuration && part;
            sum += part.value_or(0);
        }
        if (everyDuration)
            seconds = sum;
    }

    // Disc 2, track 5 maps to 205, and a missing disc counts as 0. The largest key, 9999, is the
    // table's last index.
    const std::size_t key = std::size_t(disc.value_or(0)) * 100 + std::size_t(number.value_or(0));
    if (!separateSubtracks && number && newest[key] >= 0) {
        CDDiscogsTrack& last = entries[newest[key]];
        // "3a" then "3b" become one entry, and a plain "3" after them joins it too. Two plain "3"
        // entries stay apart, because neither has a suffix or sub-tracks.
        if (parsed.hasSuffix || last.containsSubtracks) {
            last.position.append(kJoin).append(entry.position); // no joined temporaries
            last.title.append(kJoin).append(title);
            // Parts with different credits cannot share one, so the release's own artists are
            // used.
            if (last.artist != artist)
                last.artist = CDDiscogsRelease::artistCredit(release.artists.value_or(QList<CDDiscogsRelease::Artist>()));
            // One unknown part makes the total unknown, and later parts cannot restore it.
            last.seconds = last.seconds && seconds ? std::optional<std::int64_t>(*last.seconds + *seconds) : std::nullopt;
            last.containsSubtracks = true;
            return;
        }
    }

    // Must run before the append, while the size still equals the index the new entry will get. A
    // repeated plain number takes over the slot, so later sub-tracks merge into the latest entry.
    if (number)
        newest[key] = entries.size();
    // A suffix marks even a lone "3a" as holding sub-tracks, which is what lets a following part
    // merge into it.
    entries.append({u"entry-"_s + QString::number(entries.size()), disc, number, entry.position, title, artist, seconds,
                    parsed.hasSuffix || !subTracks.isEmpty()});
}

} // namespace quorvel
