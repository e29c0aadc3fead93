/*
 * Turns the start-up arguments into a choice of CD drives and builds the operations the CD import
 * runs on. An absent choice means the machine's drives, while a present but empty list means a
 * virtual drive without discs, so the two must not be confused. For a virtual drive, one
 * VirtualDiscChanger stands behind the jobs, the ejecting and the drive discovery, and its
 * presence in CDEnvironment later selects separate CD settings.
 */
#include "app/cd_backend.h"

#include "app/audio_backend.h"
#include "cd/core/accurate_rip.h"
#include "cd/workflow/cd_job_runner.h"
#include "platform/settings_store.h"
#include "platform/virtual/virtual_cd_image.h"
#include "platform/virtual/virtual_disc_changer.h"

#include <QSettings>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quorvel {

namespace {

// Empty pieces are skipped, so "A.cue::B.cue" gives two paths and an empty string none. With no
// further ':' the end is clamped to the size, and start then passes it, which ends the loop.
std::vector<std::string> splitImagePaths(const std::string& value)
{
    std::vector<std::string> images;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t end = std::min(value.find(':', start), value.size());
        if (end > start)
            images.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return images;
}

} // namespace

VirtualCDChoice chooseCDBackend(const std::vector<std::string>& arguments, const char* environmentValue)
{
    const std::string withValue = std::string(kVirtualCDSwitch) + '=';
    // The first switch in either form decides; later ones are not looked at.
    for (auto found = arguments.begin(); found != arguments.end(); ++found) {
        if (found->rfind(withValue, 0) == 0)
            return splitImagePaths(found->substr(withValue.size()));
        if (*found != kVirtualCDSwitch)
            continue;
        std::vector<std::string> images;
        // An empty argument or one starting with '-' ends the list: "--virtual-cd A.cue -x B.cue"
        // takes A.cue alone.
        for (auto it = std::next(found); it != arguments.end() && !it->empty() && it->front() != '-'; ++it)
            images.push_back(*it);
        return images;
    }
    // "0" is how a shell turns a switch off; nobody names a disc image "0".
    if (!environmentValue || *environmentValue == '\0' || std::strcmp(environmentValue, "0") == 0)
        return std::nullopt;
    if (std::strcmp(environmentValue, "1") == 0)
        return std::vector<std::string>{};
    return splitImagePaths(environmentValue);
}

VirtualCDChoice chooseCDBackend(int argc, const char* const* argv)
{
    return chooseCDBackend(programArguments(argc, argv), std::getenv(kVirtualCDEnvironment));
}

CDEnvironment makeCDEnvironment(const VirtualCDChoice& choice)
{
    CDEnvironment environment;
    if (!choice) {
        environment.operations = CDImportOperations::standard();
        return environment;
    }
    std::vector<VirtualDiscImage> discs;
    for (const std::string& path : *choice)
        discs.push_back(loadCueImage(path));
    auto changer = std::make_shared<VirtualDiscChanger>(std::move(discs));
    // Not CDJobEnvironment::system(): that would open the machine's drive monitor.
    CDJobEnvironment jobs;
    // Plain pointers into the changer, which own nothing; the wrappers below hold the shared_ptr
    // that keeps them valid.
    jobs.drives = changer.get();
    jobs.references = changer.get();
    // The disc lookup still goes through CDAccurateRipLookup, even for a virtual disc.
    jobs.lookUpDisc = [](const OpticalDisc& disc, const CancellationToken& token) {
        return CDAccurateRipLookup::fetch(disc, token);
    };
    jobs.sleep = CDJobRunner::sleepFor;
    CDImportOperations operations = CDImportOperations::onDrives(jobs, *changer);
    // The operations may outlive this environment (a job still finishing): they keep the drive.
    operations.performJob = [changer, perform = std::move(operations.performJob)](
                                const CDJob& job, const CDJobEventSink& sink, const CancellationToken& token) {
        return perform(job, sink, token);
    };
    operations.ejectDisc = [changer, eject = std::move(operations.ejectDisc)](
                               const OpticalMedia& media, std::function<void(std::exception_ptr)> done) {
        eject(media, std::move(done));
    };
    operations.discoverDrives = [changer, discover = std::move(operations.discoverDrives)] { return discover(); };
    environment.operations = std::move(operations);
    environment.virtualDrive = std::move(changer);
    return environment;
}

std::shared_ptr<SettingsStore> virtualCDSettings(const CDEnvironment& cd, std::unique_ptr<QSettings> file)
{
    if (!cd.virtualDrive)
        return nullptr;
    if (!file)
        file = std::make_unique<QSettings>();
    // Without a given file this is the same one userSettings opens by default, so only the group
    // keeps the values apart.
    return std::make_shared<QSettingsStore>(std::move(file), kVirtualCDSettingsGroup);
}

} // namespace quorvel
