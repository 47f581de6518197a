/*
 * Builds the editor pages for an IEC 870-5-103 polling port and for one device under it, plus a
 * dialog that adds parameters from a device-type library to one of the device's address tables.
 * The port page edits the reply wait and the time-sync and general-poll periods. The device page
 * shows a type chooser, the place, the address, the number of attempts and three address tables
 * (ТС, ТИ, ТУ). TryStoreItem reads every touched table before writing anything, and returns false
 * when a cell is rejected, with that table's tab shown and the grid focused. Saving, deleting and
 * choosing a type all store the page first and then reload it through ShowItem.
 */
#include "ui/frame_iec103.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "model/cp1251.h"
#include "model/document.h"
#include "model/messages.h"
#include "ports/app_context.h"
#include "ports/iec103.h"
#include "ui/dialogs.h"
#include "ui/frame1.h"
#include "ui/table_frame.h"

namespace t32::ui {

TPort103Frame::TPort103Frame(TFrame1& owner, QWidget* parent)
    : TPortFrame(owner, parent, "Порт опроса устройств по протоколу MЭК 870-5-103") {
  setObjectName("TPort103Frame");
  // The reply wait takes 100..2000 ms, and both periods take 0..60000 minutes.
  SpinEditWait = AddNumber(form_, "Время ожидания ответа, мс", 100, 2000, "SpinEditWait");
  SpinEditTimeSet = AddNumber(form_, "Период синхронизации времени, мин", 0, 60000, "SpinEditTimeSet");
  SpinEditTimeOBD = AddNumber(form_, "Период общего опроса, мин", 0, 60000, "SpinEditTimeOBD");
  CountLabel = new QLabel(this);
  CountLabel->setObjectName("CountLabel");
  lay_->addWidget(CountLabel);
  lay_->addStretch();
  // Each edit stores when editing finishes, unless the page is being filled.
  for (TNumberEdit* e : {SpinEditWait, SpinEditTimeSet, SpinEditTimeOBD})
    connect(e, &QLineEdit::editingFinished, this, [this] {
      if (!filling_) StoreItem();
    });
}

void TPort103Frame::Fill() {
  auto* p = dynamic_cast<TPort103*>(item_);
  if (!p) return;
  // A new port number (from the picker) renames every device's signals.
  auto devs = p->Devices();
  // Only the first device's port name is compared. When it differs, SetPortNumber is called again
  // with the port's own number.
  if (!devs.empty() && devs[0]->portName != p->PortName()) p->SetPortNumber(p->number);
  // The children are recounted only when the stored count differs from the live count.
  if (p->deviceCount != p->DeviceCountNow()) p->RecountChildren();
  SpinEditWait->SetValue(p->replyWait);
  SpinEditTimeSet->SetValue(p->SyncMinutes());
  SpinEditTimeOBD->SetValue(p->PollMinutes());
  CountLabel->setText(QString("Количество подключенных устройств = %1").arg(p->DeviceCountNow()));
}

void TPort103Frame::StoreItem() {
  auto* p = dynamic_cast<TPort103*>(item_);
  if (!p) return;
  // Only what the user typed is stored: an untouched page changes no byte.
  if (SpinEditWait->isModified()) p->replyWait = static_cast<std::uint16_t>(SpinEditWait->Value());
  if (SpinEditTimeSet->isModified()) p->SetSyncMinutes(SpinEditTimeSet->Value());
  if (SpinEditTimeOBD->isModified()) p->SetPollMinutes(SpinEditTimeOBD->Value());
  // The flags are cleared so that a later store with no new typing writes nothing.
  for (TNumberEdit* e : {SpinEditWait, SpinEditTimeSet, SpinEditTimeOBD}) e->setModified(false);
}

// ---------------------------------------------------------------------------------------
TRTU103Frame::TRTU103Frame(TFrame1& owner, QWidget* parent) : TEditorFrame(owner, parent) {
  setObjectName("TRTU103Frame");
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* typeRow = new QHBoxLayout;
  TypeBox = new TChooser(this);
  TypeBox->setObjectName("TypeBox");
  TypeBox->setMinimumWidth(200);
  SaveButton = new QPushButton("Сохранить", this);
  SaveButton->setObjectName("SaveButton");
  DeleteButton = new QPushButton("Удалить", this);
  DeleteButton->setObjectName("DeleteButton");
  typeRow->addWidget(TypeBox);
  typeRow->addWidget(SaveButton);
  typeRow->addWidget(DeleteButton);
  typeRow->addStretch();
  form->addRow("Тип", typeRow);
  PlaceEdit = new QLineEdit(this);
  PlaceEdit->setObjectName("PlaceEdit");
  PlaceEdit->setMaxLength(64);
  form->addRow("Место установки", PlaceEdit);
  AddrEdit = new TNumberEdit(1, 255, this);
  AddrEdit->setObjectName("AddrEdit");
  AddrEdit->setMaximumWidth(60);
  form->addRow("Адрес в сети", AddrEdit);
  RepeatEdit = new TNumberEdit(2, 99, this);
  RepeatEdit->setObjectName("RepeatEdit");
  RepeatEdit->setMaximumWidth(60);
  form->addRow("Число попыток обмена", RepeatEdit);
  lay->addLayout(form);

  Pages = new QTabWidget(this);
  Pages->setObjectName("Pages");
  // The spaces pad the tab captions so that the three tabs come out wide.
  const char* titles[3] = {"            ТС            ", "            ТИ            ", "            ТУ            "};
  const char* headings[3] = {"Таблица адресации принимаемых данных", "Таблица адресации принимаемых данных",
                             "Таблица адресации НОМЕРОВ ИНФОРМАЦИИ общих команд"};
  for (int t = 0; t < 3; ++t) {
    auto* page = new QWidget(Pages);
    auto* pl = new QVBoxLayout(page);
    auto* head = new QLabel(headings[t], page);
    head->setObjectName("PageHeading");
    pl->addWidget(head);
    Grids[t] = new TTableFrame(page);
    // Every table has a function type and an information number, each a byte in 0..255. The ТИ
    // table adds a word number in 1..32 as a third column.
    std::vector<TGridColumn> cols = {{"ТИП ФУНКЦИИ", 120, dkByte, 0, 255}, {"НОМЕР ИНФОРМАЦИИ", 170, dkByte, 0, 255}};
    if (t == kTab103TI) cols.push_back({"Номер слова", 120, dkByte, 1, 32});
    Grids[t]->SetColumns(cols);
    pl->addWidget(Grids[t], 1);
    ChooseButtons[t] = new QPushButton("Выбрать параметры", page);
    ChooseButtons[t]->setObjectName("ChooseButton");
    pl->addWidget(ChooseButtons[t], 0, Qt::AlignLeft);
    Pages->addTab(page, titles[t]);
  }
  lay->addWidget(Pages, 1);

  connect(TypeBox, &QComboBox::activated, this, [this](int i) { TypeChosen(TypeBox->itemText(i)); });
  // Saving and deleting both try to store the page first, and a rejected cell cancels the action.
  // ShowItem then reloads the type list, the fields and the tables.
  connect(SaveButton, &QPushButton::clicked, this, [this] {
    TRTU103* d = Device();
    if (!d || !TryStoreItem()) return;
    d->SaveType(TypeBox->currentText().toStdString());
    ShowItem(d);
  });
  connect(DeleteButton, &QPushButton::clicked, this, [this] {
    TRTU103* d = Device();
    if (!d || !TryStoreItem()) return;
    d->DeleteType();
    ShowItem(d);
  });
  connect(PlaceEdit, &QLineEdit::editingFinished, this, [this] {
    if (!filling_) TryStoreItem();
  });
  // t is captured by value, so each button opens the dialog for its own tab.
  for (int t = 0; t < 3; ++t) connect(ChooseButtons[t], &QPushButton::clicked, this, [this, t] { ChooseParameters(t); });
}

void TRTU103Frame::ChooseParameters(int tab) {
  TRTU103* d = Device();
  if (!d || !d->LibraryFile()) return;  // only a type of the library lists its parameters
  TParams103Dialog dlg(tab, Grids[tab]->grid, d->ParameterList(tab), this);
  if (RunModal(dlg) != QDialog::Accepted) return;
  // The grid is replaced by the dialog's edited copy only when the dialog is accepted. Touch marks
  // the grid so that TryStoreItem reads it back.
  Grids[tab]->grid = dlg.Table->grid;
  Grids[tab]->Touch();
  Grids[tab]->Refresh();
  TryStoreItem();
}

// ---------------------------------------------------------------------------------------
TParams103Dialog::TParams103Dialog(int tab, const TGridTable& table,
                                   const std::vector<std::pair<std::string, std::string>>& lines, QWidget* parent)
    : QDialog(parent), tab_(tab), lines_(lines) {
  setObjectName("TParams103Dialog");
  setWindowTitle(tab == kTab103TS ? "Список ТС" : tab == kTab103TI ? "Список ТИ" : "Список ТУ");
  auto* lay = new QVBoxLayout(this);
  auto* hint = new QLabel("Выделите нужные параметры в списке и нажмите кнопку Добавить параметры в таблицу", this);
  hint->setWordWrap(true);
  lay->addWidget(hint);
  auto* row = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("Таблица читаемых параметров", this));
  Table = new TTableFrame(this);
  // The dialog edits a copy of the device grid. The caller takes the copy back only on Принять.
  Table->grid = table;
  Table->Refresh();
  left->addWidget(Table, 1);
  auto* right = new QVBoxLayout;
  right->addWidget(new QLabel("Список доступных параметров", this));
  List = new QListWidget(this);
  List->setObjectName("List");
  List->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Each line shows as "key=name". Row i of the list is entry i of lines_, which Shade and
  // AddSelected rely on.
  for (const auto& [key, name] : lines_) List->addItem(Q(key + "=" + name));
  right->addWidget(List, 1);
  row->addLayout(left, 1);
  row->addLayout(right, 1);
  lay->addLayout(row, 1);
  auto* buttons = new QHBoxLayout;
  AddButton = new QPushButton("Добавить параметры в таблицу", this);
  AcceptButton = new QPushButton("Принять", this);
  CancelButton = new QPushButton("Отмена", this);
  buttons->addWidget(AddButton);
  buttons->addStretch();
  buttons->addWidget(AcceptButton);
  buttons->addWidget(CancelButton);
  lay->addLayout(buttons);
  connect(AddButton, &QPushButton::clicked, this, &TParams103Dialog::AddSelected);
  connect(AcceptButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  Shade();
  resize(720, 480);
}

void TParams103Dialog::Shade() {
  // A line whose key equals a row's cells joined by spaces is already in the table.
  std::vector<std::string> have;
  // For example, a row with cells 3 and 160 gives "3 160", so a line whose key is "3 160" is
  // greyed.
  for (int r = 1; r <= Table->grid.RowCount(); ++r) {
    std::string k;
    for (int c = 1; c <= Table->grid.ColumnCount(); ++c) k += (c > 1 ? " " : "") + Table->grid.Cell(r, c);
    have.push_back(k);
  }
  for (int i = 0; i < List->count(); ++i) {
    const bool in = std::find(have.begin(), have.end(), lines_[static_cast<std::size_t>(i)].first) != have.end();
    List->item(i)->setForeground(in ? QColor(Qt::gray) : palette().color(QPalette::Text));
  }
}

// Splits each selected line's key on spaces, skipping runs of spaces, and appends the words as a
// new last row; for example, " 3  160 " gives "3" and "160".
void TParams103Dialog::AddSelected() {
  for (int i = 0; i < List->count(); ++i) {
    if (!List->item(i)->isSelected()) continue;
    std::vector<std::string> words;
    std::string key = lines_[static_cast<std::size_t>(i)].first;
    std::size_t p = 0;
    while (p < key.size()) {
      while (p < key.size() && key[p] == ' ') ++p;
      std::size_t e = key.find(' ', p);
      if (e == std::string::npos) e = key.size();
      if (e > p) words.push_back(key.substr(p, e - p));
      p = e;
    }
    // When the grid refuses a row, the dialog beeps and stops adding the remaining lines. Rows
    // added before that stay in the table.
    if (!Table->grid.AppendAfterLast(words)) {
      QApplication::beep();
      break;
    }
  }
  // Touch, Refresh and Shade run after adding, so the newly added lines turn grey.
  Table->Touch();
  Table->Refresh();
  Shade();
}

TRTU103* TRTU103Frame::Device() const { return dynamic_cast<TRTU103*>(item_); }

void TRTU103Frame::ShowItem(TItem* item) {
  item_ = item;
  TRTU103* d = Device();
  if (!d) return;
  filling_ = true;
  TAppContext* ctx = d->Context();
  TypeBox->clear();
  if (ctx)
    for (const std::string& t : ctx->library103.Types()) TypeBox->addItem(Q(t));
  // A device name that is not in the library is still shown, added at the end of the box.
  if (TypeBox->findText(Q(d->name)) < 0) TypeBox->addItem(Q(d->name));
  TypeBox->setCurrentIndex(TypeBox->findText(Q(d->name)));
  PlaceEdit->setText(Q(d->place));
  PlaceEdit->setModified(false);
  AddrEdit->SetValue(d->number);
  RepeatEdit->SetValue(d->attempts);
  const bool inLibrary = d->LibraryFile() != nullptr;
  for (int t = 0; t < 3; ++t) {
    Grids[t]->SetContext(ctx);
    std::vector<std::vector<std::uint8_t>> rows;
    for (const TEntry103& e : d->tables[t]) {
      // Each entry becomes a row of bytes f and i, with n added only for the ТИ table.
      rows.push_back({e.f, e.i});
      if (t == kTab103TI) rows.back().push_back(e.n);
    }
    Grids[t]->ShowEntries(rows);
    // The choose and delete buttons are enabled only for a type that has a library file.
    ChooseButtons[t]->setEnabled(inLibrary);
  }
  DeleteButton->setEnabled(inLibrary);
  filling_ = false;
}

bool TRTU103Frame::TryStoreItem() {
  TRTU103* d = Device();
  // With no device there is nothing to store, and that counts as success.
  if (!d) return true;
  TMessages& msgs = d->Messages();
  // Every cell is read before anything is stored: Cancel leaves the device as it was.
  std::vector<TEntry103> tables[3] = {d->tables[0], d->tables[1], d->tables[2]};
  for (int t = 0; t < 3; ++t) {
    // An untouched grid keeps the device's entries as they are (even values the editor's
    // ranges would not take, such as word number 0 from an older file).
    if (!Grids[t]->Touched()) continue;
    std::vector<std::vector<std::uint8_t>> rows;
    // When a cell is rejected, its tab is shown and its grid focused. None of the tables has been
    // written to the device at that point.
    if (!Grids[t]->ReadEntries(rows, msgs)) {
      Pages->setCurrentIndex(t);
      Grids[t]->view->setFocus();
      return false;
    }
    tables[t].clear();
    // Tables other than ТИ store word number 0.
    for (const auto& r : rows) tables[t].push_back({r[0], r[1], t == kTab103TI ? r[2] : std::uint8_t{0}});
  }
  if (AddrEdit->isModified()) {
    const long long n = AddrEdit->Value();
    TPollingPort* port = d->Port();
    // When another device on the same port already has this address, an error is shown, the edit
    // is reset to the device's number and the address stays unchanged. The rest of the store goes
    // on.
    if (port && port->Exists(d, [n](const TPolledDevice& o) { return o.number == n; })) {
      msgs.ShowError("Уже существует");
      AddrEdit->SetValue(d->number);
    } else {
      d->number = static_cast<std::uint8_t>(n);
    }
  }
  if (RepeatEdit->isModified()) d->attempts = static_cast<std::uint8_t>(RepeatEdit->Value());
  if (PlaceEdit->isModified()) d->place = Utf8Left(PlaceEdit->text().toStdString(), 64);
  bool changed = AddrEdit->isModified() || RepeatEdit->isModified() || PlaceEdit->isModified();
  for (int t = 0; t < 3; ++t) changed = changed || Grids[t]->Touched();
  // When nothing was modified or touched, SetTables is not called and the device is left exactly
  // as it was.
  if (!changed) return true;
  // When SetTables refuses, the modified flags are kept and the caller gets false.
  if (!d->SetTables(tables[0], tables[1], tables[2])) return false;
  AddrEdit->setModified(false);
  RepeatEdit->setModified(false);
  PlaceEdit->setModified(false);
  d->UpdateStatusTable();
  return true;
}

void TRTU103Frame::TypeChosen(const QString& text) {
  TRTU103* d = Device();
  // A choice made while the previous one is still being applied is ignored.
  if (!d || filling_ || choosing_) return;
  choosing_ = true;
  // The type is changed only when the page stored successfully. ShowItem runs in either case,
  // which puts the box back to the device's current name.
  if (TryStoreItem()) d->ChooseType(text.toStdString());
  ShowItem(d);
  choosing_ = false;
}

void RegisterIec103Frames() {
  RegisterFrame("TPort103", [](TFrame1& o, QWidget* p) { return new TPort103Frame(o, p); });
  RegisterFrame("TRTU103", [](TFrame1& o, QWidget* p) { return new TRTU103Frame(o, p); });
}

}  // namespace t32::ui
