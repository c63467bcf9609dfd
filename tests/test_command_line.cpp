// The programs' command lines: --help and --version answered without a display, anything else refused
// with status 2 and a message, and nothing made by a refused gatedesk-init.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Status is the program's exit code, or -1 when Qt reports that it did not exit normally; out and
// err hold both output streams decoded with the local 8-bit codec.
struct Outcome {
    int status = -1;
    QString out, err;
};

// Starts GATE_BINARY_DIR/app/<program> with dir as its working directory and returns what it
// printed, so each case can also check that dir stays empty afterwards.
Outcome runProgram(const QString &program, const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    // No display at all: the answers must not need one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With these three variables gone, a program that tried to open a window would have no display
    // to find, so passing cases show that help, version and refusals need none.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(GATE_BINARY_DIR "/app/") + program, args);
    // A program still running after 30 seconds is killed, so a hang fails its case instead of
    // stalling the whole suite.
    if (!p.waitForFinished(30000))
        p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

struct Case {
    const char *program;
    QStringList args;
    int status;
    const char *out; // start of standard output, or "" for none
    const char *err; // part of standard error, or "" for none
};

TEST(CommandLine, HelpVersionAndRefusals)
{
    // The case of "one" followed by "--version" shows that --version is answered even after a
    // folder argument, with status 0 and no installation made in the folder.
    const Case cases[] = {
        {"gatedesk", {"--version"}, 0, "gatedesk " GATE_VERSION "\n", ""},
        {"gatedesk", {"--help"}, 0, "usage: gatedesk [--help | --version]\n", ""},
        {"gatedesk", {"-h"}, 0, "usage: gatedesk", ""},
        {"gatedesk", {"--bogus"}, 2, "", "gatedesk: unknown option '--bogus'\nTry 'gatedesk --help'.\n"},
        {"gatedesk", {"-platform", "offscreen"}, 2, "", "unknown option '-platform'"},
        {"gatedesk", {"somewhere"}, 2, "", "gatedesk: unexpected argument 'somewhere'"},
        {"gatedesk-init", {"--version"}, 0, "gatedesk-init " GATE_VERSION "\n", ""},
        {"gatedesk-init", {"--help"}, 0, "usage: gatedesk-init [DIR]\n", ""},
        {"gatedesk-init", {"--bogus"}, 2, "", "gatedesk-init: unknown option '--bogus'"},
        {"gatedesk-init", {"one", "two"}, 2, "", "gatedesk-init: unexpected argument 'two'"},
        {"gatedesk-init", {"one", "--version"}, 0, "gatedesk-init " GATE_VERSION "\n", ""},
        {"gatedesk-read-id", {"--version"}, 0, "gatedesk-read-id " GATE_VERSION "\n", ""},
        {"gatedesk-read-id", {"--help"}, 0, "usage: gatedesk-read-id PICTURE...\n", ""},
        {"gatedesk-read-id", {"--bogus", "card.png"}, 2, "", "gatedesk-read-id: unknown option '--bogus'"},
        {"gatedesk-read-id", {}, 2, "", "gatedesk-read-id: no picture given"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args.join(QLatin1Char(' ')).toStdString());
        // Each case gets its own fresh working directory, so the emptiness check at the end of the
        // loop sees only what that one run left behind.
        QTemporaryDir cwd;
        const Outcome r = runProgram(QString::fromLatin1(c.program), c.args, cwd.path());
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        // A non-empty expected output only has to start standard output; an empty one requires
        // standard output to be wholly empty.
        if (*c.out)
            EXPECT_TRUE(r.out.startsWith(QString::fromUtf8(c.out))) << r.out.toStdString();
        else
            EXPECT_EQ(r.out, QString());
        // QString::contains with an empty needle is true, so an err of "" sets no requirement on
        // standard error.
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
        // Answering or refusing never makes an installation.
        EXPECT_EQ(QDir(cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

TEST(CommandLine, InstallerTakesAFolderStartingWithADashAfterDoubleDash)
{
    QTemporaryDir cwd;
    // The "--" ends option reading, so "-site" is taken as the folder to install into rather than
    // refused as an unknown option.
    const Outcome r = runProgram(QStringLiteral("gatedesk-init"), {QStringLiteral("--"), QStringLiteral("-site")}, cwd.path());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(cwd.filePath(QStringLiteral("-site/gdata/ptm.db"))));
    EXPECT_TRUE(r.out.contains(QStringLiteral("password 9722"))) << r.out.toStdString();
}

} // namespace
