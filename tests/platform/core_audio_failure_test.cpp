/*
 * Checks the sentences that turn an operation name and a numeric status into an error message. A
 * status becomes either system words, a four-character code with its number, or the bare number,
 * and a reason supplied by the caller replaces all of these. One test pins exact sentences; the
 * other sweeps many statuses for a forbidden word and for the sentence's frame.
 */
#include "platform/core_audio_failure.h"

#include "platform/audio_io.h"

#include <gtest/gtest.h>

#include <cstring>

using quorvel::CoreAudioFailure;

TEST(CoreAudioFailure, DescribesStatusAsCodeOrTheSystemsWords)
{
    struct Case {
        const char* operation;
        std::int32_t status;
        const char* text;
    };
    // Four printable bytes read as a code: 'pck?' is 0x70636B3F, or 1885563711. 0x1F414243 starts
    // with a control byte, so it stays a number. -50 lies in the errno range but must read as
    // "Invalid argument", the words Linux gives for errno 22, so it needs its own mapping ahead of
    // the errno lookup.
    const Case cases[] = {
        { "Start the system output", -50, "Start the system output failed (Invalid argument)." },
        { "Use a standard PCM rate up to 192 kHz for the input route", quorvel::kUnsupportedFormatStatus,
            "Use a standard PCM rate up to 192 kHz for the input route failed ('!dat', 560226676)." },
        { "Record native audio", quorvel::fourCharCode("pck?"), "Record native audio failed ('pck?', 1885563711)." },
        { "Step", 0x1F414243, "Step failed (status 524370499)." },
        // A space is printable: codes like 'uid ' read as codes.
        { "Read the device UID", quorvel::fourCharCode("uid "), "Read the device UID failed ('uid ', 1969841184)." },
        { "Step", quorvel::fourCharCode(" ab "), "Step failed (' ab ', 543253024)." },
        // Only -1 … -4095 are negated errno values; 0 and small positive statuses are numbers.
        { "Step", -4096, "Step failed (status -4096)." },
        { "Step", -4095, "Step failed (Unknown error 4095)." },
        { "Step", 0, "Step failed (status 0)." },
        { "Step", 1, "Step failed (status 1)." },
        { "Step", 32, "Step failed (status 32)." },
        // ALSA's negative errno values, and the audio layer's own statuses.
        { "Start native recording", -19, "Start native recording failed (No such device)." },
        { "Record native audio", -32, "Record native audio failed (Broken pipe)." },
        { "Create native input", quorvel::audio::kMemFullErr, "Create native input failed (Cannot allocate memory)." },
        { "Create an audio component", quorvel::audio::kComponentNotFound,
            "Create an audio component failed (No such device)." },
        { "Initialize native capture", quorvel::audio::kUninitialized,
            "Initialize native capture failed (the audio unit was not initialized)." },
        { "Read native capture buffer size", quorvel::audio::kInvalidProperty,
            "Read native capture buffer size failed (the audio unit has no such property)." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoreAudioFailure(c.operation, c.status).errorDescription(), c.text) << c.operation;

    // A reason the caller knows (a file and the system's text) stands instead of the status.
    const CoreAudioFailure named("Open the immutable master", -43, "/p/Masters/A.caf: No such file or directory");
    EXPECT_EQ(named.message(), "Open the immutable master failed (/p/Masters/A.caf: No such file or directory).");
    // The given reason changes just the text; the status stays available to code that tests it.
    EXPECT_EQ(named.status, -43);
}

// The word of the original platform never reaches a user, whatever the status.
TEST(CoreAudioFailure, NoSentenceSaysOSStatus)
{
    // The extremes matter because INT32_MIN has no positive counterpart to negate, and the values
    // near 4096 sit on both sides of the errno boundary.
    std::vector<std::int32_t> statuses{INT32_MIN, INT32_MAX, 0, -4096, -4095, 4095};
    for (std::int32_t s = -200; s <= 200; ++s)
        statuses.push_back(s);
    for (std::int32_t s = -10900; s <= -10800; ++s)
        statuses.push_back(s);
    // Unsigned multiplication wraps, which spreads 64 bit patterns over the whole range, the same
    // ones on every run.
    for (std::uint32_t bits = 0; bits < 64; ++bits)
        statuses.push_back(std::int32_t(0x9E3779B9u * (bits + 1)));
    for (const std::int32_t status : statuses) {
        const std::string text = CoreAudioFailure("Step", status).message();
        EXPECT_EQ(text.find("OSStatus"), std::string::npos) << text;
        // The frame must hold for every status tried, so no branch may return an empty or
        // unfinished sentence.
        EXPECT_TRUE(text.starts_with("Step failed (") && text.ends_with(").")) << text;
    }
}
