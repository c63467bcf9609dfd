#pragma once
// The today area: the console's home, today's visits counted by gate and hour.
#include "server/console/Router.h"

namespace server::console {

class TodayController : public Controller {
public:
    explicit TodayController(ConsoleContext &context) : c_(context) {}
    std::vector<Action> actions() override;

    void home(const Call &call);
    void today(const Call &call);

private:
    ConsoleContext &c_;
};

} // namespace server::console
