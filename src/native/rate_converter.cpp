#include "native/rate_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

namespace quorvel {

namespace {

// Stopband attenuation every filter is designed for; passband ripple follows from it
// (10^(-160/20) ≈ 1e-8, far below what a float output can show).
constexpr double kAttenuationDB = 160.0;
// The band kept intact at 44.1 kHz and above; lower rates keep the same share of theirs.
constexpr double kPassband = 20000.0;
constexpr double kPassbandShare = 0.4535;
// Room at every band edge for the playback rate's wander (±0.15 %, well beyond the
// route's steering).
constexpr double kEdgeMargin = 0.0015;
// Phases tabulated for the interpolator; values between them are cubic (Lagrange)
// interpolations, accurate far below the stopband level at this density.
constexpr int kPhases = 256;
constexpr std::uint32_t kMaximumDecimation = 64;
constexpr std::uint32_t kMaximumPull = 65536;
// Outputs a halving stage computes together; every stage's block is a multiple of it.
constexpr std::uint32_t kGroup = 8;

double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
    }
    return sum;
}

double kaiser_beta(double attenuation)
{
    return 0.1102 * (attenuation - 8.7);
}

// Kaiser's estimate of the taps needed for a transition of `width` cycles per sample.
double kaiser_taps(double width)
{
    return (kAttenuationDB - 7.95) / (2.285 * 2.0 * std::numbers::pi * width) + 1.0;
}

// Kaiser window over [-1, 1], zero outside.
struct kaiser {
    double beta;
    double scale;
    explicit kaiser(double b) : beta(b), scale(1.0 / bessel_i0(b)) {}
    double operator()(double x) const
    {
        if (x < -1.0 || x > 1.0)
            return 0.0;
        return bessel_i0(beta * std::sqrt(1.0 - x * x)) * scale;
    }
};

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    const double a = std::numbers::pi * x;
    return std::sin(a) / a;
}

// Halves the rate with a symmetric filter of 2L + 1 taps (L odd) centred on input
// sample 2m + 1 − L, split into the even and the odd input samples so that only the
// kept outputs are computed: y[m] = Σ even[j]·x[2(m − H + j)] + Σ odd[j]·x[2(m − L + j) + 1],
// H the even history. A half-band filter (transition centred on a quarter of the rate)
// has every even tap but the centre at zero, and keeps only that one. Its delay is
// (L − 1) / 2 output samples.
struct halving {
    std::uint32_t l = 0;
    bool half_band = false;
    std::uint32_t even_history = 0;
    std::vector<double> even, odd;
    // Per channel: the history, then one block.
    std::vector<double> even_samples[2], odd_samples[2];

    // Keeps 0 … pass and removes rate / 2 − pass … (half-band) or stop … (full) up to
    // rate / 2. Kaiser's estimate of the length falls short of the attenuation near the
    // band edge at these levels: lengthen until the stopband measures below it.
    void design(double rate, double pass, double stop, bool half)
    {
        half_band = half;
        if (half_band)
            stop = rate / 2.0 - pass;
        const double edge = stop / rate;
        const double cutoff = (pass + stop) / 2.0 / rate;
        const auto estimate = std::uint32_t(std::ceil(kaiser_taps((stop - pass) / rate) / 2.0)) | 1u;
        const std::uint32_t longest = 2 * estimate + 15;
        const kaiser window(kaiser_beta(kAttenuationDB));
        std::vector<double> h;
        for (l = std::max<std::uint32_t>(estimate, 3);; l += 2) {
            h.assign(l + 1, 0.0);
            for (std::uint32_t d = 0; d <= l; ++d)
                h[d] = (half_band && d % 2 == 0 && d != 0)
                    ? 0.0
                    : 2.0 * cutoff * sinc(2.0 * cutoff * double(d)) * window(double(d) / double(l + 1));
            if (l >= longest || stopband_peak(h, edge) < std::pow(10.0, -kAttenuationDB / 20.0))
                break;
        }
        // Tap at offset d from the centre reads x[2m + 1 − L + d].
        odd.resize(l + 1);
        for (std::uint32_t j = 0; j <= l; ++j)
            odd[j] = h[std::uint32_t(std::abs(int(2 * j) - int(l)))];
        if (half_band) {
            even_history = (l - 1) / 2;
            even.assign(1, h[0]);
        } else {
            even_history = l - 1;
            even.resize(l);
            for (std::uint32_t j = 0; j < l; ++j)
                even[j] = h[std::uint32_t(std::abs(int(2 * j + 1) - int(l)))];
        }
    }

    // Largest gain of the filter h (h[d] at offset ±d) from `edge` (cycles per sample)
    // to the Nyquist frequency; cos(dθ) follows from the two before it.
    static double stopband_peak(const std::vector<double>& h, double edge)
    {
        const auto points = std::uint32_t(64 * h.size());
        double peak = 0.0;
        for (std::uint32_t i = 0; i <= points; ++i) {
            const double theta = 2.0 * std::numbers::pi * (edge + (0.5 - edge) * double(i) / points);
            const double twice = 2.0 * std::cos(theta);
            double previous = 1.0, current = std::cos(theta);
            double gain = h[0];
            for (std::size_t d = 1; d < h.size(); ++d) {
                gain += 2.0 * h[d] * current;
                const double next = twice * current - previous;
                previous = current;
                current = next;
            }
            peak = std::max(peak, std::abs(gain));
        }
        return peak;
    }

    double delay() const { return double(l - 1) / 2.0; }

    void allocate(std::uint32_t block_out)
    {
        for (int c = 0; c < 2; ++c) {
            even_samples[c].assign(even_history + block_out, 0.0);
            odd_samples[c].assign(l + block_out, 0.0);
        }
    }

    void clear()
    {
        for (int c = 0; c < 2; ++c) {
            std::fill(even_samples[c].begin(), even_samples[c].end(), 0.0);
            std::fill(odd_samples[c].begin(), odd_samples[c].end(), 0.0);
        }
    }

    // in: 2n samples, out: n samples of channel c; n is a multiple of kGroup.
    void run(int c, const double* in, double* __restrict out, std::uint32_t n)
    {
        double* __restrict e = even_samples[c].data();
        double* __restrict o = odd_samples[c].data();
        for (std::uint32_t m = 0; m < n; ++m) {
            e[even_history + m] = in[2 * m];
            o[l + m] = in[2 * m + 1];
        }
        // kGroup outputs at a time, tap by tap: independent sums the compiler vectorises.
        // Both tap rows are symmetric: each pair of samples shares one multiplication.
        const auto even_taps = std::uint32_t(even.size());
        const double* __restrict ge = even.data();
        const double* __restrict go = odd.data();
        for (std::uint32_t m = 0; m < n; m += kGroup) {
            double sum[kGroup] = {};
            for (std::uint32_t j = 0; j < even_taps / 2; ++j) {
                const double* __restrict a = e + m + j;
                const double* __restrict b = e + m + even_taps - 1 - j;
                for (std::uint32_t u = 0; u < kGroup; ++u)
                    sum[u] += ge[j] * (a[u] + b[u]);
            }
            if (even_taps % 2 == 1) {
                const double* __restrict a = e + m + even_taps / 2;
                for (std::uint32_t u = 0; u < kGroup; ++u)
                    sum[u] += ge[even_taps / 2] * a[u];
            }
            for (std::uint32_t j = 0; j < (l + 1) / 2; ++j) {
                const double* __restrict a = o + m + j;
                const double* __restrict b = o + m + l - j;
                for (std::uint32_t u = 0; u < kGroup; ++u)
                    sum[u] += go[j] * (a[u] + b[u]);
            }
            for (std::uint32_t u = 0; u < kGroup; ++u)
                out[m + u] = sum[u];
        }
        std::memmove(e, e + n, even_history * sizeof(double));
        std::memmove(o, o + n, l * sizeof(double));
    }
};

} // namespace

struct rate_converter {
    std::uint32_t pull_frames = 0;
    std::uint32_t decimation = 1;
    std::vector<halving> stages;
    // Per-stage output blocks; [0] holds the pulled block as doubles.
    std::vector<double> work[2];
    std::vector<std::uint32_t> work_offset;
    std::vector<float> pulled[2];

    // Interpolator: taps per output (a multiple of 4) and rows of taps for phases
    // -1/L … (L + 1)/L of an input sample.
    std::uint32_t taps = 0;
    std::vector<double> table;

    // Decimated input: `count` samples per channel, the first `taps / 2 − 1` of them
    // silence at the start; `position` is where the next output frame is read.
    std::vector<double> input[2];
    std::uint32_t count = 0;
    double position = 0.0;
    double start_position = 0.0;
};

namespace {

// Keeps 0 … pass of the input at `rate` and removes stop … on.
void design_interpolator(rate_converter& c, double rate, double pass, double stop)
{
    const double cutoff = (pass + stop) / 2.0 / rate;
    const double width = (stop - pass) / rate;
    c.taps = std::uint32_t(std::ceil(kaiser_taps(width) / 4.0)) * 4;
    const kaiser window(kaiser_beta(kAttenuationDB));
    const std::uint32_t n = c.taps;
    const double half = double(n) / 2.0;
    c.table.assign(std::size_t(kPhases + 3) * n, 0.0);
    for (int row = 0; row < kPhases + 3; ++row) {
        const double mu = double(row - 1) / kPhases;
        for (std::uint32_t t = 0; t < n; ++t) {
            // Tap t reads input sample floor(position) − n/2 + 1 + t.
            const double x = mu + half - 1.0 - double(t);
            c.table[std::size_t(row) * n + t] = 2.0 * cutoff * sinc(2.0 * cutoff * x) * window(x / half);
        }
    }
}

// Brings one pulled block through the halving stages to the end of the input.
void refill(rate_converter& c, rate_converter_pull pull, void* context)
{
    const std::uint32_t half = c.taps / 2;
    // Keep only what the next frame still reads.
    const auto keep_from = std::int64_t(std::floor(c.position)) - std::int64_t(half) + 1;
    if (keep_from > 0) {
        const auto drop = std::uint32_t(std::min<std::int64_t>(keep_from, c.count));
        for (int ch = 0; ch < 2; ++ch)
            std::memmove(c.input[ch].data(), c.input[ch].data() + drop, (c.count - drop) * sizeof(double));
        c.count -= drop;
        c.position -= double(drop);
    }
    const std::uint32_t n = c.pull_frames;
    const bool ok = pull != nullptr && pull(context, c.pulled[0].data(), c.pulled[1].data(), n);
    const std::uint32_t out = n / c.decimation;
    for (int ch = 0; ch < 2; ++ch) {
        const float* p = c.pulled[ch].data();
        double* first = c.stages.empty() ? c.input[ch].data() + c.count : c.work[ch].data();
        for (std::uint32_t i = 0; i < n; ++i)
            first[i] = ok ? double(p[i]) : 0.0;
        std::uint32_t length = n;
        for (std::size_t s = 0; s < c.stages.size(); ++s) {
            const double* in = c.work[ch].data() + c.work_offset[s];
            double* dst = s + 1 == c.stages.size() ? c.input[ch].data() + c.count
                                                   : c.work[ch].data() + c.work_offset[s + 1];
            c.stages[s].run(ch, in, dst, length / 2);
            length /= 2;
        }
    }
    c.count += out;
}

} // namespace

rate_converter* rate_converter_create(double input_rate, double output_rate, std::uint32_t pull_frames)
{
    if (!std::isfinite(input_rate) || !std::isfinite(output_rate) || input_rate <= 0.0 || output_rate <= 0.0
        || pull_frames == 0 || pull_frames > kMaximumPull)
        return nullptr;
    try {
        auto c = std::make_unique<rate_converter>();
        const double keep = std::min(kPassband, kPassbandShare * output_rate) + kEdgeMargin * output_rate;
        // Halve while the rate stays at or above the output's.
        double rate = input_rate;
        std::uint32_t halvings = 0;
        while (rate / 2.0 >= output_rate && (1u << halvings) < kMaximumDecimation) {
            rate /= 2.0;
            ++halvings;
        }
        // The interpolator removes everything from the lower rate's Nyquist frequency on,
        // less the wander. Reading downwards that is what would alias; reading upwards or
        // near 1:1 it is every image of the input (a tone f returns at rate − f, in the
        // output's band or, near 1:1, a few hertz from f).
        const double band = std::min(rate, output_rate);
        const double pass = std::min(kPassband, kPassbandShare * band) + kEdgeMargin * band;
        const double stop = band / 2.0 * (1.0 - kEdgeMargin);
        // A halving may keep or fold anything into stop … its new Nyquist frequency (the
        // interpolator removes it there), but nothing below: its transition band [p, s]
        // folds onto [R/2 − s, R/2 − p], so s = R/2 − stop.
        double stage_rate = input_rate;
        for (std::uint32_t i = 0; i < halvings; ++i) {
            // A half-band filter (p = stop, every other tap zero) costs taps ∝ 1 / (2 ×
            // its transition); a full one (p = keep) ∝ 1 / its transition.
            const double half_band_transition = stage_rate / 2.0 - 2.0 * stop;
            const double full_transition = stage_rate / 2.0 - stop - keep;
            const bool half_band = 2.0 * half_band_transition >= full_transition;
            halving stage;
            stage.design(stage_rate, half_band ? stop : keep, stage_rate / 2.0 - stop, half_band);
            c->stages.push_back(std::move(stage));
            c->decimation *= 2;
            stage_rate /= 2.0;
        }
        const std::uint32_t unit = c->stages.empty() ? 1 : kGroup * c->decimation;
        c->pull_frames = (pull_frames + unit - 1) / unit * unit;
        design_interpolator(*c, rate, pass, stop);

        // Delay of the stages in decimated samples: stage s (output rate input/2^(s+1))
        // delays by its own samples.
        double delay = 0.0;
        for (std::size_t s = 0; s < c->stages.size(); ++s)
            delay += c->stages[s].delay() / double(1u << (c->stages.size() - 1 - s));

        std::uint32_t length = c->pull_frames, offset = 0;
        for (auto& stage : c->stages) {
            c->work_offset.push_back(offset);
            offset += length;
            length /= 2;
            stage.allocate(length);
        }
        for (int ch = 0; ch < 2; ++ch) {
            c->work[ch].assign(offset, 0.0);
            c->pulled[ch].assign(c->pull_frames, 0.0f);
            c->input[ch].assign(c->taps + c->pull_frames / c->decimation, 0.0);
        }
        c->start_position = double(c->taps / 2 - 1) + delay;
        rate_converter_reset(c.get());
        return c.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void rate_converter_free(rate_converter* converter)
{
    delete converter;
}

void rate_converter_reset(rate_converter* c)
{
    for (auto& stage : c->stages)
        stage.clear();
    for (int ch = 0; ch < 2; ++ch)
        std::fill(c->input[ch].begin(), c->input[ch].end(), 0.0);
    c->count = c->taps / 2 - 1;
    c->position = c->start_position;
}

void rate_converter_render(rate_converter* c, double input_per_output, float* left, float* right,
    std::uint32_t frame_count, rate_converter_pull pull, void* context)
{
    // NaN would make the read position meaningless: treat it as the nominal ratio.
    const double ratio = std::isnan(input_per_output) ? 1.0 : std::clamp(input_per_output, 1.0 / 256.0, 256.0);
    const double step = ratio / double(c->decimation);
    const std::uint32_t n = c->taps;
    const std::uint32_t half = n / 2;
    for (std::uint32_t i = 0; i < frame_count; ++i) {
        while (std::uint32_t(c->position) + half >= c->count)
            refill(*c, pull, context);
        const auto whole = std::uint32_t(c->position);
        const double phase = (c->position - double(whole)) * kPhases;
        const auto row = std::min(int(phase), kPhases - 1);
        const double t = phase - double(row);
        // Lagrange weights for rows row − 1 … row + 2 (stored one further on).
        const double w0 = -t * (t - 1.0) * (t - 2.0) / 6.0;
        const double w1 = (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0;
        const double w2 = -(t + 1.0) * t * (t - 2.0) / 2.0;
        const double w3 = (t + 1.0) * t * (t - 1.0) / 6.0;
        const double* __restrict r0 = c->table.data() + std::size_t(row) * n;
        const double* __restrict r1 = r0 + n;
        const double* __restrict r2 = r1 + n;
        const double* __restrict r3 = r2 + n;
        const double* __restrict xl = c->input[0].data() + whole - half + 1;
        const double* __restrict xr = c->input[1].data() + whole - half + 1;
        // Four partial sums per channel keep the additions independent.
        double al[4] = {}, ar[4] = {};
        for (std::uint32_t k = 0; k < n; k += 4) {
            for (std::uint32_t u = 0; u < 4; ++u) {
                const double h = w0 * r0[k + u] + w1 * r1[k + u] + w2 * r2[k + u] + w3 * r3[k + u];
                al[u] += h * xl[k + u];
                ar[u] += h * xr[k + u];
            }
        }
        left[i] = float((al[0] + al[1]) + (al[2] + al[3]));
        right[i] = float((ar[0] + ar[1]) + (ar[2] + ar[3]));
        c->position += step;
    }
}

std::uint32_t rate_converter_decimation(const rate_converter* converter)
{
    return converter->decimation;
}

std::uint32_t rate_converter_pull_frames(const rate_converter* converter)
{
    return converter->pull_frames;
}

} // namespace quorvel
