#pragma once

// The hardware abstraction over ALSA and udev.
//
// Devices: every capture PCM of a sound card (a "hw" device) is an input device whose
// UID is "hw:CARD=<card id>,DEV=<device>", the ALSA name that opens it, stable across
// reboots; the "default" PCM (the desktop's sound server, or dmix) is the one output
// device, with UID "default". Each device has one stream in its scope.
// Changes: a udev monitor on the "sound" subsystem raises the device list and the
// listeners of the devices on the card; the default output never changes identity.

#include "platform/audio_hardware.h"
#include "platform/linux/udev_sound_monitor.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

namespace alsa {

// What the kernel reports in /proc/asound/card<N>/pcm<D>c/sub0/hw_params while a PCM runs.
struct RunningConfiguration {
    std::string format; // "S32_LE"
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t periodSize = 0;
    std::uint32_t bufferSize = 0;

    bool operator==(const RunningConfiguration&) const = default;
};

// Absent when the PCM is closed or the text is not a complete configuration.
std::optional<RunningConfiguration> parseHwParams(const std::string& text);

// "hw:CARD=<card id>,DEV=<device>".
std::string deviceUID(const std::string& cardID, int device);

// The display name: the card's name, with the PCM's own name when the card has several capture PCMs.
std::string deviceName(const std::string& cardName, const std::string& pcmName, int device, bool cardHasSeveral);

// One channel map the driver offers: its positions (SND_CHMAP_*), channel 1 first.
using ChannelMap = std::vector<std::uint32_t>;

// The map for exactly `channels` channels, if the driver offers one.
std::optional<ChannelMap> mapForChannels(const std::vector<ChannelMap>& offered, std::uint32_t channels);

// One name per channel from a map; absent for unknown or unused positions.
std::vector<std::optional<std::string>> channelNames(const ChannelMap& map);

// The one-based (front left, front right) channel numbers when the map has both.
std::optional<std::pair<std::uint32_t, std::uint32_t>> preferredStereoPair(const ChannelMap& map);

// The physical format a named ALSA sample format gives ("S24_3LE" → 24-bit integer).
std::optional<AudioStreamFormat> streamFormat(const std::string& formatName, double rate, std::uint32_t channels);

// The deepest signed integer format among the supported ones (by significant bits;
// little-endian first at equal depth), absent when there is none.
std::optional<std::string> deepestSignedIntegerFormat(const std::vector<std::string>& supported);

// The format a device that is not running reports as physical: the deepest signed integer one,
// else (a float-only device) the deepest float one, so callers see what the device really offers.
std::optional<std::string> idlePhysicalFormat(const std::vector<std::string>& supported);

// The rate a device that is not running works at: the saved rate when the device
// supports it, else 48 kHz when supported, else the supported rate nearest 48 kHz; 0 with none.
double workingSampleRate(std::optional<double> saved, const std::vector<std::uint32_t>& supported);

// The period a device that is not running works with: 512 frames within the device's range.
std::uint32_t workingPeriodSize(std::uint32_t minimum, std::uint32_t maximum);

} // namespace alsa

class AlsaAudioHardware final : public AudioHardware {
public:
    explicit AlsaAudioHardware(WorkingRateLookup workingRate = {});
    ~AlsaAudioHardware() override;

    // The ALSA PCM name of an input or output device ("hw:CARD=…,DEV=…" or "default").
    std::optional<std::string> pcmName(AudioObjectID device) const;
    // False when udev cannot be watched here: listeners then install but never fire.
    bool isWatchingCards() const;
    // What the udev monitor calls for every "sound" event (public to replay captured events):
    // a whole-card event makes the probes stale and raises the device list and the
    // listeners of the card's devices and streams.
    void handleCardEvent(const UdevSoundEvent& event);

    bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) const override;
    std::optional<std::vector<AudioObjectID>> readObjectList(AudioObjectID object,
        const AudioPropertyAddress& address) const override;
    std::optional<AudioObjectID> readObject(AudioObjectID object, const AudioPropertyAddress& address) const override;
    std::optional<std::vector<std::uint32_t>> readChannelsPerBuffer(AudioObjectID object,
        const AudioPropertyAddress& address) const override;
    std::optional<std::string> readText(AudioObjectID object, const AudioPropertyAddress& address) const override;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> readChannelNumberPair(AudioObjectID object,
        const AudioPropertyAddress& address) const override;
    std::optional<double> readFloat64(AudioObjectID object, const AudioPropertyAddress& address) const override;
    std::optional<std::uint32_t> readUInt32(AudioObjectID object, const AudioPropertyAddress& address) const override;
    std::optional<AudioStreamFormat> readStreamFormat(AudioObjectID object,
        const AudioPropertyAddress& address) const override;
    std::int32_t addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
        const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block) override;
    std::int32_t removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
        const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block) override;

private:
    // What a probe learned of a device; kept until a card event makes it stale.
    struct Device {
        AudioObjectID id = kAudioObjectUnknown;
        AudioObjectID streamID = kAudioObjectUnknown;
        std::string uid;
        std::string name;
        bool isOutput = false;
        int card = -1; // -1 for the default output
        int device = 0;
        std::uint32_t channels = 0;
        std::vector<std::string> formats;
        std::vector<std::uint32_t> rates;
        std::uint32_t periodMin = 0;
        std::uint32_t periodMax = 0;
        std::optional<alsa::ChannelMap> channelMap;
    };
    // The catalog's view of a device at the time of a read.
    struct State {
        std::uint32_t channels = 0;
        double rate = 0;
        std::optional<AudioStreamFormat> format;
        std::uint32_t periodSize = 0;
    };

    void refreshIfStale() const;
    void enumerate() const;
    std::optional<Device> probeCapture(int card, int device, const std::string& uid, const std::string& name) const;
    std::optional<Device> probeDefaultOutput() const;
    AudioObjectID idFor(const std::string& key) const;
    const Device* deviceFor(AudioObjectID id) const;
    const Device* deviceForStream(AudioObjectID id) const;
    State stateOf(const Device& device) const;
    bool objectExists(AudioObjectID id) const;

    WorkingRateLookup workingRate_;
    mutable std::recursive_mutex mutex_;
    mutable std::vector<Device> devices_;        // the last enumeration, in card order
    mutable std::map<std::string, Device> probes_; // by UID, dropped on card events
    mutable std::map<std::string, AudioObjectID> ids_; // never reused within a run
    mutable AudioObjectID nextID_ = 100;
    mutable bool stale_ = true;
    AudioListenerRegistry listeners_;
    UdevSoundMonitor monitor_;
    bool monitorTried_ = false;
};

} // namespace quorvel
