// The signal list of a control centre (`tavrik32-cli signals --csv`) at N and 2N: N = 16 DI32
// boards and 48 source ports of 64 rows per type under the processor (all with one caption, so
// the paths carry "#n"), and a control-station port passing ТС and ТИ on; 2N doubles them. Ends with
// time(2N) / time(N), which stays near 2 when naming the sources is linear.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench_clock.h"
#include "model/boards.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/storage.h"
#include "ports/output_port.h"
#include "ports/port_menu.h"
#include "ports/register.h"
#include "review/signal_list.h"
#include "signal_holders.h"

using namespace t32;
using namespace t32test;

namespace {

struct TConfigN {
  TItemFactory factory = Factory();
  static TItemFactory Factory() {
    TItemFactory f = PortsFactory();
    f.Register(151, TItemPlace::Port, [] { return std::make_unique<TSourceHolder>(); });
    return f;
  }
  TRecordedMessages msgs;
  TDocument doc{&msgs, &factory};
  explicit TConfigN(int scale) {
    for (int i = 0; i < 16 * scale; ++i)
      static_cast<TBlock*>(doc.Tree().Add(doc.Tree().Root(), std::make_unique<TDI32>())->Item())->SetAddress(i % 15);
    for (int i = 0; i < 48 * scale; ++i) {
      auto* s = static_cast<TSourceHolder*>(doc.Tree().Add(doc.ProcNode(), std::make_unique<TSourceHolder>())->Item());
      s->number = static_cast<std::uint8_t>(3 + i);
      s->SetCounts({0, 64, 64, 64, 64, 64, 64});
    }
    doc.AfterEdit();
    auto* out = dynamic_cast<TOutputPort*>(AddPortFromMenu(doc, 101)->Item());
    for (int t : {kSigTS, kSigTI}) out->Table(t)->AddFromList(doc.Storage().List(t), true);
    doc.AfterEdit();
    rows = out->Table(kSigTS)->Count() + out->Table(kSigTI)->Count();
  }
  int rows = 0;
  std::size_t Csv() { return SignalListCsv(doc, nullptr).size(); }
};

TConfigN& Fixture(int scale) {
  static std::unique_ptr<TConfigN> n, n2;
  auto& slot = scale == 1 ? n : n2;
  if (!slot) slot = std::make_unique<TConfigN>(scale);
  return *slot;
}

void BM_SignalsCsv(benchmark::State& state) {
  TConfigN& c = Fixture(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = c.Csv();
  state.counters["csv_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SignalsCsv)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TConfigN& n = Fixture(1);
  TConfigN& n2 = Fixture(2);
  // The sizes take turns: one after the other, the second inherits a heap the first left
  // grown or trimmed, and that alone moved the ratio between 2.2 and 3.
  const std::vector<double> best = t32::bench::BestMsInTurns({[&] { n.Csv(); }, [&] { n2.Csv(); }}, 21);
  const double t1 = best[0], t2 = best[1];
  std::printf("\nsignals --csv, N = %d rows: %.2f ms CPU, 2N = %d rows: %.2f ms CPU\n", n.rows, t1, n2.rows, t2);
  std::printf("ratio signals_csv time(2N)/time(N) = %.2f (linear: 2, target <= 2.1)\n", t2 / t1);
  return 0;
}
