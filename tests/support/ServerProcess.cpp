/*
 * Launches the visit-server binary with --port 0 and reads its standard output until it prints the
 * port it listens on. It also waits for the console port when --http is among the extra arguments.
 * The server is stopped by SIGTERM or SIGKILL on request, or killed on destruction. port() stays 0
 * when the server never printed one.
 */
#include "ServerProcess.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <csignal>

// The kernel picks a free loopback port. The probe stops listening when it goes out of scope, so
// the port is only likely to be free afterwards.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

ServerProcess::ServerProcess(const QStringList &storeArgs, const QStringList &extra, std::function<void()> inChild)
{
    proc_.setProgram(kVisitServer);
    proc_.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + storeArgs + extra);
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
    if (inChild)
        proc_.setChildProcessModifier(inChild);
    proc_.start();
    // Generous bounds: under the sanitizers on a loaded machine a start takes many seconds; the
    // loop ends as soon as the ports are printed or the server has ended.
    if (!proc_.waitForStarted(30000))
        return;
    const bool console = extra.contains(QStringLiteral("--http"));
    QElapsedTimer t;
    t.start();
    static const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:(\\d+)"));
    static const QRegularExpression consoleOn(QStringLiteral("console on https?://[0-9.]+:(\\d+)/"));
    // Output accumulates in out_ so that a line split across reads still matches. The loop stops
    // after 60 seconds, once the needed ports are known, or when the process has ended.
    while (t.elapsed() < 60000 && (port_ == 0 || (console && consolePort_ == 0))) {
        proc_.waitForReadyRead(200);
        out_ += proc_.readAllStandardOutput();
        const QString text = QString::fromUtf8(out_);
        if (const auto m = listening.match(text); m.hasMatch())
            port_ = m.captured(1).toInt();
        if (const auto m = consoleOn.match(text); m.hasMatch())
            consolePort_ = m.captured(1).toInt();
        if (proc_.state() != QProcess::Running)
            break;
    }
}

ServerProcess::~ServerProcess()
{
    if (proc_.state() != QProcess::NotRunning) {
        proc_.kill();
        proc_.waitForFinished(30000);
    }
}

bool ServerProcess::terminate()
{
    ::kill(pid_t(proc_.processId()), SIGTERM);
    // Unlike the destructor's kill, SIGTERM lets the server end by itself. Returns true only for a
    // normal exit with status 0.
    return proc_.waitForFinished(60000) && proc_.exitStatus() == QProcess::NormalExit && proc_.exitCode() == 0;
}

void ServerProcess::killHard()
{
    ::kill(pid_t(proc_.processId()), SIGKILL);
    proc_.waitForFinished(30000);
}

QString ServerProcess::log() { return QString::fromUtf8(proc_.readAllStandardError()); }
