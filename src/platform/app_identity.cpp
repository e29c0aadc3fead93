/*
 * Reports the program's identity and what a Flatpak or Snap sandbox says about itself.
 * readSandboxFacts looks for the Flatpak file first and only without it turns to the Snap
 * environment variables; the matching reader then fills one SandboxFacts line by line. With
 * neither, the facts keep their defaults, so sandboxed is absent rather than false.
 */
#include "platform/app_identity.h"

#include "platform/fs_io.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace quorvel {

namespace {

// The whole file, or the errno of the failed open or read.
std::optional<std::string> readFile(const std::string& path, int& error)
{
    constexpr std::size_t kLimit = 1 << 20; // no sandbox description is this large
    std::string text;
    if (!readRegularFile(path.c_str(), kLimit, text, error))
        return std::nullopt;
    return text;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

void readFlatpak(const std::string& path, SandboxFacts& facts)
{
    // Set before the read, since the file's presence alone decides it; a failed read then costs
    // only the grants and leaves its errno in status.
    facts.sandboxed = true;
    int error = 0;
    const auto text = readFile(path, error);
    if (!text) {
        facts.status = error;
        return;
    }
    std::istringstream lines(*text);
    std::string line;
    std::string group;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
            continue;
        }
        // Splits at the first '=' only, so a value may contain more of them. Under [Context],
        // "shared=network;ipc;" becomes the grant "Context/shared" with the value "network;ipc;",
        // and a repeated key keeps its last value.
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        if (group == "Context" || group == "Session Bus Policy" || group == "System Bus Policy")
            facts.grants[group + "/" + trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
    }
}

void readSnap(const std::string& snapRoot, SandboxFacts& facts)
{
    int error = 0;
    const auto text = readFile(snapRoot + "/meta/snap.yaml", error);
    if (!text) {
        facts.status = error;
        return;
    }
    std::string confinement = "strict"; // snapd's default when the field is left out
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // Matches only at the very start of the untrimmed line, so an indented key of the same
        // name is ignored; 12 is the length of "confinement:".
        if (line.rfind("confinement:", 0) == 0)
            confinement = trimmed(line.substr(12));
    }
    // Any other confinement leaves sandboxed absent, as does a failed read.
    if (confinement == "strict")
        facts.sandboxed = true;
}

} // namespace

ApplicationIdentity applicationIdentity()
{
    return {kApplicationIdentifier, QCoreApplication::applicationVersion().toStdString()};
}

SandboxFacts readSandboxFacts(const std::string& root, const EnvironmentLookup& environment)
{
    SandboxFacts facts;
    const std::string base = root.empty() || root.back() != '/' ? root + "/" : root;
    if (exists(base + ".flatpak-info")) {
        readFlatpak(base + ".flatpak-info", facts);
        return facts;
    }
    const auto snap = environment("SNAP");
    const auto snapName = environment("SNAP_NAME");
    // With root "/tmp/x" and SNAP "/snap/app/5" the Snap is looked up in "/tmp/x/snap/app/5": SNAP
    // must be absolute, and its leading slash is dropped because base already ends in one.
    if (snap && snapName && !snapName->empty() && !snap->empty() && snap->front() == '/')
        readSnap(root.empty() || root == "/" ? *snap : base + snap->substr(1), facts);
    return facts;
}

SandboxFacts currentSandboxFacts()
{
    return readSandboxFacts("/", [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    });
}

} // namespace quorvel
