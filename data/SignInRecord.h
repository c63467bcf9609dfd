#pragma once
// The sign-in lock's memory (gdata/signin.db): refused sign-ins in a row and the lock's start and
// end, kept on disk so that a new start of the desk does not end a lock or its count.
#include "data/Layouts.h"

#include <QString>
#include <functional>

struct SignInState {
    int refused = 0;         // refused sign-ins in a row
    qint64 lockedFrom = 0;   // milliseconds since the epoch; 0: no lock
    qint64 lockedUntil = 0;
    bool operator==(const SignInState &) const = default;
};

class SignInRecord {
public:
    explicit SignInRecord(const QString &directory = kDataDir) : directory_(directory) {}
    // Reads the state and hands it to `change` in one write transaction; what `change` leaves is
    // written when it differs. Throws TableError when the file cannot be read or written.
    void update(const std::function<void(SignInState &)> &change) const;

private:
    QString directory_;
};
