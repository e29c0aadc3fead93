// The cache file's JSON, written and read as a stream: a long master's cache holds a hundred thousand
// peaks or more, and a document tree of them costs about 50 times the 8 bytes a peak needs.
//
// The bytes are those of the program's JSON writer (platform/json_writer.h) for the same record: keys
// sorted, no white space, "/" escaped, a whole number up to 2^53 as an integer, other numbers in their
// shortest form. The reader takes any JSON the tree parser took: keys in any order, white space, an
// optional UTF-8 byte order mark, members it does not know, and the last of repeated keys.

#include "capture/media/waveform_cache.h"
#include "platform/json_integer.h"

#include <QByteArray>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
// Whole numbers up to this magnitude are written as integers, as QJsonValue keeps them.
constexpr double kLargestExactInteger = 9007199254740992.0;
// A damaged file can announce any frame count: reserve no more than this many peaks up front.
constexpr std::int64_t kLargestReservation = std::int64_t(1) << 22;
// As deep as the tree parser went.
constexpr std::size_t kMaxNesting = 1024;

// The double whose shortest text is the float's shortest text, so a cache of one-hour masters stays
// small ("0.5", not "0.500000001...") and still decodes to the same float.
double compactNumber(float value)
{
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double parsed = 0.0;
    const auto read = std::from_chars(text, written.ptr, parsed);
    if (written.ec != std::errc() || read.ec != std::errc() || static_cast<float>(parsed) != value)
        return static_cast<double>(value);
    return parsed;
}

class ChunkWriter {
public:
    explicit ChunkWriter(const WaveformCache::ByteSink& sink)
        : sink_(sink)
    {
        buffer_.reserve(kChunkBytes);
    }

    void append(const char* text, std::size_t size)
    {
        buffer_.append(text, size);
        if (buffer_.size() >= kChunkBytes - 256)
            flush();
    }
    void append(std::string_view text) { append(text.data(), text.size()); }

    void integer(std::int64_t value)
    {
        char text[24];
        const auto result = std::to_chars(text, text + sizeof text, value);
        append(text, std::size_t(result.ptr - text));
    }

    void number(double value)
    {
        if (!std::isfinite(value)) {
            append("null");
        } else if (std::trunc(value) == value && std::abs(value) <= kLargestExactInteger) {
            integer(static_cast<std::int64_t>(value));
        } else {
            char text[32];
            const auto result = std::to_chars(text, text + sizeof text, value);
            append(text, std::size_t(result.ptr - text));
        }
    }

    void string(const QString& value)
    {
        append("\"");
        const QByteArray utf8 = value.toUtf8();
        for (const char ch : utf8) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"': append("\\\""); break;
            case '\\': append("\\\\"); break;
            case '/': append("\\/"); break;
            case '\b': append("\\b"); break;
            case '\f': append("\\f"); break;
            case '\n': append("\\n"); break;
            case '\r': append("\\r"); break;
            case '\t': append("\\t"); break;
            default:
                if (c < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                    append(escaped, sizeof escaped);
                } else {
                    append(&ch, 1);
                }
            }
        }
        append("\"");
    }

    void flush()
    {
        if (!buffer_.empty())
            sink_(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

private:
    const WaveformCache::ByteSink& sink_;
    std::string buffer_;
};

// A JSON reader that pulls bytes from the source one buffer at a time and stores only what the cache
// keeps. Any syntax error or a value of the wrong kind makes the whole record unreadable.
class CacheParser {
public:
    explicit CacheParser(const WaveformCache::ByteSource& source)
        : source_(source)
        , buffer_(new char[kChunkBytes])
    {
    }

    std::optional<WaveformCache> parse()
    {
        if (!fill())
            return std::nullopt;
        skipByteOrderMark();
        if (!root())
            return std::nullopt;
        skipSpace();
        if (!atEnd())
            return std::nullopt;
        if (!version_ || !frameCount_ || !framesPerPeak_ || !masterPath_ || !peaksValid_)
            return std::nullopt;
        WaveformCache cache;
        cache.version = *version_;
        cache.masterPath = QString::fromUtf8(masterPath_->data(), qsizetype(masterPath_->size()));
        cache.frameCount = *frameCount_;
        cache.framesPerPeak = *framesPerPeak_;
        cache.peaks = std::move(peaks_);
        return cache;
    }

private:
    enum class Field { other, version, frameCount, framesPerPeak, masterPath, peaks, minimum, maximum };

    // --- bytes ---

    bool fill()
    {
        if (position_ < size_)
            return true;
        if (exhausted_)
            return false;
        position_ = 0;
        size_ = source_(buffer_.get(), kChunkBytes);
        if (size_ == 0)
            exhausted_ = true;
        return size_ > 0;
    }

    bool atEnd() { return !fill(); }

    // The next byte without taking it; -1 at the end.
    int peek() { return fill() ? static_cast<unsigned char>(buffer_[position_]) : -1; }
    int take()
    {
        const int c = peek();
        if (c >= 0)
            ++position_;
        return c;
    }

    void skipSpace()
    {
        for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek())
            ++position_;
    }

    bool expect(char wanted)
    {
        skipSpace();
        return take() == wanted;
    }

    void skipByteOrderMark()
    {
        if (peek() != 0xEF)
            return;
        ++position_;
        if (take() != 0xBB || take() != 0xBF)
            failed_ = true;
    }

    bool literal(const char* rest)
    {
        for (; *rest != 0; ++rest)
            if (take() != static_cast<unsigned char>(*rest))
                return false;
        return true;
    }

    // --- values ---

    // A string after its opening quote, decoded to UTF-8 into `out` when given; false on bad syntax.
    bool string(std::string* out)
    {
        for (;;) {
            const int c = take();
            if (c < 0x20)
                return false; // end of input or a raw control character
            if (c == '"')
                return true;
            if (c != '\\') {
                if (out)
                    out->push_back(char(c));
                continue;
            }
            const int e = take();
            char plain = 0;
            switch (e) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                std::uint32_t unit = 0;
                if (!hex4(unit))
                    return false;
                if (unit >= 0xD800 && unit < 0xDC00 && peek() == '\\') {
                    ++position_;
                    std::uint32_t low = 0;
                    if (take() != 'u' || !hex4(low))
                        return false;
                    if (low >= 0xDC00 && low < 0xE000) {
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        if (out)
                            appendUtf8(*out, 0xFFFD);
                        unit = low;
                    }
                }
                if (out)
                    appendUtf8(*out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
                continue;
            }
            default:
                return false;
            }
            if (out)
                out->push_back(plain);
        }
    }

    bool hex4(std::uint32_t& value)
    {
        for (int i = 0; i < 4; ++i) {
            const int c = take();
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                return false;
            value = value * 16 + std::uint32_t(digit);
        }
        return true;
    }

    static void appendUtf8(std::string& out, std::uint32_t code)
    {
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            out.push_back(char(0xC0 | (code >> 6)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }

    // A number in JSON's grammar; false on bad syntax or a magnitude beyond a double.
    bool number(double& value)
    {
        char text[64];
        std::size_t length = 0;
        const auto keep = [&](int c) {
            if (length == sizeof text)
                return false;
            text[length++] = char(c);
            ++position_;
            return true;
        };
        const auto digits = [&] {
            std::size_t count = 0;
            for (int c = peek(); c >= '0' && c <= '9'; c = peek(), ++count)
                if (!keep(c))
                    return std::size_t(0);
            return count;
        };
        if (peek() == '-' && !keep('-'))
            return false;
        if (peek() == '0') {
            keep('0');
        } else if (digits() == 0) {
            return false;
        }
        if (peek() == '.') {
            if (!keep('.') || digits() == 0)
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            if (!keep('e'))
                return false;
            if ((peek() == '+' || peek() == '-') && !keep(peek()))
                return false;
            if (digits() == 0)
                return false;
        }
        const auto result = std::from_chars(text, text + length, value);
        return result.ec == std::errc() && result.ptr == text + length && std::isfinite(value);
    }

    // Skips any value, nested ones included, without recursion.
    bool skipValue()
    {
        std::string open; // the closing bracket of every container entered
        for (;;) {
            skipSpace();
            const int c = peek();
            if (c == '{' || c == '[') {
                ++position_;
                const char close = c == '{' ? '}' : ']';
                skipSpace();
                if (peek() == close) {
                    ++position_;
                } else {
                    if (open.size() == kMaxNesting)
                        return false;
                    open.push_back(close);
                    if (close == '}' && !memberName())
                        return false;
                    continue;
                }
            } else if (c == '"') {
                ++position_;
                if (!string(nullptr))
                    return false;
            } else if (c == 't' || c == 'f' || c == 'n') {
                ++position_;
                if (!literal(c == 't' ? "rue" : c == 'f' ? "alse" : "ull"))
                    return false;
            } else {
                double ignored = 0.0;
                if (!number(ignored))
                    return false;
            }
            // A value is complete: close containers or go on to the next element.
            for (;;) {
                if (open.empty())
                    return true;
                skipSpace();
                const int next = take();
                if (next == open.back()) {
                    open.pop_back();
                    continue;
                }
                if (next != ',' || (open.back() == '}' && !memberName()))
                    return false;
                break;
            }
        }
    }

    // A member's name and its colon, skipped.
    bool memberName()
    {
        skipSpace();
        return take() == '"' && string(nullptr) && expect(':');
    }

    Field key()
    {
        static constexpr std::pair<std::string_view, Field> kNames[] = {{"version", Field::version},
            {"frameCount", Field::frameCount}, {"framesPerPeak", Field::framesPerPeak},
            {"masterPath", Field::masterPath}, {"peaks", Field::peaks}, {"minimum", Field::minimum},
            {"maximum", Field::maximum}};
        std::string name;
        if (take() != '"' || !string(&name)) {
            failed_ = true;
            return Field::other;
        }
        for (const auto& [text, field] : kNames)
            if (name == text)
                return field;
        return Field::other;
    }

    // An object's members, each handed to `member` after its colon; false on bad syntax.
    template <typename Member>
    bool members(Member&& member)
    {
        if (!expect('{'))
            return false;
        skipSpace();
        if (peek() == '}') {
            ++position_;
            return true;
        }
        for (;;) {
            skipSpace();
            const Field field = key();
            if (failed_ || !expect(':'))
                return false;
            skipSpace();
            if (!member(field))
                return false;
            skipSpace();
            const int c = take();
            if (c == '}')
                return true;
            if (c != ',')
                return false;
        }
    }

    // A number, or nothing for a value of another kind (skipped); false on bad syntax.
    bool numberField(std::optional<double>& field)
    {
        field.reset();
        const int c = peek();
        if (c != '-' && (c < '0' || c > '9'))
            return skipValue();
        double value = 0.0;
        if (!number(value))
            return false;
        field = value;
        return true;
    }

    // A whole number as the program's JSON readers take it, or nothing for another value.
    bool integerField(std::optional<std::int64_t>& field)
    {
        std::optional<double> value;
        if (!numberField(value))
            return false;
        field = value ? jsonInteger(*value) : std::nullopt;
        return true;
    }

    bool peaks()
    {
        peaks_.clear();
        peaksValid_ = false;
        if (peek() != '[')
            return skipValue();
        if (frameCount_ && framesPerPeak_ && *frameCount_ > 0 && *framesPerPeak_ > 0) {
            const std::int64_t expected = *frameCount_ / *framesPerPeak_ + 1;
            peaks_.reserve(std::size_t(std::min(expected, kLargestReservation)));
        }
        ++position_;
        skipSpace();
        if (peek() == ']') {
            ++position_;
            peaksValid_ = true;
            return true;
        }
        bool valid = true;
        for (;;) {
            skipSpace();
            if (valid && peek() == '{') {
                std::optional<float> minimum;
                std::optional<float> maximum;
                const bool parsed = members([&](Field field) {
                    if (field != Field::minimum && field != Field::maximum)
                        return skipValue();
                    std::optional<float>& slot = field == Field::minimum ? minimum : maximum;
                    std::optional<double> value;
                    if (!numberField(value))
                        return false;
                    // A number no float holds (from 2^128 - 2^103 on, where rounding would give an
                    // infinity) is no peak the writer wrote, and converting it is undefined.
                    if (value && !(std::fabs(*value) < 0x1.ffffffp+127))
                        return false;
                    // + 0.0f turns -0 into 0, as the tree parser did.
                    slot = value ? std::optional<float>(static_cast<float>(*value) + 0.0f) : std::nullopt;
                    return true;
                });
                if (!parsed)
                    return false;
                if (minimum && maximum)
                    peaks_.push_back({*minimum, *maximum});
                else
                    valid = false;
            } else {
                valid = false;
                if (!skipValue())
                    return false;
            }
            skipSpace();
            const int c = take();
            if (c == ']')
                break;
            if (c != ',')
                return false;
        }
        peaksValid_ = valid;
        if (!valid)
            peaks_ = {};
        return true;
    }

    bool root()
    {
        skipSpace();
        if (peek() != '{')
            return false;
        return members([&](Field field) {
            switch (field) {
            case Field::version: return integerField(version_);
            case Field::frameCount: return integerField(frameCount_);
            case Field::framesPerPeak: return integerField(framesPerPeak_);
            case Field::masterPath:
                masterPath_.reset();
                if (peek() != '"')
                    return skipValue();
                ++position_;
                masterPath_.emplace();
                return string(&*masterPath_);
            case Field::peaks: return peaks();
            default: return skipValue();
            }
        }) && !failed_;
    }

    const WaveformCache::ByteSource& source_;
    std::unique_ptr<char[]> buffer_;
    std::size_t position_ = 0;
    std::size_t size_ = 0;
    bool exhausted_ = false;
    bool failed_ = false;

    std::optional<std::int64_t> version_;
    std::optional<std::int64_t> frameCount_;
    std::optional<std::int64_t> framesPerPeak_;
    std::optional<std::string> masterPath_;
    std::vector<WaveformPeak> peaks_;
    bool peaksValid_ = false;
};

} // namespace

void WaveformCache::encode(const ByteSink& sink) const
{
    ChunkWriter out(sink);
    out.append("{\"frameCount\":");
    out.integer(frameCount);
    out.append(",\"framesPerPeak\":");
    out.integer(framesPerPeak);
    out.append(",\"masterPath\":");
    out.string(masterPath);
    out.append(",\"peaks\":[");
    bool first = true;
    for (const WaveformPeak& peak : peaks) {
        out.append(first ? "{\"maximum\":" : ",{\"maximum\":");
        first = false;
        out.number(compactNumber(peak.maximum));
        out.append(",\"minimum\":");
        out.number(compactNumber(peak.minimum));
        out.append("}");
    }
    out.append("],\"version\":");
    out.integer(version);
    out.append("}");
    out.flush();
}

QByteArray WaveformCache::encode() const
{
    QByteArray bytes;
    encode([&](const char* data, std::size_t size) { bytes.append(data, qsizetype(size)); });
    return bytes;
}

std::optional<WaveformCache> WaveformCache::decode(const ByteSource& source)
{
    return CacheParser(source).parse();
}

std::optional<WaveformCache> WaveformCache::decode(const QByteArray& bytes)
{
    std::size_t offset = 0;
    return decode([&](char* buffer, std::size_t capacity) {
        const std::size_t count = std::min(capacity, std::size_t(bytes.size()) - offset);
        std::memcpy(buffer, bytes.constData() + offset, count);
        offset += count;
        return count;
    });
}

} // namespace quorvel
