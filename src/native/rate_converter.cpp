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

// Halves the rate: y[m] = centre·x[2m − 2K + 2] + Σ taps[j]·x[2(m − 2K + 1 + j) + 1],
// i.e. a symmetric filter of 4K − 1 taps whose every other tap is zero, split into its
// even and odd input samples. Its delay is K − 1 output samples.
struct half_band {
    std::uint32_t k = 0;
    double centre = 0.5;
    std::vector<double> taps;  // 2K
    // Per channel: K − 1 even and 2K − 1 odd samples of history, then one block.
    std::vector<double> even[2], odd[2];

    // Kaiser's estimate of the length falls short of the attenuation near the band
    // edge at these levels: lengthen until the stopband measures below it.
    void design(double rate, double stop)
    {
        const double edge = stop / rate;
        const double width = 2.0 * edge - 0.5;
        const auto estimate = std::uint32_t(std::ceil((kaiser_taps(width) + 1.0) / 4.0));
        for (k = std::max<std::uint32_t>(estimate, 2); k < 2 * estimate + 8; ++k) {
            make_taps();
            if (stopband_peak(edge) < std::pow(10.0, -kAttenuationDB / 20.0))
                break;
        }
    }

    void make_taps()
    {
        const kaiser window(kaiser_beta(kAttenuationDB));
        taps.resize(2 * k);
        const double half = 2.0 * double(k);
        for (std::uint32_t j = 0; j < 2 * k; ++j) {
            taps[j] = 0.5 * sinc(offset(j) / 2.0) * window(offset(j) / half);
        }
    }

    // Odd distance of taps[j]'s input sample from the centre.
    double offset(std::uint32_t j) const { return double(2 * k) - 1.0 - 2.0 * double(j); }

    // Largest gain from `edge` (cycles per sample) to the Nyquist frequency. Taps come
    // in equal pairs at odd distances d; cos(dθ) follows from the two before it.
    double stopband_peak(double edge) const
    {
        const std::uint32_t points = 64 * k;
        double peak = 0.0;
        for (std::uint32_t i = 0; i <= points; ++i) {
            const double theta = 2.0 * std::numbers::pi * (edge + (0.5 - edge) * double(i) / points);
            const double twice = 2.0 * std::cos(2.0 * theta);
            double previous = std::cos(theta), current = std::cos(3.0 * theta);  // d = 1, 3
            double gain = centre + 2.0 * taps[k - 1] * previous;
            for (std::uint32_t d = 1; d < k; ++d) {
                gain += 2.0 * taps[k - 1 - d] * current;
                const double next = twice * current - previous;
                previous = current;
                current = next;
            }
            peak = std::max(peak, std::abs(gain));
        }
        return peak;
    }

    void allocate(std::uint32_t block_out)
    {
        for (int c = 0; c < 2; ++c) {
            even[c].assign(k - 1 + block_out, 0.0);
            odd[c].assign(2 * k - 1 + block_out, 0.0);
        }
    }

    void clear()
    {
        for (int c = 0; c < 2; ++c) {
            std::fill(even[c].begin(), even[c].end(), 0.0);
            std::fill(odd[c].begin(), odd[c].end(), 0.0);
        }
    }

    // in: 2n samples, out: n samples of channel c; n is a multiple of kGroup.
    void run(int c, const double* in, double* __restrict out, std::uint32_t n)
    {
        double* __restrict e = even[c].data();
        double* __restrict o = odd[c].data();
        for (std::uint32_t m = 0; m < n; ++m) {
            e[k - 1 + m] = in[2 * m];
            o[2 * k - 1 + m] = in[2 * m + 1];
        }
        // kGroup outputs at a time, tap by tap: independent sums the compiler vectorises.
        const double* __restrict g = taps.data();
        for (std::uint32_t m = 0; m < n; m += kGroup) {
            double sum[kGroup];
            for (std::uint32_t u = 0; u < kGroup; ++u)
                sum[u] = centre * e[m + u];
            for (std::uint32_t j = 0; j < 2 * k; ++j) {
                const double* __restrict x = o + m + j;
                for (std::uint32_t u = 0; u < kGroup; ++u)
                    sum[u] += g[j] * x[u];
            }
            for (std::uint32_t u = 0; u < kGroup; ++u)
                out[m + u] = sum[u];
        }
        std::memmove(e, e + n, (k - 1) * sizeof(double));
        std::memmove(o, o + n, (2 * k - 1) * sizeof(double));
    }
};

} // namespace

struct rate_converter {
    std::uint32_t pull_frames = 0;
    std::uint32_t decimation = 1;
    std::vector<half_band> stages;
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

void design_interpolator(rate_converter& c, double rate, double output_rate)
{
    const double band = std::min(rate, output_rate);
    const double pass = std::min(kPassband, kPassbandShare * band) + kEdgeMargin * band;
    const double stop = band - pass;  // images and aliases of the passband start here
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
        // Halve while the rate stays at or above the output's. Whatever lies above
        // reject = output − passband must vanish: a stage either removes it or folds it
        // to a place a later filter removes.
        const double keep = std::min(kPassband, kPassbandShare * output_rate) + kEdgeMargin * output_rate;
        const double reject = output_rate - keep;
        double rate = input_rate;
        while (rate / 2.0 >= output_rate && c->decimation < kMaximumDecimation) {
            // A half-band filter's transition is centred on a quarter of its rate; when
            // the reject frequency lies close to it there is no room for one (less than
            // half the interpolator's transition) and the interpolator takes the rest.
            const double stop = std::max(reject, rate / 2.0 - reject);
            if (2.0 * stop - rate / 2.0 < 0.5 * (output_rate - 2.0 * keep))
                break;
            half_band stage;
            stage.design(rate, stop);
            c->stages.push_back(std::move(stage));
            c->decimation *= 2;
            rate /= 2.0;
        }
        const std::uint32_t unit = c->stages.empty() ? 1 : kGroup * c->decimation;
        c->pull_frames = (pull_frames + unit - 1) / unit * unit;
        design_interpolator(*c, rate, output_rate);

        // Delay of the stages in decimated samples: stage s (output rate input/2^(s+1))
        // delays by K − 1 of its own samples.
        double delay = 0.0;
        for (std::size_t s = 0; s < c->stages.size(); ++s)
            delay += double(c->stages[s].k - 1) / double(1u << (c->stages.size() - 1 - s));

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
