#pragma once
// The blocklist area: the site's blocklist, which the gates fetch and check at 登记 beside their
// own. Officers add, change, remove and import entries from CSV by the desk's rules; viewers see
// the list with numbers masked. Every change is in the audit trail.
#include "server/console/Router.h"
#include "server/store/SiteBlocklist.h"

namespace server::console {

class BlocklistController : public Controller {
public:
    BlocklistController(ConsoleContext &context, const sql::Location &where) : c_(context), store_(where) {}
    std::vector<Action> actions() override;

    void list(const Call &call);
    void show(const Call &call);
    void add(const Call &call);
    void change(const Call &call);
    void remove(const Call &call);
    void import(const Call &call);

private:
    // False, with the refusal sent, for a viewer.
    bool mayChange(const Call &call);
    // The list page with what was just done, or why not, and the form as typed.
    void listPage(const Call &call, int status, const QString &notice, const QString &error, const QStringList &badLines = {},
                  const BlockEntry &typed = {});
    ConsoleContext &c_;
    SiteBlocklist store_;
};

} // namespace server::console
