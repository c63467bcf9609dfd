#pragma once
// The guide's console chapter at /guide, with its pictures under /guide/pictures/. Both are
// compiled into the program (Qt resources from docs/), so a packaged server and the tests serve
// the same text without looking for files.
#include "server/console/Router.h"

namespace server::console {

class GuideController : public Controller {
public:
    std::vector<Action> actions() override;

    void chapter(const Call &call);
    void picture(const Call &call);
};

} // namespace server::console
