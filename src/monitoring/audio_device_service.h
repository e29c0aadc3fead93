#pragma once

// The audio device catalog: reads the hardware layer for the input devices with their
// stereo pairs and the default output, and forwards change notifications. It keeps no
// device state between calls; every read goes to the hardware.

#include "platform/app_identity.h"
#include "platform/audio_device_types.h"
#include "platform/audio_hardware.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

class AudioDeviceService {
public:
    enum class Change { catalog, defaultOutput, selectedDevice };
    using ChangeHandler = std::function<void(Change)>;

    struct ListenerRegistration {
        AudioObjectID objectID = kAudioObjectUnknown;
        AudioPropertyAddress address;
        AudioListenerBlock block; // exactly as handed to the hardware, handed back for removal
    };

    explicit AudioDeviceService(std::shared_ptr<AudioHardware> hardware,
        const std::string& applicationIdentifier = kApplicationIdentifier);
    ~AudioDeviceService();
    AudioDeviceService(const AudioDeviceService&) = delete;
    AudioDeviceService& operator=(const AudioDeviceService&) = delete;

    // Called on the listener queue, never on the main thread; set it once before listening.
    void setChangeHandler(ChangeHandler handler);

    void startListening();
    void watchSelectedDevices(std::optional<AudioObjectID> input, std::optional<AudioObjectID> output);

    std::vector<AudioInputDevice> inputDevices() const;
    std::optional<AudioOutputDevice> defaultOutputDevice() const;

    // The individual reads the catalog is built from.
    std::vector<AudioObjectID> deviceIDs() const;
    std::vector<std::uint32_t> channelCounts(AudioObjectID device, AudioScope scope) const;
    std::vector<AudioObjectID> streamIDs(AudioObjectID device, AudioScope scope) const;
    std::optional<std::pair<std::int64_t, std::int64_t>> preferredStereoPair(AudioObjectID device) const;
    std::optional<AudioDeviceFormat> physicalFormat(AudioObjectID device, AudioScope scope) const;
    std::uint32_t bufferFrameSize(AudioObjectID device) const;
    std::optional<AudioInputDevice> makeInputDevice(AudioObjectID device) const;

    const AudioListenerQueue& listenerQueue() const { return *listenerQueue_; }
    const std::vector<ListenerRegistration>& globalListeners() const { return globalListeners_; }
    const std::vector<ListenerRegistration>& selectedDeviceListeners() const { return selectedDeviceListeners_; }
    bool isListening() const { return isListening_; }
    AudioHardware& hardware() const { return *hardware_; }

private:
    // What the listener blocks reach through their weak reference.
    struct Sink {
        ChangeHandler changeHandler;
    };

    static void deliverChange(const std::weak_ptr<Sink>& sink, Change change);
    AudioListenerBlock makeBlock(Change change) const;
    void addListener(AudioObjectID object, const AudioPropertyAddress& address, Change change,
        std::vector<ListenerRegistration>& into);
    void addDeviceListeners(AudioObjectID device, AudioScope scope);
    void addStreamFormatListeners(AudioObjectID device, AudioScope scope);
    void removeListeners(std::vector<ListenerRegistration>& list);
    std::optional<std::string> readDeviceText(AudioObjectID device, AudioSelector selector) const;
    double nominalSampleRate(AudioObjectID device) const;
    bool isAlive(AudioObjectID device) const;

    std::shared_ptr<AudioHardware> hardware_;
    std::shared_ptr<AudioListenerQueue> listenerQueue_;
    std::vector<ListenerRegistration> globalListeners_;
    std::vector<ListenerRegistration> selectedDeviceListeners_;
    bool isListening_ = false;
    std::shared_ptr<Sink> sink_;
};

} // namespace quorvel
