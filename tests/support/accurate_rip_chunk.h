#pragma once

// Builds AccurateRip record files for tests. Header-only: only the CD test programs link
// the CD core it uses.

#include "cd/core/accurate_rip.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace quorvel::test {

struct AccurateRipEntry {
    int confidence;
    std::uint32_t checksum;
    std::uint32_t offsetChecksum = 0;
};

// One record chunk: the disc's identifiers, then one entry per track in disc order.
inline QByteArray accurateRipChunk(const CDAccurateRipDiscID& id, const std::vector<AccurateRipEntry>& entries)
{
    QByteArray bytes;
    const auto put32 = [&bytes](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.append(char((value >> shift) & 0xFF));
    };
    bytes.append(char(id.trackCount));
    put32(id.id1);
    put32(id.id2);
    put32(id.cddb);
    for (const AccurateRipEntry& entry : entries) {
        bytes.append(char(entry.confidence));
        put32(entry.checksum);
        put32(entry.offsetChecksum);
    }
    return bytes;
}

// The disc's record file as the server sends it: one pressing listing every track's sums at
// `confidence`, v2 in the first chunk and v1 in a second one.
inline QByteArray accurateRipFile(const CDAccurateRipDiscID& id, const std::vector<CDAccurateRipChecksums>& sums,
                                  int confidence)
{
    std::vector<AccurateRipEntry> v2, v1;
    for (const CDAccurateRipChecksums& track : sums) {
        v2.push_back({confidence, track.v2, 0});
        v1.push_back({confidence, track.v1, 0});
    }
    return accurateRipChunk(id, v2) + accurateRipChunk(id, v1);
}

} // namespace quorvel::test
