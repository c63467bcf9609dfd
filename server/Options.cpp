#include "server/Options.h"

#include "platform/Sockets.h"

#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <vector>

namespace server {

namespace {

struct Option {
    const char *name;
    const char *value; // its placeholder in --help; nullptr for a flag
    const char *meaning;
    std::function<void(CommandLine &, const QString &value)> apply;
    std::function<QString(const CommandLine &)> shownDefault = [](const CommandLine &) { return QString(); };
};

[[noreturn]] void refuse(const char *option, const QString &why)
{
    throw OptionError(QStringLiteral("%1: %2").arg(QLatin1String(option), why).toStdString());
}

// Decimal digits only (no sign, blank or exponent), within [min, max].
long long number(const char *option, const QString &text, long long min, long long max)
{
    bool digitsOnly = !text.isEmpty() && text.size() <= 18;
    for (const QChar c : text)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const long long n = digitsOnly ? text.toLongLong() : -1;
    if (!digitsOnly || n < min || n > max)
        refuse(option, QStringLiteral("\"%1\" is not a whole number from %2 to %3").arg(text).arg(min).arg(max));
    return n;
}

template <typename T>
Option integer(const char *name, const char *value, const char *meaning, T ServerOptions::*field, long long min, long long max)
{
    return {name, value, meaning,
            [=](CommandLine &c, const QString &text) { c.server.*field = T(number(name, text, min, max)); },
            [=](const CommandLine &c) { return QString::number(c.server.*field); }};
}

Option text(const char *name, const char *value, const char *meaning, QString CommandLine::*field)
{
    return {name, value, meaning,
            [=](CommandLine &c, const QString &v) {
                if (v.isEmpty())
                    refuse(name, QStringLiteral("needs a value"));
                c.*field = v;
            },
            [=](const CommandLine &c) { return c.*field; }};
}

Option flag(const char *name, const char *meaning, bool CommandLine::*field)
{
    return {name, nullptr, meaning, [=](CommandLine &c, const QString &) { c.*field = true; }};
}

// "a.b.c.d/n", or "a.b.c.d" alone for that one address.
std::optional<Network> parseNetwork(const QString &text)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("([0-9.]+)(?:/(\\d{1,2}))?")));
    const auto m = form.match(text);
    const auto address = m.hasMatch() ? net::parseIpv4(m.captured(1)) : std::nullopt;
    const int bits = m.hasCaptured(2) ? m.captured(2).toInt() : 32;
    if (!address || bits > 32)
        return std::nullopt;
    const std::uint32_t mask = bits == 0 ? 0u : ~std::uint32_t(0) << (32 - bits);
    return Network{*address & mask, mask};
}

// Every option of the program; a new one is one more row.
const std::vector<Option> &options()
{
    static const std::vector<Option> all{
        integer("--port", "N", "TCP and UDP port (0: any free port, printed at start)", &ServerOptions::port, 0, 65535),
        {"--bind", "A.B.C.D", "local IPv4 address to listen on",
         [](CommandLine &c, const QString &v) {
             if (!net::parseIpv4(v))
                 refuse("--bind", QStringLiteral("\"%1\" is not a dotted-decimal IPv4 address").arg(v));
             c.server.bind = v;
         },
         [](const CommandLine &c) { return c.server.bind; }},
        text("--db", "PATH", "SQLite file, created owner-only when missing", &CommandLine::db),
        text("--pg", "CONNINFO", "store in PostgreSQL instead (libpq connection string)", &CommandLine::pg),
        integer("--read-timeout", "MS", "a TCP client that has not sent its 332 bytes by then is refused",
                &ServerOptions::readTimeoutMs, 10, 600000),
        integer("--max-connections", "N", "TCP connections held at once; past it the oldest unfinished one is closed",
                &ServerOptions::maxConnections, 1, 1000000),
        integer("--max-per-address", "N", "TCP connections held at once from one IPv4 address; past it a new one is refused",
                &ServerOptions::maxPerAddress, 1, 1000000),
        {"--allow", "CIDR", "take records only from this IPv4 network, e.g. 10.1.0.0/16 (repeatable; without it: from anyone)",
         [](CommandLine &c, const QString &v) {
             const auto network = parseNetwork(v);
             if (!network)
                 refuse("--allow", QStringLiteral("\"%1\" is not an IPv4 network such as 10.1.0.0/16").arg(v));
             c.server.allow.push_back(*network);
         }},
        {"--tcp-only", nullptr, "take records over TCP only; no UDP port (a datagram's sender can be forged past --allow)",
         [](CommandLine &c, const QString &) { c.server.tcpOnly = true; }},
        flag("--help", "this list", &CommandLine::help),
        flag("--version", "the program's version", &CommandLine::version),
    };
    return all;
}

const Option *find(const QString &name)
{
    for (const Option &o : options())
        if (name == QLatin1String(o.name))
            return &o;
    return nullptr;
}

} // namespace

CommandLine parseCommandLine(const QStringList &args)
{
    CommandLine c;
    QSet<QString> given;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const Option *o = find(args[i]);
        if (!o)
            throw OptionError(QStringLiteral("unknown option \"%1\" (see --help)").arg(args[i]).toStdString());
        if (o->value && i + 1 == args.size())
            refuse(o->name, QStringLiteral("needs a value (%1)").arg(QLatin1String(o->value)));
        given.insert(QLatin1String(o->name));
        o->apply(c, o->value ? args[++i] : QString());
    }
    if (given.contains(QStringLiteral("--db")) && given.contains(QStringLiteral("--pg")))
        refuse("--db", QStringLiteral("give --db or --pg, not both"));
    return c;
}

QString helpText()
{
    QString out = QStringLiteral("usage: visit-server [OPTION VALUE]...\n"
                                 "Receives the gate desks' visit records over TCP and UDP on one port.\n\n");
    const CommandLine defaults;
    for (const Option &o : options()) {
        const QString left = QLatin1String(o.name) + (o.value ? QLatin1Char(' ') + QLatin1String(o.value) : QString());
        const QString byDefault = o.shownDefault(defaults);
        out += QStringLiteral("  %1  %2%3\n")
                   .arg(left, -22)
                   .arg(QLatin1String(o.meaning), byDefault.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(byDefault));
    }
    return out;
}

} // namespace server
