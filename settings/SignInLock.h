#pragma once
// Guessing passwords is slow: after a number of refused sign-ins in a row, whatever the names
// tried, every attempt is refused until the lock's time has passed. An accepted sign-in starts
// the count again.
#include <QDateTime>

class SignInLock {
public:
    // A refused attempt at `now`; true when it is the one that locks. `attempts` 0 never locks.
    bool refused(const QDateTime &now, int attempts, int lockSeconds)
    {
        if (attempts <= 0 || ++refusedInRow_ < attempts)
            return false;
        refusedInRow_ = 0;
        lockedUntil_ = now.addSecs(lockSeconds);
        return lockSeconds > 0;
    }
    void accepted() { refusedInRow_ = 0; }
    // Whole seconds of the lock left at `now` (a part second counts as one); 0 when not locked.
    int secondsLeft(const QDateTime &now) const
    {
        if (!lockedUntil_.isValid() || now >= lockedUntil_)
            return 0;
        return int((now.msecsTo(lockedUntil_) + 999) / 1000);
    }

private:
    int refusedInRow_ = 0;
    QDateTime lockedUntil_;
};
