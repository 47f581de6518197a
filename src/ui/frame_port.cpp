/*
 * Builds two shared pieces of the port editor pages: a group box of output-format choices and the
 * common port page. TFormatBox ties each combo box to one slot of three TFormats arrays. Show
 * copies the slots into the boxes, and Store copies the choices back. TPortFrame shows the port's
 * address and its list of interfaces, and derived pages add their own rows to form_ and lay_ and
 * fill them in Fill. ShowItem fills the widgets with filling_ raised so the handlers ignore those
 * changes. User actions run StoreItem first, then the change, then ShowItem again.
 */
#include "ui/frame_port.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <bitset>

#include "model/document.h"
#include "model/messages.h"
#include "ports/output_port.h"
#include "ui/dialogs.h"
#include "ui/frame1.h"
#include "ui/frames_boards.h"
#include "ui/link_dialogs.h"

namespace t32::ui {

namespace {
// A caption together with the number that is kept as the item's data. Show and Store exchange this
// number, never the caption.
struct TChoice {
  const char* text;
  int value;
};
// Items keep the order given, and each item carries its value as user data so findData can locate
// it.
QComboBox* Combo(QWidget* parent, const char* name, std::initializer_list<TChoice> items) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  for (const TChoice& i : items) c->addItem(QString::fromUtf8(i.text), i.value);
  return c;
}
// The three ТИ format columns share one list of choices, and the stored value is the first number
// of the choice: "Авто + время (35,36,37)" stores 35.
QComboBox* TiCombo(QWidget* parent, const char* name) {
  return Combo(parent, name,
               {{"Откл", 0}, {"Авто (11,13,15)", 11}, {"Авто + время (35,36,37)", 35}, {"Float (13)", 13}, {"Float + время (36)", 36}});
}
// A value that none of the choices holds is appended as an item showing its number. It then stays
// selected and Store writes it back unchanged: value 12 adds an item "12" with data 12.
void SetChoice(QComboBox* c, int value) {
  int i = c->findData(value);
  if (i < 0) {
    c->addItem(QString::number(value), value);
    i = c->count() - 1;
  }
  c->setCurrentIndex(i);
}
// Every value listed in the constructor fits in a byte.
std::uint8_t Choice(const QComboBox* c) { return static_cast<std::uint8_t>(c->currentData().toInt()); }
}  // namespace

TFormatBox::TFormatBox(QWidget* parent) : QGroupBox("  Таблица задания форматов выдачи параметров  ", parent) {
  setObjectName("FormatBox");
  auto* grid = new QGridLayout(this);
  // The row captions take two lines and the grid little room, so the three columns of choices
  // fit the page at the smallest window (1180 x 700) without scrolling sideways.
  grid->setContentsMargins(4, 4, 2, 4);
  grid->setHorizontalSpacing(2);
  // Row 0 holds the column captions, and column 0 of rows 1 to 5 holds the row captions.
  grid->addWidget(new QLabel("ТС", this), 0, 1);
  grid->addWidget(new QLabel("ТИ", this), 0, 2);
  grid->addWidget(new QLabel("ТИИ", this), 0, 3);
  const char* rows[] = {"Параметров\nв посылке", "Спорадическая\nвыдача", "Циклическая\nвыдача", "Общий опрос\n(ASDU 100)",
                        "Опрос счетчиков\n(ASDU 101)"};
  for (int r = 0; r < 5; ++r) grid->addWidget(new QLabel(QString::fromUtf8(rows[r]), this), r + 1, 0);
  TsPerMsgBox = Combo(this, "TsPerMsgBox", {{"1", 1}, {"8", 8}, {"16", 16}});
  TsGiBox = Combo(this, "TsGiBox", {{"ТС (1,3)", 1}, {"ТС + время (30,31)", 30}});
  TiPerMsgBox = Combo(this, "TiPerMsgBox", {{"1", 1}, {"8", 8}, {"16", 16}, {"24", 24}});
  TiSporadicBox = TiCombo(this, "TiSporadicBox");
  TiCyclicBox = TiCombo(this, "TiCyclicBox");
  TiGiBox = TiCombo(this, "TiGiBox");
  TiiPerMsgBox = Combo(this, "TiiPerMsgBox", {{"1", 1}, {"4", 4}, {"8", 8}});
  TiiCounterBox = Combo(this, "TiiCounterBox", {{"Откл", 0}, {"Авто (36,37)", 36}});
  // Grid row 1 is slot 0, and rows 2 to 4 are slots 1 to 3. The ТИИ counter box sits in row 5 but
  // uses slot 3, and cells without a box have no choice.
  grid->addWidget(TsPerMsgBox, 1, 1);
  grid->addWidget(TsGiBox, 4, 1);
  grid->addWidget(TiPerMsgBox, 1, 2);
  grid->addWidget(TiSporadicBox, 2, 2);
  grid->addWidget(TiCyclicBox, 3, 2);
  grid->addWidget(TiGiBox, 4, 2);
  grid->addWidget(TiiPerMsgBox, 1, 3);
  grid->addWidget(TiiCounterBox, 5, 3);
}

// ts[1], ts[2], tii[1] and tii[2] have no box, so they are neither shown nor changed here.
void TFormatBox::Show(const TFormats& ts, const TFormats& ti, const TFormats& tii) {
  SetChoice(TsPerMsgBox, ts[0]);
  SetChoice(TsGiBox, ts[3]);
  SetChoice(TiPerMsgBox, ti[0]);
  SetChoice(TiSporadicBox, ti[1]);
  SetChoice(TiCyclicBox, ti[2]);
  SetChoice(TiGiBox, ti[3]);
  SetChoice(TiiPerMsgBox, tii[0]);
  SetChoice(TiiCounterBox, tii[3]);
}

// Writes only the slots that Show reads, so all other slots keep their values.
void TFormatBox::Store(TFormats& ts, TFormats& ti, TFormats& tii) const {
  ts[0] = Choice(TsPerMsgBox);
  ts[3] = Choice(TsGiBox);
  ti[0] = Choice(TiPerMsgBox);
  ti[1] = Choice(TiSporadicBox);
  ti[2] = Choice(TiCyclicBox);
  ti[3] = Choice(TiGiBox);
  tii[0] = Choice(TiiPerMsgBox);
  tii[3] = Choice(TiiCounterBox);
}

// A function-local static shared by every port page for the whole run. It starts empty, and
// ExportIni then falls back to the application folder.
QString& LastExportFile() {
  static QString last;
  return last;
}

TPortFrame::TPortFrame(TFrame1& owner, QWidget* parent, const QString& heading) : TEditorFrame(owner, parent) {
  lay_ = new QVBoxLayout(this);
  Heading = new QLabel(heading, this);
  Heading->setObjectName("Heading");
  QFont f = Heading->font();
  f.setBold(true);
  Heading->setFont(f);
  lay_->addWidget(Heading);
  form_ = new QFormLayout;
  form_->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form_->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  lay_->addLayout(form_);

  AddrEdit = new TAddrField(this);
  AddrEdit->setObjectName("AddrEdit");
  AddrEdit->setMaximumWidth(60);
  // A click on the address field opens the picker of free addresses instead of accepting typed
  // text.
  AddrEdit->onClick = [this] { OpenPicker(); };
  form_->addRow("Адрес порта", AddrEdit);

  auto* row = new QHBoxLayout;
  ChannelBox = new QComboBox(this);
  ChannelBox->setObjectName("ChannelBox");
  ChannelBox->setMinimumWidth(160);
  SetupButton = new QPushButton("Настроить", this);
  SetupButton->setObjectName("SetupButton");
  row->addWidget(ChannelBox);
  row->addWidget(SetupButton);
  row->addStretch();
  form_->addRow("Плата", row);
  // `activated` fires only on a user choice, and the filling_ test also drops calls made during a
  // refill. Pending edits are stored before the interface changes so ShowItem does not overwrite
  // them. The index points into interfaces_, the list the combo was last filled from.
  connect(ChannelBox, &QComboBox::activated, this, [this](int index) {
    TPort* p = Port();
    if (filling_ || !p) return;
    StoreItem();
    p->SelectInterface(interfaces_, index);
    BindingChanged();
    ShowItem(item_);
  });
  // Stores the page before the bound interface's settings open, so those settings see the current
  // values.
  connect(SetupButton, &QPushButton::clicked, this, [this] {
    if (TPort* p = Port()) {
      StoreItem();
      p->ShowBound();
    }
  });
}

// A derived page's Fill runs while filling_ is still true, so its widget changes do not store
// anything either.
void TPortFrame::ShowItem(TItem* item) {
  item_ = item;
  TPort* p = Port();
  if (!p) return;
  filling_ = true;
  AddrEdit->setText(QString::number(p->number));
  interfaces_ = p->Interfaces();
  ChannelBox->clear();
  // Index 0 is selected when nothing is bound or no entry's block matches. Entries with a null
  // block never match.
  int current = 0;
  for (std::size_t i = 0; i < interfaces_.size(); ++i) {
    ChannelBox->addItem(Q(interfaces_[i].text));
    if (interfaces_[i].block && interfaces_[i].block == p->boundChannel) current = static_cast<int>(i);
  }
  ChannelBox->setCurrentIndex(current);
  // Settings exist only for a bound channel.
  SetupButton->setEnabled(p->boundChannel != nullptr);
  Fill();
  filling_ = false;
}

// Collects the numbers held by the other items under the processor node so the picker can mark
// them as taken. The port's own number is left out and stays pickable. A bitset of 256 covers
// every uint8_t number.
TAddrEditForm* TPortFrame::OpenPicker() {
  TPort* p = Port();
  if (!p) return nullptr;
  std::bitset<256> taken;
  if (TNode* proc = Doc().ProcNode())
    for (int i = 0; i < proc->ChildCount(); ++i)
      if (TItem* it = proc->Child(i)->Item(); it && it != p) taken.set(it->number);
  auto* picker = new TAddrEditForm(1, 40, 5, taken, p->number, this);
  // The picker frees itself on close, so the returned pointer is valid only while it is open.
  picker->setAttribute(Qt::WA_DeleteOnClose);
  // The field shows the new number at once, and the model changes through Apply, which stores the
  // page, renumbers the port and shows it again.
  picker->onPick = [this](int n) {
    AddrEdit->setText(QString::number(n));
    Apply([this, n] {
      Port()->number = static_cast<std::uint8_t>(n);
      Port()->UpdateNode();
    });
  };
  // Opens just below the address field.
  picker->move(AddrEdit->mapToGlobal(QPoint(0, AddrEdit->height())));
  picker->show();
  return picker;
}

// Does nothing while the page is filling or empty, so changes made by ShowItem cannot start
// another change.
void TPortFrame::Apply(const std::function<void()>& change) {
  if (filling_ || !item_) return;
  StoreItem();
  change();
  ShowItem(item_);
}

// The range is passed to TNumberEdit, and the object name lets the widget be found by name.
TNumberEdit* TPortFrame::AddNumber(QFormLayout* form, const QString& caption, long long min, long long max,
                                   const char* name) {
  auto* e = new TNumberEdit(min, max, this);
  e->setObjectName(name);
  form->addRow(caption, e);
  return e;
}

// Stores the page first so the file matches what is on screen. An empty path means the user
// cancelled, and only a chosen path is remembered. On failure the error is shown and nothing else
// happens. On success a nonzero count of skipped parameters is still reported through ShowError.
void TPortFrame::ExportIni(TOutputPort* port) {
  if (!port) return;
  StoreItem();
  QString start = LastExportFile().isEmpty() ? QCoreApplication::applicationDirPath() + "/" : LastExportFile();
  QString path = ChooseFile(this, "Экспортировать список параметров в INI",
                            "Список параметров|*.ini|Все файлы  (*.*)|*.*", start, true);
  if (path.isEmpty()) return;
  LastExportFile() = path;
  std::string error;
  int skipped = 0;
  if (!port->ExportIni(S(path), &error, &skipped)) {
    Doc().Messages().ShowError(error);
    return;
  }
  if (skipped) Doc().Messages().ShowError(TOutputPort::SkippedText(skipped));
}

}  // namespace t32::ui
