/*
 * Builds the editor pages for an IEC 61850 polling port and for one device under it, registered
 * under the item class names "TPort61850" and "TRTU61850". The port page edits the time offset and
 * the link-loss time, shows the device count and can send one IntgPd value to every device. When
 * ShowItem shows a device, the page loads the device's model into a new MMS client that the page
 * owns. The report, data-set and GOOSE lists, the signal tabs, the row dialogs and the VMD browser
 * all read and change that client, and StoreItem writes it back to the device only when
 * modelChanged_ is set. The filling_ flag is set while widgets are being loaded, so that change
 * handlers do not store values that are only half filled.
 */
#include "ui/frame_61850.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "iec61850/mmsclient.h"
#include "iec61850/pickmarks.h"
#include "model/cp1251.h"
#include "model/document.h"
#include "model/params.h"
#include "ports/app_context.h"
#include "ports/ied_types.h"
#include "ports/port_61850.h"
#include "ui/dialogs.h"
#include "ui/dialogs_61850.h"
#include "ui/frame1.h"
#include "ui/vmd_browser.h"

namespace t32::ui {

// One value shared by every device page. OpenBrowser passes it, with the address taken from
// IpEdit, to SetModelServer.
int TRTU61850Frame::clientPort = 0;

namespace {
// The signal kinds in the order of the four signal tabs (ТС, ТУ, ТИ, ТР). An index into this array
// is also an index into SignalLists and into the out array of MembersByKind.
constexpr int kKinds[4] = {kSigTS, kSigTU, kSigTI, kSigTR};

// Builds a flat list with several columns and extended selection. Callers store each row's
// position in the client's collection as UserRole data on column 0, and the handlers use it to
// find the object behind a row.
QTreeWidget* MakeList(QWidget* parent, const QStringList& columns, const char* name) {
  auto* l = new QTreeWidget(parent);
  l->setObjectName(name);
  l->setColumnCount(columns.size());
  l->setHeaderLabels(columns);
  l->setRootIsDecorated(false);
  l->setSelectionMode(QAbstractItemView::ExtendedSelection);
  l->header()->setStretchLastSection(true);
  return l;
}

// A data set's members as signals, filed by kind as the device does it.
void MembersByKind(TMMSobject& c, const TDataSet* ds, std::vector<std::string> out[4]) {
  // A null data set, such as a DatSet name that did not resolve, adds nothing.
  if (!ds) return;
  for (TMMSvar* m : ds->Members) {
    // A member whose kind matches none of the four entries in kKinds is added to no list.
    const int kind = KindOfFC(*m, c.Dictionary());
    for (int i = 0; i < 4; ++i)
      if (kKinds[i] == kind) out[i].push_back(m->FullName(c.Dictionary()));
  }
}
}  // namespace

// ---------------------------------------------------------------------------------------
TPort61850Frame::TPort61850Frame(TFrame1& owner, QWidget* parent)
    : TOtherPortFrame(owner, parent, "Порт опроса МЭК-61850", true) {
  setObjectName("TPort61850Frame");
  Net1Box = new QCheckBox("Сеть 1", this);
  Net1Box->setObjectName("Net1Box");
  Net1Box->setChecked(true);
  Net1Box->setEnabled(false);  // the port works on the controller's first network only
  form_->addRow("Порт связи", Net1Box);
  // These ranges (0..24 hours and 0..60 seconds) bound what StoreItem can copy into the port's
  // int32 and uint8 fields.
  TimeShiftEdit = AddNumber(form_, "Смещение времени, час", 0, 24, "TimeShiftEdit");
  LinkLossEdit = AddNumber(form_, "Время фиксации обрыва связи, сек", 0, 60, "LinkLossEdit");
  CountLabel = new QLabel(this);
  CountLabel->setObjectName("CountLabel");
  lay_->addWidget(CountLabel);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Интервал выдачи отчётов IntgPd, мс", this));
  // The upper bound 0x7FFFFFFF keeps the value within the int32 cast made on click. The 60000 is
  // only the starting value shown and is not read from the port.
  IntgPdEdit = new TNumberEdit(0, 0x7FFFFFFF, this);
  IntgPdEdit->setObjectName("IntgPdEdit");
  IntgPdEdit->SetValue(60000);
  row->addWidget(IntgPdEdit);
  SetIntgPdButton = new QPushButton("Установить значение", this);
  SetIntgPdButton->setObjectName("SetIntgPdButton");
  row->addWidget(SetIntgPdButton);
  row->addStretch();
  lay_->addLayout(row);
  lay_->addStretch();
  // Stores the other edits first, so that the document edit which follows SetIntegrityPeriodAll
  // includes them. AfterEdit runs only when that call reports a change.
  connect(SetIntgPdButton, &QPushButton::clicked, this, [this] {
    TPort61850* p = Port61850();
    if (!p) return;
    StoreItem();
    if (p->SetIntegrityPeriodAll(static_cast<std::int32_t>(IntgPdEdit->Value()))) Doc().AfterEdit();
  });
  // Each number edit stores when editing finishes, so the port follows the page without waiting
  // for a change of selection.
  for (TNumberEdit* e : {TimeShiftEdit, LinkLossEdit})
    connect(e, &QLineEdit::editingFinished, this, [this] { StoreItem(); });
}

TPort61850* TPort61850Frame::Port61850() const { return dynamic_cast<TPort61850*>(item_); }

void TPort61850Frame::Fill() {
  TPort61850* p = Port61850();
  if (!p) return;
  // The devices under the port are recounted. The status table is rebuilt only when the count
  // moved, for example from 3 before to 4 after a device was added.
  const int before = p->deviceCount;
  p->RecountChildren();
  if (p->deviceCount != before) p->UpdateStatusTable();
  TimeShiftEdit->SetValue(p->timeOffset);
  LinkLossEdit->SetValue(p->linkLossTime);
  CountLabel->setText(QString("Количество подключенных устройств = %1").arg(p->deviceCount));
}

void TPort61850Frame::StoreItem() {
  TPort61850* p = Port61850();
  // While filling_ is set, ShowItem or Fill is loading the widgets and nothing is stored.
  if (!p || filling_) return;
  bool changed = false;
  // A field is written only when its edit was touched and its value differs, so showing a page and
  // then leaving it changes nothing in the document.
  if (TimeShiftEdit->isModified() && TimeShiftEdit->Value() != p->timeOffset) {
    p->timeOffset = static_cast<std::int32_t>(TimeShiftEdit->Value());
    changed = true;
  }
  if (LinkLossEdit->isModified() && LinkLossEdit->Value() != p->linkLossTime) {
    p->linkLossTime = static_cast<std::uint8_t>(LinkLossEdit->Value());
    changed = true;
  }
  if (changed) Doc().AfterEdit();
}

void TPort61850Frame::NumberChosen(int n) {
  if (auto* p = Port61850()) p->SetPortNumber(n);
}

// ---------------------------------------------------------------------------------------
TRTU61850Frame::TRTU61850Frame(TFrame1& owner, QWidget* parent) : TEditorFrame(owner, parent) {
  setObjectName("TRTU61850Frame");
  auto* lay = new QVBoxLayout(this);
  auto* heading = new QLabel("Устройство с протоколом МЭК-61850", this);
  heading->setObjectName("Heading");
  QFont f = heading->font();
  f.setBold(true);
  heading->setFont(f);
  lay->addWidget(heading);
  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  lay->addLayout(form);

  auto* typeRow = new QHBoxLayout;
  TypeBox = new QComboBox(this);
  TypeBox->setObjectName("TypeBox");
  TypeBox->setMinimumWidth(180);
  SaveTypeButton = new QPushButton("Сохранить", this);
  SaveTypeButton->setObjectName("SaveTypeButton");
  DeleteTypeButton = new QPushButton("Удалить", this);
  DeleteTypeButton->setObjectName("DeleteTypeButton");
  typeRow->addWidget(TypeBox);
  typeRow->addWidget(SaveTypeButton);
  typeRow->addWidget(DeleteTypeButton);
  form->addRow("Тип", typeRow);

  PlaceEdit = new QLineEdit(this);
  PlaceEdit->setObjectName("PlaceEdit");
  PlaceEdit->setMaxLength(64);
  PlaceEdit->setMinimumWidth(240);
  form->addRow("Место установки", PlaceEdit);

  IpEdit = new TIpEdit(this);
  const char* names[4] = {"AddrEdit4", "AddrEdit3", "AddrEdit2", "AddrEdit1"};
  for (int i = 0; i < 4; ++i) IpEdit->octet[i]->setObjectName(names[i]);
  form->addRow("IP адрес", IpEdit);

  GooseBox = new QCheckBox("Принимать сообщения GOOSE", this);
  GooseBox->setObjectName("GooseBox");
  lay->addWidget(GooseBox);

  auto* buttons = new QHBoxLayout;
  SelectParamButton = new QPushButton("Выбрать параметры", this);
  SelectParamButton->setObjectName("SelectParamButton");
  ViewParamButton = new QPushButton("Просмотр параметров", this);
  ViewParamButton->setObjectName("ViewParamButton");
  buttons->addWidget(SelectParamButton);
  buttons->addWidget(ViewParamButton);
  buttons->addStretch();
  lay->addLayout(buttons);

  ListTabs = new QTabWidget(this);
  ListTabs->setObjectName("ListTabs");
  auto* reportPage = new QWidget(ListTabs);
  auto* reportLay = new QVBoxLayout(reportPage);
  ReportList = MakeList(reportPage, {"Вкл", "Буфер", "Кол", "Имя отчёта"}, "ReportList");
  reportLay->addWidget(ReportList);
  auto* reportButtons = new QHBoxLayout;
  ActivateButton = new QPushButton("Активировать", reportPage);
  ActivateButton->setObjectName("ActivateButton");
  DisableButton = new QPushButton("Отключить", reportPage);
  DisableButton->setObjectName("DisableButton");
  reportButtons->addWidget(ActivateButton);
  reportButtons->addWidget(DisableButton);
  reportButtons->addStretch();
  reportLay->addLayout(reportButtons);
  ListTabs->addTab(reportPage, "Отчёты");
  DataSetList = MakeList(ListTabs, {"Вкл", "Чтение", "Кол", "Имя набора данных "}, "DataSetList");
  ListTabs->addTab(DataSetList, "Наборы данных");
  GooseList = MakeList(ListTabs, {"Имя блока", "Набор данных", "MAC"}, "GooseList");
  ListTabs->addTab(GooseList, "GOOSE");
  lay->addWidget(ListTabs, 1);

  SignalsLabel = new QLabel("Список сигналов входящих в  набор данных", this);
  SignalsLabel->setObjectName("SignalsLabel");
  lay->addWidget(SignalsLabel);
  SignalTabs = new QTabWidget(this);
  SignalTabs->setObjectName("SignalTabs");
  const char* captions[4] = {"ТС", "ТУ", "ТИ", "ТР"};
  for (int i = 0; i < 4; ++i) {
    SignalLists[i] = new QListWidget(SignalTabs);
    SignalTabs->addTab(SignalLists[i], captions[i]);
    // The signal tabs start hidden. FillSignals shows only the kinds that have members in the
    // current selection.
    SignalTabs->setTabVisible(i, false);
  }
  lay->addWidget(SignalTabs, 1);

  connect(SelectParamButton, &QPushButton::clicked, this, &TRTU61850Frame::SelectParams);
  connect(ViewParamButton, &QPushButton::clicked, this, &TRTU61850Frame::ViewParams);
  connect(SaveTypeButton, &QPushButton::clicked, this, &TRTU61850Frame::SaveType);
  connect(DeleteTypeButton, &QPushButton::clicked, this, &TRTU61850Frame::DeleteType);
  connect(TypeBox, &QComboBox::activated, this, &TRTU61850Frame::TypeChosen);
  connect(ActivateButton, &QPushButton::clicked, this, [this] { EnableSelected(true); });
  connect(DisableButton, &QPushButton::clicked, this, [this] { EnableSelected(false); });
  connect(ReportList, &QTreeWidget::itemSelectionChanged, this, &TRTU61850Frame::FillSignals);
  connect(DataSetList, &QTreeWidget::itemSelectionChanged, this, &TRTU61850Frame::FillSignals);
  connect(GooseList, &QTreeWidget::itemSelectionChanged, this, [this] {
    // A GOOSE block shows the signals of its data set.
    QTreeWidgetItem* it = GooseList->currentItem();
    if (!it || !client_) return;
    const int row = it->data(0, Qt::UserRole).toInt();
    auto& items = client_->GooseBlocks().Items;
    // The row index comes from UserRole and is checked against the current number of blocks before
    // it is used.
    if (row < 0 || row >= static_cast<int>(items.size())) return;
    TDataSet* ds = client_->ResolveDataSet(items[static_cast<std::size_t>(row)]->DatSet);
    // Selecting the matching data-set rows fires DataSetList's itemSelectionChanged, which runs
    // FillSignals. When the block's DatSet does not resolve, ds is null and every data-set row is
    // deselected.
    for (int i = 0; i < DataSetList->topLevelItemCount(); ++i) {
      QTreeWidgetItem* d = DataSetList->topLevelItem(i);
      d->setSelected(ds && client_->DataSets()[static_cast<std::size_t>(d->data(0, Qt::UserRole).toInt())].get() == ds);
    }
  });
  connect(ReportList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* it) { EditRow(0, it); });
  connect(DataSetList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* it) { EditRow(1, it); });
  connect(GooseList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* it) { EditRow(2, it); });
  // The place edit and the four octet edits store on editingFinished. The qobject_cast skips any
  // widget that is not a line edit.
  for (QWidget* w : std::initializer_list<QWidget*>{PlaceEdit, IpEdit->octet[0], IpEdit->octet[1], IpEdit->octet[2],
                                                    IpEdit->octet[3]})
    if (auto* e = qobject_cast<QLineEdit*>(w)) connect(e, &QLineEdit::editingFinished, this, [this] { StoreItem(); });
  // toggled also fires when ShowItem sets the box; StoreItem ignores that call because filling_ is
  // set.
  connect(GooseBox, &QCheckBox::toggled, this, [this] { StoreItem(); });
}

TRTU61850Frame::~TRTU61850Frame() {
  // The pump is stopped in the destructor body, before any member, including client_, is
  // destroyed.
  tick_.Stop();
  // The browser lets go of the client at every close; it is made only when first used.
  if (browserUsed_) TVMDbrowserForm::Shared().Detach();
}

TRTU61850* TRTU61850Frame::Device() const { return dynamic_cast<TRTU61850*>(item_); }

void TRTU61850Frame::hideEvent(QHideEvent* e) {
  // Hiding the page stops the pump, so the client is not run while nobody can see it.
  tick_.Stop();
  TEditorFrame::hideEvent(e);
}

// Lists the device types known to the application context, then makes sure the device's own name
// is in the box, inserting it at the top when it is not a known type, and selects it. Callers wrap
// this in filling_ because StoreItem treats the box text as the device name.
void TRTU61850Frame::FillTypes() {
  TRTU61850* d = Device();
  TypeBox->clear();
  if (TAppContext* ctx = ContextOf(&Doc())) {
    ctx->iedTypes.Ensure();
    for (const std::string& t : ctx->iedTypes.Types()) TypeBox->addItem(Q(t));
  }
  if (!d) return;
  int at = TypeBox->findText(Q(d->name));
  if (at < 0) {
    TypeBox->insertItem(0, Q(d->name));
    at = 0;
  }
  TypeBox->setCurrentIndex(at);
}

void TRTU61850Frame::ShowItem(TItem* item) {
  item_ = item;
  TRTU61850* d = Device();
  if (!d) return;
  // A device still being set up takes its type's settings first.
  if (d->newDevice) d->ApplyDeviceType();
  filling_ = true;
  FillTypes();
  // A fresh client for this device, with the port's time offset.
  client_ = std::make_unique<TMMSobject>();
  if (TPort61850* p = d->Port61850()) client_->TimeShiftHours = static_cast<std::int16_t>(p->timeOffset);
  // A failed load is reported, but the page still goes on to show whatever the client holds.
  if (!d->LoadModel(*client_)) Doc().Messages().ShowError("Ошибка чтения модели устройства " + d->Caption());
  MarkSpecialMembers(*client_);
  // A freshly loaded model does not count as a change. Only the row dialogs, the browser and the
  // report toggles set modelChanged_.
  modelChanged_ = false;
  PlaceEdit->setText(Q(d->place));
  // Clearing the modified flag keeps StoreItem from treating this setText as an edit made by the
  // user.
  PlaceEdit->setModified(false);
  IpEdit->SetAddress(d->ip);
  GooseBox->setChecked(d->receiveGoose != 0);
  FillLists();
  filling_ = false;
}

void TRTU61850Frame::StoreItem() {
  TRTU61850* d = Device();
  if (!d || filling_) return;
  bool changed = false;
  // The client is written back only when something changed the model, and TakeNameLists runs only
  // when StoreModel succeeds. modelChanged_ is cleared in both cases.
  if (modelChanged_ && client_ && d->StoreModel(*client_)) {
    d->TakeNameLists(*client_);
    changed = true;
  }
  modelChanged_ = false;
  if (PlaceEdit->isModified()) {
    // The place is cut to 64 by Utf8Left, the same limit as the edit's maximum length.
    std::string place = Utf8Left(S(PlaceEdit->text()), 64);
    PlaceEdit->setModified(false);
    if (place != d->place) {
      d->place = place;
      changed = true;
    }
  }
  // An empty type box leaves the name alone. Otherwise the box text, cut to 64, becomes the device
  // name.
  if (!TypeBox->currentText().isEmpty() && S(TypeBox->currentText()) != d->name) {
    d->name = Utf8Left(S(TypeBox->currentText()), 64);
    changed = true;
  }
  // The IP address has no modified flag, so it is compared with the device's address on every
  // store.
  const std::uint32_t ip = IpEdit->Address();
  if (ip != d->ip) {
    d->SetIp(ip);
    changed = true;
  }
  const std::uint8_t goose = GooseBox->isChecked() ? 1 : 0;
  if (goose != d->receiveGoose) {
    d->receiveGoose = goose;
    changed = true;
  }
  // However many fields changed, there is one status-table update and one AfterEdit.
  if (changed) {
    d->UpdateStatusTable();
    Doc().AfterEdit();
  }
}

// Rebuilds all three lists from the client in the order of its collections. Each row's UserRole is
// its index in Reports().Items, DataSets() or GooseBlocks().Items. The selection is lost, so
// callers that want it back reselect rows by that index.
void TRTU61850Frame::FillLists() {
  ReportList->clear();
  DataSetList->clear();
  GooseList->clear();
  if (!client_) return;
  TMMSobject& c = *client_;
  int row = 0;
  for (const auto& r : c.Reports().Items) {
    TDataSet* ds = c.ResolveDataSet(r->DatSet);
    std::string name = r->DatSet;
    // Only the part after the first '/' is shown; for example, "LD0/LLN0$Set1" is listed as
    // "LLN0$Set1".
    if (auto slash = name.find('/'); slash != std::string::npos) name = name.substr(slash + 1);
    auto* it = new QTreeWidgetItem(ReportList, {r->Enabled ? " вкл" : " -", r->Buffered ? " да" : " -",
                                                ds ? QString::number(ds->Members.size()) : " -", Q(name)});
    it->setToolTip(3, Q(r->RptID));
    it->setData(0, Qt::UserRole, row++);
  }
  row = 0;
  for (const auto& ds : c.DataSets()) {
    auto* it = new QTreeWidgetItem(
        DataSetList, {ds->ReadInterval >= 0 ? " вкл" : "",
                      ds->ReadInterval > 0 ? QString("%1мс").arg(ds->ReadInterval) : QString(),
                      QString::number(ds->Members.size()), Q(ds->Name)});
    it->setData(0, Qt::UserRole, row++);
  }
  row = 0;
  for (const auto& g : c.GooseBlocks().Items) {
    QStringList mac;
    // Each MAC byte is written as two upper-case hex digits, and the bytes are joined by ':'.
    for (std::uint8_t b : g->Mac) mac << QString("%1").arg(b, 2, 16, QChar('0')).toUpper();
    auto* it = new QTreeWidgetItem(GooseList, {Q(g->Name), Q(g->DatSet), mac.join(":")});
    it->setData(0, Qt::UserRole, row++);
  }
  // The lists were just cleared, so nothing is selected and every signal tab is hidden again.
  FillSignals();
}

// Gathers the members of the data set behind each selected report and each selected data set into
// one list per kind. Tabs that end up with no signals are hidden.
void TRTU61850Frame::FillSignals() {
  std::vector<std::string> lists[4];
  if (client_) {
    TMMSobject& c = *client_;
    for (QTreeWidgetItem* it : ReportList->selectedItems()) {
      const auto i = static_cast<std::size_t>(it->data(0, Qt::UserRole).toInt());
      if (i < c.Reports().Items.size()) MembersByKind(c, c.ResolveDataSet(c.Reports().Items[i]->DatSet), lists);
    }
    for (QTreeWidgetItem* it : DataSetList->selectedItems()) {
      const auto i = static_cast<std::size_t>(it->data(0, Qt::UserRole).toInt());
      if (i < c.DataSets().size()) MembersByKind(c, c.DataSets()[i].get(), lists);
    }
  }
  for (int i = 0; i < 4; ++i) {
    SignalLists[i]->clear();
    for (const std::string& n : lists[i]) SignalLists[i]->addItem(Q(n));
    SignalTabs->setTabVisible(i, !lists[i].empty());
  }
}

void TRTU61850Frame::EnableSelected(bool on) {
  if (!client_ || !Device()) return;
  auto& items = client_->Reports().Items;
  bool any = false;
  for (QTreeWidgetItem* it : ReportList->selectedItems()) {
    const auto i = static_cast<std::size_t>(it->data(0, Qt::UserRole).toInt());
    if (i >= items.size()) continue;
    TMMSReportParam& r = *items[i];
    const bool v = on && !r.DatSet.empty();  // a report without a data set has nothing to send
    if (r.Enabled != v) any = true;
    r.Enabled = v;
  }
  // When no flag flipped, the model is not stored and the lists are not rebuilt.
  if (!any) return;
  modelChanged_ = true;
  // Storing right away writes the changed report flags into the device's model.
  StoreItem();
  // The selected row indexes are kept before FillLists clears the list, then selected again. This
  // works because row i holds report i both before and after the rebuild.
  std::vector<int> selected;
  for (QTreeWidgetItem* it : ReportList->selectedItems()) selected.push_back(it->data(0, Qt::UserRole).toInt());
  FillLists();
  for (int i : selected)
    if (QTreeWidgetItem* it = ReportList->topLevelItem(i)) it->setSelected(true);
}

void TRTU61850Frame::EditRow(int list, QTreeWidgetItem* it) {
  if (!client_ || !Device() || !it) return;
  TMMSobject& c = *client_;
  const auto i = static_cast<std::size_t>(it->data(0, Qt::UserRole).toInt());
  int result = QDialog::Rejected;
  // When the index is out of range or the list number is unknown, result stays Rejected and
  // nothing happens.
  if (list == 0 && i < c.Reports().Items.size()) {
    TReportDlg dlg(c, *c.Reports().Items[i], this);
    result = RunModal(dlg);
  } else if (list == 1 && i < c.DataSets().size()) {
    TDataSet& ds = *c.DataSets()[i];
    std::string rptId;
    // The data-set dialog gets the RptID of the last report whose data set resolves to this one,
    // or an empty string when no report does.
    for (const auto& r : c.Reports().Items)
      if (c.ResolveDataSet(r->DatSet) == &ds) rptId = r->RptID;
    TDSetDlg dlg(rptId, ds, this);
    result = RunModal(dlg);
  } else if (list == 2 && i < c.GooseBlocks().Items.size()) {
    TGCBdlg dlg(*c.GooseBlocks().Items[i], this);
    result = RunModal(dlg);
  }
  // Only an accepted dialog marks the model changed, stores it and refills the lists.
  if (result != QDialog::Accepted) return;
  modelChanged_ = true;
  StoreItem();
  FillLists();
}

void TRTU61850Frame::OpenBrowser(bool selecting) {
  TRTU61850* d = Device();
  if (!d || !client_) return;
  // Pending page edits are stored first, so the address read next and the device fields are
  // current before the browser changes the client.
  StoreItem();
  const std::uint32_t ip = IpEdit->Address();
  SetModelServer(*client_, ip, clientPort);
  TVMDbrowserForm& b = TVMDbrowserForm::Shared();
  browserUsed_ = true;
  bool picked = false;
  // In view mode, additions are ignored. In select mode, the nodes selected in the client are
  // picked into the device and the lists are refreshed. The lambda captures locals by reference,
  // which is why both callbacks are cleared before returning.
  b.OnAddObjects = [&](const std::vector<TMMSvar*>&) {
    if (!selecting) return;
    d->PickData(*client_, SelectedNodes(*client_));
    picked = true;
    FillLists();
  };
  // A model loaded in the browser marks the client changed, so the code below stores it once the
  // browser returns.
  b.OnModelLoaded = [this] { modelChanged_ = true; };
  // tick_ runs the client for the whole browser call and is stopped as soon as the call returns.
  tick_.SetClient(client_.get());
  tick_.Start();
  if (selecting) b.OpenBrowserForSelection(client_.get());
  else b.OpenBrowser(client_.get(), false);
  tick_.Stop();
  b.Detach();
  b.OnAddObjects = nullptr;
  b.OnModelLoaded = nullptr;
  client_->DropConnection();
  if (!picked) MarkSpecialMembers(*client_);
  // A model loaded in the browser is the device's model from now on.
  if (modelChanged_) StoreItem();
  // PickData changed the device itself, so the document is marked edited whether or not a model
  // was stored.
  if (picked) Doc().AfterEdit();
  FillLists();
}

void TRTU61850Frame::SelectParams() { OpenBrowser(true); }
void TRTU61850Frame::ViewParams() { OpenBrowser(false); }

void TRTU61850Frame::SaveType() {
  TRTU61850* d = Device();
  TAppContext* ctx = ContextOf(&Doc());
  if (!d || !ctx) return;
  // The page is stored before the type is saved, so the saved type reflects the current edits. On
  // success the type list is reloaded under filling_.
  StoreItem();
  if (SaveDeviceType(*d, ctx->iedTypes, Doc().Messages())) {
    Doc().AfterEdit();
    filling_ = true;
    FillTypes();
    filling_ = false;
  }
}

void TRTU61850Frame::DeleteType() {
  TAppContext* ctx = ContextOf(&Doc());
  if (!ctx || TypeBox->currentText().isEmpty()) return;
  // Removes the type named in the box from the type store. The device is not changed, so there is
  // no AfterEdit.
  if (DeleteDeviceType(S(TypeBox->currentText()), ctx->iedTypes, Doc().Messages())) {
    filling_ = true;
    FillTypes();
    filling_ = false;
  }
}

void TRTU61850Frame::TypeChosen(int index) {
  TRTU61850* d = Device();
  if (!d || filling_ || index < 0) return;
  // The chosen text is read before StoreItem, because StoreItem copies the box text into the
  // device name.
  const std::string type = S(TypeBox->itemText(index));
  // newDevice is set before the type's settings are applied. The ShowItem call below then reloads
  // the page, including a new client built from the device's model.
  d->newDevice = true;
  StoreItem();  // takes the type name from the box
  d->name = type;
  d->UpdateNode();
  d->ApplyDeviceType();
  Doc().AfterEdit();
  ShowItem(d);
}

void Register61850Frames() {
  // The strings are the item class names that the two page factories are registered under.
  RegisterFrame("TPort61850", [](TFrame1& o, QWidget* p) { return new TPort61850Frame(o, p); });
  RegisterFrame("TRTU61850", [](TFrame1& o, QWidget* p) { return new TRTU61850Frame(o, p); });
}

}  // namespace t32::ui
