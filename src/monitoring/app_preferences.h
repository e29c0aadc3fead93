#pragma once

// The monitor's saved settings: the chosen input device, channel pair and mute state.

#include "platform/settings_store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {

inline constexpr const char* kInputDeviceUIDKey = "inputDeviceUID";
inline constexpr const char* kLeftChannelKey = "leftChannel";
inline constexpr const char* kRightChannelKey = "rightChannel";
inline constexpr const char* kMutedKey = "muted";

class AppPreferences {
public:
    explicit AppPreferences(std::shared_ptr<SettingsStore> defaults);

    std::optional<std::string> inputDeviceUID() const;
    // An absent UID removes the key.
    void setInputDeviceUID(const std::optional<std::string>& uid);

    // Both channel numbers, only when both keys exist (a value that is not a number reads as 0).
    std::optional<std::pair<std::int64_t, std::int64_t>> channelPair() const;
    // An absent pair removes both keys.
    void setChannelPair(const std::optional<std::pair<std::int64_t, std::int64_t>>& pair);

    // Absent reads as false.
    bool muted() const;
    void setMuted(bool muted);

    SettingsStore& defaults() const { return *defaults_; }

private:
    std::shared_ptr<SettingsStore> defaults_;
};

} // namespace quorvel
