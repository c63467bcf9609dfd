#pragma once
// Guessing passwords is slow: after a number of refused sign-ins in a row, whatever the names
// tried, every attempt is refused until the lock's time has passed. An accepted sign-in starts
// the count again. The count and the lock live in gdata/signin.db, so a new start of the desk
// ends neither; a clock set back to before the lock began starts its full time again from then.
#include "data/SignInRecord.h"
#include "platform/FailureLatch.h"

#include <QDateTime>
#include <optional>
#include <utility>

class SignInLock {
public:
    explicit SignInLock(const QString &directory = kDataDir) : record_(directory) {}

    // A refused attempt at `now`; true when it is the one that locks. `attempts` 0 never locks.
    bool refused(const QDateTime &now, int attempts, int lockSeconds);
    void accepted();
    // Whole seconds of the lock left at `now` (a part second counts as one); 0 when not locked.
    int secondsLeft(const QDateTime &now);

    // Why the table could not be read or written, once for a run of failures; meanwhile the lock
    // holds in memory for this run.
    std::optional<QString> takeFailure() { return std::exchange(failure_, std::nullopt); }

private:
    template <class F>
    void change(F &&f);

    SignInRecord record_;
    SignInState state_; // the last state read, or the only one while the table fails
    FailureLatch latch_;
    std::optional<QString> failure_;
};
