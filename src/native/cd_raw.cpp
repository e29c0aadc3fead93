/*
 * Reads the table of contents and audio sectors of a CD through Linux's SCSI generic ioctl. System
 * calls go through a table of function pointers, so a caller can substitute its own; a null table
 * selects the real ones. Both read functions check their arguments, build a command block and pass
 * it to one shared routine, which turns the transport and drive replies into a single errno value.
 * Open yields the descriptor the reads need, and the caller closes it.
 */
#include "native/cd_raw.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Thin adapters that drop the context argument. They also give the variadic open and ioctl a fixed
// signature that fits the table.
int systemOpen(void*, const char* path, int flags) { return ::open(path, flags); }
int systemFstat(void*, int fd, struct stat* status) { return ::fstat(fd, status); }
int systemIoctl(void*, int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
int systemClose(void*, int fd) { return ::close(fd); }

const cd_raw_system kDefaultSystem{nullptr, systemOpen, systemFstat, systemIoctl, systemClose};

const cd_raw_system* chosen(const cd_raw_system* system) { return system ? system : &kDefaultSystem; }

void store(std::int32_t* error, int code)
{
    if (error)
        *error = code;
}

constexpr unsigned char kStatusCheckCondition = 0x02;
constexpr unsigned short kHostTimeOut = 0x03;
constexpr unsigned short kDriverSense = 0x08;
// LOGICAL UNIT NOT READY (becoming ready, spinning up, …).
constexpr int kAscNotReady = 0x04;

// Turns the drive's sense data into an errno that tells callers whether to retry, report a missing
// disc or give up. Data too short or in an unknown format becomes EIO.
int senseErrno(const sg_io_hdr_t& header)
{
    const auto* sense = static_cast<const unsigned char*>(header.sbp);
    // Both formats below read up to byte 2, hence three bytes at least.
    if (sense == nullptr || header.sb_len_wr < 3)
        return EIO;
    // The top bit is a separate flag, so 0xF0 counts as 0x70.
    const unsigned char response = sense[0] & 0x7F;
    unsigned char key = 0;
    int asc = -1; // the additional sense code, when the reply carries one
    if (response == 0x70 || response == 0x71) { // fixed format
        key = sense[2] & 0x0F;
        // Byte 12 exists only if at least 13 bytes were written. Otherwise the code stays -1 and a
        // not-ready key gives ENOMEDIUM.
        if (header.sb_len_wr > 12)
            asc = sense[12];
    } else if (response == 0x72 || response == 0x73) { // descriptor format
        key = sense[1] & 0x0F;
        asc = sense[2];
    } else {
        return EIO;
    }
    switch (key) {
    case 0x2: // not ready: a drive still becoming ready is asked again; otherwise no medium
        return asc == kAscNotReady ? EBUSY : ENOMEDIUM;
    case 0x5: return EINVAL; // illegal request
    case 0x6: return EAGAIN; // unit attention: the medium may have changed
    default: return EIO;     // medium/hardware error, aborted command and the rest
    }
}

// Sends one command that reads from the drive and waits for it. Returns 0 or an errno value; the
// residual is set only when the ioctl itself succeeded.
int issue(const cd_raw_system* system, int descriptor, unsigned char* command, unsigned char commandLength,
          std::uint8_t* buffer, std::size_t length, bool requireFullTransfer, int* resid)
{
    unsigned char sense[64] = {};
    sg_io_hdr_t header;
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    header.dxfer_direction = SG_DXFER_FROM_DEV;
    header.cmd_len = commandLength;
    header.cmdp = command;
    header.mx_sb_len = sizeof sense;
    // Points into this stack frame, so the sense data must be decoded before returning, as the
    // last call here does.
    header.sbp = sense;
    header.dxfer_len = static_cast<unsigned>(length);
    header.dxferp = buffer;
    header.timeout = kCdRawCommandTimeoutMs;
    // Cleared so that a failing call which sets no errno yields EIO instead of a stale value.
    errno = 0;
    if (system->ioctl(system->context, descriptor, SG_IO, &header) != 0)
        return errno != 0 ? errno : EIO;
    *resid = header.resid;
    return cd_raw_sg_result(&header, requireFullTransfer);
}

} // namespace

const cd_raw_system* cd_raw_default_system() { return &kDefaultSystem; }

bool cd_raw_path_is_valid(const char* path)
{
    if (path == nullptr)
        return false;
    const std::size_t prefix = std::strlen(kCdRawDevicePrefix);
    if (std::strncmp(path, kCdRawDevicePrefix, prefix) != 0)
        return false;
    const char* digits = path + prefix;
    if (*digits == '\0')
        return false;
    // Digits only, up to the terminator, so no slash or suffix can lead to another path.
    for (const char* c = digits; *c != '\0'; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

// A successful ioctl only means the command was submitted and answered; its outcome lies in these
// status fields. The order matters: a timeout comes first, then sense data, which gives a more
// precise code than the general checks after it.
int cd_raw_sg_result(const struct sg_io_hdr* header, bool requireFullTransfer)
{
    if (header->host_status == kHostTimeOut)
        return EIO;
    // Any one of three signs is enough. The masked status is the status byte shifted right by one,
    // so 0x02 appears there as 0x01.
    if (header->status == kStatusCheckCondition || header->masked_status == (kStatusCheckCondition >> 1)
        || (header->driver_status & kDriverSense) != 0)
        return senseErrno(*header);
    if (header->status != 0 || header->host_status != 0 || header->driver_status != 0)
        return EIO;
    // Guarantees that length minus residual can't wrap: 1000 requested with 400 left over means
    // 600 delivered, while a residual of 1001 is refused.
    if (header->resid < 0 || static_cast<unsigned>(header->resid) > header->dxfer_len)
        return EIO;
    if (requireFullTransfer && header->resid != 0)
        return EIO;
    return 0;
}

int cd_raw_open_on(const cd_raw_system* system, const char* path, std::int32_t* error)
{
    system = chosen(system);
    if (!cd_raw_path_is_valid(path)) {
        store(error, EINVAL);
        return -1;
    }
    // Non-blocking lets the open succeed with no disc in the drive. A symbolic link as the last
    // path component is refused, and the descriptor isn't inherited across exec.
    const int descriptor = system->open(system->context, path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        store(error, errno);
        return -1;
    }
    struct stat status;
    std::memset(&status, 0, sizeof status);
    // Stays ENODEV when fstat succeeds but the path isn't a block device.
    int code = ENODEV;
    if (system->fstat(system->context, descriptor, &status) != 0)
        code = errno;
    else if ((status.st_mode & S_IFMT) == S_IFBLK)
        return descriptor;
    // The code was saved beforehand, so a close that changes errno can't alter what is reported.
    system->close(system->context, descriptor);
    store(error, code);
    return -1;
}

int cd_raw_read_toc_on(const cd_raw_system* system, int descriptor, std::uint8_t* buffer, std::size_t capacity,
                       std::int64_t* length, std::int32_t* error)
{
    system = chosen(system);
    if (capacity < kCdRawMinTOCCapacity || capacity > kCdRawMaxTOCCapacity || buffer == nullptr
        || length == nullptr) {
        store(error, EINVAL);
        return -1;
    }
    *length = 0;
    // READ TOC/PMA/ATIP, format 0010b (full TOC, always in MSF form, so the MSF bit is
    // set as some drives require), from the first session on.
    unsigned char command[10] = {0x43, 0x02, 0x02, 0, 0, 0, 0x01,
                                 static_cast<unsigned char>(capacity >> 8),
                                 static_cast<unsigned char>(capacity & 0xFF), 0};
    int resid = 0;
    // A short transfer is accepted because the capacity is only an upper limit on the reply.
    const int code = issue(system, descriptor, command, sizeof command, buffer, capacity, false, &resid);
    if (code != 0) {
        store(error, code);
        return -1;
    }
    // The reply is as long as the drive made it: the transfer less its residual.
    const std::size_t delivered = capacity - static_cast<std::size_t>(resid);
    // A reply below the minimum counts as a failure, and the length stays 0.
    if (delivered < kCdRawMinTOCCapacity) {
        store(error, EIO);
        return -1;
    }
    *length = static_cast<std::int64_t>(delivered);
    return 0;
}

int cd_raw_read_sectors_on(const cd_raw_system* system, int descriptor, std::uint64_t address,
                           std::uint32_t count, std::uint8_t* buffer, std::size_t bufferLength,
                           std::int32_t* error)
{
    system = chosen(system);
    const std::size_t wanted = static_cast<std::size_t>(count) * kCdRawSectorSize;
    // Count and address are bounded before the sum, so it can't wrap. The sum names the last
    // sector read: address 100 with count 10 ends at 109.
    if (count < 1 || count > kCdRawMaxSectors || buffer == nullptr || address > kCdRawHighestSector
        || bufferLength < wanted || address + count - 1 > kCdRawHighestCommandSector) {
        store(error, EINVAL);
        return -1;
    }
    // READ CD: expected sector type CD-DA, user data only, no sub-channel.
    const auto lba = static_cast<std::uint32_t>(address);
    // The address goes in with its high byte first: 0x00012345 becomes 00 01 23 45. Only the
    // lowest of the three count bytes is filled, so the sector limit must not exceed 255.
    unsigned char command[12] = {0xBE,
                                 0x04,
                                 static_cast<unsigned char>(lba >> 24),
                                 static_cast<unsigned char>(lba >> 16),
                                 static_cast<unsigned char>(lba >> 8),
                                 static_cast<unsigned char>(lba),
                                 0,
                                 0,
                                 static_cast<unsigned char>(count),
                                 0x10,
                                 0,
                                 0};
    int resid = 0;
    // A full transfer is required, so success means the whole requested range is in the buffer.
    const int code = issue(system, descriptor, command, sizeof command, buffer, wanted, true, &resid);
    if (code != 0) {
        store(error, code);
        return -1;
    }
    return 0;
}

void cd_raw_close_on(const cd_raw_system* system, int descriptor)
{
    system = chosen(system);
    // Ignores a negative descriptor, so the result of a failed open can be passed here.
    if (descriptor >= 0)
        system->close(system->context, descriptor);
}

