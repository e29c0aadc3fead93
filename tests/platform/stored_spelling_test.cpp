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
        const StoredSpelling spelled = storedSpelling(spelling);
        EXPECT_EQ(spelled.path, QDir(stored).canonicalPath());
        EXPECT_TRUE(spelled.confirmed());
    }
    const StoredSpelling nowhere = storedSpelling(drive.filePath(QStringLiteral("Records/nothing")));
    EXPECT_EQ(nowhere.path, QString());
    EXPECT_FALSE(nowhere.confirmed());
}

// exFAT folds letter case unit by unit and normalises nothing: a name copied from a Mac in NFD, or one
// whose K is a Kelvin sign, is a folder of its own beside the one it looks like, and each spelling
// reaches the one the drive itself finds, at the end of the path and on the way.
TEST(StoredSpelling, SiblingsThatDifferInNormalisationOrByAKelvinSignAreToldApart)
{
    test::ExfatMount drive;
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    const QString nfc = QStringLiteral("Caf\u00e9 Sessions");
    const QString nfd = QStringLiteral("Cafe\u0301 Sessions");
    const QString kelvin = QStringLiteral("kelvin takes");
    const QString kelvinSign = QStringLiteral("\u212aelvin takes");
    for (const QString& name : {nfc, nfd, kelvin, kelvinSign})
        ASSERT_TRUE(QDir().mkpath(drive.filePath(name + QStringLiteral("/Side")))) << name.toStdString();
    ASSERT_EQ(QDir(drive.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 4) << "four folders of their own";

    const struct {
        QString given;
        QString stored;
    } cases[] = {
        {QStringLiteral("CAF\u00c9 SESSIONS"), nfc},
        {QStringLiteral("cafe\u0301 sessions"), nfd},
        {QStringLiteral("KELVIN TAKES"), kelvin},
        {QStringLiteral("\u212aELVIN TAKES"), kelvinSign},
    };
    for (const auto& c : cases) {
        for (const QString& tail : {QString(), QStringLiteral("/SIDE")}) {
            SCOPED_TRACE((c.given + tail).toStdString());
            const StoredSpelling spelled = storedSpelling(drive.filePath(c.given + tail));
            EXPECT_EQ(spelled.path, QDir(drive.path()).canonicalPath() + QLatin1Char('/') + c.stored
                    + (tail.isEmpty() ? QString() : QStringLiteral("/Side")));
            EXPECT_TRUE(spelled.confirmed());
        }
    }
    EXPECT_TRUE(drive.answers());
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
        const StoredSpelling spelled = storedSpelling(base + QLatin1Char('/') + name);
        EXPECT_EQ(spelled.path, base + QLatin1Char('/') + name);
        EXPECT_TRUE(spelled.confirmed());
    }
}

// Which entry of a listing a name is, tier by tier: the exact name, then letter case alone, then,
// only where nothing matched so, letter case and normalisation; more than one match at the tier
// that decides is no answer.
TEST(StoredSpelling, ANameIsLookedForAsACaseFoldingDriveComparesIt)
{
    const QByteArray nfc = QStringLiteral("Caf\u00e9").toUtf8();
    const QByteArray nfd = QStringLiteral("Cafe\u0301").toUtf8();
    const QByteArray kelvinSign = QStringLiteral("\u212aelvin").toUtf8();
    const struct {
        const char* name;
        QList<QByteArray> listing;
        QByteArray wanted;
        QByteArray entry;
        int count;
    } cases[] = {
        {"the exact name wins over a case match", {"ALBUM", "album"}, "album", "album", 1},
        {"letter case alone", {"Album", "Other"}, "ALBUM", "Album", 1},
        {"an accented capital", {nfc, nfd}, QStringLiteral("CAF\u00c9").toUtf8(), nfc, 1},
        {"NFD in NFD", {nfc, nfd}, QStringLiteral("CAFE\u0301").toUtf8(), nfd, 1},
        {"a K is no Kelvin sign", {"kelvin", kelvinSign}, "KELVIN", "kelvin", 1},
        {"a Kelvin sign is no K", {"kelvin", kelvinSign}, QStringLiteral("\u212aELVIN").toUtf8(), kelvinSign, 1},
        {"normalisation only where case found nothing", {nfd}, QStringLiteral("CAF\u00c9").toUtf8(), nfd, 1},
        {"ambiguous once normalised", {nfd, QStringLiteral("CAFE\u0301").toUtf8()}, QStringLiteral("caf\u00e9").toUtf8(), {}, 2},
        {"a Kelvin sign is found loosely where nothing else is", {kelvinSign, "Other"}, "kelvin", kelvinSign, 1},
        {"but not beside a K", {kelvinSign, "Kelvin"}, "kELVIn", "Kelvin", 1},
        {"nothing", {"Other"}, "album", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const detail::ListedName found = detail::findListedName(c.listing, c.wanted);
        EXPECT_EQ(found.entry, c.entry);
        EXPECT_EQ(found.count, c.count);
    }
}

} // namespace
} // namespace quorvel
