/*
 * Polls controller live values through the link session's worker (PostLive) and plots them. Start
 * opens live reading on the worker, and its result is queued back through the session object; on
 * success the timer drives Tick. Each Tick posts one round that reads every signal, and RoundDone
 * stores it in log_, plots it and counts failed rounds. reading_ (running, not paused), opened_
 * (BeginLiveValues succeeded, so EndLiveValues is owed) and inFlight_ (a worker job outstanding)
 * gate these steps. alive_ is shared with posted jobs so that results arriving after destruction
 * are dropped.
 */
#include "ui/trend_window.h"

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <chrono>

#include "link/controller.h"
#include "model/document.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/link_session.h"

namespace t32::ui {
namespace {

// Line colours, cycled by signal index.
const QColor kColors[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                          QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                          QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};

}  // namespace

TTrendWindow::TTrendWindow(TForm1& form, std::vector<TTrendSignal> picked, QWidget* parent)
    : QWidget(parent, Qt::Window), form_(form), log_(std::move(picked)),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
  setObjectName("TrendWindow");
  setWindowTitle("Тренд");
  // Closing deletes the window; closeEvent and the destructor both stop the reading.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(900, 560);

  chart_ = new QChart;
  chart_->legend()->setAlignment(Qt::AlignBottom);
  axisX_ = new QValueAxis;
  axisX_->setTitleText("Время, с");
  axisX_->setLabelFormat("%.1f");
  axisY_ = new QValueAxis;
  chart_->addAxis(axisX_, Qt::AlignBottom);
  chart_->addAxis(axisY_, Qt::AlignLeft);
  chartView = new QChartView(chart_, this);
  chartView->setObjectName("TrendChart");
  chartView->setRenderHint(QPainter::Antialiasing);
  chartView->setRubberBand(QChartView::RectangleRubberBand);
  // The viewport filter catches wheel zooms and rubber-band releases; see eventFilter.
  chartView->viewport()->installEventFilter(this);
  lines_.resize(log_.Signals().size());
  // One line list and one gap flag per signal. The flags start true, so the first value of each
  // signal begins a new series.
  broken_.assign(log_.Signals().size(), true);

  intervalBox = new QSpinBox(this);
  intervalBox->setObjectName("TrendInterval");
  intervalBox->setRange(100, 10000);
  intervalBox->setSingleStep(100);
  intervalBox->setValue(1000);
  intervalBox->setSuffix(" мс");
  spanBox = new QSpinBox(this);
  spanBox->setObjectName("TrendSpan");
  spanBox->setRange(1, 60);
  spanBox->setValue(5);
  spanBox->setSuffix(" мин");
  pauseButton = new QPushButton("Пауза", this);
  pauseButton->setObjectName("TrendPause");
  fitButton = new QPushButton("Весь график", this);
  fitButton->setObjectName("TrendFit");
  exportButton = new QPushButton("Экспорт CSV…", this);
  exportButton->setObjectName("TrendExport");
  status = new QLabel(this);
  status->setObjectName("TrendStatus");

  auto* controls = new QHBoxLayout;
  controls->addWidget(new QLabel("Период опроса:", this));
  controls->addWidget(intervalBox);
  controls->addWidget(new QLabel("Показывать:", this));
  controls->addWidget(spanBox);
  controls->addWidget(pauseButton);
  controls->addWidget(fitButton);
  controls->addWidget(exportButton);
  controls->addStretch();
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(controls);
  lay->addWidget(chartView, 1);
  lay->addWidget(status);

  timer_ = new QTimer(this);
  timer_->setInterval(intervalBox->value());
  connect(timer_, &QTimer::timeout, this, &TTrendWindow::Tick);
  // A new interval takes effect on the running timer at once.
  connect(intervalBox, &QSpinBox::valueChanged, this, [this](int ms) { timer_->setInterval(ms); });
  connect(spanBox, &QSpinBox::valueChanged, this, [this] { FitAxes(); });
  connect(pauseButton, &QPushButton::clicked, this, [this] {
    if (reading_) Stop("Пауза");
    else Start();
  });
  connect(fitButton, &QPushButton::clicked, this, [this] {
    // Clearing zoomed_ makes FitAxes and later rounds follow the data again.
    zoomed_ = false;
    chart_->zoomReset();
    FitAxes();
  });
  connect(exportButton, &QPushButton::clicked, this, [this] {
    QString start = QFileInfo(form_.CurrentFile()).absolutePath() + "/Тренд.csv";
    QFileDialog dlg(this, "Экспорт тренда", start, "Таблица CSV (*.csv)");
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    if (RunModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    QString f = dlg.selectedFiles().first();
    // A name typed without an extension gets ".csv"; the start path sits next to the form's
    // current file.
    if (QFileInfo(f).suffix().isEmpty()) f += ".csv";
    ExportCsv(f);
  });
  // Times on the X axis are seconds since this clock started at construction. Start is deferred
  // until the event loop runs, after the constructor returns.
  clock_.start();
  QTimer::singleShot(0, this, &TTrendWindow::Start);
}

TTrendWindow::~TTrendWindow() {
  *alive_ = false;
  if (reading_) Stop(QString());
}

TLinkSession* TTrendWindow::Session() const { return &form_.Link(); }

void TTrendWindow::closeEvent(QCloseEvent* e) {
  if (reading_) Stop(QString());
  QWidget::closeEvent(e);
}

bool TTrendWindow::eventFilter(QObject* o, QEvent* e) {
  if (o == chartView->viewport() && e->type() == QEvent::Wheel) {
    auto* w = static_cast<QWheelEvent*>(e);
    zoomed_ = true;
    // Wheel up zooms in by 1.25 and wheel down by 0.8. The event is consumed so the chart view
    // does not scroll.
    chart_->zoom(w->angleDelta().y() > 0 ? 1.25 : 0.8);
    return true;
  }
  // Any mouse release on the viewport turns off automatic fitting.
  if (o == chartView->viewport() && e->type() == QEvent::MouseButtonRelease) zoomed_ = true;  // a rubber band
  return QWidget::eventFilter(o, e);
}

void TTrendWindow::Start() {
  TLinkSession* s = Session();
  if (reading_ || !*alive_) return;
  // The window does not compete with a command running on the session.
  if (s->Busy()) {
    status->setText("Связь занята командой: чтение не начато");
    return;
  }
  // One reader of live values at a time: the list's "Значение" gives way.
  if (TLiveValues* live = s->Live()) live->Stop();
  reading_ = true;
  opened_ = false;
  // Tick does nothing until the result of BeginLiveValues arrives.
  inFlight_ = true;
  failedRounds_ = 0;
  pauseButton->setText("Пауза");
  status->setText("Чтение…");
  auto alive = alive_;
  s->PostLive([s, this, alive] {
    bool ok = s->Controller().BeginLiveValues();
    QMetaObject::invokeMethod(s, [this, alive, ok] {
      if (!*alive) return;
      inFlight_ = false;
      // If the user paused while the open was pending, the timer is not started.
      if (!reading_) return;
      if (!ok) {
        Stop("Нет связи с контроллером");
        return;
      }
      opened_ = true;
      timer_->start();
      // The first round runs at once instead of one interval later.
      Tick();
    }, Qt::QueuedConnection);
  });
}

void TTrendWindow::Stop(const QString& why) {
  if (!reading_) return;
  reading_ = false;
  timer_->stop();
  // Every line is marked broken, so a resumed reading starts new pieces and leaves a gap.
  std::fill(broken_.begin(), broken_.end(), true);
  if (opened_) {
    TLinkSession* s = Session();
    s->PostLive([s] { s->Controller().EndLiveValues(); });
  }
  opened_ = false;
  if (!why.isEmpty()) status->setText(why);
  if (pauseButton) pauseButton->setText("Продолжить");
}

void TTrendWindow::Tick() {
  TLinkSession* s = Session();
  // A Tick is skipped while the previous round is still on the worker, so a short interval cannot
  // pile up jobs; it is also skipped while the session is busy.
  if (!reading_ || !opened_ || inFlight_ || s->Busy()) return;
  inFlight_ = true;
  std::vector<std::uint16_t> addresses;
  // Addresses and types are copied into the job, so the worker never touches log_; startMs is when
  // the round was posted.
  for (const auto& sig : log_.Signals()) addresses.push_back(sig.address);
  std::vector<int> types;
  for (const auto& sig : log_.Signals()) types.push_back(sig.type);
  const double startMs = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
  auto alive = alive_;
  s->PostLive([s, this, alive, addresses, types, startMs] {
    std::vector<std::optional<double>> values(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      std::uint32_t raw = 0;
      // A failed read leaves that signal's value empty.
      if (s->Controller().ReadLiveValue(addresses[i], raw)) values[i] = TTrendLog::Decode(types[i], raw);
    }
    QMetaObject::invokeMethod(s, [this, alive, startMs, values = std::move(values)]() mutable {
      if (*alive) RoundDone(startMs, std::move(values));
    }, Qt::QueuedConnection);
  });
}

void TTrendWindow::RoundDone(double ms, std::vector<std::optional<double>> values) {
  inFlight_ = false;
  bool any = false;
  for (const auto& v : values) any = any || v.has_value();
  // A round that arrives after Stop is still logged and plotted; only the status and stop check
  // need reading_.
  log_.Add(ms, values);
  AddToPlot(ms, values);
  // A round counts as failed only when every signal failed. One good value resets the count, and
  // three failures in a row stop the reading.
  failedRounds_ = any ? 0 : failedRounds_ + 1;
  if (reading_) {
    status->setText(any ? QString("Прочитано раундов: %1").arg(log_.Rounds().size())
                        : QString("Нет ответа контроллера (%1)").arg(failedRounds_));
    if (failedRounds_ >= kFailedRoundsToStop) Stop("Связь с контроллером потеряна: чтение остановлено");
  }
}

void TTrendWindow::AddToPlot(double ms, const std::vector<std::optional<double>>& values) {
  const double x = ms / 1000.0;
  for (std::size_t i = 0; i < values.size() && i < lines_.size(); ++i) {
    if (!values[i]) {
      broken_[i] = true;
      continue;
    }
    // After a gap the signal gets a new series. Its legend marker is hidden, so the legend keeps
    // one entry per signal.
    if (broken_[i] || lines_[i].empty()) {
      auto* line = new QLineSeries;
      QPen pen(kColors[i % std::size(kColors)]);
      pen.setWidthF(1.5);
      line->setPen(pen);
      line->setName(QString::fromStdString(log_.Signals()[i].name));
      chart_->addSeries(line);
      line->attachAxis(axisX_);
      line->attachAxis(axisY_);
      // One legend entry per signal, however many pieces its line has.
      if (!lines_[i].empty())
        for (QLegendMarker* m : chart_->legend()->markers(line)) m->setVisible(false);
      lines_[i].push_back(line);
      broken_[i] = false;
    }
    lines_[i].back()->append(x, *values[i]);
    // The Y range spans every value of every signal recorded so far.
    if (!anyY_ || *values[i] < minY_) minY_ = *values[i];
    if (!anyY_ || *values[i] > maxY_) maxY_ = *values[i];
    anyY_ = true;
  }
  if (!zoomed_) FitAxes();
}

void TTrendWindow::FitAxes() {
  if (zoomed_) return;
  // X shows the last spanBox minutes up to the latest round, and always at least 0..1 s. A
  // 5-minute span with the last round at 420 s gives 120..420.
  double span = spanBox->value() * 60.0;
  double last = log_.Rounds().empty() ? 0 : log_.Rounds().back().ms / 1000.0;
  axisX_->setRange(std::max(0.0, last - span), std::max(last, 1.0));
  double lo = anyY_ ? minY_ : 0, hi = anyY_ ? maxY_ : 1;
  // 5% padding, or ±0.5 when flat: min = max = 10 gives 9.5..10.5, and 0..100 gives -5..105.
  double pad = (hi - lo) * 0.05 + (hi == lo ? 0.5 : 0);
  axisY_->setRange(lo - pad, hi + pad);
}

bool TTrendWindow::ExportCsv(const QString& path) {
  std::string err;
  // The error, if any, is shown through the document's messages, with the writer's reason when it
  // gives one.
  if (WriteFileAtomic(path.toStdString(), log_.Csv(), &err)) return true;
  form_.Doc().Messages().ShowError("Ошибка записи файла " + path.toStdString() + (err.empty() ? "" : ": " + err));
  return false;
}

}  // namespace t32::ui
