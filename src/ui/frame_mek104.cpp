/*
 * Edits the settings of one IEC 104 serial output port. The constructor adds its rows to the base
 * page's form, Fill copies the port's fields into the widgets, and StoreItem copies them back.
 * Both act only when the page's item is a TPortMEK104, and StoreItem does nothing while `filling_`
 * is set. The ТИ interval is the one exception: each edit writes it to the port at once and
 * recomputes the period label. The link timers are held in milliseconds but shown and typed in
 * whole seconds.
 */
#include "ui/frame_mek104.h"
#include "ui/fit.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/cp1251.h"
#include "ports/port_mek104.h"
#include "ui/dialogs.h"

namespace t32::ui {

namespace {
// Each item carries its numeric value as item data, so port fields are matched by value rather
// than by list position.
QComboBox* Combo(QWidget* parent, const char* name, std::initializer_list<std::pair<const char*, int>> items) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  for (const auto& [text, value] : items) c->addItem(QString::fromUtf8(text), value);
  return c;
}
// A value the chooser does not offer is added so that it is kept.
void SetChoice(QComboBox* c, int value) {
  // Example: a port with tsType 5 against items 1 and 30 finds no match, so "5" is appended and
  // selected, and StoreItem then writes 5 back unchanged.
  int i = c->findData(value);
  if (i < 0) {
    c->addItem(QString::number(value), value);
    i = c->count() - 1;
  }
  c->setCurrentIndex(i);
}
// An empty chooser has invalid current data, which toInt turns into 0.
std::uint8_t Choice(QComboBox* c) { return static_cast<std::uint8_t>(c->currentData().toInt()); }
}  // namespace

TMEK104Frame::TMEK104Frame(TFrame1& owner, QWidget* parent)
    : TPortFrame(owner, parent, "Порт связи с ПУ по протоколу  МЭК 870-5-104  (связь по сети RS-232/485)") {
  setObjectName("TMEK104Frame");
  PlaceEdit = new QLineEdit(this);
  PlaceEdit->setObjectName("PlaceEdit");
  PlaceEdit->setMaxLength(64);
  PlaceEdit->setMinimumWidth(220);
  // Row 0 puts the place above any rows the base page already put in `form_`.
  form_->insertRow(0, "Место установки ПУ", PlaceEdit);
  ComboBoxTS = Combo(this, "ComboBoxTS",
                     {{"ASDU 1  (ТС без метки времени)", 1}, {"ASDU 30  (ТС с меткой времени 7 байт)", 30}});
  form_->addRow("ТС", ComboBoxTS);
  ComboBoxTI = Combo(this, "ComboBoxTI",
                     {{"Выдавать по 1 параметру", 1}, {"Выдавать по 8 параметров", 8}, {"Выдавать по 16 параметров", 16},
                      {"Выдавать по 24 параметра", 24}});
  form_->addRow("ТИ, ТС", ComboBoxTI);
  ComboBoxTII = Combo(this, "ComboBoxTII",
                      {{"Выдавать по 1 параметру", 1}, {"Выдавать по 4 параметра", 4}, {"Выдавать по 8 параметров", 8}});
  form_->addRow("ТИИ", ComboBoxTII);
  EditTimeTI = AddNumber(form_, "Интервал выдачи ТИ, мс", 0, 60000, "EditTimeTI");
  PeriodLabel = new QLabel(this);
  PeriodLabel->setObjectName("PeriodLabel");
  form_->addRow("Период обновления", PeriodLabel);
  Time1Edit = AddNumber(form_, "Время ожидания подтверждения после передачи T1, с", 0, 60000, "Time1Edit");
  Time2Edit = AddNumber(form_, "Таймаут перед передачей подтверждения T2, с", 0, 60000, "Time2Edit");
  Time3Edit = AddNumber(form_, "Таймаут передачи тестовых кадров T3, с", 0, 60000, "Time3Edit");
  MaxKEdit = AddNumber(form_, "Максимальное число переданных без подтверждения кадров K", 0, 50, "MaxKEdit");
  MaxWEdit = AddNumber(form_, "Максимальное число принятых кадров до выдачи подтверждения W", 0, 50, "MaxWEdit");
  CheckCRC = new QCheckBox("Дополнительная контрольная сумма", this);
  CheckCRC->setObjectName("CheckCRC");
  form_->addRow(CheckCRC);
  FileEnableBox = new QCheckBox("Разрешить запись файлов", this);
  FileEnableBox->setObjectName("FileEnableBox");
  form_->addRow(FileEnableBox);
  ExportButton = new QPushButton("Экспортировать список параметров", this);
  ExportButton->setObjectName("ExportButton");
  auto* exportRow = new QHBoxLayout;
  exportRow->addWidget(ExportButton);
  exportRow->addStretch();
  lay_->addLayout(exportRow);
  lay_->addStretch();
  Heading->setWordWrap(true);
  WrapCaptions(form_);

  // The interval is stored at once, and the period follows it.
  connect(EditTimeTI, &TNumberEdit::ValueEdited, this, [this](long long v) {
    // Skipped while the widgets are being loaded, so filling the page does not write back into the
    // port.
    if (filling_ || !Port104()) return;
    // The edit's range of 0..60000 fits the 16-bit field without wrapping.
    Port104()->tiInterval = static_cast<std::uint16_t>(v);
    ShowPeriod();
  });
  connect(ExportButton, &QPushButton::clicked, this, [this] { ExportIni(Port104()); });
}

TPortMEK104* TMEK104Frame::Port104() const { return dynamic_cast<TPortMEK104*>(item_); }

void TMEK104Frame::ShowPeriod() {
  TPortMEK104* p = Port104();
  if (!p) return;
  // The colour comes from the port's own alarm test, so the label turns red or black together with
  // its text.
  PeriodLabel->setText(Q(p->UpdatePeriodText()));
  PeriodLabel->setStyleSheet(p->UpdatePeriodAlarm() ? "color: red;" : "color: black;");
}

void TMEK104Frame::Fill() {
  TPortMEK104* p = Port104();
  if (!p) return;
  PlaceEdit->setText(Q(p->place));
  SetChoice(ComboBoxTS, p->tsType);
  SetChoice(ComboBoxTI, p->tiPerAsdu);
  SetChoice(ComboBoxTII, p->tiiPerAsdu);
  EditTimeTI->SetValue(p->tiInterval);
  // Whole seconds by integer division: a stored 2500 ms shows as 2.
  Time1Edit->SetValue(p->t1 / 1000);
  Time2Edit->SetValue(p->t2 / 1000);
  Time3Edit->SetValue(p->t3 / 1000);
  MaxKEdit->SetValue(p->k);
  MaxWEdit->SetValue(p->w);
  CheckCRC->setChecked(p->extraCrc != 0);
  // Bit 0 of the flags is the file-writing switch.
  FileEnableBox->setChecked((p->flags & 1) != 0);
  ShowPeriod();
}

void TMEK104Frame::StoreItem() {
  TPortMEK104* p = Port104();
  if (!p || filling_) return;
  // The cut to 64 matches the edit's maximum length of 64.
  p->place = Utf8Left(S(PlaceEdit->text()), 64);
  p->tsType = Choice(ComboBoxTS);
  p->tiPerAsdu = Choice(ComboBoxTI);
  p->tiiPerAsdu = Choice(ComboBoxTII);
  p->tiInterval = static_cast<std::uint16_t>(EditTimeTI->Value());
  p->t1 = TPortMEK104::SecondsToMs(Time1Edit->Value());
  p->t2 = TPortMEK104::SecondsToMs(Time2Edit->Value());
  p->t3 = TPortMEK104::SecondsToMs(Time3Edit->Value());
  p->k = static_cast<std::uint8_t>(MaxKEdit->Value());
  p->w = static_cast<std::uint8_t>(MaxWEdit->Value());
  p->extraCrc = CheckCRC->isChecked() ? 1 : 0;
  // Only bit 0 is replaced; all other flag bits keep their stored values.
  p->flags = static_cast<std::uint16_t>((p->flags & ~1u) | (FileEnableBox->isChecked() ? 1u : 0u));
}

void RegisterMEK104Frames() {
  // The page is chosen by the port's class name.
  RegisterFrame("TPortMEK104", [](TFrame1& o, QWidget* p) { return new TMEK104Frame(o, p); });
}

}  // namespace t32::ui
