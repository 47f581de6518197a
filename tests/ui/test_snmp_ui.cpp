// The SNMP pages and the MIB selection dialog driven by real events: the agent's address and
// place, a table's row count, ticking by the check icon and by Space, adding tags, a second
// agent opening with its own ticks, and a real system MIB module.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <deque>
#include <filesystem>
#include <fstream>

#include "model/params.h"
#include "ports/port_snmp.h"
#include "ui/frame_snmp.h"
#include "ui/mib_dialog.h"
#include "ui_fixture.h"

using namespace t32;
using namespace t32::test;

namespace {

const char* const kModule = R"(UI-TEST-MIB DEFINITIONS ::= BEGIN
internet OBJECT IDENTIFIER ::= { iso org(3) dod(6) 1 }
uiTest OBJECT IDENTIFIER ::= { internet 4 1 9998 }
upTime OBJECT-TYPE
    SYNTAX INTEGER
    ACCESS read-only
    STATUS mandatory
    DESCRIPTION "Uptime."
    ::= { uiTest 1 }
ifTable OBJECT-TYPE
    SYNTAX SEQUENCE OF IfEntry
    ACCESS not-accessible
    STATUS mandatory
    DESCRIPTION "Interfaces."
    ::= { uiTest 2 }
ifEntry OBJECT-TYPE
    SYNTAX IfEntry
    ACCESS not-accessible
    STATUS mandatory
    DESCRIPTION "One interface."
    INDEX { ifIndex }
    ::= { ifTable 1 }
IfEntry ::= SEQUENCE {
    ifInOctets INTEGER,
    ifOutOctets INTEGER
}
ifInOctets OBJECT-TYPE
    SYNTAX INTEGER
    ACCESS read-only
    STATUS mandatory
    DESCRIPTION "In."
    ::= { ifEntry 10 }
ifOutOctets OBJECT-TYPE
    SYNTAX INTEGER
    ACCESS read-only
    STATUS mandatory
    DESCRIPTION "Out."
    ::= { ifEntry 16 }
END
)";

// Walks every item, expanded or not, and returns the first whose first column equals the caption
// exactly, or nullptr.
QTreeWidgetItem* Find(QTreeWidget* t, const QString& caption) {
  for (QTreeWidgetItemIterator i(t); *i; ++i)
    if ((*i)->text(0) == caption) return *i;
  return nullptr;
}

// A left click on the item's check icon.
void ClickCheck(QTreeWidget* t, QTreeWidgetItem* it) {
  // Scrolled into view first so that visualItemRect gives a rectangle inside the viewport.
  t->scrollToItem(it);
  QRect r = t->visualItemRect(it);
  QStyleOptionViewItem opt;
  opt.initFrom(t);
  opt.rect = r;
  opt.features = QStyleOptionViewItem::HasCheckIndicator;
  // The style is asked where it draws the check indicator for a row of this rectangle. If it
  // returns no valid rectangle, the click falls back to a point 10 px into the row.
  QRect box = t->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, t);
  QPoint at = box.isValid() ? box.center() : QPoint(r.left() + 10, r.center().y());
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, at);
}

// Collects the agent's tag names in stored order, so assertions check both content and order.
std::vector<std::string> TagNames(const TSNMP& a) {
  std::vector<std::string> out;
  for (const auto& t : a.dev.Tags.Items) out.push_back(t->Name);
  return out;
}

}  // namespace

TEST_F(UiTest, SnmpAgentPageAndMibDialog) {
  MakeForm();
  ui::TFrame1& f = Frame();
  // Menu entry 134 adds the SNMP port and selects its node, so the current item and frame are the
  // port's.
  f.AddFromMenu(134, false);
  auto* port = dynamic_cast<TPortSNMP*>(f.CurrentNode()->Item());
  auto* pf = dynamic_cast<ui::TPortSNMPFrame*>(f.CurrentFrame());
  ASSERT_TRUE(port && pf);
  EXPECT_EQ(pf->Heading->text(), "Порт опроса по SNMP");
  EXPECT_EQ(pf->CountLabel->text(), "Количество подключенных устройств = 0");
  TSNMP* a = port->AddAgent();
  TSNMP* b = port->AddAgent();
  f.SelectNode(port->node);
  // Agents added through the model show in the count once the port's page is shown again.
  EXPECT_EQ(pf->CountLabel->text(), "Количество подключенных устройств = 2");

  f.SelectNode(a->node);
  auto* af = dynamic_cast<ui::TSNMPFrame*>(f.CurrentFrame());
  ASSERT_NE(af, nullptr);
  af->IpEdit->octet[3]->clear();
  QTest::keyClicks(af->IpEdit->octet[3], "7");
  // Typing the last octet renames the agent at once, with no Return and no page change.
  EXPECT_EQ(a->Caption(), "7_RTU");  // at once
  f.SelectNode(port->node);  // leaving the page stores it: the link row follows
  EXPECT_EQ(port->LinkTable()->At(0)->DefaultName(), "1_Порт.связь_7_RTU");
  f.SelectNode(a->node);
  af = dynamic_cast<ui::TSNMPFrame*>(f.CurrentFrame());
  ASSERT_NE(af, nullptr);
  // Typed after the existing 7, the field would read 700; it is limited to 255.
  QTest::keyClicks(af->IpEdit->octet[3], "00");  // 700 is cut to 255
  EXPECT_EQ(af->IpEdit->octet[3]->text(), "255");
  af->IpEdit->octet[3]->clear();
  QTest::keyClicks(af->IpEdit->octet[3], "7");
  af->PlaceEdit->setFocus();
  TypeText(af->PlaceEdit, "Шкаф");
  QTest::keyClick(af->PlaceEdit, Qt::Key_Return);
  EXPECT_EQ(a->place, "Шкаф");

  // The module file lives in a directory that lasts until the test ends. The dialog is the shared
  // instance, so every answer below checks the same object.
  QTemporaryDir mibs;
  std::string path = (mibs.path() + "/UI-TEST-MIB.txt").toStdString();
  std::ofstream(path) << kModule;
  ui::TMIBdlg& dlg = ui::TMIBdlg::Instance();
  int step = 0;
  answer = [&](QDialog& d) -> int {
    EXPECT_EQ(&d, &dlg);
    EXPECT_EQ(d.windowTitle(), "Загрузка MIB-файла");
    // step is 0 only on the first call, made by the first agent's button; the second call comes
    // from the second agent.
    if (step++ == 0) {
      dlg.FileEdit->clear();
      QTest::keyClicks(dlg.FileEdit, QString::fromStdString(path));
      QTest::mouseClick(dlg.LoadButton, Qt::LeftButton);
      QTreeWidgetItem* table = Find(dlg.TreeView, "ifTable");
      EXPECT_NE(table, nullptr);
      if (!table) return QDialog::Rejected;
      dlg.TreeView->expandAll();
      dlg.TreeView->setCurrentItem(table);
      // The SEQUENCE OF object is shown as a table, and the row count field is visible for it.
      EXPECT_EQ(dlg.CategoryLabel->text(), "OBJECT TABLE");
      EXPECT_TRUE(dlg.RowsEdit->isVisibleTo(&dlg));
      ClickCheck(dlg.TreeView, table);  // ticked with no rows: nothing to add from it
      EXPECT_EQ(table->checkState(0), Qt::Checked);
      dlg.RowsEdit->setFocus();
      dlg.RowsEdit->selectAll();
      QTest::keyClicks(dlg.RowsEdit, "2");
      // Applying 2 creates two child rows under the table, each holding copies of both columns
      // with the row number in brackets.
      QTest::mouseClick(dlg.ApplyButton, Qt::LeftButton);
      EXPECT_EQ(table->childCount(), 2);
      QTreeWidgetItem* cell = Find(dlg.TreeView, "ifOutOctets[2]");
      EXPECT_TRUE(cell && cell->checkState(0) == Qt::Checked);  // the rows take the table's tick
      dlg.TreeView->setCurrentItem(cell);
      // Traced from the module: 1.3.6.1.4.1.9998, then ifTable 2, ifEntry 1, column ifOutOctets
      // 16, and row 2.
      EXPECT_EQ(dlg.OidLabel->text(), "1.3.6.1.4.1.9998.2.1.16.2");
      QTest::mouseClick(dlg.AddButton, Qt::LeftButton);
      return dlg.result();
    }
    // The second agent: nothing of the first one's ticks; Space ticks upTime.
    QTreeWidgetItem* up = Find(dlg.TreeView, "upTime");
    EXPECT_TRUE(up && up->checkState(0) == Qt::Unchecked);
    EXPECT_EQ(Find(dlg.TreeView, "ifInOctets[1]")->checkState(0), Qt::Unchecked);
    dlg.TreeView->setFocus();
    dlg.TreeView->setCurrentItem(up);
    QTest::keyClick(dlg.TreeView, Qt::Key_Space);
    EXPECT_EQ(up->checkState(0), Qt::Checked);
    QTest::mouseClick(dlg.AddButton, Qt::LeftButton);
    return dlg.result();
  };
  QTest::mouseClick(af->ChooseButton, Qt::LeftButton);
  // Only the four cells become tags, row by row and column by column within a row. Neither the
  // table itself nor the unticked upTime is added.
  EXPECT_EQ(TagNames(*a), (std::vector<std::string>{"ifInOctets[1]", "ifOutOctets[1]", "ifInOctets[2]", "ifOutOctets[2]"}));
  ASSERT_NE(a->TiTable(), nullptr);
  // The fourth tag's signal name joins the port, the agent's caption made from octet 7, and the
  // cell name.
  EXPECT_EQ(a->TiTable()->At(3)->DefaultName(), "1_Порт.7_RTU.ifOutOctets[2]");

  f.SelectNode(b->node);
  auto* bf = dynamic_cast<ui::TSNMPFrame*>(f.CurrentFrame());
  ASSERT_NE(bf, nullptr);
  // This second open runs the answer's later branch.
  QTest::mouseClick(bf->ChooseButton, Qt::LeftButton);
  // Only upTime, ticked by Space, is added for the second agent.
  EXPECT_EQ(TagNames(*b), (std::vector<std::string>{"upTime"}));

  // Opening the first agent again shows its own four ticks; a right-button release leaves.
  answer = [&](QDialog&) -> int {
    EXPECT_EQ(Find(dlg.TreeView, "ifOutOctets[2]")->checkState(0), Qt::Checked);
    EXPECT_EQ(Find(dlg.TreeView, "upTime")->checkState(0), Qt::Unchecked);
    // Nothing is ticked without being added, so the right click closes the dialog with no
    // question.
    QTest::mouseClick(dlg.TreeView->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    return dlg.result();
  };
  f.SelectNode(a->node);
  af = dynamic_cast<ui::TSNMPFrame*>(f.CurrentFrame());
  QTest::mouseClick(af->ChooseButton, Qt::LeftButton);
  // Still four tags: leaving without Add added nothing.
  EXPECT_EQ(a->dev.Tags.Count(), 4u);

  // Ticks not yet added: a right click or Esc asks first. Отмена stays, Нет drops them, Да
  // adds them.
  std::vector<QString> questions;
  // Replies are taken in order, one per question. Once the queue is empty, every further question
  // is answered Cancel.
  std::deque<int> replies;
  answer = [&](QDialog& d) -> int {
    if (&d != &dlg) {
      auto* ask = dynamic_cast<ui::TYesNoDialog*>(&d);
      EXPECT_NE(ask, nullptr);
      QString text;
      for (QLabel* l : d.findChildren<QLabel*>()) text += l->text();
      questions.push_back(text);
      int r = replies.empty() ? int(kCancel) : replies.front();
      if (!replies.empty()) replies.pop_front();
      // The matching button is clicked so that the question closes as a user would close it. Any
      // value other than kYes or kNo presses Cancel.
      if (ask) QTest::mouseClick(r == kYes ? ask->yesButton : r == kNo ? ask->noButton : ask->cancelButton, Qt::LeftButton);
      return d.result();
    }
    QTreeWidgetItem* up = Find(dlg.TreeView, "upTime");
    dlg.TreeView->setFocus();
    dlg.TreeView->setCurrentItem(up);
    QTest::keyClick(dlg.TreeView, Qt::Key_Space);
    // upTime is ticked but not added, so the right click raises the question. The first reply,
    // Cancel, keeps the MIB dialog open.
    QTest::mouseClick(dlg.TreeView->viewport(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_TRUE(dlg.isVisible());  // Отмена: still open
    // Escape asks the same question again and takes the second reply.
    QTest::keyClick(dlg.TreeView, Qt::Key_Escape);
    return dlg.result();
  };
  replies = {kCancel, kNo};
  QTest::mouseClick(af->ChooseButton, Qt::LeftButton);
  // With kNo the tick is dropped: there are still four tags, and both questions had the same text.
  EXPECT_EQ(a->dev.Tags.Count(), 4u);
  EXPECT_EQ(questions, (std::vector<QString>{"Добавить отмеченные объекты?", "Добавить отмеченные объекты?"}));
  replies = {kCancel, kYes};
  QTest::mouseClick(af->ChooseButton, Qt::LeftButton);
  // With kYes, upTime is added and listed ahead of the four existing cells.
  EXPECT_EQ(TagNames(*a), (std::vector<std::string>{"upTime", "ifInOctets[1]", "ifOutOctets[1]", "ifInOctets[2]",
                                                    "ifOutOctets[2]"}));
}

// Skipped where the system MIB file is absent. Its content is not controlled here, so the checks
// stay general.
TEST_F(UiTest, SnmpDialogLoadsASystemModule) {
  const QString sys = "/usr/share/snmp/mibs/UCD-SNMP-MIB.txt";
  if (!QFile::exists(sys)) GTEST_SKIP() << "no system MIB modules";
  ui::TMIBdlg dlg;
  dlg.FileEdit->setText("  " + sys + " ");  // the path is trimmed
  QTest::mouseClick(dlg.LoadButton, Qt::LeftButton);
  ASSERT_NE(dlg.TreeView->topLevelItem(0), nullptr);
  // The top item is named after the file, not the full path.
  EXPECT_EQ(dlg.TreeView->topLevelItem(0)->text(0), "UCD-SNMP-MIB.txt");
  // Loading a real module yields at least one message or error line.
  EXPECT_GT(dlg.MessageList->count() + dlg.ErrorList->count(), 0);
  // Whatever the module gives, a table shown takes rows of column copies.
  for (QTreeWidgetItemIterator i(dlg.TreeView); *i; ++i) {
    dlg.TreeView->setCurrentItem(*i);
    // Each item is made current until one shows the table category. Only that first table is
    // tested, and then the loop stops.
    if (dlg.CategoryLabel->text() != "OBJECT TABLE") continue;
    dlg.RowsEdit->setValue(3);
    QTest::mouseClick(dlg.ApplyButton, Qt::LeftButton);
    EXPECT_EQ((*i)->childCount(), 3);
    break;
  }
  // A second load replaces the lists rather than adding to them.
  int messages = dlg.MessageList->count(), errors = dlg.ErrorList->count();
  // Loading the same file again leaves the message and error lists with the same counts.
  QTest::mouseClick(dlg.LoadButton, Qt::LeftButton);
  EXPECT_EQ(dlg.MessageList->count(), messages);
  EXPECT_EQ(dlg.ErrorList->count(), errors);
}
