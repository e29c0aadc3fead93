#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quorvel {

// The reverse-DNS name probe signatures and device-event labels carry.
inline constexpr const char* kApplicationIdentifier = "com.marlowick.quorvel";

// Who the running program is: its application identifier and the version the
// application object carries (empty when none was set).
struct ApplicationIdentity {
    std::string identifier;
    std::string version;
};

ApplicationIdentity applicationIdentity();

// What the sandbox around the process (Flatpak or Snap) says about it. Linux programs
// carry no code signature, so this is all a report can state about restrictions.
struct SandboxFacts {
    std::optional<bool> sandboxed;             // true inside a Flatpak or a strictly confined Snap
    std::map<std::string, std::string> grants; // the sandbox's permissions where they can be read
    int status = 0;                            // errno of a failed read, else 0
};

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Reads the facts below `root` ("/" for the real system) and from the environment:
// a Flatpak's "/.flatpak-info" (its [Context] and bus policy groups become grants named
// "<group>/<key>"), or a Snap's "$SNAP/meta/snap.yaml" confinement (its connected
// interfaces cannot be read from inside, so it lists no grants).
SandboxFacts readSandboxFacts(const std::string& root, const EnvironmentLookup& environment);

SandboxFacts currentSandboxFacts();

} // namespace quorvel
