/*
 * Composes the bytes of a CD's full table of contents and the 16-bit stereo samples that go with
 * it, so that tests can put made-up discs into a virtual drive. The Toc functions lay out sessions
 * through addSession, which turns track lengths into start sectors and feeds them to a TocBuilder;
 * build then writes the descriptors out in the order they were added. The Disc functions pair such
 * a table with generated audio of matching length through discImage. A generated sample depends
 * only on seed, frame and channel, so a test can work out what a read should return; fillAudio
 * overwrites the samples afterwards.
 */
#include "support/virtual_disc_builder.h"

#include <cmath>
#include <numbers>
#include <numeric>

namespace quorvel::test {

TocBuilder::TocBuilder(int firstSession, int lastSession) : first_(firstSession), last_(lastSession) {}

TocBuilder& TocBuilder::raw(std::array<std::uint8_t, 11> descriptor)
{
    // Nothing is sorted or checked for duplicates, so a test can also build malformed tables.
    descriptors_.push_back(descriptor);
    return *this;
}

TocBuilder& TocBuilder::descriptor(int session, int adr, int control, int point, int pmin, int psec, int pframe)
{
    // ADR fills the high four bits and CONTROL the low four of the second byte: ADR 1 with CONTROL
    // 4 gives 0x14. Numbers are written in plain binary, not BCD, and the running-time bytes stay
    // zero; a descriptor that needs those goes through raw.
    return raw({std::uint8_t(session), std::uint8_t((adr << 4) | (control & 0x0F)), 0, std::uint8_t(point), 0, 0, 0,
                0, std::uint8_t(pmin), std::uint8_t(psec), std::uint8_t(pframe)});
}

TocBuilder& TocBuilder::track(int session, int number, int control, std::int64_t lba)
{
    const Msf m = msfFromSector(lba);
    return descriptor(session, 1, control, number, m.minutes, m.seconds, m.frames);
}

TocBuilder& TocBuilder::firstTrack(int session, int number, int control, int discType)
{
    // For POINT 0xA0 the minute field carries the first track number and the second field the disc
    // type, so no time is converted here.
    return descriptor(session, 1, control, 0xA0, number, discType, 0);
}

TocBuilder& TocBuilder::lastTrack(int session, int number, int control)
{
    return descriptor(session, 1, control, 0xA1, number, 0, 0);
}

TocBuilder& TocBuilder::leadOut(int session, std::int64_t lba, int control)
{
    const Msf m = msfFromSector(lba);
    return descriptor(session, 1, control, 0xA2, m.minutes, m.seconds, m.frames);
}

TocBuilder& TocBuilder::declaredLength(int length)
{
    // A negative length leaves the computed one in force.
    declaredLength_ = length;
    return *this;
}

TocBuilder& TocBuilder::trailing(std::vector<std::uint8_t> bytes)
{
    trailing_ = std::move(bytes);
    return *this;
}

std::vector<std::uint8_t> TocBuilder::build() const
{
    // The length counts the two session bytes and the descriptors, but neither itself nor the
    // trailing bytes. Three tracks in one session make six descriptors, so 2 + 11 * 6 = 68,
    // written high byte first as 0x00 0x44.
    const int length = declaredLength_ >= 0 ? declaredLength_ : int(2 + 11 * descriptors_.size());
    std::vector<std::uint8_t> bytes{std::uint8_t(length >> 8), std::uint8_t(length & 0xFF), std::uint8_t(first_),
                                    std::uint8_t(last_)};
    for (const auto& d : descriptors_)
        bytes.insert(bytes.end(), d.begin(), d.end());
    bytes.insert(bytes.end(), trailing_.begin(), trailing_.end());
    return bytes;
}

Msf msfFromSector(std::int64_t lba)
{
    // There are 75 sectors to a second and 4500 to a minute. LBA 10000 becomes 10150, which is 2
    // minutes, 15 seconds and 25 frames; LBA 0 becomes 00:02:00.
    const std::int64_t v = lba + 150;
    return {int(v / 4500), int(v / 75 % 60), int(v % 75)};
}

namespace {

// Adds one session whose tracks follow each other without gaps, its lead-out directly after the
// last. Lengths of 1000 and 2000 from start 0 give tracks at 0 and 1000 and a lead-out at 3000.
// `controls` must not be empty and needs an entry for each track, since front, back and the index
// are unchecked.
void addSession(TocBuilder& builder, int session, int firstNumber, const std::vector<int>& controls,
                const std::vector<std::int64_t>& sectors, std::int64_t start, int discType = 0)
{
    const int lastNumber = firstNumber + int(sectors.size()) - 1;
    builder.firstTrack(session, firstNumber, controls.front(), discType);
    builder.lastTrack(session, lastNumber, controls.back());
    std::int64_t at = start;
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        builder.track(session, firstNumber + int(i), controls[i], at);
        at += sectors[i];
    }
    builder.leadOut(session, at, controls.back());
}

} // namespace

std::vector<std::uint8_t> audioCDToc(const std::vector<std::int64_t>& trackSectors, std::int64_t firstStart)
{
    TocBuilder builder;
    addSession(builder, 1, 1, std::vector<int>(trackSectors.size(), 0), trackSectors, firstStart);
    return builder.build();
}

std::vector<std::uint8_t> enhancedCDToc(const std::vector<std::int64_t>& audioTrackSectors, std::int64_t dataSectors)
{
    TocBuilder builder(1, 2);
    addSession(builder, 1, 1, std::vector<int>(audioTrackSectors.size(), 0), audioTrackSectors, 0);
    // The audio session starts at sector 0, so the sum of its track lengths is also its lead-out
    // position.
    const std::int64_t leadOut1 = std::accumulate(audioTrackSectors.begin(), audioTrackSectors.end(), std::int64_t(0));
    // Mode-5 pointers of a multi-session disc (next program area, lead-in start); skipped by parsers.
    const Msf next = msfFromSector(leadOut1 + kSessionGapSectors);
    // Written raw because the start of the next program area belongs in the running-time bytes,
    // which descriptor always sets to zero. 0x50 is ADR 5 with CONTROL 0.
    builder.raw(
        {1, 0x50, 0, 0xB0, std::uint8_t(next.minutes), std::uint8_t(next.seconds), std::uint8_t(next.frames), 1, 79,
         59, 74});
    builder.descriptor(1, 5, 0, 0xC0, 97, 24, 0);
    // Track numbers run on across sessions: after three audio tracks the data track is number 4.
    const int dataNumber = int(audioTrackSectors.size()) + 1;
    addSession(builder, 2, dataNumber, {4}, {dataSectors}, leadOut1 + kSessionGapSectors, 0x20);
    return builder.build();
}

std::vector<std::uint8_t> mixedModeToc(std::int64_t dataSectors, const std::vector<std::int64_t>& audioTrackSectors)
{
    TocBuilder builder;
    std::vector<std::int64_t> sectors{dataSectors};
    sectors.insert(sectors.end(), audioTrackSectors.begin(), audioTrackSectors.end());
    std::vector<int> controls(sectors.size(), 0);
    // CONTROL 4 marks the first track as data; the zeros left for the others mark audio.
    controls.front() = 4;
    addSession(builder, 1, 1, controls, sectors, 0);
    return builder.build();
}

std::int16_t generatedSample(std::uint32_t seed, std::int64_t frame, int channel)
{
    // Shifting the frame by one leaves the lowest bit to the channel, so left and right start from
    // different values. The seed sits above bit 40, where its top eight bits fall off: only its
    // low 24 bits affect the audio.
    std::uint64_t x = (std::uint64_t(seed) << 40) ^ (std::uint64_t(frame) << 1) ^ std::uint64_t(channel);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return std::int16_t(std::uint16_t(x));
}

VirtualDiscImage discImage(std::vector<std::uint8_t> toc, std::int64_t sectorCount, std::uint32_t seed)
{
    VirtualDiscImage image;
    image.fullTOC = std::move(toc);
    // A sector holds 588 stereo frames, hence 1176 samples. They are indexed from LBA 0, so the
    // count must cover every sector up to the last one a test reads.
    image.samples.resize(std::size_t(sectorCount) * 1176);
    for (std::int64_t frame = 0; frame < sectorCount * 588; ++frame)
        for (int channel = 0; channel < 2; ++channel)
            image.samples[std::size_t(frame * 2 + channel)] = generatedSample(seed, frame, channel);
    return image;
}

VirtualDiscImage audioDisc(const std::vector<std::int64_t>& trackSectors, std::uint32_t seed)
{
    const auto total = std::accumulate(trackSectors.begin(), trackSectors.end(), std::int64_t(0));
    return discImage(audioCDToc(trackSectors), total, seed);
}

VirtualDiscImage enhancedDisc(const std::vector<std::int64_t>& audioTrackSectors, std::int64_t dataSectors,
                              std::uint32_t seed)
{
    const auto audio = std::accumulate(audioTrackSectors.begin(), audioTrackSectors.end(), std::int64_t(0));
    // The gap and the data track get samples too, which keeps sample positions equal to sector
    // positions: 1000 audio and 500 data sectors need 1000 + 11400 + 500 = 12900.
    return discImage(enhancedCDToc(audioTrackSectors, dataSectors), audio + kSessionGapSectors + dataSectors, seed);
}

VirtualDiscImage mixedModeDisc(std::int64_t dataSectors, const std::vector<std::int64_t>& audioTrackSectors,
                               std::uint32_t seed)
{
    const auto audio = std::accumulate(audioTrackSectors.begin(), audioTrackSectors.end(), std::int64_t(0));
    return discImage(mixedModeToc(dataSectors, audioTrackSectors), dataSectors + audio, seed);
}

std::vector<std::uint8_t> expectedBytes(const VirtualDiscImage& image, std::int64_t start, int count)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(count) * 2352);
    // The range must lie inside the image, as the index is not checked. Each sample gives two
    // bytes, low byte first, so a sector comes to 2352.
    for (std::size_t i = std::size_t(start) * 1176; i < std::size_t(start + count) * 1176; ++i) {
        const auto word = std::uint16_t(image.samples[i]);
        bytes.push_back(std::uint8_t(word & 0xFF));
        bytes.push_back(std::uint8_t(word >> 8));
    }
    return bytes;
}

void fillAudio(VirtualDiscImage& image, TestAudio kind, std::uint32_t seed, double dbfs)
{
    // Decibels become an amplitude factor: 0 gives 1 and -20 gives 0.1. Quieter noise therefore
    // needs a negative `dbfs`; the other kinds ignore it.
    const double scale = std::pow(10.0, dbfs / 20.0);
    for (std::size_t frame = 0; frame < image.samples.size() / 2; ++frame) {
        const double t = double(frame) / 44100.0;
        for (int channel = 0; channel < 2; ++channel) {
            const double tone = (channel == 0 ? 9000 : 7000) * std::sin(2 * std::numbers::pi * (channel == 0 ? 440 : 660) * t);
            std::int16_t value = 0;
            switch (kind) {
            case TestAudio::tones: value = std::int16_t(std::lround(tone)); break;
            case TestAudio::noise:
                value = std::int16_t(std::lround(generatedSample(seed, std::int64_t(frame), channel) * scale));
                break;
            case TestAudio::crafted: {
                const auto word = std::uint16_t(std::int16_t(std::lround(tone)));
                // Swapping the bytes of a tone means that a reader who swaps them again gets the
                // tone back: 0x1234 is stored as 0x3412.
                value = std::int16_t(std::uint16_t((word >> 8) | (word << 8)));
                break;
            }
            }
            image.samples[frame * 2 + std::size_t(channel)] = value;
        }
    }
}

} // namespace quorvel::test
