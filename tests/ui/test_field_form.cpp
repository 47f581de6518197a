// The form helper's rows follow the item's fields: a number box takes the field's range (in
// the field's scale), a chooser its value names, a check box stands for a 0/1 flag, a text line
// keeps out what cp1251 cannot hold; only what the user edited is written back.
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QTest>

#include "ports/port_kp.h"
#include "ports/port_meters.h"
#include "ui/field_form.h"
#include "ui/frames.h"
#include "ui_fixture.h"

namespace t32::test {

TEST_F(UiTest, FieldFormRowsTakeCaptionRangeAndNamesFromTheFieldsAndStoreOnlyEdits) {
  TKP probe;
  QWidget page;
  auto* form = new QFormLayout(&page);
  ui::TFieldForm fields(probe, &page);
  auto* period = dynamic_cast<ui::TNumberEdit*>(fields.AddRow(form, "controlPeriod", "Period", &page));
  auto* protocol = dynamic_cast<ui::TChooser*>(fields.AddRow(form, "protocol", "Protocol", &page));
  auto* place = dynamic_cast<QLineEdit*>(fields.AddRow(form, "place", "Place", &page));
  auto* retries = dynamic_cast<ui::TNumberEdit*>(fields.AddRow(form, "retries", "Retries", &page));
  ASSERT_TRUE(period && protocol && place && retries);
  page.show();

  // Captions and ranges are the fields' (the period in minutes, kept in ms).
  auto* label = qobject_cast<QLabel*>(form->labelForField(period));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Период контрольного опроса, мин");
  EXPECT_EQ(period->Min(), 0);
  EXPECT_EQ(period->Max(), TKP::kMaxMinutes);
  EXPECT_EQ(retries->Min(), 2);
  EXPECT_EQ(retries->Max(), 99);
  ASSERT_EQ(protocol->count(), 3);
  EXPECT_EQ(protocol->itemText(2), "МЭК 870-5-101");

  TKP k;
  k.controlPeriod = 120000;
  k.protocol = 7;  // a code no chooser entry names: shown as none, kept
  k.retries = 0;   // below the range: shown, kept while untouched
  k.place = "Щит";
  fields.Show(k);
  EXPECT_EQ(period->text(), "2");
  EXPECT_EQ(protocol->currentIndex(), -1);
  fields.Store(k);
  EXPECT_EQ(k.protocol, 7);
  EXPECT_EQ(k.retries, 0);
  EXPECT_EQ(k.place, "Щит");

  // Typed and chosen: minutes become ms; a character cp1251 lacks is kept out.
  period->setFocus();
  period->selectAll();
  QTest::keyClicks(period, "7");
  place->setFocus();
  place->selectAll();
  TypeText(place, QString::fromUtf8("Ввод ✓1"));
  protocol->setFocus();
  QTest::keyClick(protocol, Qt::Key_Down);
  fields.Store(k);
  EXPECT_EQ(k.controlPeriod, 420000u);
  EXPECT_EQ(k.place, "Ввод 1");
  EXPECT_EQ(k.protocol, 0);
  EXPECT_EQ(k.retries, 0);
}

TEST_F(UiTest, FieldFormFlagIsACheckBoxStoredOnlyWhenClicked) {
  TCC301 probe;
  QWidget page;
  auto* form = new QFormLayout(&page);
  ui::TFieldForm fields(probe, &page);
  auto* box = qobject_cast<QCheckBox*>(fields.AddRow(form, "energyAs", "EnergyAs", &page));
  ASSERT_NE(box, nullptr);
  page.show();
  TCC301 m;
  m.energyAs = 5;  // neither 0 nor 1: stays until the box is turned
  fields.Show(m);
  EXPECT_TRUE(box->isChecked());
  fields.Store(m);
  EXPECT_EQ(m.energyAs, 5);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
  fields.Store(m);
  EXPECT_EQ(m.energyAs, 0);
}

}  // namespace t32::test
