/*
 * Captures stereo from an input device and plays it on an output device, with a ring buffer
 * between the two device threads. The input thread renders into its own context and writes to the
 * ring. The output thread pulls blocks through a rate converter, which reads the ring, then
 * applies the gain and steers the converter's rate to hold the ring near its target fill. The main
 * thread builds the route in start, tears it down in stop and reads meters and failures through
 * snapshot. The callbacks don't throw: they leave a status in the ring, while errors during start
 * are thrown as CoreAudioFailure.
 */
#include "monitoring/monitoring_engine.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace quorvel {

using namespace audio;

// Owned by the engine but used from the input device's thread while the unit runs. The sample
// storage is allocated up front, so the callback itself allocates no memory.
struct CaptureCallbackContext {
    monitor_ring* ring = nullptr;
    std::uint32_t maximumFrames = 0;
    std::vector<float> left, right;
    AudioBufferList bufferList;
    AudioInputUnit* audioUnit = nullptr;

    CaptureCallbackContext(monitor_ring* r, std::uint32_t frames)
        : ring(r), maximumFrames(frames), left(frames, 0.0f), right(frames, 0.0f)
    {
        // The buffers point into the two vectors, so neither vector may be resized and the object
        // must not be copied. Four bytes is the size of one float sample.
        bufferList.count = 2;
        bufferList.buffers[0] = {left.data(), frames * 4};
        bufferList.buffers[1] = {right.data(), frames * 4};
    }
};

struct RingReadCallbackContext {
    monitor_ring* ring = nullptr;
};

struct PlaybackCallbackContext {
    monitor_ring* ring = nullptr;
    double outputSampleRate = 0.0;
    AudioRateConverter* varispeedUnit = nullptr;
    // Smoothed rate, carried from one output block to the next and changed only by
    // playbackCallback once the route runs.
    double filteredPlaybackRate = 1.0;
};

namespace {

// The engine is confined to the main thread (when there is an application).
bool onMainThread()
{
    const auto* app = QCoreApplication::instance();
    return !app || app->thread() == QThread::currentThread();
}

constexpr double kMaximumRate = 192000.0;
constexpr double kMinimumRate = 8000.0;
constexpr std::uint32_t kMaximumBufferFrames = 65536;

[[noreturn]] void fail(const char* operation, Status status) { throw CoreAudioFailure(operation, status); }

// Turns a status into an exception, so the configuration steps can be written one after another
// and the first failure ends the start.
void check(Status status, const char* operation)
{
    if (status != kNoErr)
        fail(operation, status);
}

// Doubles from 1024 until the request fits: 48000 gives 65536. The request must stay well below
// the 64-bit limit or the shift would overflow and the loop would not end; sizeRoute keeps it
// within 32 bits.
std::uint64_t ringCapacityFor(std::uint64_t request)
{
    std::uint64_t capacity = 1024;
    while (capacity < request)
        capacity <<= 1;
    return capacity;
}

// Input device's real-time thread.
Status captureCallback(void* reference, std::uint32_t frames)
{
    auto* context = static_cast<CaptureCallbackContext*>(reference);
    // A block longer than maximumFrames would be rendered past the end of the vectors, so it is
    // refused and reported.
    if (!context->audioUnit || frames > context->maximumFrames) {
        monitor_ring_report_status(context->ring, kParamErr);
        return kParamErr;
    }
    // Blocks may be shorter than the maximum, so the sizes are set again for each one.
    context->bufferList.buffers[0].byteSize = frames * 4;
    context->bufferList.buffers[1].byteSize = frames * 4;
    const Status status = context->audioUnit->render(frames, context->bufferList);
    if (status != kNoErr) {
        monitor_ring_report_status(context->ring, status);
        return status;
    }
    monitor_ring_write(context->ring, context->left.data(), context->right.data(), frames);
    return kNoErr;
}

// Output device's real-time thread, inside the converter's render.
Status ringReadCallback(void* reference, RenderFlags& flags, std::uint32_t frames, AudioBufferList& io)
{
    auto* context = static_cast<RingReadCallbackContext*>(reference);
    if (io.count < 2 || !io.buffers[0].data || !io.buffers[1].data) {
        monitor_ring_report_status(context->ring, kParamErr);
        return kParamErr;
    }
    const std::uint32_t delivered = monitor_ring_read(
        context->ring, static_cast<float*>(io.buffers[0].data), static_cast<float*>(io.buffers[1].data), frames);
    // A short read still counts as a full block and returns kNoErr; only a read that delivers
    // nothing is flagged as silence.
    io.buffers[0].byteSize = frames * 4;
    io.buffers[1].byteSize = frames * 4;
    if (delivered == 0)
        flags.outputIsSilence = true;
    return kNoErr;
}

// Output device's real-time thread.
Status playbackCallback(void* reference, RenderFlags& flags, std::uint32_t frames, AudioBufferList& io)
{
    auto* context = static_cast<PlaybackCallbackContext*>(reference);
    // The output device itself failed (xrun recovery failed, device gone).
    if (flags.deviceStatus != kNoErr) {
        monitor_ring_report_status(context->ring, flags.deviceStatus);
        return flags.deviceStatus;
    }
    if (io.count == 0) {
        monitor_ring_report_status(context->ring, kParamErr);
        return kParamErr;
    }
    // This render calls ringReadCallback on the same thread for the input it needs, so the ring is
    // read at the pace the converter consumes it.
    const Status status = context->varispeedUnit->render(flags, frames, io);
    if (status != kNoErr) {
        monitor_ring_report_status(context->ring, status);
        return status;
    }
    if (io.count < 2 || !io.buffers[0].data || !io.buffers[1].data) {
        monitor_ring_report_status(context->ring, kParamErr);
        return kParamErr;
    }
    // The samples are already converted here, so the gain is timed by the output rate.
    monitor_ring_apply_gain(context->ring, static_cast<float*>(io.buffers[0].data),
        static_cast<float*>(io.buffers[1].data), frames, context->outputSampleRate);
    const std::uint64_t target = monitor_ring_target_frames(context->ring);
    // steeringRate divides by the target, so a zero target must leave before it.
    if (target == 0)
        return kNoErr;
    const double rate = MonitoringEngine::steeringRate(monitor_ring_buffered_frames(context->ring), target);
    // Smoothing with a time constant of five seconds, independent of block size. With 480 frames
    // at 48000 Hz, alpha is 1 - exp(-0.002), about 0.002, so one block closes only 0.2 percent of
    // the gap and the pitch moves gradually.
    const double alpha = 1.0 - std::exp(-(double(frames) / context->outputSampleRate) / 5.0);
    context->filteredPlaybackRate += (rate - context->filteredPlaybackRate) * alpha;
    const Status rateStatus = context->varispeedUnit->setPlaybackRate(float(context->filteredPlaybackRate));
    // The block is already rendered and valid, so a failed rate change is reported but does not
    // drop the audio.
    if (rateStatus != kNoErr)
        monitor_ring_report_status(context->ring, rateStatus);
    return kNoErr;
}

} // namespace

MonitoringEngine::MonitoringEngine(AudioSystem& system) : system_(system) {}

// ring_ is a raw pointer and the units use the contexts, so the ordered teardown in stop is needed
// here too.
MonitoringEngine::~MonitoringEngine() { stop(); }

double MonitoringEngine::steeringRate(std::uint64_t buffered, std::uint64_t target)
{
    // Signed: a fill below the target slows the converter down.
    const double excess = double(buffered) - double(target);
    // With a target of 8000 and 8400 frames buffered, the excess is 5 percent and the rate 1.0005.
    // From 10 percent off target the clamp holds it at 1.001 or 0.999.
    const double rate = 1.0 + 0.01 * excess / double(target);
    return std::clamp(rate, 0.999, 1.001);
}

void MonitoringEngine::validateSampleRate(const char* side, double rate)
{
    // Both limits are accepted. NaN and infinity are refused explicitly, since NaN would pass the
    // two comparisons.
    if (!std::isfinite(rate) || rate < kMinimumRate || rate > kMaximumRate)
        fail((std::string("Use a standard PCM rate up to 192 kHz for the ") + side + " route").c_str(),
            kUnsupportedFormatStatus);
}

// Both sample rates must have been validated, because the output rate is a divisor. With 48000 Hz
// on both sides and 512-frame buffers, the target is 8192 + 513 = 8705, the request 48000 and the
// capacity 65536.
MonitoringEngine::RouteSizing MonitoringEngine::sizeRoute(const MonitoringConfiguration& c)
{
    const char* unsafe = "Allocate a safe audio buffer for this route";
    const double o = c.outputBufferFrameSize;
    // An unknown output buffer size, given as zero, is counted as 8192 frames.
    const double b = c.outputBufferFrameSize == 0 ? 8192.0 : o;
    const double target = std::ceil(std::max(
        0.07 * c.inputSampleRate, std::max(o, 8192.0) + std::ceil(b * c.inputSampleRate / c.outputSampleRate * 1.001)));
    // Checked before the casts below, since converting an out-of-range double to an integer is
    // undefined.
    if (!std::isfinite(target) || target < 0.0 || target >= 4294967295.0)
        fail(unsafe, kMemFullErr);
    double request = std::max(std::ceil(c.inputSampleRate), 2.0 * target);
    // The ring must hold the target plus two of the largest input blocks, or a
    // block arriving at the target fill never fits; ask for more only when the
    // rounded-up capacity falls short.
    const double needed = target + 2.0 * double(sliceFrames(c.inputBufferFrameSize));
    // In the 48000 Hz example, input slices of 32768 frames need 8705 + 65536 = 74241, more than
    // 65536, so the request is raised and the capacity becomes 131072.
    if (std::isfinite(request) && request <= 4294967295.0 && double(ringCapacityFor(std::uint64_t(request))) < needed)
        request = needed;
    if (!std::isfinite(request) || request > 4294967295.0)
        fail(unsafe, kMemFullErr);
    RouteSizing sizing;
    sizing.targetFrames = std::uint32_t(target);
    sizing.requestFrames = std::uint32_t(request);
    sizing.capacityFrames = ringCapacityFor(sizing.requestFrames);
    return sizing;
}

template <typename Unit>
void MonitoringEngine::makeAudioUnit(UnitKind kind, std::unique_ptr<Unit>& unit)
{
    // Asked first so that a missing component gets its own error instead of a general creation
    // failure.
    if (!system_.hasComponent(kind))
        fail("Find a required audio component", kComponentNotFound);
    Status status = kNoErr;
    if constexpr (std::is_same_v<Unit, AudioInputUnit>)
        status = system_.makeInputUnit(unit);
    else if constexpr (std::is_same_v<Unit, AudioRateConverter>)
        status = system_.makeConverter(unit);
    else
        status = system_.makeOutputUnit(unit);
    check(status, "Create an audio component");
    // A success status without a unit is treated as a failure, because the configure methods
    // dereference the pointer.
    if (!unit)
        fail("Create an audio component", kMemFullErr);
}

void MonitoringEngine::configureInput(const MonitoringConfiguration& c)
{
    AudioInputUnit& unit = *inputUnit_;
    check(unit.setDevice(c.inputDeviceID), "Select the audio input");
    check(unit.setMaximumFramesPerSlice(sliceFrames(c.inputBufferFrameSize)), "Configure the input buffer size");
    // The unit may settle on another size than the one asked for, so the value read back sizes the
    // capture storage.
    std::uint32_t maximumFrames = 0;
    check(unit.maximumFramesPerSlice(maximumFrames), "Read the input buffer size");
    if (maximumFrames == 0)
        fail("Read the input buffer size", kParamErr);
    // The ring was sized for the blocks asked for; a unit that reports larger
    // ones must still leave room for two of them above the target.
    const std::uint64_t capacity = ringCapacityFor(sizeRoute(c).requestFrames);
    // The subtraction cannot wrap, as the request is at least twice the target. With capacity
    // 65536 and target 8705, 56831 frames are free, so slices up to 28415 pass.
    if (capacity - monitor_ring_target_frames(ring_) < 2ull * maximumFrames)
        fail("Allocate a safe audio buffer for this route", kMemFullErr);
    check(unit.setChannelMap(c.channelPair.leftChannel, c.channelPair.rightChannel),
        "Select the stereo input channels");
    check(unit.setStreamFormat(stereoFloat(c.inputSampleRate)), "Configure the input audio format");
    try {
        captureContext_ = std::make_unique<CaptureCallbackContext>(ring_, maximumFrames);
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as a CoreAudioFailure, like the other start errors.
        fail("Install the input callback", kMemFullErr);
    }
    // Set before the callback is installed, since captureCallback refuses to work without a unit.
    captureContext_->audioUnit = &unit;
    check(unit.setInputCallback(&captureCallback, captureContext_.get()), "Install the input callback");
}

void MonitoringEngine::configureVarispeed(const MonitoringConfiguration& c)
{
    AudioRateConverter& unit = *varispeedUnit_;
    // The converter is rendered from the output callback, so its slices follow the output buffer
    // size, not the input's.
    check(unit.setMaximumFramesPerSlice(sliceFrames(c.outputBufferFrameSize)), "Configure rate compensation buffers");
    check(unit.setRenderQuality(AudioRateConverter::kMaxQuality), "Configure high-quality sample-rate conversion");
    // The fixed conversion between the two device rates comes from these formats; the playback
    // rate only adds the small drift correction.
    check(unit.setInputFormat(stereoFloat(c.inputSampleRate)), "Configure the rate-compensation input");
    check(unit.setOutputFormat(stereoFloat(c.outputSampleRate)), "Configure the rate-compensation output");
    ringReadContext_ = std::make_unique<RingReadCallbackContext>();
    ringReadContext_->ring = ring_;
    check(unit.setInputCallback(&ringReadCallback, ringReadContext_.get()), "Connect the drift buffer");
    check(unit.setPlaybackRate(1.0f), "Set the initial playback rate");
}

void MonitoringEngine::configureOutput(const MonitoringConfiguration& c)
{
    AudioOutputUnit& unit = *outputUnit_;
    check(unit.setDevice(c.outputDeviceID), "Select the system audio output");
    check(unit.setMaximumFramesPerSlice(sliceFrames(c.outputBufferFrameSize)), "Configure the output buffer size");
    check(unit.setStreamFormat(stereoFloat(c.outputSampleRate)), "Configure the output audio format");
    playbackContext_ = std::make_unique<PlaybackCallbackContext>();
    playbackContext_->ring = ring_;
    playbackContext_->outputSampleRate = c.outputSampleRate;
    // A borrowed pointer: the converter must exist before the output is configured and outlive its
    // callback.
    playbackContext_->varispeedUnit = varispeedUnit_.get();
    playbackContext_->filteredPlaybackRate = 1.0;
    check(unit.setRenderCallback(&playbackCallback, playbackContext_.get()), "Connect the system audio output");
}

void MonitoringEngine::start(const MonitoringConfiguration& configuration, bool muted)
{
    Q_ASSERT(onMainThread());
    // A copy, because stop resets configuration_ and the argument might refer to it.
    const MonitoringConfiguration c = configuration;
    // The old route ends before the new one is validated, so a refused configuration leaves the
    // engine stopped.
    stop();

    validateSampleRate("input", c.inputSampleRate);
    validateSampleRate("output", c.outputSampleRate);
    if (c.inputBufferFrameSize > kMaximumBufferFrames)
        fail("Use a valid audio buffer size for the input route", kParamErr);
    if (c.outputBufferFrameSize > kMaximumBufferFrames)
        fail("Use a valid audio buffer size for the output route", kParamErr);
    const RouteSizing sizing = sizeRoute(c);

    monitor_ring* ring = monitor_ring_create(sizing.requestFrames, sizing.targetFrames);
    if (!ring)
        fail("Allocate the audio buffer", kMemFullErr);
    // Stored before any step that can throw, so that stop can free it.
    ring_ = ring;
    configuration_ = c;
    // Set before the units start, so a muted start is muted from the first block.
    monitor_ring_set_muted(ring_, muted);

    try {
        makeAudioUnit(UnitKind::Input, inputUnit_);
        configureInput(c);
        makeAudioUnit(UnitKind::Converter, varispeedUnit_);
        configureVarispeed(c);
        makeAudioUnit(UnitKind::Output, outputUnit_);
        configureOutput(c);

        check(inputUnit_->initialize(), "Initialize the selected input");
        check(varispeedUnit_->initialize(), "Initialize sample-rate compensation");
        check(outputUnit_->initialize(), "Initialize the system output");

        // The input starts first, so the ring can begin filling before the output reads it. The
        // converter needs no start, as the output pulls it.
        check(inputUnit_->start(), "Start the selected input");
        if (const Status status = outputUnit_->start(); status != kNoErr) {
            inputUnit_->stop();
            fail("Start the system output", status);
        }
    } catch (...) {
        // Units may be only partly set up here, so their stop and uninitialize must tolerate calls
        // before initialization or start.
        stop();
        throw;
    }
    // Set last, so cleaning up a failed start skips the mute delay in stop.
    isRunning_ = true;
}

// May be called with nothing running and repeatedly. The order matters: both streams stop, the
// units go, then the contexts their callbacks use, and last the ring those contexts point to.
void MonitoringEngine::stop()
{
    Q_ASSERT(onMainThread());
    if (isRunning_ && ring_) {
        monitor_ring_set_muted(ring_, true);
        // The output keeps running for these 40 ms, so playbackCallback can apply the mute before
        // the stream is cut.
        system_.sleepFor(std::chrono::milliseconds(40));
    }
    if (outputUnit_)
        outputUnit_->stop();
    if (inputUnit_)
        inputUnit_->stop();
    if (outputUnit_)
        outputUnit_->uninitialize();
    if (varispeedUnit_)
        varispeedUnit_->uninitialize();
    if (inputUnit_)
        inputUnit_->uninitialize();
    outputUnit_.reset();
    varispeedUnit_.reset();
    inputUnit_.reset();
    playbackContext_.reset();
    ringReadContext_.reset();
    captureContext_.reset();
    monitor_ring_free(ring_);
    ring_ = nullptr;
    configuration_.reset();
    isRunning_ = false;
}

void MonitoringEngine::setMuted(bool muted)
{
    // Without a ring the value is not kept; the next start receives the mute state as an argument.
    if (ring_)
        monitor_ring_set_muted(ring_, muted);
}

void MonitoringEngine::clearClipLatch(ClipLatch which)
{
    if (!ring_)
        return;
    switch (which) {
    case ClipLatch::left:
        monitor_ring_clear_left_clip(ring_);
        break;
    case ClipLatch::right:
        monitor_ring_clear_right_clip(ring_);
        break;
    case ClipLatch::both:
        monitor_ring_clear_clips(ring_);
        break;
    }
}

// Returns nothing while no route exists.
std::optional<RealtimeSnapshot> MonitoringEngine::snapshot()
{
    Q_ASSERT(onMainThread());
    if (!ring_ || !configuration_)
        return std::nullopt;
    const monitor_ring_peaks peaks = monitor_ring_take_peaks(ring_);
    const std::int32_t status = monitor_ring_take_status(ring_);
    // If the rate can't be read, 1.0 stands in and the correction shows as zero.
    float rate = 1.0f;
    if (varispeedUnit_) {
        float read = 1.0f;
        if (varispeedUnit_->playbackRate(read) == kNoErr)
            rate = read;
    }
    RealtimeSnapshot s;
    s.leftPeak = peaks.left_peak;
    s.rightPeak = peaks.right_peak;
    s.leftClipped = peaks.left_clipped;
    s.rightClipped = peaks.right_clipped;
    s.diagnostics.inputSampleRate = configuration_->inputSampleRate;
    s.diagnostics.outputSampleRate = configuration_->outputSampleRate;
    s.diagnostics.bufferedFrames = monitor_ring_buffered_frames(ring_);
    s.diagnostics.targetBufferedFrames = monitor_ring_target_frames(ring_);
    // A rate of 1.0005 gives about 500 ppm; the clamp in steeringRate limits the correction to
    // about 1000 either way.
    s.diagnostics.rateCorrectionPPM = (double(rate) - 1.0) * 1000000.0;
    s.diagnostics.underruns = monitor_ring_underruns(ring_);
    s.diagnostics.overruns = monitor_ring_overruns(ring_);
    // A failure from the callbacks is returned with the readings rather than thrown, and the
    // engine does not stop itself; that is left to the caller.
    if (status != 0)
        s.runtimeFailure = CoreAudioFailure("The real-time audio stream", status);
    return s;
}

} // namespace quorvel
