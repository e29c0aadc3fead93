/*
 * Offers a folder of numbered AIFF files as reference tracks that can be read as CD audio. The
 * constructor lists the files by name alone, without opening them. open() accepts only a listed
 * track and builds an AiffReader, whose constructor runs parseAiff() to find the format and the
 * place of the samples. After that, seek() merely moves a frame position, and read() fetches
 * frames from there, hands them out in little-endian order and advances.
 */
#include "platform/cd_reference_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel {

namespace {

constexpr std::size_t kChunkHeaderBytes = 8;

// Each byte goes through uint8_t first, since a plain char may be signed and a byte such as 0xAC
// would otherwise smear its sign over the higher bits. 00 00 AC 44 gives 44100.
std::uint32_t be32(const char* p)
{
    return (std::uint32_t(std::uint8_t(p[0])) << 24) | (std::uint32_t(std::uint8_t(p[1])) << 16)
        | (std::uint32_t(std::uint8_t(p[2])) << 8) | std::uint8_t(p[3]);
}

std::uint16_t be16(const char* p)
{
    return std::uint16_t((std::uint8_t(p[0]) << 8) | std::uint8_t(p[1]));
}

// The 80-bit IEEE extended value AIFF stores its sample rate in.
double extended(const char* p)
{
    const int exponent = be16(p) & 0x7FFF;
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | std::uint8_t(p[2 + i]);
    if (exponent == 0 && mantissa == 0)
        return 0;
    // The mantissa carries its integer bit at bit 63, hence the extra 63 beside the bias. For
    // 44100 the exponent is 16398 and the mantissa starts AC 44: about 1.3458 × 2^15.
    const double value = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (std::uint8_t(p[0]) & 0x80) != 0 ? -value : value;
}

// The leading decimal digits of a file name as a track number; absent when there are none.
std::optional<int> leadingNumber(const QString& name)
{
    int number = 0;
    qsizetype digits = 0;
    while (digits < name.size() && name[digits] >= u'0' && name[digits] <= u'9') {
        number = number * 10 + (name[digits].unicode() - u'0');
        // "07 Song.aiff" gives 7, while a number above 999 counts as absent. Stopping here also
        // keeps a long run of digits from overflowing the int.
        if (number > 999)
            return std::nullopt;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return number;
}

struct AiffLayout {
    CDReferenceFormat format;
    std::int64_t frames = 0;
    qint64 dataOffset = 0; // of the first sample frame
    qint64 dataBytes = 0;  // sample bytes the file actually holds
};

AiffLayout parseAiff(QFile& file, const std::string& name)
{
    const auto malformed = [&]() {
        return OpticalProbeError("The reference file " + name + " is not a readable AIFF file.");
    };
    char header[12];
    if (file.read(header, 12) != 12 || std::memcmp(header, "FORM", 4) != 0)
        throw malformed();
    const bool isAifc = std::memcmp(header + 8, "AIFC", 4) == 0;
    if (!isAifc && std::memcmp(header + 8, "AIFF", 4) != 0)
        throw malformed();

    AiffLayout layout;
    bool haveCommon = false;
    bool haveSound = false;
    // Bounded by both the FORM size and the real file size, so bytes after the form are ignored
    // and a truncated file ends early.
    const qint64 end = std::min<qint64>(file.size(), 8 + qint64(be32(header + 4)));
    qint64 position = 12;
    // COMM and SSND may come in either order; the walk stops once both are found.
    while (position + qint64(kChunkHeaderBytes) <= end && !(haveCommon && haveSound)) {
        char chunk[kChunkHeaderBytes];
        if (!file.seek(position) || file.read(chunk, 8) != 8)
            throw malformed();
        const qint64 size = be32(chunk + 4);
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            char common[24] = {};
            const qint64 wanted = std::min<qint64>(size, sizeof common);
            // The basic fields take 18 bytes; AIFF-C adds the four-byte encoding at offset 18,
            // hence the minimum of 22 further down.
            if (size < 18 || file.read(common, wanted) != wanted)
                throw malformed();
            layout.format.channels = be16(common);
            layout.frames = be32(common + 2);
            layout.format.bitsPerChannel = be16(common + 6);
            layout.format.sampleRate = extended(common + 8);
            layout.format.isBigEndian = true;
            if (isAifc) {
                if (size < 22)
                    throw malformed();
                const std::string compression(common + 18, 4);
                if (compression == "sowt") {
                    layout.format.isBigEndian = false;
                } else if (compression == "fl32" || compression == "FL32" || compression == "fl64"
                           || compression == "FL64") {
                    layout.format.isFloat = true;
                } else if (compression != "NONE" && compression != "twos") {
                    throw OpticalProbeError("The reference file " + name + " uses the unsupported AIFF-C encoding \""
                                            + compression + "\".");
                }
            }
            haveCommon = true;
        } else if (std::memcmp(chunk, "SSND", 4) == 0) {
            char sound[8];
            if (size < 8 || file.read(sound, 8) != 8)
                throw malformed();
            // The 16 covers the chunk header plus the offset and block size fields. A chunk at 38
            // with offset 0 has its first sample at 54.
            layout.dataOffset = position + 16 + qint64(be32(sound));
            layout.dataBytes = std::max<qint64>(0, std::min(end, position + 8 + size) - layout.dataOffset);
            haveSound = true;
        }
        // Chunks are padded to an even length: a size of 19 advances by 28.
        position += 8 + size + (size & 1);
    }
    if (!haveCommon || !haveSound)
        throw malformed();
    return layout;
}

class AiffReader final : public CDReferenceTrackReader {
public:
    AiffReader(const QString& path, const std::string& name) : file_(path), name_(name)
    {
        if (!file_.open(QIODevice::ReadOnly))
            throw OpticalProbeError("The reference file " + name_ + " could not be opened.");
        layout_ = parseAiff(file_, name_);
    }

    CDReferenceFormat format() const override { return layout_.format; }
    std::int64_t frameCount() const override { return layout_.frames; }

    void seek(std::int64_t frame) override
    {
        // The frame just past the last is allowed; a read from there returns 0.
        if (frame < 0 || frame > layout_.frames)
            throw OpticalProbeError("Seek reference to the same sector failed: frame " + std::to_string(frame)
                                    + " lies outside " + name_ + ".");
        position_ = frame;
    }

    std::size_t read(std::span<std::uint8_t> destination) override
    {
        if (!layout_.format.isCDAudio())
            throw OpticalProbeError("The CD reference is not 44.1 kHz, 16-bit stereo integer PCM.");
        // A frame is 4 bytes, two channels of 16 bits, which the format check above guarantees.
        // The header may promise more than the file holds, so the smaller count wins, and a
        // position beyond it makes frames negative and reads as the end.
        const std::int64_t held = layout_.dataBytes / 4;
        const std::int64_t frames =
            std::min<std::int64_t>(std::int64_t(destination.size() / 4), std::min(layout_.frames, held) - position_);
        if (frames <= 0)
            return 0;
        if (!file_.seek(layout_.dataOffset + position_ * 4)
            || file_.read(reinterpret_cast<char*>(destination.data()), frames * 4) != frames * 4)
            throw OpticalProbeError("Read reference PCM failed: " + name_ + " could not be read.");
        // Swaps the two bytes of each 16-bit sample, two samples per frame: AC 44 becomes 44 AC.
        if (layout_.format.isBigEndian)
            for (std::int64_t i = 0; i < frames * 2; ++i)
                std::swap(destination[std::size_t(i * 2)], destination[std::size_t(i * 2 + 1)]);
        position_ += frames;
        return std::size_t(frames);
    }

private:
    QFile file_;
    std::string name_;
    AiffLayout layout_;
    std::int64_t position_ = 0;
};

} // namespace

CDReferenceFolder::CDReferenceFolder(QString folder) : folder_(std::move(folder))
{
    const QDir directory(folder_);
    if (!directory.exists() || !directory.isReadable())
        throw OpticalProbeError("The reference folder " + folder_.toStdString() + " could not be read.");
    const QStringList names =
        directory.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        const QString extension = QFileInfo(name).suffix().toLower();
        if (extension != u"aiff" && extension != u"aif" && extension != u"aifc")
            continue;
        // Files without a usable number are skipped. Two files with the same number both stay, and
        // the order is that of the text, so "10.aif" comes before "2.aif".
        if (const auto number = leadingNumber(name))
            tracks_.push_back({*number, name.toStdString()});
    }
}

std::unique_ptr<CDReferenceTrackReader> CDReferenceFolder::open(const CDReferenceTrack& track)
{
    if (std::find(tracks_.begin(), tracks_.end(), track) == tracks_.end())
        throw OpticalProbeError("The reference CD track could not be opened.");
    return std::make_unique<AiffReader>(QDir(folder_).filePath(QString::fromStdString(track.name)), track.name);
}

} // namespace quorvel
