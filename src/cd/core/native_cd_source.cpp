#include "cd/core/native_cd_source.h"

#include "cd/core/optical_discovery.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace quorvel {

namespace {

const char* const kDiscChanged = "The disc changed or disconnected; incomplete output was discarded.";

// A drive spinning up answers "becoming ready" for a second or so; retrying at once
// would spend the retries before it could answer. Sliced so a cancel is seen quickly.
void pauseForDrive(const CancellationToken& cancellation)
{
    for (int slice = 0; slice < 10; ++slice) {
        cancellation.throwIfCancelled();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool listed(const OpticalDiscovery& discovery, const OpticalMedia& media)
{
    return std::find(discovery.media.begin(), discovery.media.end(), media) != discovery.media.end();
}

} // namespace

OpticalDisc NativeCDSource::readTOC(OpticalDriveSystem& system, int descriptor)
{
    std::vector<std::uint8_t> buffer(kCdRawMaxTOCCapacity, 0);
    std::int64_t length = 0;
    std::int32_t error = 0;
    if (cd_raw_read_toc_on(system.rawSystem(), descriptor, buffer.data(), buffer.size(), &length, &error) != 0)
        throw OpticalProbeError(OpticalProbeError::posixMessage("Read CD table of contents", error));
    buffer.resize(std::min<std::size_t>(std::size_t(std::max<std::int64_t>(length, 0)), kCdRawMaxTOCCapacity));
    return OpticalDisc::parse(buffer);
}

NativeCDSource::NativeCDSource(OpticalMedia media, OpticalDriveSystem& system, CancellationToken cancellation)
    : system_(system), media_(std::move(media)), cancellation_(std::move(cancellation))
{
    if (!listed(opticalDiscovery::discover(system_), media_))
        throw OpticalProbeError("The disc changed or disconnected. Scan again.");

    const std::string path = OpticalDriveSystem::devicePath(media_.bsdName);
    std::int32_t error = 0;
    const int descriptor = cd_raw_open_on(system_.rawSystem(), path.c_str(), &error);
    if (descriptor < 0)
        throw OpticalProbeError(OpticalProbeError::posixMessage("Open CD read-only", error));
    try {
        disc_ = readTOC(system_, descriptor);
        if (media_.registryTOC) {
            const OpticalDisc registry = OpticalDisc::parse(*media_.registryTOC);
            if (registry.tracks != disc_.tracks)
                throw OpticalProbeError("The physical disc layout differs from discovery. Scan again.");
        }
    } catch (...) {
        cd_raw_close_on(system_.rawSystem(), descriptor);
        throw;
    }
    descriptor_ = descriptor;
}

NativeCDSource::~NativeCDSource() { cd_raw_close_on(system_.rawSystem(), descriptor_); }

std::vector<std::uint8_t> NativeCDSource::readSectors(std::int64_t start, int count)
{
    cancellation_.throwIfCancelled();
    const bool inside = count >= 1 && count <= kMaxSectorsPerRead
        && std::any_of(disc_.tracks.begin(), disc_.tracks.end(), [&](const OpticalTrack& t) {
               return t.isSupportedAudio() && t.startSector <= start && count <= t.endSector - start;
           });
    if (!inside)
        throw OpticalProbeError("The read would leave a supported audio track.");

    std::vector<std::uint8_t> bytes(std::size_t(count) * kCdRawSectorSize, 0);
    int retriesLeft = kRetriesPerRead;
    for (;;) {
        std::int32_t error = 0;
        if (cd_raw_read_sectors_on(system_.rawSystem(), descriptor_, std::uint64_t(start), std::uint32_t(count),
                                   bytes.data(), bytes.size(), &error) == 0)
            return bytes;
        // A unit attention or a missing medium means the disc may be another one now. The
        // same-disc proof still runs (it honours cancellation and reads the drive's state
        // anew), but whatever it finds the pass ends: its reads cannot be trusted to resume.
        if (error == EAGAIN || error == ENOMEDIUM) {
            try {
                ensureSameDisc();
            } catch (const OpticalProbeError&) {
            }
            throw OpticalProbeError(kDiscChanged);
        }
        // Media errors and a drive still becoming ready are worth another attempt.
        if (retriesLeft == 0 || (error != EIO && error != EBUSY)) {
            const std::string message = OpticalProbeError::posixMessage("Read CDDA sector " + std::to_string(start), error);
            // Only a medium error is the disc's own fault; access or a vanished device is not.
            if (error == EIO)
                throw CDUnreadableSectorError(message);
            throw OpticalProbeError(message);
        }
        ++retryCount_;
        if (error == EBUSY)
            pauseForDrive(cancellation_);
        cancellation_.throwIfCancelled();
        --retriesLeft;
    }
}

void NativeCDSource::ensureSameDisc()
{
    cancellation_.throwIfCancelled();
    if (listed(opticalDiscovery::discover(system_), media_)) {
        if (readTOC(system_, descriptor_).tracks == disc_.tracks)
            return;
    }
    throw OpticalProbeError(kDiscChanged);
}

} // namespace quorvel
