#pragma once

#include "platform/optical_types.h"
#include "platform/virtual/virtual_cd_drive.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::test {

// The name the tests give their virtual drive.
inline const std::string kDrive = "QUORVEL Virtual CD";
inline constexpr std::int64_t kSectorFrames = 588;

// Builds full-TOC replies (READ TOC format 0010b) descriptor by descriptor.
class TocBuilder {
public:
    explicit TocBuilder(int firstSession = 1, int lastSession = 1);

    // Any 11-byte descriptor as given.
    TocBuilder& raw(std::array<std::uint8_t, 11> descriptor);
    // An ADR/CONTROL descriptor for POINT with PMIN/PSEC/PFRAME.
    TocBuilder& descriptor(int session, int adr, int control, int point, int pmin, int psec, int pframe);
    // ADR 1 track start at an LBA.
    TocBuilder& track(int session, int number, int control, std::int64_t lba);
    TocBuilder& firstTrack(int session, int number, int control = 0, int discType = 0);
    TocBuilder& lastTrack(int session, int number, int control = 0);
    TocBuilder& leadOut(int session, std::int64_t lba, int control = 0);
    // Replaces the computed data-length field.
    TocBuilder& declaredLength(int length);
    // Bytes after the declared length.
    TocBuilder& trailing(std::vector<std::uint8_t> bytes);

    std::vector<std::uint8_t> build() const;

private:
    int first_;
    int last_;
    int declaredLength_ = -1;
    std::vector<std::array<std::uint8_t, 11>> descriptors_;
    std::vector<std::uint8_t> trailing_;
};

struct Msf {
    int minutes;
    int seconds;
    int frames;
};
// LBA to absolute MSF (with the 150-sector pre-gap).
Msf msfFromSector(std::int64_t lba);

// Gap between an enhanced CD's audio lead-out and its data session's first track.
inline constexpr std::int64_t kSessionGapSectors = 11400;

// Single-session audio CD; tracks start at firstStart and follow each other.
std::vector<std::uint8_t> audioCDToc(const std::vector<std::int64_t>& trackSectors, std::int64_t firstStart = 0);
// Audio session, then a data session with one track (enhanced CD).
std::vector<std::uint8_t> enhancedCDToc(const std::vector<std::int64_t>& audioTrackSectors,
                                        std::int64_t dataSectors);
// One session: a data track 1, then audio tracks (mixed mode).
std::vector<std::uint8_t> mixedModeToc(std::int64_t dataSectors, const std::vector<std::int64_t>& audioTrackSectors);

// The generated audio every image uses: deterministic per seed, frame and channel.
std::int16_t generatedSample(std::uint32_t seed, std::int64_t frame, int channel);
// An image of `sectorCount` sectors of generated audio with the given TOC bytes.
VirtualDiscImage discImage(std::vector<std::uint8_t> toc, std::int64_t sectorCount, std::uint32_t seed = 1);

VirtualDiscImage audioDisc(const std::vector<std::int64_t>& trackSectors, std::uint32_t seed = 1);
VirtualDiscImage enhancedDisc(const std::vector<std::int64_t>& audioTrackSectors, std::int64_t dataSectors,
                              std::uint32_t seed = 1);
VirtualDiscImage mixedModeDisc(std::int64_t dataSectors, const std::vector<std::int64_t>& audioTrackSectors,
                               std::uint32_t seed = 1);

// Audio to test byte-order decisions with: two steady tones (440 Hz left, 660 Hz right),
// uniform noise `dbfs` below full scale (deterministic per seed), or crafted audio whose
// byte-swapped reading is a smooth tone while its true reading is noise-like.
enum class TestAudio { tones, noise, crafted };
void fillAudio(VirtualDiscImage& image, TestAudio kind, std::uint32_t seed = 1, double dbfs = 0);

// The little-endian bytes the drive should deliver for sectors [start, start + count)
// of an image, with no read offset.
std::vector<std::uint8_t> expectedBytes(const VirtualDiscImage& image, std::int64_t start, int count);

// The disc an audio CD of these track lengths (in sectors) reads as.
inline OpticalDisc discOf(const std::vector<std::int64_t>& trackSectors)
{
    return OpticalDisc::parse(audioCDToc(trackSectors));
}

} // namespace quorvel::test
