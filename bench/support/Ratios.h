#pragma once
// Benchmarks report ratios against a bare baseline measured in the same run. A benchmark file
// declares its pairs; after the run every pair is printed with its target and verdict.
#include <string>

namespace ratios {
// subject/baseline of the mean real time per iteration must be at most `atMost`.
void atMost(const std::string &subject, const std::string &baseline, double atMost);
// subject must be at most `atMost` times baseline plus the whole time of `allowance` (work both
// sides of a pair cannot share, measured alone); the ratio printed is (subject - allowance)/baseline.
void atMostPlus(const std::string &subject, const std::string &baseline, double atMost, const std::string &allowance);
// baseline/subject (how many times faster the subject is) must be at least `atLeast`.
void fasterBy(const std::string &subject, const std::string &baseline, double atLeast);
// After the run: whether every pair printed was met (none missed, none with a benchmark that
// errored or did not run). Each verdict is also appended to the file $GATE_BENCH_TALLY names.
bool allMet();
} // namespace ratios

// Registers a declaration at static-initialisation time: RATIO_AT_MOST(BM_A, BM_B, 1.3);
#define GATE_RATIO_CAT2(a, b) a##b
#define GATE_RATIO_CAT(a, b) GATE_RATIO_CAT2(a, b)
#define RATIO_AT_MOST(subject, baseline, limit) \
    static const int GATE_RATIO_CAT(ratio_, __LINE__) = (ratios::atMost(#subject, #baseline, limit), 0)
#define RATIO_AT_MOST_PLUS(subject, baseline, limit, allowance) \
    static const int GATE_RATIO_CAT(ratio_, __LINE__) = (ratios::atMostPlus(#subject, #baseline, limit, #allowance), 0)
#define RATIO_FASTER_BY(subject, baseline, limit) \
    static const int GATE_RATIO_CAT(ratio_, __LINE__) = (ratios::fasterBy(#subject, #baseline, limit), 0)
