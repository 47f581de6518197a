// The console table of Google Benchmark, keeping each benchmark's time per iteration so that
// main() can print ratios between benchmarks measured in the same run.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace t32::bench {

class TRecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
        real[r.benchmark_name()] = r.GetAdjustedRealTime();
        cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
      }
  }
  // Times per iteration in the benchmark's unit, by full benchmark name.
  std::map<std::string, double> real, cpu;
};

}  // namespace t32::bench
