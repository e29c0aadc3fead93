#pragma once

// Builds CAF files byte by byte, independently of the program's own writer, for tests of anything that
// reads side masters.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

struct CafChunk {
    std::string type; // four characters
    std::vector<std::uint8_t> body;
    std::optional<std::int64_t> sizeOverride; // stored instead of body.size()
};

struct CafFixture {
    double sampleRate = 44100.0;
    std::uint32_t formatId = 0x6C70636D; // 'lpcm'
    std::uint32_t formatFlags = 2;       // little-endian signed integer
    std::optional<std::uint32_t> bytesPerPacket; // default: channels × bytes per sample
    std::uint32_t framesPerPacket = 1;
    std::uint32_t channels = 2;
    std::uint32_t bits = 16;

    bool includeDesc = true;
    bool includeData = true;
    std::vector<CafChunk> chunksBeforeDesc;
    std::vector<CafChunk> chunksBeforeData;
    std::vector<CafChunk> chunksAfterData;
    std::optional<std::int64_t> dataSizeOverride; // e.g. -1 for an open-ended 'data' chunk
    std::vector<std::uint8_t> audio;              // the bytes after the edit count
    std::vector<std::uint8_t> trailing;           // raw bytes after everything

    // Encodes right-aligned sample values at `bits`, in the byte order the flags give.
    CafFixture& withSamples(const std::vector<std::int32_t>& values);

    std::vector<std::uint8_t> bytes() const;
    void write(const std::filesystem::path& path) const;
};

// Interleaved right-aligned samples: extremes first (full-scale negative and positive, zero, -1, 1),
// then a deterministic pseudo-random run filling the range of `bits`.
std::vector<std::int32_t> cafTestSignal(std::size_t frames, std::uint32_t channels, std::uint32_t bits,
    std::uint32_t seed = 1);

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

} // namespace quorvel::test
