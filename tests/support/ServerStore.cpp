/*
 * Prepares a store for a server test: either a fresh database in the shared PostgreSQL cluster or
 * a SQLite file in the object's temporary directory, along with the matching --pg or --db
 * arguments. Server commands run as separate processes with their input on standard input.
 * consoleSession signs in over HTTP and keeps the session cookie.
 */
#include "ServerStore.h"

#include "Postgres.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <httplib.h>

ServerStore::ServerStore(const char *engine) : postgres_(QLatin1String(engine) == QLatin1String("postgres"))
{
    if (postgres_) {
        Postgres &cluster = Postgres::shared();
        ready_ = cluster.started();
        // Without a cluster, args_ stays empty and ready_ false, so the test must skip before
        // using the store.
        if (!ready_)
            return;
        where_.conninfo = cluster.freshDatabase();
        args_ = {QStringLiteral("--pg"), where_.conninfo};
    } else {
        where_.sqlitePath = dir_.filePath(QStringLiteral("visits.db"));
        args_ = {QStringLiteral("--db"), where_.sqlitePath};
    }
}

std::string ServerStore::why() const { return std::string("PostgreSQL store not tested: ") + Postgres::shared().why(); }

ServerRun runServer(const QStringList &storeArgs, const QStringList &command, const QByteArray &input)
{
    QProcess p;
    p.start(kVisitServer, storeArgs + command);
    // Closing the write channel gives the command end-of-file after its input, such as the
    // password line from addConsoleUser.
    p.write(input);
    p.closeWriteChannel();
    ServerRun r;
    r.finished = p.waitForFinished(60000);
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

ServerRun addConsoleUser(const QStringList &storeArgs, const QString &name, const QByteArray &password, const QString &role)
{
    return runServer(storeArgs, {QStringLiteral("--add-user"), name, QStringLiteral("--role"), role}, password + "\n");
}

QString ServerStore::addGate(const QString &name) const
{
    const ServerRun r = run({QStringLiteral("--add-gate"), name});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    return r.out.trimmed();
}

std::unique_ptr<ServerProcess> ServerStore::serve(const QStringList &extra, int consolePort) const
{
    return std::make_unique<ServerProcess>(args_, QStringList{QStringLiteral("--http"), QString::number(consolePort)} + extra);
}

std::optional<std::string> consoleSession(httplib::Client &http, const std::string &name, const std::string &password)
{
    const auto r = http.Post("/api/login", httplib::Params{{"name", name}, {"password", password}});
    if (!r || r->status != 200)
        return std::nullopt;
    const std::string set = r->get_header_value("Set-Cookie");
    // Only the name=value part before the first ';' is kept: "sid=abc; Path=/" yields "sid=abc".
    return set.substr(0, set.find(';'));
}
