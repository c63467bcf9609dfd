#pragma once
// The visit server's command line: one table of options for the record port and the console,
// each value parsed strictly against its range; a bad one is an OptionError whose message names
// the option.
#include "server/console/Console.h"
#include "server/record/VisitServer.h"

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace server {

struct CommandLine {
    CommandLine() { server.port = 9000; } // the program's fixed default; the library's is any free port
    ServerOptions server;
    console::ConsoleOptions console;
    QString db = QStringLiteral("visits.db"); // SQLite file
    QString pg;                               // PostgreSQL connection string: stores there instead
    bool help = false;
    bool version = false;
};

struct OptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The arguments after the program name. Each value is checked on its own here; the console's
// options are checked together by consoleConflict(), after --help has had its turn.
CommandLine parseCommandLine(const QStringList &args);
// Why the console's options do not fit together; empty when they do.
QString consoleConflict(const console::ConsoleOptions &options);
// Usage and one entry per option with its default, for --help.
QString helpText();

} // namespace server
