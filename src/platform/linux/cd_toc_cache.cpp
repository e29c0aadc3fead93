#include "platform/linux/cd_toc_cache.h"

#include <algorithm>
#include <cerrno>

namespace quorvel {

CDTOCCache::Lookup CDTOCCache::lookup(const std::string& devicePath, const Key& key)
{
    {
        std::lock_guard guard(lock_);
        const auto it = tocs_.find(key);
        if (it != tocs_.end())
            return it->second;
    }
    std::int32_t error = 0;
    std::optional<std::vector<std::uint8_t>> toc;
    const int fd = cd_raw_open_on(system_, devicePath.c_str(), &error);
    if (fd >= 0) {
        std::vector<std::uint8_t> buffer(kCdRawMaxTOCCapacity, 0);
        std::int64_t length = 0;
        if (cd_raw_read_toc_on(system_, fd, buffer.data(), buffer.size(), &length, &error) == 0) {
            // Keep the reply as the drive declared it; some adapters report no residual.
            const std::size_t declared = 2 + ((std::size_t(buffer[0]) << 8) | buffer[1]);
            buffer.resize(std::min(std::size_t(length), declared));
            toc = std::move(buffer);
        }
        cd_raw_close_on(system_, fd);
    }
    // A drive still spinning up, busy or just reporting the change is asked again later.
    if (!toc && (error == ENOMEDIUM || error == EAGAIN || error == EBUSY))
        return std::nullopt;
    std::lock_guard guard(lock_);
    return tocs_.emplace(key, toc).first->second;
}

void CDTOCCache::keepOnly(const std::set<Key>& present)
{
    std::lock_guard guard(lock_);
    for (auto it = tocs_.begin(); it != tocs_.end();)
        it = present.count(it->first) ? std::next(it) : tocs_.erase(it);
}

} // namespace quorvel
