// The spelling a drive stores, judged on a real case-folding drive (exFAT through FUSE on a loop
// device) and on the case-sensitive disk the tests run on.

#include "platform/fs_kit.h"
#include "support/bind_mounts.h"
#include "support/exfat_mount.h"
#include "support/file_system_limits.h"
#include "support/forked_child.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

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

// exFAT folds letter case unit by unit and normalises nothing: a name copied from a Mac in NFD is a
// folder of its own beside the NFC one, and each spelling reaches the one the drive itself finds, at
// the end of the path and on the way. Which pairs of letters fold is the volume's own table: a K
// beside a Kelvin sign, which lowercase makes equal and this table leaves apart, can't be told from
// the names, and another spelling of either is in doubt there; each one's own name is its own.
TEST(StoredSpelling, SiblingsThatDifferInNormalisationAreToldApartAndAKelvinSignLeavesItInDoubt)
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
        QString stored; // empty: in doubt
    } cases[] = {
        {QStringLiteral("CAF\u00c9 SESSIONS"), nfc},
        {QStringLiteral("cafe\u0301 sessions"), nfd},
        {QStringLiteral("KELVIN TAKES"), {}},
        {QStringLiteral("\u212aELVIN TAKES"), {}},
        {kelvin, kelvin},
        {kelvinSign, kelvinSign},
    };
    const QString root = QDir(drive.path()).canonicalPath();
    for (const auto& c : cases) {
        for (const QString& tail : {QString(), QStringLiteral("/SIDE")}) {
            SCOPED_TRACE((c.given + tail).toStdString());
            const StoredSpelling spelled = storedSpelling(drive.filePath(c.given + tail));
            if (c.stored.isEmpty()) {
                EXPECT_EQ(spelled.doubt, StoredSpelling::Doubt::ambiguous);
                EXPECT_EQ(spelled.folder, root);
                EXPECT_EQ(spelled.name, c.given);
            } else {
                EXPECT_EQ(spelled.path, root + QLatin1Char('/') + c.stored + (tail.isEmpty() ? QString() : QStringLiteral("/Side")));
                EXPECT_TRUE(spelled.confirmed());
            }
        }
    }
    EXPECT_TRUE(drive.answers());
}

// Every pair of letters the volume's own table folds together is a pair the matcher takes as the
// same name, so no spelling is confirmed as a folder beside the one the drive reaches. Judged
// against the table mkfs.exfat wrote, unit by unit.
TEST(StoredSpelling, EveryPairTheVolumeFoldsIsTakenAsTheSameName)
{
    test::ExfatMount drive;
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    const std::vector<char16_t> table = drive.upcaseTable();
    ASSERT_EQ(table.size(), 0x10000u) << "the volume's table";
    std::map<char16_t, std::vector<char16_t>> folds;
    for (std::size_t unit = 0; unit < table.size(); ++unit) {
        if (QChar::isSurrogate(char32_t(unit)))
            continue;
        folds[table[unit]].push_back(char16_t(unit));
    }
    int pairs = 0;
    std::vector<std::string> missed;
    for (const auto& [upper, units] : folds) {
        for (std::size_t i = 0; i < units.size(); ++i) {
            for (std::size_t j = i + 1; j < units.size(); ++j) {
                ++pairs;
                const QByteArray a = QString(QChar(units[i])).toUtf8();
                const QByteArray b = QString(QChar(units[j])).toUtf8();
                if (detail::findListedName({b}, a).count != 1 || detail::findListedName({a}, b).count != 1)
                    missed.push_back(QStringLiteral("U+%1/U+%2").arg(int(units[i]), 4, 16, QLatin1Char('0')).arg(int(units[j]), 4, 16, QLatin1Char('0')).toStdString());
            }
        }
    }
    EXPECT_GT(pairs, 500) << "a table that folds letters";
    EXPECT_EQ(missed, std::vector<std::string>{});

    // And the drive itself answers so: of two names it tells apart, a spelling it folds to one of
    // them is not confirmed as the other.
    ASSERT_TRUE(QDir().mkdir(drive.filePath(QStringLiteral("\u1fbc-i"))));
    ASSERT_TRUE(QDir().mkdir(drive.filePath(QStringLiteral("\u1fb3-\u0131"))));
    const StoredSpelling spelled = storedSpelling(drive.filePath(QStringLiteral("\u1fb3-i")));
    EXPECT_FALSE(spelled.confirmed());
    EXPECT_EQ(spelled.doubt, StoredSpelling::Doubt::ambiguous);
}

// Judged by what the drive itself reaches: folders whose names mix letters that some mapping folds
// and some volume table does not (dotted and dotless i, long s, the Kelvin and Angstrom signs, micro
// and mu, theta symbol, alpha with ypogegrammeni, sharp s, the titlecase dz), made in both orders so
// the drive refuses a different duplicate each time. Every spelling of every name is asked: where it
// is confirmed, it is the folder the drive reaches through it (each folder holds its own name).
// With Unicode's uppercase alone "\u1fb3-i" beside "\u1fbc-i" and "\u1fb3-\u0131" was confirmed as the last.
TEST(StoredSpelling, AConfirmedSpellingIsAlwaysTheFolderTheDriveReaches)
{
    test::ExfatMount drive(64);
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    const std::vector<std::u16string> groups = {u"i\u0131I\u0130", u"s\u017fS", u"k\u212aK", u"\u00e5\u212b\u00c5",
        u"\u00b5\u03bc\u039c", u"\u03b8\u03d1\u0398", u"\u1fb3\u1fbc\u03b1", u"\u00df\u1e9e", u"\u01c6\u01c5\u01c4"};
    const auto text = [](char16_t a, char16_t b) { return QString(QChar(a)) + QLatin1Char('-') + QChar(b); };
    int set = 0;
    int asked = 0;
    int confirmed = 0;
    std::vector<std::string> wrong;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // "a-b" and "b-a" fold alike: each pair of groups once.
        for (std::size_t h = g; h < groups.size(); ++h) {
            const std::u16string& first = groups[g];
            const std::u16string& second = groups[h];
            std::vector<QString> names;
            for (const char16_t a : first) {
                for (const char16_t b : second)
                    names.push_back(text(a, b));
            }
            // Every name in both orders, and each two names that differ in both letters alone.
            std::vector<std::vector<QString>> sets{names, {names.rbegin(), names.rend()}};
            for (std::size_t i = 0; i < names.size(); ++i) {
                for (std::size_t j = i + 1; j < names.size(); ++j) {
                    if (names[i][0] != names[j][0] && names[i][2] != names[j][2])
                        sets.push_back({names[i], names[j]});
                }
            }
            for (const std::vector<QString>& made : sets) {
                const QString parent = drive.filePath(QString::number(++set));
                ASSERT_TRUE(QDir().mkdir(parent));
                // The drive refuses a name it folds to one it holds: that is its own answer.
                for (const QString& name : made) {
                    if (QDir(parent).mkdir(name)) {
                        QFile id(parent + QLatin1Char('/') + name + QStringLiteral("/id"));
                        ASSERT_TRUE(id.open(QIODevice::WriteOnly) && id.write(name.toUtf8()) > 0);
                    }
                }
                for (const QString& spelling : names) {
                    QFile id(parent + QLatin1Char('/') + spelling + QStringLiteral("/id"));
                    const QByteArray reached = id.open(QIODevice::ReadOnly) ? id.readAll() : QByteArray();
                    asked += reached.isEmpty() ? 0 : 1;
                    const StoredSpelling spelled = storedSpelling(parent + QLatin1Char('/') + spelling);
                    if (!spelled.confirmed())
                        continue;
                    ++confirmed;
                    if (QFileInfo(spelled.path).fileName().toUtf8() != reached)
                        wrong.push_back(spelling.toStdString() + " confirmed as " + QFileInfo(spelled.path).fileName().toStdString()
                            + ", the drive reaches " + reached.toStdString());
                }
            }
        }
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_GT(confirmed, asked / 2) << "most spellings that reach a folder are told";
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

// Which entries of a listing a name may be: every one that a letter-case mapping (uppercase,
// lowercase or case folding) makes equal to it, the name itself among them; only where there is none,
// letter case and normalisation together. One candidate is an answer, more are not.
TEST(StoredSpelling, ANameMayBeEveryEntryALetterCaseMappingMakesEqualToIt)
{
    const auto utf8 = [](const char16_t* text) { return QString::fromUtf16(text).toUtf8(); };
    const QByteArray nfc = utf8(u"Caf\u00e9");
    const QByteArray nfd = utf8(u"Cafe\u0301");
    const QByteArray kelvinSign = utf8(u"\u212aelvin");
    const struct {
        const char* name;
        QList<QByteArray> listing;
        QByteArray wanted;
        QByteArray entry;
        int count;
        bool exact;
    } cases[] = {
        {"the exact name beside another case", {"ALBUM", "album"}, "album", {}, 2, true},
        {"the exact name alone", {"album", "Other"}, "album", "album", 1, true},
        {"letter case alone", {"Album", "Other"}, "ALBUM", "Album", 1, false},
        {"an accented capital", {nfc, nfd}, utf8(u"CAF\u00c9"), nfc, 1, false},
        {"NFD in NFD", {nfc, nfd}, utf8(u"CAFE\u0301"), nfd, 1, false},
        {"a K beside a Kelvin sign", {"kelvin", kelvinSign}, "KELVIN", {}, 2, false},
        {"a Kelvin sign alone", {kelvinSign, "Other"}, "kelvin", kelvinSign, 1, false},
        {"ypogegrammeni folds through lowercase", {utf8(u"\u1fbc-i")}, utf8(u"\u1fb3-i"), utf8(u"\u1fbc-i"), 1, false},
        {"beside a dotless i", {utf8(u"\u1fbc-i"), utf8(u"\u1fb3-\u0131")}, utf8(u"\u1fb3-i"), {}, 2, false},
        {"a dotless i beside a dotted one", {"i-x", utf8(u"\u0131-x")}, "I-X", {}, 2, false},
        {"micro sign and mu", {utf8(u"\u00b5s")}, utf8(u"\u039cS"), utf8(u"\u00b5s"), 1, false},
        {"normalisation only where case found nothing", {nfd}, utf8(u"CAF\u00c9"), nfd, 1, false},
        {"ambiguous once normalised", {nfd, utf8(u"CAFE\u0301")}, utf8(u"caf\u00e9"), {}, 2, false},
        {"nothing", {"Other"}, "album", {}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const detail::ListedName found = detail::findListedName(c.listing, c.wanted);
        EXPECT_EQ(found.entry, c.entry);
        EXPECT_EQ(found.count, c.count);
        EXPECT_EQ(found.exact, c.exact);
    }
}

// A drive that keeps letter case (bindfs here, as sshfs and rclone) looks a name up exactly: where a
// folder on the way can't be listed, the name as given is the drive's own, and the spelling is
// confirmed; beside siblings in another letter case, the exact name is the one. Judged by an account
// that may enter the folder but not list it.
TEST(StoredSpelling, ADriveThatKeepsLetterCaseConfirmsTheNameAsGiven)
{
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    const QString hidden = source.filePath(QStringLiteral("Music"));
    for (const QString& name : {QStringLiteral("Music/album"), QStringLiteral("Music/Album"), QStringLiteral("Open/album"), QStringLiteral("Open/ALBUM")})
        ASSERT_TRUE(QDir().mkpath(source.filePath(name)));
    ASSERT_EQ(::chmod(QFile::encodeName(source.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(hidden).constData(), 0711), 0);
    test::BindfsMount drive(source.path());
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    const QString root = QDir(drive.path()).canonicalPath();
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(drive.path()).path()).constData(), 0755), 0);

    const StoredSpelling open = storedSpelling(drive.filePath(QStringLiteral("Open/ALBUM")));
    EXPECT_TRUE(open.confirmed());
    EXPECT_EQ(open.path, root + QStringLiteral("/Open/ALBUM"));

    const test::ChildOutcome child = test::runInChild([&](int out) {
        std::string outcome = "SKIP no account to switch to";
        if (test::actAsUnprivilegedAccount()) {
            const StoredSpelling spelled = storedSpelling(drive.filePath(QStringLiteral("Music/Album")));
            outcome = (spelled.confirmed() ? "confirmed " : "in doubt ") + spelled.path.toStdString();
        }
        test::reportToParent(out, outcome.data(), outcome.size());
    });
    ASSERT_TRUE(child.exitedWith(0));
    if (child.report.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << child.report;
    EXPECT_EQ(child.report, "confirmed " + (root + QStringLiteral("/Music/Album")).toStdString());
}

// A folder of the drive mounted at another place shows through the spelling it was mounted by. Where
// that is not the drive's own, a lock taken there would keep nobody out: the spelling is in doubt,
// naming the mount and the drive's folder; a mount of the stored spelling is confirmed.
TEST(StoredSpelling, AMountOfAFolderIsConfirmedOnlyThroughTheDrivesOwnSpelling)
{
    test::ExfatMount drive;
    if (!drive.mounted())
        GTEST_SKIP() << drive.skipReason();
    ASSERT_TRUE(QDir().mkpath(drive.filePath(QStringLiteral("Records/album/Masters"))));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString other = QDir(home.path()).canonicalPath() + QStringLiteral("/my album");
    const QString stored = QDir(home.path()).canonicalPath() + QStringLiteral("/stored");
    ASSERT_TRUE(QDir().mkdir(other));
    ASSERT_TRUE(QDir().mkdir(stored));
    test::BindMount otherMount(drive.filePath(QStringLiteral("RECORDS/Album")), other);
    if (!otherMount.mounted())
        GTEST_SKIP() << otherMount.skipReason();
    test::BindMount storedMount(drive.filePath(QStringLiteral("Records/album")), stored);
    ASSERT_TRUE(storedMount.mounted()) << storedMount.skipReason();

    for (const QString& tail : {QString(), QStringLiteral("/Masters")}) {
        SCOPED_TRACE(tail.toStdString());
        const StoredSpelling doubtful = storedSpelling(other + tail);
        EXPECT_FALSE(doubtful.confirmed());
        EXPECT_EQ(doubtful.doubt, StoredSpelling::Doubt::mountRoot);
        EXPECT_EQ(doubtful.folder, other);
        EXPECT_EQ(doubtful.name, QStringLiteral("/RECORDS/Album"));

        const StoredSpelling sure = storedSpelling(stored + tail);
        EXPECT_TRUE(sure.confirmed());
        EXPECT_EQ(sure.path, stored + tail);
    }
    EXPECT_TRUE(drive.answers());
}

// mountinfo's fields, with optional fields before the separator and octal escapes in paths.
TEST(StoredSpelling, MountInfoIsReadWithItsEscapes)
{
    const QList<detail::MountEntry> mounts = detail::parseMountInfo(
        "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw\n"
        "45 27 7:0 /My\\040Album /home/u/my\\040album rw shared:5 master:2 - fuseblk /dev/loop0 rw\n"
        "broken line\n");
    ASSERT_EQ(mounts.size(), 2);
    EXPECT_EQ(mounts[0].device, "98:0");
    EXPECT_EQ(mounts[0].root, "/mnt1");
    EXPECT_EQ(mounts[0].fileSystem, "ext3");
    EXPECT_EQ(mounts[1].root, "/My Album");
    EXPECT_EQ(mounts[1].mountPoint, "/home/u/my album");
    EXPECT_EQ(mounts[1].fileSystem, "fuseblk");
}

} // namespace
} // namespace quorvel
