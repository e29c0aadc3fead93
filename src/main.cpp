#include "app/audio_backend.h"
#include "app/audio_environment_factory.h"
#include "app/spindrel_app.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Read before Qt sees the arguments, so "--virtual-audio" is ours alone.
    const quorvel::AudioBackendKind backend = quorvel::chooseAudioBackend(argc, argv);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marlowick Quorvel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Marlowick"));
    // No display name: Qt would add it to every window title ("Album Capture — Marlowick Quorvel").
    quorvel::applyDarkAppearance();

    quorvel::SpindrelApp application(
        quorvel::SpindrelAppServices::standard(quorvel::makeAudioEnvironment(backend)));
    application.launch();
    return QApplication::exec();
}
