#include <QApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marlowick Quorvel"));
    QApplication::setOrganizationName(QStringLiteral("Marlowick"));
    QTextStream(stdout) << "Marlowick Quorvel\n";
    return 0;
}
