#include "server/console/SignIn.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

namespace server::console {

std::vector<Action> SignInController::actions()
{
    return {
        {Method::Get, {"/login"}, Access::Anyone, [this](const Call &call) { form(call); }},
        {Method::Post, {"/login", "/api/login"}, Access::OwnPages, [this](const Call &call) { logIn(call); }},
        {Method::Post, {"/logout", "/api/logout"}, Access::OwnPages, [this](const Call &call) { logOut(call); }},
    };
}

void SignInController::form(const Call &call)
{
    if (c_.signedIn(call.req))
        return call.res.set_redirect("/today", 303);
    call.page(loginPage(QString(), QString()));
}

void SignInController::logIn(const Call &call)
{
    const QString name = call.param("name");
    const QString password = QString::fromStdString(call.req.get_param_value("password"));
    const QString address = QString::fromStdString(call.req.remote_addr);
    auto refuse = [&](int status, const QString &why) {
        call.res.status = status;
        if (call.api)
            call.error(why);
        else
            call.page(loginPage(why, name.left(kMaxNameLength)));
    };
    // No account has such a name: refused before the store or the audit trail sees it, so
    // that long names cannot fill the trail and a NUL cannot cut a name short.
    if (!nameProblem(name).isEmpty())
        return refuse(400, QStringLiteral("用户名应为 1 到 %1 个字符，不含控制字符").arg(kMaxNameLength));
    const auto account = c_.store.account(name);
    // The lock belongs to the account found, whatever was typed to reach it.
    const QString key = account ? account->name : name;
    auto lockedOut = [&] {
        if (!c_.sessions.locked(key))
            return false;
        if (c_.sessions.firstRefusalOfLock(key))
            c_.store.audit(name, address, QStringLiteral("sign-in refused"), QStringLiteral("locked"));
        refuse(429, QStringLiteral("该用户已锁定，请一分钟后再试"));
        return true;
    };
    if (lockedOut())
        return;
    hashing_.acquire();
    const auto release = qScopeGuard([this] { hashing_.release(); });
    // Asked again after the wait for a hashing slot: attempts sent at once all pass the first
    // question before any of them has failed.
    if (lockedOut())
        return;
    const bool match = passwordMatches(account, password);
    if (!match) {
        const bool nowLocked = c_.sessions.failed(key);
        c_.store.audit(name, address, QStringLiteral("sign-in refused"),
                       nowLocked ? QStringLiteral("wrong password; locked for a minute") : QStringLiteral("wrong password"));
        return refuse(401, nowLocked ? QStringLiteral("该用户已锁定，请一分钟后再试") : QStringLiteral("用户名或密码错误"));
    }
    const QString token = c_.sessions.open(account->name, account->role, address, account->hash);
    c_.store.audit(account->name, address, QStringLiteral("sign-in"), roleName(account->role));
    call.res.set_header("Set-Cookie", QStringLiteral("%1=%2; Path=/; HttpOnly; SameSite=Strict%3")
                                          .arg(QLatin1String(kCookie), token, c_.tls ? QStringLiteral("; Secure") : QString())
                                          .toStdString());
    if (call.api)
        call.json(QJsonDocument(QJsonObject{{QStringLiteral("name"), account->name}, {QStringLiteral("role"), roleName(account->role)}})
                      .toJson(QJsonDocument::Compact));
    else
        call.res.set_redirect("/today", 303);
}

void SignInController::logOut(const Call &call)
{
    if (const auto who = c_.signedIn(call.req))
        c_.audit(*who, call.req, "sign-out", QString());
    c_.sessions.close(tokenOf(call.req));
    call.res.set_header("Set-Cookie", std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    if (call.api)
        call.res.set_content("{}", kJson);
    else
        call.res.set_redirect("/login", 303);
}

} // namespace server::console
