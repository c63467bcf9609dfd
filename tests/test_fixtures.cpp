// The suite's own fixtures: what a test program starts for its tests is gone when it ends.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// Processes whose command line mentions `text`.
QStringList processesMentioning(const QString &text)
{
    // Scans the numeric folders of /proc and reads each cmdline, whose arguments are separated by
    // NUL bytes; those bytes become spaces before matching. Processes that have exited or cannot
    // be read are skipped.
    QStringList found;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromLocal8Bit(cmdline.readAll()).replace(QLatin1Char('\0'), QLatin1Char(' '));
        if (line.contains(text))
            found << pid + QLatin1Char(' ') + line;
    }
    return found;
}

} // namespace

TEST(Fixtures, ConsoleTestsStopAndRemoveTheirPostgresCluster)
{
    const QString program = QStringLiteral(GATE_BINARY_DIR "/tests/test_console");
    if (!QFile::exists(program))
        GTEST_SKIP() << "test_console is not built";
    if (!QFile::exists(QStringLiteral("/usr/lib/postgresql/15/bin/initdb")))
        GTEST_SKIP() << "PostgreSQL 15 server binaries are not installed";
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    // The filter runs only the PostgreSQL instance of one console case.
    run.start(program, {QStringLiteral("--gtest_filter=Stores/ConsoleTest.SignInIsRequired*/postgres")});
    ASSERT_TRUE(run.waitForStarted(30000));
    // The folder prefix is built from the child's pid, which has to be read while the child runs,
    // because processId is 0 once it has exited.
    const QString dirs = QStringLiteral("/tmp/gate-pg-%1-").arg(run.processId());
    ASSERT_TRUE(run.waitForFinished(600000));
    const QString out = QString::fromUtf8(run.readAll());
    ASSERT_EQ(run.exitCode(), 0) << out.toStdString();
    ASSERT_TRUE(out.contains(QStringLiteral("[       OK ]"))) << "the case did not run on PostgreSQL: " << out.toStdString();
    // The prefix's file name, gate-pg-<pid>-, followed by a wildcard, matches any cluster folder
    // this run may have left behind.
    EXPECT_TRUE(QDir(QStringLiteral("/tmp")).entryList({QFileInfo(dirs).fileName() + QLatin1Char('*')}, QDir::Dirs).isEmpty())
        << "its cluster's folder is left in /tmp";
    EXPECT_TRUE(processesMentioning(dirs).isEmpty()) << processesMentioning(dirs).join(QLatin1Char('\n')).toStdString();
}
