// The streaming waveform-cache parser: the same answer whole or in small pieces, and a cache it
// accepts is written and read back unchanged.

#include "capture/media/waveform_cache.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the piece size of the streamed read.
    const std::size_t piece = std::size_t(data[0] % 61) + 1;
    const QByteArray bytes = fuzz::bytesOf(data + 1, size - 1);

    const std::optional<WaveformCache> whole = WaveformCache::decode(bytes);
    std::size_t at = 0;
    const std::optional<WaveformCache> streamed = WaveformCache::decode([&](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min({piece, capacity, std::size_t(bytes.size()) - at});
        std::memcpy(buffer, bytes.constData() + at, n);
        at += n;
        return n;
    });
    FUZZ_CHECK(whole == streamed);
    if (!whole)
        return 0;
    const QByteArray written = whole->encode();
    const std::optional<WaveformCache> again = WaveformCache::decode(written);
    FUZZ_CHECK(again == whole);
    FUZZ_CHECK(again->encode() == written);
    return 0;
}
