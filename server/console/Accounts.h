#pragma once
// Console sign-in: sessions held in memory behind a random token, ended after 30 minutes idle
// or when used from any other address; five failed sign-ins for an account lock it for a minute.
// Also the `--add-user` / `--remove-user` commands.
#include "server/store/ConsoleStore.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace server::console {

struct Session {
    QString name;
    Role role = Role::Viewer;
    QString address;
    std::int64_t lastSeenMs = 0;
    QString hash; // the account's password hash at sign-in: a new password ends the session
};

class Sessions {
public:
    using Clock = std::function<std::int64_t()>; // milliseconds, steady
    static constexpr std::int64_t kIdleMs = 30 * 60 * 1000;
    static constexpr int kFailuresBeforeLock = 5;
    static constexpr std::int64_t kLockMs = 60 * 1000;
    // Names tried and failed are remembered for this long after their last failure.
    static constexpr std::int64_t kFailureMemoryMs = 15 * 60 * 1000;

    explicit Sessions(Clock clock = {});

    bool locked(const QString &name);
    // True for the first refusal of a locked name since its lock began: attempts against a lock
    // cost no hashing, so the rest are not worth a line each in the audit trail.
    bool firstRefusalOfLock(const QString &name);
    // Counts a failed sign-in; true when this one locked the name.
    bool failed(const QString &name);
    // A successful sign-in: the failures are forgotten and a session starts; returns its token.
    QString open(const QString &name, Role role, const QString &address, const QString &hash = {});
    // The live session behind a token, used from `address`; touching it keeps it alive. A token
    // used from another address ends its session: it was copied.
    std::optional<Session> find(const QString &token, const QString &address);
    void close(const QString &token);

private:
    struct Failures {
        int count = 0;
        std::int64_t lockedUntilMs = 0;
        std::int64_t lastMs = 0;
        bool refusalTold = false;
    };
    Clock now_;
    std::mutex mutex_;
    std::map<QString, Session> sessions_;
    std::map<QString, Failures> failures_;
};

// Account names: 1 to 64 characters, no control characters (a NUL would cut the name short on
// its way to PostgreSQL). Empty when `name` is one; otherwise why not.
inline constexpr int kMaxNameLength = 64;
QString nameProblem(const QString &name);

// Checks a typed password against an account, spending the same time when there is none.
bool passwordMatches(const std::optional<Account> &account, const QString &typed);

// `--add-user NAME [--role R]`: the password from the terminal (asked twice, not echoed) or the
// first line of standard input. Returns the exit status; messages go to standard error.
int addUserCommand(ConsoleStore &store, const QString &name, Role role);
int removeUserCommand(ConsoleStore &store, const QString &name);

} // namespace server::console
