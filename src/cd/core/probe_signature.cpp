/*
 * Builds the record of which program produced a report and under which sandbox it ran, and moves
 * it to and from JSON. The current() path reads the running process's identity and sandbox facts
 * and hands them to fromFacts, which maps them without further lookups. Reading JSON back is
 * strict: a wrongly typed known key rejects the whole record, so no caller gets a half-filled one.
 */
#include "cd/core/probe_signature.h"

#include <QJsonValue>

#include <cerrno>
#include <cmath>
#include <limits>

namespace quorvel {

ProbeSignature ProbeSignature::current()
{
    try {
        return fromFacts(applicationIdentity(), currentSandboxFacts());
    } catch (...) {
        // Only allocation can fail here; a report still gets a record.
        ProbeSignature signature;
        // A non-zero status sets this otherwise empty record apart from a successful inspection,
        // which leaves 0.
        signature.inspectionStatus = ENOMEM;
        return signature;
    }
}

ProbeSignature ProbeSignature::fromFacts(const ApplicationIdentity& identity, const SandboxFacts& sandbox)
{
    ProbeSignature signature;
    // A version without an identifier is dropped. Identifier "app" with version "1.2" gives "app
    // 1.2", and with an empty version just "app".
    if (!identity.identifier.empty())
        signature.identifier =
            identity.version.empty() ? identity.identifier : identity.identifier + " " + identity.version;
    signature.sandboxEnabled = sandbox.sandboxed;
    signature.entitlements = sandbox.grants;
    signature.inspectionStatus = sandbox.status;
    return signature;
}

QJsonObject ProbeSignature::toJson() const
{
    QJsonObject json;
    if (identifier)
        json["identifier"] = QString::fromStdString(*identifier);
    if (teamIdentifier)
        json["teamIdentifier"] = QString::fromStdString(*teamIdentifier);
    if (sandboxEnabled)
        json["sandboxEnabled"] = *sandboxEnabled;
    // Built even when there are no entitlements, because fromJson refuses a record without this
    // object.
    QJsonObject granted;
    for (const auto& [name, value] : entitlements)
        granted[QString::fromStdString(name)] = QString::fromStdString(value);
    json["entitlements"] = granted;
    json["inspectionStatus"] = inspectionStatus;
    return json;
}

std::optional<ProbeSignature> ProbeSignature::fromJson(const QJsonObject& json)
{
    ProbeSignature signature;
    const QJsonValue status = json.value("inspectionStatus");
    const QJsonValue granted = json.value("entitlements");
    if (!status.isDouble() || !granted.isObject())
        return std::nullopt;
    const double number = status.toDouble();
    // JSON numbers arrive as doubles. Fractions such as 1.5 and values outside 32 bits must be
    // refused before the cast, since converting an out-of-range double to an integer is undefined
    // behaviour.
    if (number != std::trunc(number) || number < std::numeric_limits<std::int32_t>::min()
        || number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    signature.inspectionStatus = std::int32_t(number);
    const QJsonObject entries = granted.toObject();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        if (!entry.value().isString())
            return std::nullopt;
        signature.entitlements[entry.key().toStdString()] = entry.value().toString().toStdString();
    }

    // Returns false only for a key that is present with a non-string value. A missing key counts
    // as success and leaves the field absent, while an explicit JSON null is not undefined and so
    // fails.
    const auto optionalText = [&](const char* key, std::optional<std::string>& field) {
        const QJsonValue value = json.value(QLatin1String(key));
        if (value.isUndefined())
            return true;
        if (!value.isString())
            return false;
        field = value.toString().toStdString();
        return true;
    };
    if (!optionalText("identifier", signature.identifier)
        || !optionalText("teamIdentifier", signature.teamIdentifier))
        return std::nullopt;
    const QJsonValue sandbox = json.value("sandboxEnabled");
    if (!sandbox.isUndefined()) {
        if (!sandbox.isBool())
            return std::nullopt;
        signature.sandboxEnabled = sandbox.toBool();
    }
    return signature;
}

} // namespace quorvel
