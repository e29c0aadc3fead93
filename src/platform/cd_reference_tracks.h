#pragma once

// "The disc's reference tracks": an independent reading of a disc's audio tracks. A folder
// of track files the user chose proves the byte order of raw sector reads by an exact
// comparison; libcdio-paranoia's reading of the drive is only an independent read path (it
// delivers the drive's own byte order); the virtual one serves a disc image's PCM.

#include "platform/optical_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// One audio track as the reference lists it.
struct CDReferenceTrack {
    int number = 0;   // the disc's track number
    std::string name; // shown to the user and recorded as the reference's name

    bool operator==(const CDReferenceTrack&) const = default;
};

// A track's own PCM format, before the reader turns it into CD PCM.
struct CDReferenceFormat {
    double sampleRate = 44100.0;
    int channels = 2;
    int bitsPerChannel = 16;
    bool isFloat = false;
    bool isBigEndian = false; // the order of the track's own samples, not of what read() delivers

    bool operator==(const CDReferenceFormat&) const = default;
    // 44.1 kHz, 16-bit, stereo integer PCM.
    bool isCDAudio() const { return sampleRate == 44100.0 && channels == 2 && bitsPerChannel == 16 && !isFloat; }
    // "big-endian signed 16-bit" or "little-endian signed 16-bit".
    std::string encodingText() const
    {
        return isBigEndian ? "big-endian signed 16-bit" : "little-endian signed 16-bit";
    }
};

// An open track. Failures are OpticalProbeError sentences.
class CDReferenceTrackReader {
public:
    virtual ~CDReferenceTrackReader() = default;
    virtual CDReferenceFormat format() const = 0;
    virtual std::int64_t frameCount() const = 0;
    // The next read starts at this frame of the track.
    virtual void seek(std::int64_t frame) = 0;
    // Fills the start of `destination` (a whole number of 4-byte frames) with 16-bit
    // little-endian interleaved stereo; returns the frames delivered, 0 at the end. May
    // deliver fewer than asked, so callers can check for cancellation between calls.
    virtual std::size_t read(std::span<std::uint8_t> destination) = 0;
};

// The reference tracks of one disc.
class CDReferenceTracks {
public:
    virtual ~CDReferenceTracks() = default;
    // The drive (as OpticalMedia::bsdName) and the insertion (OpticalMedia::id) the tracks
    // were read from; absent when the reference cannot tell, as for copied files.
    virtual std::optional<std::string> deviceName() const = 0;
    virtual std::optional<std::uint64_t> mediaID() const = 0;
    // True when the PCM comes from the disc's own audio, not from files stored anywhere.
    virtual bool readsDiscAudio() const = 0;
    // True when the samples come in their true order whatever the drive delivers, so that
    // an exact comparison with a raw read proves the raw read's byte order.
    virtual bool provesByteOrder() const = 0;
    // The audio tracks, in listing order.
    virtual std::vector<CDReferenceTrack> tracks() const = 0;
    // Throws OpticalProbeError when the track cannot be opened.
    virtual std::unique_ptr<CDReferenceTrackReader> open(const CDReferenceTrack& track) = 0;
    // One sentence for a report: how the comparison against these tracks was made.
    virtual std::string method() const = 0;
};

// Where the reference tracks of a disc come from.
class CDReferenceTrackSource {
public:
    virtual ~CDReferenceTrackSource() = default;
    // The tracks now readable for this medium's drive, or null while none are available
    // (no disc yet, or not ready). They say themselves which disc they belong to.
    virtual std::unique_ptr<CDReferenceTracks> referenceTracks(const OpticalMedia& media) = 0;
};

// The machine's drives, read through libcdio-paranoia. One instance for the process.
CDReferenceTrackSource& systemCDReferenceTracks();

} // namespace quorvel
