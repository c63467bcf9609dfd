#pragma once
// The console's one router. Each area of the console (sign-in, today, visits, export) is a
// controller whose actions are its methods; it is registered once by name and lists its actions
// with their paths. What every action needs checked (a session from the address that opened it,
// a form posted by the console's own page, the page or JSON form of a refusal) is done here once,
// before an action runs.
#include "server/console/Accounts.h"
#include "server/console/Console.h"
#include "server/console/ConsoleHttp.h"
#include "server/console/ConsolePages.h"
#include "server/store/GateStore.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace server::console {

inline constexpr const char *kCookie = "gate_console";
inline constexpr const char *kHtml = "text/html; charset=utf-8";
inline constexpr const char *kJson = "application/json; charset=utf-8";

// What the areas share: the options, the store and the sessions.
struct ConsoleContext {
    const ConsoleOptions &options;
    ConsoleStore &store;
    Sessions &sessions;
    bool tls = false;
    gate::GateStore *gates = nullptr; // the gates' accounts, for the actions a gate's token opens

    // The viewer behind the request's session cookie, as the account stands now.
    std::optional<Viewer> signedIn(const httplib::Request &req);
    void audit(const Viewer &who, const httplib::Request &req, const char *action, const QString &detail);
};

// One request handed to an action.
struct Call {
    const httplib::Request &req;
    httplib::Response &res;
    const Viewer *who; // the signed-in viewer; nullptr where the action asks for no session
    bool api;          // asked under /api/: answered in JSON
    QString gate = {}; // the gate whose token came with the request (Access::GateToken)

    QString param(const char *key) const; // a form or query value, trimmed
    void page(const QByteArray &html) const { res.set_content(html.toStdString(), kHtml); }
    void json(const QByteArray &json) const { res.set_content(json.toStdString(), kJson); }
    void error(const QString &why) const; // {"error": why}
};

enum class Access {
    Anyone,       // no session asked for
    OwnPages,     // a form that opens or ends a session: refused when another site's page sent it
    SignedIn,     // a session from the address that opened it; otherwise 401 or the log-in page
    SignedInForm, // both: a change posted by a signed-in user from the console's own page
    GateToken,    // a gate's desk: `Authorization: Bearer <token>` of a gate account, otherwise 401;
                  // no session, and no Origin check (no browser sends it)
};

enum class Method { Get, Post };

struct Action {
    Method method;
    std::vector<const char *> paths; // usually the page's and the API's
    Access access;
    std::function<void(const Call &)> run;
};

class Controller {
public:
    virtual ~Controller() = default;
    virtual std::vector<Action> actions() = 0;
};

class Router {
public:
    Router(BoundedServer &http, ConsoleContext &context);
    // Each area once; its actions are served from then on.
    void registerController(const QString &area, std::unique_ptr<Controller> controller);
    QStringList areas() const;

private:
    httplib::Server::Handler handlerFor(Access access, std::function<void(const Call &)> run);
    BoundedServer &http_;
    ConsoleContext &context_;
    std::map<QString, std::unique_ptr<Controller>> controllers_;
};

// The session cookie's value in a request; empty without one.
QString tokenOf(const httplib::Request &req);

// Whether a log-in or log-out comes from a page of another site (see Router.cpp).
bool fromAnotherSite(const httplib::Request &req);

} // namespace server::console
