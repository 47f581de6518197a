/*
 * Edits an IEC 104 polling port and the devices under it. The port page adds a fixed network
 * checkbox and shows how many devices are connected. The device page copies the device's station
 * record into edits in ShowItem, with filling_ raised. StoreItem writes back only what the user
 * changed, and only a real change calls StationEdited and then Doc().AfterEdit. A change of the
 * last IP octet is stored at once and the "Уже существует" label is checked again. "Выбрать
 * параметры" stores the page, runs the station editor and shows the device again.
 * RegisterRtu104Frames binds both class names to their pages.
 */
#include "ui/frame_rtu104.h"
#include "ui/fit.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "model/cp1251.h"
#include "model/document.h"
#include "ports/port_rtu104.h"
#include "ui/dialogs.h"
#include "ui/frame1.h"
#include "ui/station_form.h"

namespace t32::ui {

// ---------------------------------------------------------------------------------------
TPortRTU104Frame::TPortRTU104Frame(TFrame1& owner, QWidget* parent)
    : TOtherPortFrame(owner, parent, "Порт опроса по МЭК 870-5-104", true) {
  setObjectName("TPortRTU104Frame");
  Net1Box = new QCheckBox("Сеть 1", this);
  Net1Box->setObjectName("Net1Box");
  Net1Box->setChecked(true);
  Net1Box->setEnabled(false);  // the controller has one network interface for this port
  form_->addRow("Порт связи", Net1Box);
  CountLabel = new QLabel(this);
  CountLabel->setObjectName("CountLabel");
  lay_->addWidget(CountLabel);
  lay_->addStretch();
}

// The status table is rebuilt only when recounting changes the number of devices, not on every
// display.
void TPortRTU104Frame::Fill() {
  auto* p = dynamic_cast<TPortRTU104*>(item_);
  if (!p) return;
  const int before = p->deviceCount;
  p->RecountChildren();
  if (p->deviceCount != before) p->UpdateStatusTable();
  CountLabel->setText(QString("Количество подключенных устройств = %1").arg(p->deviceCount));
}

// A number chosen in the picker goes to the port's own SetPortNumber.
void TPortRTU104Frame::NumberChosen(int n) {
  if (auto* p = dynamic_cast<TPortRTU104*>(item_)) p->SetPortNumber(n);
}

// ---------------------------------------------------------------------------------------
TRTU104Frame::TRTU104Frame(TFrame1& owner, QWidget* parent) : TEditorFrame(owner, parent) {
  setObjectName("TRTU104Frame");
  auto* lay = new QVBoxLayout(this);
  auto* heading = new QLabel("Устройство с протоколом МЭК 870-5-104", this);
  heading->setObjectName("Heading");
  QFont f = heading->font();
  f.setBold(true);
  heading->setFont(f);
  lay->addWidget(heading);
  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  lay->addLayout(form);

  PlaceEdit = new QLineEdit(this);
  PlaceEdit->setObjectName("PlaceEdit");
  PlaceEdit->setMaxLength(255);  // the station's name; the device's place is its first 64 characters
  PlaceEdit->setMinimumWidth(240);
  form->addRow("Место установки", PlaceEdit);

  auto* ipRow = new QWidget(this);
  auto* ipLay = new QHBoxLayout(ipRow);
  ipLay->setContentsMargins(0, 0, 0, 0);
  IpEdit = new TIpEdit(ipRow);
  const char* names[4] = {"AddrEdit4", "AddrEdit3", "AddrEdit2", "AddrEdit1"};
  for (int i = 0; i < 4; ++i) IpEdit->octet[i]->setObjectName(names[i]);
  ExistsLabel = new QLabel("Уже существует", ipRow);
  ExistsLabel->setObjectName("ExistsLabel");
  ExistsLabel->setStyleSheet("color: red");
  ipLay->addWidget(IpEdit);
  ipLay->addWidget(ExistsLabel);
  form->addRow("IP адрес", ipRow);

  // Captures form by reference, so the lambda can only be used while the constructor runs. Every
  // field accepts 0 up to the given maximum.
  auto number = [&](const QString& caption, long long max, const char* name) {
    auto* e = new TNumberEdit(0, max, this);
    e->setObjectName(name);
    form->addRow(caption, e);
    return e;
  };
  // The T0 to T3 timers and the minute intervals all share the kTime maximum.
  const auto time = range104::kTime.max;
  ConnectEdit = number("Время ожидания установки соединения T0, с", time, "ConnectEdit");
  ReconnectEdit = number("Интервал установки соединения, с", time, "ReconnectEdit");
  Time1Edit = number("Время ожидания подтверждения после передачи T1, с", time, "Time1Edit");
  Time2Edit = number("Таймаут перед передачей подтверждения T2, с", time, "Time2Edit");
  Time3Edit = number("Таймаут передачи тестовых кадров T3, с", time, "Time3Edit");
  MaxKEdit = number("Максимальное число переданных без подтверждения кадров K", range104::kWindow.max, "MaxKEdit");
  MaxWEdit = number("Максимальное число принятых кадров до выдачи подтверждения W", range104::kWindow.max, "MaxWEdit");
  ASDUEdit = number("Общий адрес АСДУ", range104::kCommonAddress.max, "ASDUEdit");
  BreakTimeOutEdit = number("Таймаут фиксакции отсутствия связи, с", time, "BreakTimeOutEdit");
  AskIntervalEdit = number("Интервал выдачи общего опроса, мин", time, "AskIntervalEdit");
  SyncIntervalEdit = number("Интервал синхронизации времени, мин", time, "SyncIntervalEdit");

  WrapCaptions(form);
  SelectParamButton = new QPushButton("Выбрать параметры", this);
  SelectParamButton->setObjectName("SelectParamButton");
  lay->addWidget(SelectParamButton, 0, Qt::AlignLeft);
  lay->addStretch();

  connect(SelectParamButton, &QPushButton::clicked, this, &TRTU104Frame::SelectParams);
  // Only the last octet stores at once, because the device address and the signal names follow it.
  // A change to any octet only refreshes the label.
  connect(IpEdit->octet[3], &TNumberEdit::ValueEdited, this, [this] { LastOctetEdited(); });
  connect(IpEdit, &TIpEdit::Edited, this, [this] { ShowExists(); });
  // The place is stored when editing finishes, and the guard skips refills and pages without a
  // device.
  connect(PlaceEdit, &QLineEdit::editingFinished, this, [this] {
    if (filling_ || !Device()) return;
    StoreItem();
  });
}

// Null when the shown item is not a TRTU104, and each handler then returns early.
TRTU104* TRTU104Frame::Device() const { return dynamic_cast<TRTU104*>(item_); }

// The label shows only when the device belongs to a TPortRTU104 and that port reports the typed
// last octet as taken, given this device.
void TRTU104Frame::ShowExists() {
  TRTU104* d = Device();
  auto* port = d ? dynamic_cast<TPortRTU104*>(d->Port()) : nullptr;
  ExistsLabel->setVisible(port && port->OctetTaken(d, static_cast<int>(IpEdit->octet[3]->Value())));
}

void TRTU104Frame::ShowItem(TItem* item) {
  item_ = item;
  TRTU104* d = Device();
  if (!d) return;
  filling_ = true;
  const TWS_104& st = d->Station();
  // Keeps the device's place equal to the first 64 characters of the station name each time the
  // page is shown.
  d->place = Utf8Left(st.name, 64);
  PlaceEdit->setText(Q(st.name));
  // Clears the modified flag so StoreItem rewrites the name only after the user types.
  PlaceEdit->setModified(false);
  IpEdit->SetAddress(d->Ip());
  ConnectEdit->SetValue(st.main.t0);
  ReconnectEdit->SetValue(st.main.reconnect);
  Time1Edit->SetValue(st.main.t1);
  Time2Edit->SetValue(st.main.t2);
  Time3Edit->SetValue(st.main.t3);
  MaxKEdit->SetValue(st.main.k);
  MaxWEdit->SetValue(st.main.w);
  ASDUEdit->SetValue(st.settings.commonAddress);
  BreakTimeOutEdit->SetValue(st.settings.linkLossDelay);
  AskIntervalEdit->SetValue(st.settings.giInterval);
  SyncIntervalEdit->SetValue(st.settings.syncInterval);
  // Runs after the address is filled, so the check uses the device's own last octet.
  ShowExists();
  filling_ = false;
}

// put writes an edit only if it is marked modified, cast to the field's own type, and sets changed
// only on a different value. For example, a modified MaxKEdit holding 12 while k is already 12
// assigns 12 and leaves changed false.
void TRTU104Frame::StoreItem() {
  TRTU104* d = Device();
  if (!d || filling_) return;
  TWS_104& st = d->Station();
  bool changed = false;
  auto put = [&](TNumberEdit* e, auto& field) {
    if (!e->isModified()) return;
    using T = std::remove_reference_t<decltype(field)>;
    const T v = static_cast<T>(e->Value());
    if (field != v) changed = true;
    field = v;
  };
  if (PlaceEdit->isModified()) {
    // The name is fitted by FitStationText before it is compared, so a name that ends up the same
    // after fitting is not a change.
    std::string name = FitStationText(S(PlaceEdit->text()));
    if (name != st.name) changed = true;
    st.name = name;
  }
  put(ConnectEdit, st.main.t0);
  put(ReconnectEdit, st.main.reconnect);
  put(Time1Edit, st.main.t1);
  put(Time2Edit, st.main.t2);
  put(Time3Edit, st.main.t3);
  put(MaxKEdit, st.main.k);
  put(MaxWEdit, st.main.w);
  put(ASDUEdit, st.settings.commonAddress);
  put(BreakTimeOutEdit, st.settings.linkLossDelay);
  put(AskIntervalEdit, st.settings.giInterval);
  put(SyncIntervalEdit, st.settings.syncInterval);
  // The address is compared on every store, whether or not an octet is marked modified.
  const std::uint32_t ip = IpEdit->Address();
  if (ip != d->Ip()) {
    changed = true;
    d->SetIp(ip);
  }
  // StationEdited comes before AfterEdit, so the document sees the device after its station edit
  // is applied.
  if (changed) {
    d->StationEdited();
    Doc().AfterEdit();
  }
}

void TRTU104Frame::LastOctetEdited() {
  if (filling_ || !Device()) return;
  // The device address and every signal name follow the last octet at once.
  StoreItem();
  // Runs after StoreItem, so the check uses the stored address.
  ShowExists();
}

void TRTU104Frame::SelectParams() {
  TRTU104* d = Device();
  if (!d) return;
  // Stores first so the station editor opens on the values shown on the page.
  StoreItem();
  {
    // The clipboard and the import folder outlive the window: they are the application's.
    TAppContext* app = ContextOf(&Doc());
    // The block scope ends the editor and its context before the device is updated.
    T104EditorContext ctx(app ? app->stationEditor : ownEditorState_);
    Tc104Form form(ctx, this);
    form.Edit(d->Station());
  }
  // Runs however the editor was closed, then the page is shown again with the edited station.
  d->StationEdited();
  Doc().AfterEdit();
  ShowItem(d);
}

// The strings are the class names under which the frames are looked up.
void RegisterRtu104Frames() {
  RegisterFrame("TPortRTU104", [](TFrame1& o, QWidget* p) { return new TPortRTU104Frame(o, p); });
  RegisterFrame("TRTU104", [](TFrame1& o, QWidget* p) { return new TRTU104Frame(o, p); });
}

}  // namespace t32::ui
