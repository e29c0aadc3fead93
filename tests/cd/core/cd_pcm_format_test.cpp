/*
 * Checks the conversion between raw CD audio bytes and 16-bit samples held in 32-bit integers, and
 * the text of system error messages. Bytes are read in either byte order but written as
 * little-endian only. Values that don't fit into 16 bits must throw an OpticalProbeError, never be
 * cut or clamped.
 */
#include "cd/core/cd_pcm_format.h"
#include "platform/optical_types.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(CDPCMFormat, SamplesInBothByteOrders)
{
    const std::vector<std::uint8_t> bytes{0x01, 0x80, 0xFF, 0x7F};
    // Little-endian reads 0x8001 and 0x7FFF; the big-endian line below reads the same bytes as
    // 0x0180 and 0xFF7F, which is 384 and -129.
    EXPECT_EQ(CDPCMFormat::samples(bytes, false), (std::vector<std::int32_t>{-32767, 32767}));
    EXPECT_EQ(CDPCMFormat::samples(bytes, true), (std::vector<std::int32_t>{384, -129}));
    EXPECT_TRUE(CDPCMFormat::samples({}, false).empty());
    // Six bytes make one and a half stereo frames of four bytes each.
    const std::vector<std::uint8_t> six(6, 0);
    try {
        CDPCMFormat::samples(six, false);
        FAIL();
    } catch (const OpticalProbeError& error) {
        EXPECT_EQ(error.message(), "CD PCM must contain complete stereo frames.");
    }
}

TEST(CDPCMFormat, PcmDataIsLittleEndianAndRefusesWideSamples)
{
    EXPECT_EQ(CDPCMFormat::pcmData(std::vector<std::int32_t>{-32768}), (std::vector<std::uint8_t>{0x00, 0x80}));
    // An odd number of samples is accepted here, unlike in samples, which insists on whole frames.
    EXPECT_EQ(CDPCMFormat::pcmData(std::vector<std::int32_t>{1, -2, 3}).size(), 6u);
    for (std::int32_t wide : {32768, -32769}) {
        try {
            CDPCMFormat::pcmData(std::vector<std::int32_t>{0, wide});
            FAIL();
        } catch (const OpticalProbeError& error) {
            EXPECT_EQ(error.message(), "PCM sample is outside the 16-bit range.");
        }
    }
    const std::vector<std::uint8_t> bytes{0x34, 0x12, 0xCC, 0xED, 0x00, 0x80, 0xFF, 0x7F};
    EXPECT_EQ(CDPCMFormat::pcmData(CDPCMFormat::samples(bytes, false)), bytes);
}

TEST(CDPCMFormat, PackingIntoAReusedBufferRefusesAnyBlockWithAWideSample)
{
    // Larger than needed and filled with a marker, so stale bytes would show if the buffer were
    // not cut to 10.
    std::vector<std::uint8_t> bytes(100, 0xAA);
    CDPCMFormat::packPCM(std::vector<std::int32_t>{32767, -32768, 0, -1, 258}, bytes);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0x02, 0x01}));

    // 65536 and -65536 have low halves of 0 and would pass for silence if only those bits were
    // examined. The last value is spelled as a subtraction because 2147483648 does not fit into an
    // int.
    const std::int32_t wide[] = {32768, -32769, 65535, 65536, -65536, 2147483647, -2147483647 - 1};
    for (const std::int32_t sample : wide) {
        SCOPED_TRACE(sample);
        // The bad sample anywhere in a block longer than a vector register.
        for (std::size_t at : {std::size_t(0), std::size_t(17), std::size_t(39)}) {
            std::vector<std::int32_t> block(40, 7);
            block[at] = sample;
            EXPECT_THROW(CDPCMFormat::packPCM(block, bytes), OpticalProbeError);
        }
    }
    CDPCMFormat::packPCM({}, bytes);
    EXPECT_TRUE(bytes.empty());
}

TEST(CDPCMFormat, Narrow16StopsAtTheFirstBadSample)
{
    std::vector<std::int16_t> out(3, 9);
    EXPECT_THROW(CDPCMFormat::narrow16(std::vector<std::int32_t>{5, 40000, 6}, out), OpticalProbeError);
    // The samples before the bad one are already written and stay; the rest keep the old 9.
    EXPECT_EQ(out, (std::vector<std::int16_t>{5, 9, 9}));
}

TEST(OpticalProbeError, PosixMessage)
{
    // Added for errno 1 and 13 only; 5 and 123 end after the number.
    const std::string access = " Access was denied; this alone does not distinguish a sandbox (Flatpak or Snap), "
                               "Unix permissions (such as the cdrom group), or another system policy.";
    EXPECT_EQ(OpticalProbeError::posixMessage("Read CDDA sector 12", 5),
              std::string("Read CDDA sector 12: ") + std::strerror(5) + " (errno 5).");
    EXPECT_EQ(OpticalProbeError::posixMessage("Open CD read-only", 1),
              std::string("Open CD read-only: ") + std::strerror(1) + " (errno 1)." + access);
    EXPECT_EQ(OpticalProbeError::posixMessage("Open CD read-only", 13),
              std::string("Open CD read-only: ") + std::strerror(13) + " (errno 13)." + access);
    EXPECT_EQ(OpticalProbeError::posixMessage("Read CD table of contents", 123),
              std::string("Read CD table of contents: ") + std::strerror(123) + " (errno 123).");
}

} // namespace
} // namespace quorvel
