// main() of every benchmark program: runs the benchmarks with the console reporter and then
// reports the registered ratios.
#include "bench_ratio.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace kovra_bench {

namespace {

struct Pair {
  std::string measured, floor;
  double target;
  Target kind;
};

std::vector<Pair>& Pairs() {
  static std::vector<Pair> pairs;
  return pairs;
}

struct Group {
  std::vector<std::string> cases;
  double target;
};

std::vector<Group>& Groups() {
  static std::vector<Group> groups;
  return groups;
}

// Keeps the time per iteration of every run (the median when repetitions are asked) while
// the console reporter prints as usual.
class Recorder : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: logs and CI output stay plain text.
  Recorder() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& times() const { return times_; }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

bool Ratio(const char* measured, const char* floor, double target, Target kind) {
  Pairs().push_back({measured, floor, target, kind});
  return true;
}

bool RatioToBest(std::initializer_list<const char*> cases, double target) {
  Groups().push_back({std::vector<std::string>(cases.begin(), cases.end()), target});
  return true;
}

// Prints the ratios of the group `g` against its fastest case; cases the run did not measure
// are left out.
void ReportGroup(const Group& g, const std::map<std::string, double>& times) {
  const std::string* best = nullptr;
  double best_time = 0;
  for (const std::string& c : g.cases) {
    const auto t = times.find(c);
    if (t == times.end() || t->second <= 0) continue;
    if (best == nullptr || t->second < best_time) {
      best = &c;
      best_time = t->second;
    }
  }
  if (best == nullptr) return;
  for (const std::string& c : g.cases) {
    const auto t = times.find(c);
    if (t == times.end() || t->second <= 0) continue;
    const double r = t->second / best_time;
    std::printf("ratio %s / best (%s) = %.2f (target <= %.2f) %s\n", c.c_str(), best->c_str(), r,
                g.target, r <= g.target ? "ok" : "OVER");
  }
}

}  // namespace kovra_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kovra_bench::Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  for (const auto& p : kovra_bench::Pairs()) {
    const auto m = recorder.times().find(p.measured);
    const auto f = recorder.times().find(p.floor);
    if (m == recorder.times().end() || f == recorder.times().end() || f->second <= 0) continue;
    const double r = m->second / f->second;
    const bool ok = p.kind == kovra_bench::Target::kAtMost ? r <= p.target : r >= p.target;
    std::printf("ratio %s / %s = %.2f (target %s %.2f) %s\n", p.measured.c_str(), p.floor.c_str(),
                r, p.kind == kovra_bench::Target::kAtMost ? "<=" : ">=", p.target,
                ok ? "ok" : (p.kind == kovra_bench::Target::kAtMost ? "OVER" : "UNDER"));
  }
  for (const auto& g : kovra_bench::Groups()) kovra_bench::ReportGroup(g, recorder.times());
  // Printed before static destruction, which a library may not survive.
  std::fflush(stdout);
  return 0;
}
