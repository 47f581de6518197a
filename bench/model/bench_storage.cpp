// Signal storage at scale: a rebuild with relinking of full output tables, and the resolution
// of output rows by name after a load, and the reading of the whole image, at N and 2N source
// rows. Ends with the ratios time(2N) / time(N) in CPU time, which stay near 2 when the work is
// linear.
#include <benchmark/benchmark.h>

#include "bench_clock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "../tests/model/signal_holders.h"
#include "model/boards.h"
#include "model/document.h"
#include "model/messages.h"

using namespace t32;
using namespace t32test;

namespace {

// perType rows of each of the six types: a quarter of the ТС rows on DI32 boards, the rest in
// source tables of ports; one port whose six output tables hold every storage row.
struct TBig {
  TItemFactory factory = HolderFactory();
  TRecordedMessages msgs;
  TDocument doc{&msgs, &factory};
  TOutputHolder* out = nullptr;
  std::vector<std::int32_t> outSections;  // output table sections in the written image

  // missingEvery > 0: every such storage row is renamed after the image was written, so that its
  // output rows, stored by name, find no row on reading (rows "missing from the storage").
  explicit TBig(int perType, int missingEvery = 0) {
    TStorage& st = doc.Storage();
    st.Enable(false);
    int boards = perType / 4 / 32;
    for (int i = 0; i < boards; ++i)
      static_cast<TDI32*>(doc.Tree().Add(doc.Tree().Root(), std::make_unique<TDI32>())->Item())->SetAddress(i % 15);
    auto* src = static_cast<TSourceHolder*>(doc.Tree().Add(doc.ProcNode(), std::make_unique<TSourceHolder>())->Item());
    std::array<std::uint16_t, 7> counts{};
    for (int t = 1; t <= 6; ++t) counts[static_cast<std::size_t>(t)] = static_cast<std::uint16_t>(perType);
    counts[kSigTS] = static_cast<std::uint16_t>(perType - boards * 32);
    src->SetCounts(counts);
    out = static_cast<TOutputHolder*>(doc.Tree().Add(doc.ProcNode(), std::make_unique<TOutputHolder>())->Item());
    st.Enable(true);
    st.Rebuild();
    for (int t = 1; t <= 6; ++t) out->Out(t).AddFromList(st.List(t), true);
    st.Rebuild();
    doc.WriteRecords();
    std::int32_t at = static_cast<std::int32_t>(FindSectionCode(doc.Config().Image(), 150));
    for (int t = 1; t <= 6; ++t) {
      at = static_cast<std::int32_t>(FindSectionCode(doc.Config().Image(), SignalTypeInfo(t).sectionCode, at + 8));
      outSections.push_back(at);
    }
    if (missingEvery > 0)
      for (int t = 1; t <= 6; ++t)
        for (int i = 0; i < st.List(t).Count(); i += missingEvery) {
          TParam* r = st.List(t).At(i);
          r->SetName(r->Name() + "_gone");
        }
  }
  int SourceRows() const {
    int n = 0;
    for (int t = 1; t <= 6; ++t) n += const_cast<TDocument&>(doc).Storage().List(t).Count();
    return n;
  }
  // Puts every output table back into its just-read state (rows by name, pending).
  void Reload() {
    for (int t = 1; t <= 6; ++t) {
      doc.Config().Pos = outSections[static_cast<std::size_t>(t - 1)];
      out->Out(t).LoadFromImage(doc.Config());
    }
  }
  void Resolve() {
    for (int t = 1; t <= 6; ++t) out->Out(t).ResolveReferences();
  }
};

TBig& Fixture(int perType, int missingEvery = 0) {
  static std::unique_ptr<TBig> slots[2][2];
  auto& slot = slots[perType == 4096 ? 0 : 1][missingEvery ? 1 : 0];
  if (!slot) slot = std::make_unique<TBig>(perType, missingEvery);
  return *slot;
}

// The best time of Resolve for each fixture, taking turns; the reload before each run is not
// timed.
std::vector<double> ResolveInTurns(const std::vector<TBig*>& fixtures, int rounds) {
  std::vector<double> best(fixtures.size(), 1e30);
  for (int i = 0; i < rounds; ++i)
    for (std::size_t k = 0; k < fixtures.size(); ++k) {
      fixtures[k]->Reload();
      const double t0 = t32::bench::CpuMs();
      fixtures[k]->Resolve();
      best[k] = std::min(best[k], t32::bench::CpuMs() - t0);
    }
  return best;
}

void BM_Rebuild(benchmark::State& state) {
  TBig& b = Fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) b.doc.Storage().Rebuild();
  state.counters["source_rows"] = b.SourceRows();
}
BENCHMARK(BM_Rebuild)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);

void BM_ResolveAfterLoad(benchmark::State& state) {
  TBig& b = Fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    b.Reload();
    state.ResumeTiming();
    b.Resolve();
  }
  state.counters["output_rows"] = 6 * static_cast<double>(state.range(0));
}
BENCHMARK(BM_ResolveAfterLoad)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);

void BM_ReadWholeImage(benchmark::State& state) {
  TBig& b = Fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TDocument d(nullptr, &b.factory);
    d.Config().SetImage(b.doc.Config().Image());
    d.ReadRecords(false);
    benchmark::DoNotOptimize(d.Storage().List(kSigTS).Count());
  }
}
BENCHMARK(BM_ReadWholeImage)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace

using t32::bench::BestMsInTurns;

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  TBig& n = Fixture(4096);
  TBig& n2 = Fixture(8192);
  // N and 2N take turns, so that both see the same load on the machine.
  auto rebuild = BestMsInTurns({[&] { n.doc.Storage().Rebuild(); }, [&] { n2.doc.Storage().Rebuild(); }}, 101);
  double r1 = rebuild[0], r2 = rebuild[1];
  // A rebuild whose lists must be refilled (after a load, a move or a renumbering).
  auto refill = BestMsInTurns({[&] {
                                 n.doc.Storage().Clear();
                                 n.doc.Storage().Rebuild();
                               },
                               [&] {
                                 n2.doc.Storage().Clear();
                                 n2.doc.Storage().Rebuild();
                               }},
                              101);
  double f1 = refill[0], f2 = refill[1];
  auto resolve = ResolveInTurns({&n, &n2}, 15);
  const double s1 = resolve[0], s2 = resolve[1];
  // A quarter of the rows named in the output tables are gone from the storage: each becomes a
  // row of its own that keeps the stored name.
  TBig& m = Fixture(4096, 4);
  TBig& m2 = Fixture(8192, 4);
  auto missing = ResolveInTurns({&m, &m2}, 15);
  const double u1 = missing[0], u2 = missing[1];
  auto read = [](TBig& b) {
    return [&b] {
      TDocument d(nullptr, &b.factory);
      d.Config().SetImage(b.doc.Config().Image());
      d.ReadRecords(false);
    };
  };
  auto whole = BestMsInTurns({read(n), read(n2)}, 25);
  const double w1 = whole[0], w2 = whole[1];
  std::printf("\nsource rows N = %d, 2N = %d; output rows %d and %d\n", n.SourceRows(), n2.SourceRows(), 6 * 4096,
              6 * 8192);
  std::printf("Rebuild with relinking (unchanged lists): N %.2f ms, 2N %.2f ms, ratio time(2N)/time(N) = %.2f\n", r1, r2, r2 / r1);
  std::printf("Rebuild refilling the lists:  N %.2f ms, 2N %.2f ms, ratio time(2N)/time(N) = %.2f\n", f1, f2, f2 / f1);
  std::printf("ResolveReferences after load: N %.2f ms, 2N %.2f ms, ratio time(2N)/time(N) = %.2f\n", s1, s2, s2 / s1);
  std::printf("ResolveReferences, a quarter of the rows missing from the storage: N %.2f ms, 2N %.2f ms, "
              "ratio time(2N)/time(N) = %.2f\n", u1, u2, u2 / u1);
  std::printf("Reading the whole image:      N %.2f ms, 2N %.2f ms, ratio time(2N)/time(N) = %.2f\n", w1, w2, w2 / w1);
  return 0;
}
