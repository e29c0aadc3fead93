#pragma once

#include "platform/disc_eject.h"
#include "platform/optical_drive_system.h"
#include "platform/optical_types.h"

#include <exception>
#include <functional>
#include <memory>

namespace quorvel {

// Ejects a ripped disc automatically, but only while the medium in the drive is still
// exactly the one that was ripped: the check runs before anything is unmounted and again
// between unmount and eject. On Linux the identity is the insertion (the disk sequence
// number discovery reports), the device name and the registry TOC kept at first sight,
// compared byte for byte with a fresh TOC read; a medium without a registry TOC is never
// ejected. The CD source of the finished job must be closed first: the kernel refuses to
// eject a drive that another descriptor holds open.
namespace CDEjector {

// How an eject ends, delivered once on the main thread: null on success, else the error
// (an OpticalProbeError).
using Completion = std::function<void(std::exception_ptr error)>;

// One eject: owns the awaiting caller's completion until it has been resumed. Created and
// started on the main thread; the blocking steps run on the ejects' worker thread, and the
// outcome comes back to the main thread through the application's event loop.
class Request : public std::enable_shared_from_this<Request> {
public:
    static std::shared_ptr<Request> create(OpticalMedia media, OpticalDriveSystem& drives,
                                           DiscEjectSystem& ejects);

    const OpticalMedia& media() const { return media_; }

    // Main thread, at most once: stores the completion and starts the work.
    void start(Completion continuation);

    // Throws "The CD changed or disconnected; automatic eject was skipped." unless
    // discovery lists a medium with this id, device name and registry TOC, and the drive's
    // TOC read now equals that registry TOC byte for byte.
    static void verifyMedia(OpticalDriveSystem& drives, const OpticalMedia& media);

private:
    Request(OpticalMedia media, OpticalDriveSystem& drives, DiscEjectSystem& ejects);
    std::exception_ptr run();
    void resume(std::exception_ptr error);

    OpticalMedia media_;
    OpticalDriveSystem& drives_;
    DiscEjectSystem& ejects_;
    Completion continuation_; // main thread only
    bool started_ = false;
};

// Main thread. Unmounts every file system of the disc, checks the medium again and ejects
// it; `done` runs once on the main thread with the outcome.
void eject(const OpticalMedia& media, Completion done, OpticalDriveSystem& drives = systemOpticalDrives(),
           DiscEjectSystem& ejects = systemDiscEject());

} // namespace CDEjector

} // namespace quorvel
