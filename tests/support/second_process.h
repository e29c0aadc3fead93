#pragma once

// Another process of this test program running one helper test (a DISABLED_ test, so a normal run
// skips it) with some environment values: a real second Quorvel process for tests of what two
// processes do to one project. The helper writes one report line (secondProcessReport) when it
// has done its part, then may hold on (waitForParent) until the test closes its input or kills it.
// It dies with the test process.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <sys/prctl.h>

namespace quorvel::test {

inline constexpr const char* kSecondProcessReportPrefix = "second-process: ";

// Written by the helper: the line the parent waits for.
inline void secondProcessReport(const QString& text)
{
    std::cout << kSecondProcessReportPrefix << text.toStdString() << std::endl;
}

// The helper's end: holds whatever it has open until the parent closes its input.
inline void waitForParent()
{
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

class SecondProcess {
public:
    // Starts `suite.DISABLED_name` of this program with `values` in its environment.
    SecondProcess(const char* helperTest, const std::map<QString, QString>& values)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : values)
            environment.insert(name, value);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_also_run_disabled_tests"),
                QStringLiteral("--gtest_filter=") + QString::fromLatin1(helperTest)});
        started_ = process_.waitForStarted(30000);
    }

    ~SecondProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(30000);
        }
    }

    bool started() const { return started_; }
    qint64 processID() const { return process_.processId(); }

    // The helper's report, or an empty text (with everything it wrote) when it ended without one.
    QString report()
    {
        for (;;) {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).chopped(1);
                output_ += line + QLatin1Char('\n');
                if (line.startsWith(QLatin1String(kSecondProcessReportPrefix)))
                    return line.mid(qsizetype(qstrlen(kSecondProcessReportPrefix)));
            }
            // The limit only ends a helper that hangs.
            if (!process_.waitForReadyRead(60000)) {
                output_ += QString::fromUtf8(process_.readAll() + process_.readAllStandardError());
                ADD_FAILURE() << "the second process ended without a report:\n" << output_.toStdString();
                return {};
            }
        }
    }

    // Lets a holding helper end; true when it ended cleanly.
    bool finish()
    {
        process_.closeWriteChannel();
        return process_.waitForFinished(60000) && process_.exitStatus() == QProcess::NormalExit
            && process_.exitCode() == 0;
    }

    // A real SIGKILL: the helper gets no chance to clean anything up.
    void killHard()
    {
        ::kill(pid_t(process_.processId()), SIGKILL);
        process_.waitForFinished(60000);
    }

private:
    QProcess process_;
    QString output_;
    bool started_ = false;
};

} // namespace quorvel::test
