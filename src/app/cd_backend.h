#pragma once

// Chooses the CD drives at start-up: the machine's drives, or one virtual drive holding disc
// images when asked for with "--virtual-cd [IMAGE.cue ...]" or QUORVEL_VIRTUAL_CD.

#include "cd/workflow/cd_import_model.h"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSettings;

namespace quorvel {

class SettingsStore;
class VirtualDiscChanger;

inline constexpr const char* kVirtualCDSwitch = "--virtual-cd";
inline constexpr const char* kVirtualCDEnvironment = "QUORVEL_VIRTUAL_CD";

// The images of a virtual drive, in the order they go in; absent: the machine's drives.
using VirtualCDChoice = std::optional<std::vector<std::string>>;

// From the program arguments (the program name included or not) and the environment variable's
// value (null when unset). The switch takes the arguments after it up to the next option, or in
// the form "--virtual-cd=A.cue:B.cue" its value's paths separated by ':'; the environment "1" for
// an empty drive, "0" or empty for the machine's drives, else paths separated by ':'. The switch
// wins.
VirtualCDChoice chooseCDBackend(const std::vector<std::string>& arguments, const char* environmentValue);
VirtualCDChoice chooseCDBackend(int argc, const char* const* argv);

// The CD import's operations and drives for a run.
struct CDEnvironment {
    CDImportOperations operations;
    // The virtual drive; null on the machine's drives.
    std::shared_ptr<VirtualDiscChanger> virtualDrive;
};

// The machine's drives, or a virtual drive with the chosen images loaded. Throws
// VirtualCDImageError for the first image that cannot be used, before any drive is reached.
CDEnvironment makeCDEnvironment(const VirtualCDChoice& choice);

// The settings group a run on the virtual CD drive keeps its CD settings in.
inline const QString kVirtualCDSettingsGroup = QStringLiteral("VirtualCD");

// The CD settings of a run on a virtual drive, apart from the real drives' (the user's settings
// file unless given one); null on the machine's drives, which use the run's own settings.
std::shared_ptr<SettingsStore> virtualCDSettings(const CDEnvironment& cd, std::unique_ptr<QSettings> file = {});

} // namespace quorvel
