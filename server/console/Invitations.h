#pragma once
// The invitations area: hosts and officers invite visitors ahead, each invitation with a code the
// gates check it in by. A host sees and changes only the invitations they made; an officer all;
// a viewer sees all with numbers masked and changes nothing. Every change is in the audit trail.
#include "server/console/InvitationPages.h"
#include "server/console/Router.h"
#include "server/store/Invitations.h"

#include <optional>

namespace server::console {

class InvitationsController : public Controller {
public:
    static constexpr int kListed = 500; // rows on the list; the search finds the rest

    InvitationsController(ConsoleContext &context, InvitationStore &store) : c_(context), store_(store) {}
    std::vector<Action> actions() override;

    void list(const Call &call);
    void fresh(const Call &call);
    void show(const Call &call);
    void pass(const Call &call);
    void create(const Call &call);
    void change(const Call &call);
    void cancel(const Call &call);
    void import(const Call &call);

private:
    // False, with the refusal sent, for one who may not invite.
    bool mayInvite(const Call &call);
    // The invitation of the path's id as the caller may see it; nothing, with 404 sent, otherwise
    // (a host asking for another's is told there is none).
    std::optional<InvitationView> visible(const Call &call);
    // The list page with what was just done, or why not, and the form as typed.
    void listPage(const Call &call, int status, const QString &notice, const InvitationForm &form);
    // One invitation's page; the form as typed with why it was refused.
    void onePage(const Call &call, int status, const InvitationView &view, const QString &notice, const InvitationForm &form);
    // The invitation the request's form or JSON body describes. A change through the API names
    // only what it changes: the fields it leaves out keep those of `before`.
    Invitation typed(const Call &call, const InvitationView *before = nullptr);
    void refuse(const Call &call, int status, const QString &why);
    ConsoleContext &c_;
    InvitationStore &store_;
};

} // namespace server::console
