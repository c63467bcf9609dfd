#include "server/console/Console.h"

#include "data/CertCode.h"
#include "data/Normalise.h"
#include "platform/Sockets.h"
#include "server/console/Accounts.h"
#include "server/console/ConsoleHttp.h"
#include "server/console/ConsolePages.h"
#include "server/store/Schema.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <semaphore>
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

const char *const kCookie = "gate_console";
const char *const kHtml = "text/html; charset=utf-8";
const char *const kJson = "application/json; charset=utf-8";

QString param(const httplib::Request &req, const char *key) { return QString::fromStdString(req.get_param_value(key)).trimmed(); }

std::string bytes(const QByteArray &b) { return b.toStdString(); }

bool isApi(const httplib::Request &req) { return req.path.rfind("/api/", 0) == 0; }

std::string jsonOf(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }
std::string errorJson(const QString &why) { return jsonOf({{QStringLiteral("error"), why}}); }

// A log-in or log-out sent by a page of another site (a form posted from elsewhere) is refused.
// A browser that says where a request comes from in Sec-Fetch-Site is taken at its word: its own
// Origin is "null" under the console's no-referrer policy. Older browsers send only Origin, which
// must name this console as the browser reached it (Host). Tools such as curl send neither and are
// let through.
bool fromAnotherSite(const httplib::Request &req)
{
    if (req.has_header("Sec-Fetch-Site")) {
        const std::string site = req.get_header_value("Sec-Fetch-Site");
        return site != "same-origin" && site != "none";
    }
    if (!req.has_header("Origin"))
        return false;
    const QString origin = QString::fromStdString(req.get_header_value("Origin")).toLower();
    const QString host = QString::fromStdString(req.get_header_value("Host")).toLower();
    for (const char *scheme : {"http://", "https://"})
        if (!host.isEmpty() && origin == QLatin1String(scheme) + host)
            return false;
    return true;
}

QString tokenOf(const httplib::Request &req)
{
    const std::string prefix = std::string(kCookie) + '=';
    for (std::size_t n = 0; n < req.get_header_value_count("Cookie"); ++n) {
        const std::string header = req.get_header_value("Cookie", n);
        std::size_t at = 0;
        while (at < header.size()) {
            std::size_t end = header.find(';', at);
            if (end == std::string::npos)
                end = header.size();
            std::string part = header.substr(at, end - at);
            part.erase(0, part.find_first_not_of(' '));
            if (part.rfind(prefix, 0) == 0)
                return QString::fromStdString(part.substr(prefix.size()));
            at = end + 1;
        }
    }
    return {};
}

// A date typed into the form: empty means today.
std::optional<QDate> dateFrom(const QString &text, const QDate &today)
{
    if (text.isEmpty())
        return today;
    const QDate d = QDate::fromString(text, Qt::ISODate);
    if (!d.isValid() || text.size() != 10)
        return std::nullopt;
    return d;
}

SearchForm searchFrom(const httplib::Request &req)
{
    const QDate today = QDate::currentDate();
    SearchForm f;
    f.from = param(req, "from");
    f.to = param(req, "to");
    f.gate = param(req, "gate");
    f.name = param(req, "name");
    f.prefix = param(req, "prefix") == QLatin1String("1");
    f.cert = certcode::normalise(param(req, "cert"));
    f.plate = plates::normalise(param(req, "plate"));
    f.page = std::clamp(param(req, "page").toInt(), 1, std::numeric_limits<int>::max() / kPerPage);
    const auto from = dateFrom(f.from, today), to = dateFrom(f.to, today);
    if (!from || !to) {
        f.error = QStringLiteral("日期应写作 yyyy-mm-dd，例如 %1").arg(today.toString(Qt::ISODate));
        return f;
    }
    if (*from > *to) {
        f.error = QStringLiteral("起始日期晚于截止日期");
        return f;
    }
    f.from = from->toString(Qt::ISODate);
    f.to = to->toString(Qt::ISODate);
    f.search = Search{*from, *to, f.gate, f.name, f.prefix && !f.name.isEmpty(), f.cert, f.plate};
    return f;
}

struct ClientGone {};

// A viewer's search by document number is not run (see Viewer::searchesByNumber); true when refused.
bool refuseNumberSearch(const Viewer &who, SearchForm &form)
{
    if (form.cert.isEmpty() || who.searchesByNumber())
        return false;
    form.error = QStringLiteral("查看员（viewer）不能按证件号码查询，请由 officer 用户查询");
    form.cert.clear();
    return true;
}

} // namespace

struct Console::Impl {
    ConsoleOptions options;
    ConsoleStore store;
    Sessions sessions;
    BoundedServer http;
    std::uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> ended{false};
    // Each password check takes a slow hash's memory; a few at a time.
    std::counting_semaphore<2> hashing{2};

    Impl(const ConsoleOptions &o, const sql::Location &where)
        : options(o), store(where, o.keepAuditDays), http(limitsOf(o), o.tlsCert.toStdString(), o.tlsKey.toStdString())
    {
        http.setThreadStart(yieldToRecords);
    }

    static HttpLimits limitsOf(const ConsoleOptions &o)
    {
        HttpLimits limits;
        limits.maxConnections = o.maxConnections;
        limits.maxPerAddress = o.maxPerAddress;
        limits.requestMs = o.headerTimeoutMs;
        return limits;
    }

    std::optional<Viewer> signedIn(const httplib::Request &req)
    {
        const auto session = sessions.find(tokenOf(req), QString::fromStdString(req.remote_addr));
        if (!session)
            return std::nullopt;
        // The account as it is now: removed users are out, a changed role counts at once.
        const auto account = store.account(session->name);
        if (!account || account->hash != session->hash) { // removed, or given a new password
            sessions.close(tokenOf(req));
            return std::nullopt;
        }
        return Viewer{account->name, account->role, &options.gateNames};
    }

    void audit(const Viewer &who, const httplib::Request &req, const char *action, const QString &detail)
    {
        store.audit(who.name, QString::fromStdString(req.remote_addr), QString::fromLatin1(action), detail);
    }

    using Handler = std::function<void(const Viewer &, const httplib::Request &, httplib::Response &)>;
    // Every route but the log-in needs a session from the address that opened it.
    httplib::Server::Handler guarded(Handler handler)
    {
        return [this, handler](const httplib::Request &req, httplib::Response &res) {
            const auto who = signedIn(req);
            if (who)
                return handler(*who, req, res);
            if (isApi(req)) {
                res.status = 401;
                res.set_content(R"({"error":"sign in first"})", kJson);
            } else {
                res.set_redirect("/login", 303);
            }
        };
    }

    void refuseForeignSite(const httplib::Request &req, httplib::Response &res)
    {
        res.status = 403;
        const QString why = QStringLiteral("请求来自其他网站，已拒绝");
        if (isApi(req))
            res.set_content(errorJson(why), kJson);
        else
            res.set_content(bytes(loginPage(why, QString())), kHtml);
    }

    void logIn(const httplib::Request &req, httplib::Response &res)
    {
        if (fromAnotherSite(req))
            return refuseForeignSite(req, res);
        const QString name = param(req, "name");
        const QString password = QString::fromStdString(req.get_param_value("password"));
        const QString address = QString::fromStdString(req.remote_addr);
        auto refuse = [&](int status, const QString &why) {
            res.status = status;
            if (isApi(req))
                res.set_content(errorJson(why), kJson);
            else
                res.set_content(bytes(loginPage(why, name.left(kMaxNameLength))), kHtml);
        };
        // No account has such a name: refused before the store or the audit trail sees it, so
        // that long names cannot fill the trail and a NUL cannot cut a name short.
        if (!nameProblem(name).isEmpty())
            return refuse(400, QStringLiteral("用户名应为 1 到 %1 个字符，不含控制字符").arg(kMaxNameLength));
        const auto account = store.account(name);
        // The lock belongs to the account found, whatever was typed to reach it.
        const QString key = account ? account->name : name;
        auto lockedOut = [&] {
            if (!sessions.locked(key))
                return false;
            if (sessions.firstRefusalOfLock(key))
                store.audit(name, address, QStringLiteral("sign-in refused"), QStringLiteral("locked"));
            refuse(429, QStringLiteral("该用户已锁定，请一分钟后再试"));
            return true;
        };
        if (lockedOut())
            return;
        hashing.acquire();
        const auto release = qScopeGuard([this] { hashing.release(); });
        // Asked again after the wait for a hashing slot: attempts sent at once all pass the first
        // question before any of them has failed.
        if (lockedOut())
            return;
        const bool match = passwordMatches(account, password);
        if (!match) {
            const bool nowLocked = sessions.failed(key);
            store.audit(name, address, QStringLiteral("sign-in refused"), nowLocked ? QStringLiteral("wrong password; locked for a minute") : QStringLiteral("wrong password"));
            return refuse(401, nowLocked ? QStringLiteral("该用户已锁定，请一分钟后再试") : QStringLiteral("用户名或密码错误"));
        }
        const QString token = sessions.open(account->name, account->role, address, account->hash);
        store.audit(account->name, address, QStringLiteral("sign-in"), roleName(account->role));
        res.set_header("Set-Cookie", QStringLiteral("%1=%2; Path=/; HttpOnly; SameSite=Strict%3")
                                         .arg(QLatin1String(kCookie), token, http.tls() ? QStringLiteral("; Secure") : QString())
                                         .toStdString());
        if (isApi(req))
            res.set_content(jsonOf({{QStringLiteral("name"), account->name}, {QStringLiteral("role"), roleName(account->role)}}), kJson);
        else
            res.set_redirect("/today", 303);
    }

    void logOut(const httplib::Request &req, httplib::Response &res)
    {
        if (fromAnotherSite(req))
            return refuseForeignSite(req, res);
        if (const auto who = signedIn(req))
            audit(*who, req, "sign-out", QString());
        sessions.close(tokenOf(req));
        res.set_header("Set-Cookie", std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
        if (isApi(req))
            res.set_content("{}", kJson);
        else
            res.set_redirect("/login", 303);
    }

    void today(const Viewer &who, const httplib::Request &req, httplib::Response &res)
    {
        const QDate day = QDate::currentDate();
        const auto hours = store.hours(day);
        res.set_content(bytes(isApi(req) ? todayJson(who, day, hours) : todayPage(who, day, hours)), isApi(req) ? kJson : kHtml);
    }

    QStringList gateChoices(const QString &current)
    {
        QStringList gates;
        for (const auto &g : options.gateNames)
            gates << g.first;
        for (const HourCount &h : store.hours(QDate::currentDate()))
            gates << h.gate;
        if (!current.isEmpty())
            gates << current;
        gates.removeDuplicates();
        gates.sort();
        return gates;
    }

    void search(const Viewer &who, const httplib::Request &req, httplib::Response &res)
    {
        SearchForm form = searchFrom(req);
        const bool forbidden = refuseNumberSearch(who, form);
        if (forbidden)
            res.status = 403;
        Results results;
        if (form.error.isEmpty()) {
            results = store.search(form.search, (form.page - 1) * kPerPage, kPerPage);
            audit(who, req, "search", QStringLiteral("%1 → %2").arg(form.query(form.page)).arg(results.total));
        }
        if (!isApi(req))
            return res.set_content(bytes(searchPage(who, form, results, gateChoices(form.gate))), kHtml);
        if (!form.error.isEmpty()) {
            res.status = forbidden ? 403 : 400;
            return res.set_content(errorJson(form.error), kJson);
        }
        res.set_content(bytes(resultsJson(who, form, results)), kJson);
    }

    void showVisit(const Viewer &who, const httplib::Request &req, httplib::Response &res)
    {
        const auto v = store.visit(std::stoll(req.matches[1].str()));
        if (!v) {
            res.status = 404;
            return isApi(req) ? res.set_content(R"({"error":"no such visit"})", kJson)
                              : res.set_content(bytes(messagePage(who, QStringLiteral("来访记录"), QStringLiteral("没有这条来访记录。"))), kHtml);
        }
        audit(who, req, "visit", v->id);
        res.set_content(bytes(isApi(req) ? visitJson(who, *v) : visitPage(who, *v)), isApi(req) ? kJson : kHtml);
    }

    void exportCsv(const Viewer &who, const httplib::Request &req, httplib::Response &res)
    {
        SearchForm form = searchFrom(req);
        const bool forbidden = refuseNumberSearch(who, form);
        if (!form.error.isEmpty()) {
            res.status = forbidden ? 403 : 400;
            return res.set_content(bytes(messagePage(who, QStringLiteral("导出"), form.error)), kHtml);
        }
        audit(who, req, "export", form.query(1));
        res.set_header("Content-Disposition", QStringLiteral("attachment; filename=\"visits-%1-%2.csv\"").arg(form.from, form.to).toStdString());
        // Streamed in slices, so ten years of visits never sit in memory at once.
        res.set_chunked_content_provider("text/csv; charset=utf-8", [this, who, search = form.search](size_t, httplib::DataSink &sink) {
            auto put = [&](const QByteArray &b) {
                if (!sink.write(b.constData(), std::size_t(b.size())))
                    throw ClientGone{};
            };
            try {
                QByteArray chunk = csvHeader();
                store.forEach(search, [&](const StoredVisit &v) {
                    chunk += csvLine(who, v);
                    if (chunk.size() > 64 * 1024) {
                        put(chunk);
                        chunk.clear();
                    }
                });
                put(chunk);
                sink.done();
            } catch (const ClientGone &) {
                return false;
            } catch (const std::exception &e) {
                // The answer's head is sent already: the download ends short and the log says why.
                std::fprintf(stderr, "visit-server: console export failed: %s\n", e.what());
                return false;
            }
            return true;
        });
    }

    void routes()
    {
        using namespace std::placeholders;
        auto bind = [this](void (Impl::*fn)(const Viewer &, const httplib::Request &, httplib::Response &)) {
            return guarded(std::bind(fn, this, _1, _2, _3));
        };
        http.Get("/login", [this](const httplib::Request &req, httplib::Response &res) {
            if (signedIn(req))
                return res.set_redirect("/today", 303);
            res.set_content(bytes(loginPage(QString(), QString())), kHtml);
        });
        http.Post("/login", [this](const httplib::Request &req, httplib::Response &res) { logIn(req, res); });
        http.Post("/api/login", [this](const httplib::Request &req, httplib::Response &res) { logIn(req, res); });
        http.Post("/logout", [this](const httplib::Request &req, httplib::Response &res) { logOut(req, res); });
        http.Post("/api/logout", [this](const httplib::Request &req, httplib::Response &res) { logOut(req, res); });
        http.Get("/", guarded([](const Viewer &, const httplib::Request &, httplib::Response &res) { res.set_redirect("/today", 303); }));
        http.Get("/today", bind(&Impl::today));
        http.Get("/api/today", bind(&Impl::today));
        http.Get("/search", bind(&Impl::search));
        http.Get("/api/visits", bind(&Impl::search));
        http.Get(R"(/visit/(\d{1,18}))", bind(&Impl::showVisit));
        http.Get(R"(/api/visits/(\d{1,18}))", bind(&Impl::showVisit));
        http.Get("/export.csv", bind(&Impl::exportCsv));
        http.Get("/api/export.csv", bind(&Impl::exportCsv));

        // Personal data: never cached, never framed, no scripts at all.
        httplib::Headers headers{{"Cache-Control", "no-store"},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"X-Frame-Options", "DENY"},
                                 {"Referrer-Policy", "no-referrer"},
                                 {"Content-Security-Policy",
                                  "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"}};
        // Once a browser has reached the console over HTTPS, it never tries plain HTTP for a year.
        if (http.tls())
            headers.emplace("Strict-Transport-Security", "max-age=31536000");
        http.set_default_headers(std::move(headers));
        http.set_exception_handler([](const httplib::Request &req, httplib::Response &res, std::exception_ptr ep) {
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "console: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "console: %s %s failed\n", req.method.c_str(), req.path.c_str());
            }
            res.status = 500;
            res.set_content("服务器内部错误，请稍后再试。", "text/plain; charset=utf-8");
        });
        http.set_error_handler([](const httplib::Request &, httplib::Response &res) {
            if (res.body.empty() && res.status >= 400)
                res.set_content("出错了（" + std::to_string(res.status) + "）\n", "text/plain; charset=utf-8");
        });
    }
};

Console::Console(const ConsoleOptions &options, const QString &bind, const sql::Location &where) : d(std::make_unique<Impl>(options, where))
{
    d->routes();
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
