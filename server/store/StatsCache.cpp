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

QString iso(QDate day) { return day.toString(Qt::ISODate); }

// The calendar day a Vdate value is counted in: of `days` (sorted ISO dates), the last one not
// after it. A value that is no date lies between two days and goes with the first.
QDate dayOf(const std::vector<QString> &days, const QString &vdate)
{
    const auto after = std::upper_bound(days.begin(), days.end(), vdate);
    return after == days.begin() ? QDate() : QDate::fromString(*(after - 1), Qt::ISODate);
}

std::vector<QString> isoDays(QDate from, QDate to)
{
    std::vector<QString> out;
    for (QDate d = from; d <= to; d = d.addDays(1))
        out.push_back(iso(d));
    return out;
}

} // namespace

// A period's merged figures, the store's changes they were merged at, and when.
struct Cache::Merged {
    std::mutex mutex; // held while merging: requests for the same figures wait for them
    Changes changes{-1, -1};
    long long mergedAfter = 0; // the clock when the changes were read
    std::shared_ptr<const Figures> figures;
    long long used = 0;
};

Cache::Cache(sql::Pool &pool) : pool_(pool) {}

Cache::~Cache()
{
    stopping_ = true;
    if (warmer_.joinable())
        warmer_.join();
}

Cache::Changes Cache::changesOf(QDate from, QDate to)
{
    sql::Pool::Lease db(pool_);
    const auto rows = db->query(QStringLiteral("SELECT count(*), COALESCE(sum(Seq), 0) FROM visits_changes WHERE Vdate >= ? AND Vdate < ?"),
                                {iso(from), iso(to.addDays(1))});
    return {rows.front().value(0).toLongLong(), rows.front().value(1).toLongLong()};
}

std::shared_ptr<const Figures> Cache::figures(const QString &key, QDate from, QDate to, const Merge &merge)
{
    // The request's place in time, then the store's changes: read before the days are, so that a
    // change after it makes the figures merged again next time, never kept when stale.
    const long long arrived = ++clock_;
    const Changes changes = changesOf(from, to);
    std::shared_ptr<Merged> entry;
    {
        std::lock_guard lock(mergedMutex_);
        auto &slot = merged_[key];
        if (!slot)
            slot = std::make_shared<Merged>();
        entry = slot;
        entry->used = arrived;
        if (merged_.size() > kMergedKept) {
            auto oldest = std::min_element(merged_.begin(), merged_.end(), [](const auto &a, const auto &b) { return a.second->used < b.second->used; });
            merged_.erase(oldest);
        }
    }
    std::lock_guard merging(entry->mutex);
    // Figures merged from what the store held after this request came are as new as it needs:
    // while visits keep changing, the requests that waited for one merge share the next.
    if (entry->figures && (entry->changes == changes || entry->mergedAfter >= arrived))
        return entry->figures;
    const long long started = ++clock_;
    const Changes now = changesOf(from, to);
    entry->figures = std::make_shared<const Figures>(merge(days(from, to)));
    entry->changes = now;
    entry->mergedAfter = started;
    ++merges_;
    return entry->figures;
}

std::map<QDate, long long> Cache::changesByDay(sql::Db &db, QDate from, QDate to) const
{
    const std::vector<QString> calendar = isoDays(from, to);
    std::map<QDate, long long> out;
    for (const auto &r : db.query(QStringLiteral("SELECT Vdate, sum(Seq) FROM visits_changes WHERE Vdate >= ? AND Vdate < ? GROUP BY Vdate"),
                                  {iso(from), iso(to.addDays(1))}))
        out[dayOf(calendar, r.value(0))] += number(r.value(1));
    return out;
}

DayList Cache::days(QDate from, QDate to)
{
    sql::Pool::Lease db(pool_);
    // Taken before the days are read, as in figures().
    const std::map<QDate, long long> changes = changesByDay(*db, from, to);
    auto changesOn = [&](QDate day) {
        const auto found = changes.find(day);
        return found == changes.end() ? 0 : found->second;
    };
    // The days to read: never read, or changed since.
    auto stale = [&] {
        std::vector<QDate> out;
        std::shared_lock lock(mutex_);
        for (QDate day = from; day <= to; day = day.addDays(1))
            if (const auto kept = days_.find(day); kept == days_.end() || kept->second.changes != changesOn(day))
                out.push_back(day);
        return out;
    };
    if (!stale().empty()) {
        std::lock_guard reading(readMutex_);
        // Another request may have read them while this one waited.
        if (const std::vector<QDate> again = stale(); !again.empty())
            read(*db, again, changes);
    }
    DayList out;
    std::shared_lock lock(mutex_);
    for (auto it = days_.lower_bound(from); it != days_.end() && it->first <= to; ++it)
        out.insert(out.end(), it->second.values.begin(), it->second.values.end());
    return out;
}

void Cache::read(sql::Db &db, const std::vector<QDate> &stale, const std::map<QDate, long long> &changes)
{
    const bool pg = db.postgres();
    // Consecutive days as one range: usually one, a few where only some changed. Scattered
    // changes are one range over them all, the unchanged days in it read again too.
    std::vector<std::pair<QDate, QDate>> ranges;
    for (QDate day : stale) {
        if (!ranges.empty() && ranges.back().second.addDays(1) == day)
            ranges.back().second = day;
        else
            ranges.emplace_back(day, day);
    }
    if (ranges.size() > 200)
        ranges = {{stale.front(), stale.back()}};
    // Each range from its first day up to the day after its last: a Vdate value that is no date
    // is read with the day before it.
    QString where;
    QStringList params;
    std::vector<QDate> replaced;
    for (const auto &[first, last] : ranges) {
        where += (where.isEmpty() ? QString() : QStringLiteral(" OR ")) + QStringLiteral("(Vdate >= ? AND Vdate < ?)");
        params << iso(first) << iso(last.addDays(1));
        for (QDate day = first; day <= last; day = day.addDays(1))
            replaced.push_back(day);
    }

    struct Reading {
        GateDay day;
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
    ++storeReads_;
    // Each visit's stay worked out once, in the inner query; SQLite would copy it into each
    // aggregate but for the LIMIT, which keeps the query apart.
    const auto rows = db.query(
        QStringLiteral("SELECT Vdate, %1, h, Vistaddr, Guestaddr, k, count(*), sum(gone), count(stay), sum(stay), max(stay) FROM "
                       "(SELECT Vdate, Gate, substr(Cometime, 1, 2) AS h, CASE WHEN %2 THEN 1 ELSE 0 END AS gone, %3 AS stay, "
                       "Vistaddr, Guestaddr, %4 AS k FROM visits WHERE %5%6) AS v GROUP BY Vdate, Gate, h, Vistaddr, Guestaddr, k")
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
    }

    std::map<QDate, Bucket> buckets;
    for (QDate day : replaced) {
        const auto found = changes.find(day);
        buckets[day].changes = found == changes.end() ? 0 : found->second;
    }
    std::unique_lock lock(mutex_);
    std::vector<int> global(localNames.size());
    for (std::size_t i = 0; i < localNames.size(); ++i)
        global[i] = intern(localNames[i]);
    std::vector<QString> calendar;
    for (QDate day : replaced)
        calendar.push_back(iso(day));
    for (auto &[vdate, gates] : read) {
        auto day = std::make_shared<DayFigures>();
        day->vdate = vdate;
        for (auto &[key, g] : gates) {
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
        buckets[dayOf(calendar, vdate)].values.push_back(std::move(day));
    }
    for (auto &[day, bucket] : buckets)
        days_[day] = std::move(bucket);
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
                this->days(from, std::min(from.addDays(kStep - 1), today));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "visit-server: the figures were not read ahead: %s\n", e.what());
        }
    });
}

std::size_t Cache::bytes() const
{
    std::shared_lock lock(mutex_);
    std::size_t total = 0;
    for (const auto &[date, bucket] : days_) {
        total += sizeof(Bucket) + 64;
        for (const auto &day : bucket.values) {
            total += sizeof(DayFigures) + 64 + std::size_t(day->vdate.size()) * 2;
            for (const GateDay &g : day->gates)
                total += sizeof(GateDay) + (g.departments.capacity() + g.units.capacity()) * sizeof(std::pair<int, long long>)
                    + g.visitors.capacity() * sizeof(std::uint64_t);
        }
    }
    for (const QString &name : names_)
        total += 2 * sizeof(QString) + 64 + std::size_t(name.size()) * 4;
    return total;
}

} // namespace server::stats
