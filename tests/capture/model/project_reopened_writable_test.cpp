// A project open read-only stays so only while its cause lasts: opened again in the same process
// once the cause is gone, it is claimed afresh and opens for editing, while the first document, still
// open, stays read-only. Judged by a real second account ("nobody") in a folder of its own that it
// had made read-only to itself.

#include "capture/model/capture_document.h"
#include "capture/model/capture_project_writer.h"
#include "capture_fixtures.h"
#include "project_lock_helpers.h"
#include "support/forked_child.h"
#include "support/second_account.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {
namespace {

TEST(ProjectReopenedWritable, AProjectOpenedReadOnlyOpensForEditingOnceItsFolderIsWritable)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching accounts needs root";
    const std::optional<test::Account> account = test::systemAccount("nobody");
    if (!account)
        GTEST_SKIP() << "no account \"nobody\"";
    QTemporaryDir root;
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString folder = root.filePath(QStringLiteral("Project.mwquorvel"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Masters")));
    CaptureDocument {testing::validProject(), folder}.save();
    for (const QString& path : {folder, folder + QStringLiteral("/Masters"), folder + QStringLiteral("/project.json")})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), account->user, account->group), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);

    const test::ChildOutcome child = test::runInChild([&](int out) {
        QStringList lines;
        if (!test::actAs(*account)) {
            lines << QStringLiteral("SKIP no account to switch to");
        } else {
            std::optional<CaptureDocument> first;
            lines << QString::fromStdString(testing::openOutcome(folder, &first));
            if (first) {
                lines.last() = first->isReadOnly() ? QStringLiteral("read-only") : QStringLiteral("writable");
                ::chmod(QFile::encodeName(folder).constData(), 0755);
                lines << QString::fromStdString(testing::openAndSaveOutcome(folder));
                lines << (first->isReadOnly() ? QStringLiteral("the first stays read-only") : QStringLiteral("the first turned writable"));
            }
        }
        const QByteArray report = lines.join(QLatin1Char('\n')).toUtf8();
        test::reportToParent(out, report.constData(), std::size_t(report.size()));
    });
    ASSERT_TRUE(child.exitedWith(0)) << child.status;
    if (child.report.rfind("SKIP", 0) == 0)
        GTEST_SKIP() << child.report;
    EXPECT_EQ(child.report, "read-only\nlocked, saved\nthe first stays read-only");
    EXPECT_TRUE(CaptureDocument::load(folder).project.title.startsWith(QStringLiteral("Saved by ")));
}

} // namespace
} // namespace quorvel
