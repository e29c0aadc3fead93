/*
 * Answers property reads from a table of devices and streams that tests can change while it is in
 * use. One mutex guards the table, and readers get copies, with an absent value for a wrong
 * object, a wrong selector or a property that is not set. The methods that change devices work
 * under the lock, note what changed, release it and only then fire listeners, so listener code can
 * read the new state back. The system object, devices and streams are told apart by id alone.
 */
#include "platform/virtual/virtual_audio_hardware.h"

#include <algorithm>

namespace quorvel {

VirtualAudioDevice VirtualAudioDevice::make(std::string uid, std::string name, std::uint32_t inputs,
    std::uint32_t outputs, double rate, std::uint32_t bitDepth)
{
    VirtualAudioDevice device;
    device.uid = std::move(uid);
    device.name = std::move(name);
    const AudioStreamFormat format {rate, kAudioFormatLinearPCM, kAudioFormatFlagIsSignedInteger, 0, bitDepth};
    // A direction without channels gets an empty list, which reads as "no buffers"; an absent list
    // would read as a failure. With 2 inputs and 0 outputs the lists are {2} and {}, and only an
    // input stream is made.
    device.inputChannelsPerBuffer = inputs > 0 ? std::vector<std::uint32_t> {inputs} : std::vector<std::uint32_t> {};
    device.outputChannelsPerBuffer = outputs > 0 ? std::vector<std::uint32_t> {outputs} : std::vector<std::uint32_t> {};
    if (inputs > 0) {
        // Each direction takes its own copy of the format, since only the channel count differs.
        auto f = format;
        f.channelsPerFrame = inputs;
        // The id stays unknown here and is assigned when the device is added.
        device.streams.push_back({kAudioObjectUnknown, AudioScope::input, f});
    }
    if (outputs > 0) {
        auto f = format;
        f.channelsPerFrame = outputs;
        device.streams.push_back({kAudioObjectUnknown, AudioScope::output, f});
    }
    device.nominalSampleRate = rate;
    device.bufferFrameSize = 512;
    return device;
}

// Takes no lock itself: addDevice() and updateDevice() call it with mutex_ held. Ids count up from
// 100 and are not handed out again after a removal.
AudioObjectID VirtualAudioHardware::allocateID()
{
    return nextID_++;
}

// The pointer leads into devices_, so it holds only while the caller keeps mutex_; adding or
// erasing a device may move the elements.
const VirtualAudioDevice* VirtualAudioHardware::findDevice(AudioObjectID id) const
{
    const auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == id; });
    return it == devices_.end() ? nullptr : &*it;
}

// Searches the streams of all devices, because a stream is addressed by its id without naming its
// device. The pointer is bound to mutex_ as in findDevice().
const VirtualAudioStream* VirtualAudioHardware::findStream(AudioObjectID id) const
{
    for (const auto& d : devices_)
        for (const auto& s : d.streams)
            if (s.id == id)
                return &s;
    return nullptr;
}

// The system object exists even when the table is empty.
bool VirtualAudioHardware::objectExists(AudioObjectID id) const
{
    return id == kAudioSystemObject || findDevice(id) || findStream(id);
}

AudioObjectID VirtualAudioHardware::addDevice(VirtualAudioDevice device)
{
    AudioObjectID id;
    {
        std::lock_guard lock(mutex_);
        // An id that is already taken is replaced like an unknown one, so callers must use the
        // returned id and not the one they passed in.
        if (device.id == kAudioObjectUnknown || objectExists(device.id))
            device.id = allocateID();
        for (auto& s : device.streams)
            if (s.id == kAudioObjectUnknown || objectExists(s.id))
                s.id = allocateID();
        id = device.id;
        devices_.push_back(std::move(device));
    }
    // Fired after the lock is released and the device is in the table, so a listener that reads
    // the list finds the new entry.
    listeners_.fire(kAudioSystemObject, {AudioSelector::devices});
    return id;
}

void VirtualAudioHardware::removeDevice(AudioObjectID id)
{
    std::vector<AudioObjectID> streams;
    bool wasDefault = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == id; });
        // An unknown id changes nothing and fires nothing.
        if (it == devices_.end())
            return;
        for (const auto& s : it->streams)
            streams.push_back(s.id);
        devices_.erase(it);
        // The default output must not keep naming a device that is gone; it falls back to "none".
        if (defaultOutput_ == id) {
            defaultOutput_ = kAudioObjectUnknown;
            wasDefault = true;
        }
    }
    // The device has already left the table, so a listener that reads its alive property now gets
    // an absent value, not 0.
    listeners_.fire(id, {AudioSelector::deviceIsAlive, AudioSelector::deviceHasChanged});
    listeners_.fire(kAudioSystemObject, {AudioSelector::devices});
    if (wasDefault)
        listeners_.fire(kAudioSystemObject, {AudioSelector::defaultOutputDevice});
}

// Applies the change to the stored device and finds out what to announce by comparing it with a
// copy taken before. The change function runs with mutex_ held, and that mutex is not recursive,
// so it must work on its argument only and not call back into this object.
void VirtualAudioHardware::updateDevice(AudioObjectID id, const std::function<void(VirtualAudioDevice&)>& change)
{
    std::vector<AudioSelector> changed;
    std::vector<AudioObjectID> changedStreams;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == id; });
        if (it == devices_.end())
            return;
        const VirtualAudioDevice before = *it;
        change(*it);
        auto& after = *it;
        // The id is restored in case the change touched it, since listeners and callers know the
        // device by it.
        after.id = id;
        // Streams that the change added without an id get one before the comparison below, which
        // goes by stream id.
        for (auto& s : after.streams)
            if (s.id == kAudioObjectUnknown)
                s.id = allocateID();

        // One selector is noted per differing property. Going from 48000 to 44100 with nothing
        // else touched gives a list of just nominalSampleRate; a change that alters nothing gives
        // an empty list and no event.
        if (before.uid != after.uid)
            changed.push_back(AudioSelector::deviceUID);
        if (before.name != after.name)
            changed.push_back(AudioSelector::name);
        // Both directions share one selector, so changing inputs and outputs together is announced
        // once.
        if (before.inputChannelsPerBuffer != after.inputChannelsPerBuffer
            || before.outputChannelsPerBuffer != after.outputChannelsPerBuffer)
            changed.push_back(AudioSelector::streamConfiguration);
        if (before.inputChannelNames != after.inputChannelNames)
            changed.push_back(AudioSelector::elementName);
        if (before.preferredStereoPair != after.preferredStereoPair)
            changed.push_back(AudioSelector::preferredChannelsForStereo);
        if (before.nominalSampleRate != after.nominalSampleRate)
            changed.push_back(AudioSelector::nominalSampleRate);
        if (before.bufferFrameSize != after.bufferFrameSize)
            changed.push_back(AudioSelector::bufferFrameSize);
        if (before.variableBufferFrameSize != after.variableBufferFrameSize)
            changed.push_back(AudioSelector::usesVariableBufferFrameSizes);
        if (before.isAlive != after.isAlive)
            changed.push_back(AudioSelector::deviceIsAlive);

        // The stream list counts as changed when ids, scopes or their order differ. A new format
        // on an existing stream does not count here.
        std::vector<std::pair<AudioObjectID, AudioScope>> beforeIDs, afterIDs;
        for (const auto& s : before.streams)
            beforeIDs.emplace_back(s.id, s.scope);
        for (const auto& s : after.streams)
            afterIDs.emplace_back(s.id, s.scope);
        if (beforeIDs != afterIDs)
            changed.push_back(AudioSelector::streams);
        for (const auto& s : after.streams) {
            const auto old = std::find_if(before.streams.begin(), before.streams.end(),
                [&](const auto& b) { return b.id == s.id; });
            // Only streams that were there before are compared; a new one is announced through the
            // device's stream list.
            if (old != before.streams.end() && old->physicalFormat != s.physicalFormat)
                changedStreams.push_back(s.id);
        }
    }
    // The device's changes go out in one call, while formats are fired per stream below because
    // each stream is an object of its own.
    if (!changed.empty())
        listeners_.fire(id, changed);
    for (const auto stream : changedStreams)
        listeners_.fire(stream, {AudioSelector::physicalFormat});
}

// Takes the id as given, without looking it up, and fires even when the value stays the same.
void VirtualAudioHardware::setDefaultOutputDevice(AudioObjectID device)
{
    {
        std::lock_guard lock(mutex_);
        defaultOutput_ = device;
    }
    listeners_.fire(kAudioSystemObject, {AudioSelector::defaultOutputDevice});
}

// Affects the reads made through property addresses, readObjectList() for the device list and
// readObject(). deviceIDs() and defaultOutputDevice() still answer, and no listener is fired.
void VirtualAudioHardware::setDeviceListReadable(bool readable)
{
    std::lock_guard lock(mutex_);
    deviceListReadable_ = readable;
}

// Checked when a listener is added, so those already registered stay in place.
void VirtualAudioHardware::setRegistrationStatus(AudioSelector selector, std::int32_t status)
{
    std::lock_guard lock(mutex_);
    registrationStatus_[selector] = status;
}

// Returns a copy that the caller can inspect without the lock; later updates do not reach it.
std::optional<VirtualAudioDevice> VirtualAudioHardware::device(AudioObjectID id) const
{
    std::lock_guard lock(mutex_);
    const auto* d = findDevice(id);
    return d ? std::optional<VirtualAudioDevice>(*d) : std::nullopt;
}

std::vector<AudioObjectID> VirtualAudioHardware::deviceIDs() const
{
    std::lock_guard lock(mutex_);
    std::vector<AudioObjectID> ids;
    for (const auto& d : devices_)
        ids.push_back(d.id);
    return ids;
}

AudioObjectID VirtualAudioHardware::defaultOutputDevice() const
{
    std::lock_guard lock(mutex_);
    return defaultOutput_;
}

// Tells whether an object has a property, which is not quite whether a read succeeds. The object's
// kind is settled first, in the order system, stream, device, because each kind has its own
// selectors.
bool VirtualAudioHardware::hasProperty(AudioObjectID object, const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    if (object == kAudioSystemObject)
        return address.selector == AudioSelector::devices || address.selector == AudioSelector::defaultOutputDevice;
    // The format is the one property a stream has, and only while it is set.
    if (const auto* s = findStream(object))
        return address.selector == AudioSelector::physicalFormat && s->physicalFormat.has_value();
    const auto* d = findDevice(object);
    if (!d)
        return false;
    switch (address.selector) {
    case AudioSelector::deviceUID:
        return d->uid.has_value();
    case AudioSelector::name:
        return d->name.has_value();
    case AudioSelector::elementName:
        // Channel names are looked up by the address's element, so with names for channels 1 and
        // 2, element 3 has no name.
        return address.scope == AudioScope::input && d->inputChannelNames.count(address.element) > 0;
    case AudioSelector::preferredChannelsForStereo:
        return d->preferredStereoPair.has_value();
    // These belong to the system object or to a stream, never to a device.
    case AudioSelector::devices:
    case AudioSelector::defaultOutputDevice:
    case AudioSelector::physicalFormat:
        return false;
    // The remaining selectors count as present even when their value is absent. A device without a
    // nominal rate thus has the property, but readFloat64() returns nothing, which is how a
    // failing read is simulated.
    default:
        return true;
    }
}

std::optional<std::vector<AudioObjectID>> VirtualAudioHardware::readObjectList(AudioObjectID object,
    const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    if (object == kAudioSystemObject && address.selector == AudioSelector::devices) {
        // A failed read is absent, unlike an empty list, which means that there are no devices.
        if (!deviceListReadable_)
            return std::nullopt;
        std::vector<AudioObjectID> ids;
        for (const auto& d : devices_)
            ids.push_back(d.id);
        return ids;
    }
    const auto* d = findDevice(object);
    if (!d || address.selector != AudioSelector::streams)
        return std::nullopt;
    std::vector<AudioObjectID> ids;
    // Only streams of the asked scope are listed. A device with one input and one output stream
    // gives one id for the input scope, and an empty list when no stream matches.
    for (const auto& s : d->streams)
        if (s.scope == address.scope)
            ids.push_back(s.id);
    return ids;
}

std::optional<AudioObjectID> VirtualAudioHardware::readObject(AudioObjectID object,
    const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    // The default output shares the readable switch with the device list. Without a default the
    // read still succeeds and gives kAudioObjectUnknown.
    if (object != kAudioSystemObject || address.selector != AudioSelector::defaultOutputDevice || !deviceListReadable_)
        return std::nullopt;
    return defaultOutput_;
}

std::optional<std::vector<std::uint32_t>> VirtualAudioHardware::readChannelsPerBuffer(AudioObjectID object,
    const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    const auto* d = findDevice(object);
    if (!d || address.selector != AudioSelector::streamConfiguration)
        return std::nullopt;
    if (address.scope == AudioScope::input)
        return d->inputChannelsPerBuffer;
    if (address.scope == AudioScope::output)
        return d->outputChannelsPerBuffer;
    // Only the input and output scopes carry a buffer layout.
    return std::nullopt;
}

std::optional<std::string> VirtualAudioHardware::readText(AudioObjectID object, const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    const auto* d = findDevice(object);
    if (!d)
        return std::nullopt;
    switch (address.selector) {
    case AudioSelector::deviceUID:
        // Passed on as stored, so an absent text reads as a failure.
        return d->uid;
    case AudioSelector::name:
        return d->name;
    case AudioSelector::elementName: {
        // Names are kept for input channels only.
        if (address.scope != AudioScope::input)
            return std::nullopt;
        const auto it = d->inputChannelNames.find(address.element);
        return it == d->inputChannelNames.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> VirtualAudioHardware::readChannelNumberPair(
    AudioObjectID object, const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    const auto* d = findDevice(object);
    if (!d || address.selector != AudioSelector::preferredChannelsForStereo)
        return std::nullopt;
    // Absent when the device has no preferred pair; the numbers are one-based and are not checked
    // against the channel count.
    return d->preferredStereoPair;
}

std::optional<double> VirtualAudioHardware::readFloat64(AudioObjectID object, const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    const auto* d = findDevice(object);
    if (!d || address.selector != AudioSelector::nominalSampleRate)
        return std::nullopt;
    return d->nominalSampleRate;
}

std::optional<std::uint32_t> VirtualAudioHardware::readUInt32(AudioObjectID object,
    const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    const auto* d = findDevice(object);
    if (!d)
        return std::nullopt;
    switch (address.selector) {
    case AudioSelector::bufferFrameSize:
        return d->bufferFrameSize;
    case AudioSelector::usesVariableBufferFrameSizes:
        return d->variableBufferFrameSize;
    case AudioSelector::deviceIsAlive:
        // Optional too: 0 is a successful read of a dead device, absent is a failed read.
        return d->isAlive;
    default:
        return std::nullopt;
    }
}

std::optional<AudioStreamFormat> VirtualAudioHardware::readStreamFormat(AudioObjectID object,
    const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    // Looked up among streams only, so a device id gives nothing here.
    const auto* s = findStream(object);
    if (!s || address.selector != AudioSelector::physicalFormat)
        return std::nullopt;
    return s->physicalFormat;
}

// Checks run in a fixed order: a missing object, then the status set for the selector, then a
// missing queue or block. With a status of -50 set for the devices selector, registering for it on
// the system object returns -50 and adds nothing.
std::int32_t VirtualAudioHardware::addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
    const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block)
{
    {
        std::lock_guard lock(mutex_);
        if (!objectExists(object))
            return kAudioHardwareBadObjectError;
        if (const auto it = registrationStatus_.find(address.selector);
            it != registrationStatus_.end() && it->second != kAudioHardwareNoError)
            return it->second;
    }
    if (!queue || !block)
        return kAudioHardwareIllegalOperationError;
    // Called after mutex_ is released, like the other calls into the registry.
    listeners_.add(object, address, queue, block);
    return kAudioHardwareNoError;
}

std::int32_t VirtualAudioHardware::removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
    const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block)
{
    // Removal works even after the object is gone, so nothing stays registered.
    return listeners_.remove(object, address, queue, block) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

} // namespace quorvel
