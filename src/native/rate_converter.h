#pragma once

// Variable-ratio stereo sample-rate converter for the monitoring route's output
// thread. High input rates are first halved by linear-phase half-band filters while
// the rate stays at or above the output's; a windowed-sinc interpolator then reads the
// result at any position, so the ratio may move from one render to the next without a
// click. Everything is computed in double; nothing allocates after create.
//
// Output frame m of a run at a steady ratio is the input signal at input frame
// m × input_per_output: the filters' delays are taken out, so the timing of the output
// does not depend on the rates or on ratio changes (the input is pulled ahead).

#include <cstdint>

namespace quorvel {

struct rate_converter;

// Fills frame_count frames of each channel. Returns false when it cannot; the block
// becomes silence.
using rate_converter_pull = bool (*)(void* context, float* left, float* right, std::uint32_t frame_count);

// Main thread. Rates must be finite and positive; every pull asks for pull_frames
// frames (1 … 65536, rounded up to a multiple of 8 × the decimation when it halves).
// Returns nullptr for unusable arguments or when memory cannot be allocated.
rate_converter* rate_converter_create(double input_rate, double output_rate, std::uint32_t pull_frames);
// Accepts nullptr.
void rate_converter_free(rate_converter* converter);
// Forgets all input, as if just created. Only while no render runs.
void rate_converter_reset(rate_converter* converter);

// Audio thread: writes frame_count frames of each channel, pulling input as needed.
// input_per_output is the number of input frames consumed per output frame
// (input rate × playback rate ÷ output rate), clamped to 1/256 … 256 (NaN counts as 1).
void rate_converter_render(rate_converter* converter, double input_per_output, float* left, float* right,
    std::uint32_t frame_count, rate_converter_pull pull, void* context);

// The halving stages' total factor (1, 2, 4, …) and the frames each pull asks for.
std::uint32_t rate_converter_decimation(const rate_converter* converter);
std::uint32_t rate_converter_pull_frames(const rate_converter* converter);

} // namespace quorvel
