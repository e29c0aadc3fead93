/*
 * Plays ranges of an audio file through an output unit, with three threads sharing one session.
 * playRegions filters the regions, startEngine sets up the output and, when the rates differ, a
 * converter, then schedule prefills a ring, starts the reader queue and publishes the session.
 * From then on readAhead tops up the ring while renderOutput drains it and counts played frames,
 * which currentFrame maps back to a file position. After the last frame the reader queue posts the
 * session's token to complete, which ignores it unless it equals generation_. Teardown unpublishes
 * the session, waits for the callback, then joins the reader.
 */
#include "capture/media/capture_review_player.h"

#include "capture/media/caf_file.h"
#include "capture/model/capture_error.h"
#include "native/review_ring.h"
#include "platform/core_audio_failure.h"
#include "platform/fs_kit.h"
#include "platform/serial_queue.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

namespace quorvel {

namespace {

// Lower bound for the slice limit given to the converter and the output unit; a device with a
// larger buffer raises it, so 16384 device frames give a limit of 16384.
constexpr std::uint32_t kMaximumSliceFrames = 8192;
// Size of the reader's scratch buffers, and therefore also the most frames a single file read may
// ask for.
constexpr std::int64_t kReadFrames = 8192;
// About 1.4 s at 96 kHz: enough to ride out a slow disk, small enough to allocate per playback.
constexpr std::uint64_t kRingFrames = 1u << 17;
// Read on the calling thread before the output sees a playback, so it never starts on an empty ring.
constexpr std::int64_t kPrefillFrames = 1 << 16;
// Used both when the ring is full and while waiting for the output to finish. At 96 kHz the output
// takes about 192 frames in this time, little against the ring's 131072.
constexpr auto kReaderPause = std::chrono::milliseconds(2);
// Far shorter than any output block.
constexpr auto kQuietPoll = std::chrono::microseconds(100);
// Input the converter may pull beyond a block's share (it pulls in steps of its own).
constexpr std::int64_t kConverterSlackFrames = 1024;

struct RingFree {
    void operator()(review_ring* ring) const noexcept { review_ring_free(ring); }
};

// Reads the scheduled regions of the master in order, block by block.
class RegionReader {
public:
    // The initializers depend on the member order: channels_ is taken from the already moved-in
    // reader_, and interleaved_ is sized with channels_.
    RegionReader(CafReader reader, std::vector<FrameRegion> regions)
        : reader_(std::move(reader)), regions_(std::move(regions)),
          channels_(std::max<std::uint32_t>(reader_.format().channelsPerFrame, 1)),
          interleaved_(std::size_t(kReadFrames) * channels_), left_(kReadFrames), right_(kReadFrames)
    {
    }

    bool done() const { return region_ >= regions_.size(); }
    std::int64_t framesRead() const { return framesRead_; }

    // Moves up to `limit` frames into the ring. A file that turns out shorter than a region ends the
    // reading there. Throws CafFileError from the reader.
    std::int64_t feed(review_ring* ring, std::int64_t limit)
    {
        std::int64_t moved = 0;
        while (moved < limit && !done()) {
            const FrameRegion& region = regions_[region_];
            // The smallest of four limits wins: the scratch buffers, the rest of this region, the
            // rest of the caller's limit and the free space in the ring. A full ring gives 0 and
            // ends the loop without marking the reading as done.
            const std::int64_t wanted = std::min({kReadFrames, region.upper - region.lower - offset_, limit - moved,
                std::int64_t(review_ring_writable(ring))});
            if (wanted <= 0)
                break;
            // Seeks only on a jump between regions, so consecutive blocks and regions that touch
            // are read straight on.
            if (reader_.position() != region.lower + offset_)
                reader_.seek(region.lower + offset_);
            const auto got = std::int64_t(reader_.readFloat(interleaved_.data(), std::size_t(wanted)));
            if (got == 0) {
                // Skips all remaining regions, which makes done() true; framesRead() then tells
                // the caller how much there really was to play.
                region_ = regions_.size();
                break;
            }
            for (std::int64_t i = 0; i < got; ++i) {
                left_[std::size_t(i)] = interleaved_[std::size_t(i) * channels_];
                // A mono file plays the same sample on both sides; of more than two channels only
                // the first two are heard.
                right_[std::size_t(i)] = interleaved_[std::size_t(i) * channels_ + (channels_ > 1 ? 1 : 0)];
            }
            review_ring_write(ring, left_.data(), right_.data(), std::uint64_t(got));
            moved += got;
            framesRead_ += got;
            // A read may return fewer frames than asked. The offset then stays inside the region
            // and the next round goes on from there.
            offset_ += got;
            if (offset_ == region.upper - region.lower) {
                ++region_;
                offset_ = 0;
            }
        }
        return moved;
    }

private:
    CafReader reader_;
    std::vector<FrameRegion> regions_;
    std::uint32_t channels_;
    std::size_t region_ = 0;
    std::int64_t offset_ = 0;
    std::int64_t framesRead_ = 0;
    std::vector<float> interleaved_;
    std::vector<float> left_;
    std::vector<float> right_;
};

} // namespace

// One playback: its ring, what the output has played of it, and the reader queue that fills it.
struct ReviewPlaybackSession {
    std::vector<FrameRegion> regions;
    QUuid token;
    std::unique_ptr<review_ring, RingFree> ring;
    std::unique_ptr<RegionReader> reader;
    std::function<void(const QUuid&)> postCompletion; // from the reader thread to the main thread

    std::atomic<std::int64_t> total{0};  // frames to play; lowered when the file ends early
    std::atomic<bool> readAll{false};    // everything to play is in the ring
    std::atomic<std::int64_t> played{0}; // master frames rendered: the node's sample time
    std::atomic<bool> finished{false};
    std::atomic<bool> stopReading{false};
    std::mutex stopMutex;
    std::condition_variable stopSignal; // raised with stopReading
    std::uint64_t outputFrames = 0; // output thread only
    std::unique_ptr<SerialQueue> readerQueue;

    ReviewPlaybackSession() : ring(review_ring_create(std::uint32_t(kRingFrames)))
    {
        if (!ring)
            throw std::bad_alloc();
    }

    // Main thread: ends the reading and joins the reader's thread.
    void stop()
    {
        {
            // The flag changes under the mutex so that the reader can't test it, find it false and
            // then miss the notification before it starts to wait.
            std::lock_guard lock(stopMutex);
            stopReading.store(true);
        }
        stopSignal.notify_all();
        readerQueue.reset();
    }

    // Reader: sleeps a pause, or less when the playback is stopped meanwhile.
    void pause()
    {
        std::unique_lock lock(stopMutex);
        stopSignal.wait_for(lock, kReaderPause, [this] { return stopReading.load(); });
    }

    // Runs as the single task of the reader queue, in three phases: fill the ring until the
    // regions are read or a stop comes, settle the final length, then wait for the output to
    // finish and report it.
    void readAhead()
    {
        try {
            while (!stopReading.load() && !reader->done()) {
                if (reader->feed(ring.get(), std::int64_t(review_ring_writable(ring.get()))) == 0)
                    pause();
            }
        } catch (const std::exception&) {
            // A master that can't be read any further plays up to what was read.
        }
        // A reading cut short by stop() leaves the total alone. Otherwise a short or unreadable
        // file lowers it: regions of 50000 frames that yield 48000 end the playback at 48000.
        if (reader->done() || !stopReading.load())
            total.store(std::min(total.load(), reader->framesRead()));
        // Pairs with the acquire load in renderOutput: an output thread that sees the flag also
        // sees every frame written to the ring before it.
        readAll.store(true, std::memory_order_release);
        // The output's real-time thread raises `finished` and can't signal: poll it at the pause.
        while (!stopReading.load() && !finished.load())
            pause();
        // Also when stopping: a playback that ended just before is still reported, and the generation
        // decides whether it still counts.
        if (finished.load())
            postCompletion(token);
    }
};

// Shared with the output's real-time thread.
struct ReviewOutputContext {
    std::atomic<ReviewPlaybackSession*> session{nullptr};
    std::atomic<bool> inCallback{false};
    audio::AudioRateConverter* converter = nullptr; // changed only while no session is published
    double inputPerOutput = 1.0;
    double inputRate = 1.0;
    double outputRate = 1.0;
    // Carries the session from renderOutput into pullRing, which the converter calls during its
    // render; while it is null a pull gets silence.
    ReviewPlaybackSession* active = nullptr; // output thread only, during a converter render

    // After the session was unpublished: waits until the output thread has left any callback that may
    // still hold it (at most one block). The real-time side can't signal, so this polls with a sleep.
    void waitUntilQuiet() const
    {
        while (inCallback.load())
            std::this_thread::sleep_for(kQuietPoll);
    }
};

namespace {

// `frames` is the end position, not a count: from 300 with 512 frames clears samples 300 to 511.
// Both ends are held to the buffer's own capacity.
void silence(audio::AudioBufferList& io, std::uint32_t from, std::uint32_t frames)
{
    for (std::uint32_t b = 0; b < io.count; ++b) {
        auto* data = static_cast<float*>(io.buffers[b].data);
        const std::uint32_t capacity = io.buffers[b].byteSize / sizeof(float);
        if (data && from < capacity)
            std::fill(data + from, data + std::min(frames, capacity), 0.0f);
    }
}

// The converter pulls the session's ring; past its end it gets silence.
audio::Status pullRing(void* context, audio::RenderFlags&, std::uint32_t frames, audio::AudioBufferList& io)
{
    auto* output = static_cast<ReviewOutputContext*>(context);
    std::uint64_t got = 0;
    if (output->active && io.count > 0)
        got = review_ring_read(output->active->ring.get(), static_cast<float*>(io.buffers[0].data),
            io.count > 1 ? static_cast<float*>(io.buffers[1].data) : nullptr, frames);
    silence(io, std::uint32_t(got), frames);
    return audio::kNoErr;
}

// Runs on the output's real-time thread, so it only uses atomics and the ring and never takes the
// session's mutex. A block is either produced whole, padded with silence where the material ends,
// or is silent and leaves the playhead where it was.
audio::Status renderOutput(void* context, audio::RenderFlags& flags, std::uint32_t frames, audio::AudioBufferList& io)
{
    auto* output = static_cast<ReviewOutputContext*>(context);
    // Must come before the session is loaded. stopNode clears the pointer first and then looks at
    // this flag, so either this callback sees null or stopNode sees the flag and waits.
    output->inCallback.store(true);
    ReviewPlaybackSession* session = output->session.load();
    bool produced = false;
    if (session && !session->finished.load(std::memory_order_relaxed) && io.count > 0) {
        const std::int64_t total = session->total.load();
        const std::int64_t played = session->played.load(std::memory_order_relaxed);
        const bool readAll = session->readAll.load(std::memory_order_acquire);
        std::int64_t nowPlayed = played;
        if (!output->converter) {
            const std::int64_t wanted = std::min<std::int64_t>(frames, total - played);
            // A ring the reader hasn't caught up with plays silence and doesn't move the playhead.
            if (wanted > 0 && (readAll || review_ring_readable(session->ring.get()) >= std::uint64_t(wanted))) {
                const std::uint64_t got = review_ring_read(session->ring.get(), static_cast<float*>(io.buffers[0].data),
                    io.count > 1 ? static_cast<float*>(io.buffers[1].data) : nullptr, std::uint64_t(wanted));
                silence(io, std::uint32_t(got), frames);
                // With everything read, a short ring means the material is over, so the playhead
                // jumps to the total and the playback finishes. For example, 512 wanted and 200
                // got plays 200 frames, then 312 of silence.
                nowPlayed = readAll && got < std::uint64_t(wanted) ? total : played + std::int64_t(got);
                produced = true;
            }
        } else {
            // A 96 kHz file on a 48 kHz device needs 512 * 2 + 1024 = 2048 frames for a block of
            // 512. Rendering with less could make pullRing insert silence in the middle of the
            // material.
            const auto needed = std::int64_t(std::ceil(double(frames) * output->inputPerOutput)) + kConverterSlackFrames;
            if (readAll || review_ring_readable(session->ring.get()) >= std::uint64_t(needed)) {
                output->active = session;
                if (output->converter->render(flags, frames, io) != audio::kNoErr)
                    silence(io, 0, frames);
                output->active = nullptr;
                // The playhead comes from the running sum, not from rounded blocks, so errors
                // don't add up. At 44100 to 48000, three blocks of 512 give floor(1411.2) = 1411,
                // where rounding each block down to 470 would give 1410.
                session->outputFrames += frames;
                // Multiplied before dividing, so whole seconds of output give whole seconds of input exactly.
                nowPlayed = std::min(total,
                    std::int64_t(std::floor(double(session->outputFrames) * output->inputRate / output->outputRate)));
                produced = true;
            }
        }
        if (produced) {
            session->played.store(nowPlayed, std::memory_order_release);
            // The reader queue polls this flag to post the completion; later callbacks skip the
            // session and play silence.
            if (nowPlayed >= total)
                session->finished.store(true);
        }
    }
    if (!produced) {
        silence(io, 0, frames);
        flags.outputIsSilence = true;
    }
    // Nothing of the session may be touched after this, since stopNode is then free to destroy it.
    output->inCallback.store(false);
    return audio::kNoErr;
}

void check(audio::Status status, const char* operation)
{
    if (status != audio::kNoErr)
        throw CoreAudioFailure(operation, status);
}

} // namespace

CaptureReviewPlayer::CaptureReviewPlayer(audio::AudioSystem& system, const AudioHardware* hardware)
    : system_(system), hardware_(hardware),
      mainThread_(std::make_unique<BackgroundTasks>("com.marlowick.quorvel.review")),
      output_(std::make_unique<ReviewOutputContext>())
{
}

CaptureReviewPlayer::~CaptureReviewPlayer()
{
    // The session goes first, because its reader thread posts through mainThread_ and the output
    // callback reads its ring. The output unit goes before output_, which it holds as callback
    // context.
    stopNode();
    stopEngine();
    outputUnit_.reset();
    // Undelivered completions go with their receiver.
    mainThread_.reset();
}

// The order matters: once the pointer is cleared and the callback has left, no output thread can
// reach the session, and stop() joins the reader before the ring and the file reader are freed.
void CaptureReviewPlayer::stopNode()
{
    if (!session_)
        return;
    output_->session.store(nullptr);
    output_->waitUntilQuiet();
    session_->stop();
    session_.reset();
}

// The unit is made on first use and kept across stopEngine, so later starts only configure it
// again.
bool CaptureReviewPlayer::ensureOutputUnit()
{
    if (outputUnit_)
        return true;
    if (!system_.hasComponent(audio::UnitKind::Output))
        return false;
    std::unique_ptr<audio::AudioOutputUnit> unit;
    if (system_.makeOutputUnit(unit) != audio::kNoErr || !unit)
        return false;
    outputUnit_ = std::move(unit);
    return true;
}

// Expects that no session is published, since it replaces the converter the callback would use. An
// output already running for the same file rate is kept, so playbacks in a row don't restart it.
void CaptureReviewPlayer::startEngine()
{
    if (engineRunning_ && engineFileRate_ == file_->sampleRate)
        return;
    stopEngine();
    if (!ensureOutputUnit())
        throw CaptureError(kReviewOutputUnavailable);

    audio::DeviceId device = 0;
    if (outputDevice_) {
        device = *outputDevice_;
    } else if (hardware_) {
        device = hardware_->readObject(kAudioSystemObject, {AudioSelector::defaultOutputDevice}).value_or(0);
    }
    double deviceRate = file_->sampleRate;
    std::uint32_t deviceBuffer = 0;
    // Without a usable rate from the hardware the output runs at the file's rate and no converter
    // is made.
    if (hardware_ && device != 0) {
        const auto rate = hardware_->readFloat64(device, {AudioSelector::nominalSampleRate});
        if (rate && std::isfinite(*rate) && *rate > 0)
            deviceRate = *rate;
        deviceBuffer = hardware_->readUInt32(device, {AudioSelector::bufferFrameSize}).value_or(0);
    }

    try {
        if (deviceRate != file_->sampleRate) {
            if (!system_.hasComponent(audio::UnitKind::Converter))
                throw CaptureError(kReviewOutputUnavailable);
            check(system_.makeConverter(converter_), "Create the review rate converter");
            check(converter_->setMaximumFramesPerSlice(std::max(kMaximumSliceFrames, deviceBuffer)),
                "Configure the review rate converter");
            check(converter_->setInputFormat(audio::stereoFloat(file_->sampleRate)), "Configure the review rate converter");
            check(converter_->setOutputFormat(audio::stereoFloat(deviceRate)), "Configure the review rate converter");
            check(converter_->setInputCallback(&pullRing, output_.get()), "Configure the review rate converter");
            check(converter_->initialize(), "Configure the review rate converter");
            output_->converter = converter_.get();
            output_->inputPerOutput = file_->sampleRate / deviceRate;
            output_->inputRate = file_->sampleRate;
            output_->outputRate = deviceRate;
        } else {
            output_->converter = nullptr;
            output_->inputPerOutput = 1.0;
        }
        check(outputUnit_->setDevice(device), "Select the review output");
        check(outputUnit_->setMaximumFramesPerSlice(std::max(kMaximumSliceFrames, deviceBuffer)),
            "Configure the review output");
        check(outputUnit_->setStreamFormat(audio::stereoFloat(deviceRate)), "Configure the review output");
        check(outputUnit_->setRenderCallback(&renderOutput, output_.get()), "Configure the review output");
        check(outputUnit_->initialize(), "Start the review output");
        check(outputUnit_->start(), "Start the review output");
    } catch (...) {
        // Undoes a half-finished setup, so the next start begins from a stopped output without a
        // converter.
        stopEngine();
        throw;
    }
    engineRunning_ = true;
    engineFileRate_ = file_->sampleRate;
}

void CaptureReviewPlayer::stopEngine()
{
    if (outputUnit_) {
        outputUnit_->stop();
        outputUnit_->uninitialize();
    }
    if (converter_) {
        converter_->uninitialize();
        converter_.reset();
    }
    output_->converter = nullptr;
    engineRunning_ = false;
}

// The new generation comes before the stop, because a completion can still be posted while the
// reader is being joined. file_ is replaced only after the open and the check have succeeded.
void CaptureReviewPlayer::load(const QString& file)
{
    generation_ = QUuid::createUuid();
    stopNode();
    isPlaying_ = false;
    stopEngine();
    const std::filesystem::path path = filesystemPath(file);
    const CafReader reader = CafReader::open(path);
    if (!reader.canReadFrames())
        throw CafFileError(caf_status::kUnsupportedFormat, reader.unsupportedReason());
    file_ = LoadedFile{path, reader.frameCount(), reader.format().sampleRate};
    anchor_ = 0;
    endFrame_ = file_->length;
}

void CaptureReviewPlayer::stop()
{
    generation_ = QUuid::createUuid();
    stopNode();
    isPlaying_ = false;
    stopEngine();
    file_.reset();
    anchor_ = 0;
    endFrame_ = 0;
}

void CaptureReviewPlayer::halt()
{
    generation_ = QUuid::createUuid();
    stopNode();
    isPlaying_ = false;
}

void CaptureReviewPlayer::pause()
{
    // Must be read before halt(), which drops the session that holds the played count.
    const std::int64_t frame = currentFrame();
    halt();
    anchor_ = frame;
}

std::int64_t CaptureReviewPlayer::currentFrame() const
{
    if (!isPlaying_ || !session_ || !engineRunning_)
        return anchor_;
    std::int64_t s = std::max<std::int64_t>(session_->played.load(std::memory_order_acquire), 0);
    if (scheduledRegions_.empty())
        return anchor_;
    // Walks the regions with the count of played frames. With 100–200 and 500–600, 150 played
    // frames leave 50 after the first region and give 550; exactly 100 gives 500, the start of the
    // second.
    for (const FrameRegion& region : scheduledRegions_) {
        const std::int64_t length = region.upper - region.lower;
        if (s < length)
            return region.lower + s;
        s -= length;
    }
    return scheduledRegions_.back().upper;
}

void CaptureReviewPlayer::playRegions(const std::vector<FrameRegion>& regions)
{
    if (!file_)
        return;
    // Taken while the old session still exists; it stays the position when no region is kept.
    const std::int64_t current = currentFrame();
    generation_ = QUuid::createUuid();
    stopNode();
    isPlaying_ = false;
    anchor_ = current;

    std::vector<FrameRegion> kept;
    for (const FrameRegion& region : regions) {
        // A region that reaches outside the file is dropped whole, not shortened: with 1000
        // frames, 900–1100 is left out.
        if (region.lower < region.upper && region.lower >= 0 && region.upper <= file_->length)
            kept.push_back(region);
    }
    scheduledRegions_ = kept;
    if (kept.empty())
        return;
    anchor_ = kept.front().lower;
    endFrame_ = kept.back().upper;
    const QUuid token = QUuid::createUuid();
    generation_ = token;

    // If either call throws, isPlaying_ is still false and the position is the first region's
    // start.
    startEngine();
    schedule(kept, token);
    isPlaying_ = true;
}

void CaptureReviewPlayer::schedule(const std::vector<FrameRegion>& regions, const QUuid& token)
{
    auto session = std::make_shared<ReviewPlaybackSession>();
    session->regions = regions;
    session->token = token;
    std::int64_t total = 0;
    for (const FrameRegion& region : regions)
        total += region.upper - region.lower;
    session->total.store(total);
    session->reader = std::make_unique<RegionReader>(CafReader::open(file_->path), regions);
    BackgroundTasks* mainThread = mainThread_.get();
    session->postCompletion = [this, mainThread](const QUuid& done) {
        mainThread->post([this, done] { complete(done); });
    };

    // Still on the calling thread, before the reader queue exists, so the ring has one writer at a
    // time. Material up to 65536 frames is usually read completely here and readAll is set at
    // once.
    session->reader->feed(session->ring.get(), std::min(total, kPrefillFrames));
    if (session->reader->done()) {
        session->total.store(session->reader->framesRead());
        session->readAll.store(true);
    }
    session->readerQueue = std::make_unique<SerialQueue>("com.marlowick.quorvel.review-reader");
    // The raw pointer holds because stop() joins this queue before the session is released.
    session->readerQueue->async([raw = session.get()] { raw->readAhead(); });

    // A running converter still holds input of the previous playback.
    if (converter_) {
        converter_->uninitialize();
        check(converter_->initialize(), "Configure the review rate converter");
    }
    session_ = std::move(session);
    // Published last: from here the output thread may use the ring and the converter at any
    // moment.
    output_->session.store(session_.get());
}

void CaptureReviewPlayer::complete(const QUuid& token)
{
    if (token != generation_)
        return;
    // With isPlaying_ false, currentFrame() returns the anchor, so the playhead rests at the end.
    // The output keeps running and plays silence.
    anchor_ = endFrame_;
    isPlaying_ = false;
}

void CaptureReviewPlayer::play(std::optional<std::int64_t> from, std::optional<std::int64_t> to)
{
    if (!file_)
        return;
    const std::int64_t n = file_->length;
    const std::int64_t f = from.value_or(currentFrame());
    // For 1000 frames a start of 5000 becomes 999, so the last frame still plays. An empty file
    // gives start 0 and end 0, which playRegions treats as a pause.
    const std::int64_t start = std::min(std::max<std::int64_t>(n - 1, 0), std::max<std::int64_t>(f, 0));
    const std::int64_t end = std::min(to.value_or(n), n);
    if (start < end)
        playRegions({{start, end}});
    else
        playRegions({});
}

void CaptureReviewPlayer::seek(std::int64_t frame, std::optional<std::int64_t> end)
{
    frame = std::max<std::int64_t>(frame, 0);
    if (isPlaying_) {
        if (!file_)
            return;
        // Without `end` the restarted playback runs to the end of the file, not to the end of the
        // range that was playing.
        play(frame, end);
        return;
    }
    anchor_ = std::min(file_ ? file_->length : 0, frame);
}

void CaptureReviewPlayer::setOutputDevice(audio::DeviceId device)
{
    const std::int64_t frame = currentFrame();
    generation_ = QUuid::createUuid();
    stopNode();
    isPlaying_ = false;
    anchor_ = frame;
    stopEngine();
    if (!ensureOutputUnit())
        throw CaptureError(kReviewOutputUnavailable);
    check(outputUnit_->setDevice(device), "Select the review output");
    // Stored only once the unit has accepted the device, so a refused one leaves the earlier
    // choice for the next start.
    outputDevice_ = device;
}

} // namespace quorvel
