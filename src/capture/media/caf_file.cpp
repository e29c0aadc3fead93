/*
 * Writes stereo linear PCM takes into CAF files and reads CAF files back as 32-bit integer or
 * float samples. The writer needs open, then appends, then close: the header goes out first with
 * an open-ended data size, each append packs samples into one scratch buffer and writes it, and
 * close fills in the real size. The reader walks the chunks once when it opens a file, settles the
 * format and frame count, and then each read moves the shared position on by filling one buffer
 * and decoding it. Opening and reading report failure by exception, appending and closing by
 * status code.
 */
#include "capture/media/caf_file.h"

#include "native/simd.h"
#include "platform/fs_io.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#if QUORVEL_X86_SIMD
#include <immintrin.h>
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// Packs four characters with the first in the highest byte, so writing the value big-endian puts
// them in the file in reading order: "caff" becomes 0x63616666. The casts through uint8_t keep a
// negative char from spreading its sign into the higher bytes.
constexpr std::uint32_t fourCC(const char (&c)[5]) noexcept
{
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16)
        | (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

constexpr std::uint32_t kCaff = fourCC("caff");
constexpr std::uint32_t kDesc = fourCC("desc");
constexpr std::uint32_t kData = fourCC("data");
constexpr std::size_t kFileHeaderSize = 8;
constexpr std::size_t kChunkHeaderSize = 12;
constexpr std::size_t kDescSize = 32;
// The edit count sits inside the data chunk, so the chunk's size is the audio bytes plus these
// four. Both the writer and the reader depend on this offset.
constexpr std::size_t kEditCountSize = 4;

void putBE16(unsigned char* p, std::uint16_t v) noexcept
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}

void putBE32(unsigned char* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (24 - 8 * i));
}

void putBE64(unsigned char* p, std::uint64_t v) noexcept
{
    for (int i = 0; i < 8; ++i)
        p[i] = std::uint8_t(v >> (56 - 8 * i));
}

std::uint32_t getBE32(const unsigned char* p) noexcept
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint64_t getBE64(const unsigned char* p) noexcept
{
    return (std::uint64_t(getBE32(p)) << 32) | getBE32(p + 4);
}

// Replaces bytes outside printable ASCII by a question mark, because the code may come from a
// damaged file and ends up in an error message.
std::string fourCCText(std::uint32_t v)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((v >> shift) & 0xFF);
        s.push_back(c >= 0x20 && c <= 0x7E ? c : '?');
    }
    return s;
}

// Errors outside these two groups, such as a full disk or an existing file, share the unspecified
// status; the exception still carries the errno value for telling them apart.
std::int32_t statusForErrno(int e) noexcept
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return caf_status::kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return caf_status::kPermission;
    default:
        return caf_status::kUnspecified;
    }
}

[[noreturn]] void throwSystem(const std::string& what, const std::filesystem::path& path, int e)
{
    const std::string reason = path.string() + ": " + systemErrorText(e);
    throw CafFileError(statusForErrno(e), what + " " + reason + ".", e, reason);
}

[[noreturn]] void throwMalformed(const std::filesystem::path& path, const std::string& detail)
{
    throw CafFileError(caf_status::kMalformed, "The CAF file " + path.string() + " is damaged: " + detail + ".");
}

// Stores the top `bytes` bytes of a left-justified sample, least significant first.
inline unsigned char* packSample(unsigned char* out, std::int32_t sample, std::uint32_t bytes) noexcept
{
    const std::uint32_t u = std::uint32_t(sample);
    // For 24 bits the shifts are 8, 16 and 24, so 0x12345600 is stored as 56 34 12. Bits below the
    // stored depth are dropped without rounding.
    for (std::uint32_t i = 0; i < bytes; ++i)
        *out++ = std::uint8_t(u >> (8 * (4 - bytes + i)));
    return out;
}

// Samples are decoded a block at a time: one tight loop per depth, byte order and output form, with no
// per-sample branch or call. On x86-64 a byte shuffle turns four stored samples (eight with AVX2) into
// left-justified 32-bit values at once; the scalar loop does the rest of a block and everything on
// other machines.
// Every path gives exactly the scalar result.

enum class SampleForm { leftJustified, native, floating };

// This is 2^-31, a power of two, so the multiplication adds no rounding of its own and the vector
// and scalar loops agree. The most negative sample gives exactly -1.0; a full-scale 32-bit sample
// rounds up to 1.0 in the conversion to float.
constexpr float kFloatScale = 1.0f / 2147483648.0f;

// The stored sample's bits at the top of a 32-bit value.
template <std::uint32_t Bytes, bool Little>
inline std::uint32_t leftJustifiedAt(const unsigned char* p) noexcept
{
    // With two big-endian bytes 12 34, the 34 goes to bit 16 and the 12 to bit 24, giving
    // 0x12340000. The sign bit thus lands at the top whatever the depth, and the unused low bytes
    // stay zero.
    std::uint32_t u = 0;
    for (std::uint32_t b = 0; b < Bytes; ++b)
        u |= std::uint32_t(Little ? p[b] : p[Bytes - 1 - b]) << (8 * (4 - Bytes + b));
    return u;
}

// Bytes past a block's end that the vector loads may touch (never used in a result).
constexpr std::size_t kReadSlack = 16;

#if QUORVEL_X86_SIMD

// pshufb control: output lane k takes the stored bytes of sample k, the missing low bytes zero (0x80).
template <std::uint32_t Bytes, bool Little>
struct ShuffleMask {
    // The aligned load in the decoders requires this 16-byte alignment.
    alignas(16) std::uint8_t bytes[16];
    constexpr ShuffleMask() : bytes{}
    {
        // For 24-bit little-endian samples, lane 1 gets the control bytes 80 03 04 05: a zero low
        // byte, then stored bytes 3 to 5. Big-endian gives 80 05 04 03 instead, so the byte swap
        // costs no extra instruction.
        for (std::uint32_t k = 0; k < 4; ++k) {
            for (std::uint32_t j = 0; j < 4; ++j) {
                // j is the significance of the output byte; the sample fills the top Bytes of them.
                if (j < 4 - Bytes) {
                    bytes[4 * k + j] = 0x80;
                } else {
                    const std::uint32_t significance = j - (4 - Bytes);
                    bytes[4 * k + j] = std::uint8_t(k * Bytes + (Little ? significance : Bytes - 1 - significance));
                }
            }
        }
    }
};

// One table for each depth and byte order in use, computed at compile time.
template <std::uint32_t Bytes, bool Little>
inline constexpr ShuffleMask<Bytes, Little> kShuffleMask {};

// Decodes the block's samples four at a time; returns how many it did (a multiple of four).
template <std::uint32_t Bytes, bool Little, SampleForm Form, typename Sample>
__attribute__((target("ssse3"))) std::size_t decodeShuffled(
    const unsigned char* in, Sample* out, std::size_t samples) noexcept
{
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffleMask<Bytes, Little>.bytes));
    const __m128 scale = _mm_set1_ps(kFloatScale);
    std::size_t i = 0;
    for (; i + 4 <= samples; i += 4) {
        // Loads 16 bytes even where four samples take 8 or 12, so the last group can read up to 8
        // bytes past the block. The slack at the end of the reader's buffer keeps that read inside
        // the allocation; a caller with another buffer needs the same room.
        const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * Bytes));
        const __m128i justified = _mm_shuffle_epi8(stored, mask);
        // The native form shifts arithmetically, which carries the sign down: a 24-bit 0xFFFFFF00
        // becomes -1.
        if constexpr (Form == SampleForm::leftJustified)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), justified);
        else if constexpr (Form == SampleForm::native)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_srai_epi32(justified, int(32 - 8 * Bytes)));
        else
            _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(justified), scale));
    }
    return i;
}

// The same eight samples at a time: two four-sample loads side by side in one 256-bit register.
template <std::uint32_t Bytes, bool Little, SampleForm Form, typename Sample>
__attribute__((target("avx2"))) std::size_t decodeShuffledWide(
    const unsigned char* in, Sample* out, std::size_t samples) noexcept
{
    const __m128i half = _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffleMask<Bytes, Little>.bytes));
    const __m256i mask = _mm256_broadcastsi128_si256(half);
    const __m256 scale = _mm256_set1_ps(kFloatScale);
    std::size_t i = 0;
    for (; i + 8 <= samples; i += 8) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * Bytes));
        // The 256-bit shuffle works within each 128-bit half and cannot move bytes across. Samples
        // 4 to 7 therefore need their own load at the start of the upper half; one 32-byte load of
        // 24-bit samples would split sample 5, which occupies bytes 15 to 17.
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (i + 4) * Bytes));
        const __m256i stored = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        const __m256i justified = _mm256_shuffle_epi8(stored, mask);
        if constexpr (Form == SampleForm::leftJustified)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), justified);
        else if constexpr (Form == SampleForm::native)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_srai_epi32(justified, int(32 - 8 * Bytes)));
        else
            _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(justified), scale));
    }
    return i;
}

// Which vector decoder the processor can run; the decoders are compiled for instruction sets the
// rest of the program does not assume, so they may be called only after this check.
enum class Shuffle { none, narrow, wide };

Shuffle cpuShuffle() noexcept
{
    // Asked once, on the first call, and kept; the initialisation of a function-local static is
    // thread-safe.
    static const Shuffle best = __builtin_cpu_supports("avx2") ? Shuffle::wide
        : __builtin_cpu_supports("ssse3")                      ? Shuffle::narrow
                                                               : Shuffle::none;
    return best;
}

#endif

template <std::uint32_t Bytes, bool Little, SampleForm Form, typename Sample>
void decodeBlock(const unsigned char* in, Sample* out, std::size_t samples) noexcept
{
    std::size_t i = 0;
#if QUORVEL_X86_SIMD
    // The wide case falls through so that the narrow loop can take a remaining group of four,
    // which works because a processor with AVX2 also has SSSE3. For 13 samples the wide loop does
    // 8, the narrow one 4 and the scalar loop the last one.
    switch (cpuShuffle()) {
    case Shuffle::wide: i = decodeShuffledWide<Bytes, Little, Form>(in, out, samples); [[fallthrough]];
    case Shuffle::narrow: i += decodeShuffled<Bytes, Little, Form>(in + i * Bytes, out + i, samples - i); break;
    case Shuffle::none: break;
    }
#endif
    for (; i < samples; ++i) {
        const std::int32_t s = std::int32_t(leftJustifiedAt<Bytes, Little>(in + i * Bytes));
        if constexpr (Form == SampleForm::leftJustified)
            out[i] = s;
        else if constexpr (Form == SampleForm::native)
            out[i] = s >> (32 - 8 * Bytes);
        else
            out[i] = float(s) * kFloatScale;
    }
}

// Picks the loop for the file's depth and byte order.
template <SampleForm Form, typename Sample>
struct BlockDecoder {
    // The start of the caller's output for the whole read; each call adds its own sample offset to
    // it.
    Sample* out;
    std::uint32_t bytesPerSample;
    bool little;

    // Both `first` and `samples` count single samples across all channels, not frames.
    void operator()(const unsigned char* in, std::size_t first, std::size_t samples) const noexcept
    {
        Sample* to = out + first;
        // The key is twice the byte count plus one for little-endian, so 24-bit little-endian is
        // 7. The default takes 32-bit big-endian, key 8; other depths do not get here because
        // readWith refuses files that open marked unreadable.
        switch (bytesPerSample * 2 + (little ? 1 : 0)) {
        case 5: decodeBlock<2, true, Form>(in, to, samples); break;
        case 4: decodeBlock<2, false, Form>(in, to, samples); break;
        case 7: decodeBlock<3, true, Form>(in, to, samples); break;
        case 6: decodeBlock<3, false, Form>(in, to, samples); break;
        case 9: decodeBlock<4, true, Form>(in, to, samples); break;
        default: decodeBlock<4, false, Form>(in, to, samples); break;
        }
    }
};

} // namespace

// Describes interleaved stereo with one frame per packet, so a packet is also a frame: 24 bits
// give 3 × 2 = 6 bytes.
CafAudioFormat CafAudioFormat::sideMaster(double sampleRate, std::uint32_t bitDepth) noexcept
{
    CafAudioFormat f;
    f.sampleRate = sampleRate;
    f.formatId = kLinearPcm;
    f.formatFlags = kFlagLittleEndian;
    f.bytesPerPacket = bitDepth / 8 * 2;
    f.framesPerPacket = 1;
    f.channelsPerFrame = 2;
    f.bitsPerChannel = bitDepth;
    return f;
}

// ---------------------------------------------------------------------------------------------- writer

CafWriter::~CafWriter()
{
    // The status of this close is lost, so a caller that must know whether the take reached the
    // disk has to call close itself first.
    if (fd_.isValid())
        close();
}

// Members change only after the header is written, so an open that throws leaves the writer closed
// and ready for another attempt.
void CafWriter::open(const std::filesystem::path& path, double sampleRate, std::uint32_t bitDepth)
{
    if (fd_.isValid())
        throw CafFileError(caf_status::kUnspecified, "The CAF writer already has a file open.");
    if (bitDepth != 16 && bitDepth != 24 && bitDepth != 32)
        throw CafFileError(caf_status::kUnsupportedFormat, "A side master is written at 16, 24 or 32 bits.");
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0)
        throw CafFileError(caf_status::kUnsupportedFormat, "A side master needs a positive, finite sample rate.");

    // Allocated before the file is created, so that running out of memory leaves no empty file
    // behind. It holds one full pass of stereo frames, the limit that the append loops keep to.
    auto packed = std::make_unique<unsigned char[]>(std::size_t(kMaxFramesPerWrite) * (bitDepth / 8) * 2);

    // O_EXCL makes this fail if the path exists, so an earlier recording is not overwritten. It
    // also means that the unlink below can only concern a file created here.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.isValid())
        throwSystem("Couldn't create", path, errno);

    const CafAudioFormat f = CafAudioFormat::sideMaster(sampleRate, bitDepth);
    unsigned char header[kAudioOffset] = {};
    unsigned char* p = header;
    putBE32(p, kCaff);
    putBE16(p + 4, 1); // version
    putBE16(p + 6, 0); // flags
    p += kFileHeaderSize;
    putBE32(p, kDesc);
    putBE64(p + 4, kDescSize);
    p += kChunkHeaderSize;
    // The rate is stored as the bit pattern of the double in big-endian order, which keeps
    // fractional rates exact.
    putBE64(p, std::bit_cast<std::uint64_t>(f.sampleRate));
    putBE32(p + 8, f.formatId);
    putBE32(p + 12, f.formatFlags);
    putBE32(p + 16, f.bytesPerPacket);
    putBE32(p + 20, f.framesPerPacket);
    putBE32(p + 24, f.channelsPerFrame);
    putBE32(p + 28, f.bitsPerChannel);
    p += kDescSize;
    putBE32(p, kData);
    // All ones reads back as -1, the value by which the reader recognises a take that was not
    // closed and runs its audio to the end of the file.
    putBE64(p + 4, ~std::uint64_t(0)); // open-ended until close
    p += kChunkHeaderSize;
    putBE32(p, 0); // edit count
    // These tie the offsets used by close and by the frame arithmetic to the layout built above:
    // the size field at 8 + 12 + 32 + 4 = 56 and the audio at 68. A change to the header that
    // misses the constants fails to compile.
    static_assert(kFileHeaderSize + kChunkHeaderSize + kDescSize + 4 == kDataSizeOffset);
    static_assert(kFileHeaderSize + 2 * kChunkHeaderSize + kDescSize + kEditCountSize == kAudioOffset);

    int err = 0;
    writeFully(fd.get(), header, sizeof header, err);
    if (err != 0) {
        fd.reset();
        ::unlink(path.c_str());
        // Passes the saved error, because closing and unlinking may have changed errno.
        throwSystem("Couldn't write the header of", path, err);
    }

    // From here on the valid descriptor is what marks the writer as open.
    fd_ = std::move(fd);
    bitDepth_ = bitDepth;
    framesWritten_ = 0;
    failed_ = false;
    lastOsError_ = 0;
    packed_ = std::move(packed);
}

// Writes the frames waiting in the scratch buffer as one pass, which counts entirely or not at
// all.
std::int32_t CafWriter::writePacked(std::size_t frames) noexcept
{
    const std::size_t bytes = frames * bytesPerFrame();
    // Used only for the write-back hint; the write itself goes to the descriptor's current
    // position, which is the same place because passes follow one another. At 24 bits, after 1000
    // frames, it is 68 + 6000 = 6068.
    const off_t at = off_t(kAudioOffset + framesWritten_ * std::int64_t(bytesPerFrame()));
    int err = 0;
    if (writeFully(fd_.get(), packed_.get(), bytes, err) != bytes) {
        // The pass counts as not written: close() cuts whatever part of it reached the file, so the
        // master holds exactly the frames reported as committed.
        failed_ = true;
        lastOsError_ = err;
        return caf_status::kShortWrite;
    }
    // Start writing the pass back to the disk now rather than when the page cache fills up, so a power
    // loss costs at most the last passes. Errors show up again at close.
    ::sync_file_range(fd_.get(), at, off_t(bytes), SYNC_FILE_RANGE_WRITE);
    // Advanced only after the whole pass is written, since close derives both the file length and
    // the stored size from this count.
    framesWritten_ += std::int64_t(frames);
    return 0;
}

// Takes left-justified samples, at least `frames` in each channel. A failure in a later pass
// leaves the earlier ones committed, so the frame counter, not the return value, tells how much
// was kept.
std::int32_t CafWriter::appendPlanar(const std::int32_t* left, const std::int32_t* right, std::size_t frames) noexcept
{
    // A failure is permanent for this file: a further write would land behind the torn pass and
    // break the frame alignment.
    if (!fd_.isValid() || failed_)
        return caf_status::kShortWrite;
    const std::uint32_t bytes = bitDepth_ / 8;
    // Long input is cut into passes that fit the scratch buffer; zero frames write nothing and
    // succeed.
    while (frames > 0) {
        const std::size_t n = std::min<std::size_t>(frames, kMaxFramesPerWrite);
        unsigned char* out = packed_.get();
        for (std::size_t i = 0; i < n; ++i) {
            out = packSample(out, left[i], bytes);
            out = packSample(out, right[i], bytes);
        }
        if (const std::int32_t status = writePacked(n))
            return status;
        left += n;
        right += n;
        frames -= n;
    }
    return 0;
}

// The same as appendPlanar for samples already alternating left and right, so it reads two values
// per frame and the pointer moves by 2 × n.
std::int32_t CafWriter::appendInterleaved(const std::int32_t* samples, std::size_t frames) noexcept
{
    if (!fd_.isValid() || failed_)
        return caf_status::kShortWrite;
    const std::uint32_t bytes = bitDepth_ / 8;
    while (frames > 0) {
        const std::size_t n = std::min<std::size_t>(frames, kMaxFramesPerWrite);
        unsigned char* out = packed_.get();
        for (std::size_t i = 0; i < 2 * n; ++i)
            out = packSample(out, samples[i], bytes);
        if (const std::int32_t status = writePacked(n))
            return status;
        samples += 2 * n;
        frames -= n;
    }
    return 0;
}

// Calling it again, or on a writer that was not opened, does nothing and returns 0.
std::int32_t CafWriter::close() noexcept
{
    if (!fd_.isValid())
        return 0;
    // Every step runs even after one fails, so the file is finished as far as possible and the
    // descriptor is released; the first error is kept because later ones may only follow from it.
    int firstError = 0;
    const auto note = [&firstError](int e) {
        if (firstError == 0)
            firstError = e;
    };
    const std::int64_t dataBytes = framesWritten_ * std::int64_t(bytesPerFrame());
    // A failed write may have left part of a pass behind the last committed frame.
    if (::ftruncate(fd_.get(), off_t(kAudioOffset + dataBytes)) != 0)
        note(errno);
    // The frames reach the disk before the size that counts them.
    if (::fdatasync(fd_.get()) != 0)
        note(errno);
    unsigned char size[8];
    // For 48000 frames at 24 bits the audio is 288000 bytes and the stored size 288004. If the
    // process dies before this write, the size stays open-ended and the reader can still find the
    // frames.
    putBE64(size, std::uint64_t(dataBytes + std::int64_t(kEditCountSize)));
    int err = 0;
    pwriteFully(fd_.get(), size, sizeof size, off_t(kDataSizeOffset), err);
    if (err != 0)
        note(err);
    // Flushes the size field as well, which was written after the earlier sync.
    if (::fsync(fd_.get()) != 0)
        note(errno);
    if (const int closeError = fd_.close(); closeError != 0)
        note(closeError);
    packed_.reset();
    if (firstError != 0) {
        lastOsError_ = firstError;
        return caf_status::kUnspecified;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------- reader

CafReader CafReader::open(const std::filesystem::path& path)
{
    // A damaged file throws, but a sound file in an unsupported format still yields a reader,
    // whose format and reason can be looked at; only reading samples from it throws.
    CafReader r;
    r.path_ = path;
    // Non-blocking so that a FIFO given in place of a file is refused instead of hanging the open;
    // reads from a regular file are unaffected.
    r.fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!r.fd_.isValid())
        throwSystem("Couldn't open", path, errno);

    struct stat st {};
    if (::fstat(r.fd_.get(), &st) != 0)
        throwSystem("Couldn't read", path, errno);
    if (!S_ISREG(st.st_mode))
        throw CafFileError(caf_status::kNotCaf, path.string() + " is not a regular file.");
    const std::int64_t fileSize = st.st_size;

    int err = 0;
    unsigned char head[kFileHeaderSize];
    const std::size_t got = preadFully(r.fd_.get(), head, sizeof head, 0, err);
    if (err != 0)
        throwSystem("Couldn't read", path, err);
    // Fewer than four bytes cannot be identified and count as not CAF, while four to seven bytes
    // with the right mark count as a damaged CAF file.
    if (got < 4 || getBE32(head) != kCaff)
        throw CafFileError(caf_status::kNotCaf, path.string() + " is not a CAF file.");
    if (got < sizeof head)
        throwMalformed(path, "the file header is cut short");
    if (((std::uint32_t(head[4]) << 8) | head[5]) != 1)
        throw CafFileError(caf_status::kNotCaf,
            path.string() + " uses CAF version " + std::to_string((head[4] << 8) | head[5]) + ", which isn't supported.");

    bool haveDesc = false;
    bool haveData = false;
    std::int64_t dataBytes = 0;
    std::int64_t at = std::int64_t(kFileHeaderSize);
    // Visits the chunks in file order. Types other than 'desc' and 'data' are stepped over by
    // their size, provided that they fit in the file.
    while (at < fileSize) {
        unsigned char ch[kChunkHeaderSize];
        if (fileSize - at < std::int64_t(kChunkHeaderSize)) {
            if (haveData)
                break; // trailing bytes after the audio are not a chunk
            throwMalformed(path, "a chunk header is cut short");
        }
        if (preadFully(r.fd_.get(), ch, sizeof ch, off_t(at), err) != sizeof ch)
            throwSystem("Couldn't read", path, err ? err : EIO);
        const std::uint32_t type = getBE32(ch);
        // Signed, so the open-ended marker appears as -1 and sizes above 2^63 turn negative and
        // are refused by the range checks.
        const std::int64_t size = std::int64_t(getBE64(ch + 4));
        const std::int64_t body = at + std::int64_t(kChunkHeaderSize);
        const std::int64_t available = fileSize - body;

        if (type == kDesc) {
            if (haveDesc)
                throwMalformed(path, "it has two 'desc' chunks");
            // A longer chunk is accepted and only its first 32 bytes are used.
            if (size < std::int64_t(kDescSize) || available < std::int64_t(kDescSize))
                throwMalformed(path, "the 'desc' chunk is cut short");
            // Checked before `body + size` below, which a size near 2^63 would overflow.
            if (size > available)
                throwMalformed(path, "the 'desc' chunk runs past the end of the file");
            unsigned char d[kDescSize];
            if (preadFully(r.fd_.get(), d, sizeof d, off_t(body), err) != sizeof d)
                throwSystem("Couldn't read", path, err ? err : EIO);
            CafAudioFormat& f = r.format_;
            f.sampleRate = std::bit_cast<double>(getBE64(d));
            f.formatId = getBE32(d + 8);
            f.formatFlags = getBE32(d + 12);
            f.bytesPerPacket = getBE32(d + 16);
            f.framesPerPacket = getBE32(d + 20);
            f.channelsPerFrame = getBE32(d + 24);
            f.bitsPerChannel = getBE32(d + 28);
            haveDesc = true;
        } else if (type == kData) {
            if (haveData)
                throwMalformed(path, "it has two 'data' chunks");
            if (available < std::int64_t(kEditCountSize))
                throwMalformed(path, "the 'data' chunk is cut short");
            haveData = true;
            r.audioOffset_ = body + std::int64_t(kEditCountSize);
            if (size == -1) {
                // Open-ended: a take that was never closed. The audio runs to the end of the file.
                r.openEnded_ = true;
                // With no size there is no way to find a following chunk, so the walk ends and the
                // 'desc' chunk must already have been seen.
                break;
            }
            if (size < std::int64_t(kEditCountSize))
                throwMalformed(path, "the 'data' chunk has an invalid size");
            // A copy cut short keeps the frames it holds; nothing after a cut chunk can be trusted.
            dataBytes = std::min(size, available) - std::int64_t(kEditCountSize);
            // If the header promises 604 bytes but only 304 remain, the audio is taken as 300
            // bytes after the edit count, and the walk stops since the next chunk position lies
            // outside the file.
            if (size > available)
                break;
        } else if (size < 0 || size > available) {
            throwMalformed(path, "the '" + fourCCText(type) + "' chunk runs past the end of the file");
        }
        // Each branch that arrives here has checked that the size is between 0 and `available`, so
        // the sum cannot overflow or pass the end of the file. The position grows by at least the
        // 12 header bytes, so the loop ends.
        at = body + size;
    }
    if (!haveDesc)
        throwMalformed(path, "it has no 'desc' chunk");

    // Not negative for an open-ended take, because the edit count was checked to be present.
    // Without a data chunk it is 0 and the file has no frames.
    const std::int64_t audioBytes = r.openEnded_ ? fileSize - r.audioOffset_ : dataBytes;

    const CafAudioFormat& f = r.format_;
    // Rounded up to whole bytes. The tests below run in order and the first failure names the
    // reason; depth and channel count are limited before their product is compared, so it is at
    // most 4 × 64 = 256.
    const std::uint32_t bps = (f.bitsPerChannel + 7) / 8;
    std::string reason;
    if (!f.isLinearPcm())
        reason = "its audio is not linear PCM ('" + fourCCText(f.formatId) + "')";
    else if (f.isFloat())
        reason = "its samples are floating point";
    else if (f.bitsPerChannel != 16 && f.bitsPerChannel != 24 && f.bitsPerChannel != 32)
        reason = "its samples have " + std::to_string(f.bitsPerChannel) + " bits";
    else if (f.channelsPerFrame < 1 || f.channelsPerFrame > 64)
        reason = "it has " + std::to_string(f.channelsPerFrame) + " channels";
    else if (f.framesPerPacket != 1 || f.bytesPerPacket != bps * f.channelsPerFrame)
        reason = "its samples are not packed one frame per packet";
    else if (!std::isfinite(f.sampleRate) || f.sampleRate <= 0.0)
        reason = "its sample rate is not a positive number";

    r.readable_ = reason.empty();
    if (r.readable_) {
        r.bytesPerSample_ = bps;
        r.bytesPerFrame_ = f.bytesPerPacket;
        // The division drops an incomplete last frame: 1000 bytes at 6 bytes per frame give 166
        // frames and ignore 4 bytes.
        r.frameCount_ = audioBytes / r.bytesPerFrame_;
        r.buffer_ = std::make_unique<unsigned char[]>(kBufferFrames * r.bytesPerFrame_ + kReadSlack);
    } else {
        r.unsupportedReason_ = "The CAF file " + path.string() + " can't be read: " + reason + ".";
        // The frame count of an unsupported file is still given where a packet is one frame; the
        // first test also avoids a division by zero.
        if (f.bytesPerPacket > 0 && f.framesPerPacket == 1)
            r.frameCount_ = audioBytes / f.bytesPerPacket;
    }
    return r;
}

void CafReader::seek(std::int64_t frame)
{
    if (frame < 0)
        throw std::out_of_range("A CAF frame position can't be negative.");
    // A position past the end is moved to the end, where reads return 0 frames. This keeps the
    // position within the frame count, which readWith needs for its unsigned subtraction.
    position_ = std::min(frame, frameCount_);
}

// Loads frames from the current position without advancing it. The caller must not ask for more
// than kBufferFrames, the size the buffer was allocated for.
std::size_t CafReader::fillBuffer(std::size_t frames)
{
    const std::size_t bytes = frames * bytesPerFrame_;
    int err = 0;
    const off_t at = off_t(audioOffset_ + position_ * std::int64_t(bytesPerFrame_));
    const std::size_t got = preadFully(fd_.get(), buffer_.get(), bytes, at, err);
    if (err != 0)
        throwSystem("Couldn't read", path_, err);
    // The frame count was fitted to the file's length when it was opened, so a short read means
    // that the file has shrunk since.
    if (got != bytes)
        throwMalformed(path_, "the audio ends before its 'data' chunk says");
    return frames;
}

// Shared loop of the three read methods: it fills the buffer block by block and hands `emit` the
// raw bytes, the index of the first output sample and the sample count. It returns fewer frames
// than asked for only at the end of the audio.
template <typename Emit>
std::size_t CafReader::readWith(std::size_t frames, Emit&& emit)
{
    if (!readable_)
        throw CafFileError(caf_status::kUnsupportedFormat, unsupportedReason_);
    const auto remaining = std::uint64_t(frameCount_ - position_);
    const std::size_t wanted = std::size_t(std::min<std::uint64_t>(frames, remaining));
    const std::size_t channels = format_.channelsPerFrame;
    std::size_t done = 0;
    while (done < wanted) {
        const std::size_t n = fillBuffer(std::min(wanted - done, kBufferFrames));
        emit(buffer_.get(), done * channels, n * channels);
        // Moved on after each decoded block, so if a later block throws, the position stands
        // behind the frames already delivered to the output.
        position_ += std::int64_t(n);
        done += n;
    }
    return done;
}

std::size_t CafReader::readLeftJustified(std::int32_t* out, std::size_t frames)
{
    return readWith(frames,
        BlockDecoder<SampleForm::leftJustified, std::int32_t> { out, bytesPerSample_, format_.isLittleEndian() });
}

std::size_t CafReader::readNative(std::int32_t* out, std::size_t frames)
{
    return readWith(frames, BlockDecoder<SampleForm::native, std::int32_t> { out, bytesPerSample_, format_.isLittleEndian() });
}

std::size_t CafReader::readFloat(float* out, std::size_t frames)
{
    return readWith(frames, BlockDecoder<SampleForm::floating, float> { out, bytesPerSample_, format_.isLittleEndian() });
}

} // namespace quorvel
