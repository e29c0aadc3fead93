/*
 * Converts album-capture project records to manifest JSON and back. Reading starts in
 * decodeCaptureProjectJson: Qt parses the bytes, the schema version is checked, nested decoders
 * build the records while passing a key path down for error messages, and a last scan of the raw
 * bytes refuses numbers Qt would have rounded. Writing has two routes that must agree on keys and
 * order: the encode functions build a Qt JSON tree, while writeCaptureProjectJson writes the text
 * directly and borrows the tree only for masters and backups. A new field therefore needs a change
 * in the decoder, the encoder and, outside masters and backups, ManifestText.
 */
#include "capture/model/capture_json.h"

#include "platform/json_integer.h"
#include "platform/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>

namespace quorvel {

namespace {

// A reader over one JSON object that knows its key path for messages.
class ObjectReader {
public:
    // Refuses a non-object at once, so the other methods can look up keys without checking again.
    // The message uses path_ because the parameter has already been moved from.
    ObjectReader(const QJsonValue& value, QString path) : path_(std::move(path))
    {
        if (!value.isObject())
            fail(path_, QStringLiteral("expected an object"));
        object_ = value.toObject();
    }

    // Static so that the free functions here can raise the same sentence without a reader. An
    // empty path stands for the root: a wrong title type gives "expected a string at title.",
    // while a missing title gives "no value for the key "title" at the top level."
    [[noreturn]] static void fail(const QString& path, const QString& what)
    {
        throw CaptureDecodingError(
            ("The data couldn't be read because it isn't in the correct format: " + what + " at "
             + (path.isEmpty() ? QStringLiteral("the top level") : path) + ".")
                .toStdString());
    }

    // Joins with a dot except at the root, so the key "id" under "sides[0]" becomes "sides[0].id",
    // and under an empty path stays "id".
    QString at(const QString& key) const { return path_.isEmpty() ? key : path_ + QLatin1Char('.') + key; }

    // Missing or null gives nothing.
    std::optional<QJsonValue> optional(const QString& key) const
    {
        const QJsonValue value = object_.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return value;
    }

    // A missing key is reported at the object that lacks it, a null at the key's own path, since
    // only in the second case is there something in the manifest to point to.
    QJsonValue required(const QString& key) const
    {
        const QJsonValue value = object_.value(key);
        if (value.isUndefined())
            fail(path_, QStringLiteral("no value for the key \"") + key + QLatin1Char('"'));
        if (value.isNull())
            fail(at(key), QStringLiteral("expected a value but found null"));
        return value;
    }

    std::int64_t integer(const QString& key) const { return asInteger(required(key), at(key)); }
    // Absence is tolerated but a wrong type is not: a missing or null key gives nothing, while a
    // string or a fraction still throws, as in integer().
    std::optional<std::int64_t> optionalInteger(const QString& key) const
    {
        const auto value = optional(key);
        return value ? std::optional<std::int64_t>(asInteger(*value, at(key))) : std::nullopt;
    }
    QString string(const QString& key) const { return asString(required(key), at(key)); }
    std::optional<QString> optionalString(const QString& key) const
    {
        const auto value = optional(key);
        return value ? std::optional<QString>(asString(*value, at(key))) : std::nullopt;
    }
    // Whole numbers pass too, because Qt's isDouble() is true for values stored as integers: 44100
    // comes back as 44100.0.
    double number(const QString& key) const
    {
        const QJsonValue value = required(key);
        if (!value.isDouble())
            fail(at(key), QStringLiteral("expected a number"));
        return value.toDouble();
    }
    bool boolean(const QString& key) const
    {
        const QJsonValue value = required(key);
        if (!value.isBool())
            fail(at(key), QStringLiteral("expected a Boolean"));
        return value.toBool();
    }
    QUuid uuid(const QString& key) const
    {
        // Compiled once and shared by later calls. The form is checked before conversion because
        // QUuid::fromString answers bad text with a null UUID instead of an error, and that would
        // pass as a real id.
        static const QRegularExpression form(QStringLiteral(
            "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
        const QString text = string(key);
        if (!form.match(text).hasMatch())
            fail(at(key), QStringLiteral("attempted to decode a UUID from an invalid string"));
        return QUuid::fromString(text);
    }
    QDateTime date(const QString& key) const
    {
        const auto parsed = parseIsoDate(string(key));
        if (!parsed)
            fail(at(key), QStringLiteral("expected a date string in ISO 8601 format"));
        return *parsed;
    }
    QJsonArray array(const QString& key) const { return asArray(required(key), at(key)); }
    std::optional<QJsonArray> optionalArray(const QString& key) const
    {
        const auto value = optional(key);
        return value ? std::optional<QJsonArray>(asArray(*value, at(key))) : std::nullopt;
    }

    static std::int64_t asInteger(const QJsonValue& value, const QString& path)
    {
        if (!value.isDouble())
            fail(path, QStringLiteral("expected an integer"));
        // isDouble() can't tell integers from fractions, but the variant's type can: a value Qt
        // stored as an integer becomes LongLong, and 1.5 or 1e300 becomes Double and is refused.
        // 48000.0 passes, since Qt stores it as an integer.
        const int type = value.toVariant().typeId();
        if (type != QMetaType::LongLong && type != QMetaType::Int)
            fail(path, QStringLiteral("expected an integer that fits in 64 bits"));
        return value.toInteger();
    }
    static QString asString(const QJsonValue& value, const QString& path)
    {
        if (!value.isString())
            fail(path, QStringLiteral("expected a string"));
        QString text = value.toString();
        // A lone surrogate escape ("\\ud800") can't be written back as UTF-8: a save would turn it
        // into "?" and silently rename the file it names.
        if (!text.isValidUtf16())
            fail(path, QStringLiteral("an unpaired surrogate escape in a string"));
        return text;
    }
    static QJsonArray asArray(const QJsonValue& value, const QString& path)
    {
        if (!value.isArray())
            fail(path, QStringLiteral("expected an array"));
        return value.toArray();
    }

private:
    QString path_;
    QJsonObject object_;
};

// Extends a list's path with a zero-based index: the third entry of "sides[0].tracks" is
// "sides[0].tracks[2]".
QString element(const QString& path, qsizetype index)
{
    return path + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

// Decodes the items in order, handing each its own indexed path. The first bad item throws out of
// the whole list, so a caller never gets a partial one. `decode` takes a value and its path, which
// lets the record functions and ObjectReader's static converters serve alike.
template <typename T, typename Decode>
std::vector<T> decodeList(const QJsonArray& array, const QString& path, Decode decode)
{
    std::vector<T> list;
    list.reserve(static_cast<size_t>(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i)
        list.push_back(decode(array.at(i), element(path, i)));
    return list;
}

CaptureTrack trackAt(const QJsonValue& value, const QString& path)
{
    const ObjectReader r(value, path);
    // A braced list is evaluated from left to right, so with several bad keys the one reported is
    // the first in this order. The order must also match the member order of CaptureTrack.
    return CaptureTrack{r.uuid(QStringLiteral("id")), r.string(QStringLiteral("position")),
                        r.string(QStringLiteral("title")), r.string(QStringLiteral("artist"))};
}

CaptureMaster masterAt(const QJsonValue& value, const QString& path)
{
    const ObjectReader r(value, path);
    CaptureMaster m;
    m.path = r.string(QStringLiteral("path"));
    m.sampleRate = r.number(QStringLiteral("sampleRate"));
    m.bitDepth = r.integer(QStringLiteral("bitDepth"));
    m.frameCount = r.integer(QStringLiteral("frameCount"));
    m.inputDeviceUID = r.string(QStringLiteral("inputDeviceUID"));
    const QString channelsPath = r.at(QStringLiteral("inputChannels"));
    m.inputChannels = decodeList<std::int64_t>(r.array(QStringLiteral("inputChannels")), channelsPath,
                                               &ObjectReader::asInteger);
    m.hardwareFormat = r.string(QStringLiteral("hardwareFormat"));
    m.clientFormat = r.string(QStringLiteral("clientFormat"));
    m.isComplete = r.boolean(QStringLiteral("isComplete"));
    m.interruption = r.optionalString(QStringLiteral("interruption"));
    return m;
}

// Accepts two shapes. The object form carries both frames; a plain integer such as 500 gives
// endFrame 500 and startFrame 500, a marker with no gap between the tracks around it.
CaptureBoundary boundaryAt(const QJsonValue& value, const QString& path)
{
    // Older manifests stored a marker as one frame number.
    if (value.isDouble()) {
        const int type = value.toVariant().typeId();
        if (type == QMetaType::LongLong || type == QMetaType::Int)
            return CaptureBoundary{value.toInteger(), value.toInteger()};
    }
    // A fractional number such as 1.5 also ends up here and is refused as "expected an object".
    const ObjectReader r(value, path);
    return CaptureBoundary{r.integer(QStringLiteral("endFrame")), r.integer(QStringLiteral("startFrame"))};
}

// Shared by sides and their backups. The key must be present, even if its list is empty.
std::vector<CaptureBoundary> markersAt(const ObjectReader& r)
{
    return decodeList<CaptureBoundary>(r.array(QStringLiteral("markers")), r.at(QStringLiteral("markers")),
                                       &boundaryAt);
}

CaptureRecordingBackup backupAt(const QJsonValue& value, const QString& path)
{
    const ObjectReader r(value, path);
    CaptureRecordingBackup b;
    // Unlike a side, a backup can't do without its master: a missing or null one throws.
    b.master = masterAt(r.required(QStringLiteral("master")), r.at(QStringLiteral("master")));
    b.markers = markersAt(r);
    b.trimStartFrame = r.optionalInteger(QStringLiteral("trimStartFrame"));
    b.trimEndFrame = r.optionalInteger(QStringLiteral("trimEndFrame"));
    return b;
}

CaptureSide sideAt(const QJsonValue& value, const QString& path)
{
    const ObjectReader r(value, path);
    CaptureSide s;
    s.id = r.uuid(QStringLiteral("id"));
    s.record = r.integer(QStringLiteral("record"));
    s.label = r.string(QStringLiteral("label"));
    s.tracks = decodeList<CaptureTrack>(r.array(QStringLiteral("tracks")), r.at(QStringLiteral("tracks")), &trackAt);
    // A side without a recording has no "master" key, and a null counts the same. Once a value is
    // there it must be a complete master.
    if (const auto master = r.optional(QStringLiteral("master")))
        s.master = masterAt(*master, r.at(QStringLiteral("master")));
    s.markers = markersAt(r);
    s.trimStartFrame = r.optionalInteger(QStringLiteral("trimStartFrame"));
    s.trimEndFrame = r.optionalInteger(QStringLiteral("trimEndFrame"));
    // Keeps absent and empty apart: no key leaves the optional unset, "[]" sets it to an empty
    // list. Both writers keep that difference, so it survives a save and a load.
    if (const auto backups = r.optionalArray(QStringLiteral("recordingBackups")))
        s.recordingBackups = decodeList<CaptureRecordingBackup>(*backups, r.at(QStringLiteral("recordingBackups")),
                                                                &backupAt);
    return s;
}

QJsonArray integers(const std::vector<std::int64_t>& values)
{
    QJsonArray array;
    // The cast picks QJsonValue's 64-bit integer constructor. Where std::int64_t is `long`, as on
    // 64-bit Linux, passing it directly would be ambiguous between the int, qint64 and double
    // overloads.
    for (std::int64_t v : values)
        array.append(QJsonValue(static_cast<qint64>(v)));
    return array;
}

QJsonArray boundaries(const std::vector<CaptureBoundary>& markers)
{
    QJsonArray array;
    for (const CaptureBoundary& b : markers)
        array.append(encodeCaptureBoundary(b));
    return array;
}

// An unset value leaves the key out instead of writing null. ObjectReader::optional reads either
// as nothing, so the value comes back unset.
void putOptional(QJsonObject& o, const QString& key, const std::optional<std::int64_t>& value)
{
    if (value)
        o.insert(key, QJsonValue(static_cast<qint64>(*value)));
}

// Qt's reader stores every whole-valued number as an integer, rounding the
// ones that do not fit: -9223372036854775809 would come back as INT64_MIN and
// 9007199254740993.0 as 9007199254740992. Refuse such literals so that every
// integer we decode is exactly the one written.
void checkNumbersAreExact(const QByteArray& bytes)
{
    // The scan relies on the bytes having already passed Qt's parser: quotes are balanced, and
    // outside strings a digit or minus sign can only belong to a number.
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9'))
            continue;
        qsizetype end = i;
        bool isWhole = true;
        // Takes the whole literal, sign and exponent included, so "1e+300" is one token. In valid
        // JSON a comma, bracket, brace or white space must follow before another value, so two
        // numbers can't run together.
        while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == '-'
                                      || bytes[end] == '+' || bytes[end] == '.' || bytes[end] == 'e'
                                      || bytes[end] == 'E')) {
            if (bytes[end] == '.' || bytes[end] == 'e' || bytes[end] == 'E')
                isWhole = false;
            ++end;
        }
        const QByteArray token = bytes.mid(i, end - i);
        bool exact = true;
        if (isWhole) {
            std::int64_t value = 0;
            // from_chars reports overflow instead of rounding: 9223372036854775807 passes, and one
            // more fails with an out-of-range error. Comparing the end pointer also makes sure
            // that the whole token was used.
            const auto result = std::from_chars(token.constData(), token.constData() + token.size(), value);
            exact = result.ec == std::errc() && result.ptr == token.constData() + token.size();
        } else {
            // Only a whole value within 64 bits is turned into an integer; larger ones ("1e+300", a
            // rate our own writer may produce) stay doubles and read back exactly.
            const double value = token.toDouble();
            exact = !(std::fabs(value) > double(kJsonSafeInteger) && std::fabs(value) <= 9223372036854775808.0
                      && std::floor(value) == value);
        }
        // The position goes in as the path, so the sentence ends "at offset 120." The scan covers
        // the whole text, including numbers under keys the decoders never ask for.
        if (!exact)
            ObjectReader::fail(QStringLiteral("offset ") + QString::number(i),
                               QStringLiteral("the number ") + QString::fromLatin1(token)
                                   + QStringLiteral(" cannot be read exactly"));
        // Steps back to the token's last character, because the loop's own ++i then moves just
        // past it.
        i = end - 1;
    }
}

} // namespace

QJsonObject encodeCaptureTrack(const CaptureTrack& track)
{
    return QJsonObject{{QStringLiteral("id"), uuidText(track.id)},
                       {QStringLiteral("position"), track.position},
                       {QStringLiteral("title"), track.title},
                       {QStringLiteral("artist"), track.artist}};
}

QJsonObject encodeCaptureMaster(const CaptureMaster& m)
{
    QJsonObject o{{QStringLiteral("path"), m.path},
                  {QStringLiteral("sampleRate"), m.sampleRate},
                  {QStringLiteral("bitDepth"), QJsonValue(static_cast<qint64>(m.bitDepth))},
                  {QStringLiteral("frameCount"), QJsonValue(static_cast<qint64>(m.frameCount))},
                  {QStringLiteral("inputDeviceUID"), m.inputDeviceUID},
                  {QStringLiteral("inputChannels"), integers(m.inputChannels)},
                  {QStringLiteral("hardwareFormat"), m.hardwareFormat},
                  {QStringLiteral("clientFormat"), m.clientFormat},
                  {QStringLiteral("isComplete"), m.isComplete}};
    // Written only when set, matching optionalString() in masterAt.
    if (m.interruption)
        o.insert(QStringLiteral("interruption"), *m.interruption);
    return o;
}

QJsonObject encodeCaptureBoundary(const CaptureBoundary& b)
{
    return QJsonObject{{QStringLiteral("endFrame"), QJsonValue(static_cast<qint64>(b.endFrame))},
                       {QStringLiteral("startFrame"), QJsonValue(static_cast<qint64>(b.startFrame))}};
}

QJsonObject encodeCaptureRecordingBackup(const CaptureRecordingBackup& b)
{
    QJsonObject o{{QStringLiteral("master"), encodeCaptureMaster(b.master)},
                  {QStringLiteral("markers"), boundaries(b.markers)}};
    putOptional(o, QStringLiteral("trimStartFrame"), b.trimStartFrame);
    putOptional(o, QStringLiteral("trimEndFrame"), b.trimEndFrame);
    return o;
}

// QJsonObject sorts its keys, so the order of insertion here doesn't affect the text.
// ManifestText::side has to follow the sorted order by hand.
QJsonObject encodeCaptureSide(const CaptureSide& s)
{
    QJsonArray tracks;
    for (const CaptureTrack& t : s.tracks)
        tracks.append(encodeCaptureTrack(t));
    QJsonObject o{{QStringLiteral("id"), uuidText(s.id)},
                  {QStringLiteral("record"), QJsonValue(static_cast<qint64>(s.record))},
                  {QStringLiteral("label"), s.label},
                  {QStringLiteral("tracks"), tracks},
                  {QStringLiteral("markers"), boundaries(s.markers)}};
    if (s.master)
        o.insert(QStringLiteral("master"), encodeCaptureMaster(*s.master));
    putOptional(o, QStringLiteral("trimStartFrame"), s.trimStartFrame);
    putOptional(o, QStringLiteral("trimEndFrame"), s.trimEndFrame);
    if (s.recordingBackups) {
        QJsonArray backups;
        for (const CaptureRecordingBackup& b : *s.recordingBackups)
            backups.append(encodeCaptureRecordingBackup(b));
        o.insert(QStringLiteral("recordingBackups"), backups);
    }
    return o;
}

QJsonObject encodeCaptureProject(const CaptureProject& p)
{
    QJsonArray genres;
    for (const QString& g : p.genres)
        genres.append(g);
    QJsonArray sides;
    for (const CaptureSide& s : p.sides)
        sides.append(encodeCaptureSide(s));
    QJsonObject o{{QStringLiteral("schemaVersion"), QJsonValue(static_cast<qint64>(p.schemaVersion))},
                  {QStringLiteral("id"), uuidText(p.id)},
                  {QStringLiteral("createdAt"), isoDateUtc(p.createdAt)},
                  {QStringLiteral("artist"), p.artist},
                  {QStringLiteral("albumArtist"), p.albumArtist},
                  {QStringLiteral("title"), p.title},
                  {QStringLiteral("source"), captureSourceRawValue(p.source)},
                  {QStringLiteral("date"), p.date},
                  {QStringLiteral("genres"), genres},
                  {QStringLiteral("labels"), p.labels},
                  {QStringLiteral("edition"), p.edition},
                  {QStringLiteral("sides"), sides}};
    putOptional(o, QStringLiteral("discogsReleaseID"), p.discogsReleaseID);
    if (p.artworkPath)
        o.insert(QStringLiteral("artworkPath"), *p.artworkPath);
    return o;
}

namespace {

// The pretty, slash-escaping form writeJson gives encodeCaptureProject's tree, written straight
// from the records: building that tree costs several times the writing, and a large draft has
// hundreds of thousands of objects. Members go in writeJson's order (keys sorted by UTF-16 code
// unit); the rarely large parts (masters, backups) go through writeJson itself.
class ManifestText {
public:
    std::string out; // appends of single characters inline, unlike QByteArray's

    // Writes the whole manifest and the line break at its end. Each optional member is tested at
    // its sorted place, so leaving it out doesn't disturb the others. A new key must go in by code
    // unit: "artist" comes before "artworkPath" because "i" sorts before "w".
    void project(const CaptureProject& p)
    {
        open('{');
        text("albumArtist", p.albumArtist);
        text("artist", p.artist);
        if (p.artworkPath)
            text("artworkPath", *p.artworkPath);
        text("createdAt", isoDateUtc(p.createdAt));
        text("date", p.date);
        if (p.discogsReleaseID)
            integer("discogsReleaseID", *p.discogsReleaseID);
        text("edition", p.edition);
        array("genres", p.genres, [this](const QString& genre) { string(genre); });
        id(p.id);
        text("labels", p.labels);
        integer("schemaVersion", p.schemaVersion);
        array("sides", p.sides, [this](const CaptureSide& s) { side(s); });
        text("source", captureSourceRawValue(p.source));
        text("title", p.title);
        close('}');
        out += '\n';
    }

private:
    // Number of open brackets, each worth two spaces of indent. Each open() needs its close(), or
    // all later lines shift.
    int level_ = 0;
    bool first_ = true; // nothing written yet in the innermost object or array

    // Runs at level 3, inside the project, the "sides" array and the side itself, so its keys are
    // indented by six spaces. Capitals sort before small letters, and "trimEndFrame" before
    // "trimStartFrame".
    void side(const CaptureSide& s)
    {
        open('{');
        id(s.id);
        text("label", s.label);
        array("markers", s.markers, [this](const CaptureBoundary& b) {
            open('{');
            integer("endFrame", b.endFrame);
            integer("startFrame", b.startFrame);
            close('}');
        });
        if (s.master) {
            key("master");
            written(encodeCaptureMaster(*s.master));
        }
        integer("record", s.record);
        if (s.recordingBackups) {
            // Collected into one array first, because written() indents a complete value and can't
            // be fed item by item.
            QJsonArray backups;
            for (const CaptureRecordingBackup& b : *s.recordingBackups)
                backups.append(encodeCaptureRecordingBackup(b));
            key("recordingBackups");
            written(backups);
        }
        array("tracks", s.tracks, [this](const CaptureTrack& t) {
            open('{');
            text("artist", t.artist);
            id(t.id);
            text("position", t.position);
            text("title", t.title);
            close('}');
        });
        if (s.trimEndFrame)
            integer("trimEndFrame", *s.trimEndFrame);
        if (s.trimStartFrame)
            integer("trimStartFrame", *s.trimStartFrame);
        close('}');
    }

    template <typename List, typename Write>
    void array(const char* name, const List& items, const Write& write)
    {
        key(name);
        open('[');
        for (const auto& item : items) {
            element();
            write(item);
        }
        close(']');
    }

    void newLine(int level)
    {
        out += '\n';
        out.append(std::size_t(2 * level), ' ');
    }
    // Must run before each array item and, through key(), before each member: it puts the comma
    // after the previous one and starts the new line. Writing a comma only when something follows
    // leaves none before a closing bracket.
    void element()
    {
        if (!first_)
            out += ',';
        first_ = false;
        newLine(level_);
    }
    void key(const char* name)
    {
        element();
        out += '"';
        out += name; // plain ASCII names: nothing to escape
        out += "\" : ";
    }
    void open(char bracket)
    {
        out += bracket;
        ++level_;
        first_ = true;
    }
    // The level drops before the line break so that the bracket lines up with the line that opened
    // it. first_ becomes false because the container just closed is itself an entry of the outer
    // one, whose next entry needs a comma.
    void close(char bracket)
    {
        --level_;
        if (!first_)
            newLine(level_); // an empty one stays "[]" or "{}"
        first_ = false;
        out += bracket;
    }
    void text(const char* name, const QString& value)
    {
        key(name);
        string(value);
    }
    void integer(const char* name, std::int64_t value)
    {
        key(name);
        // The longest value, -9223372036854775808, takes 20 characters. to_chars adds no
        // terminating NUL, so the end pointer marks the length.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.append(digits, end);
    }
    // writeJson's text of a value at this depth: its own lines shifted right.
    void written(const QJsonValue& value)
    {
        QByteArray bytes = writeJson(value, JsonWriteOptions{true, true});
        bytes.chop(1); // the final line break
        // Inside a side this adds six spaces to each line after the first, which continues the
        // key's own line. Texts aren't touched, since JSON escapes a line break within a string.
        bytes.replace("\n", QByteArray("\n") + QByteArray(2 * level_, ' '));
        out.append(bytes.constData(), std::size_t(bytes.size()));
    }

    // uuidText's form, without its two intermediate strings.
    void id(const QUuid& uuid)
    {
        key("id");
        static const char hex[] = "0123456789ABCDEF";
        // Exactly 32 hex digits, 4 hyphens and 2 quotes, with no terminator.
        char text[38];
        char* at = text;
        *at++ = '"';
        // Writes the highest digit first: for 4 digits the shifts are 12, 8, 4 and 0, which keeps
        // leading zeros.
        const auto put = [&at](quint64 bits, int digits) {
            for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
                *at++ = hex[(bits >> shift) & 0xF];
        };
        put(uuid.data1, 8);
        *at++ = '-';
        put(uuid.data2, 4);
        *at++ = '-';
        put(uuid.data3, 4);
        *at++ = '-';
        // The fourth group is the first two bytes of data4 joined: 0xA1 and 0x2B give "A12B". The
        // other six bytes form the last group.
        put(quint64(uuid.data4[0]) << 8 | uuid.data4[1], 4);
        *at++ = '-';
        for (int i = 2; i < 8; ++i)
            put(uuid.data4[i], 2);
        *at++ = '"';
        out.append(text, at);
    }

    void string(const QString& value)
    {
        // Tests for characters that are a single byte in UTF-8 and need no escape. The slash is
        // excluded because this form escapes it. An empty text counts as plain and becomes a pair
        // of quotes.
        const bool plain = std::all_of(value.begin(), value.end(), [](QChar c) {
            return c.unicode() >= 0x20 && c.unicode() < 0x80 && c != u'"' && c != u'\\' && c != u'/';
        });
        if (!plain) { // escapes or non-ASCII: the writer's own rules
            QByteArray escaped;
            appendJsonString(escaped, value, true);
            out.append(escaped.constData(), std::size_t(escaped.size()));
            return;
        }
        // Most texts: copied as they are.
        out += '"';
        // Taken after the opening quote, so the characters land behind it. One byte per UTF-16
        // unit is enough, as the check above let through only values below 0x80.
        const std::size_t at = out.size();
        out.resize(at + std::size_t(value.size()));
        std::transform(value.begin(), value.end(), out.begin() + qsizetype(at),
                       [](QChar c) { return char(c.unicode()); });
        out += '"';
    }
};

} // namespace

QByteArray writeCaptureProjectJson(const CaptureProject& project)
{
    ManifestText text;
    std::size_t tracks = 0;
    for (const CaptureSide& side : project.sides)
        tracks += side.tracks.size();
    // Only a starting size: 2 sides with 10 tracks reserve 1024 + 200 * 12 = 3424 bytes. Markers,
    // masters and backups aren't counted, and the string grows when they need more.
    text.out.reserve(1024 + 200 * (project.sides.size() + tracks)); // a little over a plain side's or track's text
    text.project(project);
    return QByteArray(text.out.data(), qsizetype(text.out.size()));
}

// These five decode a single record with an empty path, so their messages name keys relative to
// that record, such as "markers[0].endFrame", and not its place in a project.
CaptureTrack decodeCaptureTrack(const QJsonValue& value) { return trackAt(value, {}); }
CaptureMaster decodeCaptureMaster(const QJsonValue& value) { return masterAt(value, {}); }
CaptureBoundary decodeCaptureBoundary(const QJsonValue& value) { return boundaryAt(value, {}); }
CaptureRecordingBackup decodeCaptureRecordingBackup(const QJsonValue& value) { return backupAt(value, {}); }
CaptureSide decodeCaptureSide(const QJsonValue& value) { return sideAt(value, {}); }

CaptureProject decodeCaptureProject(const QJsonValue& value)
{
    const ObjectReader r(value, {});
    // Read before any other key, so that a manifest from a later schema gets the version sentence
    // and not a complaint about a key that changed. A missing or non-integer version is still a
    // decoding error.
    const std::int64_t version = r.integer(QStringLiteral("schemaVersion"));
    if (version != 1 && version != 2)
        throw CaptureError("This project needs a newer version of Quorvel.");
    CaptureProject p;
    // Version 1 is upgraded in memory: its single-frame markers and absent source are filled in
    // while decoding, so the next write stores version 2.
    p.schemaVersion = 2;
    p.id = r.uuid(QStringLiteral("id"));
    p.createdAt = r.date(QStringLiteral("createdAt"));
    p.discogsReleaseID = r.optionalInteger(QStringLiteral("discogsReleaseID"));
    p.artist = r.string(QStringLiteral("artist"));
    p.albumArtist = r.string(QStringLiteral("albumArtist"));
    p.title = r.string(QStringLiteral("title"));
    // A missing or null source means vinyl, but an unknown name is refused, as falling back would
    // replace it at the next save.
    if (const auto raw = r.optionalString(QStringLiteral("source"))) {
        const auto source = captureSourceFromRawValue(*raw);
        if (!source)
            ObjectReader::fail(r.at(QStringLiteral("source")),
                               QStringLiteral("cannot initialize CaptureSource from invalid value \"") + *raw
                                   + QLatin1Char('"'));
        p.source = *source;
    } else {
        p.source = CaptureSource::vinyl;
    }
    p.date = r.string(QStringLiteral("date"));
    p.genres = decodeList<QString>(r.array(QStringLiteral("genres")), r.at(QStringLiteral("genres")),
                                   &ObjectReader::asString);
    p.labels = r.string(QStringLiteral("labels"));
    p.edition = r.string(QStringLiteral("edition"));
    p.artworkPath = r.optionalString(QStringLiteral("artworkPath"));
    p.sides = decodeList<CaptureSide>(r.array(QStringLiteral("sides")), r.at(QStringLiteral("sides")), &sideAt);
    return p;
}

CaptureProject decodeCaptureProjectJson(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Covers malformed JSON only, with Qt's reason and offset; the well-formed text is checked for
    // its shape afterwards.
    if (error.error != QJsonParseError::NoError)
        throw CaptureDecodingError(("The data couldn't be read because it isn't valid JSON: " + error.errorString()
                                    + " at offset " + QString::number(error.offset) + ".")
                                       .toStdString());
    if (!document.isObject())
        ObjectReader::fail({}, QStringLiteral("expected an object"));
    // The schema-version rule comes before everything else, this check included.
    CaptureProject project = decodeCaptureProject(document.object());
    checkNumbersAreExact(bytes);
    return project;
}

} // namespace quorvel
