// The spelling a drive stores, judged on a real case-folding drive (exFAT through FUSE on a loop
// device) and on the case-sensitive disk the tests run on.

#include "platform/fs_kit.h"
#include "support/exfat_mount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(StoredSpelling, EveryNameIsSpelledAsTheDriveListsIt)
{
    test::ExfatMount drive;
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    ASSERT_TRUE(QDir().mkpath(drive.filePath(QStringLiteral("Records/caseproj/Masters"))));
    ASSERT_TRUE(QFile::link(drive.filePath(QStringLiteral("RECORDS/CASEPROJ")), QDir(drive.path()).filePath("../link")));
    const QString stored = drive.filePath(QStringLiteral("Records/caseproj"));
    for (const QString& spelling : {drive.filePath(QStringLiteral("RECORDS/CaseProj")),
             drive.filePath(QStringLiteral("records/CASEPROJ/")), drive.filePath(QStringLiteral("Records/caseproj/Masters/..")),
             QDir(drive.path()).filePath("../link"), stored}) {
        SCOPED_TRACE(spelling.toStdString());
        bool confirmed = false;
        EXPECT_EQ(storedSpelling(spelling, confirmed), QDir(stored).canonicalPath());
        EXPECT_TRUE(confirmed);
    }
    bool confirmed = true;
    EXPECT_EQ(storedSpelling(drive.filePath(QStringLiteral("Records/nothing")), confirmed), QString());
    EXPECT_FALSE(confirmed);
}

// A disk that tells letter case apart lists each spelling as itself: each stays as given.
TEST(StoredSpelling, ACaseSensitiveDiskKeepsEachSpelling)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString base = QDir(root.path()).canonicalPath();
    for (const QString& name : {QStringLiteral("Project"), QStringLiteral("project"), QStringLiteral("PROJECT")})
        ASSERT_TRUE(QDir().mkdir(base + QLatin1Char('/') + name));
    for (const QString& name : {QStringLiteral("Project"), QStringLiteral("project"), QStringLiteral("PROJECT")}) {
        bool confirmed = false;
        EXPECT_EQ(storedSpelling(base + QLatin1Char('/') + name, confirmed), base + QLatin1Char('/') + name);
        EXPECT_TRUE(confirmed);
    }
}

} // namespace
} // namespace quorvel
