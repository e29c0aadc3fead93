/*
 * Builds the program in the order its parts depend on each other: names and appearance, then the
 * CD environment, then the audio environment and the services that hold both. startApplication
 * works on the choices in StartOptions and returns a SpindrelApp that has no window yet; the
 * caller gets one through launch().
 */
#include "app/app_startup.h"

#include "app/audio_environment_factory.h"
#include "platform/virtual/virtual_cd_image.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>

// Resources of a static library are registered only when asked for by name.
static void registerApplicationResources()
{
    // The macro declares a symbol of the global namespace, so this call has to stay outside
    // quorvel.
    Q_INIT_RESOURCE(app_resources);
}

namespace quorvel {

StartOptions StartOptions::fromArguments(int argc, const char* const* argv)
{
    StartOptions options;
    options.audio = chooseAudioBackend(argc, argv);
    options.cd = chooseCDBackend(argc, argv);
    return options;
}

void applyApplicationIdentity()
{
    QApplication::setApplicationName(QStringLiteral("Marlowick Quorvel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Marlowick"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
    registerApplicationResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/com.marlowick.quorvel.svg")));
}

std::unique_ptr<SpindrelApp> startApplication(const StartOptions& options,
                                              const std::function<void(SpindrelAppServices&)>& adjust)
{
    // Must precede the services: a default-constructed QSettings takes its file from the
    // organization and application names.
    applyApplicationIdentity();
    applyDarkAppearance();

    CDEnvironment cd;
    try {
        // Built before the audio environment, so an unusable image returns null without audio
        // hardware being opened.
        cd = makeCDEnvironment(options.cd);
    } catch (const VirtualCDImageError& error) {
        const QString message = QString::fromStdString(error.message());
        if (options.reportFailure) {
            options.reportFailure(message);
        } else {
            std::fprintf(stderr, "quorvel: %s\n", error.message().c_str());
            QMessageBox::critical(nullptr, QStringLiteral("Marlowick Quorvel"), message);
        }
        return nullptr;
    }
    SpindrelAppServices services = SpindrelAppServices::standard(makeAudioEnvironment(options.audio), std::move(cd));
    // Settings, file chooser, desktop or prompt left null here get a default in SpindrelApp's
    // constructor.
    if (adjust)
        adjust(services);
    return std::make_unique<SpindrelApp>(std::move(services));
}

} // namespace quorvel
