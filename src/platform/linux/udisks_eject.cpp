/*
 * Frees a disc from the file systems mounted on it and ejects it. unmountAll compares the device
 * numbers sysfs gives for the drive and its partitions with those in this process's mount table,
 * then asks udisks2 over the system bus to unmount the matches one after another, waiting for each
 * answer. eject goes straight to the kernel and unmounts nothing itself, so for a mounted disc
 * unmountAll has to come first.
 */
#include "platform/linux/udisks_eject.h"

#include "platform/disc_eject.h"
#include "platform/optical_drive_system.h"
#include "platform/optical_types.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QList>
#include <QVariantMap>

#include <cerrno>

namespace quorvel {

namespace udisksEject {

std::set<std::string> mountedDeviceNumbers(const QByteArray& mountinfo)
{
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the third field.
    std::set<std::string> numbers;
    // Lines with fewer than three fields, such as the empty one after the last newline, are passed
    // over; a device mounted in several places ends up as one entry in the set.
    for (const QByteArray& line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 3 && fields[2].contains(':'))
            numbers.insert(fields[2].toStdString());
    }
    return numbers;
}

// An element of a D-Bus object path may hold only letters, digits and underscores, so another
// character becomes an underscore and two hex digits: "sr0" stays as it is, "dm-0" becomes
// "dm_2d0".
QString blockObjectPath(const QString& kernelName)
{
    QString path = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
    for (const QChar c : kernelName) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
            path.append(c);
        else
            path.append(QStringLiteral("_%1").arg(unsigned(u & 0xFF), 2, 16, QLatin1Char('0')));
    }
    return path;
}

// Prefers the service's own text; when that is blank, the error name keeps the message from being
// empty.
std::string refusalMessage(const QString& errorName, const QString& errorMessage)
{
    if (!errorMessage.trimmed().isEmpty())
        return errorMessage.trimmed().toStdString();
    return "Disk service error " + errorName.toStdString();
}

} // namespace udisksEject

namespace {

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The kernel names of the disc's block devices (the drive's node and any partitions) that
// carry a mounted file system.
QStringList mountedDevicesOf(const std::string& deviceName)
{
    const QString name = QString::fromStdString(deviceName);
    const QString base = QStringLiteral("/sys/block/") + name;
    QStringList candidates{name};
    for (const QString& entry : QDir(base).entryList({name + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot))
        candidates.append(entry);

    const std::set<std::string> mounted =
        udisksEject::mountedDeviceNumbers(readSmallFile(QStringLiteral("/proc/self/mountinfo")));
    QStringList result;
    for (const QString& candidate : candidates) {
        // A partition's directory lies inside the drive's, so sr0 is read from /sys/block/sr0/dev
        // and a partition sr0p1 from /sys/block/sr0/sr0p1/dev.
        const QString dir = candidate == name ? base : base + QLatin1Char('/') + candidate;
        // sysfs ends the number with a newline, which has to go before it can equal a mountinfo
        // field.
        const QByteArray number = readSmallFile(dir + QStringLiteral("/dev")).trimmed();
        if (!number.isEmpty() && mounted.count(number.toStdString()))
            result.append(candidate);
    }
    return result;
}

} // namespace

void UdisksDiscEject::unmountAll(const std::string& deviceName)
{
    if (!cd_raw_path_is_valid(OpticalDriveSystem::devicePath(deviceName).c_str()))
        throw OpticalProbeError(OpticalProbeError::posixMessage("Unmount CD", EINVAL));
    const QStringList devices = mountedDevicesOf(deviceName);
    // With nothing mounted the bus is never contacted, so an audio CD needs no running udisks2
    // here.
    if (devices.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        throw OpticalProbeError("The system could not create a CD eject request: the disk service (udisks2) "
                                "is not reachable on the system bus. Unmount the CD and eject it by hand.");
    for (const QString& device : devices) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.UDisks2"), udisksEject::blockObjectPath(device),
            QStringLiteral("org.freedesktop.UDisks2.Filesystem"), QStringLiteral("Unmount"));
        // An automatic eject never pops up a password prompt: a mount that needs one is refused.
        call << QVariantMap{{QStringLiteral("auth.no_user_interaction"), true}};
        // udisks2 waits for the unmount itself; a busy volume fails at once.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 120000);
        if (reply.type() != QDBusMessage::ErrorMessage)
            continue;
        // Unmounted meanwhile by someone else: that is what we wanted.
        if (reply.errorName() == QLatin1String("org.freedesktop.UDisks2.Error.NotMounted"))
            continue;
        // The first refusal ends the loop; devices unmounted before it stay unmounted.
        throw OpticalProbeError(udisksEject::refusalMessage(reply.errorName(), reply.errorMessage()));
    }
}

void UdisksDiscEject::eject(const std::string& deviceName)
{
    ejectThroughKernel(nullptr, deviceName);
}

DiscEjectSystem& systemDiscEject()
{
    static UdisksDiscEject system;
    return system;
}

} // namespace quorvel
