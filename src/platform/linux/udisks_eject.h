#pragma once

#include "platform/disc_eject.h"

#include <QByteArray>
#include <QString>

#include <set>
#include <string>

namespace quorvel {

// Unmounts through udisks2 on the system bus (the service that mounted the disc for the
// desktop, and the one polkit lets a desktop user unmount with), then ejects with the
// kernel's CD ioctls. D-Bus is only asked when /proc/self/mountinfo lists a file system of
// the disc, so an audio-only CD never needs the service.
class UdisksDiscEject : public DiscEjectSystem {
public:
    void unmountAll(const std::string& deviceName) override;
    void eject(const std::string& deviceName) override;
};

namespace udisksEject {

// The "major:minor" numbers of every mounted file system in a mountinfo text.
std::set<std::string> mountedDeviceNumbers(const QByteArray& mountinfo);

// udisks2's object path of a block device: every character outside [A-Za-z0-9] of the
// kernel name is written as "_" and two hexadecimal digits ("dm-0" → "dm_2d0").
QString blockObjectPath(const QString& kernelName);

// The sentence for a refusal: udisks2's own message, else the error's name.
std::string refusalMessage(const QString& errorName, const QString& errorMessage);

} // namespace udisksEject

} // namespace quorvel
