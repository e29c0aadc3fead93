// The full-TOC path as a drive's reply reaches it: a fake SG_IO answers READ TOC with the input's
// status, sense and residual and then its reply bytes; what cd_raw delivers goes to the parser.
// Input: status flags, sense byte, sense length, residual (2 bytes, little-endian), reply.

#include "cd/core/full_toc.h"
#include "fuzz_support.h"
#include "native/cd_raw.h"
#include "platform/optical_types.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <scsi/sg.h>
#include <sys/stat.h>

using namespace quorvel;

namespace {

// Borrows the fuzz input without copying it. Bytes 0 to 4 steer the answer and the reply starts at
// byte 5.
struct FakeDrive {
    const std::uint8_t* data;
    std::size_t size;
};

int fakeIoctl(void* context, int, unsigned long request, void* argument)
{
    const auto& drive = *static_cast<const FakeDrive*>(context);
    // The size test also protects the fixed indexes and the size - 5 below. A shorter input acts
    // as a failed ioctl.
    if (request != SG_IO || drive.size < 5) {
        errno = EIO;
        return -1;
    }
    auto& header = *static_cast<sg_io_hdr_t*>(argument);
    const std::uint8_t flags = drive.data[0];
    // 0x02 is the SCSI status CHECK CONDITION; the masked form is the same value shifted right, so
    // 0x01.
    header.status = (flags & 1) ? 0x02 : 0;
    header.masked_status = header.status >> 1;
    header.host_status = (flags & 2) ? 0x03 : 0;
    header.driver_status = (flags & 4) ? 0x08 : 0;
    auto* sense = static_cast<unsigned char*>(header.sbp);
    if (sense != nullptr && header.mx_sb_len >= 3) {
        // Fixed-format sense (0x70) keeps its key in byte 2, descriptor format (0x72) in byte 1.
        // The same input byte goes to both, so it is found in either format.
        sense[0] = (flags & 8) ? 0x72 : 0x70;
        sense[1] = drive.data[1];
        sense[2] = drive.data[1];
    }
    header.sb_len_wr = std::min<unsigned char>(drive.data[2], header.mx_sb_len);
    // The residual is signed: bytes FE FF give -2, so negative values are tried as well.
    header.resid = std::int16_t(drive.data[3] | (drive.data[4] << 8));
    // Copies no more than the caller's buffer holds; after a short reply the rest of that buffer
    // keeps its contents.
    const std::size_t reply = std::min<std::size_t>(drive.size - 5, header.dxfer_len);
    std::memcpy(header.dxferp, drive.data + 5, reply);
    return 0;
}

int fakeFstat(void*, int, struct stat* status)
{
    // Reports a block device; the other fields of the structure are left untouched.
    status->st_mode = S_IFBLK;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FakeDrive drive {data, size};
    const cd_raw_system system {&drive, [](void*, const char*, int) { return 3; }, fakeFstat, fakeIoctl,
                                [](void*, int) { return 0; }};
    std::vector<std::uint8_t> buffer(kCdRawMaxTOCCapacity, 0);
    std::int64_t length = 0;
    std::int32_t error = 0;
    // A failure must also set an error number.
    if (cd_raw_read_toc_on(&system, 3, buffer.data(), buffer.size(), &length, &error) != 0) {
        FUZZ_CHECK(error != 0);
        return 0;
    }
    // Checked before the resize, which may then only shrink the buffer and never pad it with
    // zeros.
    FUZZ_CHECK(length >= std::int64_t(kCdRawMinTOCCapacity) && length <= std::int64_t(buffer.size()));
    buffer.resize(std::size_t(length));
    try {
        const OpticalDisc disc = OpticalDisc::parse(buffer);
        for (const OpticalTrack& track : disc.tracks) {
            FUZZ_CHECK(track.startSector <= track.endSector);
            FUZZ_CHECK(opticalTrackFromJson(opticalTrackToJson(track)) == track);
        }
    } catch (const OpticalProbeError&) {
    }
    return 0;
}
