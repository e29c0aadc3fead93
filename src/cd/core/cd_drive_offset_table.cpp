/*
 * Turns the drive-offset web page into a table and looks up a drive's correction in it. fetch
 * downloads the page and hands it to parse, which decodes the text, walks rows and cells by
 * pattern and keeps the rows that validate. A table can also come from the embedded JSON resource,
 * through decodeResource and fromJson. On either path offset() compares normalised names and
 * answers when the matching entries agree. Downloading and parsing throw on failure, whereas the
 * JSON readers and the lookup return nothing.
 */
#include "cd/core/cd_drive_offset_table.h"

#include "cd/core/accurate_rip.h"
#include "cd/core/windows1252.h"
#include "platform/https_client.h"
#include "platform/json_integer.h"
#include "platform/json_writer.h"
#include "platform/optical_types.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cmath>
#include <limits>

// Resources of a static library are registered only when asked for by name.
static void registerDriveOffsetResources()
{
    // This stands in a function at global scope because Q_INIT_RESOURCE cannot be used inside a
    // namespace.
    Q_INIT_RESOURCE(cd_drive_offsets);
}

namespace quorvel {

namespace {

constexpr char kDriveSetupUserAgent[] = "MARLOWICKQuorvelCD/0.1 (drive setup)";
constexpr char kNotDownloaded[] =
    "The drive database could not be downloaded. Saved drive settings remain available.";
constexpr char kTooLarge[] = "The drive database exceeded the size limit.";
constexpr char kUnreadable[] = "The drive database response is unreadable or too large.";
constexpr char kUnrecognised[] = "The drive database format was not recognised.";
constexpr qsizetype kMaxNameCharacters = 256;

// Unicode properties keep \b and \s meaning what they mean for non-ASCII text too.
constexpr auto kElementOptions = QRegularExpression::CaseInsensitiveOption
    | QRegularExpression::DotMatchesEverythingOption | QRegularExpression::UseUnicodePropertiesOption;

// QRegularExpression objects are not shared between threads; each thread compiles its own.
const QRegularExpression& rowPattern()
{
    // The lazy group ends at the first closing tag, so one match cannot swallow the rows after it.
    thread_local const QRegularExpression pattern(QStringLiteral("<tr\\b[^>]*>(.*?)</tr\\s*>"), kElementOptions);
    return pattern;
}

const QRegularExpression& rowClosePattern()
{
    thread_local const QRegularExpression pattern(QStringLiteral("</tr\\s*>"), kElementOptions);
    return pattern;
}

const QRegularExpression& cellPattern()
{
    // Cells of the th kind do not match, so a header row built from them yields none and fails
    // parse's four-cell test.
    thread_local const QRegularExpression pattern(QStringLiteral("<td\\b[^>]*>(.*?)</td\\s*>"), kElementOptions);
    return pattern;
}

const QRegularExpression& cellClosePattern()
{
    thread_local const QRegularExpression pattern(QStringLiteral("</td\\s*>"), kElementOptions);
    return pattern;
}

const QRegularExpression& tagPattern()
{
    thread_local const QRegularExpression pattern(QStringLiteral("<[^>]+>"));
    return pattern;
}

// The contents (group 1) of every element match in `subject`. The search stops at the end of
// the last closing tag: no match can end later, and an opening tag past it would otherwise
// scan to the end of the text once per tag, quadratic on a page of unclosed elements.
template <typename Visit>
void forEachElement(QStringView subject, const QRegularExpression& element, const QRegularExpression& close,
                    Visit&& visit)
{
    qsizetype end = -1;
    for (auto closes = close.globalMatch(subject); closes.hasNext();)
        end = closes.next().capturedEnd(0);
    if (end < 0)
        return;
    for (auto matches = element.globalMatch(subject.first(end)); matches.hasNext();)
        visit(matches.next().capturedView(1));
}

// Reduces a cell to its text: tags go, four entities are decoded, and simplified() trims and
// collapses white space. A bold "+667" followed by a non-breaking-space entity comes out as
// "+667"; a leftover space would make wholeNumber refuse it.
QString cleanCell(QStringView cell)
{
    // A "<" after the last ">" cannot start a tag; leaving that tail out of the search keeps
    // it linear.
    const qsizetype lastClose = cell.lastIndexOf(u'>');
    QString text;
    if (lastClose < 0 || !cell.first(lastClose).contains(u'<')) {
        text = cell.toString();
    } else {
        text = cell.first(lastClose + 1).toString();
        text.remove(tagPattern());
        text.append(cell.sliced(lastClose + 1));
    }
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&#160;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    return text.simplified();
}

// A whole decimal number with an optional sign and nothing else, within 64 bits.
std::optional<std::int64_t> wholeNumber(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    // Empty text and a lone sign both end here; otherwise they would pass as 0.
    if (i == text.size())
        return std::nullopt;
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const unsigned digit = unsigned(c - u'0');
        // Tests before multiplying, so the new magnitude cannot pass the limit. With
        // 922337203685477580 so far and digit 8, the positive bound (limit - 8) / 10 ends in 579
        // and the number is refused; the negative bound ends in 580 and it is accepted.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // 2^63 does not fit a positive int64_t, so the minimum is returned directly instead of by
    // negation.
    if (negative)
        return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
    return std::int64_t(magnitude);
}

// Counts user-perceived characters, giving up past `limit`.
bool hasAtMostCharacters(const QString& text, qsizetype limit)
{
    // size() counts UTF-16 units and a character takes at least one, so short text passes without
    // the boundary search.
    if (text.size() <= limit)
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count > limit)
            return false;
    }
    return true;
}

// Validates one row's cleaned cells and returns nothing for a row to skip. "+667", "12" and "100%"
// give 667, 12 and 100, while a heading row of plain words fails in wholeNumber.
std::optional<CDDriveOffsetTable::Entry> entryFromCells(const QString& name, const QString& offset,
                                                        const QString& submissions, const QString& agreement)
{
    if (name.isEmpty() || !hasAtMostCharacters(name, kMaxNameCharacters))
        return std::nullopt;
    CDDriveOffsetTable::Entry entry;
    entry.driveName = name.toStdString();
    // A purged row keeps just its name, and its other cells are not checked. With correctionFrames
    // unset, offset() refuses the drive even if another row matches the same name, which it could
    // not do if the row were dropped.
    if (offset.compare(QLatin1String("[Purged]"), Qt::CaseInsensitive) == 0)
        return entry;

    const auto correction = wholeNumber(offset);
    const auto count = wholeNumber(submissions);
    if (!correction || !count || *count < 1 || !agreement.endsWith(u'%'))
        return std::nullopt;
    // The percent sign is cut off before parsing, so "100 %" fails on the space that remains.
    const auto percent = wholeNumber(QStringView(agreement).chopped(1));
    if (!percent || *percent < 0 || *percent > 100)
        return std::nullopt;
    entry.correctionFrames = *correction;
    entry.submissions = *count;
    entry.agreement = *percent;
    return entry;
}

} // namespace

QUrl CDDriveOffsetTable::pageURL()
{
    return accurateRipServer().url(QStringLiteral("/driveoffsets.htm"));
}

CDDriveOffsetTable CDDriveOffsetTable::fetch(const CancellationToken& cancellation)
{
    cancellation.throwIfCancelled();
    const HttpsOrigin server = accurateRipServer();
    const QUrl page = pageURL();
    HttpsRequest request = server.request(page, kDriveSetupUserAgent, kMaxPageBytes);
    // Only a redirect back to the page itself is followed; any other answers as itself.
    request.allowRedirect = [page](const QUrl&, const QUrl& to) { return to == page; };
    const auto& acceptable = request.wantBody;

    HttpsResponse response;
    try {
        response = httpsGet(request, cancellation);
    } catch (const HttpsError& error) {
        // This kind gets the table's own message; the bare throw passes the others on with their
        // type intact.
        if (error.kind() == HttpsError::Kind::bodyTooLarge)
            throw OpticalProbeError(kTooLarge);
        throw;
    }
    if (!acceptable(response.head) || !response.bodyRead)
        throw OpticalProbeError(kNotDownloaded);
    // Asked again so that a cancellation during the download stops the work before parsing.
    cancellation.throwIfCancelled();
    return parse(response.body, QDateTime::currentDateTimeUtc());
}

CDDriveOffsetTable CDDriveOffsetTable::parse(const QByteArray& page, const QDateTime& fetchedAt)
{
    if (page.size() > kMaxPageBytes)
        throw OpticalProbeError(kUnreadable);
    // Strict UTF-8 goes first because it refuses malformed sequences, while Windows-1252 would
    // turn one multi-byte character into several wrong ones.
    std::optional<QString> text = decodeUtf8Strict(page);
    if (!text)
        text = decodeWindows1252(page);
    if (!text)
        throw OpticalProbeError(kUnreadable);

    CDDriveOffsetTable table;
    table.fetchedAt = fetchedAt;
    // The views point into *text, which must stay alive and unchanged until the rows are done. The
    // vector is reused and cleared per row; otherwise cells would add up across rows and break the
    // test for four.
    std::vector<QStringView> cells;
    forEachElement(*text, rowPattern(), rowClosePattern(), [&](QStringView row) {
        cells.clear();
        forEachElement(row, cellPattern(), cellClosePattern(), [&](QStringView cell) { cells.push_back(cell); });
        if (cells.size() != 4)
            return;
        if (auto entry = entryFromCells(cleanCell(cells[0]), cleanCell(cells[1]), cleanCell(cells[2]),
                                        cleanCell(cells[3])))
            table.entries.push_back(std::move(*entry));
    });
    // Skipped rows raise no error of their own, so a changed page layout shows up here as a table
    // without entries.
    if (table.entries.empty())
        throw OpticalProbeError(kUnrecognised);
    return table;
}

// Finds the correction that the entries matching this drive's normalised name agree on. At 100
// percent agreement, two matches of 667 with 1 and 5 submissions give 667. If both have 1
// submission nothing is confirmed, and if one says 667 and the other 6 they conflict; either way
// the result is empty.
std::optional<CDDriveOffset> CDDriveOffsetTable::offset(const std::string& driveName) const
{
    const QString key = normalizedDriveName(QString::fromStdString(driveName));
    std::optional<std::int64_t> correction;
    bool confirmed = false;
    bool matched = false;
    for (const Entry& entry : entries) {
        if (normalizedDriveName(QString::fromStdString(entry.driveName)) != key)
            continue;
        matched = true;
        // One doubtful match ends the search instead of being passed over, so the result does not
        // depend on the order of entries.
        if (entry.submissions < 1 || entry.agreement != 100 || !entry.correctionFrames
            || *entry.correctionFrames < -CDDriveOffset::kMaxCorrectionFrames
            || *entry.correctionFrames > CDDriveOffset::kMaxCorrectionFrames)
            return std::nullopt;
        if (correction && *correction != *entry.correctionFrames)
            return std::nullopt;
        correction = entry.correctionFrames;
        confirmed = confirmed || entry.submissions >= 2;
    }
    // confirmed is set together with correction, so past this test the dereference below has a
    // value.
    if (!matched || !confirmed)
        return std::nullopt;

    CDDriveOffset profile;
    profile.driveName = driveName;
    profile.correctionFrames = *correction;
    profile.provenance =
        "AccurateRip drive database; checked " + isoDateUtc(fetchedAt).toStdString() + "; model lookup";
    profile.sourceURL = pageURL().toString().toStdString();
    profile.method = CDDriveOffset::Method::database;
    return profile;
}

// Brings the page's "Vendor - BD-RW X1" and a drive's "VENDOR  BD-RW X1" to the same key, "VENDOR
// BD-RW X1". Just the first dash with spaces around it is replaced, so hyphens inside words stay.
QString CDDriveOffsetTable::normalizedDriveName(const QString& name)
{
    static const std::pair<QLatin1String, QLatin1String> kAliases[] = {
        {QLatin1String("HL-DT-ST"), QLatin1String("LG ELECTRONICS")},
        {QLatin1String("MATSHITA"), QLatin1String("PANASONIC")},
        {QLatin1String("JLMS"), QLatin1String("LITE-ON")},
    };
    QString key = name.simplified().toUpper();
    const qsizetype dash = key.indexOf(QLatin1String(" - "));
    if (dash >= 0)
        key.replace(dash, 3, QStringLiteral(" "));
    for (const auto& [alias, vendor] : kAliases) {
        // The space test keeps an alias from matching the start of a longer word; a name that is
        // the alias alone stays as it is.
        if (key.size() > alias.size() && key.startsWith(alias) && key[alias.size()] == u' ')
            key = vendor + key.sliced(alias.size());
    }
    return key;
}

const std::optional<CDDriveOffsetTable>& CDDriveOffsetTable::resourceTable()
{
    // Runs once, on first use, and C++ guards the initialisation across threads. A failed load is
    // kept too, so later calls return the same empty result without another try. Registration has
    // to come before the open, or the resource path might not be found.
    static const std::optional<CDDriveOffsetTable> table = []() -> std::optional<CDDriveOffsetTable> {
        registerDriveOffsetResources();
        QFile file(QStringLiteral(":/CDDriveOffsets.json"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return decodeResource(file.readAll());
    }();
    return table;
}

std::optional<CDDriveOffsetTable> CDDriveOffsetTable::decodeResource(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    auto table = fromJson(document.object());
    // A parsed page always has an entry; an empty table would only hide the preset.
    if (!table || table->entries.empty())
        return std::nullopt;
    return table;
}

QJsonObject CDDriveOffsetTable::toJson() const
{
    QJsonArray list;
    for (const Entry& entry : entries) {
        QJsonObject item;
        item.insert(QStringLiteral("driveName"), QString::fromStdString(entry.driveName));
        // A purged entry gets no correctionFrames key, which fromJson reads back as an unset
        // correction.
        if (entry.correctionFrames)
            item.insert(QStringLiteral("correctionFrames"), qint64(*entry.correctionFrames));
        item.insert(QStringLiteral("submissions"), qint64(entry.submissions));
        item.insert(QStringLiteral("agreement"), qint64(entry.agreement));
        list.append(item);
    }
    QJsonObject json;
    json.insert(QStringLiteral("fetchedAt"), isoDateUtc(fetchedAt));
    json.insert(QStringLiteral("entries"), list);
    return json;
}

// Loads a table whole or not at all: one malformed entry rejects the rest with it. Numbers are not
// held to their meaningful ranges here, since offset() tests submissions, agreement and correction
// at lookup. An empty list passes and is turned away in decodeResource.
std::optional<CDDriveOffsetTable> CDDriveOffsetTable::fromJson(const QJsonObject& json)
{
    const QJsonValue date = json.value(QLatin1String("fetchedAt"));
    const QJsonValue list = json.value(QLatin1String("entries"));
    if (!date.isString() || !list.isArray())
        return std::nullopt;
    const auto fetchedAt = parseIsoDate(date.toString());
    if (!fetchedAt)
        return std::nullopt;
    CDDriveOffsetTable table;
    table.fetchedAt = *fetchedAt;
    for (const QJsonValue& value : list.toArray()) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject item = value.toObject();
        const QJsonValue name = item.value(QLatin1String("driveName"));
        // The page's numbers are kept as 64-bit integers, so they are read back as such.
        const auto submissions = jsonInteger64(item.value(QLatin1String("submissions")));
        const auto agreement = jsonInteger64(item.value(QLatin1String("agreement")));
        if (!name.isString() || !submissions || !agreement)
            return std::nullopt;
        Entry entry;
        entry.driveName = name.toString().toStdString();
        entry.submissions = *submissions;
        entry.agreement = *agreement;
        const QJsonValue correction = item.value(QLatin1String("correctionFrames"));
        // Missing and null both leave the correction unset, but a present value that is no 64-bit
        // integer rejects the table, so it cannot pass for a purged entry.
        if (!correction.isUndefined() && !correction.isNull()) {
            const auto frames = jsonInteger64(correction);
            if (!frames)
                return std::nullopt;
            entry.correctionFrames = *frames;
        }
        table.entries.push_back(std::move(entry));
    }
    return table;
}

} // namespace quorvel
