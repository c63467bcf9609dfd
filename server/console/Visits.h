#pragma once
// The visits area: the search over every gate's visits and one visit's page, as pages and JSON.
#include "server/console/Router.h"

namespace server::console {

// A period typed into a form: "yyyy-mm-dd", both days included. An empty `to` is today; an empty
// `from` is today too, or with `spanDays` the first of that many days up to `to`. `error` says
// why the period cannot be used, as the form shows it.
struct Period {
    QDate from, to;
    QString error;
};
Period periodAsked(const QString &from, const QString &to, const QDate &today, std::optional<int> spanDays = std::nullopt);

// The gates a form offers to choose from: the named ones, those with visits today, and `current`.
QStringList gateChoices(ConsoleContext &context, const Viewer &who, const QString &current);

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
    ConsoleContext &c_;
};

} // namespace server::console
