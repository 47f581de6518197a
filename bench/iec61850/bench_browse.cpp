// Loading a server model of about 5,000 data attributes over loopback through the whole
// stack: time per load, requests per load and the memory the loaded model holds; then the
// same browse followed by a read of every value on the same association, and the ratio of
// the two (CPU time; the anchor is the browse alone, measured in the same run).
#include <benchmark/benchmark.h>
#include <poll.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "iec61850/mms_test_server.h"
#include "iec61850/mmsclient.h"
#include "bench_report.h"

using namespace t32;

namespace {

// One client against the server: browses the model, then (readAll) reads every logical node
// on the same association with the browsed types, in reads whose answers fit the PDU size.
struct TLoad {
  double requests = 0, memory = 0, nodes = 0;
  bool ok = false;
};

TLoad Load(t32test::TTestMmsServer& server, bool readAll) {
  TLoad out;
  TMMSobject client;
  client.Main.Ip[0] = 127;
  client.Main.Ip[3] = 1;
  client.Main.Port = server.Port();
  client.ApplyAddress();
  auto run = [&](auto done) {
    auto end = TClock::now() + std::chrono::seconds(30);
    while (!done() && TClock::now() < end) {
      server.Poll();
      client.Tick(TClock::now());
      pollfd p[2] = {{server.Fd(), POLLIN, 0}, {client.Fd(), client.PollEvents(), 0}};
      ::poll(p, client.Fd() >= 0 ? 2 : 1, 1);
    }
    return done();
  };
  bool started = false;
  out.ok = run([&] {
    if (!started && client.MMSState() == TMMSobject::kMmsAssociated) started = client.LoadModel();
    return client.ModelLoaded();
  });
  if (out.ok && readAll) {
    const std::size_t limit = static_cast<std::size_t>(client.MaxPduSize()) / 2;
    std::vector<TMMSvar*> batch;
    std::size_t size = 0;
    auto flush = [&] {
      if (!batch.empty())
        out.ok = out.ok && client.ReadVariables(batch) && run([&] { return client.OutstandingCount() == 0; });
      batch.clear();
      size = 0;
    };
    for (auto& dom : client.Root().Children)
      for (auto& ln : dom->Children) {
        const std::size_t need = ln->CountNodes() * 16;
        if (!batch.empty() && size + need > limit) flush();
        batch.push_back(ln.get());
        size += need;
      }
    flush();
  }
  out.requests = static_cast<double>(client.Stats().Get(TStatHolder::kRequestsSent));
  out.memory = static_cast<double>(client.ModelMemory());
  out.nodes = static_cast<double>(client.Root().CountNodes());
  client.DropConnection();
  for (int i = 0; i < 50; ++i) server.Poll();  // let the server see the close
  return out;
}

void Browse(benchmark::State& state, bool readAll) {
  t32test::TTestMmsServer server;
  t32test::BuildLargeModel(server, 5000);
  server.namesPerPage = 200;  // a server answers in pages, as real ones do
  TLoad last;
  for (auto _ : state) {
    last = Load(server, readAll);
    if (!last.ok) state.SkipWithError("model not loaded or not read");
  }
  state.counters["requests"] = last.requests;
  state.counters["model_bytes"] = last.memory;
  state.counters["nodes"] = last.nodes;
}

void BM_BrowseModel5000(benchmark::State& state) { Browse(state, false); }
void BM_BrowseAndReadAll5000(benchmark::State& state) { Browse(state, true); }
BENCHMARK(BM_BrowseModel5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BrowseAndReadAll5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  t32::bench::TRecordingReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  auto a = rep.cpu.find("BM_BrowseAndReadAll5000/min_time:2.000"), b = rep.cpu.find("BM_BrowseModel5000/min_time:2.000");
  if (a != rep.cpu.end() && b != rep.cpu.end() && b->second > 0)
    std::printf("ratio browse_and_read_all/browse = %.3f (CPU time, same client, same run)\n", a->second / b->second);
  return 0;
}
