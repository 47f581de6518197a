// "Тренд" against the controller simulator's value generator: a sine read every 100 ms arrives
// in order with its times, pause stops and resumes it, a cut link leaves a gap and stops the
// reading, the window answers events all along, and the export holds what was recorded.
#include <QChartView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "link/controller.h"
#include "model/boards.h"
#include "model/fileio.h"
#include "model/params.h"
#include "model/storage.h"
#include "server.h"
#include "sim.h"
#include "ui/frames_tables.h"
#include "ui/link_session.h"
#include "ui/trend_window.h"
#include "ui_fixture.h"

namespace t32::test {
namespace {

class TrendUiTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    QString disk = dir.filePath("rtu");
    QDir().mkpath(disk);
    sim = std::make_unique<rtusim::TRtuSimulator>(disk.toStdString());
    server = std::make_unique<rtusim::TUdpServer>(*sim);
    std::string error;
    ASSERT_TRUE(server->Bind(0x7F000001, 0, error)) << error;
    server->Start();
    QString ini = dir.filePath("Tavrik32.ini");
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("[Link]\r\nMode=1\r\nSelfIP=127.0.0.1\r\nDestIP=127.0.0.1\r\nLocalPort=0\r\nRemotePort=%1\r\n")
                .arg(server->Port())
                .toLatin1());
    f.close();
    MakeForm(ini);
    // A lost controller is noticed within a few tenths of a second.
    form->Link().timeouts.udpAnswerMs = 100;
    form->Link().ApplySettings();
  }
  void TearDown() override {
    form.reset();
    if (server) server->Stop();
    server.reset();
    sim.reset();
    UiTest::TearDown();
  }
  template <class F>
  bool WaitFor(F done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QTest::qWait(5);
    return done();
  }
  std::unique_ptr<rtusim::TRtuSimulator> sim;
  std::unique_ptr<rtusim::TUdpServer> server;
};

TEST_F(TrendUiTest, SineArrivesInOrderAndALostLinkLeavesAGap) {
  // An AI16 whose first channel measures eight inputs: a ТИ source table.
  TDocument& d = Doc();
  TNode* board = d.Tree().Add(d.Tree().Root(), factory.Make(5, TItemPlace::Board));
  static_cast<TBlock*>(board->Item())->SetAddress(2);
  auto* ai8 = static_cast<TAI8*>(board->Child(0)->Item());
  ai8->SetConnection(1);
  ai8->RebuildTable();
  d.AfterEdit();
  TNode* tableNode = nullptr;
  d.Tree().ForEach([&](TNode* n) {
    auto* t = dynamic_cast<TParams*>(n->Item());
    if (!tableNode && t && t->IsSource() && t->Type() == kSigTI && t->Count() > 0) tableNode = n;
  });
  ASSERT_TRUE(tableNode);
  auto* table = static_cast<TParams*>(tableNode->Item());
  int address = d.Storage().AddressOf(kSigTI, table->At(0));
  ASSERT_GE(address, 0x4000);
  rtusim::TRtuSimulator::TGenerator sine;
  sine.periodMs = 2000;
  sine.amplitude = 10;
  sine.offset = 5;
  sim->SetGenerator(static_cast<std::uint16_t>(address), sine);

  ClickNode(tableNode);
  auto* frame = ListFrame();
  ASSERT_TRUE(frame);
  ClickRow(frame, 0, ui::TCol::Name);
  ASSERT_TRUE(frame->TrendButton->isVisible());
  QTest::mouseClick(frame->TrendButton, Qt::LeftButton);
  Settle();
  auto* w = form->findChild<ui::TTrendWindow*>();
  ASSERT_TRUE(w);
  // The period typed as the engineer types it.
  w->intervalBox->selectAll();
  QTest::keyClicks(w->intervalBox, "100");
  QTest::keyClick(w->intervalBox, Qt::Key_Return);
  EXPECT_EQ(w->intervalBox->value(), 100);

  // The window's event loop is watched while the values arrive: a 10 ms timer never waits long.
  // (The 95th percentile: a machine busy with other tests may hold any thread back once.)
  std::vector<qint64> late;
  QElapsedTimer beat;
  beat.start();
  QTimer probe;
  probe.setInterval(10);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    late.push_back(beat.elapsed() - 10);
    beat.restart();
  });
  probe.start();
  ASSERT_TRUE(WaitFor([&] { return w->Log().Rounds().size() >= 50; }, 20000)) << w->Log().Rounds().size();
  const auto& rounds = w->Log().Rounds();
  double lo = 1e9, hi = -1e9;
  std::vector<double> spacing;
  for (std::size_t i = 0; i < 50; ++i) {
    ASSERT_TRUE(rounds[i].values.at(0).has_value()) << i;
    double v = *rounds[i].values[0];
    EXPECT_GE(v, -5.001);
    EXPECT_LE(v, 15.001);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (i) {
      EXPECT_GT(rounds[i].ms, rounds[i - 1].ms);
      spacing.push_back(rounds[i].ms - rounds[i - 1].ms);
    }
  }
  EXPECT_GT(hi - lo, 10.0);  // more than two seconds of a 2 s sine: it went up and down
  // A round each tenth of a second (the timer's own jitter aside).
  std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
  EXPECT_GE(spacing[spacing.size() / 2], 90.0);

  // Pause stops the reading; "Продолжить" takes it up again.
  QTest::mouseClick(w->pauseButton, Qt::LeftButton);
  EXPECT_FALSE(w->Reading());
  EXPECT_EQ(w->pauseButton->text(), "Продолжить");
  QTest::qWait(150);
  const auto paused = w->Log().Rounds().size();
  QTest::qWait(400);
  EXPECT_EQ(w->Log().Rounds().size(), paused);
  QTest::mouseClick(w->pauseButton, Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return w->Log().Rounds().size() > paused + 3; }, 5000));

  // The wheel zooms the plot in; "Весь график" shows it whole again.
  auto* axis = qobject_cast<QValueAxis*>(w->chartView->chart()->axes(Qt::Horizontal).first());
  const double before = axis->max() - axis->min();
  QPoint c = w->chartView->viewport()->rect().center();
  QWheelEvent wheel(c, w->chartView->viewport()->mapToGlobal(c), {}, QPoint(0, 120), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(w->chartView->viewport(), &wheel);
  EXPECT_LT(axis->max() - axis->min(), before);
  QTest::mouseClick(w->fitButton, Qt::LeftButton);
  EXPECT_GE(axis->max() - axis->min(), before * 0.99);

  // The link is cut: the reads fail, the line breaks, the reading stops and says so.
  server->Stop();
  const auto beforeCut = w->Log().Rounds().size();
  ASSERT_TRUE(WaitFor([&] { return !w->Reading(); }, 20000));
  EXPECT_TRUE(w->status->text().contains("потеряна")) << w->status->text().toStdString();
  EXPECT_GE(w->Log().Gaps(0), std::size_t(ui::TTrendWindow::kFailedRoundsToStop));
  EXPECT_GT(w->Log().Rounds().size(), beforeCut);
  probe.stop();
  ASSERT_GT(late.size(), 100u);
  std::sort(late.begin(), late.end());
  const qint64 p95 = late[late.size() * 95 / 100];
  EXPECT_LT(p95, 50) << "95 % of the window's events waited up to " << p95 << " ms (worst " << late.back() << ")";

  // Everything recorded goes to the CSV, the gaps as empty cells.
  QString csv = dir.filePath("trend.csv");
  answer = [&](QDialog& dlg) {
    if (auto* fd = qobject_cast<QFileDialog*>(&dlg)) {
      fd->selectFile(csv);
      return int(QDialog::Accepted);
    }
    return int(QDialog::Rejected);
  };
  QTest::mouseClick(w->exportButton, Qt::LeftButton);
  std::string text;
  ASSERT_TRUE(ReadWholeFile(csv.toStdString(), text));
  EXPECT_EQ(text.rfind("\xEF\xBB\xBFВремя, с;" + table->At(0)->Name() + "\r\n", 0), 0u) << text.substr(0, 80);
  std::size_t lines = 0, empty = 0;
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) {
    ++lines;
    if (at > 0 && text[at - 1] == ';') ++empty;
  }
  EXPECT_EQ(lines, w->Log().Rounds().size() + 1);
  EXPECT_EQ(empty, w->Log().Gaps(0));
  // T32_SHOTS=DIR keeps a picture of the window for the documentation.
  if (const char* shots = std::getenv("T32_SHOTS")) w->grab().save(QString(shots) + "/trend.png");
  w->close();
}

}  // namespace
}  // namespace t32::test
