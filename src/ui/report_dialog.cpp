/*
 * Builds the configuration report as HTML in a text document and sends it to a preview widget, a
 * printer or a PDF file. ReportHtml is the one source of that HTML. Before building the HTML it
 * builds the configuration image with the document's messages routed to a silent sink, and gives
 * the image bytes to the report's file section. ImportSignalNames first tries a strict rename. If
 * that is refused, it lists the problem lines and, when the user confirms, runs a second pass that
 * applies the rest.
 */
#include "ui/report_dialog.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTextDocument>
#include <QVBoxLayout>

#include "model/document.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "project/cfgfile.h"
#include "review/rename.h"
#include "review/report.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/frame1.h"

namespace t32::ui {
namespace {

// Messages of a step the user did not ask for (building the image for the head fields) are
// not shown.
class TQuiet : public TMessages {
 public:
  void ShowError(const std::string&) override {}
  // Any question asked during the silent build is answered with Cancel.
  int AskConfirm(const std::string&, bool) override { return kCancel; }
};

std::unique_ptr<QTextDocument> MakeDocument(TForm1& form) {
  auto d = std::make_unique<QTextDocument>();
  d->setHtml(ReportHtml(form));
  return d;
}

void SetUpPrinter(QPrinter& p) {
  p.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 14, 12, 14),
                              QPageLayout::Millimeter));
}

}  // namespace

QString ReportHtml(TForm1& form) {
  TDocument& doc = form.Doc();
  TReportOptions opt;
  TQuiet quiet;
  TMessages* shown = &doc.Messages();
  // Only BuildImage runs with the silent sink; the previous sink is back before the report is
  // built.
  doc.SetMessages(&quiet);
  std::vector<std::uint8_t> image;
  TBuildOptions b;
  b.cpu = form.Cpu();
  b.fileName = S(QFileInfo(form.CurrentFile()).fileName());
  bool built = BuildImage(doc, b, image);
  doc.SetMessages(shown);
  // If the build fails, ReportFileInfo gets an empty string instead of the image bytes.
  opt.file = ReportFileInfo(S(form.CurrentFile()), built ? std::string(image.begin(), image.end()) : std::string());
  return QString::fromStdString(ConfigurationReportHtml(doc, opt));
}

bool SaveReportPdf(TForm1& form, const QString& path) {
  auto doc = MakeDocument(form);
  // QPrinter writes in place: it writes a temporary file beside the target, then the bytes
  // replace the target in one step.
  QTemporaryFile tmp(QFileInfo(path).absolutePath() + "/.report-XXXXXX.pdf");
  std::string bytes, err;
  bool ok = tmp.open();
  if (ok) {
    // Opening only reserves a unique name; it is closed so the printer can write that file by
    // name, and tmp's destructor removes it.
    tmp.close();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(tmp.fileName());
    SetUpPrinter(printer);
    doc->print(&printer);
    // A PDF read back as empty counts as a failure, so the target is never replaced by an empty
    // file.
    ok = ReadWholeFile(S(tmp.fileName()), bytes, &err) && !bytes.empty() && WriteFileAtomic(S(path), bytes, &err);
  }
  // If the temporary file could not be opened, err stays empty and the message names only the
  // path.
  if (!ok)
    form.Doc().Messages().ShowError("Ошибка записи файла " + S(path) + (err.empty() ? "" : ": " + err));
  return ok;
}

bool ImportSignalNames(TForm1& form, const QString& path) {
  TDocument& doc = form.Doc();
  std::string csv, err;
  // 64 << 20 is 67,108,864 bytes, passed to ReadWholeFile as its size limit.
  if (!ReadWholeFile(S(path), csv, &err, 64 << 20)) {
    doc.Messages().ShowError("Ошибка чтения файла " + S(path) + (err.empty() ? "" : ": " + err));
    return false;
  }
  // The editor's pending edit is stored first so the rename sees the current names.
  form.Frame1()->StoreEditor();
  // The first pass passes false; if it reports not applied, the problems are shown and a second
  // pass with true applies the acceptable lines.
  TRenameResult r = RenameSignalsFromCsv(doc, csv, false);
  if (!r.applied) {
    std::string text = "Имена сигналов не изменены. Строки, которые нельзя применить:\n";
    std::size_t shown = 0;
    for (const auto& p : r.problems) {
      // At most 20 problems are listed: with 25, twenty lines are followed by "… и ещё 5".
      if (++shown > 20) {
        text += "… и ещё " + std::to_string(r.problems.size() - 20) + "\n";
        break;
      }
      text += p + "\n";
    }
    text += "\nПрименить остальные строки?";
    // The default answer is No; anything but Yes leaves every name unchanged and returns false.
    if (doc.Messages().AskConfirm(text, false) != kYes) return false;
    r = RenameSignalsFromCsv(doc, csv, true);
  }
  // The view refresh and checkpoint happen only when something was actually renamed.
  if (r.renamed) {
    form.Frame1()->RefreshCurrent();
    form.Checkpoint();
  }
  return r.applied;
}

TReportDialog::TReportDialog(TForm1& form, QWidget* parent)
    : QDialog(parent), form_(form), doc_(MakeDocument(form)), printer_(std::make_unique<QPrinter>()) {
  setWindowTitle("Отчёт");
  setObjectName("ReportDialog");
  resize(900, 700);
  SetUpPrinter(*printer_);
  preview = new QPrintPreviewWidget(printer_.get(), this);
  preview->setObjectName("ReportPreview");
  // The preview repaints by printing the same document on whatever printer it passes in.
  connect(preview, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* p) { doc_->print(p); });
  printButton = new QPushButton("Печать…", this);
  pdfButton = new QPushButton("Сохранить PDF…", this);
  closeButton = new QPushButton("Закрыть", this);
  connect(printButton, &QPushButton::clicked, this, [this] {
    QPrintDialog dlg(printer_.get(), this);
    // printer_ keeps the choices made in the print dialog for later prints from this dialog.
    if (RunModal(dlg) == QDialog::Accepted) doc_->print(printer_.get());
  });
  connect(pdfButton, &QPushButton::clicked, this, [this] {
    // The default name is the file's complete base name plus ".pdf", e.g. "a.b.cfg" gives
    // "a.b.pdf"; "Отчёт.pdf" is used when the window has no file.
    QString base = form_.CurrentFile().isEmpty() ? QString("Отчёт.pdf")
                                                 : QFileInfo(form_.CurrentFile()).completeBaseName() + ".pdf";
    QFileDialog dlg(this, "Сохранить отчёт", QFileInfo(form_.CurrentFile()).absolutePath() + "/" + base,
                    "Документ PDF (*.pdf)");
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    if (RunModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    QString f = dlg.selectedFiles().first();
    // ".pdf" is added only when the name has no suffix at all.
    if (QFileInfo(f).suffix().isEmpty()) f += ".pdf";
    SaveReportPdf(form_, f);
  });
  connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(printButton);
  buttons->addWidget(pdfButton);
  buttons->addStretch();
  buttons->addWidget(closeButton);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(preview, 1);
  lay->addLayout(buttons);
  // Lays the pages out now, so PageCount has a value right after construction.
  preview->updatePreview();
}

TReportDialog::~TReportDialog() = default;

int TReportDialog::PageCount() const { return preview->pageCount(); }

void AddReportActions(TForm1& form) {
  auto* report = new QAction("Отчёт…", &form);
  report->setObjectName("Report");
  report->setToolTip("Сводка, карты сигналов портов и списки клемм плат: просмотр, печать, PDF");
  QObject::connect(report, &QAction::triggered, &form, [&form] {
    // Stores the pending edit so the report includes it.
    form.Frame1()->StoreEditor();
    TReportDialog dlg(form, &form);
    RunModal(dlg);
  });
  auto* names = new QAction("Импортировать имена сигналов…", &form);
  names->setObjectName("ImportSignalNames");
  names->setToolTip("Имена сигналов из таблицы CSV (в виде, который пишет экспорт списка сигналов)");
  QObject::connect(names, &QAction::triggered, &form, [&form] {
    QFileDialog dlg(&form, "Импортировать имена сигналов", QFileInfo(form.CurrentFile()).absolutePath(),
                    "Таблица CSV (*.csv);;Все файлы (*)");
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (RunModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
    ImportSignalNames(form, dlg.selectedFiles().first());
  });
  form.fileMenu->addAction(report);
  form.fileMenu->addAction(names);
}

}  // namespace t32::ui
