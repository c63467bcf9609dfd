// The on-site list for 500 visitors inside, from the press of the button until its first page is
// painted, against painting the same page and committing one audit row by bare means in the same run.
#include "FirstPage.h"
#include "Installation.h"
#include "Ratios.h"
#include "ScriptedPlatform.h"

#include "data/CipherDb.h"
#include "data/OwnTables.h"
#include "desk/Main.h"
#include "model/VisitEntry.h"
#include "model/VisitJournal.h"
#include "desktop/Fonts.h"
#include "session/DeskSession.h"

#include <QPainter>
#include <QScreen>
#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

// Both benchmarks draw on the same visitors made by visitor(). The first writes 500 of them to the
// visit journal, restores them into the main form and times the on-site button with
// FirstPageWatch, which the platform's modal hook feeds. The second paints the first 33 of them
// straight onto an image and commits one audit row each round. The ratio line at the end sets the
// first against the second within one run.
constexpr int kVisitors = 500;
// The baseline draws this many rows of kColumns cells: 33 × 9 = 297 texts, besides the title and
// the captions.
constexpr int kRowsOnFirstPage = 33;
constexpr int kColumns = 9;

QStringList visitor(int i)
{
    // Arrivals are 37 s apart from 07:00, so each serial differs. Visitor 499 arrives at 07:00 +
    // 18,463 s = 12:07:43, still on the same day.
    const QTime arrival = QTime(7, 0).addSecs(i * 37);
    const QString values[entry::kLines] = {
        QStringLiteral("2026-12-12-") + arrival.toString(QStringLiteral("HH-mm-ss")),
        QStringLiteral("2026-12-12"),
        QStringLiteral("男"),
        QStringLiteral("华北电力公司%1").arg(i % 40),
        QStringLiteral("身份证"),
        QStringLiteral("1101011990%1").arg(i, 8, 10, QLatin1Char('0')),
        QStringLiteral("京A%1").arg(10000 + i),
        QStringLiteral("李四"),
        QStringLiteral("王五"),
        QStringLiteral("保卫处"),
        QStringLiteral("送货"),
        QString(),
        arrival.toString(QStringLiteral("HH:mm:ss")),
        entry::kNotLeft,
        QString(),
    };
    // The name line comes first, so entry line n sits at texts[1 + n]; the raw benchmark's 1 +
    // offsets rely on this.
    QStringList texts{entry::kNameLabel + QStringLiteral("访客%1").arg(i)};
    for (int line = 0; line < entry::kLines; ++line)
        texts << entry::lineText(line, values[line]);
    return texts;
}

void BM_OnSiteList500_FirstPage(benchmark::State &state)
{
    Installation inst;
    std::vector<QStringList> list;
    for (int i = 0; i < kVisitors; ++i)
        list.push_back(visitor(i));
    // This runs before the form is made and RestoreVisitList is called, so all 500 visitors are in
    // place before the timed loop.
    VisitJournal().write(list);
    ScriptedPlatform platform;
    DeskSession session{platform};
    session.signIn(SignedInUser::fromRow(QStringLiteral("qocmswgp"), QStringLiteral("系统管理员")));
    Tmainform mainform(platform, session);
    mainform.RestoreVisitList();

    FirstPageWatch watch;
    platform.onModal = watch.onModal();
    for (auto _ : state) {
        watch.start();
        mainform.OnSiteButtonClick();
        // A click that shows nothing would otherwise record a meaningless time, so the run stops
        // with an error instead.
        if (!watch.shown()) {
            state.SkipWithError("the list was not shown");
            break;
        }
        // Only the watch's span counts, because the benchmark is registered with UseManualTime.
        state.SetIterationTime(watch.seconds());
    }
    state.counters["visitors"] = kVisitors;
    state.counters["pages"] = watch.pages();
}
BENCHMARK(BM_OnSiteList500_FirstPage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// What the list cannot do without: the same page's texts drawn straight onto an A4 image at the
// screen's resolution (the title, nine captions and 33 rows of nine cells), and one row committed
// to the audit log by a bare INSERT on a connection opened for it, since the desk records the list
// before it shows it.
void BM_OnSiteList500_RawPaintAndLogRow(benchmark::State &state)
{
    Installation inst;
    const QString logPath = owntables::audit().path(QStringLiteral("gdata"));
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    // A4 is 210 × 297 mm. At 96 dpi that is int(793.7) = 793 by int(1122.5) = 1122 pixels, and mm
    // is 3.78 pixels.
    const QSize size(int(210 / 25.4 * dpi), int(297 / 25.4 * dpi));
    const double mm = dpi / 25.4;
    std::vector<QStringList> rows;
    for (int i = 0; i < kRowsOnFirstPage; ++i) {
        const QStringList v = visitor(i);
        // The cells follow the captions' order: number, name, unit, companion, department, host,
        // arrival, plate, document number.
        rows.push_back({QString::number(i + 1), entry::nameValue(v[0]), entry::lineValue(v[1 + entry::Organisation], entry::Organisation),
                        QStringLiteral("李四"), QStringLiteral("保卫处"), QStringLiteral("王五"),
                        QStringLiteral("2026-12-12 ") + entry::lineValue(v[1 + entry::Arrival], entry::Arrival),
                        entry::lineValue(v[1 + entry::Plate], entry::Plate), entry::lineValue(v[1 + entry::DocNumber], entry::DocNumber)});
    }
    const QFont font = fonts::songPoints(10);
    const QStringList captions{"序号", "访客姓名", "访客单位", "随访人员", "被访部门", "被访人", "来访时间", "车牌号", "证件号码"};
    for (auto _ : state) {
        QImage image(size, QImage::Format_RGB32);
        // At 96 dpi this is int(3779.5) = 3779 dots per meter.
        image.setDotsPerMeterX(int(dpi / 0.0254));
        image.setDotsPerMeterY(int(dpi / 0.0254));
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        p.setFont(font);
        p.drawText(QPointF(92 * mm, 10 * mm), QStringLiteral("在场人员名单"));
        for (int c = 0; c < kColumns; ++c)
            p.drawText(QPointF((11 + 20 * c) * mm, 28 * mm), captions[c]);
        // The rows start at 36 mm and are 7.67 mm apart, so row 33 lies at 36 + 7.67 × 32 ≈ 281
        // mm, inside the 297 mm page. The ninth column lies at 171 mm.
        for (int r = 0; r < kRowsOnFirstPage; ++r)
            for (int c = 0; c < kColumns; ++c)
                p.drawText(QPointF((11 + 20 * c) * mm, (36 + 7.67 * r) * mm), rows[std::size_t(r)][c]);
        p.end();
        benchmark::DoNotOptimize(image);
        // The connection is opened inside the loop, so every round pays for the keyed open as well
        // as the INSERT.
        sqlite3 *log = cipher::openExisting(logPath, kTablePassword);
        {
            // The inner block ends the statement's life before cipher::close runs on its
            // connection.
            Statement insert(log, QStringLiteral("INSERT INTO audit (At, User, Action, Detail, Hash) VALUES (?, ?, ?, ?, ?)"), logPath);
            insert.bind(1, QStringLiteral("2026-12-12 09:30:00")).bind(2, QStringLiteral("qocmswgp")).bind(3, QStringLiteral("x"));
            insert.bind(4, QStringLiteral("500")).bind(5, QStringLiteral("0"));
            insert.step();
        }
        cipher::close(log);
    }
}
BENCHMARK(BM_OnSiteList500_RawPaintAndLogRow)->Unit(benchmark::kMillisecond);
RATIO_AT_MOST(BM_OnSiteList500_FirstPage, BM_OnSiteList500_RawPaintAndLogRow, 4.0);

} // namespace
