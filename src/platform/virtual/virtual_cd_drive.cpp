/*
 * Simulates CD drives in memory behind open, fstat, ioctl and close entry points that report
 * through errno, which lets code issuing SCSI commands over SG_IO run without hardware. Setters
 * script a drive's disc, failures and damage; rawOpen hands out a descriptor, and rawIoctl routes
 * it to the door and eject rules or to the SCSI command handler, both working on that same state.
 * One mutex is shared by the system and its drives, and openDrive, cdromIoctl and ioctl expect it
 * to be held already. A disc sequence number, copied into the descriptor at open, reveals a
 * changed disc.
 */
#include "platform/virtual/virtual_cd_drive.h"

#include "platform/optical_types.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <linux/cdrom.h>
#include <utility>
#include <scsi/sg.h>
#include <sys/stat.h>

namespace quorvel {

namespace {

// A countdown of scripted failures: takeScheduled uses one up at a time until remaining reaches 0,
// so {2, notReady} fails twice and lets the third attempt through.
struct Schedule {
    int remaining = 0;
    VirtualFailure failure = VirtualFailure::mediumError;
};

} // namespace

// Copies interleaved stereo frames, two samples each. The requested range may start before the
// disc or run past its end; whatever lies outside stays silent.
void VirtualDiscImage::copyFrames(std::int64_t firstFrame, std::span<std::int16_t> out) const
{
    const std::int64_t count = std::int64_t(out.size() / 2);
    const std::int64_t from = std::clamp<std::int64_t>(firstFrame, 0, frameCount());
    const std::int64_t to = std::clamp<std::int64_t>(firstFrame + count, 0, frameCount());
    std::fill(out.begin(), out.end(), std::int16_t(0));
    if (to <= from)
        return;
    // Shifts the valid part to its place in the output. For firstFrame -3 and 10 frames, from is 0
    // and to is 7, so samples 0 to 5 stay zero and the 14 samples from index 6 on are filled.
    const auto inside = out.subspan(std::size_t(2 * (from - firstFrame)), std::size_t(2 * (to - from)));
    if (generate)
        generate(from, inside);
    else
        std::copy_n(samples.begin() + std::ptrdiff_t(2 * from), inside.size(), inside.begin());
}

struct VirtualCDDrive::State {
    std::string name;
    std::optional<std::string> vendor;
    std::optional<std::string> model;
    std::optional<VirtualDiscImage> image;
    // Number of the disc last inserted, 0 before the first. Removing or ejecting leaves it alone,
    // so only a new insertion makes open descriptors see a change.
    std::uint64_t sequence = 0;
    // The table of contents that snapshot() reports. It is kept apart from the image's fullTOC,
    // which answers the SCSI command, so the two can be made to disagree.
    std::optional<std::vector<std::uint8_t>> registryTOC;
    int readOffset = 0;
    VirtualByteOrder byteOrder = VirtualByteOrder::littleEndian;
    bool blockDevice = true;
    int openErrno = 0;
    std::map<std::int64_t, Schedule> readFailures;
    Schedule tocFailure;
    // Sector to the read numbers that come back damaged. Numbers start at 1, because the delivery
    // count is raised before it is looked up here.
    std::map<std::int64_t, std::set<int>> corruptions;
    std::set<std::int64_t> alwaysCorrupt;
    // Reads delivered per sector, counted up to 255: one byte a sector, sized when the disc goes
    // in, so an hour's rip leaves no growing bookkeeping behind it (a map node was 64 bytes a sector).
    std::vector<std::uint8_t> delivered;
    int readRequests = 0;
    int tocRequests = 0;
    bool mounted = false;
    std::optional<std::string> unmountRefusal;
    std::function<void()> afterUnmount;
    bool doorLocked = false;
    int ejectErrno = 0;
    int unmountRequests = 0;
    int ejectRequests = 0;
};

VirtualCDDrive::VirtualCDDrive(std::shared_ptr<std::mutex> lock, std::uint64_t* sequence, std::string name,
                               std::optional<std::string> vendor, std::optional<std::string> model)
    : lock_(std::move(lock)), sequence_(sequence), state_(std::make_unique<State>())
{
    state_->name = std::move(name);
    state_->vendor = std::move(vendor);
    state_->model = std::move(model);
}

// Defaulted here, where State is a complete type, because the unique_ptr must be able to delete
// it.
VirtualCDDrive::~VirtualCDDrive() = default;

void VirtualCDDrive::insert(VirtualDiscImage image)
{
    std::lock_guard guard(*lock_);
    // Copied before the image is moved from on the next line; the other order would read a
    // moved-from table.
    state_->registryTOC = image.fullTOC;
    state_->image = std::move(image);
    // The counter belongs to the whole system, so discs in different drives never share a number.
    // It is raised under the shared lock.
    state_->sequence = ++*sequence_;
    // Starts the read numbering again for the new disc. Scripted failures and corruptions are not
    // cleared and apply to this disc too.
    state_->delivered.assign(std::size_t(std::max<std::int64_t>(state_->image->sectorCount(), 0)), 0);
    state_->mounted = false;
}

void VirtualCDDrive::remove()
{
    std::lock_guard guard(*lock_);
    state_->image.reset();
    state_->registryTOC.reset();
    state_->mounted = false;
}

bool VirtualCDDrive::hasMedium() const
{
    std::lock_guard guard(*lock_);
    return state_->image.has_value();
}

std::uint64_t VirtualCDDrive::diskSequence() const
{
    std::lock_guard guard(*lock_);
    return state_->sequence;
}

// Holds until the next insert, which overwrites it with the image's own table, so call this after
// inserting.
void VirtualCDDrive::setRegistryTOC(std::optional<std::vector<std::uint8_t>> toc)
{
    std::lock_guard guard(*lock_);
    state_->registryTOC = std::move(toc);
}

void VirtualCDDrive::setReadOffset(int frames)
{
    std::lock_guard guard(*lock_);
    state_->readOffset = frames;
}

void VirtualCDDrive::setByteOrder(VirtualByteOrder order)
{
    std::lock_guard guard(*lock_);
    state_->byteOrder = order;
}

void VirtualCDDrive::setBlockDevice(bool isBlock)
{
    std::lock_guard guard(*lock_);
    state_->blockDevice = isBlock;
}

void VirtualCDDrive::setOpenErrno(int code)
{
    std::lock_guard guard(*lock_);
    state_->openErrno = code;
}

// Replaces an earlier schedule for the sector instead of adding to it; a times of 0 or less
// disarms it.
void VirtualCDDrive::failReads(std::int64_t sector, int times, VirtualFailure failure)
{
    std::lock_guard guard(*lock_);
    state_->readFailures[sector] = {times, failure};
}

void VirtualCDDrive::failTOCReads(int times, VirtualFailure failure)
{
    std::lock_guard guard(*lock_);
    state_->tocFailure = {times, failure};
}

void VirtualCDDrive::corruptReads(std::int64_t sector, std::set<int> readNumbers)
{
    std::lock_guard guard(*lock_);
    state_->corruptions[sector] = std::move(readNumbers);
}

void VirtualCDDrive::corruptAlways(std::int64_t sector)
{
    std::lock_guard guard(*lock_);
    state_->alwaysCorrupt.insert(sector);
}

void VirtualCDDrive::setMounted(bool mounted)
{
    std::lock_guard guard(*lock_);
    state_->mounted = mounted;
}

bool VirtualCDDrive::isMounted() const
{
    std::lock_guard guard(*lock_);
    return state_->mounted;
}

void VirtualCDDrive::refuseUnmount(std::optional<std::string> message)
{
    std::lock_guard guard(*lock_);
    state_->unmountRefusal = std::move(message);
}

void VirtualCDDrive::afterNextUnmount(std::function<void()> action)
{
    std::lock_guard guard(*lock_);
    state_->afterUnmount = std::move(action);
}

void VirtualCDDrive::setDoorLocked(bool locked)
{
    std::lock_guard guard(*lock_);
    state_->doorLocked = locked;
}

void VirtualCDDrive::failEjects(int code)
{
    std::lock_guard guard(*lock_);
    state_->ejectErrno = code;
}

int VirtualCDDrive::unmountRequests() const
{
    std::lock_guard guard(*lock_);
    return state_->unmountRequests;
}

int VirtualCDDrive::ejectRequests() const
{
    std::lock_guard guard(*lock_);
    return state_->ejectRequests;
}

// Sectors outside the current table give 0, and the count stops at 255.
int VirtualCDDrive::deliveredReads(std::int64_t sector) const
{
    std::lock_guard guard(*lock_);
    if (sector < 0 || std::size_t(sector) >= state_->delivered.size())
        return 0;
    return state_->delivered[std::size_t(sector)];
}

int VirtualCDDrive::readRequests() const
{
    std::lock_guard guard(*lock_);
    return state_->readRequests;
}

int VirtualCDDrive::tocRequests() const
{
    std::lock_guard guard(*lock_);
    return state_->tocRequests;
}

// ---------------------------------------------------------------------------

VirtualOpticalSystem::VirtualOpticalSystem()
    : lock_(std::make_shared<std::mutex>()), raw_{this, rawOpen, rawFstat, rawIoctl, rawClose}
{
}

VirtualOpticalSystem::~VirtualOpticalSystem() = default;

VirtualCDDrive& VirtualOpticalSystem::addDrive(const std::string& deviceName, std::optional<std::string> vendor,
                                               std::optional<std::string> model)
{
    std::lock_guard guard(*lock_);
    auto drive = std::unique_ptr<VirtualCDDrive>(
        new VirtualCDDrive(lock_, &sequence_, deviceName, std::move(vendor), std::move(model)));
    auto& slot = drives_[deviceName];
    slot = std::move(drive);
    return *slot;
}

VirtualCDDrive& VirtualOpticalSystem::drive(const std::string& deviceName)
{
    std::lock_guard guard(*lock_);
    return *drives_.at(deviceName);
}

void VirtualOpticalSystem::unplug(const std::string& deviceName)
{
    std::lock_guard guard(*lock_);
    // Marks the descriptors themselves, since a drive added later under the same name would
    // otherwise bring them back to life. They remain open until closed, and openDrive answers
    // ENODEV for them.
    for (auto& [fd, descriptor] : descriptors_)
        if (descriptor.deviceName == deviceName)
            descriptor.unplugged = true;
    const auto it = drives_.find(deviceName);
    if (it == drives_.end())
        return;
    unplugged_.push_back(std::move(it->second)); // references held by tests stay valid
    drives_.erase(it);
}

void VirtualOpticalSystem::failDiscovery(std::optional<std::string> message)
{
    std::lock_guard guard(*lock_);
    discoveryFailure_ = std::move(message);
}

int VirtualOpticalSystem::openDescriptorCount() const
{
    std::lock_guard guard(*lock_);
    return int(descriptors_.size());
}

int VirtualOpticalSystem::lastOpenFlags() const
{
    std::lock_guard guard(*lock_);
    return lastOpenFlags_;
}

void VirtualOpticalSystem::unmount(const std::string& deviceName)
{
    std::function<void()> after;
    {
        std::lock_guard guard(*lock_);
        const auto it = drives_.find(deviceName);
        if (it == drives_.end())
            throw OpticalProbeError(OpticalProbeError::posixMessage("Unmount CD", ENODEV));
        auto& s = *it->second->state_;
        ++s.unmountRequests;
        // An unmounted disc counts as success, but the scripted action is not run and stays armed
        // for a real unmount. The same holds after a refusal.
        if (!s.mounted)
            return;
        if (s.unmountRefusal)
            throw OpticalProbeError(*s.unmountRefusal);
        s.mounted = false;
        after = std::exchange(s.afterUnmount, nullptr);
    }
    // Runs once, after the lock is released, so the action can call the drive's own methods; under
    // the non-recursive mutex those calls would deadlock.
    if (after)
        after();
}

OpticalSystemSnapshot VirtualOpticalSystem::snapshot()
{
    std::lock_guard guard(*lock_);
    if (discoveryFailure_)
        throw OpticalProbeError(*discoveryFailure_);
    OpticalSystemSnapshot result;
    for (const auto& [name, drive] : drives_) {
        const auto& s = *drive->state_;
        result.drives.push_back({name, s.vendor, s.model});
        // An empty drive is listed among the drives but contributes no medium.
        if (s.image)
            result.media.push_back({s.sequence, name, s.vendor, s.model, s.registryTOC});
    }
    return result;
}

int VirtualOpticalSystem::rawOpen(void* context, const char* path, int flags)
{
    auto* self = static_cast<VirtualOpticalSystem*>(context);
    std::lock_guard guard(*self->lock_);
    self->lastOpenFlags_ = flags;
    const std::string prefix = "/dev/";
    const std::string text = path;
    // Only names directly after the prefix match: "/dev/sr0" looks up "sr0", while a bare "sr0"
    // gives ENOENT.
    const auto it = text.rfind(prefix, 0) == 0 ? self->drives_.find(text.substr(prefix.size())) : self->drives_.end();
    if (it == self->drives_.end()) {
        errno = ENOENT;
        return -1;
    }
    if (it->second->state_->openErrno != 0) {
        errno = it->second->state_->openErrno;
        return -1;
    }
    // Descriptor numbers come from this counter and not from the kernel, so they mean something
    // only to the functions in this raw table.
    const int fd = self->nextDescriptor_++;
    // Remembers the disc present at open, so that the first command after a change can report it.
    self->descriptors_[fd] = {it->first, it->second->state_->sequence, false};
    return fd;
}

int VirtualOpticalSystem::rawFstat(void* context, int fd, struct stat* status)
{
    auto* self = static_cast<VirtualOpticalSystem*>(context);
    std::lock_guard guard(*self->lock_);
    const auto it = self->descriptors_.find(fd);
    if (it == self->descriptors_.end()) {
        errno = EBADF;
        return -1;
    }
    std::memset(status, 0, sizeof *status);
    const auto drive = self->drives_.find(it->second.deviceName);
    // A descriptor whose drive has been unplugged can still be queried, and then counts as a block
    // device.
    const bool block = drive == self->drives_.end() || drive->second->state_->blockDevice;
    status->st_mode = (block ? S_IFBLK : S_IFCHR) | 0660;
    return 0;
}

int VirtualOpticalSystem::rawClose(void* context, int fd)
{
    auto* self = static_cast<VirtualOpticalSystem*>(context);
    std::lock_guard guard(*self->lock_);
    if (self->descriptors_.erase(fd) == 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int VirtualOpticalSystem::rawIoctl(void* context, int fd, unsigned long request, void* argument)
{
    auto* self = static_cast<VirtualOpticalSystem*>(context);
    if (request == CDROM_LOCKDOOR || request == CDROMEJECT) {
        std::lock_guard guard(*self->lock_);
        return self->cdromIoctl(fd, request, argument);
    }
    if (request != SG_IO) {
        errno = ENOTTY;
        return -1;
    }
    std::lock_guard guard(*self->lock_);
    return self->ioctl(fd, argument);
}

// Finds the drive behind a descriptor: EBADF if it was never opened or is closed, ENODEV if its
// drive is gone. The descriptor argument is set only on success, and the result is to be used only
// while the lock is held.
VirtualCDDrive::State* VirtualOpticalSystem::openDrive(int fd, Descriptor*& descriptor)
{
    const auto found = descriptors_.find(fd);
    if (found == descriptors_.end()) {
        errno = EBADF;
        return nullptr;
    }
    const auto drive = drives_.find(found->second.deviceName);
    if (found->second.unplugged || drive == drives_.end()) {
        errno = ENODEV;
        return nullptr;
    }
    descriptor = &found->second;
    return drive->second->state_.get();
}

// The kernel's rules (drivers/cdrom/cdrom.c): the door lock and the eject are for the sole
// opener, and a mount counts as an opener.
int VirtualOpticalSystem::cdromIoctl(int fd, unsigned long request, void* argument)
{
    Descriptor* descriptor = nullptr;
    VirtualCDDrive::State* state = openDrive(fd, descriptor);
    if (!state)
        return -1;
    auto& s = *state;
    // The calling descriptor is counted too, so a sole opener gives 1. One descriptor on a mounted
    // disc gives 2, which is enough to refuse the eject.
    int openers = s.mounted ? 1 : 0;
    for (const auto& [other, d] : descriptors_)
        openers += d.deviceName == descriptor->deviceName && !d.unplugged ? 1 : 0;

    if (request == CDROM_LOCKDOOR) {
        const bool lock = argument != nullptr;
        s.doorLocked = lock;
        if (openers != 1 && !lock) {
            errno = EBUSY;
            return -1;
        }
        return 0;
    }
    // Counted before the checks, so refused ejects show up in ejectRequests() as well. A scripted
    // errno is reached only when the opener and door rules would have allowed the eject.
    ++s.ejectRequests;
    if (openers != 1 || s.doorLocked) {
        errno = EBUSY;
        return -1;
    }
    if (s.ejectErrno != 0) {
        errno = s.ejectErrno;
        return -1;
    }
    s.image.reset();
    s.registryTOC.reset();
    return 0;
}

namespace {

// Answers a command with CHECK CONDITION and fixed-format sense data. The ioctl itself still
// returns 0, so callers find the failure in the header. The residual equals the full length
// because no data counts as transferred.
void checkCondition(sg_io_hdr_t& header, unsigned char key, unsigned char asc, unsigned char ascq)
{
    header.status = 0x02;
    header.masked_status = 0x01;
    header.driver_status = 0x08;
    header.resid = int(header.dxfer_len);
    auto* sense = static_cast<unsigned char*>(header.sbp);
    // Byte 13 is the last one written, so a buffer under 14 bytes gets no sense at all and
    // sb_len_wr stays 0.
    if (sense != nullptr && header.mx_sb_len >= 14) {
        std::memset(sense, 0, header.mx_sb_len);
        sense[0] = 0x70;
        sense[2] = key;
        sense[7] = 10;
        sense[12] = asc;
        sense[13] = ascq;
        // Eight header bytes plus the additional length of 10 set in byte 7 make 18. A 32-byte
        // buffer reports 18 written, a 16-byte one reports 16.
        header.sb_len_wr = 18 <= header.mx_sb_len ? 18 : header.mx_sb_len;
    }
}

// Answers with a failure; false for a short transfer, which still delivers data.
bool fail(sg_io_hdr_t& header, VirtualFailure failure)
{
    switch (failure) {
    case VirtualFailure::mediumError: checkCondition(header, 0x3, 0x11, 0x05); return true;
    case VirtualFailure::hardwareError: checkCondition(header, 0x4, 0x00, 0x00); return true;
    case VirtualFailure::abortedCommand: checkCondition(header, 0xB, 0x00, 0x00); return true;
    case VirtualFailure::notReady: checkCondition(header, 0x2, 0x3A, 0x00); return true;
    case VirtualFailure::becomingReady: checkCondition(header, 0x2, 0x04, 0x01); return true;
    case VirtualFailure::illegalRequest: checkCondition(header, 0x5, 0x24, 0x00); return true;
    case VirtualFailure::unitAttention: checkCondition(header, 0x6, 0x28, 0x00); return true;
    case VirtualFailure::timeOut:
        // A timeout shows only in the host status: the SCSI status remains 0 and no sense is
        // written.
        header.host_status = 0x03;
        header.resid = int(header.dxfer_len);
        return true;
    case VirtualFailure::shortTransfer: return false;
    }
    return true;
}

enum class Scheduled { none, answered, shortTransfer };

// Takes the next failure of a schedule, if one is due, and answers the command with it.
Scheduled takeScheduled(sg_io_hdr_t& header, Schedule& schedule)
{
    if (schedule.remaining <= 0)
        return Scheduled::none;
    --schedule.remaining;
    return fail(header, schedule.failure) ? Scheduled::answered : Scheduled::shortTransfer;
}

} // namespace

int VirtualOpticalSystem::ioctl(int fd, void* argument)
{
    auto& header = *static_cast<sg_io_hdr_t*>(argument);
    // Callers may reuse a header, so results of an earlier command are cleared before anything can
    // return.
    header.status = header.masked_status = 0;
    header.host_status = header.driver_status = 0;
    header.sb_len_wr = 0;
    header.resid = 0;

    Descriptor* descriptor = nullptr;
    VirtualCDDrive::State* state = openDrive(fd, descriptor);
    if (!state)
        return -1;
    if (header.interface_id != 'S' || header.dxfer_direction != SG_DXFER_FROM_DEV || header.cmdp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    auto& s = *state;
    const unsigned char* cdb = header.cmdp;
    auto* out = static_cast<std::uint8_t*>(header.dxferp);

    // Checked before the sequence, so an empty drive keeps answering "no medium" and the pending
    // disc change is not used up.
    if (!s.image) {
        checkCondition(header, 0x2, 0x3A, 0x00);
        return 0;
    }
    // The first command after a disc change gets a unit attention, once per descriptor, and is not
    // carried out. It returns ahead of the request counters and schedules, so it consumes no
    // scripted failure.
    if (descriptor->sequence != s.sequence) {
        descriptor->sequence = s.sequence;
        checkCondition(header, 0x6, 0x28, 0x00);
        return 0;
    }

    if (cdb[0] == 0x43 && header.cmd_len >= 10) {
        ++s.tocRequests;
        if ((cdb[2] & 0x0F) != 0x02) {
            checkCondition(header, 0x5, 0x24, 0x00);
            return 0;
        }
        if (takeScheduled(header, s.tocFailure) == Scheduled::answered)
            return 0;
        const std::size_t allocation = (std::size_t(cdb[7]) << 8) | cdb[8];
        // The smallest of the three limits bounds the copy. With a 100-byte table and an
        // allocation and buffer of 2048, 100 bytes are copied and the residual is 1948.
        const std::size_t n = std::min({allocation, std::size_t(header.dxfer_len), s.image->fullTOC.size()});
        std::memcpy(out, s.image->fullTOC.data(), n);
        header.resid = int(header.dxfer_len - n);
        return 0;
    }

    if (cdb[0] == 0xBE && header.cmd_len >= 12) {
        ++s.readRequests;
        // Assembled big-endian in 64 bits without sign extension, so a negative address such as FF
        // FF FF FF becomes 4294967295 and fails the range check below.
        const std::int64_t lba = (std::int64_t(cdb[2]) << 24) | (std::int64_t(cdb[3]) << 16)
            | (std::int64_t(cdb[4]) << 8) | cdb[5];
        const std::int64_t count = (std::int64_t(cdb[6]) << 16) | (std::int64_t(cdb[7]) << 8) | cdb[8];
        // Accepts just one form of the command: CD-DA sectors with user data only. The last
        // condition keeps the copy inside the caller's buffer.
        if (((cdb[1] >> 2) & 0x7) != 1 || cdb[9] != 0x10 || count == 0
            || lba + count > s.image->sectorCount()
            || std::size_t(count) * kCdRawSectorSize > header.dxfer_len) {
            checkCondition(header, 0x5, 0x21, 0x00);
            return 0;
        }
        bool shortTransfer = false;
        // Schedules are settled for the range before any data is written. The first answered
        // failure ends the command, leaving the counts of later sectors untouched and raising no
        // delivery count.
        for (std::int64_t sector = lba; sector < lba + count; ++sector) {
            const auto it = s.readFailures.find(sector);
            const Scheduled scheduled =
                it == s.readFailures.end() ? Scheduled::none : takeScheduled(header, it->second);
            if (scheduled == Scheduled::answered)
                return 0;
            shortTransfer = shortTransfer || scheduled == Scheduled::shortTransfer;
        }
        // A short transfer drops the last sector, whichever sector was scheduled. With one sector
        // requested, nothing is delivered and the residual is the whole buffer.
        const std::int64_t delivered = shortTransfer ? count - 1 : count;
        std::array<std::int16_t, 2 * kCdRawFramesPerSector> sectorSamples{};
        for (std::int64_t sector = lba; sector < lba + delivered; ++sector) {
            try {
                // With a read offset of 6, sector 0 starts at frame -6: six silent frames, then
                // the disc's first frame. A generator runs here with the lock held, so it must not
                // call the drive or the system.
                s.image->copyFrames(sector * kCdRawFramesPerSector - s.readOffset, sectorSamples);
            } catch (const std::exception&) {
                // An image file that cannot be read answers as an unreadable sector does.
                checkCondition(header, 0x3, 0x11, 0x00);
                return 0;
            }
            // The index is in range because the table has one entry per sector and the range check
            // above passed.
            std::uint8_t& reads = s.delivered[std::size_t(sector)];
            if (reads < 255)
                ++reads;
            const int readNumber = reads;
            int corruption = 0;
            // Permanent damage has the same pattern on every read, so repeated reads agree with
            // each other on wrong data.
            if (s.alwaysCorrupt.count(sector))
                corruption = 1;
            const auto c = s.corruptions.find(sector);
            // Damage tied to a read number takes precedence and varies with that number, so two
            // damaged reads differ: read 1 uses 2 and read 2 uses 3.
            if (c != s.corruptions.end() && c->second.count(readNumber))
                corruption = readNumber + 1;
            for (std::int64_t i = 0; i < kCdRawFramesPerSector; ++i) {
                for (int channel = 0; channel < 2; ++channel) {
                    auto value = std::uint16_t(sectorSamples[std::size_t(i * 2 + channel)]);
                    // Hits both channels of every seventh frame, starting with the sector's first.
                    // On read 2 the mask is 0x0303, which turns 0x1234 into 0x1137.
                    if (corruption != 0 && i % 7 == 0)
                        value ^= std::uint16_t(0x0101 * corruption);
                    // Four bytes a frame and two a channel: at 588 frames a sector, the right
                    // sample of frame 2 in the second sector lands at (588 + 2) × 4 + 2 = 2362.
                    std::uint8_t* at = out + ((sector - lba) * kCdRawFramesPerSector + i) * 4 + channel * 2;
                    if (s.byteOrder == VirtualByteOrder::littleEndian) {
                        at[0] = std::uint8_t(value & 0xFF);
                        at[1] = std::uint8_t(value >> 8);
                    } else {
                        at[0] = std::uint8_t(value >> 8);
                        at[1] = std::uint8_t(value & 0xFF);
                    }
                }
            }
        }
        // Unused buffer space counts as residual too: three sectors of 2352 bytes in a 7056-byte
        // buffer leave 0, or 2352 after a short transfer.
        header.resid = int(header.dxfer_len - std::size_t(delivered) * kCdRawSectorSize);
        return 0;
    }

    checkCondition(header, 0x5, 0x20, 0x00); // invalid command operation code
    return 0;
}

} // namespace quorvel
