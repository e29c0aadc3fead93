/*
 * Reads a release in one pass over the reply's bytes, straight into the records, without building
 * a JSON document. Wherever the bytes are doubtful it throws NotVouched, which the entry function
 * turns into "no result", so that the caller can use the document reader. Declining is therefore
 * always allowed, while accepting something the document reader would refuse or read differently
 * breaks the agreement between the two. All steps share one reading place: each value reader
 * starts on the first byte of its value and leaves the place just after the last, and the object
 * and array loops skip the white space between.
 */
#include "discogs/discogs_release_reader.h"

#include "platform/json_integer.h"

#include <QChar>

#include <cstring>
#include <string_view>
#include <type_traits>

namespace quorvel {

namespace {

// The direct reader can't vouch for the reply: the document reader reads it instead.
struct NotVouched {};

// Deeper nesting (objects and arrays together) is left to the document reader and its own limit.
constexpr int kDirectNestingLimit = 256;

// Reads the release straight from the reply's bytes. It vouches only for what the document
// reader reads the same way: strict JSON, UTF-8 without noncharacters, escapes other than
// surrogates and noncharacters, numbers without exponent (integers of up to 16 digits, fractions
// of up to 15), each read key once per object, every record's keys of the expected types.
class DirectReleaseReader {
public:
    // Keeps pointers into `json` and a reference to `keys`, so both must outlive the reader. The
    // reading place is never reset: one reader serves one reply.
    DirectReleaseReader(const QByteArray& json, const DiscogsRecordKeys& keys)
        : at_(json.constData()), end_(json.constData() + json.size()), keys_(keys)
    {
    }

    DiscogsRelease release()
    {
        DiscogsRelease release;
        // One bit for each key already read in this object; every key in the chain below needs a
        // power of two of its own.
        unsigned seen = 0;
        space();
        object([&](std::string_view key) {
            // `once` comes last in each condition because it marks the key as seen. A key this
            // side doesn't read fails its test before that and is skipped, so it may appear twice
            // or hold any type.
            if (key == "id" && once(seen, 1))
                release.id = integer();
            else if (key == "title" && once(seen, 2))
                release.title = string();
            else if (key == "artists" && once(seen, 4))
                release.artists = optionalList<DiscogsRelease::Artist>(&DirectReleaseReader::artist);
            else if (key == "year" && once(seen, 8))
                release.year = null() ? std::nullopt : std::optional(integer());
            else if (key == "released" && once(seen, 16))
                release.released = optionalString();
            else if (key == "country" && once(seen, 32))
                release.country = optionalString();
            else if (key == "genres" && once(seen, 64))
                release.genres = optionalStrings();
            else if (key == "styles" && keys_.styles && once(seen, 128))
                release.styles = optionalStrings();
            else if (key == "formats" && once(seen, 256))
                release.formats = optionalList<DiscogsRelease::Format>(&DirectReleaseReader::format);
            else if (key == "labels" && once(seen, 512))
                release.labels = optionalList<DiscogsRelease::Label>(&DirectReleaseReader::label);
            else if (key == "images" && once(seen, 1024))
                release.images = optionalList<DiscogsRelease::Image>(&DirectReleaseReader::image);
            else if (key == "identifiers" && keys_.identifiers && once(seen, 2048))
                release.identifiers = optionalList<DiscogsRelease::Identifier>(&DirectReleaseReader::identifier);
            else if (key == "tracklist" && once(seen, 4096))
                release.tracklist = list<DiscogsRelease::Track>(&DirectReleaseReader::track);
            else
                skipValue();
        });
        // The bits of "id", "title" and "tracklist". When one is missing the document reader takes
        // over, and its error names the key.
        required(seen, 1 | 2 | 4096);
        // Only white space may follow the closing brace; anything else makes the reply invalid
        // JSON.
        space();
        if (at_ != end_)
            unsure();
        return release;
    }

private:
    // Never returns, so the code after a failed check can rely on the check having held.
    [[noreturn]] static void unsure() { throw NotVouched{}; }

    // True the first time `key` is seen in an object; a repeat is the document's to read.
    static bool once(unsigned& seen, unsigned key)
    {
        // JSON leaves open which of two equal keys counts, so no guess is made here about the
        // document reader's choice.
        if (seen & key)
            unsure();
        seen |= key;
        return true;
    }

    static void required(unsigned seen, unsigned keys)
    {
        if ((seen & keys) != keys)
            unsure();
    }

    char peek() const
    {
        // The check for the end is made here, so callers can look at the next byte without one of
        // their own.
        if (at_ == end_)
            unsure();
        return *at_;
    }

    void expect(char c)
    {
        if (peek() != c)
            unsure();
        ++at_;
    }

    void space()
    {
        // Exactly the four characters JSON allows; a wider test would let in text that strict JSON
        // refuses. Reaching the end is no failure here.
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t'))
            ++at_;
    }

    void enter()
    {
        // Bounds the recursion of nested values and so the stack it uses: level 256 is still read,
        // level 257 is not. Every normal way out of an object or array takes its level off again.
        if (++depth_ > kDirectNestingLimit)
            unsure();
    }

    // Each member's value is read by `onKey(key)`; keys with escapes are left to the document.
    template <typename OnKey>
    void object(OnKey onKey)
    {
        expect('{');
        enter();
        space();
        if (peek() == '}') {
            ++at_;
            --depth_;
            return;
        }
        for (;;) {
            // Stays on the opening quote while the scan moves on, so the key can be taken as a
            // view of the reply without a copy. For "id" in quotes the scan ends 4 bytes later;
            // less the two quotes, 2 bytes remain.
            const char* opening = at_;
            scanString(nullptr);
            const std::string_view key(opening + 1, std::size_t(at_ - 1 - (opening + 1)));
            if (key.find('\\') != std::string_view::npos)
                unsure();
            space();
            expect(':');
            space();
            // The callback must read exactly one value, whether it uses the key or not; otherwise
            // the comma or brace expected next is not at the reading place.
            onKey(key);
            space();
            const char c = peek();
            ++at_;
            if (c == '}')
                break;
            if (c != ',')
                unsure();
            // After a comma the loop demands another key, so a comma right before the closing
            // brace is refused.
            space();
        }
        --depth_;
    }

    template <typename OnElement>
    void array(OnElement onElement)
    {
        expect('[');
        enter();
        space();
        if (peek() == ']') {
            ++at_;
            --depth_;
            return;
        }
        for (;;) {
            // Must read one whole element. After a trailing comma it meets the closing bracket,
            // which starts no value, and gives up.
            onElement();
            space();
            const char c = peek();
            ++at_;
            if (c == ']')
                break;
            if (c != ',')
                unsure();
            space();
        }
        --depth_;
    }

    void literal(std::string_view word)
    {
        // The length is compared first, so the comparison never reads past the end of the reply.
        if (std::size_t(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0)
            unsure();
        at_ += word.size();
    }

    // A null value, read; anything else is left.
    bool null()
    {
        // No other JSON value starts with "n", so one byte decides; after it the whole word must
        // follow.
        if (peek() != 'n')
            return false;
        literal("null");
        return true;
    }

    // A number; its value when it has no fraction.
    std::optional<std::int64_t> number()
    {
        const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
        // Works on a copy of the reading place, which moves only once the whole number has been
        // accepted.
        const char* p = at_;
        const bool negative = p != end_ && *p == '-';
        if (negative)
            ++p;
        const char* digits = p;
        while (p != end_ && isDigit(*p))
            ++p;
        const std::ptrdiff_t count = p - digits;
        // Sixteen digits always fit in 64 bits, so the sum below can't overflow. JSON allows no
        // leading zeros: "0" passes, "007" doesn't. The limit holds for the part before a decimal
        // point too.
        if (count == 0 || count > 16 || (count > 1 && *digits == '0'))
            unsure();
        bool whole = true;
        if (p != end_ && *p == '.') {
            const char* fraction = ++p;
            while (p != end_ && isDigit(*p))
                ++p;
            // A point needs at least one digit after it, so "1." is refused.
            if (p == fraction || p - fraction > 15)
                unsure();
            whole = false;
        }
        if (p != end_ && (*p == 'e' || *p == 'E'))
            unsure();
        at_ = p;
        std::int64_t value = 0;
        for (const char* d = digits; d != digits + count; ++d)
            value = value * 10 + (*d - '0');
        // Well formed but with a fraction, even a zero one: "1977.0" can be skipped under an
        // unread key, but as a year it goes to the document reader.
        if (!whole)
            return std::nullopt;
        if (negative && value == 0)
            unsure(); // minus zero
        return negative ? -value : value;
    }

    std::int64_t integer()
    {
        const std::optional<std::int64_t> value = number();
        // The digit limit alone lets larger values through, so the bound is checked here in both
        // directions. It applies only to integers that are kept, not to skipped numbers.
        if (!value || *value > kJsonSafeInteger || *value < -kJsonSafeInteger)
            unsure();
        return *value;
    }

    // One UTF-8 sequence of two to four bytes at `p`, moved past.
    char32_t utf8(const char*& p) const
    {
        // The first byte tells how many follow and gives the top bits; each further byte adds six.
        // E2 82 AC starts with 2, becomes 0x82 and then 0x20AC, the euro sign.
        const auto lead = static_cast<unsigned char>(*p);
        int more = 0;
        char32_t code = 0;
        // The range allowed for the second byte only. Some first bytes narrow it below; later
        // bytes always have the full range.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            code = lead & 0x0F;
            // After E0, a second byte below A0 would be a longer spelling of a character that fits
            // in two bytes, which UTF-8 forbids.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            code = lead & 0x07;
            // After F0, anything below 90 would fit in three bytes; after F4, anything above 8F
            // would lie beyond U+10FFFF, the last code point.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            // A continuation byte without a start, C0 or C1 (always overlong), or F5 and above.
            unsure();
        }
        // The first byte counts too: with two more to come, at least three bytes must be left.
        if (end_ - p <= more)
            unsure();
        for (int i = 1; i <= more; ++i) {
            const auto byte = static_cast<unsigned char>(p[i]);
            if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF))
                unsure();
            code = (code << 6) | (byte & 0x3F);
        }
        if (QChar::isNonCharacter(code))
            unsure();
        p += more + 1;
        return code;
    }

    // The escape at `p` (its backslash), moved past; its character appended to `text` if given.
    void escape(const char*& p, QString* text) const
    {
        // The backslash and the character after it must both be there before either is looked at.
        if (end_ - p < 2)
            unsure();
        char16_t unit = 0;
        switch (p[1]) {
        case '"': unit = u'"'; break;
        case '\\': unit = u'\\'; break;
        case '/': unit = u'/'; break;
        case 'b': unit = u'\b'; break;
        case 'f': unit = u'\f'; break;
        case 'n': unit = u'\n'; break;
        case 'r': unit = u'\r'; break;
        case 't': unit = u'\t'; break;
        case 'u': {
            if (end_ - p < 6)
                unsure();
            for (int i = 2; i < 6; ++i) {
                const char c = p[i];
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                         : -1;
                if (digit < 0)
                    unsure();
                // Each hex digit moves the earlier ones up by four bits: "00B7" ends as 11 * 16 +
                // 7 = 183, the middle dot.
                unit = char16_t(unit * 16 + digit);
            }
            // A character beyond U+FFFF is escaped as two surrogates, so a reply that spells one
            // this way goes to the document reader.
            if (QChar::isSurrogate(unit) || QChar::isNonCharacter(unit))
                unsure();
            // Passes the four hex digits; the step shared by all escapes then passes the backslash
            // and the letter, six bytes in all.
            p += 4;
            break;
        }
        default:
            unsure();
        }
        p += 2;
        if (text)
            text->append(QChar(unit));
    }

    // The string at the reading place, its text given to `text` when there is one.
    void scanString(QString* text)
    {
        // Without a `text` the string is still checked in full, so keys and skipped values meet
        // the same rules as those kept.
        expect('"');
        const char* p = at_;
        // Most strings are plain ASCII: found whole, made in one step.
        while (p != end_) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                break;
            ++p;
        }
        // Replaces whatever `text` held. The run is pure ASCII, for which Latin-1 and UTF-8 agree;
        // the loop below goes on from its end and appends the rest.
        if (text)
            *text = QString::fromLatin1(at_, p - at_);
        for (;;) {
            if (p == end_)
                unsure();
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"')
                break;
            if (c < 0x20)
                unsure(); // a raw control character
            if (c == '\\') {
                escape(p, text);
            } else if (c < 0x80) {
                if (text)
                    text->append(QLatin1Char(char(c)));
                ++p;
            } else {
                const char32_t code = utf8(p);
                if (text) {
                    // QString holds UTF-16, so a character beyond the BMP takes two units: U+1F600
                    // becomes D83D DE00.
                    if (code >= 0x10000) {
                        text->append(QChar(QChar::highSurrogate(code)));
                        text->append(QChar(QChar::lowSurrogate(code)));
                    } else {
                        text->append(QChar(char16_t(code)));
                    }
                }
            }
        }
        // Moves past the closing quote. Until here the reading place stayed on the first byte of
        // the text.
        at_ = p + 1;
    }

    void skipValue()
    {
        // Skipped values are read as strictly as kept ones, since a fault in an unread key still
        // makes the whole reply invalid JSON.
        switch (peek()) {
        case '{': object([this](std::string_view) { skipValue(); }); break;
        case '[': array([this] { skipValue(); }); break;
        case '"': scanString(nullptr); break;
        case 't': literal("true"); break;
        case 'f': literal("false"); break;
        case 'n': literal("null"); break;
        // Any other byte ends here as well; without a digit `number` gives up.
        default: number();
        }
    }

    QString string()
    {
        QString text;
        scanString(&text);
        return text;
    }

    std::optional<QString> optionalString() { return null() ? std::nullopt : std::optional(string()); }

    template <typename T>
    QList<T> list(void (DirectReleaseReader::*read)(T&))
    {
        QList<T> items;
        // Each element is filled in place. The reference stays good while it is read, because
        // nested lists belong to the element and this list grows only afterwards.
        array([&] { (this->*read)(items.emplaceBack()); });
        return items;
    }

    template <typename T>
    std::optional<QList<T>> optionalList(void (DirectReleaseReader::*read)(T&))
    {
        return null() ? std::nullopt : std::optional(list<T>(read));
    }

    // The element type QString selects the first `read` below, which takes no null: a null inside
    // the list sends the reply to the document reader.
    std::optional<QStringList> optionalStrings() { return optionalList<QString>(&DirectReleaseReader::read); }

    // The field's type picks the overload, and with it whether null is accepted: not for a plain
    // QString, but for an optional one, which it leaves empty.
    void read(QString& text) { scanString(&text); }
    void read(std::optional<QString>& text) { text = optionalString(); }

    // A record of two string keys; a plain QString field is required, an optional one is not.
    template <typename Record, typename First, typename Second>
    void twoStrings(Record& record, std::string_view firstKey, First Record::*first, std::string_view secondKey,
                    Second Record::*second)
    {
        unsigned seen = 0;
        object([&](std::string_view key) {
            if (key == firstKey && once(seen, 1))
                read(record.*first);
            else if (key == secondKey && once(seen, 2))
                read(record.*second);
            else
                skipValue();
        });
        // The required bits follow from the field types: 1 for an artist, whose "join" is
        // optional, 1 | 2 = 3 for an identifier and 0 for an image. Making a field optional in the
        // record thus also changes what is demanded here.
        required(seen, (std::is_same_v<First, QString> ? 1 : 0) | (std::is_same_v<Second, QString> ? 2 : 0));
    }

    void artist(DiscogsRelease::Artist& artist)
    {
        twoStrings(artist, "name", &DiscogsRelease::Artist::name, "join", &DiscogsRelease::Artist::join);
    }

    void label(DiscogsRelease::Label& label)
    {
        twoStrings(label, "name", &DiscogsRelease::Label::name, "catno", &DiscogsRelease::Label::catno);
    }

    void image(DiscogsRelease::Image& image)
    {
        twoStrings(image, "type", &DiscogsRelease::Image::type, "uri", &DiscogsRelease::Image::uri);
    }

    void identifier(DiscogsRelease::Identifier& identifier)
    {
        twoStrings(identifier, "type", &DiscogsRelease::Identifier::type, "value", &DiscogsRelease::Identifier::value);
    }

    void format(DiscogsRelease::Format& format)
    {
        unsigned seen = 0;
        object([&](std::string_view key) {
            if (key == "name" && once(seen, 1))
                format.name = string();
            else if (key == "qty" && once(seen, 2))
                format.qty = optionalString();
            else if (key == "descriptions" && once(seen, 4))
                format.descriptions = optionalStrings();
            else
                skipValue();
        });
        // Only the name is required; quantity and descriptions may be missing or null.
        required(seen, 1);
    }

    void track(DiscogsRelease::Track& track)
    {
        // Local to this call, so a sub-track read in the middle of its parent keeps its own
        // account of the keys seen.
        unsigned seen = 0;
        object([&](std::string_view key) {
            if (key == "position" && once(seen, 1))
                track.position = string();
            else if (key == "title" && once(seen, 2))
                track.title = string();
            else if (key == "type_" && once(seen, 4))
                track.type_ = optionalString();
            else if (key == "duration" && keys_.trackDurations && once(seen, 8))
                track.duration = optionalString();
            else if (key == "artists" && once(seen, 16))
                track.artists = optionalList<DiscogsRelease::Artist>(&DirectReleaseReader::artist);
            else if (key == "sub_tracks" && once(seen, 32))
                track.sub_tracks = optionalList<DiscogsRelease::Track>(&DirectReleaseReader::track);
            else
                skipValue();
        });
        required(seen, 1 | 2);
    }

    // The next byte to read; it never passes `end_`, which is one past the last byte of the reply.
    const char* at_;
    const char* const end_;
    const DiscogsRecordKeys& keys_;
    // Objects and arrays open at the reading place, counted together.
    int depth_ = 0;
};

} // namespace

std::optional<DiscogsRelease> readDiscogsReleaseDirectly(const QByteArray& json, const DiscogsRecordKeys& keys)
{
    try {
        // A release read halfway is dropped with the exception, so the caller gets a complete one
        // or none. Other exceptions, such as running out of memory, pass through.
        return DirectReleaseReader(json, keys).release();
    } catch (const NotVouched&) {
        return std::nullopt;
    }
}

} // namespace quorvel
