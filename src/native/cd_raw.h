#pragma once

// Raw access to an optical drive's block device: full TOC and CD-DA sectors through
// SG_IO. Plain functions, no state, no allocation; failures come back as errno values
// through an optional out-parameter (left untouched on success).

#include <cstddef>
#include <cstdint>

struct stat;
struct sg_io_hdr;

// The system calls the functions make. Tests and the virtual drive pass their own table;
// each entry returns -1 and sets errno on failure, like the system call it stands for.
struct cd_raw_system {
    void* context;
    int (*open)(void* context, const char* path, int flags);
    int (*fstat)(void* context, int fd, struct stat* status);
    int (*ioctl)(void* context, int fd, unsigned long request, void* argument);
    int (*close)(void* context, int fd);
};

inline constexpr const char* kCdRawDevicePrefix = "/dev/sr";
inline constexpr std::size_t kCdRawSectorSize = 2352;
// Stereo 16-bit frames in one audio sector.
inline constexpr std::int64_t kCdRawFramesPerSector = 588;
inline constexpr std::uint32_t kCdRawMaxSectors = 16;
inline constexpr std::size_t kCdRawMinTOCCapacity = 4;
inline constexpr std::size_t kCdRawMaxTOCCapacity = 65535;
// Largest address whose byte offset still fits a signed 64-bit value.
inline constexpr std::uint64_t kCdRawHighestSector = 3921501716349819ULL;
// READ CD carries a 32-bit logical block address.
inline constexpr std::uint64_t kCdRawHighestCommandSector = 0xFFFFFFFFULL;
inline constexpr unsigned kCdRawCommandTimeoutMs = 30000;

// The real system calls.
const cd_raw_system* cd_raw_default_system();

// Opening, reading and closing a drive over a system table (null means the default).
int cd_raw_open_on(const cd_raw_system* system, const char* path, std::int32_t* error);
int cd_raw_read_toc_on(const cd_raw_system* system, int descriptor, std::uint8_t* buffer, std::size_t capacity,
                       std::int64_t* length, std::int32_t* error);
int cd_raw_read_sectors_on(const cd_raw_system* system, int descriptor, std::uint64_t address,
                           std::uint32_t count, std::uint8_t* buffer, std::size_t bufferLength,
                           std::int32_t* error);
void cd_raw_close_on(const cd_raw_system* system, int descriptor);

// True when the path is "/dev/sr" followed by one or more ASCII digits and nothing else.
bool cd_raw_path_is_valid(const char* path);

// Maps a finished SG_IO request to 0 (complete success) or an errno value:
// medium/hardware error, aborted command, time-out → EIO; not ready while becoming ready
// (ASC 04h) → EBUSY; any other not ready (no medium, ASC 3Ah) → ENOMEDIUM; illegal
// request → EINVAL; unit attention (the medium may have changed) → EAGAIN; a residual → EIO.
// `requireFullTransfer` is false for replies whose length legitimately varies (the TOC).
int cd_raw_sg_result(const struct sg_io_hdr* header, bool requireFullTransfer);
