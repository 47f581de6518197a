// "Тренд": live values of the ТИ and ТС signals picked in a list, read from the controller one
// round after another (every 100 ms to 10 s) on the link's worker, so the window never waits
// for the controller; plotted over the last minutes, with pause, zoom (drag a frame, the
// wheel) and an export of everything recorded as CSV. A failed read leaves a gap in the line;
// when the link is lost the reading stops and says so.
#pragma once
#include <QElapsedTimer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <vector>

#include "review/trend.h"

class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QPushButton;
class QSpinBox;
class QTimer;
class QValueAxis;

namespace t32::ui {

class TForm1;
class TLinkSession;

class TTrendWindow : public QWidget {
  Q_OBJECT
 public:
  TTrendWindow(TForm1& form, std::vector<TTrendSignal> picked, QWidget* parent = nullptr);
  ~TTrendWindow() override;

  const TTrendLog& Log() const { return log_; }
  bool Reading() const { return reading_; }
  // Writes everything recorded as CSV; false (shown) when the file cannot be written.
  bool ExportCsv(const QString& path);

  QChartView* chartView = nullptr;
  QSpinBox* intervalBox = nullptr;  // ms between rounds
  QSpinBox* spanBox = nullptr;      // minutes shown
  QPushButton* pauseButton = nullptr;
  QPushButton* fitButton = nullptr;
  QPushButton* exportButton = nullptr;
  QLabel* status = nullptr;

  // Rounds in a row that failed before the reading stops.
  static constexpr int kFailedRoundsToStop = 3;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Start();
  void Stop(const QString& why);
  void Tick();
  void RoundDone(double ms, std::vector<std::optional<double>> values);
  void AddToPlot(double ms, const std::vector<std::optional<double>>& values);
  void FitAxes();
  TLinkSession* Session() const;

  TForm1& form_;
  TTrendLog log_;
  QChart* chart_ = nullptr;
  QValueAxis* axisX_ = nullptr;
  QValueAxis* axisY_ = nullptr;
  // Each signal's line is cut into pieces at every gap.
  std::vector<std::vector<QLineSeries*>> lines_;
  std::vector<bool> broken_;
  QTimer* timer_ = nullptr;
  QElapsedTimer clock_;
  bool reading_ = false;
  bool opened_ = false;
  bool inFlight_ = false;
  bool zoomed_ = false;
  int failedRounds_ = 0;
  double minY_ = 0, maxY_ = 0;
  bool anyY_ = false;
  std::shared_ptr<std::atomic<bool>> alive_;
};

}  // namespace t32::ui
