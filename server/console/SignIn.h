#pragma once
// The sign-in area: the log-in form, logging in and logging out, each from the console's own pages.
#include "server/console/Router.h"

#include <semaphore>

namespace server::console {

class SignInController : public Controller {
public:
    explicit SignInController(ConsoleContext &context) : c_(context) {}
    std::vector<Action> actions() override;

    void form(const Call &call);
    void logIn(const Call &call);
    void logOut(const Call &call);

private:
    ConsoleContext &c_;
    // Each password check takes a slow hash's memory; a few at a time.
    std::counting_semaphore<2> hashing_{2};
};

} // namespace server::console
