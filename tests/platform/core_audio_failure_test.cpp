#include "platform/core_audio_failure.h"

#include <gtest/gtest.h>

using quorvel::CoreAudioFailure;

TEST(CoreAudioFailure, DescribesStatusAsCodeOrNumber)
{
    struct Case {
        const char* operation;
        std::int32_t status;
        const char* text;
    };
    const Case cases[] = {
        { "Start the system output", -50, "Start the system output failed (OSStatus, -50)." },
        { "Use a standard PCM rate up to 192 kHz for the input route", quorvel::kUnsupportedFormatStatus,
            "Use a standard PCM rate up to 192 kHz for the input route failed ('!dat', 560226676)." },
        { "Record native audio", quorvel::fourCharCode("pck?"), "Record native audio failed ('pck?', 1885563711)." },
        { "Step", 0x1F414243, "Step failed (OSStatus, 524370499)." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoreAudioFailure(c.operation, c.status).errorDescription(), c.text) << c.operation;
}
