#pragma once
// The store a server test runs on, by the test's parameter: "sqlite" is a fresh file in a
// temporary directory of its own, "postgres" a fresh database in the program's shared cluster
// (Postgres::shared). The server's own commands run on it (console users, gate accounts), the
// server itself with its console, and a console user signs in with consoleSession.
#include "ServerProcess.h"
#include "server/store/SqlDb.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
class Client;
}

// The server's own command (--add-user, --add-gate, ...) on the store `storeArgs` names, `input`
// on its standard input.
struct ServerRun {
    bool finished = false;
    int status = -1;
    QString out;
    QString err;
};
ServerRun runServer(const QStringList &storeArgs, const QStringList &command, const QByteArray &input = {});
// A console user through --add-user, the password on standard input.
ServerRun addConsoleUser(const QStringList &storeArgs, const QString &name, const QByteArray &password, const QString &role);

class ServerStore {
public:
    explicit ServerStore(const char *engine);
    ServerStore(const ServerStore &) = delete;
    ServerStore &operator=(const ServerStore &) = delete;

    bool postgres() const { return postgres_; }
    // False when PostgreSQL was asked for and no cluster could be started: the test skips with why().
    bool ready() const { return ready_; }
    std::string why() const;

    const server::sql::Location &where() const { return where_; }
    // The server's arguments for this store: --db FILE or --pg CONNINFO.
    const QStringList &args() const { return args_; }

    // The server's own command on this store, `input` on its standard input.
    ServerRun run(const QStringList &command, const QByteArray &input = {}) const { return runServer(args_, command, input); }
    ServerRun addUser(const QString &name, const QByteArray &password, const QString &role) const
    {
        return addConsoleUser(args_, name, password, role);
    }
    // A gate account through --add-gate: its token (the command is expected to succeed).
    QString addGate(const QString &name) const;

    // The real server on this store with its console on `consolePort` (0: any free port).
    std::unique_ptr<ServerProcess> serve(const QStringList &extra = {}, int consolePort = 0) const;

private:
    QTemporaryDir dir_;
    bool postgres_ = false;
    bool ready_ = true;
    server::sql::Location where_;
    QStringList args_;
};

// Signs `name` in on the console at `http` (POST /api/login): the session cookie to send back as
// "Cookie", or nothing when there was no reply or the sign-in was refused.
std::optional<std::string> consoleSession(httplib::Client &http, const std::string &name, const std::string &password);
