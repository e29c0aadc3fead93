/*
 * Resamples stereo float audio from one rate to another, at a playback rate that can change
 * between renders. Formats, callback and slice size are set while no engine exists; initialize()
 * then creates one of two engines according to the quality. render() is driven by output demand:
 * the engine asks pull() or pullPlanar() for input, and these call the input callback. Since a
 * callback's failure cannot pass through the engine as a status, it is parked in pullStatus_,
 * which render() clears first and reads after the engine returns.
 */
#include "platform/audio_io_converter.h"

#include "platform/core_audio_failure.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace quorvel::audio {

SampleRateConverter::SampleRateConverter() = default;

SampleRateConverter::~SampleRateConverter() { uninitialize(); }

Status SampleRateConverter::setMaximumFramesPerSlice(std::uint32_t frames)
{
    if (initialized())
        return kInvalidProperty;  // buffers are sized at initialize
    if (frames == 0)
        return kParamErr;
    maximumFrames_ = frames;
    return kNoErr;
}

// Accepted even while initialized, but quality_ is read only in initialize(), so a running engine
// keeps its quality until it is torn down and created again.
Status SampleRateConverter::setRenderQuality(std::uint32_t quality)
{
    if (quality > kMaxQuality)
        return kParamErr;
    quality_ = quality;
    return kNoErr;
}

static bool usableFormat(const StreamFormat& f)
{
    // Both rates feed the division in currentRatio(), so a zero, infinite or NaN rate has to be
    // stopped here.
    return f.channels == 2 && f.sample == SampleFormat::Float32 && std::isfinite(f.sampleRate) && f.sampleRate > 0.0;
}

Status SampleRateConverter::setInputFormat(const StreamFormat& format)
{
    if (!usableFormat(format))
        return kUnsupportedFormatStatus;
    if (initialized())
        return kInvalidProperty;
    input_ = format;
    return kNoErr;
}

Status SampleRateConverter::setOutputFormat(const StreamFormat& format)
{
    if (!usableFormat(format))
        return kUnsupportedFormatStatus;
    if (initialized())
        return kInvalidProperty;
    output_ = format;
    return kNoErr;
}

Status SampleRateConverter::setInputCallback(RenderCallback callback, void* context)
{
    if (initialized())
        return kInvalidProperty;
    callback_ = callback;
    context_ = context;
    return kNoErr;
}

Status SampleRateConverter::setPlaybackRate(float rate)
{
    if (!std::isfinite(rate) || rate <= 0.0f)
        return kParamErr;
    // Relaxed order is enough because the rate stands alone and publishes no other data. A render
    // in progress keeps the ratio it started with; the next one sees the change.
    rate_.store(rate, std::memory_order_relaxed);
    return kNoErr;
}

Status SampleRateConverter::playbackRate(float& rate) const
{
    rate = rate_.load(std::memory_order_relaxed);
    return kNoErr;
}

int SampleRateConverter::converterTypeForQuality(std::uint32_t quality)
{
    if (quality >= 96)
        return SRC_SINC_BEST_QUALITY;
    if (quality >= 32)
        return SRC_SINC_MEDIUM_QUALITY;
    return SRC_SINC_FASTEST;
}

Status SampleRateConverter::initialize()
{
    if (initialized())
        return kNoErr;
    if (!usableFormat(input_) || !usableFormat(output_))
        return kUnsupportedFormatStatus;
    pullStatus_ = kNoErr;
    if (quality_ == kMaxQuality) {
        // This engine writes through pullPlanar() straight into the planes it passes, so none of
        // the interleaving buffers below are needed.
        own_ = rate_converter_create(input_.sampleRate, output_.sampleRate, kPullFrames);
        return own_ ? kNoErr : kMemFullErr;  // the formats were checked above
    }
    try {
        pullLeft_.assign(kPullFrames, 0.0f);
        pullRight_.assign(kPullFrames, 0.0f);
        pullInterleaved_.assign(kPullFrames * 2, 0.0f);
        // Two floats per frame: the default 4096 frames give 8192 floats. render() relies on this
        // size when it checks its frame count.
        outInterleaved_.assign(std::size_t(maximumFrames_) * 2, 0.0f);
    } catch (const std::bad_alloc&) {
        return kMemFullErr;
    }
    int error = 0;
    state_ = src_callback_new(&SampleRateConverter::pull, converterTypeForQuality(quality_), 2, &error, this);
    if (!state_)
        return error == 1 ? kMemFullErr : kParamErr;  // 1: libsamplerate's allocation failure
    pullStatus_ = kNoErr;
    return kNoErr;
}

// Leaves both engine pointers null, which is what initialized() tests, so the guarded setters
// accept changes again.
Status SampleRateConverter::uninitialize()
{
    if (state_) {
        src_delete(state_);
        state_ = nullptr;
    }
    rate_converter_free(own_);
    own_ = nullptr;
    return kNoErr;
}

double SampleRateConverter::currentRatio() const
{
    double p = rate_.load(std::memory_order_relaxed);
    // Output frames per input frame. From 44100 to 48000 at rate 2 this is 48000 / 88200, about
    // 0.544, so input is used up twice as fast as at rate 1.
    double ratio = output_.sampleRate / (input_.sampleRate * p);
    // libsamplerate accepts ratios within 1/256 … 256.
    return std::clamp(ratio, 1.0 / 256.0, 256.0);
}

long SampleRateConverter::pull(void* selfPointer, float** data)
{
    auto* self = static_cast<SampleRateConverter*>(selfPointer);
    const std::uint32_t n = kPullFrames;
    AudioBufferList list;
    list.count = 2;
    list.buffers[0] = {self->pullLeft_.data(), n * 4};
    list.buffers[1] = {self->pullRight_.data(), n * 4};
    RenderFlags flags;
    Status status = self->callback_ ? self->callback_(self->context_, flags, n, list) : kNoErr;
    float* out = self->pullInterleaved_.data();
    if (status != kNoErr || !self->callback_) {
        if (status != kNoErr && self->pullStatus_ == kNoErr)
            self->pullStatus_ = status;
        // Silence stands in for the missing input and the full count is still returned, because a
        // count of 0 would tell libsamplerate that the input has ended. Only the first failure of
        // a render is kept.
        std::fill(out, out + n * 2, 0.0f);
    } else {
        for (std::uint32_t i = 0; i < n; ++i) {
            out[2 * i] = self->pullLeft_[i];
            out[2 * i + 1] = self->pullRight_[i];
        }
    }
    *data = out;
    return long(n);
}

bool SampleRateConverter::pullPlanar(void* selfPointer, float* left, float* right, std::uint32_t frames)
{
    auto* self = static_cast<SampleRateConverter*>(selfPointer);
    if (!self->callback_)
        return false;
    AudioBufferList list;
    list.count = 2;
    list.buffers[0] = {left, frames * 4};
    list.buffers[1] = {right, frames * 4};
    RenderFlags flags;
    const Status status = self->callback_(self->context_, flags, frames, list);
    if (status != kNoErr && self->pullStatus_ == kNoErr)
        self->pullStatus_ = status;
    return status == kNoErr;
}

Status SampleRateConverter::render(RenderFlags&, std::uint32_t frames, AudioBufferList& io)
{
    if (!initialized())
        return kUninitialized;
    // The frame limit keeps the reads below inside outInterleaved_. Each plane must hold 4 bytes
    // per frame, so 512 frames need 2048 bytes.
    if (frames > maximumFrames_ || io.count < 2 || !io.buffers[0].data || !io.buffers[1].data
        || io.buffers[0].byteSize < frames * 4 || io.buffers[1].byteSize < frames * 4)
        return kParamErr;
    pullStatus_ = kNoErr;
    const double ratio = currentRatio();
    if (own_) {
        // This engine takes the inverse ratio, input frames per output frame: 1.8375 for 44100 to
        // 48000 at rate 2.
        rate_converter_render(own_, 1.0 / ratio, static_cast<float*>(io.buffers[0].data),
            static_cast<float*>(io.buffers[1].data), frames, &SampleRateConverter::pullPlanar, this);
        if (pullStatus_ != kNoErr)
            return pullStatus_;
        io.buffers[0].byteSize = io.buffers[1].byteSize = frames * 4;
        return kNoErr;
    }
    float* out = outInterleaved_.data();
    long done = 0;
    // One read may give fewer frames than requested, so the loop continues from 2 * done, the
    // interleaved position. Zero or a negative count ends it.
    while (done < long(frames)) {
        long got = src_callback_read(state_, ratio, long(frames) - done, out + 2 * done);
        if (got <= 0)
            break;
        done += got;
    }
    // The callback's own status takes precedence over a short count. On either return the caller's
    // planes are still unwritten.
    if (pullStatus_ != kNoErr)
        return pullStatus_;
    if (done < long(frames))
        return kParamErr;
    auto* left = static_cast<float*>(io.buffers[0].data);
    auto* right = static_cast<float*>(io.buffers[1].data);
    for (std::uint32_t i = 0; i < frames; ++i) {
        left[i] = out[2 * i];
        right[i] = out[2 * i + 1];
    }
    io.buffers[0].byteSize = io.buffers[1].byteSize = frames * 4;
    return kNoErr;
}

} // namespace quorvel::audio
