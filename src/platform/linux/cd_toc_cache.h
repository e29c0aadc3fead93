#pragma once

#include "native/cd_raw.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

// Linux keeps no copy of a disc's full TOC. This reads it once per insertion (device
// name and disk sequence) and keeps it, so later discoveries report the bytes of the
// first sighting, as a registry would. Safe from any thread.
class CDTOCCache {
public:
    using Key = std::pair<std::string, std::uint64_t>;
    // The medium's TOC: present bytes, absent after a permanent refusal (kept, not asked
    // again), or nothing at all while the drive is not ready (asked again next time).
    using Lookup = std::optional<std::optional<std::vector<std::uint8_t>>>;

    explicit CDTOCCache(const cd_raw_system* system = nullptr) : system_(system) {}

    Lookup lookup(const std::string& devicePath, const Key& key);
    // Forgets every insertion not in `present`.
    void keepOnly(const std::set<Key>& present);

private:
    const cd_raw_system* system_;
    std::mutex lock_;
    std::map<Key, std::optional<std::vector<std::uint8_t>>> tocs_;
};

} // namespace quorvel
