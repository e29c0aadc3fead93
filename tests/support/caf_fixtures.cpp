/*
 * Assembles a CAF file from the fixture's fields without checking them against each other, so a
 * test can describe a damaged file as easily as a good one. Sample values are first encoded into
 * audio bytes; the file is then put together in memory, from header through chunks to trailing
 * bytes, and stored in one go. A generator supplies sample values that fit a given bit depth.
 */
#include "support/caf_fixtures.h"

#include <bit>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvel::test {

namespace {

// Writes the lowest `bytes` bytes of v, highest first: 32 in 8 bytes gives seven zeros and 0x20.
// Higher bits are dropped without notice.
void putBE(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

void putType(std::vector<std::uint8_t>& out, const std::string& type)
{
    if (type.size() != 4)
        throw std::invalid_argument("A CAF chunk type has four characters.");
    out.insert(out.end(), type.begin(), type.end());
}

void putChunk(std::vector<std::uint8_t>& out, const CafChunk& c)
{
    putType(out, c.type);
    // An override changes the stored number alone; the whole body still follows. -1 comes out as
    // eight 0xFF bytes.
    putBE(out, std::uint64_t(c.sizeOverride.value_or(std::int64_t(c.body.size()))), 8);
    out.insert(out.end(), c.body.begin(), c.body.end());
}

} // namespace

CafFixture& CafFixture::withSamples(const std::vector<std::int32_t>& values)
{
    // Rounds up to whole bytes, so 20 bits take 3. Depth and byte order are read now: set `bits`
    // and `formatFlags` before calling this, as later changes don't re-encode the audio.
    const std::uint32_t bytes = (bits + 7) / 8;
    const bool little = (formatFlags & 2) != 0;
    audio.clear();
    for (std::int32_t v : values) {
        const auto u = std::uint32_t(v);
        for (std::uint32_t i = 0; i < bytes; ++i) {
            // For 0x1234 at 16 bits the shifts are 0, 8 when little-endian (34 12) and 8, 0
            // otherwise (12 34). Negative values keep their two's complement bytes: -2 at 24 bits
            // is FE FF FF in little-endian order.
            const std::uint32_t shift = little ? 8 * i : 8 * (bytes - 1 - i);
            audio.push_back(std::uint8_t(u >> shift));
        }
    }
    return *this;
}

std::vector<std::uint8_t> CafFixture::bytes() const
{
    std::vector<std::uint8_t> out;
    putType(out, "caff");
    putBE(out, 1, 2);
    putBE(out, 0, 2);
    for (const auto& c : chunksBeforeDesc)
        putChunk(out, c);
    if (includeDesc) {
        putType(out, "desc");
        // The body's size: 8 bytes of sample rate and six 4-byte fields.
        putBE(out, 32, 8);
        putBE(out, std::bit_cast<std::uint64_t>(sampleRate), 8);
        putBE(out, formatId, 4);
        putBE(out, formatFlags, 4);
        putBE(out, bytesPerPacket.value_or((bits + 7) / 8 * channels), 4);
        putBE(out, framesPerPacket, 4);
        putBE(out, channels, 4);
        putBE(out, bits, 4);
    }
    for (const auto& c : chunksBeforeData)
        putChunk(out, c);
    if (includeData) {
        putType(out, "data");
        // The chunk's size includes the 4-byte edit count, so 8 bytes of audio store 12. An
        // override has to count them too.
        putBE(out, std::uint64_t(dataSizeOverride.value_or(std::int64_t(audio.size()) + 4)), 8);
        putBE(out, 0, 4); // edit count
        out.insert(out.end(), audio.begin(), audio.end());
    }
    for (const auto& c : chunksAfterData)
        putChunk(out, c);
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
}

void CafFixture::write(const std::filesystem::path& path) const { writeFileBytes(path, bytes()); }

std::vector<std::int32_t> cafTestSignal(std::size_t frames, std::uint32_t channels, std::uint32_t bits,
    std::uint32_t seed)
{
    // Computed in 64 bits so that a depth of 32 works as well; 16 gives 32767 and -32768. `bits`
    // must be from 1 to 32.
    const std::int64_t maxValue = (std::int64_t(1) << (bits - 1)) - 1;
    const std::int64_t minValue = -maxValue - 1;
    const std::int64_t fixed[] = { minValue, maxValue, 0, -1, 1, minValue + 1, maxValue - 1 };
    std::vector<std::int32_t> out;
    out.reserve(frames * channels);
    // The seed has 32 bits and so leaves the upper half of the constant alone. The state can't
    // become 0, a value the xorshift steps below would never leave.
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
    for (std::size_t i = 0; i < frames * channels; ++i) {
        // Counts samples, not frames: in stereo the first frame is minValue left and maxValue
        // right. A signal shorter than the list gets just its beginning.
        if (i < std::size(fixed)) {
            out.push_back(std::int32_t(fixed[i]));
            continue;
        }
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const std::uint64_t span = std::uint64_t(maxValue - minValue) + 1;
        out.push_back(std::int32_t(minValue + std::int64_t(state % span)));
    }
    return out;
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Couldn't open " + path.string());
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("Couldn't write " + path.string());
}

} // namespace quorvel::test
