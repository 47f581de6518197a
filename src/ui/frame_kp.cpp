/*
 * Builds the editor pages for several item kinds and registers a factory for each one under a type
 * name. The item kinds are the КП polling port, the КП station, the meter ports, the meters
 * themselves, the ЦП8500 converter port and the МКТ-3 output port. Each page copies the item into
 * its widgets while `filling_` is set and clears the modified flags, so signals raised by that
 * filling are ignored and only fields the user really edits are written back. An edit calls
 * `StoreItem`; most pages then rebuild the item's status table, call `Doc().AfterEdit()` and
 * refresh the owner's views. Grids with a right-click menu get an event filter on their viewport;
 * the chosen code is applied to every selected cell, and the grid is then redrawn.
 */
#include "ui/frame_kp.h"

#include <QContextMenuEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <set>

#include "model/document.h"
#include "model/params.h"
#include "ports/port_kp.h"
#include "ports/port_meters.h"
#include "ports/port_mkt3.h"
#include "ui/field_form.h"
#include "ui/frame1.h"

namespace t32::ui {

namespace {
// Makes a label named "Heading" whose font is its own font with bold added. The meter page creates
// it empty and sets the text in `ShowItem`.
QLabel* BoldHeading(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName("Heading");
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

// Makes a red label that starts hidden. The pages use it for "Уже существует" beside the address
// and show it only while `AddressTaken()` is true.
QLabel* RedLabel(const QString& text, QWidget* parent, const char* name) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setStyleSheet("color: red");
  l->setVisible(false);
  return l;
}

// Count index (ТС, ТУ, ТИ, ТИИ, ТР, МТС) to signal type.
constexpr int kCountTypes[6] = {kSigTS, kSigTU, kSigTI, kSigTII, kSigTR, kSigMTS};
// Texts of the six count-grid rows, in the same order as `kCountTypes`, so row i shows and stores
// the count of `kCountTypes[i]`.
const char* const kCountRows[6] = {"  ТС", "  ТУ", "  ТИ", "  ТИИ", "  ТР", "  МТС"};
// Texts of the group-type menu. The index of an entry is the code that `ChooseGroupType` passes to
// `SetGroupType`, so "Очистить" sends 0 and "ТИИ_37 longint" sends 5.
const char* const kGroupMenu[6] = {"Очистить", "ТИ_11 word", "ТИ_13 real", "ТИ_15 longint", "ТИИ_36 real", "ТИИ_37 longint"};
// 26 rows of 10 columns give 260 cells. The constructor disables cells 256 to 259, so only groups
// 0 to 255 can be picked.
constexpr int kGridRows = 26;  // 25 rows of ten groups, and groups 250 to 255
}  // namespace

// =======================================================================================
TPollingPortFrame::TPollingPortFrame(TFrame1& owner, QWidget* parent, const QString& heading)
    : TOtherPortFrame(owner, parent, heading, false) {
  // The count label is added after the base page's form. The "TPortKP" factory then appends a
  // stretch below it.
  CountLabel = new QLabel(this);
  CountLabel->setObjectName("CountLabel");
  lay_->addWidget(CountLabel);
}

// Shows how many devices hang on the port. The children are recounted first, so the label and the
// link-status table agree.
void TPollingPortFrame::Fill() {
  auto* p = dynamic_cast<TPollingPort*>(item_);
  if (!p) return;
  // Devices moved in or out since the last look: the link-status table follows.
  if (p->deviceCount != p->DeviceCountNow()) p->RecountChildren();
  CountLabel->setText(QString("Количество подключенных устройств = %1").arg(p->DeviceCountNow()));
}

// Passes the chosen port number to the port. It does nothing when the shown item is not a polling
// port.
void TPollingPortFrame::NumberChosen(int n) {
  if (auto* p = dynamic_cast<TPollingPort*>(item_)) p->SetPortNumber(n);
}

// =======================================================================================
TCountEdit::TCountEdit(QWidget* parent) : QLineEdit(parent) { setFrame(false); }

// Lets the cell hold only a number no larger than `kMaxRows`, and emits `Accepted` after each key
// it lets through so the КП page stores it at once. Example: with text "12" and the cursor at 1,
// typing "5" gives the candidate "152"; the check runs on that candidate before the key reaches
// `QLineEdit`.
void TCountEdit::keyPressEvent(QKeyEvent* e) {
  const int k = e->key();
  // Backspace cannot raise the value, so it passes unchecked. It is stored even when the cell
  // becomes empty, and `toLongLong` of "" gives 0.
  if (k == Qt::Key_Backspace) {
    QLineEdit::keyPressEvent(e);
    emit Accepted();
    return;
  }
  // Enter does not change the text; it only confirms the value shown.
  if (k == Qt::Key_Return || k == Qt::Key_Enter) {
    emit Accepted();
    return;
  }
  const QString t = e->text();
  if (t.size() != 1 || !t[0].isDigit()) return;  // only digits, Backspace and Enter
  QString next = text();
  // Builds the text the key would produce: it replaces a selection, or else inserts at the cursor.
  if (hasSelectedText())
    next.replace(selectionStart(), selectedText().size(), t);
  else
    next.insert(cursorPosition(), t);
  bool ok = false;
  // `toLongLong` fails on a digit string too long for a long long, so such input is refused as
  // well as values over the limit.
  const long long v = next.toLongLong(&ok);
  if (!ok || v > kMaxRows) return;  // refused as typed: the table holds no more
  QLineEdit::keyPressEvent(e);
  emit Accepted();
}

// =======================================================================================
TKPFrame::TKPFrame(TFrame1& owner, QWidget* parent) : TEditorFrame(owner, parent) {
  setObjectName("TKPFrame");
  // The field form is built from a default `TKP`. Rows are then added by field id, filled with
  // `Show` and read back with `Store` against the station being shown.
  TKP probe;
  fields_ = new TFieldForm(probe, this);
  // Casts the widget of a form row to a number edit. Use it only for ids whose row is a number
  // field.
  auto number = [this](QFormLayout* form, const char* id, const char* name, QWidget* parent) {
    return static_cast<TNumberEdit*>(fields_->AddRow(form, id, name, parent));
  };
  auto* lay = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  top->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  PlaceEdit = static_cast<QLineEdit*>(fields_->AddRow(top, "place", "PlaceEdit", this));
  // The address row is built by hand so the "Уже существует" label can sit right beside the edit.
  auto* addrRow = new QHBoxLayout;
  AddrEdit = fields_->Number("address", "AddrEdit", this);
  ExistsLabel = RedLabel("Уже существует", this, "ExistsLabel");
  addrRow->addWidget(AddrEdit);
  addrRow->addWidget(ExistsLabel);
  addrRow->addStretch();
  top->addRow(fields_->Caption("address"), addrRow);
  ProtBox = static_cast<TChooser*>(fields_->AddRow(top, "protocol", "ProtBox", this));
  RepeatEdit = number(top, "retries", "RepeatEdit", this);
  SpinEditWait = number(top, "replyWait", "SpinEditWait", this);
  SpinEditTimeOBD = number(top, "controlPeriod", "SpinEditTimeOBD", this);
  lay->addLayout(top);

  lay->addWidget(new QLabel("Таблица количества считываемых сигналов", this));
  // Column 0 holds the fixed row names; column 1 holds a `TCountEdit` per row. `NoEditTriggers`
  // keeps the grid's own editor closed, so input goes only through the embedded edits.
  CountGrid = new QTableWidget(6, 2, this);
  CountGrid->setObjectName("CountGrid");
  CountGrid->setHorizontalHeaderLabels({" Тип сигнала", " Кол-во сигналов"});
  CountGrid->verticalHeader()->hide();
  CountGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (int i = 0; i < 6; ++i) {
    auto* it = new QTableWidgetItem(kCountRows[i]);
    it->setFlags(Qt::ItemIsEnabled);
    CountGrid->setItem(i, 0, it);
    CountEdits[static_cast<std::size_t>(i)] = new TCountEdit(CountGrid);
    CountEdits[static_cast<std::size_t>(i)]->setObjectName(QString("Count%1").arg(i));
    CountGrid->setCellWidget(i, 1, CountEdits[static_cast<std::size_t>(i)]);
    // Each accepted key stores the count and rebuilds the station at once, except while
    // `FillCounts` is writing the text.
    connect(CountEdits[static_cast<std::size_t>(i)], &TCountEdit::Accepted, this, [this] {
      if (!filling_) StoreAndRebuild();
    });
  }
  CountGrid->setColumnWidth(0, 110);
  CountGrid->setColumnWidth(1, 140);
  // Fixed to the two column widths plus the header and six rows, so the whole table shows without
  // scrolling.
  CountGrid->setFixedSize(110 + 140 + 4, CountGrid->horizontalHeader()->height() + 6 * CountGrid->rowHeight(0) + 4);
  lay->addWidget(CountGrid);
  lay->addWidget(new QLabel("* - не править для протоколов Сириус и Виконт", this));

  SiriusPanel = new QGroupBox("Сириус или Виконт ", this);
  SiriusPanel->setObjectName("SiriusPanel");
  auto* sl = new QVBoxLayout(SiriusPanel);
  auto* sf = new QFormLayout;
  SpinEditWaitTU = number(sf, "commandWait", "SpinEditWaitTU", SiriusPanel);
  SpinEditArrayN = number(sf, "arrayChannel", "SpinEditArrayN", SiriusPanel);
  sl->addLayout(sf);
  sl->addWidget(new QLabel("Таблица задания типов групп ТИ", SiriusPanel));
  // One cell per ТИ group: group = row × 10 + column, so group 37 is row 3, column 7.
  GridTI = new QTableWidget(kGridRows, 10, SiriusPanel);
  GridTI->setObjectName("GridTI");
  GridTI->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QStringList cols, rows;
  for (int c = 0; c < 10; ++c) cols << QString::number(c);
  for (int r = 0; r < kGridRows; ++r) rows << QString("%1..").arg(r * 10);
  GridTI->setHorizontalHeaderLabels(cols);
  GridTI->setVerticalHeaderLabels(rows);
  for (int r = 0; r < kGridRows; ++r)
    for (int c = 0; c < 10; ++c) {
      auto* it = new QTableWidgetItem;
      // Cells without flags cannot be selected either, so `ChooseGroupType` never receives a group
      // above 255.
      if (r * 10 + c > 255) it->setFlags(Qt::NoItemFlags);
      GridTI->setItem(r, c, it);
    }
  GridTI->horizontalHeader()->setDefaultSectionSize(56);
  // The viewport gets the right-click, so the filter is installed there to pop up `GroupMenu`.
  GridTI->viewport()->installEventFilter(this);
  sl->addWidget(GridTI);
  sl->addWidget(new QLabel("настройка в таблице задания типов групп ТИ", SiriusPanel));
  lay->addWidget(SiriusPanel);

  GroupMenu = new QMenu(this);
  GroupMenu->setObjectName("GroupMenu");
  // The menu index is captured as the code, matching the order of `kGroupMenu`.
  for (int code = 0; code < 6; ++code) {
    QAction* a = GroupMenu->addAction(kGroupMenu[code]);
    connect(a, &QAction::triggered, this, [this, code] { ChooseGroupType(code); });
  }
  // "Отмена" has no handler; choosing it only closes the menu.
  GroupMenu->addAction("Отмена");

  IecPanel = new QGroupBox("МЭК 870-5-101 ", this);
  IecPanel->setObjectName("IecPanel");
  auto* il = new QFormLayout(IecPanel);
  il->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  AsduAddr101Edit = number(il, "asdu", "AsduAddr101Edit", IecPanel);
  LenAddrEdit1 = number(il, "linkAddrLength", "LenAddrEdit1", IecPanel);
  LenAddrEdit2 = number(il, "asduAddrLength", "LenAddrEdit2", IecPanel);
  // These two lengths are fixed and shown as plain labels, not as fields.
  il->addRow("Длина причины передачи", new QLabel("1", IecPanel));
  il->addRow("Длина адреса объекта информации", new QLabel("2", IecPanel));
  const char* baseIds[6] = {"baseTS", "baseMTS", "baseTU", "baseTI", "baseTII", "baseTR"};
  const char* baseNames[6] = {"SpinEditTS", "SpinEditMTS", "SpinEditTU", "SpinEditTI", "SpinEditTII", "SpinEditTR"};
  for (int i = 0; i < 6; ++i) {
    auto* row = new QHBoxLayout;
    TNumberEdit* e = fields_->Number(baseIds[i], baseNames[i], IecPanel);
    auto* hex = new QLabel(IecPanel);
    hex->setObjectName(QString(baseNames[i]) + "Hex");
    row->addWidget(e);
    row->addWidget(new QLabel("Hex", IecPanel));
    row->addWidget(hex);
    row->addStretch();
    il->addRow(fields_->Caption(baseIds[i]), row);
    BaseEdits[static_cast<std::size_t>(i)] = e;
    HexLabels[static_cast<std::size_t>(i)] = hex;
    // Mirrors the base address as upper-case hex, zero-padded to four digits: 255 shows "00FF". A
    // width of 4 is a minimum, so 70000 shows "11170". It also runs when `Show` sets the text, so
    // the label follows the loaded value.
    connect(e, &QLineEdit::textChanged, hex, [e, hex] { hex->setText(QString("%1").arg(e->Value(), 4, 16, QChar('0')).toUpper()); });
  }
  SpinEditTimeSet = number(il, "timeSetPeriod", "SpinEditTimeSet", IecPanel);
  const char* groupIds[3] = {"group1Period", "group2Period", "group3Period"};
  const char* groupNames[3] = {"SpinEditTimeGr1", "SpinEditTimeGr2", "SpinEditTimeGr3"};
  for (int g = 0; g < 3; ++g) SpinEditTimeGr[static_cast<std::size_t>(g)] = number(il, groupIds[g], groupNames[g], IecPanel);
  lay->addWidget(IecPanel);
  lay->addStretch();

  connect(PlaceEdit, &QLineEdit::editingFinished, this, [this] {
    if (!filling_) StoreAndRebuild();
  });
  connect(AddrEdit, &TNumberEdit::ValueEdited, this, [this](long long) {
    if (filling_) return;
    StoreAndRebuild();
  });
  // `activated` is emitted only for a user's choice, not when `Show` sets the index. The
  // `filling_` test guards the other cases.
  connect(ProtBox, &QComboBox::activated, this, [this](int) {
    if (!filling_) StoreAndRebuild();
  });
}

// Null when the shown item is not a `TKP`; callers test for that.
TKP* TKPFrame::Station() const { return dynamic_cast<TKP*>(item_); }

// Fills every part of the page with `filling_` set, so no handler stores or rebuilds while the
// station is loaded.
void TKPFrame::ShowItem(TItem* item) {
  item_ = item;
  TKP* k = Station();
  if (!k) return;
  filling_ = true;
  // Shown values are not changes: only fields the user edits are stored.
  fields_->Show(*k);
  for (QLineEdit* e : findChildren<QLineEdit*>()) e->setModified(false);
  FillCounts();
  FillGroups();
  ShowPanels();
  CheckAddress();
  filling_ = false;
}

// Writes the text only when it differs, because `setText` moves the cursor to the end of an edit
// that may be in use. It clears the modified flag afterwards so `StoreItem` writes only counts
// typed since. `filling_` is saved and restored because callers already hold it.
void TKPFrame::FillCounts() {
  TKP* k = Station();
  // For "Сириус" and "Виконт", ТИ and ТИИ (rows 2 and 3) are made read-only below.
  const bool groups = k->protocol == TKP::kSirius || k->protocol == TKP::kVikont;
  for (int i = 0; i < 6; ++i) {
    TCountEdit* e = CountEdits[static_cast<std::size_t>(i)];
    const bool wasFilling = filling_;
    filling_ = true;
    const QString v = QString::number(k->CountOf(kCountTypes[i]));
    if (e->text() != v) e->setText(v);
    e->setModified(false);
    filling_ = wasFilling;
    // ТИ and ТИИ of "Сириус" and "Виконт" come from the group types.
    e->setReadOnly(groups && (i == 2 || i == 3));
  }
}

// Codes 0 to 5 show their `kGroupCells` text; any other code shows as a number, for example 7 as
// "7".
void TKPFrame::FillGroups() {
  TKP* k = Station();
  for (int g = 0; g < 256; ++g) {
    const std::uint8_t code = k->groupTypes[static_cast<std::size_t>(g)];
    GridTI->item(g / 10, g % 10)->setText(code < 6 ? TKP::kGroupCells[code] : QString::number(code));
  }
}

// The chooser's current index is compared directly with the `TKP` protocol constants. Only
// Сириус/Виконт show the group panel, and only МЭК 101 shows the IEC panel.
void TKPFrame::ShowPanels() {
  const int p = ProtBox->currentIndex();
  SiriusPanel->setVisible(p == TKP::kSirius || p == TKP::kVikont);
  IecPanel->setVisible(p == TKP::kIec101);
}

// Tolerates a null station by hiding the label.
void TKPFrame::CheckAddress() {
  TKP* k = Station();
  ExistsLabel->setVisible(k && k->AddressTaken());
}

// Form fields go through `TFieldForm::Store`. A count is written only if the user typed it and it
// is editable, so the derived ТИ and ТИИ counts of Сириус/Виконт are never overwritten.
void TKPFrame::StoreItem() {
  TKP* k = Station();
  if (!k || filling_) return;
  fields_->Store(*k);
  for (int i = 0; i < 6; ++i) {
    TCountEdit* e = CountEdits[static_cast<std::size_t>(i)];
    if (e->isModified() && !e->isReadOnly()) k->SetCount(kCountTypes[i], e->text().toLongLong());
  }
}

// Stores first so the status table is rebuilt from the new values. The counts are refilled
// afterwards because the stored count, or a derived one, may differ from what was typed.
void TKPFrame::StoreAndRebuild() {
  TKP* k = Station();
  if (!k) return;
  StoreItem();
  k->UpdateStatusTable();
  Doc().AfterEdit();
  owner_.RefreshViews();
  filling_ = true;
  FillCounts();
  ShowPanels();
  CheckAddress();
  filling_ = false;
}

// Stores pending field edits first, because the refill below would otherwise overwrite them. Each
// selected cell becomes a group number, row × 10 + column. The counts are redrawn because ТИ and
// ТИИ follow the group types.
void TKPFrame::ChooseGroupType(int code) {
  TKP* k = Station();
  if (!k) return;
  StoreItem();
  std::vector<int> groups;
  for (QTableWidgetItem* it : GridTI->selectedItems()) groups.push_back(it->row() * 10 + it->column());
  k->SetGroupType(groups, code);
  k->UpdateStatusTable();
  Doc().AfterEdit();
  owner_.RefreshViews();
  filling_ = true;
  FillGroups();
  FillCounts();
  filling_ = false;
}

// Takes only context-menu events on the ТИ grid's viewport and returns true to consume them;
// everything else goes to the base filter.
bool TKPFrame::eventFilter(QObject* o, QEvent* e) {
  if (o == GridTI->viewport() && e->type() == QEvent::ContextMenu) {
    auto* ce = static_cast<QContextMenuEvent*>(e);
    GroupMenu->popup(ce->globalPos());
    return true;
  }
  return TEditorFrame::eventFilter(o, e);
}

// =======================================================================================
TMeterPortFrame::TMeterPortFrame(TFrame1& owner, QWidget* parent, const QString& heading)
    : TPollingPortFrame(owner, parent, heading) {
  // The poll period is limited to 1–60 minutes. That fits the `uint8_t` cast in `StoreItem`.
  PeriodEdit = AddNumber(form_, "Период опроса энергии, мин", 1, 60, "PeriodEdit");
  lay_->addStretch();
}

// Clears the modified flag after loading, so an untouched period is never written back.
void TMeterPortFrame::Fill() {
  TPollingPortFrame::Fill();
  if (auto* p = dynamic_cast<TMeterPort*>(item_)) {
    PeriodEdit->SetValue(p->pollPeriod);
    PeriodEdit->setModified(false);
  }
}

void TMeterPortFrame::StoreItem() {
  auto* p = dynamic_cast<TMeterPort*>(item_);
  if (!p || filling_) return;
  if (PeriodEdit->isModified()) p->pollPeriod = static_cast<std::uint8_t>(PeriodEdit->Value());
}

// =======================================================================================
TMeterFrame::TMeterFrame(TFrame1& owner, QWidget* parent, TMeter& probe) : TEditorFrame(owner, parent) {
  setObjectName("TMeterFrame");
  // Only a CC-301 gets the energy-type radio buttons and the ratio chooser. Later code tests
  // `AsTII` and `AsTI` before using them.
  const bool cc301 = dynamic_cast<TCC301*>(&probe) != nullptr;
  fields_ = new TFieldForm(probe, this);
  auto* lay = new QVBoxLayout(this);
  Heading = BoldHeading({}, this);
  lay->addWidget(Heading);
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  PlaceEdit = static_cast<QLineEdit*>(fields_->AddRow(form, "place", "PlaceEdit", this));
  auto* addrRow = new QHBoxLayout;
  AddrEdit = fields_->Number("address", "AddrEdit", this);
  AddrEdit->setMaximumWidth(110);
  ExistsLabel = RedLabel("Уже существует", this, "ExistsLabel");
  addrRow->addWidget(AddrEdit);
  addrRow->addWidget(ExistsLabel);
  addrRow->addStretch();
  form->addRow(fields_->Caption("address"), addrRow);
  RepeatEdit = static_cast<TNumberEdit*>(fields_->AddRow(form, "retries", "RepeatEdit", this));
  lay->addLayout(form);
  lay->addWidget(new QLabel("Читаемые параметры", this));
  CheckListBox1 = new QListWidget(this);
  CheckListBox1->setObjectName("CheckListBox1");
  lay->addWidget(CheckListBox1);
  if (cc301) {
    TypeEGroup = new QGroupBox(" Сохранять энергию как: ", this);
    TypeEGroup->setObjectName("TypeEGroup");
    auto* tl = new QHBoxLayout(TypeEGroup);
    AsTII = new QRadioButton("ТИИ", TypeEGroup);
    AsTII->setObjectName("AsTII");
    AsTI = new QRadioButton("ТИ", TypeEGroup);
    AsTI->setObjectName("AsTI");
    tl->addWidget(AsTII);
    tl->addWidget(AsTI);
    lay->addWidget(TypeEGroup);
    auto* ff = new QFormLayout;
    FuncBox = static_cast<TChooser*>(fields_->AddRow(ff, "ratio", "FuncBox", this));
    lay->addLayout(ff);
    for (QRadioButton* b : {AsTII, AsTI})
      connect(b, &QRadioButton::toggled, this, [this](bool on) {
        if (!on || filling_) return;
        energyChosen_ = true;
        Rebuild();
      });
    connect(FuncBox, &QComboBox::activated, this, [this](int) {
      if (!filling_) StoreItem();
    });
  }
  // Check changes arrive as `itemChanged`. `ticked_` then makes `StoreItem` write every quantity
  // by its index.
  connect(CheckListBox1, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
    if (filling_) return;
    ticked_ = true;
    Rebuild();
  });
  connect(AddrEdit, &TNumberEdit::ValueEdited, this, [this](long long) {
    if (!filling_) Rebuild();
  });
  connect(PlaceEdit, &QLineEdit::editingFinished, this, [this] {
    if (!filling_) Rebuild();
  });
}

TMeter* TMeterFrame::Meter() const { return dynamic_cast<TMeter*>(item_); }

// Resets `ticked_` and `energyChosen_` so choices made on the previous meter are not stored to
// this one. Adding items and setting their check state raise `itemChanged`, which `filling_`
// mutes.
void TMeterFrame::ShowItem(TItem* item) {
  item_ = item;
  TMeter* m = Meter();
  if (!m) return;
  filling_ = true;
  ticked_ = energyChosen_ = false;
  Heading->setText(m->Heading());
  fields_->Show(*m);
  CheckListBox1->clear();
  const auto& q = m->Quantities();
  for (std::size_t i = 0; i < q.size(); ++i) {
    auto* it = new QListWidgetItem(QString::fromUtf8(q[i].item), CheckListBox1);
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    it->setCheckState(m->quantities.test(i) ? Qt::Checked : Qt::Unchecked);
  }
  if (auto* cc = dynamic_cast<TCC301*>(m)) {
    // `energyAs` 1 selects ТИ; any other value selects ТИИ.
    if (AsTII) (cc->energyAs == 1 ? AsTI : AsTII)->setChecked(true);
  }
  for (QLineEdit* e : findChildren<QLineEdit*>()) e->setModified(false);
  ExistsLabel->setVisible(m->AddressTaken());
  filling_ = false;
}

// Quantities are written only after some box was ticked, and then all of them by list index, which
// matches the index of `Quantities()`.
void TMeterFrame::StoreItem() {
  TMeter* m = Meter();
  if (!m || filling_) return;
  fields_->Store(*m);
  if (ticked_)
    for (int i = 0; i < CheckListBox1->count(); ++i) m->SetQuantity(i, CheckListBox1->item(i)->checkState() == Qt::Checked);
  if (auto* cc = dynamic_cast<TCC301*>(m)) {
    if (energyChosen_ && AsTI) cc->energyAs = AsTI->isChecked() ? 1 : 0;
  }
}

// Stores the meter, rebuilds its status table and the views, then rechecks whether the address is
// already taken.
void TMeterFrame::Rebuild() {
  TMeter* m = Meter();
  if (!m) return;
  StoreItem();
  m->UpdateStatusTable();
  Doc().AfterEdit();
  owner_.RefreshViews();
  ExistsLabel->setVisible(m->AddressTaken());
}

// =======================================================================================
namespace {
// The converter table takes digits and "." only: at most 5 in an instrument address and 2 in a
// parameter number (typing over selected text replaces it, so a full cell can be retyped).
class TCP8500CellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Column 1 (instrument address) takes up to 5 characters and column 2 (parameter number) up to
  // 2, from digits and "." only. For example, "12.34" is accepted in column 1. Column 0 never
  // opens an editor because its items are only enabled.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      const int digits = index.column() == 1 ? 5 : 2;
      e->setValidator(new QRegularExpressionValidator(QRegularExpression(QString("[0-9.]{0,%1}").arg(digits)), e));
    }
    return w;
  }
};
}  // namespace

TPortCP8500Frame::TPortCP8500Frame(TFrame1& owner, QWidget* parent)
    : TOtherPortFrame(owner, parent, "Порт преобразователя ЦП8500 / ЭП8500", false) {
  setObjectName("TPortCP8500Frame");
  auto* box = new QGroupBox("Таблица адресов", this);
  auto* bl = new QVBoxLayout(box);
  // Starts with no rows; `Fill` adds one per entry plus a blank last row.
  AddrGrid = new QTableWidget(0, 3, box);
  AddrGrid->setObjectName("AddrGrid");
  AddrGrid->setHorizontalHeaderLabels({" №", "  Адрес прибора", "  Номер параметра"});
  AddrGrid->verticalHeader()->hide();
  AddrGrid->setItemDelegate(new TCP8500CellDelegate(AddrGrid));
  bl->addWidget(AddrGrid);
  lay_->addWidget(box);
  // Any user edit marks the grid for storing and keeps a blank row at the end for the next entry.
  connect(AddrGrid, &QTableWidget::cellChanged, this, [this](int, int) {
    if (filling_) return;
    edited_ = true;
    EnsureEmptyLastRow();
  });
}

// Adds a blank numbered row when the grid is empty or its last row has an address, until
// `kMaxEntries` rows exist. Example: with three rows and row 3's address filled, row "4" is added.
// `filling_` is held so that the `setItem` calls here do not re-enter the `cellChanged` handler.
void TPortCP8500Frame::EnsureEmptyLastRow() {
  const bool was = filling_;
  filling_ = true;
  const int n = AddrGrid->rowCount();
  const bool lastFilled = n == 0 || (AddrGrid->item(n - 1, 1) && !AddrGrid->item(n - 1, 1)->text().isEmpty());
  if (lastFilled && n < TPortCP8500::kMaxEntries) {
    AddrGrid->insertRow(n);
    auto* no = new QTableWidgetItem(QString::number(n + 1));
    no->setFlags(Qt::ItemIsEnabled);
    AddrGrid->setItem(n, 0, no);
    AddrGrid->setItem(n, 1, new QTableWidgetItem);
    AddrGrid->setItem(n, 2, new QTableWidgetItem);
  }
  filling_ = was;
}

// Rebuilds the grid from the port's entries. `edited_` is cleared so that `StoreItem` writes only
// after a user change.
void TPortCP8500Frame::Fill() {
  auto* p = dynamic_cast<TPortCP8500*>(item_);
  if (!p) return;
  edited_ = false;
  AddrGrid->setRowCount(0);
  for (const TCP8500Entry& e : p->entries) {
    const int r = AddrGrid->rowCount();
    AddrGrid->insertRow(r);
    auto* no = new QTableWidgetItem(QString::number(r + 1));
    no->setFlags(Qt::ItemIsEnabled);
    AddrGrid->setItem(r, 0, no);
    AddrGrid->setItem(r, 1, new QTableWidgetItem(QString::number(e.address)));
    AddrGrid->setItem(r, 2, new QTableWidgetItem(QString::number(e.parameter)));
  }
  EnsureEmptyLastRow();
}

// Collects trimmed text pairs from every row, the blank last row included, and leaves checking and
// parsing to `StoreRows`, which returns false on bad input. Comparing with the old entries keeps
// `AfterEdit` from running when nothing actually changed.
void TPortCP8500Frame::StoreItem() {
  auto* p = dynamic_cast<TPortCP8500*>(item_);
  if (!p || filling_ || !edited_) return;
  std::vector<std::pair<std::string, std::string>> rows;
  for (int r = 0; r < AddrGrid->rowCount(); ++r) {
    auto text = [&](int c) { return AddrGrid->item(r, c) ? AddrGrid->item(r, c)->text().trimmed().toStdString() : std::string(); };
    rows.push_back({text(1), text(2)});
  }
  std::vector<TCP8500Entry> before = p->entries;
  if (!p->StoreRows(rows)) return;  // the message is shown; the grid keeps what was typed
  edited_ = false;
  if (p->entries != before) Doc().AfterEdit();
}

// =======================================================================================
TPortMKT3Frame::TPortMKT3Frame(TFrame1& owner, QWidget* parent)
    : TOtherPortFrame(owner, parent, "Порт выдачи данных в протоколе МКТ-3", false) {
  setObjectName("TPortMKT3Frame");
  lay_->addWidget(new QLabel("Скорость задаётся как длина бита в мкс.", this));
  auto* form = new QFormLayout;
  PlaceEdit = new QLineEdit(this);
  PlaceEdit->setObjectName("PlaceEdit");
  PlaceEdit->setMaxLength(64);
  form->addRow("Место установки ПУ", PlaceEdit);
  TSGroupsLabel = new QLabel(this);
  TSGroupsLabel->setObjectName("TSGroupsLabel");
  TIGroupsLabel = new QLabel(this);
  TIGroupsLabel->setObjectName("TIGroupsLabel");
  form->addRow("Групп ТС", TSGroupsLabel);
  form->addRow("Групп ТИ", TIGroupsLabel);
  lay_->addLayout(form);
  auto* box = new QGroupBox("Настройка ТИ", this);
  auto* bl = new QVBoxLayout(box);
  // 8 × 8 cells, one per channel: channel = row × 8 + column, from 0 to 63.
  GridTI = new QTableWidget(8, 8, box);
  GridTI->setObjectName("GridTI");
  GridTI->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QStringList cols, rows;
  for (int c = 0; c < 8; ++c) cols << QString("Канал %1").arg(c + 1);
  for (int r = 0; r < 8; ++r) rows << "Группа";
  GridTI->setHorizontalHeaderLabels(cols);
  GridTI->setVerticalHeaderLabels(rows);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) GridTI->setItem(r, c, new QTableWidgetItem);
  GridTI->viewport()->installEventFilter(this);
  bl->addWidget(GridTI);
  lay_->addWidget(box);
  TypeMenu = new QMenu(this);
  TypeMenu->setObjectName("TypeMenu");
  // Each action sends the channel-type code it was built from.
  for (const TMkt3ChannelType& t : TPortMKT3::ChannelTypes()) {
    const std::uint8_t code = t.code;
    connect(TypeMenu->addAction(QString::fromUtf8(t.menu)), &QAction::triggered, this, [this, code] { ChooseChannelType(code); });
  }
  TypeMenu->addAction("Отмена");
  // Only the place text is stored here; the status table and views are not rebuilt.
  connect(PlaceEdit, &QLineEdit::editingFinished, this, [this] { StoreItem(); });
}

// `CountGroups` recomputes `tsGroups` and `tiGroups` and reports whether each hit its limit, and
// the matching label turns red when it did. A known channel code shows its cell text, in bold when
// bipolar. Any other code shows as two lower-case hex digits, so 200 shows "0xc8".
void TPortMKT3Frame::Fill() {
  auto* p = dynamic_cast<TPortMKT3*>(item_);
  if (!p) return;
  PlaceEdit->setText(QString::fromStdString(p->place));
  PlaceEdit->setModified(false);
  bool tsLimited = false, tiLimited = false;
  p->CountGroups(&tsLimited, &tiLimited);
  TSGroupsLabel->setText(QString::number(p->tsGroups));
  TIGroupsLabel->setText(QString::number(p->tiGroups));
  TSGroupsLabel->setStyleSheet(tsLimited ? "color: red" : "");
  TIGroupsLabel->setStyleSheet(tiLimited ? "color: red" : "");
  for (int i = 0; i < 64; ++i) {
    QTableWidgetItem* it = GridTI->item(i / 8, i % 8);
    const std::uint8_t code = p->channelTypes[static_cast<std::size_t>(i)];
    const TMkt3ChannelType* t = TPortMKT3::ChannelType(code);
    it->setText(t ? QString::fromUtf8(t->cell) : QString("0x%1").arg(code, 2, 16, QChar('0')));
    QFont f = it->font();
    f.setBold(t && t->bipolar);
    it->setFont(f);
  }
}

void TPortMKT3Frame::StoreItem() {
  auto* p = dynamic_cast<TPortMKT3*>(item_);
  if (!p || filling_) return;
  if (PlaceEdit->isModified()) p->place = PlaceEdit->text().toStdString();
}

// Applies the code to each selected channel and then redraws the whole page through `ShowItem`.
void TPortMKT3Frame::ChooseChannelType(std::uint8_t code) {
  auto* p = dynamic_cast<TPortMKT3*>(item_);
  if (!p) return;
  std::vector<int> cells;
  for (QTableWidgetItem* it : GridTI->selectedItems()) cells.push_back(it->row() * 8 + it->column());
  p->SetChannelType(cells, code);
  ShowItem(item_);
}

// Consumes right-clicks on the channel grid's viewport to show the type menu; other events go to
// the base filter.
bool TPortMKT3Frame::eventFilter(QObject* o, QEvent* e) {
  if (o == GridTI->viewport() && e->type() == QEvent::ContextMenu) {
    TypeMenu->popup(static_cast<QContextMenuEvent*>(e)->globalPos());
    return true;
  }
  return TOtherPortFrame::eventFilter(o, e);
}

// =======================================================================================
void RegisterKPFrames() {
  // Each factory is registered under the item's type name and builds the page for that type.
  RegisterFrame("TPortKP", [](TFrame1& o, QWidget* p) {
    auto* f = new TPollingPortFrame(o, p, "Порт опроса КП");
    // Nothing follows the count: the rows stay together at the top of the page.
    static_cast<QVBoxLayout*>(f->layout())->addStretch();
    return f;
  });
  RegisterFrame("TKP", [](TFrame1& o, QWidget* p) { return new TKPFrame(o, p); });
  RegisterFrame("TPortCC301", [](TFrame1& o, QWidget* p) { return new TMeterPortFrame(o, p, "Порт счётчиков CC-301"); });
  RegisterFrame("TPortCE303", [](TFrame1& o, QWidget* p) { return new TMeterPortFrame(o, p, "Порт счётчиков CE-303"); });
  RegisterFrame("TPortCE318", [](TFrame1& o, QWidget* p) { return new TMeterPortFrame(o, p, "Порт счётчиков CE-318"); });
  // Each meter page is built from a default object of its own type. That gives the form that
  // type's fields and makes the CC-301 extras appear only for `TCC301`.
  RegisterFrame("TCC301", [](TFrame1& o, QWidget* p) {
    TCC301 probe;
    return new TMeterFrame(o, p, probe);
  });
  RegisterFrame("TCE303", [](TFrame1& o, QWidget* p) {
    TCE303 probe;
    return new TMeterFrame(o, p, probe);
  });
  RegisterFrame("TCE318", [](TFrame1& o, QWidget* p) {
    TCE318 probe;
    return new TMeterFrame(o, p, probe);
  });
  RegisterFrame("TPortCP8500", [](TFrame1& o, QWidget* p) { return new TPortCP8500Frame(o, p); });
  RegisterFrame("TPortMKT3", [](TFrame1& o, QWidget* p) { return new TPortMKT3Frame(o, p); });
}

}  // namespace t32::ui
