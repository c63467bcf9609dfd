/*
 * Runs the gate and account commands given on the command line, and otherwise builds and serves
 * the security office's console. `Impl` owns the stores, the sessions, the HTTP server and a
 * router with one controller per area, all opened on the same database location. The constructor
 * binds the port, `start` serves on a thread of its own, and `stop`, which the destructor also
 * calls, ends that thread and waits for it. So the order is construct, start, stop.
 */
#include "server/console/Console.h"

#include "server/console/Accounts.h"
#include "server/console/Blocklist.h"
#include "server/console/ConsoleHttp.h"
#include "server/console/Export.h"
#include "server/console/GateApi.h"
#include "server/console/Guide.h"
#include "server/console/Invitations.h"
#include "server/console/OnSite.h"
#include "server/console/Router.h"
#include "server/console/SignIn.h"
#include "server/console/Stats.h"
#include "server/console/Today.h"
#include "server/console/Visits.h"
#include "server/store/Schema.h"
#include "server/store/StatsCache.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace server::console {

namespace {

// `--add-gate NAME`: the token is printed once, on standard output; only its hash is kept.
int addGateCommand(gate::GateStore &gates, ConsoleStore &store, const QString &name)
{
    // An empty answer from `nameProblem` means the name is acceptable. A bad name exits with
    // status 2, as a usage error.
    if (const QString why = nameProblem(name); !why.isEmpty()) {
        std::fprintf(stderr, "visit-server: %s\n", why.toUtf8().constData());
        return 2;
    }
    // A name that `nameProblem` accepts is still refused here if it has leading or trailing
    // blanks.
    if (name != name.trimmed()) {
        std::fprintf(stderr, "visit-server: a gate name has no leading or trailing blanks\n");
        return 2;
    }
    const QString token = gate::newToken();
    // `saveAccount` tells whether a gate of that name was already there. Its new hash takes the
    // old one's place, which is why the old token stops working.
    const bool existed = gates.saveAccount(name, gate::tokenHash(token));
    store.audit(name, QStringLiteral("command line"), existed ? QStringLiteral("gate token replaced") : QStringLiteral("gate added"), QString());
    // The token is the only thing on standard output, so a script can capture it. It is flushed
    // before the message goes to standard error.
    std::printf("%s\n", token.toLatin1().constData());
    std::fflush(stdout);
    std::fprintf(stderr, existed ? "visit-server: gate %s has a new token; the old one no longer works\n"
                                 : "visit-server: added gate %s; put this token in the desk's [SYNC] Token=\n",
                 name.toUtf8().constData());
    return 0;
}

int removeGateCommand(gate::GateStore &gates, ConsoleStore &store, const QString &name)
{
    // Exits with status 1 when no gate of that name exists, and writes nothing to the audit trail.
    if (!gates.removeAccount(name)) {
        std::fprintf(stderr, "visit-server: no gate %s\n", name.toUtf8().constData());
        return 1;
    }
    store.audit(name, QStringLiteral("command line"), QStringLiteral("gate removed"), QString());
    std::fprintf(stderr, "visit-server: removed gate %s; its token no longer works\n", name.toUtf8().constData());
    return 0;
}

} // namespace

std::optional<int> runAccountCommand(const ConsoleOptions &o, const sql::Location &where)
{
    // With none of the four options given there is no command to run, and the caller goes on to
    // serve.
    if (o.addUser.isEmpty() && o.removeUser.isEmpty() && o.addGate.isEmpty() && o.removeGate.isEmpty())
        return std::nullopt;
    // The schema is prepared before any store is opened on the same location.
    schema::prepare(*sql::open(where));
    if (!o.addGate.isEmpty() || !o.removeGate.isEmpty()) {
        ConsoleStore store(where);
        gate::GateStore gates(where, {});
        // If both a gate option and a user option are given, only the gate command runs. If both
        // add and remove are given, the add wins.
        return o.addGate.isEmpty() ? removeGateCommand(gates, store, o.removeGate) : addGateCommand(gates, store, o.addGate);
    }
    ConsoleStore store(where);
    // Likewise, `addUser` wins over `removeUser` when both are given.
    return o.addUser.isEmpty() ? removeUserCommand(store, o.removeUser) : addUserCommand(store, o.addUser, o.role);
}

namespace {

// A gate's record comes before a page: on a busy processor the console's threads give way to the
// ones that acknowledge records (Linux keeps a nice value for each thread).
void yieldToRecords()
{
    // The flag is per thread. It only becomes true once `setpriority` succeeds, so a failed call
    // is tried again on the thread's next call.
    thread_local bool lowered = false;
    if (!lowered)
        lowered = setpriority(PRIO_PROCESS, id_t(gettid()), 10) == 0;
}

} // namespace

// Members are built in the order they are declared. `context` reads `options`, `store`,
// `sessions`, `http` and `gates`, and `router` reads `http` and `context`, so moving any of these
// lines could hand over members that are not yet constructed.
struct Console::Impl {
    ConsoleOptions options;
    ConsoleStore store;
    OnSiteStore onsite;
    Sessions sessions;
    gate::GateStore gates;
    InvitationStore invitations;
    BoundedServer http;
    ConsoleContext context{options, store, sessions, http.tls(), &gates};
    Router router{http, context};
    std::uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> ended{false};

    Impl(const ConsoleOptions &o, const sql::Location &where)
        : options(o), store(where, o.keepAuditDays), onsite(where), gates(where, o.gateNames, o.keepGateDays), invitations(where),
          http(limitsOf(o), o.tlsCert.toStdString(), o.tlsKey.toStdString())
    {
        // This is set before `start` creates any of the server's threads, so every one of them
        // lowers its priority.
        http.setThreadStart(yieldToRecords);
        router.registerController(QStringLiteral("signin"), std::make_unique<SignInController>(context));
        router.registerController(QStringLiteral("today"), std::make_unique<TodayController>(context));
        router.registerController(QStringLiteral("visits"), std::make_unique<VisitsController>(context));
        router.registerController(QStringLiteral("export"), std::make_unique<ExportController>(context));
        router.registerController(QStringLiteral("gate"), std::make_unique<GateApiController>(context, invitations));
        router.registerController(QStringLiteral("onsite"), std::make_unique<OnSiteController>(context, onsite));
        router.registerController(QStringLiteral("blocklist"), std::make_unique<BlocklistController>(context, where));
        router.registerController(QStringLiteral("invitations"), std::make_unique<InvitationsController>(context, invitations));
        router.registerController(QStringLiteral("guide"), std::make_unique<GuideController>());
        router.registerController(QStringLiteral("stats"), std::make_unique<StatsController>(context));
    }

    static HttpLimits limitsOf(const ConsoleOptions &o)
    {
        HttpLimits limits;
        limits.maxConnections = o.maxConnections;
        limits.maxPerAddress = o.maxPerAddress;
        limits.requestMs = o.headerTimeoutMs;
        limits.tokenRequestBytes = 4 * 1024 * 1024; // a gate's 500 events
        return limits;
    }
};

Console::Console(const ConsoleOptions &options, const QString &bind, const sql::Location &where) : d(std::make_unique<Impl>(options, where))
{
    const std::string host = bind.toStdString();
    // Assumes `httpPort` holds a value. With 0, the chosen port comes back, or a value of 0 or
    // less on failure. A fixed port yields either itself or -1.
    const int port = *options.httpPort == 0 ? d->http.bind_to_any_port(host) : (d->http.bind_to_port(host, *options.httpPort) ? *options.httpPort : -1);
    // Throwing here makes a port clash fail the construction rather than the later `start`.
    if (port <= 0)
        throw std::runtime_error("cannot listen for the console on port " + std::to_string(*options.httpPort));
    d->port = std::uint16_t(port);
}

Console::~Console() { stop(); }

std::uint16_t Console::port() const { return d->port; }
bool Console::tls() const { return d->http.tls(); }

void Console::start()
{
    d->thread = std::thread([this] {
        yieldToRecords();
        d->http.listen_after_bind();
        // `ended` also ends the wait below when the listen loop returns at once because it failed.
        d->ended = true;
    });
    // The HTTP server's stop() does nothing until its loop has begun, so a SIGTERM right after
    // start would leave stop() waiting for ever: start returns once the loop runs (or ended).
    while (!d->http.is_running() && !d->ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The last year and a month of figures read ahead, so that the first look at them is quick.
    d->store.statsCache().warm(400, yieldToRecords);
}

void Console::stop()
{
    // Not joinable when `start` was never called or `stop` already ran, so repeated calls do
    // nothing.
    if (!d->thread.joinable())
        return;
    // The listen loop returns only once the server is stopped, so `stop` must come before `join`.
    d->http.stop();
    d->thread.join();
}

} // namespace server::console
