/*
 * Drives the raw CD open, close, TOC and sector-read calls against a scripted system, so that no
 * drive is needed to check argument limits, command bytes and error mapping. Each test builds a
 * FakeSystem, passes its function table to the code under test, then compares the return value and
 * error with what the fake recorded. The ioctl fake stores the command and hands the header to an
 * installed reply, which plays the drive by editing status, sense and residual fields. One open
 * test passes a null table instead and reaches the real system.
 */
#include "native/cd_raw.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <scsi/sg.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A scripted system: records calls; the ioctl is whatever the test installs.
struct FakeSystem {
    int openCalls = 0;
    int openFlags = 0;
    // Zero lets the fake call succeed; any other value is put in errno and the call returns -1.
    int openErrno = 0;
    int fstatErrno = 0;
    mode_t mode = S_IFBLK | 0660;
    std::vector<int> closed;
    std::vector<std::vector<unsigned char>> commands;
    // The default reply leaves the header untouched, so the residual stays as the caller set it
    // and the transfer counts as complete.
    std::function<int(sg_io_hdr_t&)> reply = [](sg_io_hdr_t&) { return 0; };
    // The context pointer is this object's own address. A copied FakeSystem would carry a table
    // still pointing at the original, so build each one in place.
    cd_raw_system table{this, open, fstat, ioctl, close};

    static FakeSystem& self(void* c) { return *static_cast<FakeSystem*>(c); }
    static int open(void* c, const char*, int flags)
    {
        auto& s = self(c);
        ++s.openCalls;
        s.openFlags = flags;
        if (s.openErrno) {
            errno = s.openErrno;
            return -1;
        }
        // An arbitrary descriptor that the open tests look for again, both as the returned value
        // and in the closed list.
        return 7;
    }
    static int fstat(void* c, int, struct stat* st)
    {
        auto& s = self(c);
        if (s.fstatErrno) {
            errno = s.fstatErrno;
            return -1;
        }
        std::memset(st, 0, sizeof *st);
        st->st_mode = s.mode;
        return 0;
    }
    static int ioctl(void* c, int, unsigned long request, void* argument)
    {
        auto& s = self(c);
        // A non-fatal check: with a wrong request code the test fails, but the argument is still
        // treated as an SG_IO header below.
        EXPECT_EQ(request, static_cast<unsigned long>(SG_IO));
        auto& header = *static_cast<sg_io_hdr_t*>(argument);
        // The command bytes are copied because they belong to the caller and need not outlive this
        // call, while tests inspect them afterwards.
        s.commands.emplace_back(header.cmdp, header.cmdp + header.cmd_len);
        return s.reply(header);
    }
    static int close(void* c, int fd)
    {
        self(c).closed.push_back(fd);
        return 0;
    }
};

// Turns a header into a CHECK CONDITION reply carrying the given sense key and codes. It writes
// through the caller's sense buffer, which must be non-null and hold at least 14 bytes for the
// fixed format. A reply wanting different values, such as a shorter sense length, must change them
// after this call.
void checkCondition(sg_io_hdr_t& h, unsigned char key, bool descriptorFormat = false, unsigned char asc = 0,
                    unsigned char ascq = 0)
{
    h.status = 0x02;
    h.masked_status = 0x01;
    h.driver_status = 0x08;
    auto* sense = static_cast<unsigned char*>(h.sbp);
    std::memset(sense, 0, h.mx_sb_len);
    // The two sense layouts keep the same facts at different offsets: descriptor format has key,
    // ASC and ASCQ in bytes 1 to 3, fixed format has them in bytes 2, 12 and 13.
    if (descriptorFormat) {
        sense[0] = 0x72;
        sense[1] = key;
        sense[2] = asc;
        sense[3] = ascq;
    } else {
        sense[0] = 0x70;
        sense[2] = key;
        // Additional length: 10 bytes after the first 8 gives the 18 reported in sb_len_wr.
        sense[7] = 10;
        sense[12] = asc;
        sense[13] = ascq;
    }
    h.sb_len_wr = 18;
    // The residual equals the whole request, meaning no data arrived.
    h.resid = static_cast<int>(h.dxfer_len);
}

TEST(CdRawOpen, PathRuleIsCheckedBeforeTheFileSystem)
{
    for (const char* path : {static_cast<const char*>(nullptr), "/dev/sr", "/dev/sr3s1", "/dev/sr3 ", "/dev/sda",
                             "/dev/disk3", "/dev/rdisk3", "dev/sr0", "/dev/sr-1", "/dev/SR0"}) {
        SCOPED_TRACE(path ? path : "null");
        FakeSystem fake;
        std::int32_t error = 0;
        EXPECT_EQ(cd_raw_open_on(&fake.table, path, &error), -1);
        EXPECT_EQ(error, EINVAL);
        // A rejected path must never reach open, not merely fail there.
        EXPECT_EQ(fake.openCalls, 0);
    }
    // A leading zero in the drive number is accepted.
    FakeSystem fake;
    std::int32_t error = 0;
    EXPECT_EQ(cd_raw_open_on(&fake.table, "/dev/sr03", &error), 7);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(fake.openFlags, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    EXPECT_TRUE(fake.closed.empty());
}

TEST(CdRawOpen, AnythingButABlockDeviceIsClosedAgain)
{
    FakeSystem character;
    character.mode = S_IFCHR | 0660;
    std::int32_t error = 0;
    EXPECT_EQ(cd_raw_open_on(&character.table, "/dev/sr0", &error), -1);
    EXPECT_EQ(error, ENODEV);
    // Comparing the whole list also catches a descriptor closed twice.
    EXPECT_EQ(character.closed, std::vector<int>{7});

    FakeSystem unstattable;
    unstattable.fstatErrno = EIO;
    EXPECT_EQ(cd_raw_open_on(&unstattable.table, "/dev/sr0", &error), -1);
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(unstattable.closed, std::vector<int>{7});

    FakeSystem denied;
    denied.openErrno = EACCES;
    EXPECT_EQ(cd_raw_open_on(&denied.table, "/dev/sr0", &error), -1);
    EXPECT_EQ(error, EACCES);
    // Open produced no descriptor, so there is nothing to close.
    EXPECT_TRUE(denied.closed.empty());
}

TEST(CdRawOpen, RealMissingDeviceReportsTheSystemError)
{
    // The null table selects the real system calls, so this relies on the machine having no such
    // device node.
    std::int32_t error = 0;
    EXPECT_EQ(cd_raw_open_on(nullptr, "/dev/sr987654", &error), -1);
    EXPECT_EQ(error, ENOENT);
}

TEST(CdRawClose, NegativeDescriptorIsIgnored)
{
    FakeSystem fake;
    cd_raw_close_on(&fake.table, -1);
    EXPECT_TRUE(fake.closed.empty());
    cd_raw_close_on(&fake.table, 3);
    EXPECT_EQ(fake.closed, std::vector<int>{3});
}

TEST(CdRawReadTOC, ArgumentBounds)
{
    std::vector<std::uint8_t> buffer(65536);
    // A sentinel: rejected arguments must leave the length alone, unlike failed commands, which
    // set it to zero.
    std::int64_t length = -5;
    std::int32_t error = 0;
    FakeSystem fake;
    // One below and one above the accepted range of 4 to 65535; the upper end is the largest value
    // the command's 16-bit length field can hold.
    for (std::size_t capacity : {std::size_t(3), std::size_t(65536)}) {
        EXPECT_EQ(cd_raw_read_toc_on(&fake.table, 7, buffer.data(), capacity, &length, &error), -1);
        EXPECT_EQ(error, EINVAL);
    }
    EXPECT_EQ(cd_raw_read_toc_on(&fake.table, 7, nullptr, 100, &length, &error), -1);
    EXPECT_EQ(cd_raw_read_toc_on(&fake.table, 7, buffer.data(), 100, nullptr, &error), -1);
    EXPECT_EQ(length, -5);
    EXPECT_TRUE(fake.commands.empty());

    // Clears the EINVAL left by the rejected calls, so the check after the loop shows that success
    // leaves the error at zero.
    error = 0;
    for (std::size_t capacity : {std::size_t(4), std::size_t(65535)}) {
        EXPECT_EQ(cd_raw_read_toc_on(&fake.table, 7, buffer.data(), capacity, &length, &error), 0);
        EXPECT_EQ(length, static_cast<std::int64_t>(capacity));
    }
    EXPECT_EQ(error, 0);
}

TEST(CdRawReadTOC, AsksForTheFullTOCAndReportsTheDeliveredLength)
{
    FakeSystem fake;
    fake.reply = [](sg_io_hdr_t& h) {
        EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
        EXPECT_EQ(h.dxfer_len, 65535u);
        // The residual is what was not delivered: 65535 - 65509 leaves 26 bytes.
        h.resid = 65535 - 26;
        return 0;
    };
    std::vector<std::uint8_t> buffer(65535);
    std::int64_t length = 0;
    ASSERT_EQ(cd_raw_read_toc_on(&fake.table, 7, buffer.data(), buffer.size(), &length, nullptr), 0);
    EXPECT_EQ(length, 26);
    const auto& cdb = fake.commands.at(0);
    ASSERT_EQ(cdb.size(), 10u);
    EXPECT_EQ(cdb[0], 0x43);
    EXPECT_EQ(cdb[1], 0x02); // MSF
    // Only the low four bits, which hold the format, are compared.
    EXPECT_EQ(cdb[2] & 0x0F, 0x02);
    EXPECT_EQ(cdb[6], 0x01); // from session 1
    EXPECT_EQ((cdb[7] << 8) | cdb[8], 65535);
}

TEST(CdRawReadTOC, ShortOrFailedRepliesLeaveLengthZero)
{
    std::vector<std::uint8_t> buffer(100);
    struct Case {
        const char* name;
        std::function<int(sg_io_hdr_t&)> reply;
        int code;
    };
    // With a 100-byte buffer, a residual of 97 leaves 3 bytes, under the minimum of 4, and 101
    // would give a negative length.
    const std::vector<Case> cases{
        {"three bytes", [](sg_io_hdr_t& h) { h.resid = 97; return 0; }, EIO},
        {"residual beyond transfer", [](sg_io_hdr_t& h) { h.resid = 101; return 0; }, EIO},
        {"no medium", [](sg_io_hdr_t& h) { checkCondition(h, 0x2); return 0; }, ENOMEDIUM},
        {"ioctl refused", [](sg_io_hdr_t&) { errno = EPERM; return -1; }, EPERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem fake;
        fake.reply = c.reply;
        std::int64_t length = 99;
        std::int32_t error = 0;
        EXPECT_EQ(cd_raw_read_toc_on(&fake.table, 7, buffer.data(), buffer.size(), &length, &error), -1);
        EXPECT_EQ(error, c.code);
        EXPECT_EQ(length, 0);
    }
}

TEST(CdRawReadSectors, ArgumentBounds)
{
    // Sixteen sectors of 2352 bytes, 37632 in total, is the largest request accepted; a length of
    // 37631 is one byte short.
    std::vector<std::uint8_t> buffer(16 * 2352);
    struct Case {
        std::uint64_t address;
        std::uint32_t count;
        std::size_t length;
        int result;
    };
    // The last address that fits 32 bits, 0xFFFFFFFF, is accepted for one sector but not for two,
    // since the second would lie at 0x100000000.
    const std::vector<Case> cases{
        {0, 0, buffer.size(), -1},
        {0, 17, buffer.size(), -1},
        {0, 16, 37631, -1},
        {0, 16, 37632, 0},
        {kCdRawHighestSector + 1, 1, 2352, -1},
        // The READ CD address field is 32 bits.
        {kCdRawHighestSector, 1, 2352, -1},
        {0x100000000ULL, 1, 2352, -1},
        {0xFFFFFFFFULL, 2, 2 * 2352, -1},
        {0xFFFFFFFFULL, 1, 2352, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + " x " + std::to_string(c.count));
        FakeSystem fake;
        std::int32_t error = 0;
        EXPECT_EQ(cd_raw_read_sectors_on(&fake.table, 7, c.address, c.count, buffer.data(), c.length, &error),
                  c.result);
        EXPECT_EQ(error, c.result == 0 ? 0 : EINVAL);
        // Rejected arguments must not send a command to the drive.
        EXPECT_EQ(fake.commands.size(), c.result == 0 ? 1u : 0u);
    }
    std::int32_t error = 0;
    EXPECT_EQ(cd_raw_read_sectors_on(nullptr, 7, 0, 1, nullptr, 2352, &error), -1);
    EXPECT_EQ(error, EINVAL);
}

TEST(CdRawReadSectors, IssuesReadCDForUserDataOfCDDASectors)
{
    FakeSystem fake;
    std::vector<std::uint8_t> buffer(3 * 2352);
    // Four different address bytes make a swapped byte order visible.
    ASSERT_EQ(cd_raw_read_sectors_on(&fake.table, 7, 0x01020304, 3, buffer.data(), buffer.size(), nullptr), 0);
    // Byte 1 selects CD-DA sectors, bytes 2 to 5 hold the address and 6 to 8 the count, both most
    // significant first, and 0x10 in byte 9 asks for user data only.
    const std::vector<unsigned char> expected{0xBE, 0x04, 0x01, 0x02, 0x03, 0x04, 0, 0, 3, 0x10, 0, 0};
    EXPECT_EQ(fake.commands.at(0), expected);
}

TEST(CdRawReadSectors, ReplyHandling)
{
    struct Case {
        const char* name;
        std::function<int(sg_io_hdr_t&)> reply;
        int code; // 0 = success
    };
    // Most failures here arrive with the ioctl returning 0, so the header fields must be examined
    // too. Not ready maps to ENOMEDIUM unless the codes 04/01 say the drive is becoming ready,
    // which gives EBUSY. Cutting the sense to 8 bytes keeps the key in byte 2 but loses bytes 12
    // and 13, so that case falls back to ENOMEDIUM.
    const std::vector<Case> cases{
        {"clean", [](sg_io_hdr_t&) { return 0; }, 0},
        {"short residual", [](sg_io_hdr_t& h) { h.resid = 2352; return 0; }, EIO},
        {"one byte short", [](sg_io_hdr_t& h) { h.resid = 1; return 0; }, EIO},
        {"medium error", [](sg_io_hdr_t& h) { checkCondition(h, 0x3); return 0; }, EIO},
        {"hardware error", [](sg_io_hdr_t& h) { checkCondition(h, 0x4); return 0; }, EIO},
        {"aborted command", [](sg_io_hdr_t& h) { checkCondition(h, 0xB); return 0; }, EIO},
        {"not ready", [](sg_io_hdr_t& h) { checkCondition(h, 0x2); return 0; }, ENOMEDIUM},
        {"illegal request", [](sg_io_hdr_t& h) { checkCondition(h, 0x5); return 0; }, EINVAL},
        {"unit attention", [](sg_io_hdr_t& h) { checkCondition(h, 0x6); return 0; }, EAGAIN},
        {"not ready, medium not present",
         [](sg_io_hdr_t& h) { checkCondition(h, 0x2, false, 0x3A, 0x00); return 0; }, ENOMEDIUM},
        {"not ready, becoming ready",
         [](sg_io_hdr_t& h) { checkCondition(h, 0x2, false, 0x04, 0x01); return 0; }, EBUSY},
        {"descriptor-format becoming ready",
         [](sg_io_hdr_t& h) { checkCondition(h, 0x2, true, 0x04, 0x01); return 0; }, EBUSY},
        {"not ready, sense cut before its code",
         [](sg_io_hdr_t& h) { checkCondition(h, 0x2, false, 0x04, 0x01); h.sb_len_wr = 8; return 0; }, ENOMEDIUM},
        {"recovered error still fails", [](sg_io_hdr_t& h) { checkCondition(h, 0x1); return 0; }, EIO},
        {"descriptor-format sense", [](sg_io_hdr_t& h) { checkCondition(h, 0x5, true); return 0; }, EINVAL},
        {"check condition without sense",
         [](sg_io_hdr_t& h) { h.status = 0x02; h.masked_status = 0x01; return 0; }, EIO},
        {"host time-out", [](sg_io_hdr_t& h) { h.host_status = 0x03; return 0; }, EIO},
        {"other host failure", [](sg_io_hdr_t& h) { h.host_status = 0x07; return 0; }, EIO},
        {"driver status", [](sg_io_hdr_t& h) { h.driver_status = 0x04; return 0; }, EIO},
        {"busy status", [](sg_io_hdr_t& h) { h.status = 0x08; h.masked_status = 0x04; return 0; }, EIO},
        {"ioctl failure", [](sg_io_hdr_t&) { errno = ENODEV; return -1; }, ENODEV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem fake;
        fake.reply = c.reply;
        std::vector<std::uint8_t> buffer(2 * 2352);
        // A sentinel that must survive a successful read, showing that the error is written only
        // on failure.
        std::int32_t error = 12345;
        const int result = cd_raw_read_sectors_on(&fake.table, 7, 100, 2, buffer.data(), buffer.size(), &error);
        EXPECT_EQ(result, c.code == 0 ? 0 : -1);
        EXPECT_EQ(error, c.code == 0 ? 12345 : c.code);
    }
}

} // namespace
