// Loading a server's model (about 5,000 data attributes) in the VMD browser, driven as the
// device editor drives it, against a plain client browsing the same model in a poll loop (the
// anchor, as `mms browse` does it). The server runs on a thread of its own. Wall time: what
// is measured is how soon each answer is taken and the next question asked, not CPU. After
// the runs it prints "ratio vmd_load/plain_browse = <value>".
#include <benchmark/benchmark.h>
#include <poll.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "iec61850/mms_test_server.h"
#include "iec61850/mmsclient.h"
#include "ui/dialogs.h"
#include "ui/mms_pump.h"
#include "ui/vmd_browser.h"
#include "bench_report.h"

using namespace t32;

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_vmd_load";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// The server on its own thread for the whole run.
struct TServed {
  t32test::TTestMmsServer server;
  std::atomic<bool> stop{false};
  std::thread thread;
  TServed() {
    t32test::BuildLargeModel(server, 5000);
    server.namesPerPage = 200;
    thread = std::thread([this] {
      while (!stop) {
        pollfd p{server.Fd(), POLLIN, 0};
        ::poll(&p, 1, 1);
        server.Poll();
      }
    });
  }
  ~TServed() {
    stop = true;
    thread.join();
  }
};

TServed& Served() {
  static TServed s;
  return s;
}

// Runs the event loop until `done` (the pump's timer wakes it at least every 20 ms).
template <class F> bool WaitFor(F done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void Aim(TMMSobject& c) {
  c.Main.Ip[0] = 127;
  c.Main.Ip[3] = 1;
  c.Main.Port = Served().server.Port();
  c.ApplyAddress();
}

void BM_PlainBrowse(benchmark::State& state) {
  Served();
  for (auto _ : state) {
    TMMSobject client;
    Aim(client);
    bool started = false;
    auto end = TClock::now() + std::chrono::seconds(60);
    while (!client.ModelLoaded() && TClock::now() < end) {
      client.Tick(TClock::now());
      if (!started && client.MMSState() == TMMSobject::kMmsAssociated) started = client.LoadModel();
      pollfd p{client.Fd(), client.PollEvents(), 0};
      ::poll(&p, client.Fd() >= 0 ? 1 : 0, 20);
    }
    if (!client.ModelLoaded()) state.SkipWithError("model not loaded");
    client.DropConnection();
  }
}
BENCHMARK(BM_PlainBrowse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The browser driven by the pump (socket readiness and the 20 ms timer); with Arg(0) by the
// 20 ms timer alone, as the device editor drove it before, for comparison.
void BM_VmdLoad(benchmark::State& state) {
  App();
  Served();
  ui::SetModalHook([](QDialog&) { return 0; });
  ui::TVMDbrowserForm form;
  ui::TMmsPump pump;
  QTimer timer;
  timer.setInterval(20);
  TMMSobject* ticked = nullptr;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (ticked) ticked->Tick(TClock::now());
  });
  const bool socketDriven = state.range(0) != 0;
  for (auto _ : state) {
    TMMSobject client;
    Aim(client);
    ticked = &client;
    if (socketDriven) {
      pump.SetClient(&client);
      pump.Start();
    } else {
      timer.start();
    }
    form.OpenBrowser(&client, false);
    if (!WaitFor([&] { return form.LoadDeviceButton->isEnabled(); }, 60000)) state.SkipWithError("no association");
    form.LoadDeviceButton->click();
    if (!WaitFor([&] { return client.ModelLoaded(); }, 60000)) state.SkipWithError("model not loaded");
    pump.Stop();
    timer.stop();
    form.Detach();
    client.DropConnection();
  }
  ui::SetModalHook(nullptr);
}
BENCHMARK(BM_VmdLoad)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_VmdLoad)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  t32::bench::TRecordingReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  double vmd = 0, timerOnly = 0, plain = 0;
  for (const auto& [name, t] : rep.real) {
    if (name.rfind("BM_VmdLoad/1", 0) == 0) vmd = t;
    if (name.rfind("BM_VmdLoad/0", 0) == 0) timerOnly = t;
    if (name.rfind("BM_PlainBrowse", 0) == 0) plain = t;
  }
  if (vmd > 0 && plain > 0) std::printf("ratio vmd_load/plain_browse = %.3f (wall time, target <= 1.5)\n", vmd / plain);
  if (timerOnly > 0 && plain > 0)
    std::printf("ratio vmd_load_timer_only/plain_browse = %.3f (the 20 ms timer alone, for comparison)\n", timerOnly / plain);
  return 0;
}
