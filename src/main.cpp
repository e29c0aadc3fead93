#include "app/app_startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Read before Qt sees the arguments, so "--virtual-audio" and "--virtual-cd" are ours alone.
    const quorvel::StartOptions options = quorvel::StartOptions::fromArguments(argc, argv);

    QApplication app(argc, argv);
    const std::unique_ptr<quorvel::SpindrelApp> application = quorvel::startApplication(options);
    if (!application)
        return 2;
    application->launch();
    return QApplication::exec();
}
