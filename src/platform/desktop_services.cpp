/*
 * Finds and starts desktop programs for a target, and passes file and web requests on to
 * replaceable callbacks. launchFor walks the ordered candidate list, dropping entries for other
 * desktops and programs that the lookup does not find, and builds the first usable launch. canOpen
 * and open both rest on that walk, so they judge by the same rules. The lookup, launcher, desktop
 * names, revealer and address opener are set at construction, which lets a caller run the
 * selection without touching the real system.
 */
#include "platform/desktop_services.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace quorvel {

namespace {

// "ubuntu:GNOME" becomes "ubuntu" and "gnome". An unset variable gives an empty list, which leaves
// only the candidates not tied to a desktop.
QStringList desktopsFromEnvironment()
{
    const QString value = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    QStringList desktops;
    for (const QString& word : value.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        desktops << word.trimmed().toLower();
    return desktops;
}

// A text-mode program needs a terminal; Debian's alternative picks the user's.
const QString kTerminal = QStringLiteral("x-terminal-emulator");

} // namespace

QString revealFailedText(const QString& path)
{
    return QStringLiteral("No file manager could be opened. Copy this location to open it yourself: ") + path;
}

QString openAddressFailedText(const QUrl& address)
{
    // Full encoding writes a space as %20, so the address stays in one piece when copied.
    return QStringLiteral("No web browser could be opened. Copy this address to open it yourself: ")
        + address.toString(QUrl::FullyEncoded);
}

// Order is preference, and a program may appear twice: gnome-control-center comes first on GNOME
// and again last for other desktops, after the mixers. Desktop words must be lower case to match.
// The lists are built on first use and live until exit, so the returned reference stays valid.
const std::vector<DesktopCandidate>& desktopCandidates(DesktopTarget target)
{
    static const std::vector<DesktopCandidate> microphone = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}, QStringLiteral("gnome"), false},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}, QStringLiteral("kde"), false},
        {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}, {}, false},
        {QStringLiteral("pavucontrol-qt"), {QStringLiteral("--tab=4")}, {}, false},
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}, {}, false},
    };
    static const std::vector<DesktopCandidate> setup = {
        {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=5")}, {}, false},
        {QStringLiteral("pavucontrol-qt"), {QStringLiteral("--tab=5")}, {}, false},
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}, QStringLiteral("gnome"), false},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}, QStringLiteral("kde"), false},
        {QStringLiteral("alsamixer"), {}, {}, true},
    };
    // Every target other than microphoneSettings gets the setup list, so a new enumerator would
    // need its own case here.
    return target == DesktopTarget::microphoneSettings ? microphone : setup;
}

// Leaves the last two parameters to their defaults: revealInFileManager, and an empty opener that
// the other constructor fills in.
SystemDesktopServices::SystemDesktopServices()
    : SystemDesktopServices([](const QString& name) { return QStandardPaths::findExecutable(name); },
                            [](const DesktopLaunch& launch) {
                                return QProcess::startDetached(launch.program, launch.arguments);
                            },
                            desktopsFromEnvironment())
{
}

SystemDesktopServices::SystemDesktopServices(
    ExecutableLookup lookup, Launcher launcher, QStringList currentDesktops, Revealer revealer,
    AddressOpener addressOpener)
    : lookup_(std::move(lookup)), launcher_(std::move(launcher)), currentDesktops_(std::move(currentDesktops)),
      revealer_(std::move(revealer)), addressOpener_(std::move(addressOpener))
{
    // openAddress calls the opener unchecked, so an empty one is replaced here. The lookup and
    // launcher get no such default, and calling an empty std::function throws.
    if (!addressOpener_)
        addressOpener_ = [](const QUrl& address) { return QDesktopServices::openUrl(address); };
    // The later comparison is case-sensitive, so names passed in directly are lowered as well.
    for (QString& desktop : currentDesktops_)
        desktop = desktop.toLower();
}

// On KDE with only pavucontrol installed, the microphone walk skips the GNOME entry by desktop and
// systemsettings by lookup, then returns pavucontrol with its tab argument.
std::optional<DesktopLaunch> SystemDesktopServices::launchFor(DesktopTarget target) const
{
    for (const DesktopCandidate& candidate : desktopCandidates(target)) {
        if (!candidate.desktop.isEmpty() && !currentDesktops_.contains(candidate.desktop))
            continue;
        const QString program = lookup_(candidate.program);
        if (program.isEmpty())
            continue;
        if (!candidate.runsInTerminal)
            return DesktopLaunch{program, candidate.arguments};
        const QString terminal = lookup_(kTerminal);
        // Without a terminal a text-mode program cannot be shown, so the search goes on instead of
        // failing at once.
        if (terminal.isEmpty())
            continue;
        // "-e program args…" is understood by every terminal Debian's alternative may point at.
        return DesktopLaunch{terminal, QStringList{QStringLiteral("-e"), program} + candidate.arguments};
    }
    return std::nullopt;
}

bool SystemDesktopServices::canOpen(DesktopTarget target) const
{
    // Looks the programs up afresh on each call, so an installation or removal shows without a
    // restart.
    return launchFor(target).has_value();
}

bool SystemDesktopServices::open(DesktopTarget target)
{
    const std::optional<DesktopLaunch> launch = launchFor(target);
    // With no launch the launcher is not called and the result is false.
    return launch && launcher_(*launch);
}

void SystemDesktopServices::reveal(const QString& path, std::function<void()> failed)
{
    // The revealer takes over the duty to report failure. Without one, the callback runs before
    // this returns; an empty callback is allowed.
    if (revealer_)
        revealer_(path, std::move(failed));
    else if (failed)
        failed();
}

bool SystemDesktopServices::openAddress(const QUrl& address)
{
    return addressOpener_(address);
}

} // namespace quorvel
