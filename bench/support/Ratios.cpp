#include "Ratios.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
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

void atMost(const std::string &subject, const std::string &baseline, double limit) { pairs().push_back({subject, baseline, limit, false}); }
void atMostPlus(const std::string &subject, const std::string &baseline, double limit, const std::string &allowance)
{
    pairs().push_back({subject, baseline, limit, false, allowance});
}
void fasterBy(const std::string &subject, const std::string &baseline, double limit) { pairs().push_back({subject, baseline, limit, true}); }

// Collects the mean time of every benchmark while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        // With repetitions the mean stands for the benchmark; otherwise its single run does.
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean")
                means_[r.run_name.function_name] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration)
                times_[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto &[name, mean] : means_)
            times_[name] = mean;
        for (const Pair &p : pairs()) {
            if (!times_.count(p.subject) || !times_.count(p.baseline) || (!p.allowance.empty() && !times_.count(p.allowance)))
                continue;
            const double a = p.allowance.empty() ? 0.0 : times_[p.allowance];
            const double s = times_[p.subject] - a, b = times_[p.baseline];
            const double ratio = p.faster ? b / s : s / b;
            const bool met = p.faster ? ratio >= p.limit : ratio <= p.limit;
            const std::string plus = p.allowance.empty() ? std::string() : " (+ " + p.allowance + ")";
            std::printf("RATIO %-40s %s %-32s %8.2fx  target %s %.2fx%s  %s\n", p.subject.c_str(), p.faster ? "faster than" : "vs",
                        p.baseline.c_str(), ratio, p.faster ? ">=" : "<=", p.limit, plus.c_str(), met ? "met" : "MISSED");
        }
    }

private:
    std::map<std::string, double> times_, means_;
};

} // namespace ratios

benchmark::BenchmarkReporter *makeRatioReporter() { return new ratios::RatioReporter; }
