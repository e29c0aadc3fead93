#pragma once

#include "native/rate_converter.h"
#include "platform/audio_io.h"

#include <atomic>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

namespace quorvel::audio {

// Variable-rate stereo converter. At the highest render quality it is our own
// converter (native/rate_converter.h), cleaner and far cheaper than any library's
// best; lower qualities use libsamplerate's callback mode. The playback rate p is
// kept in an atomic and read on every render, so the ratio outRate ÷ (inRate × p)
// follows it while audio runs.
class SampleRateConverter final : public AudioRateConverter {
public:
    // Input frames pulled from the input callback per request.
    static constexpr std::uint32_t kPullFrames = 256;

    SampleRateConverter();
    ~SampleRateConverter() override;

    Status setMaximumFramesPerSlice(std::uint32_t frames) override;
    Status setRenderQuality(std::uint32_t quality) override;
    Status setInputFormat(const StreamFormat& format) override;
    Status setOutputFormat(const StreamFormat& format) override;
    Status setInputCallback(RenderCallback callback, void* context) override;
    Status setPlaybackRate(float rate) override;
    Status playbackRate(float& rate) const override;
    Status initialize() override;
    Status uninitialize() override;
    Status render(RenderFlags& flags, std::uint32_t frames, AudioBufferList& io) override;

    // libsamplerate's converter type for a render quality (0 … 127); used below kMaxQuality.
    static int converterTypeForQuality(std::uint32_t quality);
    double currentRatio() const;

private:
    static long pull(void* self, float** data);
    static bool pullPlanar(void* self, float* left, float* right, std::uint32_t frames);
    bool initialized() const { return state_ || own_; }

    std::uint32_t maximumFrames_ = 4096;
    std::uint32_t quality_ = 64;
    StreamFormat input_{};
    StreamFormat output_{};
    RenderCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::atomic<float> rate_{1.0f};
    SRC_STATE* state_ = nullptr;
    rate_converter* own_ = nullptr;
    std::vector<float> pullLeft_, pullRight_, pullInterleaved_, outInterleaved_;
    Status pullStatus_ = kNoErr;
};

} // namespace quorvel::audio
