/*
 * Describes the audio devices behind an AudioHardware object and reports changes in them. The
 * queries read the hardware afresh and keep nothing; a property that can't be read becomes an
 * empty list, a zero, a fallback name or an absent result. Listening is separate: startListening
 * watches the device list and the default output, while watchSelectedDevices watches the chosen
 * devices and their streams. The listener blocks run deliverChange, which finds the handler
 * through a weak reference to sink_, so they fall silent once the destructor has dropped it.
 */
#include "monitoring/audio_device_service.h"

#include <QCollator>
#include <QString>

#include <algorithm>

namespace quorvel {

namespace {

// Element 0 addresses the object as a whole; makeInputDevice passes channel numbers from 1 to
// reach single channels.
AudioPropertyAddress address(AudioSelector selector, AudioScope scope = AudioScope::global, std::uint32_t element = 0)
{
    return AudioPropertyAddress {selector, scope, element};
}

// The device properties watched on the input and on the output, in registration order.
constexpr AudioSelector kWatchedDeviceSelectors[] = {
    AudioSelector::deviceIsAlive,
    AudioSelector::streamConfiguration,
    AudioSelector::streams,
    AudioSelector::nominalSampleRate,
    AudioSelector::bufferFrameSize,
    AudioSelector::usesVariableBufferFrameSizes,
    AudioSelector::deviceHasChanged,
    AudioSelector::ioStoppedAbnormally,
};

// These two differ between a device's input and output side, so they are watched in the side's own
// scope and the rest in the global one.
bool isScoped(AudioSelector selector)
{
    return selector == AudioSelector::streamConfiguration || selector == AudioSelector::streams;
}

} // namespace

AudioDeviceService::AudioDeviceService(std::shared_ptr<AudioHardware> hardware, const std::string& applicationIdentifier)
    : hardware_(std::move(hardware))
    , listenerQueue_(std::make_shared<AudioListenerQueue>(applicationIdentifier + ".device-events"))
    , sink_(std::make_shared<Sink>())
{
}

AudioDeviceService::~AudioDeviceService()
{
    // Listeners go before the sink, so that just the blocks already queued are left to deal with.
    // Removal still needs the queue they were registered with.
    removeListeners(globalListeners_);
    removeListeners(selectedDeviceListeners_);
    // Blocks already queued hold only a weak reference; once the sink is gone and the
    // queue has stopped, none can reach the handler.
    sink_.reset();
    listenerQueue_->shutdown();
}

void AudioDeviceService::setChangeHandler(ChangeHandler handler)
{
    sink_->changeHandler = std::move(handler);
}

void AudioDeviceService::deliverChange(const std::weak_ptr<Sink>& weakSink, Change change)
{
    // The locked reference keeps the sink alive until the handler returns, even if the service
    // drops its own meanwhile. With no handler set, the change is ignored.
    if (const auto sink = weakSink.lock(); sink && sink->changeHandler)
        sink->changeHandler(change);
}

AudioListenerBlock AudioDeviceService::makeBlock(Change change) const
{
    // The block captures this weak copy and not the service, because it may still sit in the queue
    // after the service is gone.
    std::weak_ptr<Sink> weakSink = sink_;
    return makeListenerBlock([weakSink, change] { deliverChange(weakSink, change); });
}

void AudioDeviceService::addListener(AudioObjectID object, const AudioPropertyAddress& addr, Change change,
    std::vector<ListenerRegistration>& into)
{
    auto block = makeBlock(change);
    // A listener that could not be registered is left out of the list, so removeListeners takes
    // back exactly what was added. The remaining properties are still watched.
    if (hardware_->addPropertyListener(object, addr, listenerQueue_, block) != kAudioHardwareNoError)
        return;
    // The block is kept because removal has to name the same object, address and block as the
    // registration.
    into.push_back(ListenerRegistration {object, addr, std::move(block)});
}

void AudioDeviceService::startListening()
{
    // A second call would register both listeners again and report one change twice.
    if (isListening_)
        return;
    isListening_ = true;
    addListener(kAudioSystemObject, address(AudioSelector::devices), Change::catalog, globalListeners_);
    addListener(kAudioSystemObject, address(AudioSelector::defaultOutputDevice), Change::defaultOutput,
        globalListeners_);
}

void AudioDeviceService::watchSelectedDevices(std::optional<AudioObjectID> input, std::optional<AudioObjectID> output)
{
    // The former selection is dropped first, so calling this with neither device simply stops the
    // watching.
    removeListeners(selectedDeviceListeners_);
    if (input) {
        addDeviceListeners(*input, AudioScope::input);
        addStreamFormatListeners(*input, AudioScope::input);
    }
    if (output) {
        addDeviceListeners(*output, AudioScope::output);
        addStreamFormatListeners(*output, AudioScope::output);
    }
}

void AudioDeviceService::addDeviceListeners(AudioObjectID device, AudioScope scope)
{
    for (const auto selector : kWatchedDeviceSelectors)
        addListener(device, address(selector, isScoped(selector) ? scope : AudioScope::global),
            Change::selectedDevice, selectedDeviceListeners_);
}

void AudioDeviceService::addStreamFormatListeners(AudioObjectID device, AudioScope scope)
{
    // The physical format belongs to a stream, not to the device, so the streams present now get a
    // listener of their own. One that appears later shows up as a change of the device's streams
    // property and is watched from the next watchSelectedDevices call.
    for (const auto stream : streamIDs(device, scope))
        addListener(stream, address(AudioSelector::physicalFormat), Change::selectedDevice, selectedDeviceListeners_);
}

void AudioDeviceService::removeListeners(std::vector<ListenerRegistration>& list)
{
    for (const auto& registration : list)
        hardware_->removePropertyListener(registration.objectID, registration.address, listenerQueue_,
            registration.block);
    list.clear();
}

std::vector<AudioObjectID> AudioDeviceService::deviceIDs() const
{
    return hardware_->readObjectList(kAudioSystemObject, address(AudioSelector::devices))
        .value_or(std::vector<AudioObjectID> {});
}

// One entry per buffer, not a total: a device with two stereo buffers gives {2, 2}, which callers
// add up to 4.
std::vector<std::uint32_t> AudioDeviceService::channelCounts(AudioObjectID device, AudioScope scope) const
{
    return hardware_->readChannelsPerBuffer(device, address(AudioSelector::streamConfiguration, scope))
        .value_or(std::vector<std::uint32_t> {});
}

std::vector<AudioObjectID> AudioDeviceService::streamIDs(AudioObjectID device, AudioScope scope) const
{
    return hardware_->readObjectList(device, address(AudioSelector::streams, scope))
        .value_or(std::vector<AudioObjectID> {});
}

std::optional<std::pair<std::int64_t, std::int64_t>> AudioDeviceService::preferredStereoPair(AudioObjectID device) const
{
    const auto addr = address(AudioSelector::preferredChannelsForStereo, AudioScope::input);
    if (!hardware_->hasProperty(device, addr))
        return std::nullopt;
    const auto pair = hardware_->readChannelNumberPair(device, addr);
    // The hardware counts channels from 1 and the rest of this code from 0, so 1 and 2 become 0
    // and 1. A 0 names no channel and would turn into -1.
    if (!pair || pair->first == 0 || pair->second == 0)
        return std::nullopt;
    return std::pair<std::int64_t, std::int64_t> {std::int64_t(pair->first) - 1, std::int64_t(pair->second) - 1};
}

// Gives a format only when the usable streams agree. Two 24-bit integer streams give that format;
// a 24-bit integer stream beside a 32-bit float one gives nothing. Streams that are not linear PCM
// or state no bit depth are skipped and don't count as disagreement.
std::optional<AudioDeviceFormat> AudioDeviceService::physicalFormat(AudioObjectID device, AudioScope scope) const
{
    std::vector<AudioDeviceFormat> collected;
    const auto addr = address(AudioSelector::physicalFormat);
    for (const auto stream : streamIDs(device, scope)) {
        if (!hardware_->hasProperty(stream, addr))
            continue;
        const auto format = hardware_->readStreamFormat(stream, addr);
        if (!format || format->formatID != kAudioFormatLinearPCM || format->bitsPerChannel == 0)
            continue;
        const AudioDeviceFormat candidate {format->bitsPerChannel, (format->formatFlags & kAudioFormatFlagIsFloat) != 0};
        if (std::find(collected.begin(), collected.end(), candidate) == collected.end())
            collected.push_back(candidate);
    }
    if (collected.size() != 1)
        return std::nullopt;
    return collected.front();
}

std::uint32_t AudioDeviceService::bufferFrameSize(AudioObjectID device) const
{
    const auto fixed = hardware_->readUInt32(device, address(AudioSelector::bufferFrameSize)).value_or(0);
    const auto variable = hardware_->readUInt32(device, address(AudioSelector::usesVariableBufferFrameSizes));
    // The larger value wins, so that the result covers the biggest buffer the device reports: 512
    // fixed and 4096 variable give 4096. If neither can be read the result is 0.
    if (variable && *variable > fixed)
        return *variable;
    return fixed;
}

std::optional<std::string> AudioDeviceService::readDeviceText(AudioObjectID device, AudioSelector selector) const
{
    const auto addr = address(selector);
    if (!hardware_->hasProperty(device, addr))
        return std::nullopt;
    return hardware_->readText(device, addr);
}

double AudioDeviceService::nominalSampleRate(AudioObjectID device) const
{
    return hardware_->readFloat64(device, address(AudioSelector::nominalSampleRate)).value_or(0.0);
}

bool AudioDeviceService::isAlive(AudioObjectID device) const
{
    const auto alive = hardware_->readUInt32(device, address(AudioSelector::deviceIsAlive));
    // A device whose state can't be read counts as not alive.
    return alive && *alive != 0;
}

std::optional<AudioInputDevice> AudioDeviceService::makeInputDevice(AudioObjectID device) const
{
    // Summed in 64 bits, so adding up 32-bit counts does not wrap.
    std::uint64_t total = 0;
    for (const auto count : channelCounts(device, AudioScope::input))
        total += count;
    // An input needs two channels to form a pair, so mono devices are left out. From here on n is
    // at least 2 and the list of pairs can't end up empty.
    if (total <= 1)
        return std::nullopt;
    const auto n = static_cast<std::int64_t>(total);

    auto uid = readDeviceText(device, AudioSelector::deviceUID);
    if (!uid)
        return std::nullopt;
    auto name = readDeviceText(device, AudioSelector::name);
    if (!name)
        return std::nullopt;

    std::vector<std::string> channelNames;
    channelNames.reserve(static_cast<std::size_t>(n));
    for (std::int64_t c = 1; c <= n; ++c) {
        // Elements count from 1 but channelNames from 0, so element 1 lands at index 0. A channel
        // without a readable name becomes "Input 1", "Input 2" and so on, which keeps the list n
        // long for the lookups below.
        const auto addr = address(AudioSelector::elementName, AudioScope::input, static_cast<std::uint32_t>(c));
        std::optional<std::string> channelName;
        if (hardware_->hasProperty(device, addr))
            channelName = hardware_->readText(device, addr);
        channelNames.push_back(channelName ? *channelName : "Input " + std::to_string(c));
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    if (const auto preferred = preferredStereoPair(device)) {
        const auto [l, r] = *preferred;
        // The device's own pair goes to the front, provided it names two different channels that
        // exist; the indexing of channelNames further down relies on this range check.
        if (l != r && l >= 0 && r >= 0 && l < n && r < n)
            pairs.emplace_back(l, r);
    }
    // Steps by two, so 5 channels give 0/1 and 2/3, and channel 4 gets no adjacent pair. With 4
    // channels and 2/3 preferred the order is 2/3, 0/1. A preferred 1/0 is not equal to 0/1, so
    // both are listed.
    for (std::int64_t k = 0; k + 1 < n; k += 2) {
        const std::pair<std::int64_t, std::int64_t> adjacent {k, k + 1};
        if (std::find(pairs.begin(), pairs.end(), adjacent) == pairs.end())
            pairs.push_back(adjacent);
    }

    AudioInputDevice record;
    record.id = device;
    record.uid = std::move(*uid);
    record.name = std::move(*name);
    // The pairs copy their names out of channelNames, so this has to come before the list is moved
    // into the record.
    for (const auto& [l, r] : pairs)
        record.channelPairs.push_back(AudioChannelPair {l, r, channelNames[static_cast<std::size_t>(l)],
            channelNames[static_cast<std::size_t>(r)]});
    record.channelNames = std::move(channelNames);
    record.nominalSampleRate = nominalSampleRate(device);
    record.physicalFormat = physicalFormat(device, AudioScope::input);
    record.bufferFrameSize = bufferFrameSize(device);
    record.isAlive = isAlive(device);
    return record;
}

std::vector<AudioInputDevice> AudioDeviceService::inputDevices() const
{
    std::vector<AudioInputDevice> devices;
    for (const auto id : deviceIDs()) {
        if (auto device = makeInputDevice(id))
            devices.push_back(std::move(*device));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names compare by the locale's rules without regard to case. The sort is stable, so devices
    // with equal names stay in the order the hardware listed them.
    std::stable_sort(devices.begin(), devices.end(), [&](const AudioInputDevice& a, const AudioInputDevice& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return devices;
}

std::optional<AudioOutputDevice> AudioDeviceService::defaultOutputDevice() const
{
    const auto id = hardware_->readObject(kAudioSystemObject, address(AudioSelector::defaultOutputDevice));
    // The unknown object is the hardware's way of saying that there is no default output.
    if (!id || *id == kAudioObjectUnknown)
        return std::nullopt;
    std::uint64_t total = 0;
    for (const auto count : channelCounts(*id, AudioScope::output))
        total += count;
    // One channel is enough here, unlike for an input, since no stereo pair is built.
    if (total == 0)
        return std::nullopt;
    auto uid = readDeviceText(*id, AudioSelector::deviceUID);
    if (!uid)
        return std::nullopt;
    auto name = readDeviceText(*id, AudioSelector::name);
    if (!name)
        return std::nullopt;

    AudioOutputDevice record;
    record.id = *id;
    record.uid = std::move(*uid);
    record.name = std::move(*name);
    record.nominalSampleRate = nominalSampleRate(*id);
    // The format is taken from the output streams, as the same device may have input streams with
    // another format.
    record.physicalFormat = physicalFormat(*id, AudioScope::output);
    record.bufferFrameSize = bufferFrameSize(*id);
    record.isAlive = isAlive(*id);
    return record;
}

} // namespace quorvel
