/*
 * Runs a queue of disc images through one virtual drive and answers discovery and reference
 * requests about the loaded one. Polling drives the swap: the first snapshot() after an eject
 * reports the drive empty, and the next one loads the following image. The queue, the current
 * image and the empty flag are used under one lock.
 */
#include "platform/virtual/virtual_disc_changer.h"

#include "platform/optical_types.h"
#include "platform/virtual/virtual_reference_tracks.h"

namespace quorvel {

VirtualDiscChanger::VirtualDiscChanger(std::vector<VirtualDiscImage> discs)
    : waiting_(std::make_move_iterator(discs.begin()), std::make_move_iterator(discs.end()))
{
    drive_ = &system_.addDrive(kDeviceName, kVendor, kModel);
    drive_->setReadOffset(kReadOffset);
    std::lock_guard guard(lock_);
    insertNext();
}

VirtualDiscChanger::~VirtualDiscChanger() = default;

// The caller must hold lock_, which is not recursive. With nothing waiting, the drive stays as it
// is.
void VirtualDiscChanger::insertNext()
{
    if (waiting_.empty())
        return;
    current_ = std::move(waiting_.front());
    waiting_.pop_front();
    drive_->insert(current_);
    sawEmpty_ = false;
}

std::size_t VirtualDiscChanger::waitingDiscs() const
{
    std::lock_guard guard(lock_);
    return waiting_.size();
}

OpticalSystemSnapshot VirtualDiscChanger::snapshot()
{
    std::lock_guard guard(lock_);
    if (!drive_->hasMedium()) {
        // One look at the empty tray first, so the eject is seen before the next disc.
        if (sawEmpty_)
            insertNext();
        else
            sawEmpty_ = true;
    }
    return system_.snapshot();
}

std::unique_ptr<CDReferenceTracks> VirtualDiscChanger::referenceTracks(const OpticalMedia& media)
{
    std::lock_guard guard(lock_);
    // current_ still holds the old image after an eject, so the drive must have a medium and its
    // sequence must match.
    if (media.bsdName != kDeviceName || !drive_->hasMedium() || media.id != drive_->diskSequence())
        return nullptr;
    VirtualReferenceDisc reading;
    reading.deviceName = kDeviceName;
    reading.mediaID = media.id;
    reading.tracks = OpticalDisc::parse(current_.fullTOC).tracks;
    reading.image = current_;
    reading.readOffsetFrames = kReadOffset;
    reading.method = "Exact PCM comparison against the disc image's PCM of the same track and sector range";
    return std::make_unique<VirtualReferenceTracks>(std::move(reading));
}

} // namespace quorvel
