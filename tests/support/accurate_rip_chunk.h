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

} // namespace quorvel::test
