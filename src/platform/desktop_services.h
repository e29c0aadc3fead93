#pragma once

// Opening the desktop's own tools from the application: its sound settings for audio-input
// access, and a mixer where devices, rates and formats are set up.
//
//   enum class DesktopTarget           microphoneSettings, audioSetup
//   struct DesktopLaunch               program + fixed arguments, started without a shell
//   class DesktopServices              canOpen(target), open(target)
//   class SystemDesktopServices        looks for installed programs (desktop_services.cpp)
//   class RecordingDesktopServices     tests/support/virtual/virtual_desktop_services.h

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace quorvel {

enum class DesktopTarget {
    microphoneSettings, // where audio input is allowed and the input device chosen
    audioSetup,         // where devices, sample rates and formats are configured
};

struct DesktopLaunch {
    QString program;        // absolute path of the executable
    QStringList arguments;  // passed as they are; never through a shell

    bool operator==(const DesktopLaunch&) const = default;
};

class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // Whether something is installed that open(target) would start.
    virtual bool canOpen(DesktopTarget target) const = 0;
    // Starts it detached; the result is not looked at by callers.
    virtual bool open(DesktopTarget target) = 0;
};

// A candidate program for a target: the program's name as looked up on PATH, its arguments, and
// optionally a second program that must also exist (a terminal for a text-mode mixer).
struct DesktopCandidate {
    QString program;
    QStringList arguments;
    QString desktop; // only on this desktop (a word of XDG_CURRENT_DESKTOP); empty for any

    bool runsInTerminal = false;
};

// The candidates, best first, for a target.
const std::vector<DesktopCandidate>& desktopCandidates(DesktopTarget target);

class SystemDesktopServices final : public DesktopServices {
public:
    // Finds an executable by name (absolute path or empty); QStandardPaths::findExecutable by default.
    using ExecutableLookup = std::function<QString(const QString& name)>;
    // Starts a program detached; QProcess::startDetached by default.
    using Launcher = std::function<bool(const DesktopLaunch& launch)>;

    SystemDesktopServices();
    SystemDesktopServices(ExecutableLookup lookup, Launcher launcher, QStringList currentDesktops);

    // The launch open(target) would start, if any.
    std::optional<DesktopLaunch> launchFor(DesktopTarget target) const;

    bool canOpen(DesktopTarget target) const override;
    bool open(DesktopTarget target) override;

private:
    ExecutableLookup lookup_;
    Launcher launcher_;
    QStringList currentDesktops_;
};

} // namespace quorvel
