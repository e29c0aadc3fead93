/*
 * Records two channels of an input device into a CAF master at the device's own rate and depth,
 * refusing any conversion. Once started, the input callback copies each block into the ring of a
 * MasterWriter, whose thread writes the file. The callback, the property listeners and the writer
 * all report trouble as a status in that ring, which is later turned into the take's interruption
 * message. A take ends in a fixed order: the unit and listeners are torn down, the ring is marked
 * finished, the writer closes the file, and only then is the record completed and the writer
 * released.
 */
#include "capture/media/native_recorder.h"

#include "capture/model/capture_error.h"
#include "platform/core_audio_failure.h"
#include "platform/fs_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <new>
#include <system_error>

namespace quorvel {

namespace {

constexpr const char* kListenerQueueLabel = "com.marlowick.quorvel.recorder-integrity";

// A property read that gave nothing: the hardware layer reports no status of its own.
constexpr std::int32_t kReadFailedStatus = kAudioHardwareUnknownPropertyError;

const char* const kFormatChangedMessage
    = "Recording stopped because the input format or device changed. The interrupted take has been retained.";
const char* const kStorageMessage
    = "Recording stopped: the storage drive couldn't keep up. The interrupted take has been retained.";

// Looks at the float flag only; start() checks the sample width separately.
bool isIntegerLinearPCM(const AudioStreamFormat& f)
{
    return f.formatID == kAudioFormatLinearPCM && (f.formatFlags & kAudioFormatFlagIsFloat) == 0;
}

// Drops the fraction, so 44100.5 reads "44100". The cast needs a finite value in range, which
// start() has established before calling this.
QString wholeNumber(double rate)
{
    return QString::number(static_cast<long long>(std::trunc(rate)));
}

// Gives the plain setup steps one shared failure text; steps with wording of their own test the
// status themselves.
void configure(audio::Status status)
{
    if (status != audio::kNoErr)
        throw CoreAudioFailure("Configure native capture", status);
}

} // namespace

// ---- input callback ----

NativeCaptureContext::NativeCaptureContext(std::shared_ptr<MasterWriter> writer, audio::AudioInputUnit* inputUnit,
    std::uint32_t frames)
    : queue(writer->ring()), owner(std::move(writer)), unit(inputUnit), maximumFrames(frames)
{
    // Non-throwing allocation lets a shortage surface as the CaptureError below. The owner member
    // keeps the writer, and with it the ring, alive as long as this context. Members are
    // initialised in declaration order, so queue must be declared before owner: owner's
    // initialiser moves the writer away.
    left.reset(new (std::nothrow) std::int32_t[maximumFrames]);
    right.reset(new (std::nothrow) std::int32_t[maximumFrames]);
    if (!left || !right)
        throw CaptureError("Couldn't allocate the recording buffer.");
    buffers.count = 2;
    buffers.buffers[0] = {left.get(), maximumFrames * 4};
    buffers.buffers[1] = {right.get(), maximumFrames * 4};
}

// Runs as the unit's input callback, with the context passed as a raw pointer. A block larger than
// the planes is refused before anything is rendered, because they hold maximumFrames samples and
// no more.
audio::Status NativeCaptureContext::render(void* reference, std::uint32_t frames)
{
    auto* c = static_cast<NativeCaptureContext*>(reference);
    if (frames > c->maximumFrames) {
        recorder_ring_report_status(c->queue, audio::kParamErr);
        return audio::kParamErr;
    }
    const std::uint32_t bytes = frames * 4;
    // Set again for each block, since the size varies and the unit receives this struct to fill
    // in. At 4 bytes a sample, 512 frames make 2048 bytes per plane.
    c->buffers.count = 2;
    c->buffers.buffers[0] = {c->left.get(), bytes};
    c->buffers.buffers[1] = {c->right.get(), bytes};
    if (const audio::Status status = c->unit->render(frames, c->buffers)) {
        // A device that went away ends the take like the liveness listener would.
        recorder_ring_report_status(c->queue, status == -ENODEV ? kNativeInputChangedStatus : status);
        return status;
    }
    // The ring is fed from left and right, not from this struct. If the unit had swapped in its
    // own memory or delivered fewer bytes, the planes would hold stale samples, so such a block
    // ends the take.
    const auto& b = c->buffers;
    if (b.count != 2 || b.buffers[0].byteSize != bytes || b.buffers[1].byteSize != bytes
        || b.buffers[0].data != c->left.get() || b.buffers[1].data != c->right.get()) {
        recorder_ring_report_status(c->queue, kUnsupportedFormatStatus);
        return kUnsupportedFormatStatus;
    }
    // A refused block is already accounted for in the ring's status.
    (void)recorder_ring_write(c->queue, c->left.get(), c->right.get(), frames);
    return audio::kNoErr;
}

// ---- recorder ----

NativeRecorder::NativeRecorder(AudioHardware& hardware, audio::AudioSystem& system, MasterWriter::PassHook writerHook)
    : hardware_(hardware), system_(system), writerHook_(std::move(writerHook)),
      mainThread_(std::make_unique<BackgroundTasks>("com.marlowick.quorvel.recorder"))
{
}

// A take still running is ended here and its record discarded; stop callbacks still waiting are
// dropped without being called. If stop() has already begun, the teardown and the finished flag
// are done and only the wait is left.
NativeRecorder::~NativeRecorder()
{
    if (writer_) {
        if (!stopping_) {
            teardown();
            recorder_ring_finish(writer_->ring());
        }
        // The writer runs its continuations before it counts as finished, so the one queued by
        // stop(), which uses this object, is over after this wait.
        writer_->waitUntilFinished();
        pendingStops_.clear();
        if (master_)
            finalize();
        writer_.reset();
    }
    // Covers the case without a writer; after the branch above it finds nothing left to do.
    teardown();
}

// Finds the input stream that carries a zero-based channel and returns it with its physical
// format. A channel out of range, or a device without input streams, skips the loop and ends in
// the error at the bottom.
NativePhysicalStream NativeRecorder::physicalStreamFormat(const AudioHardware& hardware, AudioObjectID device,
    std::int64_t channel)
{
    const auto streams = hardware.readObjectList(device, {AudioSelector::streams, AudioScope::input, 0});
    if (!streams)
        throw CoreAudioFailure("Read native input streams", kReadFailedStatus);
    // A stream's starting channel is its place in the input's stream configuration.
    std::optional<std::vector<std::uint32_t>> layout;
    if (!streams->empty())
        layout = hardware.readChannelsPerBuffer(device, {AudioSelector::streamConfiguration, AudioScope::input, 0});
    std::int64_t startingChannel = 1;
    // Channel numbers are 32-bit on the device side: anything else is carried by no stream.
    const bool inRange = channel >= 0 && channel <= INT32_MAX;
    for (std::size_t i = 0; inRange && i < streams->size(); ++i) {
        // Streams and layout entries are paired by index, so a missing layout or a different count
        // leaves no way to place a stream.
        if (!layout || layout->size() != streams->size())
            throw CoreAudioFailure("Read native channel layout", kReadFailedStatus);
        const AudioObjectID stream = (*streams)[i];
        const auto format = hardware.readStreamFormat(stream, {AudioSelector::physicalFormat, AudioScope::global, 0});
        if (!format)
            throw CoreAudioFailure("Read physical input format", kReadFailedStatus);
        // Positions count from 1. With two stereo streams, channel 2 becomes position 3: the first
        // stream covers 1 and 2, the start moves on to 3, and the second stream matches.
        const std::int64_t wanted = channel + 1;
        if (startingChannel <= wanted && wanted < startingChannel + std::int64_t(format->channelsPerFrame))
            return {stream, *format};
        startingChannel += std::int64_t((*layout)[i]);
    }
    throw CaptureError("The selected channel is unavailable in the physical input streams.");
}

// Checks that fail before unit_ is set leave the recorder untouched; whatever throws after that
// goes through cleanUpFailedStart(). A set writer_ marks a take in progress, and it stays set
// until the take is finalised, even while a stop is under way.
CaptureMaster NativeRecorder::start(const AudioInputDevice& device, std::int64_t left, std::int64_t right,
    const std::filesystem::path& fileURL, const QString& relativePath)
{
    if (writer_)
        throw CaptureError("A recording is already in progress.");

    const NativePhysicalStream leftStream = physicalStreamFormat(hardware_, device.id, left);
    const NativePhysicalStream rightStream = physicalStreamFormat(hardware_, device.id, right);
    const AudioStreamFormat& lf = leftStream.format;
    const AudioStreamFormat& rf = rightStream.format;
    const double rate = lf.sampleRate;
    const std::uint32_t depth = lf.bitsPerChannel;
    // Both channels must agree, as one file holds them: 48000 Hz at 24 bits beside 48000 Hz at 16
    // bits is refused. The limits are inclusive, and a rate that is not a number fails the
    // comparison with itself.
    const bool native = isIntegerLinearPCM(lf) && (depth == 16 || depth == 24 || depth == 32)
        && rf.sampleRate == rate && rf.bitsPerChannel == depth && isIntegerLinearPCM(rf) && std::isfinite(rate)
        && rate >= 8000.0 && rate <= 192000.0;
    if (!native)
        throw CaptureError("Quorvel needs matching 16-, 24-, or 32-bit integer PCM input channels at a native rate "
                           "up to 192 kHz. Check the sound mixer.");

    if (!system_.hasComponent(audio::UnitKind::Input))
        throw CaptureError("The audio input is unavailable.");
    std::unique_ptr<audio::AudioInputUnit> unit;
    if (const audio::Status status = system_.makeInputUnit(unit))
        throw CoreAudioFailure("Create native input", status);
    if (!unit)
        throw CaptureError("Couldn't create native input.");
    unit_ = std::move(unit);

    try {
        configure(unit_->setDevice(device.id));

        // The device side of the unit runs at the device's nominal rate; it must be the stream's.
        const auto deviceRate = hardware_.readFloat64(device.id, {AudioSelector::nominalSampleRate, AudioScope::global, 0});
        if (!deviceRate)
            throw CoreAudioFailure("Verify the capture stream format", kReadFailedStatus);
        if (*deviceRate != rate)
            throw CaptureError("The HAL input rate differs from the physical stream. Quorvel refused sample-rate "
                               "conversion.");

        // Samples reach the callback as Int32 whatever the depth; the depth decides only how the
        // writer stores them.
        configure(unit_->setStreamFormat(audio::StreamFormat {rate, 2, audio::SampleFormat::Int32}));
        if (const audio::Status status = unit_->setChannelMap(left, right))
            throw CoreAudioFailure("Select native capture channels", status);

        if (device.bufferFrameSize > kMaximumSliceFrames)
            throw CaptureError("Unsupported input buffer size.");
        // Small device buffers are raised to the minimum, while the check above has already
        // refused those over the maximum.
        configure(unit_->setMaximumFramesPerSlice(std::max(device.bufferFrameSize, kMinimumSliceFrames)));
        // Read back because the unit's own answer, not the request, sizes the callback's planes.
        // It therefore has to pass the maximum again.
        std::uint32_t maximumFrames = 0;
        if (const audio::Status status = unit_->maximumFramesPerSlice(maximumFrames))
            throw CoreAudioFailure("Read native capture buffer size", status);
        if (maximumFrames > kMaximumSliceFrames)
            throw CaptureError("Unsupported input buffer size.");

        // The writer creates the file but never replaces one. If it throws, writer_ stays empty
        // and the cleanup leaves the path alone, so a file that was already there survives.
        writer_ = std::make_shared<MasterWriter>(fileURL, depth, rate, writerHook_);
        context_ = std::make_shared<NativeCaptureContext>(writer_, unit_.get(), maximumFrames);

        // The unit gets a raw pointer, so context_ has to stay alive until the unit is gone;
        // teardown() releases them in that order.
        configure(unit_->setInputCallback(&NativeCaptureContext::render, context_.get()));
        if (const audio::Status status = unit_->initialize())
            throw CoreAudioFailure("Initialize native capture", status);
        // The unit must deliver exactly the planes that were asked for: no conversion behind our back.
        audio::StreamFormat client;
        if (const audio::Status status = unit_->streamFormat(client))
            throw CoreAudioFailure("Verify the capture stream format", status);
        if (client.sampleRate != rate || client.channels != 2 || client.sample != audio::SampleFormat::Int32)
            throw CaptureError("The audio driver changed the requested native capture format. Recording was refused.");
        const double clientRate = client.sampleRate;

        // The frame count and the completeness flag are provisional; finalize() sets them once the
        // writer has closed the file.
        CaptureMaster record;
        record.path = relativePath;
        record.sampleRate = clientRate;
        record.bitDepth = depth;
        record.frameCount = 0;
        record.inputDeviceUID = QString::fromStdString(device.uid);
        // The record counts channels from 1, the parameters from 0: left 0 and right 1 are stored
        // as 1 and 2.
        record.inputChannels = {left + 1, right + 1};
        record.hardwareFormat = wholeNumber(rate) + QStringLiteral(" Hz / ") + QString::number(depth)
            + QStringLiteral("-bit integer PCM");
        record.clientFormat = wholeNumber(clientRate) + QStringLiteral(" Hz / Int32 planar stereo \u2192 ")
            + QString::number(depth) + QStringLiteral("-bit PCM CAF");
        record.isComplete = false;
        master_ = record;

        addListener(leftStream.stream, AudioSelector::physicalFormat, context_);
        // Both channels often share one stream, which then needs a single listener.
        if (rightStream.stream != leftStream.stream)
            addListener(rightStream.stream, AudioSelector::physicalFormat, context_);
        addListener(device.id, AudioSelector::nominalSampleRate, context_);
        addListener(device.id, AudioSelector::deviceIsAlive, context_);

        // Read again now that the listeners are in place: a change made before they were added
        // shows up here, and a later one reaches them.
        const NativePhysicalStream leftAgain = physicalStreamFormat(hardware_, device.id, left);
        const NativePhysicalStream rightAgain = physicalStreamFormat(hardware_, device.id, right);
        if (leftAgain.format.sampleRate != rate || rightAgain.format.sampleRate != rate
            || leftAgain.format.bitsPerChannel != depth || rightAgain.format.bitsPerChannel != depth)
            throw CaptureError("The input format changed while arming. Try recording again.");

        // Starting comes last, so no audio is captured before the formats are confirmed and
        // watched.
        if (const audio::Status status = unit_->start())
            throw CoreAudioFailure("Start native recording", status);
        return record;
    } catch (...) {
        cleanUpFailedStart();
        throw;
    }
}

// Stops the producers first, then lets the writer drain and close, and deletes the file last.
// Afterwards writer_ and master_ are empty, so start() can be called again.
void NativeRecorder::cleanUpFailedStart()
{
    teardown();
    if (writer_) {
        recorder_ring_finish(writer_->ring());
        writer_->waitUntilFinished();
        // Copied, because path() returns a reference into the writer released on the next line.
        const std::filesystem::path path = writer_->path();
        writer_.reset();
        // The master was created by this take and holds nothing: no manifest will ever name it.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    master_.reset();
}

void NativeRecorder::addListener(AudioObjectID object, AudioSelector selector,
    const std::shared_ptr<NativeCaptureContext>& context)
{
    if (!listenerQueue_)
        listenerQueue_ = std::make_shared<AudioListenerQueue>(kListenerQueueLabel);
    const AudioPropertyAddress address {selector, AudioScope::global, 0};
    // The block shares ownership of the context, so a late notification still finds a live ring.
    // It only records the status; the take is not stopped from here.
    AudioListenerBlock block
        = makeListenerBlock([context] { recorder_ring_report_status(context->queue, kNativeInputChangedStatus); });
    if (const std::int32_t status = hardware_.addPropertyListener(object, address, listenerQueue_, block))
        throw CoreAudioFailure("Watch native input integrity", status);
    // Stored only once registration has succeeded, so teardown() removes just what was added,
    // using the same block.
    listeners_.push_back({object, address, std::move(block)});
}

// Can be called repeatedly, as each part is skipped or empty once released. Listeners are removed
// while their queue still exists, because removal needs it.
void NativeRecorder::teardown()
{
    for (const auto& l : listeners_)
        (void)hardware_.removePropertyListener(l.objectID, l.address, listenerQueue_, l.block);
    listeners_.clear();
    if (listenerQueue_) {
        // Drops notifications still queued and ends the thread.
        listenerQueue_->shutdown();
        listenerQueue_.reset();
    }
    // Goes before context_, which the input callback reaches through a raw pointer. The results of
    // stopping are ignored because the unit is discarded either way.
    if (unit_) {
        (void)unit_->stop();
        (void)unit_->uninitialize();
        unit_.reset();
    }
    context_.reset();
}

std::optional<QString> NativeRecorder::interruptionMessage() const
{
    if (!writer_)
        return std::nullopt;
    const std::int32_t status = recorder_ring_status(writer_->ring());
    switch (status) {
    case 0:
        return std::nullopt;
    case kNativeInputChangedStatus:
        return QString::fromUtf8(kFormatChangedMessage);
    case kRecorderRingOverflowStatus:
        return QString::fromUtf8(kStorageMessage);
    default:
        // These two statuses can come with an errno, which the writer stores before it reports the
        // status. With an errno the message names the cause; without one the general description
        // below is used.
        if ((status == caf_status::kShortWrite || status == caf_status::kUnspecified) && writer_->writeError() != 0)
            return masterWriteFailureMessage(writer_->writeError());
        return QString::fromStdString(CoreAudioFailure::describe("Record native audio", status));
    }
}

// ENOSPC yields "Recording stopped. The disk is full. The interrupted take has been retained.";
// other errors put the system's text in the middle sentence.
QString masterWriteFailureMessage(int error)
{
    const QString meaning = error == ENOSPC
        ? QStringLiteral("The disk is full.")
        : QStringLiteral("The master couldn't be written: ") + QString::fromStdString(systemErrorText(error))
            + QLatin1Char('.');
    return QStringLiteral("Recording stopped. ") + meaning + QStringLiteral(" The interrupted take has been retained.");
}

// Needs writer_ and master_ set and the writer's loop ended; before that, the frame count and the
// status could still change. A take without frames is incomplete even when nothing interrupted it,
// and an interrupted one keeps the count of frames written.
CaptureMaster NativeRecorder::finalize()
{
    CaptureMaster result = *master_;
    const auto frames = recorder_ring_written_frames(writer_->ring());
    const auto message = interruptionMessage();
    result.frameCount = std::int64_t(frames);
    result.isComplete = !message && frames > 0;
    result.interruption = message;
    // The ring goes with the writer, so everything needed from it has been read above.
    writer_.reset();
    master_.reset();
    stopping_ = false;
    // Makes any delivery still queued for this take recognisable as outdated.
    ++take_;
    return result;
}

void NativeRecorder::stop(std::function<void(std::optional<CaptureMaster>)> done)
{
    if (!done)
        done = [](std::optional<CaptureMaster>) {};
    if (!writer_ || !master_) {
        // Even with nothing to stop, the answer is posted and not given inside this call.
        mainThread_->post([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    // Queued before the test below, so a second stop() joins the one under way and gets the same
    // record.
    pendingStops_.push_back(std::move(done));
    if (stopping_)
        return;
    stopping_ = true;
    // The unit and the listeners are gone before the flag is raised: nothing reaches the ring after it.
    teardown();
    recorder_ring_finish(writer_->ring());
    BackgroundTasks* mainThread = mainThread_.get();
    const std::uint64_t take = take_;
    // The continuation may run on the writer's own thread, where finalising could release the last
    // reference to the writer. It therefore only posts the delivery.
    writer_->finish([this, mainThread, take] { mainThread->post([this, take] { deliverStop(take); }); });
}

// Completes the take that stop() ended. Suppose take 3 is finalised by stopSynchronously() and
// take 4 has begun: the late call still carries 3 and returns, where it would otherwise finalise
// the recording in progress.
void NativeRecorder::deliverStop(std::uint64_t take)
{
    // A synchronous stop may have finalised the take meanwhile.
    if (take != take_ || !writer_ || !master_)
        return;
    const CaptureMaster result = finalize();
    // Moved out first, because a callback may call start() or stop() and so change the member
    // during the loop. By now the recorder is ready for a new take.
    auto waiting = std::move(pendingStops_);
    pendingStops_.clear();
    for (auto& done : waiting)
        done(result);
}

// Blocks until the file is closed. When stop() came first, the teardown and the finished flag are
// already done, and the delivery it queued will find that the take number has moved on.
std::optional<CaptureMaster> NativeRecorder::stopSynchronously()
{
    if (!writer_ || !master_)
        return std::nullopt;
    if (!stopping_) {
        stopping_ = true;
        teardown();
        recorder_ring_finish(writer_->ring());
    }
    writer_->waitUntilFinished();
    const CaptureMaster result = finalize();
    // Asynchronous stops still waiting get the same record.
    auto waiting = std::move(pendingStops_);
    pendingStops_.clear();
    // Posted with a copy of the record each, so no callback runs inside this call.
    for (auto& done : waiting)
        mainThread_->post([done = std::move(done), result] { done(result); });
    return result;
}

} // namespace quorvel
