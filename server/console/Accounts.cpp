/*
 * Keeps console sign-in state in memory and implements the account commands of the command line.
 * Sessions guards two maps with one mutex: sessions keyed by random token, and failed-sign-in
 * counts keyed by account name, with time taken from an injectable millisecond clock. A sign-in
 * flow is expected to call locked() before checking a password, then failed() or open(), and
 * find() on each later request. The free functions check names and passwords and read a password
 * from the terminal for addUserCommand.
 */
#include "server/console/Accounts.h"

#include "data/Passwords.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sodium.h>
#include <string>
#include <termios.h>
#include <utility>
#include <unistd.h>

namespace server::console {

namespace {

std::int64_t steadyMs()
{
    // A steady clock is used so that wall-clock changes cannot shorten or extend idle and lock
    // periods.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString randomToken()
{
    // 32 random bytes give a 64-character hex token; libsodium must be initialised first, which
    // the Sessions constructor does.
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

} // namespace

// An empty clock falls back to steadyMs; a clock can be passed in so that lock and idle expiry can
// be driven without waiting.
Sessions::Sessions(Clock clock) : now_(clock ? std::move(clock) : Clock(steadyMs))
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

bool Sessions::locked(const QString &name)
{
    std::lock_guard lock(mutex_);
    auto it = failures_.find(name);
    // lockedUntilMs of 0 means the name has failed but was never locked.
    if (it == failures_.end() || it->second.lockedUntilMs == 0)
        return false;
    if (now_() < it->second.lockedUntilMs)
        return true;
    // When a lock has run out, its whole entry goes, so the next failure starts again from a count
    // of 0.
    failures_.erase(it); // the minute is over: a fresh count
    return false;
}

bool Sessions::firstRefusalOfLock(const QString &name)
{
    std::lock_guard lock(mutex_);
    auto it = failures_.find(name);
    // A name with no entry counts as a first refusal.
    if (it == failures_.end())
        return true;
    // exchange returns the previous flag: the first call after a lock gives true, and later calls
    // give false until failed() locks the name again and clears the flag.
    return !std::exchange(it->second.refusalTold, true);
}

bool Sessions::failed(const QString &name)
{
    std::lock_guard lock(mutex_);
    const std::int64_t now = now_();
    // Guessing at many names must not grow this table without end.
    if (failures_.size() > 10000)
        std::erase_if(failures_, [now](const auto &f) { return now - f.second.lastMs > kFailureMemoryMs && now >= f.second.lockedUntilMs; });
    Failures &f = failures_[name];
    // A new entry has lastMs 0, so with a steady clock reading above 15 minutes it also starts
    // from a count of 0.
    if (now - f.lastMs > kFailureMemoryMs)
        f.count = 0; // failures long ago do not add up to a lock
    f.lastMs = now;
    // With kFailuresBeforeLock 5, failures one to four return false; the fifth sets a 60-second
    // lock and returns true.
    if (++f.count < kFailuresBeforeLock)
        return false;
    f.lockedUntilMs = now + kLockMs;
    f.refusalTold = false;
    return true;
}

QString Sessions::open(const QString &name, Role role, const QString &address, const QString &hash)
{
    std::lock_guard lock(mutex_);
    // A successful sign-in clears the name's failure count and any lock.
    failures_.erase(name);
    const std::int64_t now = now_();
    // Sessions nobody came back to are dropped whenever someone signs in.
    std::erase_if(sessions_, [now](const auto &s) { return now - s.second.lastSeenMs >= kIdleMs; });
    const QString token = randomToken();
    // The hash is stored for later comparison; nothing in this class reads it.
    sessions_[token] = Session{name, role, address, now, hash};
    return token;
}

std::optional<Session> Sessions::find(const QString &token, const QString &address)
{
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token);
    if (it == sessions_.end())
        return std::nullopt;
    const std::int64_t now = now_();
    // A session idle for 30 minutes or more is removed here, even if no later sign-in ever prunes
    // it.
    if (now - it->second.lastSeenMs >= kIdleMs) {
        sessions_.erase(it);
        return std::nullopt;
    }
    if (it->second.address != address) {
        sessions_.erase(it);
        return std::nullopt;
    }
    // Only a successful lookup moves lastSeenMs, and the caller gets a copy of the refreshed
    // session.
    it->second.lastSeenMs = now;
    return it->second;
}

void Sessions::close(const QString &token)
{
    std::lock_guard lock(mutex_);
    sessions_.erase(token);
}

QString nameProblem(const QString &name)
{
    // size() counts UTF-16 code units, so the 64 limit counts each character outside the Basic
    // Multilingual Plane as 2.
    if (name.isEmpty() || name.size() > kMaxNameLength)
        return QStringLiteral("a user name is 1 to %1 characters").arg(kMaxNameLength);
    for (const QChar c : name)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            return QStringLiteral("a user name has no control characters");
    return {};
}

bool passwordMatches(const std::optional<Account> &account, const QString &typed)
{
    // An unknown name costs a hash too, so the time taken does not tell which names exist.
    static const QString kDecoy = passwords::hash(QStringLiteral("decoy"));
    const bool match = passwords::verify(typed, account ? account->hash : kDecoy);
    // verify runs before the account is tested, so both paths pay for one hash check.
    return account && match;
}

namespace {

// One line from standard input, without echo when it is a terminal.
std::optional<std::string> readSecretLine(const char *prompt)
{
    const bool tty = ::isatty(STDIN_FILENO);
    termios saved{};
    if (tty) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only ECHO is cleared; TCSAFLUSH discards any typed-ahead input before the prompt takes
        // effect.
        quiet.c_lflag &= tcflag_t(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so a newline is printed to keep later output on a fresh
        // line.
        std::fprintf(stderr, "\n");
    }
    if (!got)
        return std::nullopt;
    // A trailing CR is stripped so that input with CRLF line endings gives the same password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

int addUserCommand(ConsoleStore &store, const QString &name, Role role)
{
    // Exit status 2 marks a bad name and 1 a missing or mismatched password.
    if (const QString why = nameProblem(name); !why.isEmpty()) {
        std::fprintf(stderr, "visit-server: %s\n", why.toUtf8().constData());
        return 2;
    }
    // Also rejects names that are blank, because trimmed() of an all-space name is empty.
    if (name.trimmed().isEmpty() || name != name.trimmed()) {
        std::fprintf(stderr, "visit-server: a user name has no leading or trailing blanks\n");
        return 2;
    }
    const auto first = readSecretLine("Password: ");
    if (!first || first->empty()) {
        std::fprintf(stderr, "visit-server: no password given\n");
        return 1;
    }
    // Only a terminal is asked twice; piped input supplies the first line once.
    if (::isatty(STDIN_FILENO)) {
        const auto again = readSecretLine("Password again: ");
        if (!again || *again != *first) {
            std::fprintf(stderr, "visit-server: the passwords differ\n");
            return 1;
        }
    }
    // The lookup comes before the save, so the message and the audit entry can tell an added
    // account from a changed one.
    const bool existed = store.account(name).has_value();
    store.saveAccount({name, passwords::hash(QString::fromStdString(*first)), role});
    store.audit(name, QStringLiteral("command line"), existed ? QStringLiteral("account changed") : QStringLiteral("account added"),
                roleName(role));
    std::fprintf(stderr, "visit-server: %s %s (%s)\n", existed ? "changed" : "added", name.toUtf8().constData(),
                 roleName(role).toUtf8().constData());
    return 0;
}

int removeUserCommand(ConsoleStore &store, const QString &name)
{
    // A name with no account is reported with exit status 1, and no audit entry is written.
    if (!store.removeAccount(name)) {
        std::fprintf(stderr, "visit-server: no console user %s\n", name.toUtf8().constData());
        return 1;
    }
    store.audit(name, QStringLiteral("command line"), QStringLiteral("account removed"), QString());
    std::fprintf(stderr, "visit-server: removed %s\n", name.toUtf8().constData());
    return 0;
}

} // namespace server::console
