#pragma once

#include "capture/model/capture_project.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// What a replacement side master holds, as found by inspectReplacementCaf.
struct CafInspection {
    double sampleRate = 0.0; // exactly as stored in the file's 'desc' chunk
    std::uint32_t bitDepth = 0;
    std::int64_t frameCount = 0;
    std::string hardwareFormat; // "44100 Hz / 24-bit stereo PCM"
};

inline constexpr const char* kReplacementFormatMessage
    = "Export the corrected audio as a stereo CAF with 16-, 24-, or 32-bit integer PCM in VinylStudio.";
inline constexpr const char* kReplacementRateMessage
    = "The selected CAF's sample rate can't be written to FLAC. Export the corrected audio at a standard sample rate in VinylStudio.";
inline constexpr const char* kReplacementEmptyMessage = "The selected CAF contains no audio.";

// The whole-hertz rate the FLAC export writes for a master rate (the fraction dropped), or nothing when
// the encoder can't store it: FLAC's streamable subset holds 1 ... 65,535 Hz and, above that, multiples
// of 10 Hz up to 655,350 Hz.
std::optional<std::uint32_t> flacExportSampleRate(double sampleRate) noexcept;

// Opens a CAF chosen to replace a side master (or a stored earlier master about to be restored) and
// checks that it is stereo integer PCM at 16, 24 or 32 bits, at a rate the export can write, with audio
// in it. Reads only. Throws CoreAudioFailure "Open the replacement CAF" when the file can't be opened as
// audio at all, CaptureError for audio files that can't be used, and CafFileError when the frames
// can't be read.
CafInspection inspectReplacementCaf(const std::filesystem::path& file);

// The same inspection as the master record a replaced or restored side takes: `path` is stored as given,
// no input device or channels, clientFormat "Imported CAF", complete and without interruption.
CaptureMaster inspectCAF(const std::filesystem::path& file, const QString& path);

} // namespace quorvel
