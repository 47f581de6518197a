// Timing helpers of the ratio printouts that follow the Google Benchmark tables.
#pragma once
#include <time.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace t32::bench {

// Process CPU time in milliseconds. The benchmark machines are shared, and wall time there
// measures the neighbours as much as this code.
inline double CpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The best of several runs of fn, in CPU milliseconds.
template <class Fn>
double BestMs(Fn fn, int runs = 15) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    double t0 = CpuMs();
    fn();
    best = std::min(best, CpuMs() - t0);
  }
  return best;
}

// The best CPU time of each of fns, run in turns (one run of each per round). Sizes compared
// with each other then see the same neighbours on the machine, where measuring one size after
// the other lets each catch a different load.
// `before`, when given, runs untimed ahead of each run.
inline std::vector<double> BestMsInTurns(const std::vector<std::function<void()>>& fns, int rounds = 15,
                                         const std::function<void()>& before = {}) {
  std::vector<double> best(fns.size(), 1e30);
  for (int i = 0; i < rounds; ++i)
    for (std::size_t k = 0; k < fns.size(); ++k) {
      if (before) before();
      double t0 = CpuMs();
      fns[k]();
      best[k] = std::min(best[k], CpuMs() - t0);
    }
  return best;
}

}  // namespace t32::bench
