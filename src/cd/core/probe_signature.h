#pragma once

#include "platform/app_identity.h"

#include <QJsonObject>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quorvel {

// Which build produced a report and under which restrictions it ran. Linux programs carry
// no code signature: `identifier` is the application identifier (with its version when
// known), there is never a team, `sandboxEnabled` is true only inside a Flatpak or a
// strictly confined Snap (absent otherwise), `entitlements` are the sandbox's readable
// permissions, and `inspectionStatus` is the errno of a failed read, else 0.
struct ProbeSignature {
    std::optional<std::string> identifier;
    std::optional<std::string> teamIdentifier;
    std::optional<bool> sandboxEnabled;
    std::map<std::string, std::string> entitlements;
    std::int32_t inspectionStatus = 0;

    bool operator==(const ProbeSignature&) const = default;

    // Reads the running process; never throws.
    static ProbeSignature current();
    static ProbeSignature fromFacts(const ApplicationIdentity& identity, const SandboxFacts& sandbox);

    // Absent optionals are left out; "entitlements" is always written.
    QJsonObject toJson() const;
    // Requires "entitlements" and "inspectionStatus".
    static std::optional<ProbeSignature> fromJson(const QJsonObject& json);
};

} // namespace quorvel
