/*
 * Redirects the process's HOME and XDG variables to a test folder, and keeps the earlier HOME in a
 * further environment variable that child processes inherit.
 */
#include "support/test_environment.h"

#include <QDir>
#include <QFile>

namespace quorvel::test {

namespace {
constexpr char kOriginalHome[] = "QUORVEL_TEST_ORIGINAL_HOME";
}

void isolateUserFolders(const QString& root)
{
    // Recorded once: a second call, or a child that inherited the variable, would otherwise store
    // the test folder as the original.
    if (qEnvironmentVariableIsEmpty(kOriginalHome))
        qputenv(kOriginalHome, qgetenv("HOME"));
    const QDir dir(root);
    for (const char* sub : {"config", "data", "cache", "state"})
        dir.mkpath(QString::fromLatin1(sub));
    qputenv("HOME", QFile::encodeName(root));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("state"))));
}

QString originalHome()
{
    // Unset gives null, meaning not isolated yet; set but empty, as when HOME was missing, gives
    // an empty string that is not null.
    if (!qEnvironmentVariableIsSet(kOriginalHome))
        return QString();
    return qEnvironmentVariable(kOriginalHome, QStringLiteral(""));
}

} // namespace quorvel::test
