#include "server/store/StatsCache.h"

#include <QDate>
#include <QHash>
#include <algorithm>
#include <cstdio>

namespace server::stats {

namespace {

// A time of day as the desk writes it, "hh:mm:ss". A leaving time that is anything else (the
// desk's "未离开", an empty value) is no leaving time: the visitor is still inside.
QString isTime(const char *column, bool postgres)
{
    return postgres ? QStringLiteral("%1 ~ '^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]$'").arg(QLatin1String(column))
                    : QStringLiteral("%1 GLOB '[0-2][0-9]:[0-5][0-9]:[0-5][0-9]'").arg(QLatin1String(column));
}

QString secondsOf(const char *column)
{
    return QStringLiteral("(CAST(substr(%1, 1, 2) AS INTEGER) * 3600 + CAST(substr(%1, 4, 2) AS INTEGER) * 60 + CAST(substr(%1, 7, 2) AS INTEGER))")
        .arg(QLatin1String(column));
}

// A visit's stay runs from its arrival to its leaving time on the same visit. The leaving time has
// no date of its own: one earlier than the arrival was written after midnight, on the next day
// (a visitor seen out by the night shift), so the day is added. A visit stays under a day.
QString staySeconds(bool postgres)
{
    return QStringLiteral("CASE WHEN %1 AND %2 THEN (%3 - %4 + 86400) % 86400 END")
        .arg(isTime("Cometime", postgres), isTime("Leavetime", postgres), secondsOf("Leavetime"), secondsOf("Cometime"));
}

// A distinct visitor: the document number as searches compare it, or, where the visit has none,
// name and unit (a tab between them, which neither holds).
const QString kVisitorKey = QStringLiteral(
    "CASE WHEN COALESCE(CertKey, '') <> '' THEN 'n' || CertKey ELSE 'p' || COALESCE(Guestname, '') || '\t' || COALESCE(Guestaddr, '') END");

// A gate as grouped: "g" and the gate, or "n" where Gate is NULL.
const QString kGateKey = QStringLiteral("COALESCE('g' || Gate, 'n')");

long long number(const QString &text) { return text.toLongLong(); }

// A visitor key's 64-bit hash. Two different keys of one period sharing a hash would count as one
// visitor: with n keys the chance is about n² / 2^65, under one in ten million for the million
// visitors of ten years.
std::uint64_t hashOf(const QString &key)
{
    static_assert(sizeof(std::size_t) == 8, "64-bit hashes");
    return qHashBits(key.constData(), std::size_t(key.size()) * sizeof(QChar), std::size_t(0x9e3779b97f4a7c15ULL));
}

// Gates in the order of their keys, so that the same rows always give the same text.
QString joined(const std::map<QString, QString> &parts)
{
    QString out;
    for (const auto &[gate, part] : parts)
        out += gate + QLatin1Char('|') + part + QLatin1Char(';');
    return out;
}

QString visitsPart(long long count, const QString &maxId, const QString &sumId)
{
    return QString::number(count) + QLatin1Char('|') + maxId + QLatin1Char('|') + sumId;
}

} // namespace

// What the store says of each day: its gates' counts and ids, and the changes made in place.
struct Cache::Wanted {
    struct Day {
        QString visits, changes;
        QString signature() const { return visits + QLatin1Char('#') + changes; }
    };
    std::map<QString, Day> days;
};

Cache::Cache(sql::Pool &pool) : pool_(pool) {}

Cache::~Cache()
{
    stopping_ = true;
    if (warmer_.joinable())
        warmer_.join();
}

Cache::Wanted Cache::signatures(sql::Db &db, const QString &from, const QString &to) const
{
    // Both read from indexes alone: visits_date holds the row id (SQLite's rowid is in every
    // index; PostgreSQL's visits_date_id includes it) and visits_changes is keyed by the day.
    std::map<QString, std::map<QString, QString>> visits, changes;
    for (const auto &r : db.query(QStringLiteral("SELECT Vdate, %1, count(*), max(id), sum(id) FROM visits WHERE Vdate >= ? AND Vdate <= ? GROUP BY Vdate, Gate")
                                      .arg(kGateKey),
                                  {from, to}))
        visits[r.value(0)][r.value(1)] = visitsPart(number(r.value(2)), r.value(3), r.value(4));
    for (const auto &r : db.query(QStringLiteral("SELECT Vdate, Gate, Seq FROM visits_changes WHERE Vdate >= ? AND Vdate <= ?"), {from, to}))
        changes[r.value(0)][r.value(1)] = r.value(2);
    Wanted w;
    for (const auto &[vdate, gates] : visits)
        w.days[vdate].visits = joined(gates);
    for (const auto &[vdate, gates] : changes)
        w.days[vdate].changes = joined(gates);
    return w;
}

DayList Cache::days(const QString &from, const QString &to)
{
    sql::Pool::Lease db(pool_);
    const Wanted wanted = signatures(*db, from, to);
    // The days to read again: new, changed, or gone from the store.
    auto stale = [&] {
        QStringList out;
        std::shared_lock lock(mutex_);
        for (const auto &[vdate, want] : wanted.days) {
            if (want.visits.isEmpty())
                continue;
            const auto kept = days_.find(vdate);
            if (kept == days_.end() || kept->second->signature != want.signature())
                out << vdate;
        }
        for (auto it = days_.lower_bound(from); it != days_.end() && it->first <= to; ++it) {
            const auto want = wanted.days.find(it->first);
            if (want == wanted.days.end() || want->second.visits.isEmpty())
                out << it->first;
        }
        return out;
    };
    if (!stale().isEmpty()) {
        std::lock_guard reading(readMutex_);
        // Another request may have read them while this one waited.
        if (const QStringList again = stale(); !again.isEmpty())
            read(*db, again, wanted);
    }
    DayList out;
    std::shared_lock lock(mutex_);
    for (const auto &[vdate, want] : wanted.days)
        if (const auto kept = days_.find(vdate); !want.visits.isEmpty() && kept != days_.end())
            out.push_back(kept->second);
    return out;
}

void Cache::read(sql::Db &db, const QStringList &vdates, const Wanted &wanted)
{
    const bool pg = db.postgres();
    // The days as ranges of the days the store has: usually one, a few where only some changed.
    QString where;
    QStringList params;
    {
        QStringList sorted = vdates;
        std::sort(sorted.begin(), sorted.end());
        auto next = sorted.cbegin();
        QString first, last;
        auto close = [&] {
            if (first.isEmpty())
                return;
            where += (where.isEmpty() ? QString() : QStringLiteral(" OR ")) + QStringLiteral("(Vdate >= ? AND Vdate <= ?)");
            params << first << last;
            first.clear();
        };
        for (const auto &[vdate, want] : wanted.days) {
            while (next != sorted.cend() && *next < vdate) // kept, but the store has it no more
                ++next;
            if (next != sorted.cend() && *next == vdate) {
                if (first.isEmpty())
                    first = vdate;
                last = vdate;
                ++next;
            } else {
                close();
            }
        }
        close();
        // Scattered changes: one range over them all, the unchanged days in it read again too.
        if (params.size() > 400) {
            where = QStringLiteral("(Vdate >= ? AND Vdate <= ?)");
            params = QStringList{sorted.front(), sorted.back()};
        }
    }

    struct Reading {
        GateDay day;
        long long idCount = 0;
        QString maxId;
        long long maxIdNumber = -1, idSum = 0;
        std::map<int, long long> departments, units;
    };
    std::map<QString, std::map<QString, Reading>> read; // Vdate, gate key
    std::vector<QString> localNames;
    QHash<QString, int> localIds;
    auto localId = [&](const QString &name) {
        const auto found = localIds.constFind(name);
        if (found != localIds.cend())
            return *found;
        localNames.push_back(name);
        return localIds[name] = int(localNames.size() - 1);
    };
    if (!where.isEmpty()) {
        ++storeReads_;
        // Each visit's stay worked out once, in the inner query; SQLite would copy it into each
        // aggregate but for the LIMIT, which keeps the query apart.
        const auto rows = db.query(
            QStringLiteral("SELECT Vdate, %1, h, Vistaddr, Guestaddr, k, count(*), sum(gone), count(stay), sum(stay), max(stay), max(id), sum(id) FROM "
                           "(SELECT Vdate, Gate, substr(Cometime, 1, 2) AS h, CASE WHEN %2 THEN 1 ELSE 0 END AS gone, %3 AS stay, "
                           "Vistaddr, Guestaddr, %4 AS k, id FROM visits WHERE %5%6) AS v GROUP BY Vdate, Gate, h, Vistaddr, Guestaddr, k")
                .arg(kGateKey, isTime("Leavetime", pg), staySeconds(pg), kVisitorKey, where, pg ? QString() : QStringLiteral(" LIMIT -1")),
            params);
        for (const auto &r : rows) {
            Reading &g = read[r.value(0)][r.value(1)];
            const long long visits = number(r.value(6));
            g.day.visits += visits;
            g.day.gone += number(r.value(7));
            bool isHour = false;
            const int hour = r.value(2).toInt(&isHour);
            if (isHour && hour >= 0 && hour < 24)
                g.day.hours[std::size_t(hour)] += visits;
            if (const long long known = number(r.value(8)); known > 0) {
                g.day.staysKnown += known;
                g.day.staySeconds += number(r.value(9));
                g.day.longestStaySeconds = std::max(g.day.longestStaySeconds, number(r.value(10)));
            }
            // A visit with no department or unit written is in no one's tally.
            if (!r.value(3).trimmed().isEmpty())
                g.departments[localId(r.value(3))] += visits;
            if (!r.value(4).trimmed().isEmpty())
                g.units[localId(r.value(4))] += visits;
            g.day.visitors.push_back(hashOf(r.value(5)));
            g.idCount += visits;
            if (const long long id = number(r.value(11)); id > g.maxIdNumber) {
                g.maxIdNumber = id;
                g.maxId = r.value(11);
            }
            g.idSum += number(r.value(12));
        }
    }

    std::unique_lock lock(mutex_);
    std::vector<int> global(localNames.size());
    for (std::size_t i = 0; i < localNames.size(); ++i)
        global[i] = intern(localNames[i]);
    for (const QString &vdate : vdates)
        days_.erase(vdate);
    for (auto &[vdate, gates] : read) {
        auto day = std::make_shared<DayFigures>();
        day->vdate = vdate;
        std::map<QString, QString> parts;
        for (auto &[key, g] : gates) {
            // The signature of what was read, so that rows added since the signatures were taken
            // make the day stale again rather than hidden.
            parts[key] = visitsPart(g.idCount, g.maxId, QString::number(g.idSum));
            g.day.noGate = key == QLatin1String("n");
            g.day.gate = g.day.noGate ? QString() : key.mid(1);
            for (const auto &[id, visits] : g.departments)
                g.day.departments.emplace_back(global[std::size_t(id)], visits);
            for (const auto &[id, visits] : g.units)
                g.day.units.emplace_back(global[std::size_t(id)], visits);
            std::sort(g.day.visitors.begin(), g.day.visitors.end());
            g.day.visitors.erase(std::unique(g.day.visitors.begin(), g.day.visitors.end()), g.day.visitors.end());
            g.day.visitors.shrink_to_fit();
            day->gates.push_back(std::move(g.day));
        }
        const auto want = wanted.days.find(vdate);
        day->signature = joined(parts) + QLatin1Char('#') + (want == wanted.days.end() ? QString() : want->second.changes);
        days_[vdate] = std::move(day);
    }
}

int Cache::intern(const QString &name)
{
    const auto found = ids_.find(name);
    if (found != ids_.end())
        return found->second;
    names_.push_back(name);
    return ids_[name] = int(names_.size() - 1);
}

std::vector<QString> Cache::names(const std::vector<int> &ids) const
{
    std::shared_lock lock(mutex_);
    std::vector<QString> out;
    out.reserve(ids.size());
    for (int id : ids)
        out.push_back(names_[std::size_t(id)]);
    return out;
}

int Cache::nameCount() const
{
    std::shared_lock lock(mutex_);
    return int(names_.size());
}

void Cache::warm(int days, std::function<void()> onStart)
{
    if (warmer_.joinable())
        return;
    warmer_ = std::thread([this, span = days, onStart = std::move(onStart)] {
        if (onStart)
            onStart();
        const QDate today = QDate::currentDate();
        constexpr int kStep = 28; // a read of a few weeks: the server's stop waits for one at most
        try {
            for (QDate from = today.addDays(1 - span); from <= today && !stopping_; from = from.addDays(kStep))
                this->days(from.toString(Qt::ISODate), std::min(from.addDays(kStep - 1), today).toString(Qt::ISODate));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "visit-server: the figures were not read ahead: %s\n", e.what());
        }
    });
}

std::size_t Cache::bytes() const
{
    std::shared_lock lock(mutex_);
    std::size_t total = 0;
    for (const auto &[vdate, day] : days_) {
        total += sizeof(DayFigures) + 64 + std::size_t(day->signature.size()) * 2;
        for (const GateDay &g : day->gates)
            total += sizeof(GateDay) + (g.departments.capacity() + g.units.capacity()) * sizeof(std::pair<int, long long>)
                + g.visitors.capacity() * sizeof(std::uint64_t);
    }
    for (const QString &name : names_)
        total += 2 * sizeof(QString) + 64 + std::size_t(name.size()) * 4;
    return total;
}

} // namespace server::stats
