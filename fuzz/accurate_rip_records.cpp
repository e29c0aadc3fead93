// dBAR record files. The disc identity is the body's own first chunk header (the case that gets
// past the layout check); the first input byte picks a mapping of physical track numbers.

#include "cd/core/accurate_rip.h"
#include "fuzz_support.h"

using namespace quorvel;

namespace {

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 14)
        return 0;
    const std::uint8_t mapping = data[0];
    const std::uint8_t* body = data + 1;
    CDAccurateRipDiscID id;
    id.trackCount = body[0];
    id.id1 = le32(body + 1);
    id.id2 = le32(body + 5);
    id.cddb = le32(body + 9);

    std::optional<std::vector<std::int64_t>> numbers;
    if (mapping != 0) {
        // A data track somewhere before the audio: every number shifted up by the byte's value.
        numbers.emplace();
        for (std::int64_t n = 1; n <= id.trackCount; ++n)
            numbers->push_back(n + (mapping & 0x7F) - ((mapping & 0x80) ? 1 : 0));
    }
    try {
        const auto records = CDAccurateRipLookup::parseRecords(fuzz::bytesOf(body, size - 1), id, numbers);
        FUZZ_CHECK(!records.empty() && records.size() % std::size_t(id.trackCount) == 0);
        CDAccurateRipLookup lookup;
        lookup.discID = id;
        lookup.status = CDAccurateRipLookup::Status::found;
        lookup.records = records;
        for (const auto& record : records) {
            FUZZ_CHECK(record.track >= 1 && record.track <= 99);
            FUZZ_CHECK(record.confidence >= 0 && record.confidence <= 255);
            lookup.match(record.track, {record.checksum, record.offsetChecksum});
        }
    } catch (const OpticalProbeError&) {
    }
    return 0;
}
