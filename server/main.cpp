// visit-server: receives visit records from the gate desks over TCP and UDP on one port.
#include "server/console/Console.h"
#include "server/Options.h"
#include "server/store/Store.h"
#include "server/record/VisitServer.h"

#include <QStringList>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Set only while srv exists and runs, so onSignal has a server to stop; it is null before and
// after.
server::VisitServer *running = nullptr;

void onSignal(int)
{
    // stop only writes to the server's eventfd, which run notices on its next wake-up.
    if (running)
        running->stop();
}

// Every held connection costs a descriptor: take as many as the system lets this process have.
void raiseDescriptorLimit()
{
    rlimit limit{};
    // The soft limit is raised to the hard limit; if either call fails, the old limit stays.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    server::CommandLine options;
    try {
        options = server::parseCommandLine(args);
    } catch (const server::OptionError &e) {
        std::fprintf(stderr, "visit-server: %s\n", e.what());
        // A bad command line exits with 2 and a runtime failure with 1; help, version and a normal
        // stop exit with 0.
        return 2;
    }
    if (options.help) {
        std::fputs(server::helpText().toUtf8().constData(), stdout);
        return 0;
    }
    // The console options are checked before --version is honoured, so a conflicting line exits
    // with 2 even when --version is given.
    if (const QString why = server::consoleConflict(options.console); !why.isEmpty()) {
        std::fprintf(stderr, "visit-server: %s\n", why.toLocal8Bit().constData());
        return 2;
    }
    if (options.version) {
        std::printf("visit-server %s\n", GATE_VERSION);
        return 0;
    }
    raiseDescriptorLimit();
    // With SIGPIPE ignored, a write to a desk that has gone away fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const server::sql::Location where{options.db, options.pg};
        // An account command runs against the database and exits with its own status before any
        // store or socket is opened.
        if (const auto status = server::console::runAccountCommand(options.console, where))
            return *status;
        std::unique_ptr<server::Store> store =
            options.pg.isEmpty() ? server::openSqliteStore(options.db) : server::openPostgresStore(options.pg);
        server::VisitServer srv(options.server, std::move(store));
        std::unique_ptr<server::console::Console> web;
        if (options.console.httpPort)
            web = std::make_unique<server::console::Console>(options.console, options.server.bind, where);
        // running is set before the handlers are installed, so a signal never finds it empty while
        // srv runs.
        running = &srv;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        std::printf("visit-server listening on %s:%u\n", options.server.bind.toUtf8().constData(), unsigned(srv.port()));
        if (web) {
            std::printf("visit-server console on %s://%s:%u/\n", web->tls() ? "https" : "http", options.server.bind.toUtf8().constData(),
                        unsigned(web->port()));
            web->start();
        }
        std::fflush(stdout);
        // Blocks until SIGTERM or SIGINT wakes it; then the console stops and running is cleared
        // before srv is destroyed at the end of the block.
        srv.run();
        if (web)
            web->stop();
        running = nullptr;
        std::fprintf(stderr, "visit-server stopped\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "visit-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
