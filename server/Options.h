#pragma once
// The visit server's command line: one table of options, each value parsed strictly against its
// range; a bad one is an OptionError whose message names the option.
#include "server/record/VisitServer.h"

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace server {

struct CommandLine {
    CommandLine() { server.port = 9000; } // the program's fixed default; the library's is any free port
    ServerOptions server;
    QString db = QStringLiteral("visits.db"); // SQLite file
    QString pg;                               // PostgreSQL connection string: stores there instead
    bool help = false;
    bool version = false;
};

struct OptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The arguments after the program name.
CommandLine parseCommandLine(const QStringList &args);
// Usage and one line per option with its default, for --help.
QString helpText();

} // namespace server
