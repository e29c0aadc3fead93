#pragma once

// The program's own CAF reader and writer for side masters.
//
// Masters are written while a take runs with an open-ended 'data' chunk (size -1) so that a take cut
// short by a crash or a power loss still opens with every frame that reached the disk; the true size is
// written when the file is closed. Every part that reads masters goes through CafReader, which accepts
// both forms (libsndfile refuses the open-ended one).

#include "platform/core_audio_failure.h"
#include "platform/fs_io.h"
#include "platform/user_facing_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvel {

// Status codes of CAF file failures, in the audio layer's four-character convention.
namespace caf_status {
inline constexpr std::int32_t kNotCaf = 0x7479703F;            // 'typ?' not a CAF file
inline constexpr std::int32_t kMalformed = 0x6474613F;         // 'dta?' damaged or truncated CAF
inline constexpr std::int32_t kUnsupportedFormat = 0x666D743F; // 'fmt?' audio format this reader can't decode
inline constexpr std::int32_t kShortWrite = 0x70636B3F;        // 'pck?' fewer packets stored than offered
inline constexpr std::int32_t kUnspecified = 0x7768743F;       // 'wht?' other operating-system failure
inline constexpr std::int32_t kFileNotFound = -43;
inline constexpr std::int32_t kPermission = -54;
} // namespace caf_status

// A failed CAF operation: a readable sentence, the status code and, for system failures, errno
// with the reason as the system gives it ("<file>: <strerror text>").
class CafFileError : public UserFacingError {
public:
    CafFileError(std::int32_t status, const std::string& message, int osError = 0, std::string systemReason = {})
        : UserFacingError(message), status_(status), osError_(osError), systemReason_(std::move(systemReason)) {}
    std::int32_t status() const noexcept { return status_; }
    int osError() const noexcept { return osError_; }
    const std::string& systemReason() const noexcept { return systemReason_; }

private:
    std::int32_t status_;
    int osError_;
    std::string systemReason_;
};

// The audio step that met `error`: a system failure names the file and the system's reason.
inline CoreAudioFailure cafStepFailure(std::string operation, const CafFileError& error)
{
    return CoreAudioFailure(std::move(operation), error.status(), error.systemReason());
}

// The 'desc' chunk as stored. CAF linear-PCM flags: bit 0 float, bit 1 little-endian; integer samples
// are always signed.
struct CafAudioFormat {
    static constexpr std::uint32_t kLinearPcm = 0x6C70636D; // 'lpcm'
    static constexpr std::uint32_t kFlagFloat = 1;
    static constexpr std::uint32_t kFlagLittleEndian = 2;

    double sampleRate = 0.0;
    std::uint32_t formatId = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;

    bool isLinearPcm() const noexcept { return formatId == kLinearPcm; }
    bool isFloat() const noexcept { return (formatFlags & kFlagFloat) != 0; }
    bool isLittleEndian() const noexcept { return (formatFlags & kFlagLittleEndian) != 0; }

    // The side-master format: little-endian signed integer, packed, interleaved stereo.
    static CafAudioFormat sideMaster(double sampleRate, std::uint32_t bitDepth) noexcept;
};

// Appends stereo frames to a new CAF master. Open once, append from one thread, close once.
// After open nothing allocates: packing goes through a buffer made at open.
class CafWriter {
public:
    static constexpr std::uint32_t kMaxFramesPerWrite = 8192;

    CafWriter() = default;
    ~CafWriter(); // closes an open file, ignoring the status
    CafWriter(const CafWriter&) = delete;
    CafWriter& operator=(const CafWriter&) = delete;

    // Creates the file (never replaces an existing one) with the header, the 'desc' chunk and an
    // open-ended 'data' chunk. bitDepth is 16, 24 or 32; the rate must be finite and above 0.
    // Throws CafFileError; on failure nothing stays open and a half-written file is removed.
    void open(const std::filesystem::path& path, double sampleRate, std::uint32_t bitDepth);

    bool isOpen() const noexcept { return fd_.isValid(); }

    // Appends `frames` frames given as left-justified 32-bit samples (the sample's bits at the top),
    // either as two planes or interleaved left, right. Each sample keeps its top bitDepth bits, stored
    // little-endian. Large calls are split into passes of at most kMaxFramesPerWrite frames, each
    // written at once. Returns 0, or kShortWrite when the file stored fewer frames than offered: the
    // failing pass is dropped (framesWritten() counts the passes before it) and every later append
    // fails the same way.
    std::int32_t appendPlanar(const std::int32_t* left, const std::int32_t* right, std::size_t frames) noexcept;
    std::int32_t appendInterleaved(const std::int32_t* samples, std::size_t frames) noexcept;

    // Cuts whatever a failed pass left behind, writes the 'data' chunk's true size, flushes and closes.
    // Returns 0 or kUnspecified (errno in lastOsError()); the file is closed either way.
    std::int32_t close() noexcept;

    std::int64_t framesWritten() const noexcept { return framesWritten_; }
    std::uint32_t bitDepth() const noexcept { return bitDepth_; }
    std::uint32_t bytesPerFrame() const noexcept { return bitDepth_ / 8 * 2; }
    int lastOsError() const noexcept { return lastOsError_; }

    // Byte layout of a master made by this writer.
    static constexpr std::int64_t kDataSizeOffset = 56; // the 'data' chunk's 64-bit size field
    static constexpr std::int64_t kAudioOffset = 68;    // the first audio byte

private:
    std::int32_t writePacked(std::size_t frames) noexcept;

    UniqueFd fd_;
    std::uint32_t bitDepth_ = 0;
    std::int64_t framesWritten_ = 0;
    bool failed_ = false;
    int lastOsError_ = 0;
    std::unique_ptr<unsigned char[]> packed_;
};

// Reads linear-PCM CAF files: 'desc' and 'data' found among any other chunks, a 'data' chunk of known
// size or open-ended (-1: up to the end of the file, complete frames only), signed integer samples at
// 16, 24 or 32 bits in either byte order, 1 to 64 channels. Not thread-safe; one reader per thread.
class CafReader {
public:
    static constexpr std::size_t kBufferFrames = 8192;

    // Parses the file. Throws CafFileError: system failures (kFileNotFound, kPermission, kUnspecified),
    // kNotCaf, or kMalformed for a damaged header or chunk list. A file whose format this reader can't
    // decode still opens (its format can be inspected); reading it throws kUnsupportedFormat.
    static CafReader open(const std::filesystem::path& path);

    CafReader(CafReader&&) noexcept = default;
    CafReader& operator=(CafReader&&) noexcept = default;
    ~CafReader() = default;

    const CafAudioFormat& format() const noexcept { return format_; }
    // Whether the read functions can decode this file's samples.
    bool canReadFrames() const noexcept { return readable_; }
    // Why not, as a sentence; empty when canReadFrames().
    const std::string& unsupportedReason() const noexcept { return unsupportedReason_; }

    // Complete frames in the 'data' chunk (0 without a 'data' chunk).
    std::int64_t frameCount() const noexcept { return frameCount_; }
    bool hasOpenEndedData() const noexcept { return openEnded_; }
    // Offset of the first audio byte; the 'data' chunk's size field lies 12 bytes before it.
    std::int64_t audioOffset() const noexcept { return audioOffset_; }
    std::uint32_t bytesPerFrame() const noexcept { return bytesPerFrame_; }

    // The next frame the read functions deliver. Positions beyond the end are clamped to it.
    std::int64_t position() const noexcept { return position_; }
    void seek(std::int64_t frame); // throws std::out_of_range for a negative frame

    // Each reads up to `frames` frames from position() into an interleaved buffer of
    // frames × channels values and returns the frames delivered (0 at the end). Throws CafFileError
    // (kUnsupportedFormat, or kMalformed when the file turns out shorter than its chunk says).
    // Left-justified: the sample's bits at the top of the 32-bit value, low bits 0.
    std::size_t readLeftJustified(std::int32_t* out, std::size_t frames);
    // Right-aligned and sign-extended: the value at the file's own bit depth.
    std::size_t readNative(std::int32_t* out, std::size_t frames);
    // Full scale -1.0 ... 1.0 (the left-justified value / 2^31).
    std::size_t readFloat(float* out, std::size_t frames);

private:
    CafReader() = default;
    template <typename Emit>
    std::size_t readWith(std::size_t frames, Emit&& emit);
    std::size_t fillBuffer(std::size_t frames);

    UniqueFd fd_;
    std::filesystem::path path_;
    CafAudioFormat format_;
    bool readable_ = false;
    std::string unsupportedReason_;
    std::uint32_t bytesPerSample_ = 0;
    std::uint32_t bytesPerFrame_ = 0;
    std::int64_t audioOffset_ = 0;
    std::int64_t frameCount_ = 0;
    bool openEnded_ = false;
    std::int64_t position_ = 0;
    std::unique_ptr<unsigned char[]> buffer_;
};

} // namespace quorvel
