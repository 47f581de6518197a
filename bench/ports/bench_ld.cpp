// The discrete logic port at scale: 10 DI32 boards and N tasks of 12 contacts and 2 shunts of
// 3 branches of 2 contacts each (N = 2,000 and 4,000). Full layout, the element at a cell,
// the drawing list of a 30 x 15-cell view, and the port written and read. Ends with the ratio
// of the layout's time per doubling of the tasks (1,000 to 8,000), which stays near 2 when the
// layout is linear.
#include <benchmark/benchmark.h>

#include "bench_clock.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "model/boards.h"
#include "model/document.h"
#include "model/factory.h"
#include "model/messages.h"
#include "model/storage.h"
#include "ports/ld_editor.h"
#include "ports/ld_svg.h"
#include "ports/port_ld.h"
#include "ports/port_menu.h"
#include "ports/register.h"

using namespace t32;

namespace {

struct TBigLD {
  TRecordedMessages msgs;
  TDocument doc{&msgs, &PortsFactory()};
  TPortLD* port = nullptr;

  explicit TBigLD(int tasks) {
    for (int b = 0; b < 10; ++b) {
      TNode* n = doc.Tree().Add(doc.Tree().Root(), DefaultFactory().Make(4, TItemPlace::Board));
      static_cast<TBlock*>(n->Item())->SetAddress(b);
    }
    doc.AfterEdit();
    port = static_cast<TPortLD*>(AddPortFromMenu(doc, 131)->Item());
    TStorage& st = doc.Storage();
    int k = 0;
    auto contact = [&](TLine* l) {
      auto c = std::make_unique<TLD>();
      c->parent = l;
      c->signal = st.AcquireByIndex(kSigTS, k++ % 320);
      l->elements.push_back(std::move(c));
    };
    auto shunt = [&](TLine* l) {
      auto s = std::make_unique<TStack>();
      s->parent = l;
      TStack* sp = s.get();
      l->elements.push_back(std::move(s));
      for (int b = 0; b < 3; ++b) {
        TLine* br = sp->AddBranch();
        contact(br);
        contact(br);
      }
    };
    for (int t = 0; t < tasks; ++t) {
      TTaskLD* task = port->AppendTask();
      TLine* l = task->line.get();
      for (int i = 0; i < 6; ++i) contact(l);
      shunt(l);
      for (int i = 0; i < 6; ++i) contact(l);
      shunt(l);
    }
    port->UpdateStatusTable();
    port->Layout();
  }
};

TBigLD& Big(int tasks) {
  static std::map<int, std::unique_ptr<TBigLD>> made;
  auto& b = made[tasks];
  if (!b) b = std::make_unique<TBigLD>(tasks);
  return *b;
}

void BM_Layout(benchmark::State& s) {
  TBigLD& b = Big(static_cast<int>(s.range(0)));
  for (auto _ : s) b.port->Layout();
}

void BM_ElementAt(benchmark::State& s) {
  TBigLD& b = Big(static_cast<int>(s.range(0)));
  TLDEditor ed(*b.port);
  std::mt19937 rng(1);
  std::vector<std::pair<int, int>> cells(4096);
  for (auto& c : cells) c = {static_cast<int>(rng() % 17), static_cast<int>(rng() % static_cast<unsigned>(b.port->rows))};
  std::size_t i = 0;
  for (auto _ : s) {
    auto& c = cells[i++ % cells.size()];
    benchmark::DoNotOptimize(ed.ElementAt(c.first, c.second));
  }
}

void BM_DrawView(benchmark::State& s) {
  TBigLD& b = Big(static_cast<int>(s.range(0)));
  int row0 = b.port->rows / 2;
  for (auto _ : s) benchmark::DoNotOptimize(DrawLD(*b.port, nullptr, 0, row0, 30, 15));
}

void BM_WriteRead(benchmark::State& s) {
  TBigLD& b = Big(static_cast<int>(s.range(0)));
  for (auto _ : s) {
    b.doc.WriteRecords();
    TRecordedMessages m;
    TDocument copy(&m, &PortsFactory());
    copy.Config().SetImage(b.doc.Config().Image());
    copy.ReadRecords(false);
    benchmark::DoNotOptimize(copy.ProcNode()->ChildCount());
  }
}

}  // namespace

BENCHMARK(BM_Layout)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElementAt)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawView)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteRead)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Ratios per doubling of the task count, best of several runs in CPU time, the sizes taking
  // turns.
  std::printf("\n");
  const std::vector<int> sizes = {1000, 2000, 4000, 8000};
  std::vector<std::function<void()>> layouts;
  for (int n : sizes) {
    TBigLD& b = Big(n);
    layouts.push_back([&b] { b.port->Layout(); });
  }
  std::vector<double> t = t32::bench::BestMsInTurns(layouts, 21);
  for (std::size_t i = 1; i < sizes.size(); ++i)
    std::printf("ratio ld_layout time(%d)/time(%d) = %.2f (%.3f / %.3f ms; linear: 2)\n", sizes[i], sizes[i - 1],
                t[i] / t[i - 1], t[i], t[i - 1]);
  // The same, each size laid out repeatedly before the next: its diagram stays in the caches
  // as far as it fits, which favours the smaller sizes.
  for (std::size_t i = 0; i < sizes.size(); ++i) t[i] = t32::bench::BestMs(layouts[i], 21);
  for (std::size_t i = 1; i < sizes.size(); ++i)
    std::printf("ratio ld_layout (cached) time(%d)/time(%d) = %.2f (%.3f / %.3f ms; linear: 2)\n", sizes[i],
                sizes[i - 1], t[i] / t[i - 1], t[i], t[i - 1]);
  // Writing the records, the two sizes taking turns.
  TBigLD& w1 = Big(2000);
  TBigLD& w2 = Big(4000);
  const std::vector<double> w =
      t32::bench::BestMsInTurns({[&w1] { w1.doc.WriteRecords(); }, [&w2] { w2.doc.WriteRecords(); }}, 41);
  std::printf("ratio ld_write time(4000)/time(2000) = %.2f (%.3f / %.3f ms; linear: 2)\n", w[1] / w[0], w[1], w[0]);
  return 0;
}
