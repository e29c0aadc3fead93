/*
 * Presents ALSA capture devices and the "default" playback PCM as numbered audio objects whose
 * properties can be read and listened to. enumerate walks the cards, probes each capture device
 * and fills devices_; the property reads look an object up there and work out its current state on
 * demand. Probes are cached by UID until a sound card event clears them and marks the list stale,
 * and the next lookup or list read then enumerates again. The public reads take mutex_, while the
 * private helpers rely on their caller holding it. The free functions in the alsa namespace decide
 * formats, rates, names and channel maps from plain values, without opening a device.
 */
#include "platform/linux/alsa_hardware.h"

#include "platform/linux/alsa_common.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace quorvel {

namespace alsa {

// Reads the "key: value" lines of a hw_params file. Format, channels and rate must all be present
// and usable, otherwise there is no result; this covers a stream that is not open, whose file
// holds no such lines. Missing or unreadable period and buffer sizes do not fail the parse.
std::optional<RunningConfiguration> parseHwParams(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    RunningConfiguration config;
    bool hasFormat = false, hasChannels = false, hasRate = false;
    const auto number = [](const std::string& value) -> std::optional<std::uint32_t> {
        std::size_t used = 0;
        try {
            // stoul stops at the first character that is not a digit, so a rate line such as
            // "44100 (44100/1)" gives 44100. Text without a leading number throws and ends in the
            // handler below.
            const auto v = std::stoul(value, &used);
            if (used == 0 || v > 0xFFFFFFFFul)
                return std::nullopt;
            return static_cast<std::uint32_t>(v);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // For a value of blanks only, find_first_not_of gives npos and the whole string is erased,
        // leaving an empty value that the checks below turn down.
        value.erase(0, value.find_first_not_of(" \t"));
        if (key == "format") {
            config.format = value.substr(0, value.find_first_of(" \t"));
            hasFormat = !config.format.empty();
        } else if (key == "channels") {
            if (const auto v = number(value)) {
                config.channels = *v;
                hasChannels = *v > 0;
            }
        } else if (key == "rate") {
            if (const auto v = number(value)) {
                config.rate = *v;
                hasRate = *v > 0;
            }
        } else if (key == "period_size") {
            config.periodSize = number(value).value_or(0);
        } else if (key == "buffer_size") {
            config.bufferSize = number(value).value_or(0);
        }
    }
    if (!hasFormat || !hasChannels || !hasRate)
        return std::nullopt;
    return config;
}

// Uses the card's ID text rather than its index, so the UID stays the same when the card gets
// another index. The result is also a PCM name that ALSA can open: card ID "USB" and device 0 give
// "hw:CARD=USB,DEV=0".
std::string deviceUID(const std::string& cardID, int device)
{
    return "hw:CARD=" + cardID + ",DEV=" + std::to_string(device);
}

// A card with one capture device goes by the card's name alone. With several, the PCM name is
// added, or the device number when that name is empty, as in "Interface: Device 1".
std::string deviceName(const std::string& cardName, const std::string& pcmName, int device, bool cardHasSeveral)
{
    if (!cardHasSeveral)
        return cardName;
    const std::string own = pcmName.empty() ? "Device " + std::to_string(device) : pcmName;
    return cardName + ": " + own;
}

// A map describes a device only when it has one position per channel, so the sizes must be equal;
// the first such map wins.
std::optional<ChannelMap> mapForChannels(const std::vector<ChannelMap>& offered, std::uint32_t channels)
{
    for (const auto& map : offered)
        if (map.size() == channels)
            return map;
    return std::nullopt;
}

// The result has one entry per channel, in channel order. Channels without a usable name keep an
// empty entry, because callers index the list by channel number.
std::vector<std::optional<std::string>> channelNames(const ChannelMap& map)
{
    std::vector<std::optional<std::string>> names;
    names.reserve(map.size());
    for (const auto raw : map) {
        // The upper bits of a map entry carry flags such as phase inversion; the mask leaves the
        // bare position.
        const auto position = raw & SND_CHMAP_POSITION_MASK;
        // Unknown and "not available" positions come first in the enumeration, up to SND_CHMAP_NA,
        // and are skipped along with values past the last known one.
        const char* name = position > SND_CHMAP_NA && position <= SND_CHMAP_LAST
            ? snd_pcm_chmap_long_name(static_cast<snd_pcm_chmap_position>(position))
            : nullptr;
        names.push_back(name && *name ? std::optional<std::string>(name) : std::nullopt);
    }
    return names;
}

// Gives one-based channel numbers: a map of front centre, front left, front right yields {2, 3}.
// If a position occurs twice the first one counts, and without both sides there is no pair.
std::optional<std::pair<std::uint32_t, std::uint32_t>> preferredStereoPair(const ChannelMap& map)
{
    std::optional<std::uint32_t> left, right;
    for (std::size_t i = 0; i < map.size(); ++i) {
        const auto position = map[i] & SND_CHMAP_POSITION_MASK;
        if (position == SND_CHMAP_FL && !left)
            left = static_cast<std::uint32_t>(i + 1);
        if (position == SND_CHMAP_FR && !right)
            right = static_cast<std::uint32_t>(i + 1);
    }
    if (!left || !right)
        return std::nullopt;
    return std::pair {*left, *right};
}

// Translates an ALSA format name into the stream description. An unknown name gives nothing,
// whereas a known format that is not linear PCM gives a description with its own format ID and no
// bit depth.
std::optional<AudioStreamFormat> streamFormat(const std::string& formatName, double rate, std::uint32_t channels)
{
    const snd_pcm_format_t format = snd_pcm_format_value(formatName.c_str());
    if (format == SND_PCM_FORMAT_UNKNOWN)
        return std::nullopt;
    AudioStreamFormat result;
    result.sampleRate = rate;
    result.channelsPerFrame = channels;
    // ALSA counts only integer formats as linear; floats are linear PCM too.
    const bool isFloat = snd_pcm_format_float(format) == 1;
    if (!isFloat && snd_pcm_format_linear(format) != 1) {
        // Companded, compressed or special formats are not linear PCM.
        result.formatID = static_cast<std::uint32_t>(fourCharCode("alsa"));
        return result;
    }
    // These are the significant bits, not the storage size: S24_LE gives 24 although each sample
    // takes four bytes.
    const int width = snd_pcm_format_width(format);
    if (width <= 0)
        return std::nullopt;
    result.formatID = kAudioFormatLinearPCM;
    result.bitsPerChannel = static_cast<std::uint32_t>(width);
    if (isFloat)
        result.formatFlags = kAudioFormatFlagIsFloat;
    else if (snd_pcm_format_signed(format) == 1)
        result.formatFlags = kAudioFormatFlagIsSignedInteger;
    return result;
}

namespace {

// The deepest supported format the filter accepts (by significant bits; little-endian first at equal depth).
template <typename Accept>
std::optional<std::string> deepestFormat(const std::vector<std::string>& supported, Accept accept)
{
    std::optional<std::string> best;
    int bestWidth = 0;
    bool bestLittle = false;
    for (const auto& name : supported) {
        const snd_pcm_format_t format = snd_pcm_format_value(name.c_str());
        if (format == SND_PCM_FORMAT_UNKNOWN || !accept(format))
            continue;
        const int width = snd_pcm_format_width(format);
        const bool little = snd_pcm_format_little_endian(format) == 1;
        // From S16_LE, S24_BE and S24_LE this ends with S24_LE: S24_BE wins on width, then S24_LE
        // replaces it as little-endian. Between two little-endian formats of equal width the
        // earlier in the list stays.
        if (width > bestWidth || (width == bestWidth && little && !bestLittle)) {
            best = name;
            bestWidth = width;
            bestLittle = little;
        }
    }
    return best;
}

} // namespace

std::optional<std::string> deepestSignedIntegerFormat(const std::vector<std::string>& supported)
{
    return deepestFormat(supported, [](snd_pcm_format_t f) {
        return snd_pcm_format_linear(f) == 1 && snd_pcm_format_float(f) != 1 && snd_pcm_format_signed(f) == 1;
    });
}

// A float format is considered only when the device offers no signed integer format, even if the
// float one is wider.
std::optional<std::string> idlePhysicalFormat(const std::vector<std::string>& supported)
{
    if (auto integer = deepestSignedIntegerFormat(supported))
        return integer;
    return deepestFormat(supported, [](snd_pcm_format_t f) { return snd_pcm_format_float(f) == 1; });
}

// Tries the saved rate, then the default, then the supported rate closest to the default. An empty
// list gives 0, which readFloat64 reports as no value.
double workingSampleRate(std::optional<double> saved, const std::vector<std::uint32_t>& supported)
{
    const auto supports = [&](double rate) {
        // The list holds whole numbers, so the floor test keeps 44100.5 from matching 44100
        // through the cast.
        return std::isfinite(rate) && rate > 0
            && std::find(supported.begin(), supported.end(), static_cast<std::uint32_t>(rate)) != supported.end()
            && std::floor(rate) == rate;
    };
    if (saved && supports(*saved))
        return *saved;
    if (supports(kDefaultWorkingSampleRate))
        return kDefaultWorkingSampleRate;
    double best = 0;
    for (const auto rate : supported) {
        const double distance = std::fabs(double(rate) - kDefaultWorkingSampleRate);
        // best == 0 marks the first pass. When two rates lie equally far from the default, the
        // higher one is taken.
        if (best == 0 || distance < std::fabs(best - kDefaultWorkingSampleRate)
            || (distance == std::fabs(best - kDefaultWorkingSampleRate) && rate > best))
            best = rate;
    }
    return best;
}

// A range of 32 to 256 gives 256, 1024 to 8192 gives 1024, and 64 to 4096 gives the preferred 512.
// A maximum of 0 means the range is not known; the check also protects std::clamp, which needs the
// minimum not to exceed the maximum.
std::uint32_t workingPeriodSize(std::uint32_t minimum, std::uint32_t maximum)
{
    constexpr std::uint32_t kPreferred = 512;
    if (maximum == 0 || maximum < minimum)
        return kPreferred;
    return std::clamp(kPreferred, minimum, maximum);
}

} // namespace alsa

namespace {

// The rates a device is asked about: the usual studio and consumer rates.
constexpr std::uint32_t kProbeRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 64000, 88200, 96000,
    176400, 192000, 352800, 384000};

// The channel counts above this are not a real interface's inputs.
constexpr std::uint32_t kMaxProbedChannels = 256;

// Serves as the PCM name to open, the UID and the cache key of the default output.
const char* const kDefaultOutputKey = "default";

// What an opened PCM says it can do. A period limit stays 0 when it could not be read.
struct PcmCapabilities {
    std::uint32_t channelsMin = 0;
    std::uint32_t channelsMax = 0;
    std::vector<std::string> formats;
    std::vector<std::uint32_t> rates;
    std::uint32_t periodMin = 0;
    std::uint32_t periodMax = 0;
};

// Asks an open PCM for its limits without configuring it. Nothing is returned when the parameters
// cannot be read or no channel maximum is found, so a result has at least one channel.
std::optional<PcmCapabilities> capabilitiesOf(snd_pcm_t* pcm)
{
    snd_pcm_hw_params_t* params = nullptr;
    if (snd_pcm_hw_params_malloc(&params) < 0)
        return std::nullopt;
    PcmCapabilities caps;
    // This fills params with the full range of configurations the device allows. The queries and
    // tests below do not narrow it, so each format and rate is judged on its own and not in
    // combination.
    bool ok = snd_pcm_hw_params_any(pcm, params) >= 0;
    unsigned int value = 0;
    if (ok && snd_pcm_hw_params_get_channels_min(params, &value) >= 0)
        caps.channelsMin = value;
    if (ok && snd_pcm_hw_params_get_channels_max(params, &value) >= 0)
        caps.channelsMax = std::min<std::uint32_t>(value, kMaxProbedChannels);
    if (ok) {
        for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
            const auto format = static_cast<snd_pcm_format_t>(f);
            const char* name = snd_pcm_format_name(format);
            if (name && snd_pcm_hw_params_test_format(pcm, params, format) == 0)
                caps.formats.emplace_back(name);
        }
        for (const auto rate : kProbeRates)
            if (snd_pcm_hw_params_test_rate(pcm, params, rate, 0) == 0)
                caps.rates.push_back(rate);
        snd_pcm_uframes_t frames = 0;
        int dir = 0;
        // ALSA counts frames in an unsigned long, which can be 64 bits wide; the cap keeps a huge
        // limit from wrapping to a small one in the 32-bit field.
        if (snd_pcm_hw_params_get_period_size_min(params, &frames, &dir) >= 0)
            caps.periodMin = static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(frames, 0xFFFFFFFFu));
        if (snd_pcm_hw_params_get_period_size_max(params, &frames, &dir) >= 0)
            caps.periodMax = static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(frames, 0xFFFFFFFFu));
    }
    snd_pcm_hw_params_free(params);
    if (!ok || caps.channelsMax == 0)
        return std::nullopt;
    return caps;
}

// Reads how the first capture substream is set up at this moment, even if another program opened
// it. Card 1, device 0 gives /proc/asound/card1/pcm0c/sub0/hw_params, where "c" stands for
// capture.
std::optional<alsa::RunningConfiguration> runningConfiguration(int card, int device)
{
    std::ifstream in("/proc/asound/card" + std::to_string(card) + "/pcm" + std::to_string(device) + "c/sub0/hw_params");
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return alsa::parseHwParams(text.str());
}

// The query returns an array that ends with a null pointer and belongs to the caller, so the maps
// are copied before it is freed. A device without channel maps gives an empty list.
std::vector<alsa::ChannelMap> offeredChannelMaps(int card, int device)
{
    std::vector<alsa::ChannelMap> maps;
    snd_pcm_chmap_query_t** queries = snd_pcm_query_chmaps_from_hw(card, device, 0, SND_PCM_STREAM_CAPTURE);
    if (!queries)
        return maps;
    for (auto** q = queries; *q; ++q) {
        alsa::ChannelMap map;
        for (unsigned i = 0; i < (*q)->map.channels; ++i)
            map.push_back((*q)->map.pos[i]);
        maps.push_back(std::move(map));
    }
    snd_pcm_free_chmaps(queries);
    return maps;
}

// The first line of the "default" PCM's description; empty when the configuration gives none.
std::string defaultPcmDescription()
{
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints)
        return {};
    std::string description;
    for (void** h = hints; *h && description.empty(); ++h) {
        // The hint strings are allocated for the caller and need free. Either may be null, which
        // free accepts but std::string does not, hence the tests before they are used.
        char* name = snd_device_name_get_hint(*h, "NAME");
        if (name && std::string(name) == kDefaultOutputKey) {
            if (char* desc = snd_device_name_get_hint(*h, "DESC")) {
                const std::string text(desc);
                description = text.substr(0, text.find('\n'));
                free(desc);
            }
        }
        free(name);
    }
    snd_device_name_free_hint(hints);
    return description;
}

} // namespace

// The error handler goes in before any probing, since opening absent or busy devices makes
// alsa-lib print messages.
AlsaAudioHardware::AlsaAudioHardware(WorkingRateLookup workingRate)
    : workingRate_(std::move(workingRate))
{
    audio::alsa::routeAlsaErrorsToLog();
}

AlsaAudioHardware::~AlsaAudioHardware()
{
    // The monitor's callback captures this, so it is stopped before the members it uses go away.
    // mutex_ is not taken here, because an event still being handled needs it to finish.
    monitor_.stop();
}

bool AlsaAudioHardware::isWatchingCards() const
{
    std::lock_guard lock(mutex_);
    return monitor_.isRunning();
}

// Hands out one number per key and does not take it back, so a device that is unplugged and
// returns with the same UID keeps its object ID, and so do listeners registered for it.
AudioObjectID AlsaAudioHardware::idFor(const std::string& key) const
{
    const auto it = ids_.find(key);
    if (it != ids_.end())
        return it->second;
    const auto id = nextID_++;
    ids_.emplace(key, id);
    return id;
}

// Learns the capabilities by opening the device and, when that yields no channels, from the
// configuration it is running with. If neither works the device is left out of the list. The
// caller fills in the object IDs.
std::optional<AlsaAudioHardware::Device> AlsaAudioHardware::probeCapture(int card, int device, const std::string& uid,
    const std::string& name) const
{
    Device d;
    d.uid = uid;
    d.name = name;
    d.card = card;
    d.device = device;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, uid.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) >= 0) {
        const auto caps = capabilitiesOf(pcm);
        // Closed right after the query, so that probing does not keep the device from other
        // programs or from a later recording.
        snd_pcm_close(pcm);
        if (caps) {
            d.channels = caps->channelsMax;
            d.formats = caps->formats;
            d.rates = caps->rates;
            d.periodMin = caps->periodMin;
            d.periodMax = caps->periodMax;
        }
    }
    if (d.channels == 0) {
        // Busy with another program: what it runs with is all that can be learned.
        const auto running = runningConfiguration(card, device);
        if (!running)
            return std::nullopt;
        d.channels = running->channels;
        d.formats = {running->format};
        d.rates = {running->rate};
        // A running device offers exactly one period size. If the file gave none, both limits are
        // 0 and workingPeriodSize falls back to its preferred size.
        d.periodMin = d.periodMax = running->periodSize;
    }
    d.channelMap = alsa::mapForChannels(offeredChannelMaps(card, device), d.channels);
    return d;
}

std::optional<AlsaAudioHardware::Device> AlsaAudioHardware::probeDefaultOutput() const
{
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, kDefaultOutputKey, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return std::nullopt;
    const auto caps = capabilitiesOf(pcm);
    snd_pcm_close(pcm);
    if (!caps)
        return std::nullopt;
    Device d;
    d.uid = kDefaultOutputKey;
    d.name = defaultPcmDescription();
    if (d.name.empty())
        d.name = "Default Output";
    d.isOutput = true;
    // Monitoring plays a stereo pair; the sound server or dmix mixes it into the system output.
    d.channels = caps->channelsMin <= 2 && caps->channelsMax >= 2 ? 2 : caps->channelsMin;
    d.formats = caps->formats;
    d.rates = caps->rates;
    d.periodMin = caps->periodMin;
    d.periodMax = caps->periodMax;
    return d;
}

// Rebuilds devices_ from the cards present now, then adds the default output last. Pointers handed
// out by deviceFor or deviceForStream no longer hold after this call, so a caller must not keep
// one across it.
void AlsaAudioHardware::enumerate() const
{
    std::vector<Device> found;
    // snd_card_next takes the previous index and starts from -1; it sets -1 again after the last
    // card, which ends the loop. The device loop below works the same way.
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, ("hw:" + std::to_string(card)).c_str(), 0) < 0)
            continue;
        snd_ctl_card_info_t* cardInfo = nullptr;
        snd_pcm_info_t* pcmInfo = nullptr;
        snd_ctl_card_info_malloc(&cardInfo);
        snd_pcm_info_malloc(&pcmInfo);
        // Either allocation may have failed, leaving a null pointer. The frees below still run, so
        // each pass releases what it took.
        if (cardInfo && pcmInfo && snd_ctl_card_info(ctl, cardInfo) >= 0) {
            const std::string cardID = snd_ctl_card_info_get_id(cardInfo);
            const std::string cardName = snd_ctl_card_info_get_name(cardInfo);
            std::vector<std::pair<int, std::string>> captures;
            int device = -1;
            while (snd_ctl_pcm_next_device(ctl, &device) >= 0 && device >= 0) {
                snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
                snd_pcm_info_set_subdevice(pcmInfo, 0);
                snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
                // The call fails for a device without a capture stream, which keeps playback-only
                // devices out.
                if (snd_ctl_pcm_info(ctl, pcmInfo) >= 0)
                    captures.emplace_back(device, snd_pcm_info_get_name(pcmInfo));
            }
            // Runs after all capture devices of the card are collected, because a device's name
            // depends on whether the card has more than one.
            for (const auto& [dev, pcmName] : captures) {
                const auto uid = alsa::deviceUID(cardID, dev);
                const auto name = alsa::deviceName(cardName, pcmName, dev, captures.size() > 1);
                std::optional<Device> probed;
                // A cached probe spares opening the device again on each list read. Failed probes
                // are not stored, so such a device is tried anew with the next enumeration.
                if (const auto it = probes_.find(uid); it != probes_.end() && !stale_)
                    probed = it->second;
                else
                    probed = probeCapture(card, dev, uid, name);
                if (!probed)
                    continue;
                probed->card = card; // the index may change while the UID stays
                probed->id = idFor(uid);
                // The suffix gives the stream a key of its own, and so an ID distinct from its
                // device's.
                probed->streamID = idFor(uid + "#input");
                probes_[uid] = *probed;
                found.push_back(*probed);
            }
        }
        snd_pcm_info_free(pcmInfo);
        snd_ctl_card_info_free(cardInfo);
        snd_ctl_close(ctl);
    }

    std::optional<Device> output;
    if (const auto it = probes_.find(kDefaultOutputKey); it != probes_.end() && !stale_)
        output = it->second;
    else
        output = probeDefaultOutput();
    if (output) {
        output->id = idFor(kDefaultOutputKey);
        output->streamID = idFor(std::string(kDefaultOutputKey) + "#output");
        probes_[kDefaultOutputKey] = *output;
        found.push_back(*output);
    }
    devices_ = std::move(found);
    // Cleared only after the list is complete; until then the flag also tells the lookups above to
    // pass over cached probes.
    stale_ = false;
}

void AlsaAudioHardware::refreshIfStale() const
{
    if (stale_)
        enumerate();
}

// The pointer leads into devices_ and is good only while the caller holds mutex_ and until the
// next enumeration. Null means no listed device has this ID.
const AlsaAudioHardware::Device* AlsaAudioHardware::deviceFor(AudioObjectID id) const
{
    refreshIfStale();
    const auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.id == id; });
    return it == devices_.end() ? nullptr : &*it;
}

const AlsaAudioHardware::Device* AlsaAudioHardware::deviceForStream(AudioObjectID id) const
{
    refreshIfStale();
    const auto it = std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.streamID == id; });
    return it == devices_.end() ? nullptr : &*it;
}

// Takes no lock, as its caller already holds mutex_. A stale list is refreshed by the first
// lookup, so both searches see the same devices.
bool AlsaAudioHardware::objectExists(AudioObjectID id) const
{
    return id == kAudioSystemObject || deviceFor(id) || deviceForStream(id);
}

// Works out rate, format and period size afresh on each call. A capture device that is running
// reports its actual settings; otherwise, and for the output, the values are those it would be
// worked with: the saved or nearest rate, the deepest format and the clamped period.
AlsaAudioHardware::State AlsaAudioHardware::stateOf(const Device& device) const
{
    State state;
    state.channels = device.channels;
    if (!device.isOutput) {
        if (const auto running = runningConfiguration(device.card, device.device)) {
            state.rate = running->rate;
            state.format = alsa::streamFormat(running->format, running->rate, running->channels);
            state.periodSize = running->periodSize;
            return state;
        }
    }
    std::optional<double> saved;
    if (workingRate_)
        saved = workingRate_(device.uid);
    state.rate = alsa::workingSampleRate(saved, device.rates);
    // Without a usable format the field stays empty, and readStreamFormat then returns nothing.
    if (const auto name = alsa::idlePhysicalFormat(device.formats))
        state.format = alsa::streamFormat(*name, state.rate, device.channels);
    state.periodSize = alsa::workingPeriodSize(device.periodMin, device.periodMax);
    return state;
}

std::optional<std::string> AlsaAudioHardware::pcmName(AudioObjectID id) const
{
    std::lock_guard lock(mutex_);
    const auto* d = deviceFor(id);
    return d ? std::optional<std::string>(d->uid) : std::nullopt;
}

// Sorts the object into system, stream or device, in that order, as each answers to different
// selectors. For a device the exceptions are listed and every other selector counts as present, so
// a selector added later is reported as present unless it gets a case here.
bool AlsaAudioHardware::hasProperty(AudioObjectID object, const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    if (object == kAudioSystemObject)
        return address.selector == AudioSelector::devices || address.selector == AudioSelector::defaultOutputDevice;
    if (deviceForStream(object))
        return address.selector == AudioSelector::physicalFormat;
    const auto* d = deviceFor(object);
    if (!d)
        return false;
    switch (address.selector) {
    case AudioSelector::devices:
    case AudioSelector::defaultOutputDevice:
    case AudioSelector::physicalFormat:
    case AudioSelector::usesVariableBufferFrameSizes: // ALSA periods have a fixed size
        return false;
    case AudioSelector::elementName:
        // Elements are channel numbers from 1, so the range is checked before element - 1 is used
        // as an index. A channel without a name counts as not having the property.
        return !d->isOutput && address.scope == AudioScope::input && d->channelMap && address.element >= 1
            && address.element <= d->channelMap->size()
            && alsa::channelNames(*d->channelMap)[address.element - 1].has_value();
    case AudioSelector::preferredChannelsForStereo:
        return !d->isOutput && d->channelMap && alsa::preferredStereoPair(*d->channelMap).has_value();
    default:
        return true;
    }
}

// Answers the device list of the system object and the stream list of a device. A device has one
// stream in its own direction, so asking for another scope gives an empty list, while an unknown
// object or selector gives no value.
std::optional<std::vector<AudioObjectID>> AlsaAudioHardware::readObjectList(AudioObjectID object,
    const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    if (object == kAudioSystemObject && address.selector == AudioSelector::devices) {
        // A fresh look at the cards on every list read; probes are reused until a card event.
        enumerate();
        std::vector<AudioObjectID> ids;
        for (const auto& d : devices_)
            ids.push_back(d.id);
        return ids;
    }
    const auto* d = deviceFor(object);
    if (!d || address.selector != AudioSelector::streams)
        return std::nullopt;
    const auto scope = d->isOutput ? AudioScope::output : AudioScope::input;
    if (address.scope != scope)
        return std::vector<AudioObjectID> {};
    return std::vector<AudioObjectID> {d->streamID};
}

// Looks through devices_ for the output entry. If the default PCM could not be opened there is
// none, and the result is empty.
std::optional<AudioObjectID> AlsaAudioHardware::readObject(AudioObjectID object, const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    if (object != kAudioSystemObject || address.selector != AudioSelector::defaultOutputDevice)
        return std::nullopt;
    refreshIfStale();
    for (const auto& d : devices_)
        if (d.isOutput)
            return d.id;
    return std::nullopt;
}

std::optional<std::vector<std::uint32_t>> AlsaAudioHardware::readChannelsPerBuffer(AudioObjectID object,
    const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    const auto* d = deviceFor(object);
    // A global scope is refused because channels belong to a direction; the opposite direction is
    // a valid question with an empty answer.
    if (!d || address.selector != AudioSelector::streamConfiguration || address.scope == AudioScope::global)
        return std::nullopt;
    const auto scope = d->isOutput ? AudioScope::output : AudioScope::input;
    if (address.scope != scope)
        return std::vector<std::uint32_t> {};
    // An interleaved PCM is one buffer of all its channels.
    return std::vector<std::uint32_t> {d->channels};
}

std::optional<std::string> AlsaAudioHardware::readText(AudioObjectID object, const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    const auto* d = deviceFor(object);
    if (!d)
        return std::nullopt;
    switch (address.selector) {
    case AudioSelector::deviceUID:
        return d->uid;
    case AudioSelector::name:
        return d->name;
    case AudioSelector::elementName:
        if (d->isOutput || address.scope != AudioScope::input || !d->channelMap || address.element < 1
            || address.element > d->channelMap->size())
            return std::nullopt;
        // The entry may itself be empty, so a channel inside the map can still have no name to
        // return.
        return alsa::channelNames(*d->channelMap)[address.element - 1];
    default:
        return std::nullopt;
    }
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> AlsaAudioHardware::readChannelNumberPair(AudioObjectID object,
    const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    const auto* d = deviceFor(object);
    if (!d || d->isOutput || address.selector != AudioSelector::preferredChannelsForStereo || !d->channelMap)
        return std::nullopt;
    return alsa::preferredStereoPair(*d->channelMap);
}

// The rate can change between two reads, since stateOf looks at the running configuration each
// time.
std::optional<double> AlsaAudioHardware::readFloat64(AudioObjectID object, const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    const auto* d = deviceFor(object);
    if (!d || address.selector != AudioSelector::nominalSampleRate)
        return std::nullopt;
    const double rate = stateOf(*d).rate;
    return rate > 0 ? std::optional<double>(rate) : std::nullopt;
}

std::optional<std::uint32_t> AlsaAudioHardware::readUInt32(AudioObjectID object, const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    const auto* d = deviceFor(object);
    if (!d)
        return std::nullopt;
    switch (address.selector) {
    case AudioSelector::bufferFrameSize:
        return stateOf(*d).periodSize;
    case AudioSelector::deviceIsAlive:
        return 1u; // listed by the last enumeration
    default:
        return std::nullopt;
    }
}

// The physical format belongs to the stream object, so a device ID finds nothing here.
std::optional<AudioStreamFormat> AlsaAudioHardware::readStreamFormat(AudioObjectID object,
    const AudioPropertyAddress& address) const
{
    std::lock_guard lock(mutex_);
    const auto* d = deviceForStream(object);
    if (!d || address.selector != AudioSelector::physicalFormat)
        return std::nullopt;
    return stateOf(*d).format;
}

// The object and selector are checked first, so a refused call neither starts the monitor nor
// leaves a listener behind. For a device or stream the selector is not checked.
std::int32_t AlsaAudioHardware::addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
    const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block)
{
    std::lock_guard lock(mutex_);
    if (!queue || !block)
        return kAudioHardwareIllegalOperationError;
    if (object == kAudioSystemObject) {
        if (address.selector != AudioSelector::devices && address.selector != AudioSelector::defaultOutputDevice)
            return kAudioHardwareUnknownPropertyError;
    } else if (!objectExists(object)) {
        return kAudioHardwareBadObjectError;
    }
    if (!monitorTried_) {
        // Set before the start and whatever its outcome, so the monitor is started at most once.
        // If it does not run, listeners are still accepted, and isWatchingCards tells whether
        // events can arrive.
        monitorTried_ = true;
        monitor_.start([this](const UdevSoundEvent& event) { handleCardEvent(event); });
    }
    listeners_.add(object, address, queue, block);
    return kAudioHardwareNoError;
}

std::int32_t AlsaAudioHardware::removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
    const std::shared_ptr<AudioListenerQueue>& queue, const AudioListenerBlock& block)
{
    return listeners_.remove(object, address, queue, block) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

// Called by the monitor. It marks the cached state as outdated and tells the listeners, but does
// not probe; that is left to the next read.
void AlsaAudioHardware::handleCardEvent(const UdevSoundEvent& event)
{
    if (!isSoundCardEvent(event))
        return;
    std::vector<AudioObjectID> affected;
    {
        std::lock_guard lock(mutex_);
        // Uses the list from before the event, as the IDs of a card that has gone could not be
        // found in a new one. A card just plugged in has no entry here, so only the listeners of
        // the device list hear of it.
        for (const auto& d : devices_) {
            if (d.card == event.cardIndex) {
                affected.push_back(d.id);
                affected.push_back(d.streamID);
            }
        }
        // Card indices can move with the next enumeration; the probes are redone then.
        probes_.clear();
        stale_ = true;
    }
    // mutex_ is released by now, so code that reacts to the notification can read this object.
    // stale_ is already set, which makes such a read see the new cards.
    for (const auto id : affected)
        listeners_.fire(id);
    listeners_.fire(kAudioSystemObject, {AudioSelector::devices});
}

} // namespace quorvel
