#pragma once
// The export area: a visit search as a CSV download, streamed.
#include "server/console/Router.h"

namespace server::console {

class ExportController : public Controller {
public:
    explicit ExportController(ConsoleContext &context) : c_(context) {}
    std::vector<Action> actions() override;

    void csv(const Call &call);

private:
    ConsoleContext &c_;
};

} // namespace server::console
