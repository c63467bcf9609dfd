// The office's figures read from the server's store on both engines: the rules (who is a distinct
// visitor, who is inside, how long a stay is, past midnight too) on a few visits worked out by hand,
// then every figure of a generated store against a plain count of the same visits, over periods
// with edges, gates, empty periods and the period before; and the JSON and CSV made of them.
#include "ServerStore.h"
#include "server/console/StatsFormats.h"
#include "server/store/ConsoleStore.h"
#include "server/store/Stats.h"
#include "server/store/StatsCache.h"
#include "server/store/Store.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>
#include <map>
#include <set>
#include <thread>

namespace {

using server::console::ConsoleStore;
using server::console::Search;
using server::stats::Figures;
using server::stats::Tally;

// One visit as the test writes it: only what the figures read.
struct Given {
    QString date, arrival, leaving, number, name, unit, department, sender;
};

visit::VisitRecord recordOf(const Given &g, int n)
{
    visit::VisitRecord r;
    r.serial = g.date + QStringLiteral("-%1").arg(n, 8, 10, QLatin1Char('0'));
    r.date = g.date;
    r.arrival = g.arrival;
    r.leaving = g.leaving;
    r.name = g.name;
    r.organisation = g.unit;
    r.docNumber = g.number;
    r.department = g.department;
    return r;
}

class StatsStoreTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        if (!engine_.ready())
            GTEST_SKIP() << engine_.why();
        intake_ = std::make_unique<server::Store>(engine_.where());
        console_ = std::make_unique<ConsoleStore>(engine_.where());
    }

    void store(const std::vector<Given> &visits)
    {
        std::vector<server::Visit> batch;
        for (const Given &g : visits) {
            const int n = stored_++;
            batch.push_back({recordOf(g, n), QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha256),
                             QStringLiteral("2024-01-01T00:00:00.000Z"), g.sender});
        }
        intake_->commit(batch);
    }

    Figures compute(const QDate &from, const QDate &to, const QString &gate = {}, const QStringList &sameGate = {})
    {
        Search s;
        s.from = from;
        s.to = to;
        s.gate = gate;
        s.sameGate = sameGate;
        return server::stats::compute(*console_, s);
    }

    ServerStore engine_{GetParam()};
    std::unique_ptr<server::Store> intake_;
    std::unique_ptr<ConsoleStore> console_;
    int stored_ = 0;
};

const QString kLink = QStringLiteral("10.0.0.1:4000"); // the gate's link: its Gate is the address

// The rules on visits worked out by hand.
TEST_P(StatsStoreTest, VisitorsInsideAndStaysFollowTheRules)
{
    store({
        // Numbers written differently (a blank, a full-width digit) are one visitor.
        {"2024-05-01", "08:00:00", "10:00:00", "110101199001011234", "张三", "甲公司", "办公室", kLink},
        {"2024-05-02", "09:00:00", "09:30:30", "110101 19900101123４", "张三", "甲公司", "办公室", kLink},
        // Past midnight: left at 00:15 the next morning, 45 minutes.
        {"2024-05-01", "23:30:00", "00:15:00", "110101199202022345", "李四", "乙公司", "财务处", kLink},
        // No number: name and unit tell visitors apart.
        {"2024-05-01", "10:00:00", "未离开", "", "王五", "丙公司", "办公室", kLink},
        {"2024-05-02", "10:00:00", "", "", "王五", "丙公司", "办公室", kLink},
        {"2024-05-02", "11:00:00", "11:00:00", "", "王五", "丁公司", "", kLink},
        // Outside the period, and one of the period before.
        {"2024-05-03", "08:00:00", "09:00:00", "110101199303033456", "赵六", "甲公司", "办公室", kLink},
        {"2024-04-30", "08:00:00", "09:00:00", "110101199303033456", "赵六", "甲公司", "办公室", kLink},
    });
    const Figures f = compute(QDate(2024, 5, 1), QDate(2024, 5, 2));
    EXPECT_EQ(f.total, 6);
    EXPECT_EQ(f.visitors, 4); // 张三, 李四, 王五 of 丙公司, 王五 of 丁公司
    EXPECT_EQ(f.inside, 2);   // "未离开" and an empty leaving time
    EXPECT_EQ(f.staysKnown, 4);
    // 120, 30.5, 45 and 0 minutes: 195.5 / 4 rounds to 49.
    ASSERT_TRUE(f.averageStayMinutes && f.longestStayMinutes);
    EXPECT_EQ(*f.averageStayMinutes, 49);
    EXPECT_EQ(*f.longestStayMinutes, 120);
    EXPECT_EQ(f.previousTotal, 1);
    EXPECT_EQ(f.previousVisitors, 1);
    ASSERT_EQ(f.days.size(), 2u);
    EXPECT_EQ(f.days[0].visits, 3);
    EXPECT_EQ(f.days[1].visits, 3);
    EXPECT_EQ(f.days[1].previous, 1); // 2024-04-30, two days before
    EXPECT_EQ(f.days[0].previous, 0);
    // A visit without a department is in no department's tally.
    ASSERT_EQ(f.departments.size(), 2u);
    EXPECT_EQ(f.departments[0].name, QStringLiteral("办公室"));
    EXPECT_EQ(f.departments[0].visits, 4);
}

TEST_P(StatsStoreTest, APeriodWithoutVisitsHasEveryDayAndNoStays)
{
    store({{"2024-05-01", "08:00:00", "10:00:00", "110101199001011234", "张三", "甲公司", "办公室", kLink}});
    const Figures f = compute(QDate(2023, 2, 27), QDate(2023, 3, 2));
    EXPECT_EQ(f.total, 0);
    EXPECT_EQ(f.visitors, 0);
    ASSERT_EQ(f.days.size(), 4u); // 2023 has no 29 February
    EXPECT_EQ(f.days[2].date, QDate(2023, 3, 1));
    EXPECT_TRUE(f.gates.empty());
    EXPECT_EQ(f.staysKnown, 0);
    EXPECT_FALSE(f.averageStayMinutes);
    EXPECT_FALSE(f.longestStayMinutes);
    for (double h : f.hours)
        EXPECT_EQ(h, 0.0);
}

// --- A generated store against plain counts of the same visits --------------------------------

const QStringList kDepartments{"保卫处", "办公室", "财务处", "人事处", "后勤处", "技术部", "工会", "档案室", "党办", "信息中心", "车队", "食堂"};
const QStringList kUnits{"华北电力公司", "市供水公司", "第一建筑公司", "顺达物流", "市邮政局", "光明食品厂", "第二中学", "人民医院",
                         "燃气公司", "电信公司", "银行", "报社", ""};
// Two values of one gate (its link's address and its account's name), and a second gate.
const QString kEastAddress = QStringLiteral("10.0.0.1"), kEastName = QStringLiteral("东门"), kWestAddress = QStringLiteral("10.0.0.2");

quint32 mix(quint32 x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// 2024-02-20 to 2024-03-15, a few visits a day, none on 2024-03-03; repeated numbers, empty ones,
// visitors still inside, stays past midnight.
std::vector<Given> generated()
{
    std::vector<Given> out;
    for (QDate day(2024, 2, 20); day <= QDate(2024, 3, 15); day = day.addDays(1)) {
        if (day == QDate(2024, 3, 3))
            continue;
        const int n = 3 + int(mix(quint32(day.toJulianDay())) % 9);
        for (int i = 0; i < n; ++i) {
            const quint32 r = mix(quint32(day.toJulianDay()) * 31U + quint32(i));
            const QTime arrival = QTime(int(r % 24), int((r >> 5) % 60), int((r >> 11) % 60));
            QString leaving;
            switch ((r >> 17) % 5) {
            case 0: leaving = QStringLiteral("未离开"); break;
            case 1: leaving = arrival.addSecs(-int((r >> 20) % 3600) - 60).toString(QStringLiteral("HH:mm:ss")); break; // next day
            default: leaving = arrival.addSecs(int((r >> 20) % 7200)).toString(QStringLiteral("HH:mm:ss")); break;
            }
            const int who = int((r >> 3) % 20);
            const QString number = who < 6 ? QString() : QStringLiteral("1101011990%1").arg(who, 8, 10, QLatin1Char('0'));
            const QString sender = QStringList{kEastAddress + QStringLiteral(":4000"), kEastName, kWestAddress + QStringLiteral(":4000")}[int((r >> 9) % 3)];
            out.push_back({day.toString(Qt::ISODate), arrival.toString(QStringLiteral("HH:mm:ss")), leaving, number,
                           QStringLiteral("访客%1").arg(who % 8), kUnits[int((r >> 13) % 13)], kDepartments[int((r >> 23) % 12)], sender});
        }
    }
    return out;
}

int secondsOf(const QString &t) { return QTime(0, 0).secsTo(QTime::fromString(t, QStringLiteral("HH:mm:ss"))); }

std::vector<Tally> ranked(const std::map<QString, long long> &counts, std::size_t limit)
{
    std::vector<Tally> out;
    for (const auto &[name, n] : counts)
        out.push_back({name, n});
    std::stable_sort(out.begin(), out.end(), [](const Tally &a, const Tally &b) { return a.visits > b.visits; });
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

// The figures counted one visit at a time.
Figures counted(const std::vector<Given> &all, const QDate &from, const QDate &to, const QStringList &gates)
{
    Figures f;
    f.from = from;
    f.to = to;
    const qint64 length = from.daysTo(to) + 1;
    std::map<QDate, long long> byDay;
    std::set<QString> visitors, previousVisitors;
    std::map<QString, long long> byGate, byDepartment, byUnit;
    long long staySum = 0, longest = -1;
    for (const Given &g : all) {
        const QDate day = QDate::fromString(g.date, Qt::ISODate);
        const QString gate = g.sender.section(QLatin1Char(':'), 0, 0);
        if (day < from.addDays(-length) || day > to || (!gates.isEmpty() && !gates.contains(gate)))
            continue;
        byDay[day]++;
        const QString key = g.number.isEmpty() ? QStringLiteral("p") + g.name + QLatin1Char('\t') + g.unit : QStringLiteral("n") + g.number;
        if (day < from) {
            previousVisitors.insert(key);
            continue;
        }
        visitors.insert(key);
        f.total++;
        f.hours[std::size_t(g.arrival.left(2).toInt())] += 1.0 / double(length);
        f.weekdays[std::size_t(day.dayOfWeek() - 1)]++;
        byGate[gate]++;
        byDepartment[g.department]++;
        if (!g.unit.isEmpty())
            byUnit[g.unit]++;
        if (g.leaving == QStringLiteral("未离开")) {
            f.inside++;
            continue;
        }
        const int stay = (secondsOf(g.leaving) - secondsOf(g.arrival) + 86400) % 86400;
        f.staysKnown++;
        staySum += stay;
        longest = std::max<long long>(longest, stay);
    }
    for (QDate d = from; d <= to; d = d.addDays(1)) {
        f.days.push_back({d, byDay[d], byDay[d.addDays(-length)]});
        f.previousTotal += f.days.back().previous;
    }
    f.visitors = long(visitors.size());
    f.previousVisitors = long(previousVisitors.size());
    f.gates = ranked(byGate, 100);
    f.departments = ranked(byDepartment, 10);
    f.units = ranked(byUnit, 10);
    if (f.staysKnown) {
        f.averageStayMinutes = std::llround(double(staySum) / double(f.staysKnown) / 60.0);
        f.longestStayMinutes = std::llround(double(longest) / 60.0);
    }
    return f;
}

QString shown(const std::vector<Tally> &list)
{
    QStringList out;
    for (const Tally &t : list)
        out << QStringLiteral("%1=%2").arg(t.name).arg(t.visits);
    return out.join(QLatin1Char(' '));
}

void expectSame(const Figures &got, const Figures &want)
{
    EXPECT_EQ(got.total, want.total);
    EXPECT_EQ(got.previousTotal, want.previousTotal);
    EXPECT_EQ(got.visitors, want.visitors);
    EXPECT_EQ(got.previousVisitors, want.previousVisitors);
    EXPECT_EQ(got.inside, want.inside);
    ASSERT_EQ(got.days.size(), want.days.size());
    for (std::size_t i = 0; i < want.days.size(); ++i) {
        EXPECT_EQ(got.days[i].date, want.days[i].date);
        EXPECT_EQ(got.days[i].visits, want.days[i].visits) << want.days[i].date.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(got.days[i].previous, want.days[i].previous) << want.days[i].date.toString(Qt::ISODate).toStdString();
    }
    for (std::size_t h = 0; h < 24; ++h)
        EXPECT_NEAR(got.hours[h], want.hours[h], 1e-9) << "hour " << h;
    EXPECT_EQ(got.weekdays, want.weekdays);
    EXPECT_EQ(shown(got.gates), shown(want.gates));
    EXPECT_EQ(shown(got.departments), shown(want.departments));
    EXPECT_EQ(shown(got.units), shown(want.units));
    EXPECT_EQ(got.staysKnown, want.staysKnown);
    EXPECT_EQ(got.averageStayMinutes, want.averageStayMinutes);
    EXPECT_EQ(got.longestStayMinutes, want.longestStayMinutes);
}

TEST_P(StatsStoreTest, EveryFigureMatchesAPlainCount)
{
    const std::vector<Given> all = generated();
    store(all);
    struct Case {
        const char *what;
        QDate from, to;
        QString gate;
        QStringList sameGate;
        QStringList counted; // the Gate values the count takes
    };
    const Case cases[] = {
        {"every day, every gate", QDate(2024, 3, 1), QDate(2024, 3, 15), {}, {}, {}},
        {"one day", QDate(2024, 3, 4), QDate(2024, 3, 4), {}, {}, {}},
        {"one day without visits, the day before with", QDate(2024, 3, 3), QDate(2024, 3, 3), {}, {}, {}},
        {"edges included, 29 February", QDate(2024, 2, 29), QDate(2024, 3, 2), {}, {}, {}},
        {"a week starting before the first visit", QDate(2024, 2, 16), QDate(2024, 2, 22), {}, {}, {}},
        {"one gate's address only", QDate(2024, 2, 25), QDate(2024, 3, 10), kEastAddress, {}, {kEastAddress}},
        {"one gate under both its values", QDate(2024, 2, 25), QDate(2024, 3, 10), kEastAddress, {kEastName}, {kEastAddress, kEastName}},
        {"the other gate", QDate(2024, 3, 1), QDate(2024, 3, 15), kWestAddress, {}, {kWestAddress}},
        {"after the last visit, the period before with visits", QDate(2024, 3, 16), QDate(2024, 3, 20), {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Figures got = compute(c.from, c.to, c.gate, c.sameGate);
        EXPECT_EQ(got.from, c.from);
        EXPECT_EQ(got.to, c.to);
        EXPECT_EQ(got.gate, c.gate);
        expectSame(got, counted(all, c.from, c.to, c.counted));
    }
    // The generator is varied enough for the cases above to mean something.
    const Figures whole = compute(QDate(2024, 2, 20), QDate(2024, 3, 15));
    EXPECT_GT(whole.visitors, 10);
    EXPECT_LT(whole.visitors, whole.total);
    EXPECT_GT(whole.inside, 0);
    EXPECT_EQ(whole.departments.size(), 10u);
}

// The figures are kept by day in the server: after each change made behind the console's back (a
// gate's new visits, retention's deletes, a visit changed in place, a gate not seen before) they
// are still the plain count of what is stored, and a period reaching into days never read too.
TEST_P(StatsStoreTest, KeptFiguresFollowEveryChangeOfTheStore)
{
    std::vector<Given> all = generated();
    // Days no figure reads until the last check.
    const Given late{"2024-03-25", "09:00:00", "09:40:00", "110101199001019999", "访客9", "顺达物流", "车队", kWestAddress + QStringLiteral(":4000")};
    all.push_back(late);
    all.push_back({"2024-03-26", "10:00:00", "未离开", "", "访客9", "银行", "工会", kEastName});
    store(all);
    const QString kNewGate = QStringLiteral("10.0.0.7");
    struct Period {
        const char *what;
        QDate from, to;
        QString gate;
        QStringList sameGate, counted;
    };
    const Period periods[] = {
        {"every day", QDate(2024, 2, 20), QDate(2024, 3, 15), {}, {}, {}},
        {"one gate under both its values", QDate(2024, 3, 1), QDate(2024, 3, 15), kEastAddress, {kEastName}, {kEastAddress, kEastName}},
        {"a few days", QDate(2024, 3, 4), QDate(2024, 3, 7), {}, {}, {}},
        {"the new gate", QDate(2024, 3, 6), QDate(2024, 3, 6), kNewGate, {}, {kNewGate}},
    };
    auto expectCounted = [&](const char *after) {
        SCOPED_TRACE(after);
        for (const Period &p : periods) {
            SCOPED_TRACE(p.what);
            expectSame(compute(p.from, p.to, p.gate, p.sameGate), counted(all, p.from, p.to, p.counted));
        }
    };
    expectCounted("first read");
    auto run = [&](const QString &sql, const QStringList &params) {
        server::sql::Pool::Lease db(console_->pool());
        db->exec(sql, params);
    };
    auto serialOf = [&](std::size_t i) { return recordOf(all[i], int(i)).serial; };
    auto firstOn = [&](const char *date) {
        return std::size_t(std::find_if(all.begin(), all.end(), [&](const Given &g) { return g.date == QLatin1String(date); }) - all.begin());
    };

    const std::vector<Given> more{
        {"2024-03-04", "08:15:00", "08:45:00", "110101199001018888", "访客8", "市邮政局", "档案室", kWestAddress + QStringLiteral(":4000")},
        {"2024-03-04", "12:00:00", "未离开", "", "访客1", "第二中学", "档案室", kEastName},
    };
    store(more);
    all.insert(all.end(), more.begin(), more.end());
    expectCounted("visits added to a day read");

    // Changed in place, as a gate's later record of a visit changes it: a leaving time and a
    // department, and a visit moved to another day read already. (Serials are by position in the
    // first batch, which nothing has removed from yet.)
    const std::size_t changed = firstOn("2024-03-07"), moved = firstOn("2024-03-08");
    run(QStringLiteral("UPDATE visits SET Leavetime = ?, Vistaddr = ? WHERE Vid = ?"), {QStringLiteral("23:59:00"), QStringLiteral("信息中心"), serialOf(changed)});
    all[changed].leaving = QStringLiteral("23:59:00");
    all[changed].department = QStringLiteral("信息中心");
    run(QStringLiteral("UPDATE visits SET Vdate = ? WHERE Vid = ?"), {QStringLiteral("2024-03-06"), serialOf(moved)});
    all[moved].date = QStringLiteral("2024-03-06");
    expectCounted("visits changed in place");

    run(QStringLiteral("DELETE FROM visits WHERE Vdate = ? AND Gate = ?"), {QStringLiteral("2024-03-05"), kEastAddress});
    std::erase_if(all, [&](const Given &g) { return g.date == QLatin1String("2024-03-05") && g.sender.startsWith(kEastAddress + QLatin1Char(':')); });
    expectCounted("one gate's visits of a day deleted");

    store({{"2024-03-06", "07:00:00", "07:05:00", "110101199001017777", "访客7", "燃气公司", "食堂", kNewGate + QStringLiteral(":4000")}});
    all.push_back({"2024-03-06", "07:00:00", "07:05:00", "110101199001017777", "访客7", "燃气公司", "食堂", kNewGate + QStringLiteral(":4000")});
    expectCounted("a gate not seen before");

    // Days read and days never read in one period, and its period before.
    for (const auto &[from, to] : {std::pair{QDate(2024, 3, 10), QDate(2024, 3, 28)}, std::pair{QDate(2024, 3, 1), QDate(2024, 3, 31)}}) {
        SCOPED_TRACE(from.toString(Qt::ISODate).toStdString());
        const Figures got = compute(from, to);
        expectSame(got, counted(all, from, to, {}));
        // And what a store read afresh gives.
        ConsoleStore fresh(engine_.where());
        Search s;
        s.from = from;
        s.to = to;
        expectSame(got, server::stats::compute(fresh, s));
    }
    EXPECT_EQ(compute(QDate(2024, 3, 25), QDate(2024, 3, 25)).units.front().name, late.unit);
}

// Requests at once for the same days never read all get the same figures, read once for them all.
TEST_P(StatsStoreTest, ConcurrentRequestsForColdDaysAgree)
{
    const std::vector<Given> all = generated();
    store(all);
    const QDate from(2024, 2, 25), to(2024, 3, 15);
    std::vector<Figures> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = compute(from, to); });
    for (auto &t : threads)
        t.join();
    const Figures want = counted(all, from, to, {});
    for (const Figures &f : got)
        expectSame(f, want);
    EXPECT_EQ(console_->statsCache().storeReads(), 1);
    EXPECT_EQ(console_->statsCache().merges(), 1);
}

// A period's figures are merged once and given again until a visit of its days (or of the days
// before it, which it compares with) changes; a change elsewhere leaves them be. A Vdate value that
// is no date stays in its period's totals, read with the day it sorts after.
TEST_P(StatsStoreTest, KeptFiguresAreMergedAgainOnlyWhenTheirDaysChange)
{
    std::vector<Given> all = generated();
    all.push_back({"2023-06-01", "09:00:00", "10:00:00", "110101199001016666", "访客6", "旧单位", "档案室", kEastName});
    store(all);
    const server::stats::Cache &cache = console_->statsCache();
    const QDate from(2024, 3, 1), to(2024, 3, 15);
    const Figures first = compute(from, to);
    expectSame(compute(from, to), first);
    EXPECT_EQ(cache.merges(), 1);
    EXPECT_EQ(cache.storeReads(), 1);

    auto run = [&](const QString &sql, const QStringList &params) {
        server::sql::Pool::Lease db(console_->pool());
        db->exec(sql, params);
    };
    run(QStringLiteral("UPDATE visits SET Leavetime = ? WHERE Vdate = ?"), {QStringLiteral("23:00:00"), QStringLiteral("2023-06-01")});
    expectSame(compute(from, to), first);
    EXPECT_EQ(cache.merges(), 1) << "a change outside both periods";

    const auto onDay = std::find_if(all.begin(), all.end(), [](const Given &g) { return g.date == QLatin1String("2024-03-05"); });
    ASSERT_NE(onDay, all.end());
    run(QStringLiteral("UPDATE visits SET Vdate = ? WHERE Vid = ?"),
        {QStringLiteral("2024-03-0x"), recordOf(*onDay, int(onDay - all.begin())).serial}); // sorts after the 9th
    const Figures damaged = compute(from, to);
    EXPECT_EQ(cache.merges(), 2);
    EXPECT_EQ(cache.storeReads(), 2);
    EXPECT_EQ(damaged.total, first.total);
    EXPECT_EQ(damaged.days[4].visits, first.days[4].visits - 1);
    EXPECT_EQ(damaged.days[8].visits, first.days[8].visits);
    expectSame(compute(from, to), damaged);
    EXPECT_EQ(cache.merges(), 2);

    // The day before the period compares with: the previous total follows.
    run(QStringLiteral("DELETE FROM visits WHERE Vdate = ?"), {QStringLiteral("2024-02-20")});
    const Figures fewer = compute(from, to);
    EXPECT_EQ(cache.merges(), 3);
    const auto before = std::count_if(all.begin(), all.end(), [](const Given &g) { return g.date == QLatin1String("2024-02-20"); });
    EXPECT_EQ(fewer.previousTotal, first.previousTotal - before);
    EXPECT_EQ(fewer.total, first.total);
}

INSTANTIATE_TEST_SUITE_P(Stores, StatsStoreTest, ::testing::Values("sqlite", "postgres"), [](const auto &info) { return std::string(info.param); });

// --- JSON and CSV ------------------------------------------------------------------------------

Figures sample()
{
    Figures f;
    f.from = QDate(2024, 3, 4);
    f.to = QDate(2024, 3, 5);
    f.gate = QStringLiteral("东门");
    f.total = 5;
    f.previousTotal = 4;
    f.visitors = 3;
    f.previousVisitors = 2;
    f.inside = 1;
    f.days = {{QDate(2024, 3, 4), 2, 3}, {QDate(2024, 3, 5), 3, 1}};
    f.hours[8] = 1.0 / 3.0;
    f.hours[23] = 2.0;
    f.weekdays = {2, 3, 0, 0, 0, 0, 0};
    f.gates = {{QStringLiteral("东门"), 5}};
    f.departments = {{QStringLiteral("办公室"), 4}, {QStringLiteral("财务处"), 1}};
    f.units = {{QStringLiteral("=HYPERLINK(\"x\")"), 2}, {QStringLiteral("甲公司, \"总部\""), 1}};
    f.staysKnown = 4;
    f.averageStayMinutes = 49;
    f.longestStayMinutes = 120;
    return f;
}

TEST(StatsFormats, JsonHasTheServedShape)
{
    const QJsonObject o = QJsonDocument::fromJson(server::console::statsJson(sample())).object();
    Figures unknown = sample();
    unknown.staysKnown = 0;
    unknown.averageStayMinutes.reset();
    unknown.longestStayMinutes.reset();
    const QJsonObject none = QJsonDocument::fromJson(server::console::statsJson(unknown)).object();
    const QJsonArray days = o["days"].toArray(), hours = o["hours"].toArray(), weekdays = o["weekdays"].toArray();
    struct Case {
        const char *what;
        QJsonValue got, want;
    };
    const Case cases[] = {
        {"keys", QJsonArray::fromStringList(o.keys()),
         QJsonArray::fromStringList({"days", "departments", "from", "gate", "gates", "hours", "inside", "previous_total", "previous_visitors", "stay",
                                     "to", "total", "units", "visitors", "weekdays"})},
        {"total", o["total"], 5},
        {"previous_total", o["previous_total"], 4},
        {"visitors", o["visitors"], 3},
        {"previous_visitors", o["previous_visitors"], 2},
        {"inside", o["inside"], 1},
        {"from", o["from"], "2024-03-04"},
        {"to", o["to"], "2024-03-05"},
        {"gate", o["gate"], "东门"},
        {"a day", days[1], QJsonObject{{"date", "2024-03-05"}, {"visits", 3}, {"previous", 1}}},
        {"days", days.size(), 2},
        {"hours", hours.size(), 24},
        {"first hour", hours[0], QJsonObject{{"hour", 0}, {"visits", 0}}},
        {"an average hour", hours[8], QJsonObject{{"hour", 8}, {"visits", 0.33}}},
        {"last hour", hours[23], QJsonObject{{"hour", 23}, {"visits", 2}}},
        {"weekdays", weekdays.size(), 7},
        {"Monday first", weekdays[0], QJsonObject{{"weekday", 1}, {"visits", 2}}},
        {"Sunday last", weekdays[6], QJsonObject{{"weekday", 7}, {"visits", 0}}},
        {"gates", o["gates"], QJsonArray{QJsonObject{{"name", "东门"}, {"visits", 5}}}},
        {"departments", o["departments"], QJsonArray{QJsonObject{{"name", "办公室"}, {"visits", 4}}, QJsonObject{{"name", "财务处"}, {"visits", 1}}}},
        {"units", o["units"].toArray().size(), 2},
        {"stay", o["stay"], QJsonObject{{"average_minutes", 49}, {"longest_minutes", 120}, {"known", 4}}},
        {"stay unknown", none["stay"], QJsonObject{{"average_minutes", QJsonValue::Null}, {"longest_minutes", QJsonValue::Null}, {"known", 0}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(StatsFormats, CsvHasASectionPerChart)
{
    const QByteArray csv = server::console::statsCsv(sample());
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.last(), QString()); // every line ends with CRLF
    const QStringList want{
        R"c("总计","项目","本期","上期")c",
        R"c("总计","访问数",5,4)c",
        R"c("总计","访客数",3,2)c",
        R"c("总计","未离开",1,)c",
        R"c("每日","日期","访问数","上期")c",
        R"c("每日","2024-03-04",2,3)c",
        R"c("每日","2024-03-05",3,1)c",
        R"c("每小时(平均)","时","访问数",)c",
    };
    for (int i = 0; i < want.size(); ++i)
        EXPECT_EQ(lines.value(i), want[i]) << "line " << i;
    struct Case {
        const char *line;
    };
    // Lines further down, each once: averages to two decimals, Monday first, names quoted and a
    // would-be formula made inert, unknown values left empty.
    const Case further[] = {
        {R"c("每小时(平均)","8",0.33,)c"},   {R"c("每小时(平均)","23",2,)c"},  {R"c("星期","星期","访问数",)c"},
        {R"c("星期","星期一",2,)c"},          {R"c("星期","星期日",0,)c"},      {R"c("门岗","门岗","访问数",)c"},
        {R"c("门岗","东门",5,)c"},            {R"c("被访部门","部门","访问数",)c"}, {R"c("被访部门","办公室",4,)c"},
        {R"c("访客单位","单位","访问数",)c"}, {R"c("访客单位","'=HYPERLINK(""x"")",2,)c"}, {R"c("访客单位","甲公司, ""总部""",1,)c"},
        {R"c("停留","项目","数值",)c"},       {R"c("停留","平均(分钟)",49,)c"}, {R"c("停留","最长(分钟)",120,)c"},
        {R"c("停留","已知离开时间的访问",4,)c"},
    };
    for (const Case &c : further)
        EXPECT_EQ(lines.count(QString::fromUtf8(c.line)), 1) << c.line;
    // Each line has the four columns, outside quoted commas.
    for (const QString &l : lines.mid(0, lines.size() - 1)) {
        int commas = 0;
        bool quoted = false;
        for (QChar ch : l) {
            quoted ^= ch == QLatin1Char('"');
            commas += !quoted && ch == QLatin1Char(',');
        }
        EXPECT_EQ(commas, 3) << l.toStdString();
    }
    Figures unknown = sample();
    unknown.averageStayMinutes.reset();
    unknown.longestStayMinutes.reset();
    EXPECT_TRUE(QString::fromUtf8(server::console::statsCsv(unknown)).contains(QStringLiteral("\"停留\",\"平均(分钟)\",,\r\n")));
}

TEST(StatsFormats, GatesAreNamedAndOneGateIsOneEntry)
{
    const std::map<QString, QString> names{{"10.0.0.1", "东门"}, {"10.0.0.3", "东门"}, {"10.0.0.2", "西门"}};
    server::console::Viewer who;
    who.gateNames = &names;
    Figures f;
    f.gates = {{"10.0.0.2", 6}, {"10.0.0.1", 3}, {"东门", 2}, {"10.0.0.3", 1}, {"10.0.0.9", 6}};
    server::console::nameGates(f, who);
    EXPECT_EQ(shown(f.gates), QStringLiteral("10.0.0.9=6 东门=6 西门=6"));
}

} // namespace
