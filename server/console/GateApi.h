#pragma once
// The gates' own calls, opened by a gate account's token rather than a session: a desk sends
// its events and fetches the site blocklist's changes. The gate is always the token's account.
#include "server/console/Router.h"

namespace server::console {

class GateApiController : public Controller {
public:
    static constexpr int kMaxEvents = 500;      // in one batch
    static constexpr int kDefaultLimit = 20000; // blocklist entries in one answer

    explicit GateApiController(ConsoleContext &context) : c_(context) {}
    std::vector<Action> actions() override;

    void events(const Call &call);
    void blocklist(const Call &call);

private:
    ConsoleContext &c_;
};

} // namespace server::console
