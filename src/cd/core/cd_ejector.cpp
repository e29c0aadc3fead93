/*
 * Runs one eject as a Request that passes from the main thread to a worker and back. The worker
 * finds the medium, verifies it, unmounts it, verifies it again and ejects it, and a failure comes
 * back as an exception_ptr rather than a throw. Verification needs two sources to agree with the
 * stored medium: a new discovery and a TOC read directly from the device. The request keeps itself
 * alive through shared_from_this until its completion has run.
 */
#include "cd/core/cd_ejector.h"

#include "cd/core/optical_discovery.h"

#include "platform/background_task.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <utility>

namespace quorvel::CDEjector {

namespace {

constexpr char kGone[] = "The ripped CD is no longer in the drive.";
constexpr char kChangedBeforeEject[] = "The CD changed or disconnected; automatic eject was skipped.";

// The full TOC as the drive answers now, trimmed to its declared length as discovery
// trims the first reading.
std::optional<std::vector<std::uint8_t>> freshTOC(OpticalDriveSystem& drives, const std::string& deviceName)
{
    const std::string path = OpticalDriveSystem::devicePath(deviceName);
    std::int32_t error = 0;
    const int descriptor = cd_raw_open_on(drives.rawSystem(), path.c_str(), &error);
    if (descriptor < 0)
        return std::nullopt;
    // Starts zeroed, so a very short answer yields a declared length from zeros rather than from
    // stray memory.
    std::vector<std::uint8_t> buffer(kCdRawMaxTOCCapacity, 0);
    std::int64_t length = 0;
    const int result = cd_raw_read_toc_on(drives.rawSystem(), descriptor, buffer.data(), buffer.size(), &length, &error);
    cd_raw_close_on(drives.rawSystem(), descriptor);
    if (result != 0)
        return std::nullopt;
    // The first two bytes hold, high byte first, the length of what follows them. With 0x00 0x2E
    // the TOC is 2 + 46 = 48 bytes: a longer answer is cut to 48, a shorter one keeps its own
    // length, and a negative length counts as 0.
    const std::size_t declared = 2 + ((std::size_t(buffer[0]) << 8) | buffer[1]);
    buffer.resize(std::min(std::size_t(std::max<std::int64_t>(length, 0)), declared));
    return buffer;
}

bool stillListed(OpticalDriveSystem& drives, std::uint64_t id)
{
    const OpticalDiscovery discovery = opticalDiscovery::discover(drives);
    return std::any_of(discovery.media.begin(), discovery.media.end(),
                       [id](const OpticalMedia& m) { return m.id == id; });
}

// One worker for every eject, owned by the application, whose destruction joins it.
BackgroundTasks& ejectTasks()
{
    // The QPointer turns null when the application deletes the tasks, so a later call builds a new
    // worker instead of using a dangling pointer.
    static QPointer<BackgroundTasks> tasks;
    if (!tasks)
        tasks = new BackgroundTasks("com.marlowick.quorvel.disc-eject", QCoreApplication::instance());
    return *tasks;
}

} // namespace

// The constructor is private, which rules out make_shared; start needs the shared ownership set up
// here for shared_from_this.
std::shared_ptr<Request> Request::create(OpticalMedia media, OpticalDriveSystem& drives, DiscEjectSystem& ejects)
{
    return std::shared_ptr<Request>(new Request(std::move(media), drives, ejects));
}

Request::Request(OpticalMedia media, OpticalDriveSystem& drives, DiscEjectSystem& ejects)
    : media_(std::move(media)), drives_(drives), ejects_(ejects)
{
}

void Request::verifyMedia(OpticalDriveSystem& drives, const OpticalMedia& media)
{
    if (!media.registryTOC)
        throw OpticalProbeError(kChangedBeforeEject);
    std::optional<OpticalMedia> found;
    try {
        // The loop's range is a member of the returned temporary, which keeps that temporary alive
        // until the loop ends.
        for (OpticalMedia& m : opticalDiscovery::discover(drives).media) {
            if (m.id == media.id)
                found = std::move(m);
        }
    } catch (const OpticalProbeError&) {
        throw OpticalProbeError(kChangedBeforeEject);
    }
    if (!found || found->bsdName != media.bsdName || found->registryTOC != media.registryTOC)
        throw OpticalProbeError(kChangedBeforeEject);
    // A failed read gives nullopt, which never equals the TOC known to be present here, so an
    // unreadable drive counts as a changed disc.
    if (freshTOC(drives, media.bsdName) != media.registryTOC)
        throw OpticalProbeError(kChangedBeforeEject);
}

void Request::start(Completion continuation)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // A second call returns here and its completion is dropped without being run.
    if (std::exchange(started_, true))
        return;
    continuation_ = std::move(continuation);
    // Both lambdas hold the request, since eject keeps no pointer of its own. The value is read
    // only when the task itself reports no error.
    ejectTasks().run([self = shared_from_this()](const CancellationToken&) { return self->run(); },
        [self = shared_from_this()](TaskResult<std::exception_ptr> outcome) {
            self->resume(outcome.error ? outcome.error : *outcome.value);
        });
}

// Worker thread: the same order as the platform's own eject requests, with the identity
// check first and again between unmount and eject.
std::exception_ptr Request::run()
{
    std::exception_ptr error;
    try {
        // Checked apart from verifyMedia so that a removed disc gets its own message.
        if (!stillListed(drives_, media_.id))
            throw OpticalProbeError(kGone);
        verifyMedia(drives_, media_);
        ejects_.unmountAll(media_.bsdName);
        verifyMedia(drives_, media_);
        ejects_.eject(media_.bsdName);
    } catch (const OpticalProbeError&) {
        error = std::current_exception();
    } catch (const std::exception& other) {
        error = std::make_exception_ptr(OpticalProbeError(other.what()));
    }
    return error;
}

void Request::resume(std::exception_ptr error)
{
    // Emptying the member first means the completion cannot run twice and its captures are freed
    // when this call returns.
    Completion continuation = std::exchange(continuation_, nullptr);
    if (continuation)
        continuation(error);
}

void eject(const OpticalMedia& media, Completion done, OpticalDriveSystem& drives, DiscEjectSystem& ejects)
{
    Request::create(media, drives, ejects)->start(std::move(done));
}

} // namespace quorvel::CDEjector
