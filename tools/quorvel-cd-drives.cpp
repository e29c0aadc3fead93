// Lists this machine's optical drives and discs as the CD import sees them: drives,
// media with their disk sequence, the parsed full TOC, and checksums of the first
// sectors of each audio track. Read-only; run it with access to /dev/sr*.
//
// Usage: quorvel-cd-drives [--virtual-cd [IMAGE.cue ...]]
// With the switch (or QUORVEL_VIRTUAL_CD) it lists the application's virtual drive instead,
// holding the first image.

#include "app/cd_backend.h"
#include "cd/core/digest.h"
#include "cd/core/native_cd_source.h"
#include "cd/core/optical_discovery.h"
#include "platform/virtual/virtual_disc_changer.h"

#include <algorithm>
#include <cstdio>
#include <string>

using namespace quorvel;

namespace {

// An upper limit: a shorter track is hashed over the sectors it has.
constexpr int kSectorsToHash = 4;

// Keeps 16 characters of the digest text, enough to compare two listings by eye but not the full
// checksum. The view borrows the bytes only for this call.
std::string hexPrefix(const std::vector<std::uint8_t>& bytes)
{
    return sha256DigestText(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())))
        .left(16)
        .toStdString();
}

// Disc time runs at 75 sectors a second and starts 150 sectors before sector 0, which is therefore
// 00:02:00. Sector 10000 becomes 10150, or 02:15:25.
std::string msf(std::int64_t sector)
{
    const std::int64_t v = sector + 150;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(v / 4500),
                  static_cast<long long>(v / 75 % 60), static_cast<long long>(v % 75));
    return text;
}

void describe(const OpticalMedia& media, OpticalDriveSystem& drives)
{
    std::printf("\nMedium %s in \"%s\"\n  disk sequence (id): %llu\n", media.bsdName.c_str(), media.name.c_str(),
                static_cast<unsigned long long>(media.id));
    if (media.registryTOC)
        std::printf("  first-sighting TOC: %zu bytes, sha256 %s\n", media.registryTOC->size(),
                    hexPrefix(*media.registryTOC).c_str());
    else
        std::printf("  first-sighting TOC: none (the drive refused it)\n");

    // A probe error ends the listing of this disc only; it is printed here and main goes on to the
    // next medium.
    try {
        NativeCDSource source(media, drives);
        const OpticalDisc& disc = source.disc();
        std::printf("  drive TOC: %zu bytes, sha256 %s\n", disc.rawTOC.size(), hexPrefix(disc.rawTOC).c_str());
        std::printf("  track session control      start        end  start-msf  first %d sectors sha256\n",
                    kSectorsToHash);
        for (const OpticalTrack& track : disc.tracks) {
            // Tracks that are not supported audio are never read; the reason takes the place of
            // the checksum.
            std::string checksum = track.isSupportedAudio() ? "" : (track.isData() ? "(data)" : "(four-channel)");
            if (track.isSupportedAudio()) {
                // endSector is exclusive, so the difference is the track length. A track of 3
                // sectors gives a count of 3.
                const int count = int(std::min<std::int64_t>(kSectorsToHash, track.endSector - track.startSector));
                // The inner handler keeps a failed read within its row: the message fills the
                // checksum column and the remaining tracks are still listed.
                try {
                    checksum = hexPrefix(source.readSectors(track.startSector, count));
                } catch (const OpticalProbeError& error) {
                    checksum = error.message();
                }
            }
            std::printf("  %5d %7d    0x%x %10lld %10lld  %s  %s\n", track.number, track.session, track.control,
                        static_cast<long long>(track.startSector), static_cast<long long>(track.endSector),
                        msf(track.startSector).c_str(), checksum.c_str());
        }
        std::printf("  read retries: %lld\n", static_cast<long long>(source.retryCount()));
        // Comes after the reads so that it covers them. Reaching the next line means the check did
        // not throw; a probe error goes to the handler below.
        source.ensureSameDisc();
        std::printf("  same-disc proof: passed\n");
    } catch (const OpticalProbeError& error) {
        std::printf("  %s\n", error.message().c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    try {
        // The drives the application would use: the same choice, the same virtual drive.
        const CDEnvironment environment = makeCDEnvironment(chooseCDBackend(argc, argv));
        // Only a reference is taken, so environment is declared first and stays in scope while the
        // drives are used.
        OpticalDriveSystem& drives =
            environment.virtualDrive ? static_cast<OpticalDriveSystem&>(*environment.virtualDrive) : systemOpticalDrives();
        const OpticalDiscovery discovery = opticalDiscovery::discover(drives);
        std::printf("Drives (%zu):\n", discovery.driveNames.size());
        for (const auto& name : discovery.driveNames)
            std::printf("  %s\n", name.c_str());
        if (discovery.media.empty())
            std::printf("\nNo disc found.\n");
        for (const auto& media : discovery.media)
            describe(media, drives);
        return 0;
    } catch (const UserFacingError& error) {
        // Errors that reach this point go to stderr with exit code 1, which keeps them out of a
        // redirected listing. Finding no disc is not an error and returns 0.
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 1;
    }
}
