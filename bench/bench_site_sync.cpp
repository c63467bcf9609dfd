// From "登记" at a desk to the visitor on the console's 在场 list: the desk's visit list writes the
// registration and its event, its link sends it, and the console's JSON is asked every 10 ms until
// the visitor is there. The median of 20 is printed beside the target of 2 s. The bare baseline
// registers the same way without [SYNC] (the journal's write alone) and posts the same event
// straight to the server by hand, then polls the same: the ratio is what the desk's outbox and
// link add.
#include "Installation.h"
#include "Ratios.h"
#include "ServerProcess.h"

#include "data/Outbox.h"
#include "model/GateEvents.h"
#include "model/VisitList.h"
#include "sync/GateLink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <memory>
#include <vector>

namespace {

constexpr int kRuns = 20;

QString serverCommand(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(kVisitServer, args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A real server on SQLite with a gate account and an officer signed in to its console.
struct Site {
    QTemporaryDir dir;
    QStringList store{QStringLiteral("--db"), dir.filePath(QStringLiteral("visits.db"))};
    QString token = serverCommand(store + QStringList{QStringLiteral("--add-gate"), QStringLiteral("东门")});
    QString user = serverCommand(store + QStringList{QStringLiteral("--add-user"), QStringLiteral("boss"), QStringLiteral("--role"), QStringLiteral("officer")},
                                 "officer-pw\n");
    ServerProcess server{store, {QStringLiteral("--http"), QStringLiteral("0")}};
    httplib::Client console{"127.0.0.1", server.consolePort()};
    std::string cookie;

    Site()
    {
        auto in = console.Post("/api/login", httplib::Params{{"name", "boss"}, {"password", "officer-pw"}});
        if (in && in->status == 200) {
            const std::string set = in->get_header_value("Set-Cookie");
            cookie = set.substr(0, set.find(';'));
        }
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.consolePort()); }

    bool inside(const QString &name)
    {
        auto r = console.Get("/api/onsite", httplib::Headers{{"Cookie", cookie}});
        if (!r || r->status != 200)
            return false;
        const QJsonArray visitors = QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object().value(QStringLiteral("visitors")).toArray();
        return std::any_of(visitors.begin(), visitors.end(),
                           [&](const QJsonValue &v) { return v.toObject().value(QStringLiteral("name")).toString() == name; });
    }
    // Milliseconds until `name` is on the list, asking every 10 ms; -1 after 10 s.
    double waitInside(const QString &name, const QElapsedTimer &since)
    {
        while (since.elapsed() < 10000) {
            if (inside(name))
                return double(since.nsecsElapsed()) / 1e6;
            QThread::msleep(10);
        }
        return -1;
    }
};

VisitEntry visitor(int n)
{
    VisitEntry e;
    const QDateTime now = QDateTime::currentDateTime();
    e.set(visitfields::Serial, now.toString(QStringLiteral("yyyyMMddHHmmss")) + QString::number(n));
    e.set(visitfields::Date, now.toString(QStringLiteral("yyyy-MM-dd")));
    e.set(visitfields::Arrival, now.toString(QStringLiteral("HH:mm:ss")));
    e.set(visitfields::Name, QStringLiteral("访客%1").arg(n));
    return e;
}

void report(benchmark::State &state, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? -1 : ms[ms.size() / 2];
    state.counters["max_ms"] = ms.empty() ? -1 : ms.back();
    state.counters["target_median_ms"] = 2000;
}

void BM_RegisterToOnSite_Desk(benchmark::State &state)
{
    Site site;
    Installation desk;
    Outbox::ensureTable(kDataDir);
    GateEvents events(GateEvents::Source{[] { return true; }, [] { return QStringLiteral("值班员"); }, [] { return QDateTime::currentDateTime(); }});
    VisitList list;
    list.setEvents(&events);
    GateLink link(gatelink::Settings{site.url(), site.token, 1, {}, {}});
    QObject::connect(&events, &GateEvents::eventsAdded, &link, &GateLink::wake);
    link.start();
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const VisitEntry e = visitor(n++);
        QElapsedTimer since;
        since.start();
        list.add(e); // what "登记" does to the list: the journal and the event in one transaction
        const double took = site.waitInside(e[visitfields::Name], since);
        state.SetIterationTime(took / 1000);
        if (took >= 0)
            ms.push_back(took);
    }
    report(state, ms);
}
BENCHMARK(BM_RegisterToOnSite_Desk)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RegisterToOnSite_PostByHand(benchmark::State &state)
{
    Site site;
    Installation desk;
    VisitList list;
    httplib::Client gate("127.0.0.1", site.server.consolePort());
    gate.set_bearer_token_auth(site.token.toStdString());
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const VisitEntry e = visitor(n);
        const QJsonObject event{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                {"seq", ++n},
                                {"kind", "registered"},
                                {"at", QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
                                {"guard", QStringLiteral("值班员")},
                                {"visit", gateevents::visitObject(e)}};
        const std::string body = QJsonDocument(QJsonObject{{"events", QJsonArray{event}}}).toJson(QJsonDocument::Compact).toStdString();
        QElapsedTimer since;
        since.start();
        list.add(e);
        gate.Post("/api/gate/events", body, "application/json");
        const double took = site.waitInside(e[visitfields::Name], since);
        state.SetIterationTime(took / 1000);
        if (took >= 0)
            ms.push_back(took);
    }
    report(state, ms);
}
BENCHMARK(BM_RegisterToOnSite_PostByHand)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
// The link wakes at once on a new event; its own share is a thread hop and one more call.
RATIO_AT_MOST(BM_RegisterToOnSite_Desk, BM_RegisterToOnSite_PostByHand, 3.0);

} // namespace
