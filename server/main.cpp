// visit-server: receives visit records from the gate desks over TCP and UDP on one port.
#include "server/Store.h"
#include "server/VisitServer.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

server::VisitServer *running = nullptr;

void onSignal(int)
{
    if (running)
        running->stop();
}

int usage()
{
    std::fprintf(stderr, "usage: visit-server [--port N] [--bind IPv4] [--db PATH | --pg CONNINFO] [--read-timeout MS]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    server::ServerOptions options;
    options.port = 9000;
    QString db = QStringLiteral("visits.db");
    QString pg;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(a, "--port") && hasValue) {
            bool ok = false;
            const uint p = QString::fromLocal8Bit(argv[++i]).toUInt(&ok);
            if (!ok || p > 65535)
                return usage();
            options.port = std::uint16_t(p);
        } else if (!std::strcmp(a, "--bind") && hasValue) {
            options.bind = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(a, "--db") && hasValue) {
            db = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(a, "--pg") && hasValue) {
            pg = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(a, "--read-timeout") && hasValue) {
            options.readTimeoutMs = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        std::unique_ptr<server::Store> store = pg.isEmpty() ? server::openSqliteStore(db) : server::openPostgresStore(pg);
        server::VisitServer srv(options, std::move(store));
        running = &srv;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        std::printf("visit-server listening on %s:%u\n", options.bind.toUtf8().constData(), unsigned(srv.port()));
        std::fflush(stdout);
        srv.run();
        running = nullptr;
        std::fprintf(stderr, "visit-server stopped\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "visit-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
