#pragma once
// The security office's console: pages and a JSON API over every gate's visits, served from the
// visit server's process on a thread of its own, and the account commands. Its options are read
// by the program's option table (server/Options.h).
#include "server/store/ConsoleStore.h"
#include "server/store/SqlDb.h"

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace server::console {

struct ConsoleOptions {
    std::optional<std::uint16_t> httpPort; // no console without it; 0: any free port
    QString tlsCert, tlsKey;
    std::map<QString, QString> gateNames; // sender address → the gate's name
    QString addUser, removeUser;
    Role role = Role::Viewer;
    bool roleGiven = false;
    // The console's connections: held at once, from one address, and the time a request has to arrive.
    std::size_t maxConnections = 256;
    std::size_t maxPerAddress = 32;
    int headerTimeoutMs = 10000;
    QString limitGiven; // the first of those options given, which needs --http (the option table sets it)
    int keepAuditDays = 400; // the console's audit trail; 0 keeps it all
    int overdueHours = 0;    // 在场: inside longer than this is drawn in red; 0 never (the desks' default)
};

// Runs --add-user or --remove-user when given; the exit status, or nothing to go on serving.
std::optional<int> runAccountCommand(const ConsoleOptions &options, const sql::Location &where);

class Console {
public:
    // Binds the port at once (so that a clash is an error at start); serves after start().
    Console(const ConsoleOptions &options, const QString &bind, const sql::Location &where);
    ~Console();
    std::uint16_t port() const;
    bool tls() const;
    void start();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace server::console
