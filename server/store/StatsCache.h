#pragma once
// The office's figures of each day, kept in the server so that a year's figures are a merge of
// days already read rather than grouped queries over a hundred thousand visits, and each period's
// merged figures kept while none of its visits changes. The store is the truth: visits_changes
// counts every change of its visits by day and gate (a trigger, whoever writes), so a read first
// sums the period's counts (one small indexed range) and reads again only the days whose count is
// not the one kept. Visits added, deleted by retention, changed by a gate or written by another
// server on the same database are seen on the next read.
//
// Memory: a day of a gate holds its counts, its department and unit tallies (16 bytes a name) and
// 8 bytes a distinct visitor; ten years of ~300 visits a day over four gates (1.1 million visits)
// come to ~20 MB, so no day is evicted. Of merged periods the last kMergedKept asked are kept.
#include "server/store/SqlDb.h"
#include "server/store/Stats.h"

#include <QDate>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace server::stats {

// One gate's visits of one Vdate value.
struct GateDay {
    QString gate;         // as stored
    bool noGate = false;  // Gate is NULL: in no gate's figures, only in every gate's
    long long visits = 0, gone = 0; // gone: visits with a leaving time
    long long staysKnown = 0, staySeconds = 0, longestStaySeconds = 0;
    std::array<long long, 24> hours{}; // by hour of arrival
    // (name id, visits): names interned by the cache; blank names left out.
    std::vector<std::pair<int, long long>> departments, units;
    // The distinct visitors' keys hashed to 64 bits, sorted.
    std::vector<std::uint64_t> visitors;
};

// The visits of one Vdate value, every gate's.
struct DayFigures {
    QString vdate;
    std::vector<GateDay> gates;
};

using DayList = std::vector<std::shared_ptr<const DayFigures>>;

class Cache {
public:
    explicit Cache(sql::Pool &pool);
    // Stops the warm-up, if any, and waits for it.
    ~Cache();
    Cache(const Cache &) = delete;
    Cache &operator=(const Cache &) = delete;

    using Merge = std::function<Figures(const DayList &)>;
    // The figures `merge` makes of the days of [from, to], under `key` (what else the figures
    // depend on: the period asked and its gate). Kept and given again while the store's visits of
    // those days are unchanged; requests for one key at once merge once, and always get figures
    // of the store as it was when they came or later.
    std::shared_ptr<const Figures> figures(const QString &key, QDate from, QDate to, const Merge &merge);

    // The Vdate values in [from, to] (a value that is no date, in the day it sorts after), each as
    // the store has it now; values without visits are left out. Requests for the same days not yet
    // read wait for one reader.
    DayList days(QDate from, QDate to);
    // The name an id of GateDay::departments or units stands for.
    std::vector<QString> names(const std::vector<int> &ids) const;
    int nameCount() const;

    // Reads the last `days` days on a thread of its own, a few weeks at a time and oldest first,
    // `onStart` run on it first (to lower its priority). Stops when the cache goes.
    void warm(int days, std::function<void()> onStart = {});

    // What the kept days take, roughly, in bytes.
    std::size_t bytes() const;
    // How many times days were read from the store (a read covers all the days a request lacked),
    // and how many times a period's figures were merged.
    long long storeReads() const { return storeReads_; }
    long long merges() const { return merges_; }

    static constexpr std::size_t kMergedKept = 64;

private:
    // Every Vdate value from a day up to the next one: the calendar day and what was read of it.
    struct Bucket {
        long long changes = 0; // the day's sum of visits_changes when it was read
        std::vector<std::shared_ptr<const DayFigures>> values;
    };
    struct Merged;
    // A range's count of visits_changes rows and the sum of their counts: both only grow.
    struct Changes {
        long long rows = 0, sum = 0;
        bool operator==(const Changes &) const = default;
    };
    Changes changesOf(QDate from, QDate to);
    std::map<QDate, long long> changesByDay(sql::Db &db, QDate from, QDate to) const;
    void read(sql::Db &db, const std::vector<QDate> &stale, const std::map<QDate, long long> &changes);
    int intern(const QString &name);

    sql::Pool &pool_;
    mutable std::shared_mutex mutex_; // days_ and names_
    std::map<QDate, Bucket> days_;
    std::vector<QString> names_;
    std::map<QString, int> ids_;
    std::mutex readMutex_; // one reader of the store at a time: the others wait and find its days

    std::mutex mergedMutex_; // merged_
    std::map<QString, std::shared_ptr<Merged>> merged_;
    std::atomic<long long> clock_{0}; // orders requests and merges

    std::atomic<long long> storeReads_{0}, merges_{0};
    std::atomic<bool> stopping_{false};
    std::thread warmer_;
};

} // namespace server::stats
