#pragma once
// The visits area: the search over every gate's visits and one visit's page, as pages and JSON.
#include "server/console/Router.h"

namespace server::console {

// The search a request asks for, as the form shows it back. A viewer's search by document number
// is not run (see Viewer::searchesByNumber): `forbidden` is set and the form says why.
SearchForm searchAsked(const Call &call, bool &forbidden);

class VisitsController : public Controller {
public:
    explicit VisitsController(ConsoleContext &context) : c_(context) {}
    std::vector<Action> actions() override;

    void search(const Call &call);
    void show(const Call &call);

private:
    QStringList gateChoices(const Viewer &who, const QString &current);
    ConsoleContext &c_;
};

} // namespace server::console
