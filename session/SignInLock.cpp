#include "session/SignInLock.h"

template <class F>
void SignInLock::change(F &&f)
{
    bool applied = false;
    failure_ = latch_.run([&] {
        record_.update([&](SignInState &stored) {
            state_ = stored;
            f(state_);
            applied = true;
            stored = state_;
        });
    });
    if (!applied)
        f(state_); // the table failed before the change: it holds in memory
}

bool SignInLock::refused(const QDateTime &now, int attempts, int lockSeconds)
{
    if (attempts <= 0)
        return false;
    bool locks = false;
    change([&](SignInState &s) {
        locks = false;
        if (++s.refused < attempts)
            return;
        const qint64 t = now.toMSecsSinceEpoch();
        s = {0, t, t + qint64(lockSeconds) * 1000};
        locks = lockSeconds > 0;
    });
    return locks;
}

void SignInLock::accepted()
{
    change([](SignInState &s) { s.refused = 0; });
}

int SignInLock::secondsLeft(const QDateTime &now)
{
    const qint64 t = now.toMSecsSinceEpoch();
    qint64 left = 0;
    change([&](SignInState &s) {
        left = 0;
        if (s.lockedUntil == 0)
            return;
        if (t < s.lockedFrom) {
            // The clock was set back: the lock's full time counts again from now, never less.
            const qint64 length = s.lockedUntil - s.lockedFrom;
            s.lockedFrom = t;
            s.lockedUntil = t + length;
        }
        if (t >= s.lockedUntil) {
            // Over: forgotten, so that a clock set back later does not lock again.
            s.lockedFrom = s.lockedUntil = 0;
            return;
        }
        left = s.lockedUntil - t;
    });
    return int((left + 999) / 1000);
}
