/*
 * Serves the console's home and today views for signed-in users: the root redirects to /today, and
 * /today or /api/today reads today's hourly gate counts from the store once and shows them as a
 * page or as JSON.
 */
#include "server/console/Today.h"

namespace server::console {

std::vector<Action> TodayController::actions()
{
    return {
        {Method::Get, {"/"}, Access::SignedIn, [this](const Call &call) { home(call); }},
        {Method::Get, {"/today", "/api/today"}, Access::SignedIn, [this](const Call &call) { today(call); }},
    };
}

void TodayController::home(const Call &call) { call.res.set_redirect("/today", 303); }

void TodayController::today(const Call &call)
{
    const QDate day = QDate::currentDate();
    const auto hours = c_.store.hours(day);
    if (call.api)
        call.json(todayJson(*call.who, day, hours));
    else
        call.page(todayPage(*call.who, day, hours));
}

} // namespace server::console
