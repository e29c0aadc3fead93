/*
 * Builds the sorted list of drives and whole-disc media from one system snapshot, and converts
 * that list to and from JSON. Names are normalised while the list is built, because NativeCDSource
 * later runs discovery again and looks for an equal OpticalMedia entry. A change to how a name is
 * formed therefore also affects whether a medium obtained earlier is still recognised.
 */
#include "cd/core/optical_discovery.h"

#include <QByteArray>
#include <QJsonArray>
#include <algorithm>

namespace quorvel {

namespace opticalDiscovery {

namespace {

// The ends dropped and every inner run of white space made one blank: INQUIRY pads its
// fields with blanks, and drive names are compared as exact text later.
std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\n\r\v\f";
    std::string collapsed;
    // Text that is empty or all blanks gives npos here, so the loop is skipped and the result is
    // empty.
    std::size_t position = text.find_first_not_of(blanks);
    while (position != std::string::npos) {
        const std::size_t end = text.find_first_of(blanks, position);
        if (!collapsed.empty())
            collapsed += ' ';
        // The last word has no blank after it; npos then means "to the end of the text" and also
        // ends the loop.
        collapsed.append(text, position, end == std::string::npos ? std::string::npos : end - position);
        position = end == std::string::npos ? end : text.find_first_not_of(blanks, end);
    }
    return collapsed;
}

} // namespace

// Joins the parts that still have text after trimming with one blank: "AB  " and " C  D" give "AB
// C D". When neither part has any, a fixed name is returned, so the result is never empty.
std::string driveName(const std::optional<std::string>& vendor, const std::optional<std::string>& model)
{
    std::string name;
    for (const auto& part : {vendor, model}) {
        if (!part)
            continue;
        const std::string value = trimmed(*part);
        if (value.empty())
            continue;
        if (!name.empty())
            name += ' ';
        name += value;
    }
    return name.empty() ? std::string("Optical drive") : name;
}

bool isWholeMediumName(const std::string& deviceName)
{
    // Requiring more than two characters guarantees at least one digit, which all_of alone would
    // not: "sr0" passes, "sr" and "sr0p1" do not.
    if (deviceName.size() <= 2 || deviceName.compare(0, 2, "sr") != 0)
        return false;
    return std::all_of(deviceName.begin() + 2, deviceName.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Orders "sr2" before "sr10", which plain text comparison would reverse. Comparing digit strings
// by length and then by text needs no integer conversion, so a long number cannot overflow.
bool deviceNameLess(const std::string& a, const std::string& b)
{
    if (isWholeMediumName(a) && isWholeMediumName(b)) {
        // Compare the unit numbers by value: strip leading zeros, then shorter is smaller.
        auto digits = [](const std::string& name) {
            const auto first = name.find_first_not_of('0', 2);
            // Unit zero becomes an empty string, which is shorter than any other number and so
            // sorts first.
            return first == std::string::npos ? std::string() : name.substr(first);
        };
        const std::string x = digits(a), y = digits(b);
        if (x.size() != y.size())
            return x.size() < y.size();
        if (x != y)
            return x < y;
    }
    // Also settles names with equal numbers: "sr01" and "sr1" both reduce to "1", and the text
    // puts "sr01" first.
    return a < b;
}

OpticalDiscovery discover(OpticalDriveSystem& system)
{
    const OpticalSystemSnapshot snapshot = system.snapshot();
    OpticalDiscovery discovery;
    // Covers every drive in the snapshot, whether or not one of its media is listed below.
    for (const auto& drive : snapshot.drives)
        discovery.driveNames.push_back(driveName(drive.vendor, drive.model));
    for (const auto& medium : snapshot.media) {
        if (!isWholeMediumName(medium.deviceName))
            continue;
        discovery.media.push_back({medium.id, driveName(medium.vendor, medium.model), medium.deviceName,
                                   medium.registryTOC});
    }
    std::sort(discovery.driveNames.begin(), discovery.driveNames.end());
    // Only names that passed isWholeMediumName get this far, so the order is by unit number;
    // entries with the same name keep their snapshot order.
    std::stable_sort(discovery.media.begin(), discovery.media.end(),
                     [](const OpticalMedia& a, const OpticalMedia& b) { return deviceNameLess(a.bsdName, b.bsdName); });
    return discovery;
}

} // namespace opticalDiscovery

QJsonObject opticalMediaToJson(const OpticalMedia& media)
{
    // The unsigned id travels as a signed 64-bit number: values from 2^63 up are written as
    // negative, and the cast in opticalMediaFromJson restores them.
    QJsonObject object{{"id", qint64(media.id)},
                       {"name", QString::fromStdString(media.name)},
                       {"bsdName", QString::fromStdString(media.bsdName)}};
    // The key is left out when there is no TOC, which lets the decoder tell an absent TOC from an
    // empty one.
    if (media.registryTOC) {
        const QByteArray bytes(reinterpret_cast<const char*>(media.registryTOC->data()),
                               qsizetype(media.registryTOC->size()));
        object.insert("registryTOC", QString::fromLatin1(bytes.toBase64()));
    }
    return object;
}

OpticalMedia opticalMediaFromJson(const QJsonObject& object)
{
    OpticalMedia media;
    media.id = std::uint64_t(object.value("id").toInteger());
    media.name = object.value("name").toString().toStdString();
    media.bsdName = object.value("bsdName").toString().toStdString();
    if (object.value("registryTOC").isString()) {
        const QByteArray bytes = QByteArray::fromBase64(object.value("registryTOC").toString().toLatin1());
        media.registryTOC = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    return media;
}

QJsonObject opticalDiscoveryToJson(const OpticalDiscovery& discovery)
{
    QJsonArray names;
    for (const auto& name : discovery.driveNames)
        names.append(QString::fromStdString(name));
    QJsonArray media;
    for (const auto& medium : discovery.media)
        media.append(opticalMediaToJson(medium));
    return QJsonObject{{"driveNames", names}, {"media", media}};
}

OpticalDiscovery opticalDiscoveryFromJson(const QJsonObject& object)
{
    // Missing arrays give empty lists, and the stored order is kept without sorting again.
    OpticalDiscovery discovery;
    for (const auto& name : object.value("driveNames").toArray())
        discovery.driveNames.push_back(name.toString().toStdString());
    for (const auto& medium : object.value("media").toArray())
        discovery.media.push_back(opticalMediaFromJson(medium.toObject()));
    return discovery;
}

} // namespace quorvel
