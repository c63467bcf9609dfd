#pragma once
// The 在场 area: who is inside at every gate now, as a page that refreshes itself, a printable
// evacuation list, CSV and JSON, with the gates' latest blocklist events.
#include "server/console/Router.h"
#include "server/store/OnSiteStore.h"

#include <chrono>
#include <map>
#include <mutex>

namespace server::console {

struct OnSiteView;

class OnSiteController : public Controller {
public:
    OnSiteController(ConsoleContext &context, OnSiteStore &store) : c_(context), store_(store) {}
    std::vector<Action> actions() override;

    void show(const Call &call);
    void print(const Call &call);
    void csv(const Call &call);
    void script(const Call &call);

private:
    OnSiteView view(const Call &call, bool withEvents);
    // Records a look at the list in the audit trail. The open page's own refreshes are recorded
    // once every few minutes for each session, not every few seconds.
    void audit(const Call &call, const char *action, const QString &what, std::size_t shown);
    ConsoleContext &c_;
    OnSiteStore &store_;
    std::mutex mutex_;
    std::map<QString, std::chrono::steady_clock::time_point> lastAudited_;
};

} // namespace server::console
