#pragma once

#include "native/cd_raw.h"
#include "platform/disc_eject.h"
#include "platform/optical_drive_system.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// A disc: the raw full-TOC reply (READ TOC format 0010b) and its audio as interleaved
// 16-bit stereo samples from LBA 0 on (1176 samples a sector). Data sectors are simply
// more samples; the image ends at the last lead-out.
struct VirtualDiscImage {
    // Fills `samples` with the interleaved samples of the frames from `firstFrame` on.
    using Generator = std::function<void(std::int64_t firstFrame, std::span<std::int16_t> samples)>;

    std::vector<std::uint8_t> fullTOC;
    std::vector<std::int16_t> samples;
    // Instead of `samples`, for discs too long to hold in memory twice (benchmarks): the audio is
    // made when it is read, `generatedFrames` frames of it.
    Generator generate;
    std::int64_t generatedFrames = 0;

    std::int64_t frameCount() const { return generate ? generatedFrames : std::int64_t(samples.size() / 2); }
    // The interleaved samples of the frames from `firstFrame` on into `out`, zeros outside the
    // image; a generator's failure propagates.
    void copyFrames(std::int64_t firstFrame, std::span<std::int16_t> out) const;
    std::int64_t sectorCount() const { return frameCount() / kCdRawFramesPerSector; }
};

enum class VirtualByteOrder { littleEndian, bigEndian };

// How a scheduled command fails, as the drive and host adapter report it.
enum class VirtualFailure {
    mediumError,    // CHECK CONDITION, sense key 3
    hardwareError,  // sense key 4
    abortedCommand, // sense key 0xB
    notReady,       // sense key 2, medium not present (ASC 3Ah)
    becomingReady,  // sense key 2, logical unit becoming ready (ASC 04h, ASCQ 01h)
    illegalRequest, // sense key 5
    unitAttention,  // sense key 6
    timeOut,        // host status DID_TIME_OUT
    shortTransfer,  // good status, one sector short (residual)
};

// One drive of the virtual system. All calls are safe from any thread.
class VirtualCDDrive {
public:
    // Inserts a disc (swapping any present one): a new disk sequence number, and the
    // registry TOC becomes the image's TOC. Open descriptors see a unit attention next.
    void insert(VirtualDiscImage image);
    // Ejects the disc; later commands on open descriptors answer "not ready".
    void remove();
    bool hasMedium() const;
    std::uint64_t diskSequence() const;

    // What discovery reports as the medium's TOC copy (absent = never read).
    void setRegistryTOC(std::optional<std::vector<std::uint8_t>> toc);
    // The correction this drive needs: reading drive frame d yields image frame
    // d − frames (zeros outside the image).
    void setReadOffset(int frames);
    void setByteOrder(VirtualByteOrder order);
    // The device node is a block device unless told otherwise.
    void setBlockDevice(bool isBlock);
    // Opening fails with this errno (0 = opens normally).
    void setOpenErrno(int code);

    // Each of the next `times` READ CD requests that cover `sector` fails.
    void failReads(std::int64_t sector, int times, VirtualFailure failure = VirtualFailure::mediumError);
    // The next `times` full-TOC requests fail.
    void failTOCReads(int times, VirtualFailure failure = VirtualFailure::mediumError);
    // The n-th delivered read of `sector` (1-based, counted per sector) returns altered
    // samples, different for each n, for every n in `readNumbers`.
    void corruptReads(std::int64_t sector, std::set<int> readNumbers);
    // Every delivered read of `sector` returns altered samples (the same each time).
    void corruptAlways(std::int64_t sector);

    // Eject simulation. A mounted file system (an auto-mounted data session) holds the
    // device open, so the kernel's eject answers EBUSY until it is unmounted; so does any
    // other open descriptor and a door left locked. A successful eject drops the medium.
    // Inserting or removing a disc leaves nothing mounted.
    void setMounted(bool mounted);
    bool isMounted() const;
    // While set, unmounting fails with this text and leaves the file system mounted.
    void refuseUnmount(std::optional<std::string> message);
    // Runs once, without the system's lock, right after the next successful unmount (a
    // test can swap the disc there).
    void afterNextUnmount(std::function<void()> action);
    void setDoorLocked(bool locked);
    // While non-zero, CDROMEJECT fails with this errno.
    void failEjects(int code);
    int unmountRequests() const;
    int ejectRequests() const;

    // Delivered reads of one sector so far, and READ CD / TOC requests issued.
    int deliveredReads(std::int64_t sector) const;
    int readRequests() const;
    int tocRequests() const;

private:
    friend class VirtualOpticalSystem;
    struct State;
    VirtualCDDrive(std::shared_ptr<std::mutex> lock, std::uint64_t* sequence, std::string name,
                   std::optional<std::string> vendor, std::optional<std::string> model);

    std::shared_ptr<std::mutex> lock_;
    std::uint64_t* sequence_;
    std::unique_ptr<State> state_;

public:
    ~VirtualCDDrive();
};

// A machine with virtual drives, reached through the same raw device functions (its
// SG_IO emulation answers READ TOC and READ CD like a drive would).
class VirtualOpticalSystem : public OpticalDriveSystem {
public:
    VirtualOpticalSystem();
    ~VirtualOpticalSystem() override;
    VirtualOpticalSystem(const VirtualOpticalSystem&) = delete;
    VirtualOpticalSystem& operator=(const VirtualOpticalSystem&) = delete;

    // Attaches a drive named deviceName ("sr0") with its INQUIRY vendor and model.
    VirtualCDDrive& addDrive(const std::string& deviceName, std::optional<std::string> vendor = "QUORVEL",
                             std::optional<std::string> model = "Virtual CD");
    VirtualCDDrive& drive(const std::string& deviceName);
    // Unplugs a drive: it leaves discovery and its open descriptors fail with ENODEV.
    // The drive object stays alive (and inert) until the system is destroyed.
    void unplug(const std::string& deviceName);

    // Discovery fails with this message until cleared.
    void failDiscovery(std::optional<std::string> message);

    int openDescriptorCount() const;
    int lastOpenFlags() const;

    // Unmounts the drive's file systems as the disk service would; throws OpticalProbeError
    // with the scripted refusal. Nothing mounted is success.
    void unmount(const std::string& deviceName);

    OpticalSystemSnapshot snapshot() override;
    const cd_raw_system* rawSystem() const override { return &raw_; }

private:
    struct Descriptor {
        std::string deviceName;
        std::uint64_t sequence = 0;
        bool unplugged = false;
    };

    static int rawOpen(void* context, const char* path, int flags);
    static int rawFstat(void* context, int fd, struct stat* status);
    static int rawIoctl(void* context, int fd, unsigned long request, void* argument);
    static int rawClose(void* context, int fd);
    // The drive behind an open descriptor; null with errno EBADF or ENODEV.
    VirtualCDDrive::State* openDrive(int fd, Descriptor*& descriptor);
    int ioctl(int fd, void* argument);
    int cdromIoctl(int fd, unsigned long request, void* argument);

    std::shared_ptr<std::mutex> lock_;
    std::uint64_t sequence_ = 0;
    std::map<std::string, std::unique_ptr<VirtualCDDrive>> drives_;
    std::vector<std::unique_ptr<VirtualCDDrive>> unplugged_;
    std::map<int, Descriptor> descriptors_;
    int nextDescriptor_ = 1000;
    int lastOpenFlags_ = 0;
    std::optional<std::string> discoveryFailure_;
    cd_raw_system raw_;
};

// The disc ejector's platform calls on a virtual system: unmounting through
// VirtualOpticalSystem::unmount, ejecting through the same kernel ioctls as on Linux.
class VirtualDiscEject : public DiscEjectSystem {
public:
    explicit VirtualDiscEject(VirtualOpticalSystem& system) : system_(system) {}
    void unmountAll(const std::string& deviceName) override { system_.unmount(deviceName); }
    void eject(const std::string& deviceName) override { ejectThroughKernel(system_.rawSystem(), deviceName); }

private:
    VirtualOpticalSystem& system_;
};

} // namespace quorvel
