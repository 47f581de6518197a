// Reviewing in the window: "Сравнить с файлом…" lists what was changed since a file was saved,
// and a click on a difference selects its item in the tree; "Экспортировать список сигналов…"
// writes the list in the format the file dialog's filter names.
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QTreeWidget>

#include "model/boards.h"
#include "model/cp1251.h"
#include "model/fileio.h"
#include "model/params.h"
#include "model/storage.h"
#include "ui/review_dialogs.h"
#include "board_port_fixture.h"

namespace t32::test {
namespace {

using ReviewUiTest = BoardAndPortUiTest;

// Returns the first item whose first column contains the text, searching the whole tree. Top-level
// items are skipped, so only difference rows under a heading can match; it returns nullptr when
// none does.
QTreeWidgetItem* FindItem(QTreeWidget* t, const QString& text) {
  for (QTreeWidgetItem* it : t->findItems(text, Qt::MatchContains | Qt::MatchRecursive, 0))
    if (it->parent()) return it;
  return nullptr;
}

TEST_F(ReviewUiTest, DifferencesSinceTheFileAndAClickSelectsTheItem) {
  MakeForm();
  Build();
  QString file = dir.filePath("before.cfg");
  // The saved file is the baseline, so the two edits below are the only differences the comparison
  // should report.
  ASSERT_TRUE(form->SaveToFile(file));
  TNode* table = board->Child(0);
  static_cast<TParams*>(table->Item())->RenameRow(3, "Насос");
  static_cast<TDI32*>(board->Item())->debounce = 1;
  // The processor node is selected first, so a later selection of the table can only come from the
  // click in the difference list.
  ClickNode(Doc().ProcNode());
  // Taken after all edits, to check at the end that the comparison changed nothing in the
  // document.
  std::string before = Doc().Dump();

  QStringList shown;
  TNode* selectedInside = nullptr;
  int diffDialogs = 0;
  answer = [&](QDialog& d) {
    if (auto* fd = qobject_cast<QFileDialog*>(&d)) {
      fd->selectFile(file);
      return int(QDialog::Accepted);
    }
    auto* dlg = qobject_cast<ui::TDiffDialog*>(&d);
    if (!dlg) return int(QDialog::Rejected);
    ++diffDialogs;
    // Each child row is recorded as its three columns joined by bars; heading rows, which have no
    // parent, are left out.
    for (QTreeWidgetItemIterator it(dlg->tree); *it; ++it)
      if ((*it)->parent()) shown << (*it)->text(0) + "|" + (*it)->text(1) + "|" + (*it)->text(2);
    QTreeWidgetItem* row = FindItem(dlg->tree, "Строка переименована");
    if (row) {
      dlg->tree->scrollToItem(row);
      QRect r = dlg->tree->visualItemRect(row);
      QTest::mouseClick(dlg->tree->viewport(), Qt::LeftButton, {}, r.center());
      Settle();
      selectedInside = Frame().CurrentNode();
    }
    QTest::mouseClick(dlg->closeButton, Qt::LeftButton);
    return dlg->result();
  };
  Action("CompareFile")->trigger();
  Settle();
  ASSERT_EQ(diffDialogs, 1);
  EXPECT_EQ(shown, QStringList({"Изменено: debounce|2|1",
                                "Строка переименована, строка 4: 0_DI32.Пр4|0_DI32.Пр4|0_DI32.Насос"}));
  EXPECT_EQ(selectedInside, table);
  EXPECT_EQ(Frame().CurrentNode(), table);
  // The renamed row is the one selected in the table's list.
  auto* rows = static_cast<TParams*>(table->Item());
  for (int i = 0; i < rows->Count(); ++i) EXPECT_EQ(rows->At(i)->selected, i == 3) << i;
  // The comparison changed neither side.
  EXPECT_EQ(Doc().Dump(), before);
  TRecordedMessages m;
  TDocument saved(&m, &factory);
  TCpu cpu;
  ASSERT_TRUE(OpenConfigFile(saved, file.toStdString(), &cpu));
  // Loaded separately from disk, the saved file still differs from the document by the same two
  // changes.
  EXPECT_EQ(CompareConfigurations(saved, Doc()).size(), 2u);

  // A file that cannot be read: the reason, no comparison.
  QString bad = dir.filePath("bad.cfg");
  ASSERT_TRUE(WriteFileAtomic(bad.toStdString(), "not a configuration"));
  // The answer lambda holds file by reference, so the next file dialog picks bad.cfg.
  file = bad;
  dialogTexts.clear();
  Action("CompareFile")->trigger();
  Settle();
  // Still 1: an unreadable file opens no difference dialog, only a message.
  EXPECT_EQ(diffDialogs, 1);
  ASSERT_FALSE(dialogTexts.empty());
}

TEST_F(ReviewUiTest, SignalListExportFollowsTheChosenFilter) {
  MakeForm();
  Build();
  QString out = dir.filePath("list");
  QString filter;
  answer = [&](QDialog& d) {
    if (auto* fd = qobject_cast<QFileDialog*>(&d)) {
      fd->selectNameFilter(filter);
      fd->selectFile(out);
      return int(QDialog::Accepted);
    }
    // Any dialog other than the file chooser is accepted.
    return int(QDialog::Accepted);
  };
  filter = "Список сигналов CSV для Excel, cp1251 и \";\" (*.csv)";
  Action("ExportSignals")->trigger();
  Settle();
  std::string text;
  // The output path had no extension, so the file is expected under the extension of the chosen
  // filter.
  ASSERT_TRUE(ReadWholeFile((out + ".csv").toStdString(), text));
  // Decoded from cp1251, as the filter names it; rows end in CRLF.
  std::string utf8 = Cp1251ToUtf8(text);
  EXPECT_EQ(utf8.substr(0, utf8.find("\r\n")), "Порт;Таблица;Индекс;Имя;Адрес;Источник;Индекс в хранилище;Плата;Канал;Вход");
  EXPECT_NE(utf8.find("\r\nПроцессор/1_Порт ПУ;ТС;0;0_DI32.Пр1;"), std::string::npos) << utf8.substr(0, 400);

  filter = "Список сигналов JSON (*.json)";
  Action("ExportSignals")->trigger();
  Settle();
  ASSERT_TRUE(ReadWholeFile((out + ".json").toStdString(), text));
  // rfind from position 0 matches only at the start, so this checks that the JSON opens with an
  // array.
  EXPECT_EQ(text.rfind("[\n", 0), 0u);
  EXPECT_NE(text.find("\"name\": \"0_DI32.Пр1\""), std::string::npos);
}

}  // namespace
}  // namespace t32::test
