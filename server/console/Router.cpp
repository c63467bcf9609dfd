#include "server/console/Router.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <stdexcept>

namespace server::console {

std::optional<Viewer> ConsoleContext::signedIn(const httplib::Request &req)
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

void ConsoleContext::audit(const Viewer &who, const httplib::Request &req, const char *action, const QString &detail)
{
    store.audit(who.name, QString::fromStdString(req.remote_addr), QString::fromLatin1(action), detail);
}

QString Call::param(const char *key) const { return QString::fromStdString(req.get_param_value(key)).trimmed(); }

void Call::error(const QString &why) const { json(QJsonDocument(QJsonObject{{QStringLiteral("error"), why}}).toJson(QJsonDocument::Compact)); }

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

Router::Router(BoundedServer &http, ConsoleContext &context) : http_(http), context_(context)
{
    // Personal data: never cached, never framed, no scripts (the 在场 pages allow their own, see OnSite.cpp).
    httplib::Headers headers{{"Cache-Control", "no-store"},
                             {"X-Content-Type-Options", "nosniff"},
                             {"X-Frame-Options", "DENY"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Content-Security-Policy",
                              "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"}};
    // Once a browser has reached the console over HTTPS, it never tries plain HTTP for a year.
    if (http_.tls())
        headers.emplace("Strict-Transport-Security", "max-age=31536000");
    http_.set_default_headers(std::move(headers));
    http_.set_exception_handler([](const httplib::Request &req, httplib::Response &res, std::exception_ptr ep) {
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
    http_.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty() && res.status == 413) // most likely a file chosen for an upload form
            res.set_content("出错了（413）：发送的内容太大，请把文件分成几个较小的文件。\n", "text/plain; charset=utf-8");
        else if (res.body.empty() && res.status >= 400)
            res.set_content("出错了（" + std::to_string(res.status) + "）\n", "text/plain; charset=utf-8");
    });
}

void Router::registerController(const QString &area, std::unique_ptr<Controller> controller)
{
    if (controllers_.count(area))
        throw std::logic_error("console: the area " + area.toStdString() + " is registered twice");
    for (Action &action : controller->actions()) {
        const httplib::Server::Handler handler = handlerFor(action.access, std::move(action.run));
        for (const char *path : action.paths) {
            if (action.method == Method::Get)
                http_.Get(path, handler);
            else
                http_.Post(path, handler);
        }
    }
    controllers_.emplace(area, std::move(controller));
}

QStringList Router::areas() const
{
    QStringList names;
    for (const auto &c : controllers_)
        names << c.first;
    return names;
}

httplib::Server::Handler Router::handlerFor(Access access, std::function<void(const Call &)> run)
{
    return [this, access, run = std::move(run)](const httplib::Request &req, httplib::Response &res) {
        const Call bare{req, res, nullptr, req.path.rfind("/api/", 0) == 0};
        if (access == Access::Anyone)
            return run(bare);
        if (access == Access::GateToken) {
            const std::string auth = req.get_header_value("Authorization");
            const bool bearer = auth.size() > 7 && QByteArray::fromStdString(auth.substr(0, 7)).toLower() == "bearer ";
            const auto gate = bearer && context_.gates ? context_.gates->gateOf(QString::fromStdString(auth.substr(7)).trimmed()) : std::nullopt;
            if (gate)
                return run(Call{req, res, nullptr, true, *gate});
            res.status = 401;
            res.set_header("WWW-Authenticate", "Bearer");
            return bare.error(bearer ? QStringLiteral("unknown or revoked token") : QStringLiteral("a gate's token is needed"));
        }
        if (access == Access::OwnPages || access == Access::SignedInForm) {
            if (fromAnotherSite(req)) {
                res.status = 403;
                const QString why = QStringLiteral("请求来自其他网站，已拒绝");
                return bare.api ? bare.error(why) : bare.page(loginPage(why, QString()));
            }
            if (access == Access::OwnPages)
                return run(bare);
        }
        // Every other action needs a session from the address that opened it.
        if (const auto who = context_.signedIn(req))
            return run(Call{req, res, &*who, bare.api});
        if (bare.api) {
            res.status = 401;
            res.set_content(R"({"error":"sign in first"})", kJson);
        } else {
            res.set_redirect("/login", 303);
        }
    };
}

} // namespace server::console
