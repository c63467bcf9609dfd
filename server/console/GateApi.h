#pragma once
// The gates' own calls, opened by a gate account's token rather than a session: a desk sends
// its events, fetches the site blocklist's changes, the invitations' changes (with its own name
// and number) and the passes of its own that other gates scanned. The gate is always the
// token's account.
#include "server/console/Router.h"
#include "server/store/Invitations.h"

namespace server::console {

class GateApiController : public Controller {
public:
    static constexpr int kMaxEvents = 500;      // in one batch
    static constexpr int kDefaultLimit = 20000; // blocklist entries in one answer
    static constexpr int kPageLimit = 1000;     // invitations or reports in one answer

    GateApiController(ConsoleContext &context, InvitationStore &invitations) : c_(context), invitations_(invitations) {}
    std::vector<Action> actions() override;

    void events(const Call &call);
    void blocklist(const Call &call);
    void invitations(const Call &call);
    void reports(const Call &call);

private:
    // since and limit of the query (limit at most `most`); false, with the refusal sent, for bad ones.
    bool paging(const Call &call, int most, long long &since, int &limit);
    ConsoleContext &c_;
    InvitationStore &invitations_;
};

} // namespace server::console
