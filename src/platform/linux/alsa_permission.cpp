/*
 * Decides whether audio capture is permitted by looking at the device nodes themselves. The status
 * query lists the device directory, keeps the names of capture PCM nodes, tests access to each and
 * reduces the results to one verdict; the access request answers from that same query. Nothing is
 * cached, so a change of rights shows up at the next call.
 */
#include "platform/linux/alsa_permission.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace quorvel {

namespace alsa {

namespace {

bool allDigits(const std::string& s, std::size_t from, std::size_t to)
{
    if (from >= to)
        return false;
    for (std::size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

} // namespace

bool isCapturePcmNode(const std::string& name)
{
    // "pcmC0Dc" has seven characters and passes here, but its device number is empty, which the
    // digit check below refuses.
    if (name.size() < 7 || name.compare(0, 4, "pcmC") != 0 || name.back() != 'c')
        return false;
    const std::size_t d = name.find('D', 4);
    if (d == std::string::npos)
        return false;
    return allDigits(name, 4, d) && allDigits(name, d + 1, name.size() - 1);
}

MicrophonePermission capturePermission(const std::vector<int>& nodeResults)
{
    // std::all_of is true for an empty range, so without this a machine with no capture nodes
    // would read as denied.
    if (nodeResults.empty())
        return MicrophonePermission::authorized;
    const bool allRefused = std::all_of(
        nodeResults.begin(), nodeResults.end(), [](int error) { return error == EACCES || error == EPERM; });
    return allRefused ? MicrophonePermission::denied : MicrophonePermission::authorized;
}

} // namespace alsa

AlsaAudioPermission::AlsaAudioPermission(std::string deviceDirectory) : deviceDirectory_(std::move(deviceDirectory)) {}

MicrophonePermission AlsaAudioPermission::status() const
{
    DIR* directory = ::opendir(deviceDirectory_.c_str());
    if (!directory) {
        // No sound devices at all: nothing refuses us. A directory we may not read does.
        const int error = errno;
        return error == EACCES || error == EPERM ? MicrophonePermission::denied : MicrophonePermission::authorized;
    }
    const int fd = ::dirfd(directory);
    std::vector<int> results;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (!alsa::isCapturePcmNode(name))
            continue;
        // The name is resolved relative to the open directory, and errno is stored before another
        // call can overwrite it.
        const int result = ::faccessat(fd, name.c_str(), R_OK | W_OK, AT_EACCESS);
        results.push_back(result == 0 ? 0 : errno);
    }
    ::closedir(directory);
    return alsa::capturePermission(results);
}

void AlsaAudioPermission::requestAccess(std::function<void(bool granted)> completion)
{
    const bool granted = status() == MicrophonePermission::authorized;
    if (completion)
        completion(granted);
}

} // namespace quorvel
