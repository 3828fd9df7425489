// Ratios against a floor measured in the same run.
//
// A benchmark program states the figures it must reach as pairs of benchmark names: the case
// measured and its floor (the bare platform or library call it is compared with), with the
// highest ratio allowed (or, for "at least" targets, the lowest). After the run, the program
// prints one line per pair: "ratio <case> / <floor> = r (target <= t) ok|OVER".
// The exit status stays 0: a machine under load must not fail a build; the figures are read.
#pragma once

#include <initializer_list>

namespace kovra_bench {

enum class Target { kAtMost, kAtLeast };

// Registers a ratio to report. Call from a static initialiser of the benchmark file.
bool Ratio(const char* measured, const char* floor, double target, Target kind = Target::kAtMost);

// Registers a ratio to report for each of `cases` against the fastest of them in the run (the
// lowest time): "ratio <case> / best (<fastest>) = r (target <= t) ok|OVER". For cases that
// do the same work in different ways, none of which may fall behind the best by more than
// `target`. Call from a static initialiser of the benchmark file.
bool RatioToBest(std::initializer_list<const char*> cases, double target);

}  // namespace kovra_bench

#define KOVRA_BENCH_CONCAT2(a, b) a##b
#define KOVRA_BENCH_CONCAT(a, b) KOVRA_BENCH_CONCAT2(a, b)
#define KOVRA_RATIO(...) \
  static const bool KOVRA_BENCH_CONCAT(kovra_ratio_, __LINE__) = ::kovra_bench::Ratio(__VA_ARGS__)
#define KOVRA_RATIO_TO_BEST(...)                                 \
  static const bool KOVRA_BENCH_CONCAT(kovra_ratio_, __LINE__) = \
      ::kovra_bench::RatioToBest(__VA_ARGS__)
