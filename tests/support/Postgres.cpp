/*
 * Starts a private PostgreSQL 15 cluster under /tmp as the postgres user, on a loopback port and
 * with a socket directory of its own. It is torn down by an immediate stop and a recursive
 * removal. The constructor records the first failing step in why_ instead of throwing, and
 * started_ turns true only after pg_ctl has started the server. shared() lazily makes one cluster
 * per program and deletes it from a Qt post routine.
 */
#include "Postgres.h"

#include "platform/Sockets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <csignal>
#include <libpq-fe.h>

namespace {

const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin");

// The first element is the program and the rest are its arguments. Returns -1 when the command
// does not finish within 180 seconds or crashes, otherwise its exit code.
int run(const QStringList &cmd)
{
    QProcess p;
    p.start(cmd.first(), cmd.mid(1));
    if (!p.waitForFinished(180000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

int asPostgres(const QStringList &cmd)
{
    return run(QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + cmd);
}

const QString kDirPrefix = QStringLiteral("gate-pg-");

// Immediate mode aborts the server without a clean shutdown. The directory is removed whether or
// not pg_ctl succeeded.
void stopCluster(const QString &dir)
{
    asPostgres({kBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), dir + QStringLiteral("/data"), QStringLiteral("-m"),
                QStringLiteral("immediate"), QStringLiteral("stop")});
    QDir(dir).removeRecursively();
}

// A test program that was killed left its cluster running: clusters whose program is gone are
// stopped and removed before a new one is made.
void removeOrphans()
{
    const QDir tmp(QStringLiteral("/tmp"));
    for (const QString &name : tmp.entryList({kDirPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        // A name such as gate-pg-4711-2 yields pid 4711. Signal 0 only tests whether the process
        // exists, and only ESRCH (no such process) removes the cluster. Clusters of live programs,
        // or of processes that may not be signalled, stay.
        const qint64 pid = name.mid(kDirPrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        if (ok && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            stopCluster(tmp.filePath(name));
    }
}

} // namespace

Postgres &Postgres::shared()
{
    static Postgres *cluster = nullptr;
    if (!cluster) {
        cluster = new Postgres;
        qAddPostRoutine([] {
            delete cluster;
            cluster = nullptr;
        });
    }
    return *cluster;
}

Postgres::Postgres()
{
    if (!QFile::exists(kBin + QStringLiteral("/initdb"))) {
        why_ = "PostgreSQL 15 server binaries are not installed";
        return;
    }
    // A function-local static runs the sweep once per program, on the first construction that
    // finds initdb.
    static const bool swept = (removeOrphans(), true);
    Q_UNUSED(swept);
    static int clusters = 0;
    // The counter keeps clusters of one program apart: pid 4711 gives /tmp/gate-pg-4711-1, then
    // /tmp/gate-pg-4711-2.
    dir_ = QStringLiteral("/tmp/") + kDirPrefix + QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(++clusters);
    QDir(dir_).removeRecursively();
    QDir().mkpath(dir_);
    if (run({QStringLiteral("chown"), QStringLiteral("postgres:postgres"), dir_}) != 0) {
        why_ = "cannot hand a directory to the postgres user";
        return;
    }
    if (asPostgres({kBin + QStringLiteral("/initdb"), QStringLiteral("-D"), dir_ + QStringLiteral("/data"), QStringLiteral("-A"),
                    QStringLiteral("trust"), QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-E"), QStringLiteral("UTF8")}) != 0) {
        why_ = "initdb failed";
        return;
    }
    // The free port found is free only until someone else takes it: another one when the server
    // could not have it.
    for (int attempt = 0;; ++attempt) {
        net::Socket probe = net::Socket::tcp();
        // Binding to port 0 lets the kernel pick a free port. The probe is closed before pg_ctl
        // needs that port.
        probe.bind({net::kLoopback, 0});
        port_ = probe.localEndpoint()->port;
        probe.close();
        if (asPostgres({kBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), dir_ + QStringLiteral("/data"), QStringLiteral("-w"), QStringLiteral("-t"),
                        QStringLiteral("120"), QStringLiteral("-l"), dir_ + QStringLiteral("/log"), QStringLiteral("-o"),
                        QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1").arg(port_).arg(dir_), QStringLiteral("start")})
            == 0)
            break;
        // Three attempts in all (0, 1 and 2) before giving up.
        if (attempt == 2) {
            why_ = "the PostgreSQL server did not start";
            return;
        }
    }
    started_ = true;
}

Postgres::~Postgres()
{
    // Also after a failed start: pg_ctl may have left a server behind before giving up waiting.
    if (!dir_.isEmpty())
        stopCluster(dir_);
}

QString Postgres::conninfo(const QString &database) const
{
    return QStringLiteral("host=127.0.0.1 port=%1 user=postgres dbname=%2").arg(port_).arg(database);
}

QString Postgres::freshDatabase()
{
    // Names run gate1, gate2 and so on for each object. The connection to the postgres database is
    // closed before the new connection string is returned.
    const QString name = QStringLiteral("gate%1").arg(++databases_);
    PGconn *c = PQconnectdb(conninfo().toUtf8().constData());
    PQclear(PQexec(c, QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0").arg(name).toUtf8().constData()));
    PQfinish(c);
    return conninfo(name);
}
