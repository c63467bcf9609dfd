#include "Ratios.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace ratios {

namespace {
struct Pair {
    std::string subject, baseline;
    double limit;
    bool faster;
    std::string allowance; // a benchmark whose time is added to the baseline's share; may be empty
};
std::vector<Pair> &pairs()
{
    static std::vector<Pair> p;
    return p;
}
} // namespace

void atMost(const std::string &subject, const std::string &baseline, double limit) { pairs().push_back({subject, baseline, limit, false, {}}); }
void atMostPlus(const std::string &subject, const std::string &baseline, double limit, const std::string &allowance)
{
    pairs().push_back({subject, baseline, limit, false, allowance});
}
void fasterBy(const std::string &subject, const std::string &baseline, double limit) { pairs().push_back({subject, baseline, limit, true, {}}); }

namespace {
bool allMet_ = true;
}
bool allMet() { return allMet_; }

// Collects the mean time of every benchmark while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // With repetitions the mean stands for the benchmark; otherwise its single run does. Of
        // the repetitions only those that errored are shown (the aggregates follow), and an error
        // in any of them counts: the mean of the others would hide it.
        std::vector<Run> shown;
        for (const Run &r : runs) {
            const std::string &name = r.run_name.function_name;
            ran_.insert(name);
            if (r.error_occurred)
                errors_.emplace(name, r.error_message);
            else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean")
                means_[name] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration)
                times_[name] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate || r.error_occurred || r.repetitions <= 1)
                shown.push_back(r);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto &[name, mean] : means_)
            times_[name] = mean;
        // `make bench` sums the verdicts of all its programs from this file.
        FILE *tally = nullptr;
        if (const char *path = std::getenv("GATE_BENCH_TALLY"); path && *path)
            tally = std::fopen(path, "a");
        for (const Pair &p : pairs()) {
            std::vector<std::string> members{p.subject, p.baseline};
            if (!p.allowance.empty())
                members.push_back(p.allowance);
            bool anyRan = false;
            for (const std::string &m : members)
                anyRan = anyRan || ran_.count(m);
            if (!anyRan)
                continue; // left out by a filter
            const std::string plus = p.allowance.empty() ? std::string() : " (+ " + p.allowance + ")";
            std::string why;
            for (const std::string &m : members) {
                if (const auto e = errors_.find(m); e != errors_.end())
                    why += (why.empty() ? "" : "; ") + m + ": " + e->second;
                else if (!times_.count(m))
                    why += (why.empty() ? "" : "; ") + m + ": not run";
            }
            const char *verdict = "met";
            if (!why.empty()) {
                verdict = "errored";
                std::printf("RATIO %-40s %s %-32s  target %s %.2fx%s  ERRORED (%s)\n", p.subject.c_str(), p.faster ? "faster than" : "vs",
                            p.baseline.c_str(), p.faster ? ">=" : "<=", p.limit, plus.c_str(), why.c_str());
            } else {
                const double a = p.allowance.empty() ? 0.0 : times_[p.allowance];
                const double s = times_[p.subject] - a, b = times_[p.baseline];
                const double ratio = p.faster ? b / s : s / b;
                const bool met = p.faster ? ratio >= p.limit : ratio <= p.limit;
                verdict = met ? "met" : "missed";
                std::printf("RATIO %-40s %s %-32s %8.2fx  target %s %.2fx%s  %s\n", p.subject.c_str(), p.faster ? "faster than" : "vs",
                            p.baseline.c_str(), ratio, p.faster ? ">=" : "<=", p.limit, plus.c_str(), met ? "met" : "MISSED");
            }
            allMet_ = allMet_ && std::string(verdict) == "met";
            if (tally)
                std::fprintf(tally, "%s %s %s\n", verdict, p.subject.c_str(), p.baseline.c_str());
        }
        std::fflush(stdout);
        if (tally)
            std::fclose(tally);
    }

private:
    std::map<std::string, double> times_, means_;
    std::map<std::string, std::string> errors_; // the first error of each benchmark
    std::set<std::string> ran_;
};

} // namespace ratios

benchmark::BenchmarkReporter *makeRatioReporter() { return new ratios::RatioReporter; }
