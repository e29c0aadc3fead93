/*
 * Decides whether a CAF can serve as a side's master and turns its format into the record the
 * project stores. The inspection opens the file, then tests format, rate, readability and length
 * in that order, so the first failed test picks the error. inspectCAF copies its findings into a
 * master record.
 */
#include "capture/media/replacement_caf.h"

#include "native/flac_track_encoder.h"

#include "capture/media/caf_file.h"
#include "capture/model/capture_error.h"
#include "platform/core_audio_failure.h"

#include <cmath>

#include <sndfile.h>

namespace quorvel {

namespace {

// Whether some other audio format (WAV, AIFF, FLAC, ...) recognises the file.
bool opensAsOtherAudio(const std::filesystem::path& file)
{
    SF_INFO info {};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return false;
    sf_close(f);
    return true;
}

} // namespace

std::optional<std::uint32_t> flacExportSampleRate(double sampleRate) noexcept
{
    // Checked before the cast, since converting NaN or an out-of-range double to an integer is
    // undefined. The cast drops a fraction, so an accepted 44100.5 gives 44100.
    if (flac_track_sample_rate_problem(sampleRate) != nullptr)
        return std::nullopt;
    return static_cast<std::uint32_t>(sampleRate);
}

CafInspection inspectReplacementCaf(const std::filesystem::path& file)
{
    std::optional<CafReader> opened;
    try {
        opened.emplace(CafReader::open(file));
    } catch (const CafFileError& e) {
        // The second open runs only when the file isn't a CAF: a WAV gets the export advice, an
        // unrecognised file the open failure.
        if (e.status() == caf_status::kNotCaf && opensAsOtherAudio(file))
            throw CaptureError(kReplacementFormatMessage);
        throw cafStepFailure("Open the replacement CAF", e);
    }
    const CafReader& reader = *opened;
    const CafAudioFormat& f = reader.format();

    // 32-bit float fails here despite its accepted depth, and isfinite refuses NaN and infinite
    // rates.
    const bool usable = f.isLinearPcm() && f.channelsPerFrame == 2
        && (f.bitsPerChannel == 16 || f.bitsPerChannel == 24 || f.bitsPerChannel == 32) && !f.isFloat()
        && std::isfinite(f.sampleRate) && f.sampleRate > 0.0;
    if (!usable)
        throw CaptureError(kReplacementFormatMessage);
    // Refused here rather than at export, where the encoder could only fail without saying why.
    const std::optional<std::uint32_t> wholeRate = flacExportSampleRate(f.sampleRate);
    if (!wholeRate)
        throw CaptureError(kReplacementRateMessage);
    if (!reader.canReadFrames())
        throw CafFileError(caf_status::kUnsupportedFormat, reader.unsupportedReason());
    if (reader.frameCount() < 1)
        throw CaptureError(kReplacementEmptyMessage);

    CafInspection result;
    // Keeps the rate as stored, while the text below shows whole hertz.
    result.sampleRate = f.sampleRate;
    result.bitDepth = f.bitsPerChannel;
    result.frameCount = reader.frameCount();
    result.hardwareFormat
        = std::to_string(*wholeRate) + " Hz / " + std::to_string(f.bitsPerChannel) + "-bit stereo PCM";
    return result;
}

CaptureMaster inspectCAF(const std::filesystem::path& file, const QString& path)
{
    // Only `file` is opened; `path` is just stored, so a caller can pass an empty one to check a
    // file before copying it.
    const CafInspection found = inspectReplacementCaf(file);
    CaptureMaster master;
    master.path = path;
    master.sampleRate = found.sampleRate;
    master.bitDepth = found.bitDepth;
    master.frameCount = found.frameCount;
    master.hardwareFormat = QString::fromStdString(found.hardwareFormat);
    master.clientFormat = QStringLiteral("Imported CAF");
    master.isComplete = true;
    return master;
}

} // namespace quorvel
