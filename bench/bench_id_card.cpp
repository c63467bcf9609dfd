// Reading identity-card fronts: accuracy over generated cards, and time from picture to proposal.
//
// Accuracy: for each degradation (scan-clean, 300 and 150 dpi, rotated, blurred, JPEG 40, uneven
// light, glare, photo) GATE_BENCH_CARDS seeded cards (default 200), once in our printing and once
// in the held-out printing the reader was not adjusted to. Per field the share read exactly, the
// character accuracy of 住址 (1 - edit distance / length, over all cards), and the share of numbers
// read wrong that still pass the check character (the dangerous kind). Printed as a table after the
// run with the goals beside: number and name exact >= 99% clean / >= 95% degraded, 住址 characters
// >= 97%, wrong-but-valid numbers < 0.1%. The cards are spread over up to four threads, each with a
// reader of its own. A card costs about 0.75 s of processor time (drawing it and reading it), so the
// default run (3,600 cards) takes about 25 minutes on two free cores and 12 on four;
// GATE_BENCH_CARDS=20 about 3 minutes, and --benchmark_filter=ReadCard leaves the accuracy out.
//
// Time: the median from a PNG in memory to the fields read (300 dpi scans and photos), against a
// bare baseline of the same decode plus one raw Tesseract recognition of the number line alone; the
// median is printed beside the goal of 1 s. The first read after a reader is made is measured on
// its own, with the making of the reader beside it.
#include "CardPictures.h"
#include "Ratios.h"

#include "data/CertCode.h"
#include "idcard/CardReader.h"

#include <QBuffer>
#include <QDate>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <tesseract/baseapi.h>
#include <thread>
#include <vector>

namespace {

using cards::Degradation;
using idcard::Field;

int cardsPerSet()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("GATE_BENCH_CARDS", &ok);
    return ok && n > 0 ? n : 200;
}

// Seeds apart from the few make_cards writes by default, so the figures are not those of cards
// looked at while writing the reader.
constexpr quint32 kOurSeeds = 10001, kHeldOutSeeds = 900001, kTimingSeeds = 20001;

struct Tally {
    int pictures = 0, errors = 0, wrongButValid = 0;
    std::array<int, idcard::kFieldCount> exact{};
    long long addressChars = 0, addressDistance = 0;

    void add(const cards::Person &p, const idcard::CardReading &r)
    {
        ++pictures;
        if (!r.error.isEmpty()) {
            ++errors;
            addressChars += p.address.size();
            addressDistance += p.address.size();
            return;
        }
        const QString truth[] = {p.name, p.sex, p.nation, p.birth.toString(Qt::ISODate), p.address, p.number};
        for (int f = 0; f < idcard::kFieldCount; ++f)
            exact[std::size_t(f)] += r.fields[std::size_t(f)].text == truth[f];
        addressChars += p.address.size();
        addressDistance += std::min<qsizetype>(cards::editDistance(r[Field::Address].text, p.address), p.address.size());
        const QString number = r[Field::Number].text;
        if (number != p.number && certcode::check(QStringLiteral("身份证"), number, QDate::currentDate())
                                      == certcode::Reason::None)
            ++wrongButValid;
    }
    void merge(const Tally &o)
    {
        pictures += o.pictures;
        errors += o.errors;
        wrongButValid += o.wrongButValid;
        for (std::size_t f = 0; f < exact.size(); ++f)
            exact[f] += o.exact[f];
        addressChars += o.addressChars;
        addressDistance += o.addressDistance;
    }
    double rate(Field f) const { return pictures ? double(exact[std::size_t(f)]) / pictures : 0; }
    double addressAccuracy() const { return addressChars ? 1.0 - double(addressDistance) / double(addressChars) : 0; }
};

// The table printed after the run, in the order the sets ran.
struct Row {
    std::string set;
    bool clean;
    Tally tally;
};
std::vector<Row> &rows()
{
    static std::vector<Row> r;
    return r;
}

void printTable()
{
    if (rows().empty())
        return;
    std::printf("\nACCURACY over generated cards (exact-match share per field; 住址 also per character)\n");
    std::printf("%-24s %5s %6s %6s %6s %6s %6s %6s %7s %6s %8s  %s\n", "set", "cards", "error", "name", "sex", "nation",
                "birth", "addr", "addr-ch", "number", "wrongOK", "goals: name/number, addr-ch, wrongOK");
    for (const Row &row : rows()) {
        const Tally &t = row.tally;
        const double goal = row.clean ? 0.99 : 0.95;
        const double wrongValid = t.pictures ? double(t.wrongButValid) / t.pictures : 0;
        const bool met = t.rate(Field::Name) >= goal && t.rate(Field::Number) >= goal && t.addressAccuracy() >= 0.97
            && wrongValid < 0.001;
        std::printf("%-24s %5d %6.3f %6.3f %6.3f %6.3f %6.3f %6.3f %7.4f %6.3f %8.4f  >=%.2f, >=0.97, <0.001  %s\n",
                    row.set.c_str(), t.pictures, t.pictures ? double(t.errors) / t.pictures : 0, t.rate(Field::Name),
                    t.rate(Field::Sex), t.rate(Field::Nation), t.rate(Field::Birth), t.rate(Field::Address),
                    t.addressAccuracy(), t.rate(Field::Number), wrongValid, goal, met ? "met" : "MISSED");
    }
    std::fflush(stdout);
}

// Reads `n` cards of one set, spread over threads with a reader each (the reader is for one thread).
void BM_Accuracy(benchmark::State &state, Degradation degradation, bool heldOut)
{
    const int n = cardsPerSet();
    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    Tally total;
    for (auto _ : state) {
        std::mutex lock;
        std::vector<std::thread> workers;
        for (int w = 0; w < threads; ++w) {
            workers.emplace_back([&, w] {
                idcard::CardReader reader;
                Tally mine;
                for (int i = w; i < n; i += threads) {
                    const quint32 seed = (heldOut ? kHeldOutSeeds : kOurSeeds) + quint32(i);
                    const cards::Person person = cards::person(seed);
                    const cards::Style style = heldOut ? cards::heldOutStyle(seed) : cards::ourStyle(seed);
                    const QImage picture = cards::degrade(cards::front(person, style, seed), degradation, seed);
                    mine.add(person, reader.read(picture));
                }
                const std::lock_guard<std::mutex> hold(lock);
                total.merge(mine);
            });
        }
        for (std::thread &t : workers)
            t.join();
    }
    const bool clean = degradation == Degradation::ScanClean || degradation == Degradation::Dpi300;
    state.counters["cards"] = total.pictures;
    state.counters["number_exact"] = total.rate(Field::Number);
    state.counters["name_exact"] = total.rate(Field::Name);
    state.counters["address_chars"] = total.addressAccuracy();
    state.counters["goal_exact"] = clean ? 0.99 : 0.95;
    rows().push_back({(heldOut ? "held-out " : "ours ") + cards::degradationName(degradation).toStdString(), clean, total});
    static const bool once = (std::atexit(printTable), true);
    (void)once;
}


// The pictures timed: 300 dpi scans and photos, encoded as the desk receives them.
struct Sample {
    QByteArray png;
    QRect numberLine; // in the picture's pixels, for the baseline's raw recognition
};
const std::vector<Sample> &samples()
{
    static const std::vector<Sample> s = [] {
        std::vector<Sample> out;
        for (quint32 i = 0; i < 12; ++i) {
            const quint32 seed = kTimingSeeds + i;
            const Degradation d = i % 3 == 2 ? Degradation::Photo : Degradation::Dpi300;
            QPolygonF corners;
            const QImage picture = cards::degrade(cards::front(cards::person(seed), cards::ourStyle(seed), seed), d, seed, &corners);
            // The number line lies 43-50 mm down and 27-82 mm across the card.
            const QPointF x = (corners.at(1) - corners.at(0)) / cards::kCardWidthMm;
            const QPointF y = (corners.at(3) - corners.at(0)) / cards::kCardHeightMm;
            const QPolygonF line{corners.at(0) + 27 * x + 43 * y, corners.at(0) + 82 * x + 43 * y,
                                 corners.at(0) + 82 * x + 50 * y, corners.at(0) + 27 * x + 50 * y};
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            out.push_back({png, line.boundingRect().toAlignedRect()});
        }
        return out;
    }();
    return s;
}

void timings(benchmark::State &state, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? -1 : ms[ms.size() / 2];
    state.counters["max_ms"] = ms.empty() ? -1 : ms.back();
    state.counters["target_median_ms"] = 1000;
}

void BM_ReadCard_Reader(benchmark::State &state)
{
    const std::vector<Sample> &pictures = samples();
    idcard::CardReader reader;
    reader.read(QImage::fromData(pictures.front().png)); // the first read is measured on its own below
    std::vector<double> ms;
    std::size_t i = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const idcard::CardReading r = reader.read(QImage::fromData(pictures[i++ % pictures.size()].png));
        benchmark::DoNotOptimize(r.fields[0].text.size());
        const double took = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(took / 1000);
        ms.push_back(took);
    }
    timings(state, ms);
}
BENCHMARK(BM_ReadCard_Reader)->Iterations(24)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReadCard_RawNumberLine(benchmark::State &state)
{
    const std::vector<Sample> &pictures = samples();
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        state.SkipWithError("the eng recognition model is not installed");
        return;
    }
    api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    std::vector<double> ms;
    std::size_t i = 0;
    for (auto _ : state) {
        const Sample &sample = pictures[i++ % pictures.size()];
        QElapsedTimer timer;
        timer.start();
        const QImage line = QImage::fromData(sample.png).copy(sample.numberLine).convertToFormat(QImage::Format_Grayscale8);
        api.SetImage(line.constBits(), line.width(), line.height(), 1, int(line.bytesPerLine()));
        const std::unique_ptr<char[]> text(api.GetUTF8Text());
        benchmark::DoNotOptimize(text.get());
        const double took = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(took / 1000);
        ms.push_back(took);
    }
    timings(state, ms);
    api.End();
}
BENCHMARK(BM_ReadCard_RawNumberLine)->Iterations(24)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first read of a new reader, which may pay for what the models load lazily; making the
// reader (loading the models) is printed beside it.
void BM_ReadCard_FirstAfterConstruction(benchmark::State &state)
{
    const std::vector<Sample> &pictures = samples();
    double constructMs = 0;
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        idcard::CardReader reader;
        constructMs = std::max(constructMs, double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const idcard::CardReading r = reader.read(QImage::fromData(pictures[ms.size() % pictures.size()].png));
        benchmark::DoNotOptimize(r.fields[0].text.size());
        const double took = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(took / 1000);
        ms.push_back(took);
    }
    timings(state, ms);
    state.counters["max_construct_ms"] = constructMs;
}
BENCHMARK(BM_ReadCard_FirstAfterConstruction)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The reader finds the card, straightens it and reads six fields where the baseline reads one line
// with one model: what it adds is the other recognitions, mostly short, and the finding. Names are
// read by up to three models; a card whose first name readings disagree has its name read in up to
// 36 renderings, which the mean here includes. Measured 8.6x on a quiet machine (median 249 ms
// against the goal of 1 s); about 4x before names were voted on.
RATIO_AT_MOST(BM_ReadCard_Reader, BM_ReadCard_RawNumberLine, 10.0);

// After the timings, which are quick: the accuracy sets take most of the run.
const bool kAccuracyRegistered = [] {
    for (const bool heldOut : {false, true})
        for (const Degradation d : cards::kAllDegradations)
            benchmark::RegisterBenchmark(("BM_Accuracy/" + std::string(heldOut ? "held-out/" : "ours/")
                                          + cards::degradationName(d).toStdString()).c_str(),
                                         BM_Accuracy, d, heldOut)
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
    return true;
}();

} // namespace
