#include "platform/linux/cdio_reference_tracks.h"

#include "native/cd_raw.h"
#include "platform/fs_io.h"

#define DO_NOT_WANT_PARANOIA_COMPATIBILITY
#include <cdio/cdio.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvel {

namespace {

// Sectors per read() call, so that callers can check for cancellation between calls.
constexpr std::int64_t kSectorsPerCall = 16;
// Paranoia's retries for one unreadable sector before it gives up on it.
constexpr int kParanoiaRetries = 20;

void ignoreProgress(long, paranoia_cb_mode_t) {}

const char* const kDiscChanged = "The disc changed or disconnected; incomplete output was discarded.";

bool plainDeviceName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<std::uint64_t> openDiskSequence(int descriptor)
{
    std::uint64_t sequence = 0;
    if (::ioctl(descriptor, BLKGETDISKSEQ, &sequence) != 0)
        return std::nullopt;
    return sequence;
}

// The open drive, shared by the track list and its readers.
struct CdioDrive {
    UniqueFd probe; // our own read-only descriptor: the disk sequence is asked through it
    cdrom_drive_t* drive = nullptr;
    std::string path;
    std::optional<std::uint64_t> sequence;

    ~CdioDrive()
    {
        if (drive)
            cdio_cddap_close(drive);
    }

    // A read of a swapped disc must not pass for the disc these tracks were listed from.
    void requireSameDisc() const
    {
        if (!probe.isValid())
            return; // an image file: nothing can be swapped
        if (!sequence || openDiskSequence(probe.get()) != sequence)
            throw OpticalProbeError(kDiscChanged);
    }
};

struct CdioTrack {
    CDReferenceTrack entry;
    lsn_t firstSector = 0;
    std::int64_t sectors = 0;
};

class CdioReferenceReader final : public CDReferenceTrackReader {
public:
    CdioReferenceReader(std::shared_ptr<CdioDrive> drive, CdioTrack track)
        : drive_(std::move(drive)), track_(std::move(track)), paranoia_(cdio_paranoia_init(drive_->drive))
    {
        if (!paranoia_)
            throw OpticalProbeError("The reference CD track could not be opened.");
        cdio_paranoia_modeset(paranoia_, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    }
    ~CdioReferenceReader() override { cdio_paranoia_free(paranoia_); }
    CdioReferenceReader(const CdioReferenceReader&) = delete;
    CdioReferenceReader& operator=(const CdioReferenceReader&) = delete;

    // 44.1 kHz, 16-bit stereo integer: what CD audio is. The order of the samples is the
    // drive's, which this reading cannot know.
    CDReferenceFormat format() const override { return {}; }
    std::int64_t frameCount() const override { return track_.sectors * kCdRawFramesPerSector; }

    void seek(std::int64_t frame) override
    {
        if (frame < 0 || frame > frameCount())
            throw OpticalProbeError("Seek reference to the same sector failed: frame " + std::to_string(frame)
                                    + " lies outside track " + std::to_string(track_.entry.number) + ".");
        position_ = frame;
        sectorLoaded_ = -1;
    }

    std::size_t read(std::span<std::uint8_t> destination) override
    {
        const std::int64_t wanted = std::min<std::int64_t>(std::int64_t(destination.size() / 4),
                                                           frameCount() - position_);
        std::int64_t done = 0;
        std::int64_t sectorsRead = 0;
        while (done < wanted && sectorsRead < kSectorsPerCall) {
            const std::int64_t relativeSector = position_ / kCdRawFramesPerSector;
            if (relativeSector != sectorLoaded_) {
                load(relativeSector);
                ++sectorsRead;
            }
            const std::int64_t within = position_ % kCdRawFramesPerSector;
            const std::int64_t frames = std::min(kCdRawFramesPerSector - within, wanted - done);
            // The bytes exactly as the drive delivered them.
            std::memcpy(destination.data() + done * 4, reinterpret_cast<const std::uint8_t*>(sector_) + within * 4,
                        std::size_t(frames * 4));
            done += frames;
            position_ += frames;
        }
        return std::size_t(done);
    }

private:
    void load(std::int64_t relativeSector)
    {
        drive_->requireSameDisc();
        const lsn_t sector = lsn_t(track_.firstSector + relativeSector);
        if (relativeSector != nextSector_) {
            cdio_paranoia_seek(paranoia_, sector, SEEK_SET);
            nextSector_ = relativeSector;
        }
        const std::int16_t* samples = cdio_paranoia_read_limited(paranoia_, ignoreProgress, kParanoiaRetries);
        if (!samples)
            throw OpticalProbeError("Read reference PCM failed: libcdio-paranoia could not read sector "
                                    + std::to_string(sector) + " of " + drive_->path
                                    + ". Clean the disc and try again.");
        std::memcpy(sector_, samples, kCdRawSectorSize);
        sectorLoaded_ = relativeSector;
        ++nextSector_;
    }

    std::shared_ptr<CdioDrive> drive_;
    CdioTrack track_;
    cdrom_paranoia_t* paranoia_;
    std::int64_t position_ = 0;
    std::int64_t sectorLoaded_ = -1;
    std::int64_t nextSector_ = -1; // where paranoia's cursor stands, relative to the track
    std::int16_t sector_[kCdRawSectorSize / 2] = {};
};

class CdioReferenceTracks final : public CDReferenceTracks {
public:
    CdioReferenceTracks(std::shared_ptr<CdioDrive> drive, std::string deviceName, std::vector<CdioTrack> tracks)
        : drive_(std::move(drive)), deviceName_(std::move(deviceName)), tracks_(std::move(tracks))
    {
    }

    std::optional<std::string> deviceName() const override { return deviceName_; }
    std::optional<std::uint64_t> mediaID() const override { return drive_->sequence; }
    bool readsDiscAudio() const override { return true; }
    bool provesByteOrder() const override { return false; }
    std::vector<CDReferenceTrack> tracks() const override
    {
        std::vector<CDReferenceTrack> entries;
        for (const CdioTrack& track : tracks_)
            entries.push_back(track.entry);
        return entries;
    }
    std::unique_ptr<CDReferenceTrackReader> open(const CDReferenceTrack& entry) override
    {
        const auto found = std::find_if(tracks_.begin(), tracks_.end(),
                                        [&](const CdioTrack& track) { return track.entry == entry; });
        if (found == tracks_.end())
            throw OpticalProbeError("The reference CD track could not be opened.");
        drive_->requireSameDisc();
        return std::make_unique<CdioReferenceReader>(drive_, *found);
    }
    std::string method() const override { return CdioReferenceTrackSource::kMethod; }

private:
    std::shared_ptr<CdioDrive> drive_;
    std::string deviceName_;
    std::vector<CdioTrack> tracks_;
};

std::string entryName(int number, const std::string& path)
{
    char text[32];
    std::snprintf(text, sizeof text, "Track %02d", number);
    return std::string(text) + " of " + path;
}

} // namespace

namespace {

// Identifies and opens `cdio` for audio reading (taking ownership) and lists its audio
// tracks; null when libcdio-paranoia cannot read it as an audio CD.
std::unique_ptr<CDReferenceTracks> listTracks(std::shared_ptr<CdioDrive> drive, CdIo_t* cdio,
                                              const std::string& deviceName)
{
    if (!cdio)
        return nullptr;
    drive->drive = cdio_cddap_identify_cdio(cdio, CDDA_MESSAGE_FORGETIT, nullptr);
    if (!drive->drive) {
        cdio_destroy(cdio);
        return nullptr;
    }
    cdio_cddap_verbose_set(drive->drive, CDDA_MESSAGE_FORGETIT, CDDA_MESSAGE_FORGETIT);
    // libcdio-paranoia would guess the drive's byte order from the spectrum of the audio and
    // swap accordingly; that guess fails on noise-like audio. Pinned to the host's order it
    // never swaps, so the reads are the drive's own bytes.
    const int hostOrder = std::endian::native == std::endian::big ? 1 : 0;
    drive->drive->bigendianp = hostOrder;
    if (cdio_cddap_open(drive->drive) != 0)
        return nullptr;
    drive->drive->bigendianp = hostOrder;

    std::vector<CdioTrack> tracks;
    const int first = cdio_get_first_track_num(drive->drive->p_cdio);
    const int count = cdio_cddap_tracks(drive->drive);
    for (int number = first; first != CDIO_INVALID_TRACK && number < first + count; ++number) {
        const auto track = track_t(number);
        if (cdio_cddap_track_audiop(drive->drive, track) != 1 || cdio_cddap_track_channels(drive->drive, track) == 4)
            continue;
        const lsn_t start = cdio_cddap_track_firstsector(drive->drive, track);
        const lsn_t last = cdio_cddap_track_lastsector(drive->drive, track);
        if (start < 0 || last < start)
            continue;
        tracks.push_back({{number, entryName(number, drive->path)}, start, std::int64_t(last) - start + 1});
    }
    return std::make_unique<CdioReferenceTracks>(drive, deviceName, std::move(tracks));
}

} // namespace

std::unique_ptr<CDReferenceTracks> CdioReferenceTrackSource::referenceTracks(const OpticalMedia& media)
{
    if (!plainDeviceName(media.bsdName))
        return nullptr;
    auto drive = std::make_shared<CdioDrive>();
    drive->path = "/dev/" + media.bsdName;
    drive->probe.reset(::open(drive->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!drive->probe.isValid()) {
        const int code = errno;
        if (code == ENOMEDIUM)
            return nullptr;
        throw OpticalProbeError(OpticalProbeError::posixMessage("Open CD for reference reading", code));
    }
    drive->sequence = openDiskSequence(drive->probe.get());
    if (!drive->sequence)
        return nullptr; // without a disk sequence the tracks could not say which disc they belong to

    // The "IOCTL" access mode opens the node read-only.
    auto tracks = listTracks(drive, cdio_open_am(drive->path.c_str(), DRIVER_LINUX, "IOCTL"), media.bsdName);
    // A disc swapped while libcdio read its TOC gives no reference at all.
    if (tracks && openDiskSequence(drive->probe.get()) != drive->sequence)
        return nullptr;
    return tracks;
}

std::unique_ptr<CDReferenceTracks> CdioReferenceTrackSource::openCueImage(const std::string& cuePath,
                                                                          const std::string& deviceName,
                                                                          std::uint64_t mediaID)
{
    auto drive = std::make_shared<CdioDrive>();
    drive->path = cuePath;
    drive->sequence = mediaID;
    return listTracks(drive, cdio_open_cue(cuePath.c_str()), deviceName);
}

CDReferenceTrackSource& systemCDReferenceTracks()
{
    static CdioReferenceTrackSource source;
    return source;
}

} // namespace quorvel
