/*
 * Assembles a hardware catalog, an audio system and a permission check into one AudioEnvironment,
 * over ALSA or in memory. In both forms the audio system finds a device by asking the catalog for
 * its id: ALSA gets a PCM name, the virtual system a full device description. The ALSA callbacks
 * share ownership of the catalog, while the virtual resolvers only watch it, so there the
 * environment's pointers keep it alive.
 */
#include "app/audio_environment_factory.h"

#include "platform/linux/alsa_hardware.h"
#include "platform/linux/alsa_io.h"
#include "platform/linux/alsa_permission.h"
#include "platform/virtual/virtual_audio_hardware.h"
#include "platform/virtual/virtual_audio_io.h"
#include "platform/virtual/virtual_audio_permission.h"

#include <numeric>

namespace quorvel {

AudioEnvironment makeLinuxAudioEnvironment(WorkingRateLookup workingRate)
{
    auto hardware = std::make_shared<AlsaAudioHardware>(std::move(workingRate));
    // The I/O layer opens a device by the PCM name the catalog listed it under, so a start
    // opens exactly the device the user chose; an id the catalog does not know opens nothing.
    audio::alsa::AlsaOptions options;
    // The captured shared_ptr keeps the catalog alive for as long as the audio system holds these
    // callbacks.
    const auto pcmFor = [hardware](audio::DeviceId id) { return hardware->pcmName(id).value_or(std::string()); };
    options.capturePcm = pcmFor;
    options.playbackPcm = pcmFor;

    AudioEnvironment environment;
    environment.hardware = hardware;
    environment.audioSystem = std::make_shared<audio::alsa::AlsaAudioSystem>(std::move(options));
    environment.permission = std::make_shared<AlsaAudioPermission>();
    return environment;
}

void connectVirtualAudioSystem(audio::VirtualAudioSystem& system, const std::shared_ptr<VirtualAudioHardware>& hardware)
{
    // Weak, so that the resolvers do not prolong the catalog's life; once it is gone, both answer
    // nullopt for every id.
    std::weak_ptr<VirtualAudioHardware> weak = hardware;
    auto inputs = [weak](audio::DeviceId id) -> std::optional<audio::VirtualInputDevice> {
        const auto catalog = weak.lock();
        const auto device = catalog ? catalog->device(id) : std::nullopt;
        // A device whose alive state is unknown is treated like a dead one and does not resolve.
        if (!device || device->isAlive.value_or(0) == 0 || !device->inputChannelsPerBuffer)
            return std::nullopt;
        const auto& buffers = *device->inputChannelsPerBuffer;
        // The catalog lists channels per buffer, the input wants one total: buffers of 2 and 1
        // channels give 3. A total of 0 means there is nothing to capture, so the device does not
        // resolve as an input.
        const std::uint32_t channels = std::accumulate(buffers.begin(), buffers.end(), 0u);
        if (channels == 0)
            return std::nullopt;
        audio::VirtualInputDevice input;
        input.id = id;
        // Read from the catalog at each call, so a changed rate or buffer size shows in the next
        // lookup. An unknown rate becomes 0.0, an unknown buffer size 512 frames.
        input.nominalRate = device->nominalSampleRate.value_or(0.0);
        input.channels = channels;
        input.blockFrames = device->bufferFrameSize.value_or(512);
        return input;
    };
    auto outputs = [weak](audio::DeviceId id) -> std::optional<audio::VirtualOutputDevice> {
        const auto catalog = weak.lock();
        const auto device = catalog ? catalog->device(id) : std::nullopt;
        if (!device || device->isAlive.value_or(0) == 0 || !device->outputChannelsPerBuffer)
            return std::nullopt;
        audio::VirtualOutputDevice output;
        output.id = id;
        output.nominalRate = device->nominalSampleRate.value_or(0.0);
        output.blockFrames = device->bufferFrameSize.value_or(512);
        return output;
    };
    system.setDeviceResolvers(std::move(inputs), std::move(outputs));
}

AudioEnvironment makeVirtualAudioEnvironment(VirtualAudioClocking clocking, bool withDemoDevices)
{
    auto hardware = std::make_shared<VirtualAudioHardware>();
    auto system = std::make_shared<audio::VirtualAudioSystem>(clocking == VirtualAudioClocking::simulated
            ? audio::VirtualAudioSystem::Clocking::Simulated
            : audio::VirtualAudioSystem::Clocking::RealTime);
    // Connecting while the catalog is still empty is enough: the resolvers look a device up when
    // they are called, so devices added later are found too.
    connectVirtualAudioSystem(*system, hardware);
    auto permission = std::make_shared<VirtualAudioPermission>(MicrophonePermission::authorized);

    if (withDemoDevices) {
        hardware->addDevice(VirtualAudioDevice::make(kVirtualInputUID, kVirtualInputName, 2));
        auto output = VirtualAudioDevice::make(kVirtualOutputUID, kVirtualOutputName, 0, 2);
        // The catalog assigns the id, so the default output can be set only after the device has
        // been added.
        const AudioObjectID outputID = hardware->addDevice(std::move(output));
        hardware->setDefaultOutputDevice(outputID);
    }

    AudioEnvironment environment;
    // The same three objects go in twice, under the general fields and under the virtual ones. The
    // copies come first because the moves below empty the local pointers. A set virtualHardware
    // also tells userSettings to use the virtual settings group.
    environment.hardware = hardware;
    environment.audioSystem = system;
    environment.permission = permission;
    environment.virtualHardware = std::move(hardware);
    environment.virtualAudioSystem = std::move(system);
    environment.virtualPermission = std::move(permission);
    return environment;
}

AudioEnvironment makeAudioEnvironment(AudioBackendKind kind, WorkingRateLookup workingRate)
{
    // The working rate lookup serves only the ALSA catalog and is dropped here.
    if (kind == AudioBackendKind::virtualDevices)
        return makeVirtualAudioEnvironment(VirtualAudioClocking::realTime, true);
    return makeLinuxAudioEnvironment(std::move(workingRate));
}

} // namespace quorvel
