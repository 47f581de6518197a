// "Отчёт…" and "Импортировать имена сигналов…" in the window: the report previews on several
// pages and its PDF renders with the configuration's signal maps; names from a CSV apply as one
// step that Undo takes back, and a file that cannot apply whole asks before anything changes.
#include <QFile>
#include <QFileDialog>
#include <cstdlib>
#include <QMessageBox>
#include <QPrintPreviewWidget>
#include <QPushButton>

#include "model/boards.h"
#include "model/fileio.h"
#include "model/params.h"
#include "model/storage.h"
#include "run_program.h"
#include "ui/report_dialog.h"
#include "board_port_fixture.h"

namespace t32::test {
namespace {

class ReportUiTest : public BoardAndPortUiTest {
 protected:
  // The board's inputs (Undo rebuilds the tree: found again each time).
  TParam* Ts(int i) {
    TNode* b = NodeByCaption("0_Плата DI32");
    return b ? static_cast<TParams*>(b->Child(0)->Item())->At(i) : nullptr;
  }
};

TEST_F(ReportUiTest, PreviewPagesAndThePdfHoldTheSignalMaps) {
  MakeForm();
  Build();
  QString pdf = dir.filePath("report.pdf");
  int pages = 0;
  bool sawReport = false;
  answer = [&](QDialog& d) {
    if (auto* fd = qobject_cast<QFileDialog*>(&d)) {
      fd->selectFile(pdf);
      return int(QDialog::Accepted);
    }
    auto* r = qobject_cast<ui::TReportDialog*>(&d);
    if (!r) return int(QDialog::Rejected);
    sawReport = true;
    pages = r->PageCount();
    QTest::mouseClick(r->pdfButton, Qt::LeftButton);
    QTest::mouseClick(r->closeButton, Qt::LeftButton);
    return r->result();
  };
  Action("Report")->trigger();
  Settle();
  ASSERT_TRUE(sawReport);
  EXPECT_GE(pages, 3);  // the summary, the port's map, the board's terminals
  ASSERT_TRUE(QFileInfo::exists(pdf));
  auto text = RunProgram("pdftotext -layout '" + pdf.toStdString() + "' -");
  ASSERT_EQ(text.exit, 0) << text.output;
  EXPECT_NE(text.output.find("Конфигурация контроллера"), std::string::npos);
  EXPECT_NE(text.output.find("Карта сигналов: 1_Порт ПУ"), std::string::npos) << text.output.substr(0, 2000);
  EXPECT_NE(text.output.find("Клеммы: 0_Плата DI32"), std::string::npos);
  EXPECT_NE(text.output.find("0_DI32.Пр32"), std::string::npos);
  QString png = dir.filePath("page");
  ASSERT_EQ(RunProgram("pdftoppm -png -r 50 -f 2 -l 2 '" + pdf.toStdString() + "' '" + png.toStdString() + "'").exit, 0);
  QDir d(dir.path());
  ASSERT_EQ(d.entryList({"page*.png"}).size(), 1);
  // T32_SHOTS=DIR keeps the rendered page for the documentation.
  if (const char* shots = std::getenv("T32_SHOTS"))
    QFile::copy(d.filePath(d.entryList({"page*.png"}).first()), QString(shots) + "/report-desktop.png");
}

TEST_F(ReportUiTest, NamesFromASpreadsheetApplyAsOneUndoableStep) {
  MakeForm();
  Build();
  form->Checkpoint();  // the configuration built here is the state Undo returns to
  const std::string before3 = Ts(3)->Name(), before4 = Ts(4)->Name();
  QString csv = dir.filePath("names.csv");
  ASSERT_TRUE(WriteFileAtomic(csv.toStdString(), "\xEF\xBB\xBFТаблица;Индекс в хранилище;Имя\r\nТС;3;Насос 1\r\nТС;4;Насос 2\r\n"));
  answer = [&](QDialog& d) {
    if (auto* fd = qobject_cast<QFileDialog*>(&d)) {
      fd->selectFile(csv);
      return int(QDialog::Accepted);
    }
    return int(QDialog::Rejected);
  };
  Action("ImportSignalNames")->trigger();
  Settle();
  EXPECT_EQ(Ts(3)->Name(), "Насос 1");
  EXPECT_EQ(Ts(4)->Name(), "Насос 2");
  Action("Undo")->trigger();
  Settle();
  EXPECT_EQ(Ts(3)->Name(), before3);
  EXPECT_EQ(Ts(4)->Name(), before4);

  // One line cannot apply: the list is shown; "Нет" changes nothing, "Да" applies the rest.
  ASSERT_TRUE(WriteFileAtomic(csv.toStdString(), "Таблица,Индекс в хранилище,Имя\nТС,3,Насос 1\nТС,4,Насос ☂\n"));
  for (const char* button : {"Нет", "Да"}) {
    dialogTexts.clear();
    answer = [&](QDialog& d) {
      if (auto* fd = qobject_cast<QFileDialog*>(&d)) {
        fd->selectFile(csv);
        return int(QDialog::Accepted);
      }
      return Click(button)(d);
    };
    Action("ImportSignalNames")->trigger();
    Settle();
    ASSERT_FALSE(dialogTexts.empty());
    EXPECT_TRUE(dialogTexts.back().contains("строка 3: символ \"☂\"")) << dialogTexts.back().toStdString();
    EXPECT_EQ(Ts(3)->Name(), std::string(button) == "Да" ? "Насос 1" : before3);
    EXPECT_EQ(Ts(4)->Name(), before4);
  }
}

}  // namespace
}  // namespace t32::test
