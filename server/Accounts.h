#pragma once
// Console sign-in: sessions held in memory behind a random token, ended after 30 minutes idle
// and refused from any other address; five failed sign-ins for a name lock it for a minute.
// Also the `--add-user` / `--remove-user` commands.
#include "server/ConsoleStore.h"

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
    QString open(const QString &name, Role role, const QString &address);
    // The live session behind a token, used from `address`; touching it keeps it alive.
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

// Checks a typed password against an account, spending the same time when there is none.
bool passwordMatches(const std::optional<Account> &account, const QString &typed);

// `--add-user NAME [--role R]`: the password from the terminal (asked twice, not echoed) or the
// first line of standard input. Returns the exit status; messages go to standard error.
int addUserCommand(ConsoleStore &store, const QString &name, Role role);
int removeUserCommand(ConsoleStore &store, const QString &name);

} // namespace server::console
