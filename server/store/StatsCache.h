#pragma once
// The office's figures of each day, kept in the server so that a year's figures are a merge of
// days already read rather than grouped queries over a hundred thousand visits. The store is the
// truth: each read first asks it for a signature of every day of the period (its visits' count and
// ids, and the count of changes made to its stored visits in place) and reads again only the days
// whose signature is not the one kept, so visits added, deleted by retention, changed by a gate or
// written by another server on the same database are seen on the next read.
//
// Memory: a day of a gate holds its counts, its department and unit tallies (16 bytes a name) and
// 8 bytes a distinct visitor; ten years of ~300 visits a day over four gates (1.1 million visits)
// come to ~20 MB, so nothing is evicted.
#include "server/store/SqlDb.h"

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace server::stats {

// One gate's visits of one day.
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
    QString signature; // what the store said of the day when it was read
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

    // The days whose Vdate lies in [from, to] (ISO dates), each as the store has it now; days
    // without visits are left out. Requests for the same days not yet read wait for one reader.
    DayList days(const QString &from, const QString &to);
    // The name an id of GateDay::departments or units stands for.
    std::vector<QString> names(const std::vector<int> &ids) const;
    int nameCount() const;

    // Reads the last `days` days on a thread of its own, a few weeks at a time and oldest first,
    // `onStart` run on it first (to lower its priority). Stops when the cache goes.
    void warm(int days, std::function<void()> onStart = {});

    // What the kept days take, roughly, in bytes.
    std::size_t bytes() const;
    // How many times days were read from the store (a read covers all the days a request lacked).
    long long storeReads() const { return storeReads_; }

private:
    struct Wanted;
    Wanted signatures(sql::Db &db, const QString &from, const QString &to) const;
    void read(sql::Db &db, const QStringList &vdates, const Wanted &wanted);
    int intern(const QString &name);

    sql::Pool &pool_;
    mutable std::shared_mutex mutex_; // days_ and names_
    std::map<QString, std::shared_ptr<const DayFigures>> days_;
    std::vector<QString> names_;
    std::map<QString, int> ids_;
    std::mutex readMutex_; // one reader of the store at a time: the others wait and find its days

    std::atomic<long long> storeReads_{0};
    std::atomic<bool> stopping_{false};
    std::thread warmer_;
};

} // namespace server::stats
