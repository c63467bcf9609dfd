#include "server/console/Console.h"

#include "server/console/Accounts.h"
#include "server/console/Blocklist.h"
#include "server/console/ConsoleHttp.h"
#include "server/console/Export.h"
#include "server/console/Router.h"
#include "server/console/SignIn.h"
#include "server/console/Today.h"
#include "server/console/Visits.h"
#include "server/store/Schema.h"

#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace server::console {

std::optional<int> runAccountCommand(const ConsoleOptions &o, const sql::Location &where)
{
    if (o.addUser.isEmpty() && o.removeUser.isEmpty())
        return std::nullopt;
    schema::prepare(*sql::open(where));
    ConsoleStore store(where);
    return o.addUser.isEmpty() ? removeUserCommand(store, o.removeUser) : addUserCommand(store, o.addUser, o.role);
}

namespace {

// A gate's record comes before a page: on a busy processor the console's threads give way to the
// ones that acknowledge records (Linux keeps a nice value for each thread).
void yieldToRecords()
{
    thread_local bool lowered = false;
    if (!lowered)
        lowered = setpriority(PRIO_PROCESS, id_t(gettid()), 10) == 0;
}

} // namespace

struct Console::Impl {
    ConsoleOptions options;
    ConsoleStore store;
    Sessions sessions;
    BoundedServer http;
    ConsoleContext context{options, store, sessions, http.tls()};
    Router router{http, context};
    std::uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> ended{false};

    Impl(const ConsoleOptions &o, const sql::Location &where)
        : options(o), store(where, o.keepAuditDays), http(limitsOf(o), o.tlsCert.toStdString(), o.tlsKey.toStdString())
    {
        http.setThreadStart(yieldToRecords);
        router.registerController(QStringLiteral("signin"), std::make_unique<SignInController>(context));
        router.registerController(QStringLiteral("today"), std::make_unique<TodayController>(context));
        router.registerController(QStringLiteral("visits"), std::make_unique<VisitsController>(context));
        router.registerController(QStringLiteral("export"), std::make_unique<ExportController>(context));
        router.registerController(QStringLiteral("blocklist"), std::make_unique<BlocklistController>(context, where));
    }

    static HttpLimits limitsOf(const ConsoleOptions &o)
    {
        HttpLimits limits;
        limits.maxConnections = o.maxConnections;
        limits.maxPerAddress = o.maxPerAddress;
        limits.requestMs = o.headerTimeoutMs;
        return limits;
    }
};

Console::Console(const ConsoleOptions &options, const QString &bind, const sql::Location &where) : d(std::make_unique<Impl>(options, where))
{
    const std::string host = bind.toStdString();
    const int port = *options.httpPort == 0 ? d->http.bind_to_any_port(host) : (d->http.bind_to_port(host, *options.httpPort) ? *options.httpPort : -1);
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
        d->ended = true;
    });
    // The HTTP server's stop() does nothing until its loop has begun, so a SIGTERM right after
    // start would leave stop() waiting for ever: start returns once the loop runs (or ended).
    while (!d->http.is_running() && !d->ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Console::stop()
{
    if (!d->thread.joinable())
        return;
    d->http.stop();
    d->thread.join();
}

} // namespace server::console
