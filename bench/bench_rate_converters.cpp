// The monitoring route's variable-rate converter (ours: half-band halving stages, then a
// windowed-sinc interpolator), libsamplerate at its best quality (through the route's unit),
// zita-resampler's VResampler at its longest filter, and libsoxr's variable-rate mode, side by
// side on the same input with the same drift steering.
//
// RateConverterCPU: one iteration converts one second of 48 kHz output in 512-frame blocks while
// the playback rate wanders within ±300 ppm the way the route's steering moves it; core_pct is
// the share of one core that costs.
//
// RateConverterQuality: measured here, at a steady rate 244 ppm fast, from sines at -6 dBFS
// (one iteration; the counters are the result, in dB):
//   ripple_db    spread of the gain over 20 Hz … 20 kHz
//   reject_db    worst level of what should be gone, relative to the input: for a lower
//                output rate the output of sines the output cannot carry (from 24.1 kHz,
//                just above its Nyquist frequency, up to the input's); for every rate the
//                images (everything but the fundamental) of sines that both rates carry
//                above the passband (20.5 kHz up to just below the lower Nyquist frequency,
//                whose image at the input's rate less the tone lands in the output's band,
//                near 1:1 a few hertz from the tone), and for a higher output rate also of
//                sines in the band
//   thdn20k_db   worst THD+N of sines at 19, 19.5 and 20 kHz, relative to the fundamental

#include "native/rate_converter.h"
#include "platform/audio_io_converter.h"

#include "bench_support.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <soxr.h>
#include <zita-resampler/vresampler.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using namespace quorvel;
using namespace quorvel::audio;

namespace {

constexpr double kOutRate = 48000.0;
// The unit's highest quality is our own converter; the one below it is libsamplerate's best.
constexpr std::uint32_t kLibsamplerateBest = AudioRateConverter::kMaxQuality - 1;
constexpr std::uint32_t kBlock = 512;

// Stereo input: a sine of the given frequency and amplitude on both channels, or, with frequency
// 0, a mix of tones and noise for the CPU runs.
class Source {
public:
    Source(double rate, double frequency, double amplitude)
        : step_(2 * std::numbers::pi * frequency / rate), amplitude_(amplitude), mix_(frequency == 0.0)
    {
        if (mix_)
            step_ = 2 * std::numbers::pi * 997.0 / rate;
    }

    void fill(float* left, float* right, std::uint32_t n)
    {
        for (std::uint32_t i = 0; i < n; ++i) {
            double v = amplitude_ * std::sin(phase_);
            if (mix_) {
                noise_ = noise_ * 1664525u + 1013904223u;
                v = 0.3 * std::sin(phase_) + 0.2 * std::sin(7.31 * phase_) + 0.05 * (double(noise_ >> 8) / 8388608.0 - 1.0);
            }
            left[i] = right[i] = float(v);
            phase_ += step_;
        }
        phase_ = std::fmod(phase_, 2 * std::numbers::pi * (mix_ ? 100.0 : 1.0));
    }

private:
    double phase_ = 0.0;
    double step_;
    double amplitude_;
    bool mix_;
    std::uint32_t noise_ = 1;
};

// One candidate: input rate → 48 kHz, input consumed p times faster than nominal.
class Candidate {
public:
    virtual ~Candidate() = default;
    virtual void setPlaybackRate(double p) = 0;
    virtual void render(float* left, float* right, std::uint32_t n) = 0;
};

void renderPlanar(SampleRateConverter& unit, float* left, float* right, std::uint32_t n)
{
    AudioBufferList io;
    io.count = 2;
    io.buffers[0] = {left, n * 4};
    io.buffers[1] = {right, n * 4};
    RenderFlags flags;
    unit.render(flags, n, io);
}

class Libsamplerate final : public Candidate {
public:
    Libsamplerate(double inRate, Source& source)
        : source_(source)
    {
        unit_.setMaximumFramesPerSlice(kBlock);
        unit_.setRenderQuality(kLibsamplerateBest);
        unit_.setInputFormat(stereoFloat(inRate));
        unit_.setOutputFormat(stereoFloat(kOutRate));
        unit_.setInputCallback(&Libsamplerate::pull, this);
        unit_.initialize();
    }
    void setPlaybackRate(double p) override { unit_.setPlaybackRate(float(p)); }
    void render(float* left, float* right, std::uint32_t n) override { renderPlanar(unit_, left, right, n); }

private:
    static Status pull(void* self, RenderFlags&, std::uint32_t n, AudioBufferList& io)
    {
        static_cast<Libsamplerate*>(self)->source_.fill(
            static_cast<float*>(io.buffers[0].data), static_cast<float*>(io.buffers[1].data), n);
        return kNoErr;
    }
    SampleRateConverter unit_;
    Source& source_;
};

// Interleaved input pulled in blocks of this many frames by the two other libraries.
constexpr std::uint32_t kPull = 256;

class Interleaver {
public:
    explicit Interleaver(Source& source)
        : source_(source)
    {
    }
    Source& source() { return source_; }
    const float* next()
    {
        source_.fill(left_.data(), right_.data(), kPull);
        for (std::uint32_t i = 0; i < kPull; ++i) {
            interleaved_[2 * i] = left_[i];
            interleaved_[2 * i + 1] = right_[i];
        }
        return interleaved_.data();
    }

private:
    Source& source_;
    std::array<float, kPull> left_{}, right_{};
    std::array<float, 2 * kPull> interleaved_{};
};

void deinterleave(const float* in, float* left, float* right, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        left[i] = in[2 * i];
        right[i] = in[2 * i + 1];
    }
}

class Zita final : public Candidate {
public:
    // The longest filter the library offers.
    static constexpr unsigned kHalfLength = 96;

    Zita(double inRate, Source& source)
        : input_(source), ratio_(kOutRate / inRate)
    {
        resampler_.setup(ratio_, 2, kHalfLength);
        resampler_.inp_count = 0;
    }
    void setPlaybackRate(double p) override { resampler_.set_rratio(1.0 / p); }
    void render(float* left, float* right, std::uint32_t n) override
    {
        resampler_.out_data = out_.data();
        resampler_.out_count = n;
        while (resampler_.out_count > 0) {
            if (resampler_.inp_count == 0) {
                resampler_.inp_data = const_cast<float*>(input_.next());
                resampler_.inp_count = kPull;
            }
            resampler_.process();
        }
        deinterleave(out_.data(), left, right, n);
    }

private:
    Interleaver input_;
    double ratio_;
    VResampler resampler_;
    std::array<float, 2 * kBlock> out_{};
};

class Soxr final : public Candidate {
public:
    Soxr(double inRate, Source& source)
        : input_(source), nominal_(inRate / kOutRate)
    {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        // Variable rate exists only with this recipe.
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        resampler_ = soxr_create(nominal_ * 1.01, 1.0, 2, &error, &io, &quality, &runtime);
        if (error == nullptr)
            error = soxr_set_io_ratio(resampler_, nominal_, 0);
        if (error == nullptr)
            error = soxr_set_input_fn(resampler_, &Soxr::pull, this, kPull);
        failed_ = error != nullptr;
    }
    ~Soxr() override { soxr_delete(resampler_); }
    bool failed() const { return failed_; }
    void setPlaybackRate(double p) override { soxr_set_io_ratio(resampler_, nominal_ * p, kBlock); }
    void render(float* left, float* right, std::uint32_t n) override
    {
        std::size_t done = 0;
        while (done < n) {
            const std::size_t got = soxr_output(resampler_, out_.data() + 2 * done, n - done);
            if (got == 0)
                break;
            done += got;
        }
        deinterleave(out_.data(), left, right, n);
    }

private:
    static std::size_t pull(void* self, soxr_cbuf_t* data, std::size_t)
    {
        *data = static_cast<Soxr*>(self)->input_.next();
        return kPull;
    }
    Interleaver input_;
    double nominal_;
    soxr_t resampler_ = nullptr;
    bool failed_ = false;
    std::array<float, 2 * kBlock> out_{};
};

// A fixed power-of-two decimation in libsoxr at its highest precision down to the lowest rate at
// or above the output's, then libsamplerate's best for the small variable ratio that is left.
class Cascade final : public Candidate {
public:
    Cascade(double inRate, Source& source)
        : input_(source)
    {
        int factor = 1;
        while (inRate / (2 * factor) >= kOutRate)
            factor *= 2;
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_32_BITQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        if (factor > 1) {
            decimator_ = soxr_create(inRate, inRate / factor, 2, &error, &io, &quality, &runtime);
            if (error == nullptr)
                error = soxr_set_input_fn(decimator_, &Cascade::pullInput, this, kPull);
        }
        failed_ = error != nullptr;
        unit_.setMaximumFramesPerSlice(kBlock);
        unit_.setRenderQuality(kLibsamplerateBest);
        unit_.setInputFormat(stereoFloat(inRate / factor));
        unit_.setOutputFormat(stereoFloat(kOutRate));
        unit_.setInputCallback(&Cascade::pull, this);
        unit_.initialize();
    }
    ~Cascade() override { soxr_delete(decimator_); }
    bool failed() const { return failed_; }
    void setPlaybackRate(double p) override { unit_.setPlaybackRate(float(p)); }
    void render(float* left, float* right, std::uint32_t n) override { renderPlanar(unit_, left, right, n); }

private:
    static std::size_t pullInput(void* self, soxr_cbuf_t* data, std::size_t)
    {
        *data = static_cast<Cascade*>(self)->input_.next();
        return kPull;
    }
    static Status pull(void* selfPointer, RenderFlags&, std::uint32_t n, AudioBufferList& io)
    {
        auto* self = static_cast<Cascade*>(selfPointer);
        auto* left = static_cast<float*>(io.buffers[0].data);
        auto* right = static_cast<float*>(io.buffers[1].data);
        if (self->decimator_ == nullptr) {
            self->input_.source().fill(left, right, n);
            return kNoErr;
        }
        std::size_t done = 0;
        while (done < n) {
            const std::size_t got = soxr_output(self->decimator_, self->decimated_.data() + 2 * done, n - done);
            if (got == 0)
                break;
            done += got;
        }
        deinterleave(self->decimated_.data(), left, right, n);
        return kNoErr;
    }
    Interleaver input_;
    soxr_t decimator_ = nullptr;
    bool failed_ = false;
    SampleRateConverter unit_;
    std::array<float, 2 * SampleRateConverter::kPullFrames> decimated_{};
};

// Our own: half-band halving stages, then a windowed-sinc interpolator steered by p.
class Ours final : public Candidate {
public:
    Ours(double inRate, Source& source)
        : source_(source), inRate_(inRate), converter_(rate_converter_create(inRate, kOutRate, 256))
    {
    }
    ~Ours() override { rate_converter_free(converter_); }
    void setPlaybackRate(double p) override { p_ = p; }
    void render(float* left, float* right, std::uint32_t n) override
    {
        rate_converter_render(converter_, inRate_ * p_ / kOutRate, left, right, n, &Ours::pull, this);
    }

private:
    static bool pull(void* self, float* left, float* right, std::uint32_t n)
    {
        static_cast<Ours*>(self)->source_.fill(left, right, n);
        return true;
    }
    Source& source_;
    double inRate_;
    double p_ = 1.0;
    rate_converter* converter_;
};

enum Library : int { libsamplerate, zita, soxr, cascade, ours };
const char* const kLibraryNames[] = {"libsamplerate-best", "zita-vresampler-96", "soxr-vr-hq",
    "soxr-32bit-decimation+libsamplerate-best", "quorvel-halfband+sinc"};

std::unique_ptr<Candidate> make(Library library, double inRate, Source& source)
{
    switch (library) {
    case libsamplerate: return std::make_unique<Libsamplerate>(inRate, source);
    case zita: return std::make_unique<Zita>(inRate, source);
    case soxr: {
        auto candidate = std::make_unique<Soxr>(inRate, source);
        if (candidate->failed())
            return nullptr;
        return candidate;
    }
    case cascade: {
        auto candidate = std::make_unique<Cascade>(inRate, source);
        if (candidate->failed())
            return nullptr;
        return candidate;
    }
    case ours: return std::make_unique<Ours>(inRate, source);
    }
    return nullptr;
}

// The route's steering: a slow wander of ±300 ppm with a little block-to-block movement.
double steeredRate(std::uint64_t block)
{
    const double t = double(block) * kBlock / kOutRate;
    return 1.0 + 300e-6 * std::sin(2 * std::numbers::pi * t / 20.0) + 2e-6 * std::sin(double(block) * 0.7);
}

void RateConverterCPU(benchmark::State& state)
{
    const auto library = Library(state.range(0));
    const double inRate = double(state.range(1));
    Source source(inRate, 0.0, 0.0);
    const auto candidate = make(library, inRate, source);
    if (!candidate) {
        state.SkipWithError("converter could not be created");
        return;
    }
    state.SetLabel(kLibraryNames[library]);
    std::vector<float> left(kBlock), right(kBlock);
    std::uint64_t block = 0;
    for (auto _ : state) {
        for (std::uint32_t done = 0; done < std::uint32_t(kOutRate); done += kBlock) {
            candidate->setPlaybackRate(steeredRate(block++));
            candidate->render(left.data(), right.data(), kBlock);
        }
        benchmark::DoNotOptimize(left.data());
    }
    // Seconds of CPU per second of audio, as a percentage of one core.
    state.counters["core_pct"] = benchmark::Counter(
        double(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Least-squares fit of a·sin + b·cos + c at a known frequency; the fitted amplitude and the rms of
// what is left.
struct Fit {
    double amplitude = 0.0;
    double residualRms = 0.0;
};

Fit fitSine(const std::vector<float>& y, double frequency, double rate)
{
    const double w = 2 * std::numbers::pi * frequency / rate;
    double m[3][3] = {};
    double v[3] = {};
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double basis[3] = {std::sin(w * double(i)), std::cos(w * double(i)), 1.0};
        for (int r = 0; r < 3; ++r) {
            v[r] += basis[r] * double(y[i]);
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
        }
    }
    // Gaussian elimination on the 3 × 3 normal equations.
    double x[3] = {};
    for (int p = 0; p < 3; ++p) {
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c)
                m[r][c] -= f * m[p][c];
            v[r] -= f * v[p];
        }
    }
    for (int r = 2; r >= 0; --r) {
        double s = v[r];
        for (int c = r + 1; c < 3; ++c)
            s -= m[r][c] * x[c];
        x[r] = s / m[r][r];
    }
    double residual = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        const double e = double(y[i]) - (x[0] * std::sin(w * double(i)) + x[1] * std::cos(w * double(i)) + x[2]);
        residual += e * e;
    }
    return {std::hypot(x[0], x[1]), std::sqrt(residual / double(y.size()))};
}

// 244 ppm fast, exact in the float the route's converter takes its rate as.
constexpr double kSteadyRate = 1.0 + 1.0 / 4096.0;
constexpr double kAmplitude = 0.5;

// One second of the left output channel after a quarter of a second of settling.
std::vector<float> convertSine(Library library, double inRate, double frequency)
{
    Source source(inRate, frequency, kAmplitude);
    const auto candidate = make(library, inRate, source);
    candidate->setPlaybackRate(kSteadyRate);
    std::vector<float> left(kBlock), right(kBlock), kept;
    const auto settle = std::uint32_t(kOutRate / 4);
    for (std::uint32_t done = 0; done < settle + std::uint32_t(kOutRate); done += kBlock) {
        candidate->render(left.data(), right.data(), kBlock);
        if (done >= settle)
            kept.insert(kept.end(), left.begin(), left.end());
    }
    return kept;
}

double dB(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-12));
}

void RateConverterQuality(benchmark::State& state)
{
    const auto library = Library(state.range(0));
    const double inRate = double(state.range(1));
    {
        Source probe(inRate, 1000.0, kAmplitude);
        if (!make(library, inRate, probe)) {
            state.SkipWithError("converter could not be created");
            return;
        }
    }
    state.SetLabel(kLibraryNames[library]);
    double ripple = 0.0, reject = -999.0, thdn = -999.0;
    for (auto _ : state) {
        double lowest = 1e9, highest = -1e9;
        for (double f : {20.0, 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0, 19000.0, 20000.0}) {
            const Fit fit = fitSine(convertSine(library, inRate, f), f * kSteadyRate, kOutRate);
            const double gain = dB(fit.amplitude / kAmplitude);
            lowest = std::min(lowest, gain);
            highest = std::max(highest, gain);
            if (inRate < kOutRate) // images land in the band: all that is not the fundamental
                reject = std::max(reject, dB(fit.residualRms * std::sqrt(2.0) / kAmplitude));
        }
        ripple = highest - lowest;
        for (double f : {20500.0, 21000.0, 21500.0, 22000.0, 23000.0, 23500.0}) {
            if (f >= std::min(inRate, kOutRate) / 2 - 400.0)
                continue;
            const Fit fit = fitSine(convertSine(library, inRate, f), f * kSteadyRate, kOutRate);
            reject = std::max(reject, dB(fit.residualRms * std::sqrt(2.0) / kAmplitude));
        }
        if (inRate > kOutRate) {
            // Close above the output's Nyquist frequency, where aliases land in its top band,
            // then spread up to the input's.
            std::vector<double> tones{24100.0, 24500.0, 25000.0, 26000.0, 27000.0};
            for (double f = 28000.0; f < inRate / 2 * 0.98; f *= 1.37)
                tones.push_back(f);
            for (double f : tones) {
                const std::vector<float> out = convertSine(library, inRate, f);
                double power = 0.0;
                for (float s : out)
                    power += double(s) * double(s);
                reject = std::max(reject, dB(std::sqrt(2.0 * power / double(out.size())) / kAmplitude));
            }
        }
        for (double f : {19000.0, 19500.0, 20000.0}) {
            const Fit fit = fitSine(convertSine(library, inRate, f), f * kSteadyRate, kOutRate);
            thdn = std::max(thdn, dB(fit.residualRms * std::sqrt(2.0) / fit.amplitude));
        }
    }
    state.counters["ripple_db"] = ripple;
    state.counters["reject_db"] = reject;
    state.counters["thdn20k_db"] = thdn;
}

void converterArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"lib", "in_hz"});
    for (int library : {libsamplerate, zita, soxr, ours})
        for (int rate : {44100, 48000, 96000, 192000})
            b->Args({library, rate});
    for (int rate : {96000, 192000})
        b->Args({cascade, rate});
}

BENCHMARK(RateConverterCPU)->Apply(converterArguments)->Unit(benchmark::kMillisecond);

// The peer: sox's very-high-quality rate conversion of the same mix (fixed rate, no steering), 20
// seconds of input per iteration, as a share of one core.
void SoxVeryHighQuality(benchmark::State& state)
{
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (sox.isEmpty()) {
        state.SkipWithError("sox not installed");
        return;
    }
    constexpr double kSeconds = 20.0;
    const double inRate = double(state.range(0));
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.f32"));
    {
        Source source(inRate, 0.0, 0.0);
        Interleaver interleaver(source);
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("input not written");
            return;
        }
        for (double done = 0; done < kSeconds * inRate; done += kPull)
            file.write(reinterpret_cast<const char*>(interleaver.next()), qint64(2 * kPull * sizeof(float)));
    }
    const QString rate = QString::number(int(inRate));
    double seconds = 0;
    for (auto _ : state) {
        const double t = quorvel::bench::timeCommand(sox, {"-t", "f32", "-r", rate, "-c", "2", input, "-t", "f32",
                                                            "-r", "48000", "-c", "2", "-n", "rate", "-v", "48000"});
        state.SetIterationTime(t / kSeconds);
        seconds += t;
    }
    state.counters["core_pct"] = 100.0 * seconds / kSeconds / double(state.iterations());
}
BENCHMARK(SoxVeryHighQuality)->ArgName("in_hz")->Arg(44100)->Arg(96000)->Arg(192000)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RateConverterQuality)->Apply(converterArguments)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return quorvel::bench::runWithQtApplication(argc, argv);
}
