/*
 * Builds the pages for Modbus devices and polling ports over RTU and TCP. TBlockGrid, fed cell
 * editors by TGridDelegate and filtered key by key through TGridCellEdit, edits the ТС/ТУ/ТИ/ТР
 * block tables. THexEdit edits four-digit hex addresses. TRTUFrame makes most of its rows through
 * a TFieldForm built from a probe device of the page's class. ShowItem loads a TRTU under
 * `filling_`, then clears every modified flag so Store writes back only what the user changed and
 * calls AfterEdit only when the device differs from its snapshot. The type, template and chooser
 * commands each call Store first and ShowItem last, so edits are kept and the page shows the
 * result. TPortRTUFrame edits port timings and also stores only the fields the user touched.
 */
#include "ui/frame_modbus.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "model/cp1251.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/params.h"
#include "ports/app_context.h"
#include "ports/device_library.h"
#include "ports/modbus.h"
#include "ui/dialogs.h"
#include "ui/field_form.h"
#include "ui/frame1.h"
#include "ui/select_param.h"

namespace t32::ui {

namespace {
// Bold text for headings and "Уже существует".
void Bold(QLabel* l) {
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
}

// Every cell edits through a TGridCellEdit built for its column's kind, so typing in the grid goes
// through GridKey.
class TGridDelegate : public QStyledItemDelegate {
 public:
  TGridDelegate(TBlockGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* e = new TGridCellEdit(grid_->ColumnKind(index.column()), parent);
    e->setFrame(false);
    return e;
  }

 private:
  TBlockGrid* grid_;
};

// The password takes what a cp1251 byte can hold: the controller compares bytes.
class TPasswordValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // The whole text is tested at once: a single character that cp1251 cannot hold rejects the
  // input.
  State validate(QString& s, int&) const override {
    return FitsCp1251(s.toStdString()) ? Acceptable : Invalid;
  }
};
}  // namespace

// ---------------------------------------------------------------------------------------
TGridCellEdit::TGridCellEdit(TGridCol col, QWidget* parent) : QLineEdit(parent), col_(col) {
  // Pasted text obeys the column too (the keys are checked one by one below).
  setValidator(new QRegularExpressionValidator(
      QRegularExpression(col == TGridCol::Address ? "[0-9A-Fa-f]{0,4}" : "[0-9]{0,3}"), this));
}

// Builds the text this key would produce and applies it, or beeps and swallows the key when
// GridKey rejects it.
void TGridCellEdit::keyPressEvent(QKeyEvent* e) {
  const QString t = e->text();
  // Editing and moving keys pass; a printable key goes through the column's rule.
  if (t.isEmpty() || !t.at(0).isPrint() || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    QLineEdit::keyPressEvent(e);
    return;
  }
  const std::string text = this->text().toStdString();
  // Example: with "1A" and the cursor at 2, start is 2 and length 0, so the key is inserted at the
  // end. With all of "1A" selected, start is 0 and length 2, so the key replaces the selection.
  int selStart = hasSelectedText() ? selectionStart() : cursorPosition();
  int selLen = hasSelectedText() ? static_cast<int>(selectedText().size()) : 0;
  auto out = GridKey(col_, text, selStart, selLen, t.at(0).unicode());
  if (!out) {
    QApplication::beep();
    e->accept();
    return;
  }
  setText(QString::fromStdString(*out));
  // The cursor goes one place past the start of the old selection.
  setCursorPosition(selStart + 1);
  e->accept();
}

// A ТИ grid has an extra leading type column, so it has 4 columns against 3. Rows are labelled
// from 1.
TBlockGrid::TBlockGrid(bool isTi, const QString& countCaption, QWidget* parent)
    : QTableWidget(kGridRows, isTi ? 4 : 3, parent), ti(isTi) {
  QStringList cols;
  if (ti) cols << " Тип ТИ";
  cols << " Функция" << "  Адрес, hex" << countCaption;
  setHorizontalHeaderLabels(cols);
  QStringList rows;
  for (int i = 1; i <= kGridRows; ++i) rows << QString("   %1").arg(i);
  setVerticalHeaderLabels(rows);
  setItemDelegate(new TGridDelegate(this));
  setEditTriggers(QAbstractItemView::AllEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Each cell gets an item up front, so item(r, c) in SetGrid and Grid always has an object to
  // use.
  for (int r = 0; r < kGridRows; ++r)
    for (int c = 0; c < columnCount(); ++c) setItem(r, c, new QTableWidgetItem);
  horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  verticalHeader()->setDefaultSectionSize(22);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The height is the header plus every row, with both scroll bars off, so all rows show at once.
  int h = horizontalHeader()->sizeHint().height() + 2;
  for (int r = 0; r < kGridRows; ++r) h += rowHeight(r);
  setFixedHeight(h);
  setMinimumWidth(ti ? 380 : 300);
}

// Turns a view column into its kind. In a ТИ grid column 0 is Type, in the others Function. The
// clamp sends an out-of-range column to the nearest edge kind instead of reading past the table.
TGridCol TBlockGrid::ColumnKind(int column) const {
  static const TGridCol plain[] = {TGridCol::Function, TGridCol::Address, TGridCol::Count};
  static const TGridCol wide[] = {TGridCol::Type, TGridCol::Function, TGridCol::Address, TGridCol::Count};
  column = std::clamp(column, 0, DataColumns() - 1);
  return ti ? wide[column] : plain[column];
}

void TBlockGrid::SetGrid(const TGrid& g) {
  for (int r = 0; r < kGridRows; ++r)
    for (int c = 0; c < DataColumns(); ++c) item(r, c)->setText(Q(g[static_cast<std::size_t>(r)].Cell(ColumnKind(c))));
}

// Cell texts are trimmed, so surrounding spaces never reach the settings.
TGrid TBlockGrid::Grid() const {
  TGrid g;
  for (int r = 0; r < kGridRows; ++r)
    for (int c = 0; c < DataColumns(); ++c)
      g[static_cast<std::size_t>(r)].Cell(ColumnKind(c)) = S(item(r, c)->text().trimmed());
  // A cell still being typed counts as typed: leaving the page must not lose it.
  const QModelIndex at = currentIndex();
  // The open editor's text has not reached the cell's item yet, so it is read from the editor and
  // overrides the item's text.
  if (auto* e = at.isValid() && at.column() < DataColumns() ? qobject_cast<TGridCellEdit*>(indexWidget(at)) : nullptr)
    g[static_cast<std::size_t>(at.row())].Cell(ColumnKind(at.column())) = S(e->text().trimmed());
  return g;
}

// The four-character limit matches one 16-bit hex word.
THexEdit::THexEdit(QWidget* parent) : QLineEdit(parent) {
  setMaxLength(4);
  setMaximumWidth(fontMetrics().horizontalAdvance("FFFFFF") + 16);
  connect(this, &QLineEdit::textChanged, this, [this](const QString& t) {
    // Any character that is not a hex digit is stripped while typing.
    const QString clean = Q(HexOnly(S(t)));
    if (clean != t) {
      // Example: typing "1G" with the cursor at 2 cleans to "1", and the cursor goes to min(2, 1)
      // = 1. The second textChanged sees clean text, so it goes no further.
      const int pos = std::min<int>(cursorPosition(), static_cast<int>(clean.size()));
      setText(clean);
      setCursorPosition(pos);
    }
  });
}

void THexEdit::SetValue(std::uint16_t v) {
  setText(Q(Hex4(v)));
  // A loaded value does not count as an edit; Store writes hex fields only when they are modified.
  setModified(false);
}

// ---------------------------------------------------------------------------------------
TRTUFrame::TRTUFrame(TFrame1& owner, QWidget* parent, bool tcp) : TEditorFrame(owner, parent), tcp_(tcp) {
  setObjectName(tcp ? "TRTUTCPFrame" : "TRTUFrame");
  auto* lay = new QVBoxLayout(this);
  Heading = new QLabel(tcp ? "Устройство MODBUS-TCP" : "Устройство MODBUS-RTU", this);
  Heading->setObjectName("Heading");
  Bold(Heading);
  lay->addWidget(Heading);
  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  lay->addLayout(form);
  // A fresh device of the page's class only tells TFieldForm which fields and captions to build.
  std::unique_ptr<TRTU> probe = tcp ? std::make_unique<TRTUTCP>() : std::make_unique<TRTU>();
  fields_ = new TFieldForm(*probe, this);

  PlaceEdit = static_cast<QLineEdit*>(fields_->AddRow(form, "place", "PlaceEdit", this));
  PlaceEdit->setMinimumWidth(240);

  // One label serves both variants: it sits next to the IP address on TCP and next to the device
  // address on RTU. ShowExists sets whether it is visible.
  ErrorLabel = new QLabel("Уже существует", this);
  ErrorLabel->setObjectName("ErrorLabel");
  ErrorLabel->setStyleSheet("color: red");
  Bold(ErrorLabel);
  if (tcp) {
    auto* ipRow = new QWidget(this);
    auto* ipLay = new QHBoxLayout(ipRow);
    ipLay->setContentsMargins(0, 0, 0, 0);
    IpEdit = new TIpEdit(ipRow);
    IpEdit->setObjectName("IpEdit");
    // The octets are named in reverse: octet 0 becomes AddrEdit4 and octet 3 becomes AddrEdit1.
    const char* names[4] = {"AddrEdit4", "AddrEdit3", "AddrEdit2", "AddrEdit1"};
    for (int i = 0; i < 4; ++i) IpEdit->octet[i]->setObjectName(names[i]);
    ipLay->addWidget(IpEdit);
    ipLay->addWidget(ErrorLabel);
    form->addRow("IP адрес ", ipRow);
  }
  // A TCP device's address is the unit behind its IP address.
  const char* address = tcp ? "unit" : "address";
  AddrEdit = fields_->Number(address, "AddrEdit", this);
  if (tcp) {
    form->addRow(fields_->Caption(address), AddrEdit);
  } else {
    auto* row = new QHBoxLayout;
    row->addWidget(AddrEdit);
    row->addWidget(ErrorLabel);
    row->addStretch();
    form->addRow(fields_->Caption(address), row);
  }
  RepeatEdit = static_cast<TNumberEdit*>(fields_->AddRow(form, "attempts", "RepeatEdit", this));

  auto* typeRow = new QHBoxLayout;
  TypeBox = new TChooser(this);
  TypeBox->setObjectName("TypeBox");
  TypeBox->setMinimumWidth(220);
  SaveButton = new QPushButton("Сохранить", this);
  SaveButton->setObjectName("SaveButton");
  DeleteButton = new QPushButton("Удалить", this);
  DeleteButton->setObjectName("DeleteButton");
  typeRow->addWidget(TypeBox);
  typeRow->addWidget(SaveButton);
  typeRow->addWidget(DeleteButton);
  typeRow->addStretch();
  form->addRow("Тип устройства", typeRow);
  auto* defRow = new QHBoxLayout;
  AddDefButton = new QPushButton("В шаблон", this);
  AddDefButton->setObjectName("AddDefButton");
  SetDefButton = new QPushButton("Настроить по шаблону", this);
  SetDefButton->setObjectName("SetDefButton");
  defRow->addWidget(AddDefButton);
  defRow->addWidget(SetDefButton);
  defRow->addStretch();
  lay->addLayout(defRow);

  Tabs = new QTabWidget(this);
  Tabs->setObjectName("Tabs");
  lay->addWidget(Tabs, 1);
  // Builds one tab with its grid, its notes and a choose button that opens ChooseSignals for
  // `kind`. It returns the page's vertical layout so the caller can append rows or a stretch under
  // the grid.
  auto gridTab = [&](const QString& title, TBlockGrid*& grid, bool ti, const QString& countCaption,
                     const QStringList& labels, int kind, const QStringList& below = {}) {
    auto* page = new QWidget(Tabs);
    auto* v = new QVBoxLayout(page);
    auto* h = new QHBoxLayout;
    grid = new TBlockGrid(ti, countCaption, page);
    grid->setObjectName(QString("Grid%1").arg(kind));
    h->addWidget(grid, 0, Qt::AlignTop);
    auto* notes = new QVBoxLayout;
    for (const QString& l : labels) notes->addWidget(new QLabel(l, page));
    auto* choose = new QPushButton("Выбрать параметры", page);
    choose->setObjectName(QString("ChooseButton%1").arg(kind));
    notes->addWidget(choose);
    notes->addStretch();
    h->addLayout(notes);
    h->addStretch();
    v->addLayout(h);
    for (const QString& l : below) v->addWidget(new QLabel(l, page));
    connect(choose, &QPushButton::clicked, this, [this, kind] { ChooseSignals(kind); });
    Tabs->addTab(page, title);
    return v;
  };
  gridTab("ТС", TSGrid, false, " Кол-во, бит", {"1, 2 - чтение бит", "3, 4 - чтение слов, количество бит кратно 16"},
          kSigTS)->addStretch();
  // The ТУ layout is kept so the auto-release, password and password-address rows can go under its
  // grid.
  QVBoxLayout* tu = gridTab("ТУ", TUGrid, false, " Кол-во, бит",
                            {"5 - запись 1 бита", "6 - запись 1 слова", "16 - запись слов, количество слов =  1"}, kSigTU);
  {
    auto* f = new QFormLayout;
    AutoOffEdit = static_cast<TNumberEdit*>(fields_->AddRow(f, "autoRelease", "AutoOffEdit", this));
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName("PasswordEdit");
    // Four characters at most, each limited to cp1251 by the validator; Store cuts to four as
    // well.
    PasswordEdit->setMaxLength(4);
    PasswordEdit->setValidator(new TPasswordValidator(PasswordEdit));
    PasswordEdit->setMaximumWidth(80);
    f->addRow("Пароль ТУ", PasswordEdit);
    PassAddrEdit = new THexEdit(this);
    PassAddrEdit->setObjectName("PassAddrEdit");
    auto* row = new QHBoxLayout;
    row->addWidget(PassAddrEdit);
    row->addWidget(new QLabel("функция 16 - запись слов, количество слов =  2", this));
    f->addRow("Адрес, hex", row);
    tu->addLayout(f);
    tu->addStretch();
  }
  // Labels for ТИ type codes 0 to 7, shown in code order.
  static const char* const kTiLabels[8] = {"0 - Знаковое целое, 2 байта.",
                                           "1 - Знаковое целое, 4 байта. Младшее слово первым",
                                           "2 - Дробное, 4 байта. Младшее слово первым",
                                           "3 - Дробное, 4 байта. Старшее слово первым",
                                           "4 - Знаковое целое, 4 байта. Старшее слово первым",
                                           "5 - Беззнаковое целое, 2 байта.",
                                           "6 - Беззнаковое целое, 4 байта. Младшее слово первым",
                                           "7 - Беззнаковое целое, 4 байта. Старшее слово первым"};
  QStringList types;
  for (const char* l : kTiLabels) types << l;
  // The eight type labels are long: they stand under the grid.
  gridTab("ТИ", TIGrid, true, " Кол-во, слов", {"3, 4 - чтение слов"}, kSigTI, types)->addStretch();
  gridTab("ТР", TRGrid, false, " Кол-во, парметров", {"6 - запись 1 слова", "16 - запись слов, количество слов =  1"},
          kSigTR)->addStretch();
  {
    auto* page = new QWidget(Tabs);
    auto* f = new QFormLayout(page);
    ClockAddrEdit = new THexEdit(page);
    ClockAddrEdit->setObjectName("ClockAddrEdit");
    auto* row = new QHBoxLayout;
    row->addWidget(ClockAddrEdit);
    row->addWidget(new QLabel("16 - запись слов", page));
    row->addStretch();
    f->addRow("Адрес, hex", row);
    ClockTextEdit = static_cast<QLineEdit*>(fields_->AddRow(f, "clockString", "ClockTextEdit", page));
    ClockTextEdit->setMinimumWidth(300);
    Tabs->addTab(page, "Время");
  }
  // Only the RTU page has the log tab; ShowItem and Store touch SysLog, AlarmLog and MultiTSBox
  // only when the page is not TCP.
  if (!tcp) {
    auto* page = new QWidget(Tabs);
    auto* v = new QVBoxLayout(page);
    // Builds one log group. The tag gives object names such as "SysStartEdit" or "AlarmStartEdit",
    // and the ids choose the matching TFieldForm fields.
    auto logBox = [&](TLogFields& L, const QString& title, bool alarm) {
      L.box = new QGroupBox(title, page);
      auto* f = new QFormLayout(L.box);
      f->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
      const QString tag = alarm ? "Alarm" : "Sys";
      L.start = new THexEdit(L.box);
      L.start->setObjectName(tag + "StartEdit");
      f->addRow("Адрес начала журнала, hex", L.start);
      L.select = new THexEdit(L.box);
      L.select->setObjectName(tag + "SelectEdit");
      f->addRow("Адрес выбора записи, hex", L.select);
      const char* ids[3] = {alarm ? "alarmLogInterval" : "sysLogInterval", alarm ? "alarmLogRecords" : "sysLogRecords",
                            alarm ? "alarmLogString" : "sysLogString"};
      // The names are kept in QByteArrays so their constData() pointers still point at live text
      // while AddRow runs.
      const QByteArray names[3] = {(tag + "IntervalEdit").toLatin1(), (tag + "RecordsEdit").toLatin1(),
                                   (tag + "TextEdit").toLatin1()};
      L.interval = static_cast<TNumberEdit*>(fields_->AddRow(f, ids[0], names[0].constData(), L.box));
      L.records = static_cast<TNumberEdit*>(fields_->AddRow(f, ids[1], names[1].constData(), L.box));
      L.text = static_cast<QLineEdit*>(fields_->AddRow(f, ids[2], names[2].constData(), L.box));
      L.text->setMinimumWidth(300);
      auto* row = new QHBoxLayout;
      // Shows how many codes are chosen; ShowItem sets it from the log's code list.
      L.count = new QLabel(L.box);
      L.count->setObjectName(tag + "CountLabel");
      L.choose = new QPushButton("Выбрать параметры", L.box);
      L.choose->setObjectName(tag + "ChooseButton");
      row->addWidget(L.count);
      row->addWidget(L.choose);
      row->addStretch();
      f->addRow("Выбрано параметров", row);
      v->addWidget(L.box);
      connect(L.choose, &QPushButton::clicked, this, [this, alarm] { ChooseEvents(alarm); });
    };
    logBox(SysLog, "Журнал Системы", false);
    logBox(AlarmLog, "Журнал Аварий", true);
    MultiTSBox = new QCheckBox("Использовать мульти ТС", page);
    MultiTSBox->setObjectName("MultiTSBox");
    v->addWidget(MultiTSBox);
    v->addStretch();
    Tabs->addTab(page, "Журналы");
    // The box is stored as soon as it is toggled, not when the page is left.
    connect(MultiTSBox, &QCheckBox::toggled, this, [this] {
      if (!filling_ && Device()) Store();
    });
  }

  // The tab index is kept in the application context, so ShowItem opens the next device on the
  // same tab.
  connect(Tabs, &QTabWidget::currentChanged, this, [this](int i) {
    if (filling_) return;
    if (TAppContext* ctx = ContextOf(&Doc())) ctx->lastEditorTab = i;
  });
  // The place is stored when editing ends, not on each keystroke.
  connect(PlaceEdit, &QLineEdit::editingFinished, this, [this] {
    if (!filling_ && Device()) Store();
  });
  // Storing first lets ShowExists check the new address against the other devices.
  connect(AddrEdit, &TNumberEdit::ValueEdited, this, [this] {
    if (filling_ || !Device()) return;
    Store();
    ShowExists();
  });
  // Only the TCP page builds IpEdit.
  if (IpEdit)
    connect(IpEdit, &TIpEdit::Edited, this, [this] {
      if (filling_ || !Device()) return;
      Store();
      ShowExists();
    });
  // activated fires only on a user's choice, so FillTypes setting the index never triggers
  // PickType.
  connect(TypeBox, &QComboBox::activated, this, &TRTUFrame::PickType);
  connect(SaveButton, &QPushButton::clicked, this, &TRTUFrame::SaveType);
  connect(DeleteButton, &QPushButton::clicked, this, &TRTUFrame::DeleteType);
  connect(AddDefButton, &QPushButton::clicked, this, &TRTUFrame::ToTemplate);
  connect(SetDefButton, &QPushButton::clicked, this, &TRTUFrame::FromTemplate);
}

TRTU* TRTUFrame::Device() const { return dynamic_cast<TRTU*>(item_); }

// Saves and restores `filling_` so that a call from inside ShowItem leaves its flag set. Names
// match without regard to case, and the last match wins. With no match the index stays -1 and the
// placeholder shows the device's own name.
void TRTUFrame::FillTypes() {
  TRTU* d = Device();
  const bool was = filling_;
  filling_ = true;
  TypeBox->clear();
  TAppContext* ctx = ContextOf(&Doc());
  if (ctx)
    for (const std::string& t : ctx->library.Types()) TypeBox->addItem(Q(t));
  int at = -1;
  if (d)
    for (int i = 0; i < TypeBox->count(); ++i)
      if (Utf8Upper(S(TypeBox->itemText(i))) == Utf8Upper(d->name)) at = i;
  TypeBox->setCurrentIndex(at);
  // A type the library lacks still shows its name.
  TypeBox->setPlaceholderText(d ? Q(d->name) : QString());
  filling_ = was;
}

// Asks the device's port with a predicate whether the edited address clashes. TCP compares the IP
// address and unit together; RTU compares only the number.
void TRTUFrame::ShowExists() {
  TRTU* d = Device();
  TPollingPort* port = d ? d->Port() : nullptr;
  bool taken = false;
  if (port && tcp_) {
    const std::uint32_t ip = IpEdit->Address();
    const auto unit = static_cast<std::uint8_t>(AddrEdit->Value());
    // Several units behind one address are an ordinary gateway: only both together clash.
    taken = port->Exists(d, [&](const TPolledDevice& o) {
      auto* r = dynamic_cast<const TRTU*>(&o);
      return r && r->ip == ip && r->unit == unit;
    });
  } else if (port) {
    const auto n = static_cast<std::uint8_t>(AddrEdit->Value());
    taken = port->Exists(d, [&](const TPolledDevice& o) { return o.number == n; });
  }
  ErrorLabel->setVisible(taken);
}

// Sets the item first; for an item that is not a TRTU it returns with the widgets unchanged.
// `filling_` is held for the whole load so that change handlers skip Store.
void TRTUFrame::ShowItem(TItem* item) {
  item_ = item;
  TRTU* d = Device();
  if (!d) return;
  filling_ = true;
  const TRTUSettings& s = d->s;
  fields_->Show(*d);
  if (tcp_) IpEdit->SetAddress(d->ip);
  FillTypes();
  TSGrid->SetGrid(GridOf(s.ts, false));
  TUGrid->SetGrid(GridOf(s.tu, false));
  TIGrid->SetGrid(GridOf(s.ti, true));
  TRGrid->SetGrid(GridOf(s.tr, false));
  PasswordEdit->setText(Q(s.password));
  PassAddrEdit->SetValue(s.passwordAddress);
  ClockAddrEdit->SetValue(s.clockAddress);
  if (!tcp_) {
    auto log = [](TLogFields& L, const TRTULog& l) {
      L.start->SetValue(l.start);
      L.select->SetValue(l.select);
      L.count->setText(QString::number(l.codes.size()));
    };
    log(SysLog, s.sysLog);
    log(AlarmLog, s.alarmLog);
    MultiTSBox->setChecked(s.eventsAsMts != 0);
  }
  // Cleared only after everything is loaded, so Store writes only the fields the user changes
  // afterwards.
  for (QLineEdit* e : findChildren<QLineEdit*>()) e->setModified(false);
  TAppContext* ctx = ContextOf(&Doc());
  SetDefButton->setEnabled(ctx && ctx->deviceTemplate.has_value());
  // Example: a remembered tab 5 on the TCP page, which has tabs 0 to 4 because it has no log tab,
  // opens tab 4.
  if (ctx) Tabs->setCurrentIndex(std::clamp(ctx->lastEditorTab, 0, Tabs->count() - 1));
  ShowExists();
  filling_ = false;
}

bool TRTUFrame::Store() {
  TRTU* d = Device();
  if (!d || filling_) return false;
  // Snapshot of everything Store can change, compared below to decide whether anything really
  // changed.
  const TRTUSettings before = d->s;
  const std::string place = d->place;
  const std::uint8_t number = d->number, unit = d->unit;
  const std::uint32_t ip = d->ip;
  TRTUSettings& s = d->s;
  fields_->Store(*d);
  ReadGrid(TSGrid->Grid(), s.ts, false);
  ReadGrid(TUGrid->Grid(), s.tu, false);
  ReadGrid(TIGrid->Grid(), s.ti, true);
  ReadGrid(TRGrid->Grid(), s.tr, false);
  // The password, addresses and log addresses are written only when their edits are modified, so
  // loaded values pass through untouched.
  if (PasswordEdit->isModified()) s.password = Utf8Left(S(PasswordEdit->text()), 4);
  if (PassAddrEdit->isModified()) s.passwordAddress = PassAddrEdit->Value();
  if (ClockAddrEdit->isModified()) s.clockAddress = ClockAddrEdit->Value();
  if (!tcp_) {
    auto log = [](const TLogFields& L, TRTULog& l) {
      if (L.start->isModified()) l.start = L.start->Value();
      if (L.select->isModified()) l.select = L.select->Value();
    };
    log(SysLog, s.sysLog);
    log(AlarmLog, s.alarmLog);
    const std::uint8_t mts = MultiTSBox->isChecked() ? 1 : 0;
    // A value read from an image that is neither 0 nor 1 stays until the box is turned.
    if ((s.eventsAsMts != 0) != (mts != 0)) s.eventsAsMts = mts;
  }
  if (tcp_ && IpEdit->Address() != d->ip) {
    // The device address follows the last octet.
    if (auto* t = dynamic_cast<TRTUTCP*>(d)) t->SetIp(IpEdit->Address());
    else d->ip = IpEdit->Address();
  }
  // Needs equality on TRTUSettings plus the four fields kept aside.
  const bool changed = !(s == before) || d->place != place || d->number != number || d->unit != unit || d->ip != ip;
  // An unchanged device keeps its tables: no rebuild, no storage refresh.
  if (changed) {
    d->UpdateStatusTable();
    Doc().AfterEdit();
  }
  // The new-device mark is cleared on every Store, whether or not anything changed.
  d->newDevice = false;
  return changed;
}

void TRTUFrame::StoreItem() { Store(); }

// Ignores fills, an invalid index and the current type. Order: rename, update the node, store the
// page, then apply the library description. On failure the error is shown and only the status
// table is rebuilt. ShowItem then reloads the page from the device.
void TRTUFrame::PickType(int index) {
  TRTU* d = Device();
  if (filling_ || !d || index < 0) return;
  const std::string type = S(TypeBox->itemText(index));
  if (type == d->name) return;
  d->typeChanged = true;
  d->name = Utf8Left(type, 64);
  d->UpdateNode();
  Store();
  // A description that cannot be applied leaves the settings; the names still follow the
  // new type's lists.
  std::string error;
  if (const TLibraryFile* f = d->LibraryFile(); f && !d->ApplyType(*f, &error)) {
    Doc().Messages().ShowError(error);
    d->UpdateStatusTable();
  }
  d->typeChanged = false;
  Doc().AfterEdit();
  ShowItem(d);
}

void TRTUFrame::SaveType() {
  TRTU* d = Device();
  TAppContext* ctx = ContextOf(&Doc());
  if (!d || !ctx) return;
  TMessages& msgs = Doc().Messages();
  // The suggested name is the selected type, or the device's own name when the library lacks it.
  auto name = msgs.AskText(std::string(kProgramTitle) + " - Ввод", "Сохранить настройку блока как :",
                           S(TypeBox->currentIndex() >= 0 ? TypeBox->currentText() : TypeBox->placeholderText()));
  // Cancelling or giving an empty name does nothing.
  if (!name || name->empty()) return;
  // Storing first puts unsaved page edits into the saved type.
  Store();
  if (SaveDeviceType(*d, ctx->library, *name, msgs)) Doc().AfterEdit();
  ShowItem(d);
}

void TRTUFrame::DeleteType() {
  TRTU* d = Device();
  TAppContext* ctx = ContextOf(&Doc());
  // Needs a type selected in the library list.
  if (!d || !ctx || TypeBox->currentIndex() < 0) return;
  Store();
  DeleteDeviceType(ctx->library, S(TypeBox->currentText()), Doc().Messages());
  ShowItem(d);
}

void TRTUFrame::ToTemplate() {
  TRTU* d = Device();
  if (!d) return;
  Store();
  d->ToTemplate();
  // A template now exists, so applying it becomes possible.
  SetDefButton->setEnabled(true);
}

void TRTUFrame::FromTemplate() {
  TRTU* d = Device();
  if (!d) return;
  // AfterEdit runs only when the template reports a change; the page is reloaded either way.
  if (d->FromTemplate()) Doc().AfterEdit();
  ShowItem(d);
}

void TRTUFrame::ChooseSignals(int kind) {
  TRTU* d = Device();
  const TLibraryFile* f = d ? d->LibraryFile() : nullptr;
  if (!f) return;  // only a library type has a list to pick from
  Store();
  // Every kind other than ТС, ТУ or ТИ maps to the ТР section and grid.
  const char* section = kind == kSigTS ? "Список ТС" : kind == kSigTU ? "Список ТУ" : kind == kSigTI ? "Список ТИ" : "Список ТР";
  TBlockGrid* grid = kind == kSigTS ? TSGrid : kind == kSigTU ? TUGrid : kind == kSigTI ? TIGrid : TRGrid;
  std::vector<std::string> lines;
  if (const auto* sec = f->ini.FindSection(section))
    for (const auto& e : sec->entries) lines.push_back(e.key + "=" + e.value);
  // Example: port "COM1", number 3, type "ABC" gives the prefix "COM1.3_ABC.".
  const std::string prefix = d->portName + "." + std::to_string(d->number) + "_" + d->name + ".";
  TSelectParam dlg(section, kind, grid->Grid(), lines, prefix, this);
  // An accepted grid goes into the widget; the Store that follows writes it to the device.
  if (RunModal(dlg) == QDialog::Accepted) grid->SetGrid(dlg.Grid());
  Store();
  ShowItem(d);
}

// Stores the page, lets the user tick log codes, and replaces the log's list only when it differs,
// rebuilding the status table. `cut` reports that the ticked codes were cut short.
void TRTUFrame::ChooseEvents(bool alarm) {
  TRTU* d = Device();
  const TLibraryFile* f = d ? d->LibraryFile() : nullptr;
  if (!f) return;
  Store();
  TRTULog& log = alarm ? d->s.alarmLog : d->s.sysLog;
  TSelectLogParam dlg(LogLines(*f, alarm, log.codes), this);
  if (RunModal(dlg) == QDialog::Accepted) {
    bool cut = false;
    std::vector<std::uint16_t> codes = TickedCodes(dlg.Lines(), &cut);
    if (cut) Doc().Messages().ShowError(kTooManyLogCodes);
    if (codes != log.codes) {
      log.codes = std::move(codes);
      d->UpdateStatusTable();
      Doc().AfterEdit();
    }
  }
  ShowItem(d);
}

// ---------------------------------------------------------------------------------------
TStepSpin::TStepSpin(QWidget* parent) : QSpinBox(parent) {
  // Reply wait from 100 to 2000 ms in steps of 100.
  setRange(100, 2000);
  setSingleStep(100);
  // Any value change, by arrows or by typing, marks the box as touched.
  connect(this, &QSpinBox::valueChanged, this, [this] { touched = true; });
}

void TStepSpin::Show(int v) {
  // Signals are blocked while loading, so a loaded value never sets `touched`.
  const QSignalBlocker block(this);
  setValue(v);
  touched = false;
}

TPortRTUFrame::TPortRTUFrame(TFrame1& owner, QWidget* parent, bool tcp)
    : TOtherPortFrame(owner, parent,
                      tcp ? "Порт опроса устройств по протоколу MODBUS-TCP" : "Порт опроса устройств по протоколу MODBUS-RTU",
                      tcp),
      tcp_(tcp) {
  setObjectName(tcp ? "TPortRTUTCPFrame" : "TPortRTUFrame");
  // TCP ports also get the network box, the poll period and the two connection waits.
  if (tcp) {
    Net1Box = new QCheckBox("Сеть 1", this);
    Net1Box->setObjectName("Net1Box");
    Net1Box->setChecked(true);
    Net1Box->setEnabled(false);  // one network interface serves the port
    form_->addRow("Порт связи", Net1Box);
    PollEdit = AddNumber(form_, "Период опроса RTU, мс", 10, 1000, "PollEdit");
  }
  SyncEdit = AddNumber(form_, "Период синхронизации времени, мин", 0, TPortMODBUS::kMaxSyncMinutes, "SyncEdit");
  ReplyEdit = new TStepSpin(this);
  ReplyEdit->setObjectName("ReplyEdit");
  form_->addRow("Время ожидания ответа, мс", ReplyEdit);
  if (tcp) {
    ConnectEdit = AddNumber(form_, "Время ожидания установки соединения, с", 0, 65, "ConnectEdit");
    ReconnectEdit = AddNumber(form_, "Интервал установки соединения, с", 0, 65, "ReconnectEdit");
  }
  CountLabel = new QLabel(this);
  CountLabel->setObjectName("CountLabel");
  lay_->addWidget(CountLabel);
  lay_->addStretch();
}

// Recounts the devices under the port and rebuilds the status table only if the count moved.
void TPortRTUFrame::Fill() {
  auto* p = dynamic_cast<TPollingPort*>(item_);
  if (!p) return;
  const int before = p->deviceCount;
  p->RecountChildren();
  if (p->deviceCount != before) p->UpdateStatusTable();
  CountLabel->setText(QString("Количество подключенных устройств = %1").arg(p->deviceCount));
  if (auto* r = dynamic_cast<TPortMODBUS*>(p)) {
    SyncEdit->SetValue(r->SyncMinutes());
    ReplyEdit->Show(r->replyWait);
  } else if (auto* t = dynamic_cast<TPortRTUTCP*>(p)) {
    // The TCP sync period is held in milliseconds: 600000 ms shows as 10 minutes.
    SyncEdit->SetValue(static_cast<std::uint32_t>(t->syncPeriod) / 60000u);
    ReplyEdit->Show(t->replyWait);
    PollEdit->SetValue(t->pollPeriod);
    // Connection waits are held in milliseconds and shown in whole seconds.
    ConnectEdit->SetValue(t->connectWait / 1000);
    ReconnectEdit->SetValue(t->reconnectWait / 1000);
  }
  // Cleared after loading so StoreItem sees only the user's own edits; the spin box's `touched`
  // flag was reset by Show.
  for (QLineEdit* e : findChildren<QLineEdit*>()) e->setModified(false);
}

void TPortRTUFrame::StoreItem() {
  if (filling_) return;
  bool changed = false;
  // Only what the user touched is stored: an untouched page changes no byte.
  auto take = [&](bool touched, const std::function<void()>& set) {
    if (!touched) return;
    set();
    changed = true;
  };
  // A MODBUS port has only the sync and reply rows; the poll and connection edits are used only in
  // the TCP branch, whose page builds them.
  if (auto* r = dynamic_cast<TPortMODBUS*>(item_)) {
    take(SyncEdit->isModified(), [&] { r->SetSyncMinutes(SyncEdit->Value()); });
    take(ReplyEdit->touched, [&] { r->replyWait = static_cast<std::uint16_t>(ReplyEdit->value()); });
  } else if (auto* t = dynamic_cast<TPortRTUTCP*>(item_)) {
    take(SyncEdit->isModified(), [&] { t->SetSyncMinutes(SyncEdit->Value()); });
    take(ReplyEdit->touched, [&] { t->replyWait = static_cast<std::uint16_t>(ReplyEdit->value()); });
    take(PollEdit->isModified(), [&] { t->pollPeriod = static_cast<std::uint16_t>(PollEdit->Value()); });
    take(ConnectEdit->isModified(), [&] { t->SetConnectSeconds(ConnectEdit->Value()); });
    take(ReconnectEdit->isModified(), [&] { t->SetReconnectSeconds(ReconnectEdit->Value()); });
  }
  // AfterEdit runs once, and only if at least one field was taken.
  if (changed) Doc().AfterEdit();
}

void TPortRTUFrame::NumberChosen(int n) {
  // The port number chosen in the base page goes straight to the polling port.
  if (auto* p = dynamic_cast<TPollingPort*>(item_)) p->SetPortNumber(n);
}

// Maps four model class names to their pages; the device pages and the port pages each come in RTU
// and TCP forms.
void RegisterModbusFrames() {
  RegisterFrame("TPortMODBUS", [](TFrame1& o, QWidget* p) { return new TPortRTUFrame(o, p); });
  RegisterFrame("TPortRTUTCP", [](TFrame1& o, QWidget* p) { return new TPortRTUTCPFrame(o, p); });
  RegisterFrame("TRTU", [](TFrame1& o, QWidget* p) { return new TRTUFrame(o, p); });
  RegisterFrame("TRTUTCP", [](TFrame1& o, QWidget* p) { return new TRTUTCPFrame(o, p); });
}

}  // namespace t32::ui
