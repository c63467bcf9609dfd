#pragma once
// The statistics area: the office's figures over a period and optionally one gate, as the 统计
// page, as JSON and as a CSV download. Read by every signed-in user, as the visit search is.
#include "server/console/Router.h"
#include "server/console/StatsPages.h"

namespace server::console {

// The period and gate a request asks for; the dates are read as the search reads them, the last
// kStatsDays days up to `to` when no first day is given.
StatsForm statsAsked(const Call &call);

class StatsController : public Controller {
public:
    explicit StatsController(ConsoleContext &context) : c_(context) {}
    std::vector<Action> actions() override;

    void figures(const Call &call);
    void csv(const Call &call);

private:
    ConsoleContext &c_;
};

} // namespace server::console
