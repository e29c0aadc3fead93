#pragma once

// Xvfb with a 1366 × 768 screen and openbox managing it, for tests that need a real window manager:
// its framing, its stacking and where it puts the keyboard. The application under test runs in a
// second process on that display (test::SecondProcess with QT_QPA_PLATFORM=xcb and DISPLAY).

#include "app/audio_environment_factory.h"
#include "app/spindrel_app.h"
#include "platform/settings_store.h"
#include "support/scripted_file_chooser.h"
#include "support/second_process.h"
#include "support/secret_service_session.h"
#include "support/virtual/virtual_desktop_services.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace quorvel::test {

// Runs an X client on `display` and returns what it wrote.
inline QString runX(const QString& display, const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Xvfb with a 1366 × 768 screen and openbox managing it, for as long as it lives.
class WindowManagerSession {
public:
    WindowManagerSession()
    {
        for (const char* tool : {"Xvfb", "openbox", "xwininfo", "xprop"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                missing_ = QStringLiteral("%1 is not installed (scripts/install-deps.sh installs it)").arg(tool);
                return;
            }
        // Xvfb picks a free display and writes its number on its output.
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QStringLiteral("1366x768x24"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp")});
        if (!server_.waitForStarted(30000) || !server_.waitForReadyRead(30000)) {
            missing_ = QStringLiteral("Xvfb did not start");
            return;
        }
        display_ = QLatin1Char(':') + QString::fromUtf8(server_.readAllStandardOutput()).trimmed();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        manager_.setProcessEnvironment(environment);
        manager_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!manager_.waitForStarted(30000)) {
            missing_ = QStringLiteral("openbox did not start");
            return;
        }
        // openbox manages the screen once it has named itself on the root window; the limit only
        // ends a start that failed.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!runX(display_, QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains(QStringLiteral("window id"))) {
            if (std::chrono::steady_clock::now() > limit || manager_.state() != QProcess::Running) {
                missing_ = QStringLiteral("openbox did not take the screen");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    ~WindowManagerSession()
    {
        for (QProcess* process : {&manager_, &server_}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    // Why the session cannot run, or empty.
    const QString& missing() const { return missing_; }
    const QString& display() const { return display_; }

    // Starts the helper test `helperTest` of this program as the application on this display, with
    // the display also in `displayVariable` (by which the helper knows it runs here) and a D-Bus
    // session of its own: a desktop session has one, and without it D-Bus on an X display tries to
    // start a bus for that display itself. Null where that bus can't start (failure() says why).
    std::unique_ptr<SecondProcess> startApplication(const char* helperTest, const QString& displayVariable)
    {
        if (!bus_)
            bus_.emplace(busRoot_.path());
        if (!bus_->failure().isEmpty())
            return nullptr;
        const QString busVariable = QStringLiteral("DBUS_SESSION_BUS_ADDRESS");
        return std::make_unique<SecondProcess>(helperTest,
            std::map<QString, QString>{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                {QStringLiteral("DISPLAY"), display_}, {displayVariable, display_},
                {busVariable, bus_->environment().value(busVariable)}});
    }
    QString failure() const { return bus_ ? bus_->failure() : QString(); }

private:
    QProcess server_;
    QProcess manager_;
    QString display_;
    QString missing_;
    QTemporaryDir busRoot_;
    std::optional<BareSessionBus> bus_;
};

// What the application gets in such a second process: virtual audio, settings in memory, scripted
// file panels, and no optical drives (showing the CD window scans and finds nothing).
inline SpindrelAppServices applicationServicesOnTheDisplay()
{
    SpindrelAppServices services;
    services.audio = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated, true);
    services.settings = std::make_shared<MemorySettingsStore>();
    services.fileChooser = std::make_shared<ScriptedFileChooser>();
    services.desktop = std::make_shared<RecordingDesktopServices>();
    services.quitApplication = [] {};
    services.cdOperations.performJob = [](const CDJob&, const CDJobEventSink&, const CancellationToken&) {
        return CDJobResult{CDJobResult::Scanned{}};
    };
    services.cdOperations.discoverDrives = [] { return OpticalDiscovery{}; };
    return services;
}

} // namespace quorvel::test
