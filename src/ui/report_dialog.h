// "Отчёт…": the printable documents of the configuration as it stands in the window (summary,
// signal maps of the output ports, terminal lists of the boards), previewed page by page,
// printed, or saved as PDF. "Импортировать имена сигналов…": names from a spreadsheet (the CSV
// that the signal list export writes), applied whole or not at all, as one undoable step.
#pragma once
#include <QDialog>
#include <QString>
#include <memory>

class QPrintPreviewWidget;
class QPrinter;
class QPushButton;
class QTextDocument;

namespace t32::ui {

class TForm1;

class TReportDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TReportDialog(TForm1& form, QWidget* parent = nullptr);
  ~TReportDialog() override;
  QPrintPreviewWidget* preview = nullptr;
  QPushButton* printButton = nullptr;
  QPushButton* pdfButton = nullptr;
  QPushButton* closeButton = nullptr;
  int PageCount() const;

 private:
  TForm1& form_;
  std::unique_ptr<QTextDocument> doc_;
  std::unique_ptr<QPrinter> printer_;
};

// Puts "Отчёт…" and "Импортировать имена сигналов…" into the form's "Файл" menu.
void AddReportActions(TForm1& form);
// The report's HTML for the window's configuration: the summary's head fields are those the
// file would get if it were saved now.
QString ReportHtml(TForm1& form);
// Writes the report as an A4 PDF; the previous file stays if the write fails. False (shown) on failure.
bool SaveReportPdf(TForm1& form, const QString& path);
// Renames signals from the CSV at path. On problems the list is shown and the user is asked
// whether the other lines are to be applied. True when names were applied.
bool ImportSignalNames(TForm1& form, const QString& path);

}  // namespace t32::ui
