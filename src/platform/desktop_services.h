#pragma once

// Opening the desktop's own tools from the application: its sound settings for audio-input
// access, a mixer where devices, rates and formats are set up, its file manager showing a file and
// its browser showing a web page. Where nothing opens, the caller says so and gives the path or
// address to copy (revealFailedText, openAddressFailedText).
//
//   enum class DesktopTarget           microphoneSettings, audioSetup
//   struct DesktopLaunch               program + fixed arguments, started without a shell
//   class DesktopServices              canOpen(target), open(target), reveal(path, failed),
//                                      openAddress(url)
//   class SystemDesktopServices        looks for installed programs (desktop_services.cpp)
//   class RecordingDesktopServices     tests/support/virtual/virtual_desktop_services.h

#include <QString>
#include <QStringList>
#include <QUrl>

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
    // Shows the file or folder at this absolute path selected in a file-manager window, or opens
    // the folder holding it where no file manager takes the request. Never runs a command line.
    // When neither happens, `failed` runs on the calling thread, perhaps after this returns.
    virtual void reveal(const QString& path, std::function<void()> failed) = 0;
    // Opens a web address in the desktop's browser; false when nothing took it.
    virtual bool openAddress(const QUrl& address) = 0;
};

// What the user reads when nothing could show `path` or open `address`: the sentence, then the
// path or address alone at the end, to be copied.
QString revealFailedText(const QString& path);
QString openAddressFailedText(const QUrl& address);

// Asks the session's file manager (org.freedesktop.FileManager1.ShowItems over D-Bus) to show
// `path` selected; when the call fails or nobody answers, opens the folder holding it with
// QDesktopServices instead, and when that is refused too runs `failed`. Returns at once: the
// answer is awaited on the calling thread's event loop. Defined in platform/linux.
void revealInFileManager(const QString& path, std::function<void()> failed = {});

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

    // Shows a path in the file manager, running the callback when nothing could;
    // revealInFileManager by default.
    using Revealer = std::function<void(const QString& path, std::function<void()> failed)>;
    // Opens a web address; QDesktopServices::openUrl by default.
    using AddressOpener = std::function<bool(const QUrl& address)>;

    SystemDesktopServices();
    SystemDesktopServices(ExecutableLookup lookup, Launcher launcher, QStringList currentDesktops,
        Revealer revealer = revealInFileManager, AddressOpener addressOpener = {});

    // The launch open(target) would start, if any.
    std::optional<DesktopLaunch> launchFor(DesktopTarget target) const;

    bool canOpen(DesktopTarget target) const override;
    bool open(DesktopTarget target) override;
    void reveal(const QString& path, std::function<void()> failed) override;
    bool openAddress(const QUrl& address) override;

private:
    ExecutableLookup lookup_;
    Launcher launcher_;
    QStringList currentDesktops_;
    Revealer revealer_;
    AddressOpener addressOpener_;
};

} // namespace quorvel
