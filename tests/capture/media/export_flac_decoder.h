#pragma once

// Test-side reading of exported FLAC files (support/flac_decoding.h) and the master
// fixtures the export tests share.

#include "capture/media/caf_file.h"
#include "support/caf_fixtures.h"
#include "support/flac_decoding.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::exporttest {

using test::DecodedFlac;
using test::DecodedPicture;
using test::decodeFlac;

// Writes a stereo master with the program's own writer from right-aligned
// interleaved samples at `bits`.
inline void writeMaster(const std::filesystem::path& path, double rate, std::uint32_t bits,
                        const std::vector<std::int32_t>& samples)
{
    std::vector<std::int32_t> justified(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        justified[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(samples[i]) << (32 - bits));
    CafWriter writer;
    writer.open(path, rate, bits);
    if (writer.appendInterleaved(justified.data(), samples.size() / 2) != 0 || writer.close() != 0)
        throw std::runtime_error("test master not written");
}

// The interleaved samples of frames [first, end).
inline std::vector<std::int32_t> slice(const std::vector<std::int32_t>& samples, std::int64_t first,
                                       std::int64_t end)
{
    return {samples.begin() + first * 2, samples.begin() + end * 2};
}

} // namespace quorvel::exporttest
