// Column headings are never cut: every column of a shown table is at least as wide as its
// heading in bold (the face of the current column's heading), also after its columns change.
#include <QHeaderView>
#include <QTableWidget>

#include "ports/iec103.h"
#include "ui/frame_iec103.h"
#include "ui/frame_kp.h"
#include "ui/table_frame.h"
#include "ui_fixture.h"

namespace t32::test {
namespace {

// The columns of the header narrower than their heading text, with their texts.
std::vector<QString> CutHeadings(QHeaderView* h) {
  QFont bold = h->font();
  bold.setBold(true);
  const QFontMetrics fm(bold);
  std::vector<QString> cut;
  for (int i = 0; i < h->count(); ++i) {
    if (i == h->count() - 1 && h->stretchLastSection()) continue;
    const QString text = h->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    if (h->sectionSize(i) < fm.horizontalAdvance(text) + 8) cut.push_back(text);
  }
  return cut;
}

TEST_F(UiTest, ColumnHeadingsFitTheirText) {
  MakeForm();
  ui::TFrame1& f = Frame();
  f.AddFromMenu(9, true);
  // The converter port's address table, whose headings are wider than its default columns.
  f.AddFromMenu(116, false);
  Settle();
  auto* cp = dynamic_cast<ui::TPortCP8500Frame*>(f.CurrentFrame());
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(CutHeadings(cp->AddrGrid->horizontalHeader()), std::vector<QString>{});

  // The grid editor of an IEC 103 device, on each of its pages.
  f.AddFromMenu(115, false);
  auto* port = dynamic_cast<TPort103*>(f.CurrentNode()->Item());
  ASSERT_NE(port, nullptr);
  auto added = port->AddDevices({{5, ""}});
  ASSERT_EQ(added.size(), 1u);
  ClickNode(added[0]->node);
  auto* page = dynamic_cast<ui::TRTU103Frame*>(f.CurrentFrame());
  ASSERT_NE(page, nullptr);
  for (int t = 0; t < 3; ++t) {
    page->Pages->setCurrentIndex(t);
    Settle();
    EXPECT_EQ(CutHeadings(page->Grids[t]->view->horizontalHeader()), std::vector<QString>{}) << t;
  }

  // A table shown with narrow columns, and given a longer heading afterwards.
  QTableWidget table(2, 3, form.get());
  table.horizontalHeader()->setStretchLastSection(false);
  table.setHorizontalHeaderLabels({"№", "Номер информации", "Тип"});
  for (int c = 0; c < 3; ++c) table.setColumnWidth(c, 20);
  table.show();
  Settle();
  EXPECT_EQ(CutHeadings(table.horizontalHeader()), std::vector<QString>{});
  table.setColumnCount(4);
  table.setHorizontalHeaderItem(3, new QTableWidgetItem("Время ожидания ответа"));
  Settle();
  EXPECT_EQ(CutHeadings(table.horizontalHeader()), std::vector<QString>{});
}

}  // namespace
}  // namespace t32::test
