#pragma once
// The real visit-server on 127.0.0.1 with any free port; the ports it printed at start (the
// console's too, when started with --http).
#include <QProcess>
#include <QStringList>
#include <functional>

inline const QString kVisitServer = QStringLiteral(GATE_BINARY_DIR "/server/visit-server");

// A loopback port nobody listens on now, for a server started later at a known address.
int freePort();

class ServerProcess {
public:
    // `inChild` runs in the server's process before it starts: a umask, a descriptor limit.
    explicit ServerProcess(const QStringList &storeArgs, const QStringList &extra = {}, std::function<void()> inChild = {});
    ~ServerProcess();
    int port() const { return port_; }
    int consolePort() const { return consolePort_; }
    qint64 pid() const { return proc_.processId(); }
    // SIGTERM; true when it ended by itself with status 0.
    bool terminate();
    void killHard();
    QString log();

private:
    QProcess proc_;
    QByteArray out_;
    int port_ = 0;
    int consolePort_ = 0;
};
