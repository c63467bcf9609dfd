/*
 * Parses the visit server's arguments against one static table of Option rows. Each row holds a
 * name, a value placeholder, a group, help text and a read function that checks a value and stores
 * it in the CommandLine through a Place accessor. parseCommandLine makes two passes: console
 * options are taken wherever they stand, then every remaining word must be a known record option.
 * take() checks for a missing or empty value, calls read, and turns a refusal into an OptionError
 * worded for the option's group. consoleConflict then checks the console options against each
 * other, and helpText builds --help from the same table, with defaults taken from a fresh
 * CommandLine.
 */
#include "server/Options.h"

#include "platform/Sockets.h"

#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace server {

namespace {

// The record port's options and the console's each keep their own wording of a refusal and their
// own --help column: scripts and operators rely on those texts as they are.
enum class Group { Record, Console };

// Where an option's value goes in the command line.
template <typename T>
using Place = std::function<T &(CommandLine &)>;

// Each Place wraps a pointer to member, so one row type can reach a field of CommandLine, of its
// server part or of its console part.
template <typename T>
Place<T> inLine(T CommandLine::*field)
{
    return [field](CommandLine &c) -> T & { return c.*field; };
}
template <typename T>
Place<T> inRecord(T ServerOptions::*field)
{
    return [field](CommandLine &c) -> T & { return c.server.*field; };
}
template <typename T>
Place<T> inConsole(T console::ConsoleOptions::*field)
{
    return [field](CommandLine &c) -> T & { return c.console.*field; };
}

struct Option {
    const char *name;
    const char *value; // its placeholder in --help; nullptr for a flag
    Group group;
    const char *help; // each further line starts at the help column again
    // Stores the value; empty when taken, otherwise what a good value is.
    std::function<QString(CommandLine &, const QString &value)> read;
    // The default returns an empty string, which helpText takes as "no default to show".
    std::function<QString(CommandLine &)> shownDefault = [](CommandLine &) { return QString(); };
    bool nonEmpty = false; // an empty value counts as none
    bool needsHttp = false; // a limit of the console's, nothing without --http
};

// Decimal digits only (no sign, blank or exponent), at most `digits` of them, within [min, max].
std::optional<long long> number(const QString &text, long long min, long long max, int digits)
{
    // The length is checked before conversion, so toLongLong cannot overflow: 18 digits stay below
    // the long long maximum. For --port, "08080" passes as 8080; "+80", " 80" and "1e3" fail the
    // digit check; "70000" fails on max.
    bool digitsOnly = !text.isEmpty() && text.size() <= digits;
    for (const QChar c : text)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const long long n = digitsOnly ? text.toLongLong() : -1;
    if (!digitsOnly || n < min || n > max)
        return std::nullopt;
    return n;
}

struct Range {
    long long min, max;
    int digits = 18;
    const char *expects = nullptr; // what a good value is; by default "a whole number from min to max"
};

// A number; one held as std::optional (given or not) shows no default.
template <typename T>
Option integer(const char *name, const char *value, Group group, const char *help, Place<T> place, Range range)
{
    // Without expects, the message is built from the range; {10, 600000} gives "a whole number
    // from 10 to 600000".
    const QString expects = range.expects ? QString::fromUtf8(range.expects)
                                          : QStringLiteral("a whole number from %1 to %2").arg(range.min).arg(range.max);
    Option o{name, value, group, help, [=](CommandLine &c, const QString &text) {
                 const auto n = number(text, range.min, range.max, range.digits);
                 if (!n)
                     return expects;
                 // T is either an arithmetic field or an optional of one. For the optional, a
                 // value_type is built and assigned, which marks the option as given.
                 if constexpr (std::is_arithmetic_v<T>)
                     place(c) = T(*n);
                 else
                     place(c) = typename T::value_type(*n);
                 return QString();
             }};
    if constexpr (std::is_arithmetic_v<T>)
        o.shownDefault = [=](CommandLine &c) { return QString::number(place(c)); };
    return o;
}

// Stores the text as given, even an empty one unless the row is wrapped in nonEmpty. The field's
// value in a fresh CommandLine is its shown default, so "--db" shows [visits.db] and an empty
// default shows nothing.
Option text(const char *name, const char *value, Group group, const char *help, Place<QString> place)
{
    return {name, value, group, help,
            [=](CommandLine &c, const QString &v) {
                place(c) = v;
                return QString();
            },
            [=](CommandLine &c) { return place(c); }};
}

// Flags belong to the record group and are taken in the second pass; read ignores the empty value
// that take() passes.
Option flag(const char *name, const char *help, Place<bool> place)
{
    return {name, nullptr, Group::Record, help, [=](CommandLine &c, const QString &) {
                place(c) = true;
                return QString();
            }};
}

// "a.b.c.d/n", or "a.b.c.d" alone for that one address.
std::optional<Network> parseNetwork(const QString &text)
{
    // The pattern is anchored, so the whole text must match. parseIpv4 then judges the digits and
    // dots, and the prefix is one or two digits.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("([0-9.]+)(?:/(\\d{1,2}))?")));
    const auto m = form.match(text);
    const auto address = m.hasMatch() ? net::parseIpv4(m.captured(1)) : std::nullopt;
    // Without a prefix, the network is the one address, /32.
    const int bits = m.hasCaptured(2) ? m.captured(2).toInt() : 32;
    if (!address || bits > 32)
        return std::nullopt;
    const std::uint32_t mask = bits == 0 ? 0u : ~std::uint32_t(0) << (32 - bits);
    return Network{*address & mask, mask};
}

// Returns a copy with the flag set, so a table row can be wrapped in place.
Option nonEmpty(Option o)
{
    o.nonEmpty = true;
    return o;
}

Option needsHttp(Option o)
{
    o.needsHttp = true;
    return o;
}

// Short names for the table below.
constexpr Group R = Group::Record, C = Group::Console;

// Every option of the program, in the order of --help; a new one is one more row.
const std::vector<Option> &options()
{
    using console::ConsoleOptions;
    // Built once, on first use. The pointers that find() returns stay valid for the life of the
    // program.
    static const std::vector<Option> all{
        integer("--port", "N", R, "TCP and UDP port (0: any free port, printed at start)", inRecord(&ServerOptions::port), {0, 65535}),
        {"--bind", "A.B.C.D", R, "local IPv4 address to listen on",
         [](CommandLine &c, const QString &v) {
             // The address must parse as IPv4 but is stored exactly as typed.
             if (!net::parseIpv4(v))
                 return QStringLiteral("a dotted-decimal IPv4 address");
             c.server.bind = v;
             return QString();
         },
         [](CommandLine &c) { return c.server.bind; }},
        nonEmpty(text("--db", "PATH", R, "SQLite file, created owner-only when missing", inLine(&CommandLine::db))),
        nonEmpty(text("--pg", "CONNINFO", R, "store in PostgreSQL instead (libpq connection string)", inLine(&CommandLine::pg))),
        integer("--read-timeout", "MS", R, "a TCP client that has not sent its 332 bytes by then is refused",
                inRecord(&ServerOptions::readTimeoutMs), {10, 600000}),
        integer("--max-connections", "N", R, "TCP connections held at once; past it the oldest unfinished one is closed",
                inRecord(&ServerOptions::maxConnections), {1, 1000000}),
        integer("--max-per-address", "N", R, "TCP connections held at once from one IPv4 address; past it a new one is refused",
                inRecord(&ServerOptions::maxPerAddress), {1, 1000000}),
        {"--allow", "CIDR", R, "take records only from this IPv4 network, e.g. 10.1.0.0/16 (repeatable; without it: from anyone)",
         [](CommandLine &c, const QString &v) {
             // Repeatable: each --allow adds one more network to the list.
             const auto network = parseNetwork(v);
             if (!network)
                 return QStringLiteral("an IPv4 network such as 10.1.0.0/16");
             c.server.allow.push_back(*network);
             return QString();
         }},
        flag("--tcp-only", "take records over TCP only; no UDP port (a datagram's sender can be forged past --allow)",
             inRecord(&ServerOptions::tcpOnly)),
        flag("--help", "this list", inLine(&CommandLine::help)),
        flag("--version", "the program's version", inLine(&CommandLine::version)),

        integer("--http", "PORT", C, "serve the security office's console on the --bind address (0: any free port)",
                inConsole(&ConsoleOptions::httpPort), {0, 65535, 5, "a port from 0 to 65535"}),
        needsHttp(integer("--http-max-connections", "N", C,
                          "console connections held at once; past it the one nearest its\ntime-out is closed",
                          inConsole(&ConsoleOptions::maxConnections), {1, 65536})),
        needsHttp(integer("--http-max-per-address", "N", C, "of those, from one address; past it a new one is refused",
                          inConsole(&ConsoleOptions::maxPerAddress), {1, 65536})),
        needsHttp(integer("--http-header-timeout", "MS", C, "time for a console request, headers and body, to arrive",
                          inConsole(&ConsoleOptions::headerTimeoutMs), {100, 600000})),
        text("--tls-cert", "PEM", C, "serve the console over HTTPS with this certificate (chain) ...", inConsole(&ConsoleOptions::tlsCert)),
        text("--tls-key", "PEM", C, "... and this private key", inConsole(&ConsoleOptions::tlsKey)),
        {"--gate", "ADDRESS=NAME", C, "name the gate whose desk sends from ADDRESS (repeatable)",
         [](CommandLine &c, const QString &v) {
             // eq <= 0 refuses both a missing '=' (-1) and an empty address (0). The name is
             // trimmed and must not be empty. A later --gate for the same address replaces the
             // earlier name.
             const auto eq = v.indexOf(QLatin1Char('='));
             if (eq <= 0 || !net::parseIpv4(v.left(eq)) || v.mid(eq + 1).trimmed().isEmpty())
                 return QStringLiteral("ADDRESS=NAME, e.g. 10.1.2.3=东门");
             c.console.gateNames[v.left(eq)] = v.mid(eq + 1).trimmed();
             return QString();
         }},
        text("--add-user", "NAME", C,
             "add a console user (or set a new password); the password is read\nfrom the terminal, or from standard input when it is not one",
             inConsole(&ConsoleOptions::addUser)),
        {"--role", "viewer|officer|host", C,
         "the new user's role: viewers see document numbers masked; hosts see as viewers\n"
         "do and invite visitors, seeing only their own invitations (default viewer)",
         [](CommandLine &c, const QString &v) {
             const auto role = console::roleFrom(v);
             if (!role)
                 return QStringLiteral("viewer, officer or host");
             c.console.role = *role;
             // roleGiven is recorded because the role alone cannot show whether --role was typed,
             // since it has a default; consoleConflict needs to know in order to refuse --role
             // without --add-user.
             c.console.roleGiven = true;
             return QString();
         }},
        text("--remove-user", "NAME", C, "remove a console user", inConsole(&ConsoleOptions::removeUser)),
        integer("--audit-days", "N", C, "keep the console's audit trail N days (0: for ever)", inConsole(&ConsoleOptions::keepAuditDays),
                {0, 36500, 5, "a number of days from 0 (keep all) to 36500"}),
        text("--add-gate", "NAME", C,
             "add a gate's account, or give it a new token (the old one stops\nworking); the token is printed once, for the desk's [SYNC] Token=",
             inConsole(&ConsoleOptions::addGate)),
        text("--remove-gate", "NAME", C, "remove a gate's account: its token stops working (its visits stay)",
             inConsole(&ConsoleOptions::removeGate)),
        integer("--keep-gate-days", "N", C, "keep the gates' events and visit states N days (0: for ever)",
                inConsole(&ConsoleOptions::keepGateDays), {0, 36500, 5, "a number of days from 0 (keep all) to 36500"}),
        integer("--overdue-hours", "N", C, "a visitor still inside after N hours is shown as overdue (0: never)",
                inConsole(&ConsoleOptions::overdueHours), {0, 8760, 4, "a number of hours from 0 (never) to 8760"}),
    };
    return all;
}

// Matches the whole word exactly, so a form such as "--port=80" is not found and ends up refused
// as an unknown option.
const Option *find(const QString &name)
{
    for (const Option &o : options())
        if (name == QLatin1String(o.name))
            return &o;
    return nullptr;
}

[[noreturn]] void refuse(const Option &o, const QString &why)
{
    throw OptionError(QStringLiteral("%1: %2").arg(QLatin1String(o.name), why).toStdString());
}

// Takes the option at args[i] and its value; the index of the last word taken.
qsizetype take(CommandLine &c, const Option &o, const QStringList &args, qsizetype i)
{
    const QString name = QLatin1String(o.name);
    // The option is the last word, with nothing after it. Console options answer "--http needs a
    // value"; record ones answer "--port: needs a value (N)".
    if (o.value && i + 1 == args.size()) {
        if (o.group == Group::Console)
            throw OptionError(QStringLiteral("%1 needs a value").arg(name).toStdString());
        refuse(o, QStringLiteral("needs a value (%1)").arg(QLatin1String(o.value)));
    }
    // The next word is taken as the value as it stands, even when it begins with "--".
    const QString value = o.value ? args[++i] : QString();
    if (o.nonEmpty && value.isEmpty())
        refuse(o, QStringLiteral("needs a value"));
    if (const QString expects = o.read(c, value); !expects.isEmpty()) {
        if (o.group == Group::Console)
            throw OptionError(QStringLiteral("%1 %2: %3").arg(name, value, expects).toStdString());
        refuse(o, QStringLiteral("\"%1\" is not %2").arg(value, expects));
    }
    // Only the first console limit given is remembered, for consoleConflict's message.
    if (o.needsHttp && c.console.limitGiven.isEmpty())
        c.console.limitGiven = name;
    return i;
}

} // namespace

CommandLine parseCommandLine(const QStringList &args)
{
    CommandLine c;
    // The console's options are taken first, wherever they stand; what is left is the record port's.
    QStringList rest;
    // A console option's value is consumed together with it. Every other word goes to rest in its
    // original order, including the values of record options.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const Option *o = find(args[i]);
        if (o && o->group == Group::Console)
            i = take(c, *o, args, i);
        else
            rest << args[i];
    }
    QSet<QString> given;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const Option *o = find(rest[i]);
        if (!o)
            throw OptionError(QStringLiteral("unknown option \"%1\" (see --help)").arg(rest[i]).toStdString());
        // Repeating an option is allowed: a later value overwrites an earlier one, except for
        // --allow, which adds to a list.
        given.insert(QLatin1String(o->name));
        i = take(c, *o, rest, i);
    }
    if (given.contains(QStringLiteral("--db")) && given.contains(QStringLiteral("--pg")))
        throw OptionError("--db: give --db or --pg, not both");
    return c;
}

// The checks run in a fixed order, and the first conflict found is the one reported.
QString consoleConflict(const console::ConsoleOptions &o)
{
    if (o.tlsCert.isEmpty() != o.tlsKey.isEmpty())
        return QStringLiteral("--tls-cert and --tls-key go together");
    if (!o.tlsCert.isEmpty() && !o.httpPort)
        return QStringLiteral("--tls-cert needs --http");
    if (!o.limitGiven.isEmpty() && !o.httpPort)
        return QStringLiteral("%1 needs --http").arg(o.limitGiven);
    // The --add-user and --remove-user pair is checked first, so that pair gets its own message;
    // any other pair gets the general one.
    const int commands = int(!o.addUser.isEmpty()) + int(!o.removeUser.isEmpty()) + int(!o.addGate.isEmpty()) + int(!o.removeGate.isEmpty());
    if (!o.addUser.isEmpty() && !o.removeUser.isEmpty())
        return QStringLiteral("--add-user and --remove-user are separate commands");
    if (commands > 1)
        return QStringLiteral("--add-user, --remove-user, --add-gate and --remove-gate are separate commands");
    if (o.roleGiven && o.addUser.isEmpty())
        return QStringLiteral("--role goes with --add-user");
    return {};
}

QString helpText()
{
    QString out = QStringLiteral("usage: visit-server [OPTION VALUE]...\n"
                                 "Receives the gate desks' visit records over TCP and UDP on one port.\n\n");
    // A fresh CommandLine supplies the shown defaults, so they include the program's own settings
    // made in its constructor and initialisers.
    CommandLine defaults;
    for (const Option &o : options()) {
        // The record port's help starts two blanks after the widest option, the console's one.
        const int column = o.group == Group::Record ? 26 : 25;
        QString line = QStringLiteral("  ") + QLatin1String(o.name) + (o.value ? QLatin1Char(' ') + QLatin1String(o.value) : QString());
        // An entry at least as wide as the column gets its help on the next line, indented to the
        // column. "  --port N" is 10 characters and is padded to 26; "  --http-max-per-address N"
        // is 26, not under 25, so its help moves down.
        line = line.size() < column ? line.leftJustified(column) : line + QLatin1Char('\n') + QString(column, QLatin1Char(' '));
        // Each line break inside the help text is followed by the same indent, so later lines line
        // up under the first.
        line += QString::fromUtf8(o.help).replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(column, QLatin1Char(' ')));
        if (const QString byDefault = o.shownDefault(defaults); !byDefault.isEmpty())
            line += QStringLiteral(" [%1]").arg(byDefault);
        out += line + QLatin1Char('\n');
    }
    return out;
}

} // namespace server
