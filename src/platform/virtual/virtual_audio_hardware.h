#pragma once

// An in-memory device table behind the hardware interface. Tests (and the demo mode)
// add, remove and change devices and streams; every change fires the matching
// registered listeners on their queues, as real hardware would.

#include "platform/audio_hardware.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

struct VirtualAudioStream {
    AudioObjectID id = kAudioObjectUnknown; // assigned when 0
    AudioScope scope = AudioScope::input;
    // Absent: the stream has no readable physical format.
    std::optional<AudioStreamFormat> physicalFormat;

    bool operator==(const VirtualAudioStream&) const = default;
};

// A device; an absent optional means the property is missing or its read fails.
struct VirtualAudioDevice {
    AudioObjectID id = kAudioObjectUnknown; // assigned when 0
    std::optional<std::string> uid;
    std::optional<std::string> name;
    std::optional<std::vector<std::uint32_t>> inputChannelsPerBuffer;
    std::optional<std::vector<std::uint32_t>> outputChannelsPerBuffer;
    std::map<std::uint32_t, std::string> inputChannelNames; // by one-based channel number
    std::optional<std::pair<std::uint32_t, std::uint32_t>> preferredStereoPair; // one-based, as read
    std::optional<double> nominalSampleRate;
    std::optional<std::uint32_t> bufferFrameSize;
    std::optional<std::uint32_t> variableBufferFrameSize;
    std::optional<std::uint32_t> isAlive = 1u;
    std::vector<VirtualAudioStream> streams;

    bool operator==(const VirtualAudioDevice&) const = default;

    // A typical interface: `inputs` input channels (one buffer), one 24-bit input stream,
    // stereo output with one 24-bit output stream when `outputs` > 0.
    static VirtualAudioDevice make(std::string uid, std::string name, std::uint32_t inputs,
        std::uint32_t outputs = 0, double rate = 48000, std::uint32_t bitDepth = 24);
};

class VirtualAudioHardware final : public AudioHardware {
public:
    VirtualAudioHardware() = default;

    // Adds a device (and its streams), assigning ids left at 0; fires the device list.
    AudioObjectID addDevice(VirtualAudioDevice device);
    // Removes a device: fires its own 'livn' and 'diff' listeners, then the device list.
    void removeDevice(AudioObjectID device);
    // Changes a device in place; fires each changed property's listeners (device and streams).
    void updateDevice(AudioObjectID device, const std::function<void(VirtualAudioDevice&)>& change);
    // Sets the default output (0 for none); fires 'dOut'.
    void setDefaultOutputDevice(AudioObjectID device);
    // Makes the device list or the default-output read fail (absent) until cleared.
    void setDeviceListReadable(bool readable);
    // Makes registrations for this selector fail with the given status (0 lets them succeed).
    void setRegistrationStatus(AudioSelector selector, std::int32_t status);

    std::optional<VirtualAudioDevice> device(AudioObjectID device) const;
    std::vector<AudioObjectID> deviceIDs() const;
    AudioObjectID defaultOutputDevice() const;
    std::size_t listenerCount() const { return listeners_.count(); }
    std::size_t listenerCount(AudioObjectID object) const { return listeners_.count(object); }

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
    const VirtualAudioDevice* findDevice(AudioObjectID id) const;
    const VirtualAudioStream* findStream(AudioObjectID id) const;
    AudioObjectID allocateID();
    bool objectExists(AudioObjectID id) const;

    mutable std::mutex mutex_;
    std::vector<VirtualAudioDevice> devices_; // in device-list order
    AudioObjectID defaultOutput_ = kAudioObjectUnknown;
    AudioObjectID nextID_ = 100;
    bool deviceListReadable_ = true;
    std::map<AudioSelector, std::int32_t> registrationStatus_;
    AudioListenerRegistry listeners_;
};

} // namespace quorvel
