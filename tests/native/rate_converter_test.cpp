#include "native/rate_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <numbers>
#include <vector>

using namespace quorvel;

namespace {

struct ConverterDeleter {
    void operator()(rate_converter* c) const { rate_converter_free(c); }
};
using Converter = std::unique_ptr<rate_converter, ConverterDeleter>;

// Left: a sine, right: a sine of another frequency and level, both starting at input
// frame 0 with phase 0. Counts the frames pulled.
struct Tones {
    double rate;
    double leftHz = 1000.0, rightHz = 17000.0;
    double leftLevel = 0.5, rightLevel = 0.25;
    std::uint64_t pulled = 0;

    double left(double frame) const { return leftLevel * std::sin(2 * std::numbers::pi * leftHz * frame / rate); }
    double right(double frame) const { return rightLevel * std::sin(2 * std::numbers::pi * rightHz * frame / rate); }

    static bool pull(void* self, float* l, float* r, std::uint32_t n)
    {
        auto* t = static_cast<Tones*>(self);
        for (std::uint32_t i = 0; i < n; ++i) {
            l[i] = float(t->left(double(t->pulled + i)));
            r[i] = float(t->right(double(t->pulled + i)));
        }
        t->pulled += n;
        return true;
    }
};

// The steering's worst: the playback rate jumps between blocks within ±300 ppm.
double wanderingRate(int block)
{
    return 1.0 + 300e-6 * std::sin(double(block) * 2.1);
}

} // namespace

// Each output frame must be the input signal at the input position the ratios so far
// add up to: amplitude, phase and timing stay exact through every ratio change, with
// no delay, and neither channel leaks into the other.
TEST(RateConverter, OutputFollowsTheInputPositionThroughRatioChanges)
{
    struct Case {
        double in, out;
        std::uint32_t pull, decimation, expectedPull;
    };
    const Case cases[] = {
        {44100, 48000, 256, 1, 256},
        {48000, 48000, 256, 1, 256},
        {48000, 44100, 100, 1, 100},
        {88200, 48000, 256, 1, 256},
        {96000, 48000, 256, 2, 256},
        {176400, 48000, 256, 2, 256},
        {192000, 48000, 100, 4, 128},  // a multiple of 8 × 4
        {44100, 96000, 256, 1, 256},
        {384000, 44100, 256, 8, 256},  // halved to 48 kHz, then read downwards
        {88200, 44100, 100, 2, 112},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.in << " -> " << k.out);
        Converter c(rate_converter_create(k.in, k.out, k.pull));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(rate_converter_decimation(c.get()), k.decimation);
        EXPECT_EQ(rate_converter_pull_frames(c.get()), k.expectedPull);
        // The right channel at the top of the band that must stay intact.
        Tones tones{k.in, 1000.0, 20000.0};
        const std::uint32_t block = 480;
        std::vector<float> left(block), right(block);
        double position = 0.0;  // input frame of the next output frame
        double worst = 0.0;
        for (int b = 0; b < 200; ++b) {
            const double step = k.in * wanderingRate(b) / k.out;
            rate_converter_render(c.get(), step, left.data(), right.data(), block, &Tones::pull, &tones);
            for (std::uint32_t i = 0; i < block; ++i, position += step) {
                if (b < 4)
                    continue;  // the filters' start from silence
                worst = std::max(worst, std::abs(double(left[i]) - tones.left(position)));
                worst = std::max(worst, std::abs(double(right[i]) - tones.right(position)));
            }
        }
        // -120 dB of full scale: what is left is the float output's rounding.
        EXPECT_LT(worst, 1e-6);
        // Input is pulled only as far as the filters look ahead.
        EXPECT_LT(double(tones.pulled), position + double(k.expectedPull) + 0.01 * k.in);
    }
}

// Root mean square of what is left of y once the best-fitting sine of the given
// frequency (cycles per sample) is taken out.
double residualBesideSine(const std::vector<double>& y, double cycles)
{
    const double w = 2 * std::numbers::pi * cycles;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double s = std::sin(w * double(i)), c = std::cos(w * double(i));
        ss += s * s, sc += s * c, cc += c * c, ys += y[i] * s, yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double e = y[i] - a * std::sin(w * double(i)) - b * std::cos(w * double(i));
        residual += e * e;
    }
    return std::sqrt(residual / double(y.size()));
}

// What the output cannot carry must not fold into it: every tone above the output's
// Nyquist frequency stays below -150 dB, wherever its alias would land and whichever
// filter removes it. A tone that both rates carry (in part, above the passband) may
// stay, but its image at the input's rate less the tone must not: reading upwards it
// lands in the output's band, near 1:1 a few hertz from the tone itself.
TEST(RateConverter, RemovesWhatWouldAliasIntoTheBand)
{
    struct Case {
        double in, out, hz;
        double drift = 244e-6;
    };
    const Case cases[] = {
        {44100, 48000, 20500},   // image at 23.6 kHz
        {44100, 48000, 21000},
        {44100, 48000, 21500},
        {44100, 96000, 21000},
        {48000, 48000, 23000, 300e-6},  // image 14 Hz below the tone
        {48000, 48000, 21000, 300e-6},
        {96000, 48000, 23500, -300e-6}, // halved to 48 kHz, read slower than it arrives
        {192000, 48000, 23000, 300e-6},
        {96000, 48000, 24100},   // would fold to 23.9 kHz, just below the output's Nyquist
        {96000, 48000, 24500},
        {96000, 48000, 26000},
        {96000, 48000, 28500},
        {96000, 48000, 30000},
        {96000, 48000, 47000},
        {192000, 48000, 24100},
        {192000, 48000, 24500},
        {192000, 48000, 26000},
        {192000, 48000, 30000},
        {192000, 48000, 71000},  // folds to 25 kHz through the first halving
        {192000, 48000, 72000},  // folds onto the output's Nyquist through the first halving
        {192000, 48000, 94000},
        {176400, 48000, 60000},
        {176400, 48000, 24500},
        {88200, 48000, 24500},   // read downwards without a halving
        {88200, 48000, 30000},
        {48000, 44100, 22500},
        {96000, 44100, 22200},
        {96000, 44100, 23000},
        {96000, 44100, 24500},
        {96000, 44100, 40000},
        {88200, 44100, 22200},
        {88200, 44100, 23000},
        {88200, 44100, 25000},
        {88200, 44100, 43000},
        // Just above the output's Nyquist frequency, inside the wander margin of its edge:
        // at every input rate that reads downwards.
        {48000, 44100, 22053},
        {48000, 44100, 22065},
        {48000, 44100, 22080},
        {88200, 44100, 22060},
        {96000, 44100, 22060},
        {176400, 44100, 22060},
        {192000, 44100, 22060},
        {88200, 48000, 24010},
        {96000, 48000, 24010},
        {176400, 48000, 24010},
        {192000, 48000, 24010},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.in << " -> " << k.out << " at " << k.hz);
        Converter c(rate_converter_create(k.in, k.out, 256));
        ASSERT_NE(c, nullptr);
        Tones tones{k.in, k.hz, k.hz, 0.5, 0.5};
        const double step = k.in * (1 + k.drift) / k.out;
        std::vector<float> left(512), right(512);
        std::vector<double> kept[2];
        for (int b = 0; b < 100; ++b) {
            rate_converter_render(c.get(), step, left.data(), right.data(), 512, &Tones::pull, &tones);
            if (b < 4)
                continue;
            kept[0].insert(kept[0].end(), left.begin(), left.end());
            kept[1].insert(kept[1].end(), right.begin(), right.end());
        }
        const bool carried = k.hz < std::min(k.in, k.out) / 2;
        double power = 0.0;
        for (const auto& channel : kept) {
            const double rms = carried ? residualBesideSine(channel, k.hz / k.in * step)
                                       : std::sqrt(std::inner_product(channel.begin(), channel.end(),
                                             channel.begin(), 0.0) / double(channel.size()));
            power += rms * rms / 2;
        }
        // As the amplitude of a sine of that power. The float input's own rounding noise
        // lies near -155 dB; a carried tone adds the float output's rounding of itself.
        const double level = 20 * std::log10(std::max(std::sqrt(2.0 * power), 1e-20) / 0.5);
        EXPECT_LT(level, carried ? -140.0 : -150.0);
    }
}

void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / double(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (std::size_t j = 0; j < len / 2; ++j, w *= step) {
                const auto u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
            }
        }
    }
}

// The level (dB of the input's amplitude) of a removed tone where its leftovers can
// reach the output: folded by the input rate or by any halving's, then read at the
// output's pace. Read from a windowed spectrum, so the float input's own rounding
// noise, spread over every bin, stays far below what a single line shows.
double leftoverLevel(double in, double out, double hz, double drift)
{
    Converter c(rate_converter_create(in, out, 256));
    Tones tones{in, hz, hz, 0.5, 0.5};
    const double step = in * (1 + drift) / out;
    constexpr std::size_t n = 1 << 15;
    std::vector<float> left(512), right(512);
    std::vector<double> y;
    for (int b = 0; y.size() < n; ++b) {
        rate_converter_render(c.get(), step, left.data(), right.data(), 512, &Tones::pull, &tones);
        for (std::size_t i = 0; b >= 8 && i < left.size() && y.size() < n; ++i)
            y.push_back(left[i]);
    }
    // Blackman-Harris: its sidelobes keep a line from leaking into the bins looked at.
    std::vector<std::complex<double>> spectrum(n);
    double gain = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 2 * std::numbers::pi * double(i) / double(n);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        gain += w;
        spectrum[i] = y[i] * w;
    }
    fft(spectrum);
    double peak = 0;
    for (int halvings = 0; halvings <= 6; ++halvings) {
        const double rate = in / double(1 << halvings);
        double folded = std::fmod(hz, rate);
        folded = std::min(folded, rate - folded);
        double cycles = std::fmod(folded * step / in, 1.0);
        cycles = std::min(cycles, 1.0 - cycles);
        const long bin = std::lround(cycles * double(n));
        for (long k = std::max(bin - 3, 0L); k <= std::min(bin + 3, long(n / 2)); ++k)
            peak = std::max(peak, std::abs(spectrum[std::size_t(k)]));
    }
    return 20 * std::log10(std::max(2 * peak / gain, 1e-30) / 0.5);
}

// What the first halving of 192 kHz removes just past its stopband's edge folds onto
// the top of the band, where the next filter removes little more: there the output
// shows the halving's own stopband. Each filter is designed for 160 dB; a halving that
// falls short of that shows as leftovers about 162 dB down.
TEST(RateConverter, FirstHalvingKeepsItsStopbandAtTheOutput)
{
    for (double drift : {-300e-6, 300e-6}) {
        double worst = -400, at = 0;
        for (double hz = 72011.3; hz < 76500; hz += 100) {
            const double level = leftoverLevel(192000, 48000, hz, drift);
            if (level > worst)
                worst = level, at = hz;
        }
        EXPECT_LT(worst, -165.0) << "at " << at << " Hz, drift " << drift;
    }
}

// The output does not depend on how the input arrives: pulled in blocks of other sizes,
// every output frame is the same to the last bit. Clicks land on block edges of every
// size, where a read past the filled input would find an older sample.
TEST(RateConverter, OutputIsTheSameWhateverThePullSize)
{
    struct Clicks {
        std::uint64_t pulled = 0;
        static bool pull(void* self, float* l, float* r, std::uint32_t n)
        {
            auto* c = static_cast<Clicks*>(self);
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint64_t frame = c->pulled + i;
                l[i] = frame % 32 == 0 ? 0.9f : 0.0f;
                r[i] = frame % 96 == 0 ? -0.7f : 0.0f;
            }
            c->pulled += n;
            return true;
        }
    };
    struct Case {
        double in, out, ratio;
    };
    for (const Case k : {Case{48000, 48000, 1.0}, Case{44100, 44100, 1.0}, Case{96000, 48000, 2.0},
             Case{192000, 48000, 4.0}}) {
        SCOPED_TRACE(testing::Message() << k.in << " -> " << k.out);
        std::vector<std::vector<float>> outputs;
        for (std::uint32_t pull : {256u, 96u, 1024u}) {
            Converter c(rate_converter_create(k.in, k.out, pull));
            ASSERT_NE(c, nullptr);
            Clicks clicks;
            std::vector<float> left(300), right(300), all;
            for (int b = 0; b < 40; ++b) {
                rate_converter_render(c.get(), k.ratio, left.data(), right.data(), 300, &Clicks::pull, &clicks);
                all.insert(all.end(), left.begin(), left.end());
                all.insert(all.end(), right.begin(), right.end());
            }
            outputs.push_back(std::move(all));
        }
        for (std::size_t i = 1; i < outputs.size(); ++i) {
            ASSERT_EQ(outputs[i].size(), outputs[0].size());
            const auto [a, b] = std::mismatch(outputs[0].begin(), outputs[0].end(), outputs[i].begin());
            EXPECT_TRUE(a == outputs[0].end()) << "pull size " << i << " differs first at value "
                                               << (a - outputs[0].begin()) << ": " << *a << " vs " << *b;
        }
    }
}

TEST(RateConverter, SilenceFailuresResetAndExtremeRatios)
{
    Converter c(rate_converter_create(192000, 48000, 256));
    ASSERT_NE(c, nullptr);
    std::vector<float> left(512, 1.0f), right(512, 1.0f);
    auto silence = [](void*, float* l, float* r, std::uint32_t n) {
        std::fill(l, l + n, 0.0f);
        std::fill(r, r + n, 0.0f);
        return true;
    };
    auto failing = [](void*, float* l, float* r, std::uint32_t n) {
        std::fill(l, l + n, 7.0f);
        std::fill(r, r + n, -7.0f);
        return false;
    };
    for (rate_converter_pull pull : {rate_converter_pull(silence), rate_converter_pull(failing)}) {
        rate_converter_reset(c.get());
        for (int b = 0; b < 20; ++b) {
            rate_converter_render(c.get(), 4.0 * wanderingRate(b), left.data(), right.data(), 512, pull, nullptr);
            for (std::uint32_t i = 0; i < 512; ++i) {
                ASSERT_EQ(left[i], 0.0f);
                ASSERT_EQ(right[i], 0.0f);
            }
        }
    }

    auto run = [&](std::vector<float>& out) {
        Tones tones{192000, 19000, 997};
        out.clear();
        for (int b = 0; b < 10; ++b) {
            rate_converter_render(c.get(), 4.0 * wanderingRate(b), left.data(), right.data(), 512, &Tones::pull, &tones);
            out.insert(out.end(), left.begin(), left.end());
            out.insert(out.end(), right.begin(), right.end());
        }
    };
    std::vector<float> first, again;
    rate_converter_reset(c.get());
    run(first);
    rate_converter_reset(c.get());
    run(again);
    EXPECT_EQ(first, again);

    Tones tones{192000};
    for (double step : {1e-9, 1.0 / 256, 256.0, 1e9, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(step);
        rate_converter_render(c.get(), step, left.data(), right.data(), 512, &Tones::pull, &tones);
        for (std::uint32_t i = 0; i < 512; ++i)
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]));
    }
}

TEST(RateConverter, RefusesUnusableArguments)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in, out;
        std::uint32_t pull;
    };
    for (const Case k : {Case{0, 48000, 256}, Case{48000, -1, 256}, Case{nan, 48000, 256}, Case{48000, inf, 256},
             Case{48000, 48000, 0}, Case{48000, 48000, 65537}}) {
        SCOPED_TRACE(testing::Message() << k.in << " -> " << k.out << " pull " << k.pull);
        EXPECT_EQ(rate_converter_create(k.in, k.out, k.pull), nullptr);
    }
    rate_converter_free(nullptr);
}
