/*
 * Shows an MMS client's variable tree through TVMDModel in a TVMDTreeView, and puts the window
 * into the client's event chain. Attach makes the window the client's Events listener, and each
 * handler then passes the event on through Next() to the listener it replaced, or to a static
 * empty one. OpenBrowser attaches the client, sets the mode (browsing, or ticking nodes for
 * polling), rebuilds the tree if the client or its root changed, and runs modally. A 200 ms timer
 * drives UpdateStatus. Writes are checked all-or-nothing, split into size-bounded chunks and sent
 * one at a time. Whenever the client is about to replace its tree, the model is first cut off with
 * SetClient(nullptr), and RebuildTree later attaches it again.
 */
#include "ui/vmd_browser.h"

#include <QCheckBox>
#include <algorithm>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "iec61850/pickmarks.h"
#include "iec61850/scl.h"
#include "ui/link_dialogs.h"

namespace t32::ui {

namespace {

// The empty listener the window passes events to when the client had none.
TMMSEvents& NoListener() {
  // A function-local static, built on the first call, so Next() always has a listener to hand back
  // even when the client had none.
  static TMMSEvents none;
  return none;
}

// Creates a named push button and adds it to the layout; autoDefault is off so that Enter in the
// dialog does not press whichever button last had focus.
QPushButton* Button(const QString& text, const char* name, QWidget* parent, QLayout* lay) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  lay->addWidget(b);
  return b;
}

// cols is any indexable container whose elements carry a width; column i gets cols[i].width, the
// first column is fixed and the last is not stretched.
void SetupList(QTreeView* view, const auto& cols) {
  view->setRootIsDecorated(false);
  view->setUniformRowHeights(true);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->header()->setStretchLastSection(false);
  for (std::size_t i = 0; i < cols.size(); ++i) view->setColumnWidth(static_cast<int>(i), cols[i].width);
  view->header()->setSectionResizeMode(0, QHeaderView::Fixed);
}

// Whether the text fits the node's declared width: integers by their bit width, strings by
// their length. A value the server would refuse or cut is not sent at all.
bool FitsWidth(const TMMSvar& v, const std::string& text) {
  // A size of zero or less means no declared width, so any text passes.
  if (v.Size <= 0) return true;
  switch (v.Type) {
    case kMmsInteger:
      // Signed range for n bits is [-2^(n-1), 2^(n-1)); for Size 8, lim is 128, so "127" passes
      // and "200" fails. Sizes of 64 and more skip the check, where the shift would overflow.
      // strtoll reads only a leading number, and text that is not a number reads as 0 and passes
      // here.
      if (v.Size < 64) {
        long long x = std::strtoll(text.c_str(), nullptr, 10);
        long long lim = 1LL << (v.Size - 1);
        return x >= -lim && x < lim;
      }
      return true;
    case kMmsUnsigned:
      // Unsigned range for n bits is [0, 2^n); Size 8 accepts up to 255. strtoull turns "-1" into
      // its largest value, so negative text fails.
      if (v.Size < 64) return std::strtoull(text.c_str(), nullptr, 10) < (1ULL << v.Size);
      return true;
    case kMmsVisibleString:
      // A visible string is measured in bytes of the std::string.
      return text.size() <= static_cast<std::size_t>(v.Size);
    case kMmsString:
      // This type is measured in UTF-16 code units, not bytes, so six Cyrillic letters count as 6
      // here although they take 12 bytes in UTF-8.
      return static_cast<std::size_t>(QString::fromStdString(text).size()) <= static_cast<std::size_t>(v.Size);
    default:
      return true;
  }
}

// Only nodes of these types are collected by WriteValue; nodes of any other type are left out of a
// write without a message.
bool Writable(const TMMSvar& v) {
  switch (v.Type) {
    case kMmsBoolean: case kMmsBitString: case kMmsInteger: case kMmsUnsigned: case kMmsFloat:
    case kMmsOctetString: case kMmsVisibleString: case kMmsBooleanArray: case kMmsString:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
TVMDTreeView::TVMDTreeView(QWidget* parent) : QTreeView(parent) {}

// Rebuilds the style option the way the item would be painted, with both an icon and text, and
// asks the style where the icon goes; TextLeft must build the same option so that the two results
// agree.
QRect TVMDTreeView::IconRect(const QModelIndex& index) {
  QStyleOptionViewItem opt;
  initViewItemOption(&opt);
  opt.rect = visualRect(index);
  opt.features |= QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
  opt.icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
  opt.text = index.data(Qt::DisplayRole).toString();
  opt.index = index;
  return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, this);
}

int TVMDTreeView::TextLeft(const QModelIndex& index) {
  QStyleOptionViewItem opt;
  initViewItemOption(&opt);
  opt.rect = visualRect(index);
  opt.features |= QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
  opt.icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
  opt.text = index.data(Qt::DisplayRole).toString();
  opt.index = index;
  return style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, this).left();
}

// The base handler runs first so that selection and the current index are already updated. A press
// on one row and a release on another fails the currentIndex test, so dragging across rows never
// toggles a tick.
void TVMDTreeView::mouseReleaseEvent(QMouseEvent* e) {
  QTreeView::mouseReleaseEvent(e);
  if (!picking || e->button() != Qt::LeftButton) return;
  QModelIndex at = indexAt(e->position().toPoint());
  if (!at.isValid() || at.column() != 0 || at != currentIndex()) return;
  // Over the icon: from 16 pixels left of the text (or the icon's own left edge) to the text.
  int x = e->position().toPoint().x();
  int text = TextLeft(at);
  // Hit zone: if the text starts at x=40 and the icon at x=22, left = min(24, 22) = 22 and
  // releases at x in [22, 40) ask for a tick. When the icon rect lies further right, the 16-pixel
  // margin before the text is used instead.
  int left = std::min(text - 16, IconRect(at).left());
  if (x >= left && x < text) emit PickRequested(at);
}

void TVMDTreeView::keyPressEvent(QKeyEvent* e) {
  // The index is mapped to column 0 because TogglePick resolves nodes from that column; every
  // other key, and Space outside picking mode, goes to the default handling.
  if (picking && e->key() == Qt::Key_Space && currentIndex().isValid()) {
    emit PickRequested(currentIndex().siblingAtColumn(0));
    return;
  }
  QTreeView::keyPressEvent(e);
}

// Column 0 gets no vertical line since its left edge is the edge of the view; lines follow the
// header's section positions, which is why the constructor repaints on sectionResized.
void TVMDTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QTreeView::drawRow(painter, option, index);
  // A line at each column's left edge and a silver line under the row.
  painter->save();
  painter->setPen(QColor(192, 192, 192));
  const QHeaderView* h = header();
  for (int c = 0; c < h->count(); ++c) {
    int x = h->sectionViewportPosition(c);
    if (c > 0) painter->drawLine(x, option.rect.top(), x, option.rect.bottom());
  }
  painter->drawLine(option.rect.left(), option.rect.bottom(), option.rect.right(), option.rect.bottom());
  painter->restore();
}

// ---------------------------------------------------------------------------------------
TVMDbrowserForm::TVMDbrowserForm(QWidget* parent) : TRightCloseDialog(parent) {
  setObjectName("TVMDbrowserForm");
  setProperty("helpContext", 20);
  setWindowTitle("Структура IED");
  resize(1000, 640);
  auto* lay = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  LoadDeviceButton = Button("Загрузить из устройства", "LoadDeviceButton", this, top);
  LoadFileButton = Button("Загрузить из ICD-файла", "LoadFileButton", this, top);
  ReadButton = Button("Читать данные", "ReadButton", this, top);
  WritePanelButton = Button("Панель записи", "WritePanelButton", this, top);
  ReportPanelButton = Button("Панель отчетов", "ReportPanelButton", this, top);
  GoosePanelButton = Button("Панель GOOSE", "GoosePanelButton", this, top);
  AddObjectsButton = Button("Добавить объекты", "AddObjectsButton", this, top);
  AttributesButton = Button("Получить атрибуты", "AttributesButton", this, top);
  AttributesButton->hide();  // attributes come with the model load
  top->addStretch();
  LinkLamp = new QLabel(this);
  LinkLamp->setObjectName("LinkLamp");
  top->addWidget(LinkLamp);
  SvcLabel = new QLabel("SVC", this);
  SvcLabel->setObjectName("SvcLabel");
  top->addWidget(SvcLabel);
  CbbLabel = new QLabel("CBB", this);
  CbbLabel->setObjectName("CbbLabel");
  top->addWidget(CbbLabel);
  CloseButton = Button("Закрыть окно ", "CloseButton", this, top);
  lay->addLayout(top);

  auto* filters = new QHBoxLayout;
  // One check box per functional constraint, with the first four ticked. setChecked does not emit
  // clicked, so these starting states are never passed to Model->SetFilter.
  for (int i = 0; i < TVMDModel::kFilterCount; ++i) {
    auto* c = new QCheckBox(kFunctionalConstraints[i], this);
    c->setObjectName(QString("Filter") + kFunctionalConstraints[i]);
    c->setChecked(i < 4);
    filters->addWidget(c);
    Filters.push_back(c);
    connect(c, &QCheckBox::clicked, this, [this, i](bool on) {
      Model->SetFilter(i, on);
      // The filter changes which rows exist, so the first level is expanded again afterwards.
      Tree->expandToDepth(0);
    });
  }
  filters->addStretch();
  lay->addLayout(filters);

  Model = new TVMDModel(this);
  Tree = new TVMDTreeView(this);
  Tree->setObjectName("Tree");
  Tree->setModel(Model);
  Tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  Tree->setUniformRowHeights(true);
  Tree->setAllColumnsShowFocus(true);
  Tree->header()->setStretchLastSection(false);
  // The last column is 2000 pixels wide and the header does not stretch it; SizeList counts on the
  // horizontal scroll bar this produces.
  const int widths[TVMDModel::kColumns] = {200, 80, 200, 2000};
  for (int c = 0; c < TVMDModel::kColumns; ++c) Tree->setColumnWidth(c, widths[c]);
  // drawRow draws the column lines at the header's section positions, so a resized column needs a
  // repaint or stale lines stay on screen.
  connect(Tree->header(), &QHeaderView::sectionResized, Tree->viewport(), qOverload<>(&QWidget::update));
  connect(Model, &TVMDModel::Repaint, Tree->viewport(), qOverload<>(&QWidget::update));
  // Ticks reach TogglePick only through this signal, which the view emits only while its picking
  // flag is set.
  connect(Tree, &TVMDTreeView::PickRequested, this, &TVMDbrowserForm::TogglePick);
  lay->addWidget(Tree, 1);

  WritePanel = new QWidget(this);
  WritePanel->setObjectName("WritePanel");
  auto* wl = new QHBoxLayout(WritePanel);
  wl->setContentsMargins(0, 0, 0, 0);
  WriteEdit = new QLineEdit(WritePanel);
  WriteEdit->setObjectName("WriteEdit");
  wl->addWidget(WriteEdit, 1);
  WriteButton = Button("записать значение ", "WriteButton", WritePanel, wl);
  WriteHideButton = Button("Скрыть", "WriteHideButton", WritePanel, wl);
  lay->addWidget(WritePanel);

  ReportPanel = new QWidget(this);
  ReportPanel->setObjectName("ReportPanel");
  auto* rl = new QVBoxLayout(ReportPanel);
  rl->setContentsMargins(0, 0, 0, 0);
  ReportModel = new TReportListModel(this);
  ReportView = new QTreeView(ReportPanel);
  ReportView->setObjectName("ReportView");
  ReportView->setModel(ReportModel);
  SetupList(ReportView, ReportModel->Columns());
  rl->addWidget(ReportView);
  auto* rb = new QHBoxLayout;
  ReportRequestButton = Button("Запрос отчета", "ReportRequestButton", ReportPanel, rb);
  rb->addStretch();
  ReportHideButton = Button("Скрыть", "ReportHideButton", ReportPanel, rb);
  rl->addLayout(rb);
  lay->addWidget(ReportPanel);

  GoosePanel = new QWidget(this);
  GoosePanel->setObjectName("GoosePanel");
  auto* gl = new QVBoxLayout(GoosePanel);
  gl->setContentsMargins(0, 0, 0, 0);
  GooseModel = new TGooseListModel(this);
  GooseView = new QTreeView(GoosePanel);
  GooseView->setObjectName("GooseView");
  GooseView->setModel(GooseModel);
  SetupList(GooseView, GooseModel->Columns());
  gl->addWidget(GooseView);
  auto* gb = new QHBoxLayout;
  gb->addStretch();
  GooseHideButton = Button("Скрыть", "GooseHideButton", GoosePanel, gb);
  gl->addLayout(gb);
  lay->addWidget(GoosePanel);

  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName("StatusLabel");
  lay->addWidget(StatusLabel);

  WritePanel->hide();
  ReportPanel->hide();
  GoosePanel->hide();

  connect(LoadDeviceButton, &QPushButton::clicked, this, &TVMDbrowserForm::LoadFromDevice);
  connect(LoadFileButton, &QPushButton::clicked, this, &TVMDbrowserForm::LoadFromFile);
  connect(ReadButton, &QPushButton::clicked, this, &TVMDbrowserForm::ReadData);
  // Showing the write panel needs no client; WriteValue checks for one itself.
  connect(WritePanelButton, &QPushButton::clicked, WritePanel, &QWidget::show);
  connect(WriteButton, &QPushButton::clicked, this, &TVMDbrowserForm::WriteValue);
  connect(WriteHideButton, &QPushButton::clicked, WritePanel, &QWidget::hide);
  connect(ReportPanelButton, &QPushButton::clicked, this, &TVMDbrowserForm::ShowReports);
  connect(ReportRequestButton, &QPushButton::clicked, this, &TVMDbrowserForm::RequestReport);
  connect(ReportHideButton, &QPushButton::clicked, ReportPanel, &QWidget::hide);
  connect(GoosePanelButton, &QPushButton::clicked, this, &TVMDbrowserForm::ShowGoose);
  connect(GooseHideButton, &QPushButton::clicked, GoosePanel, &QWidget::hide);
  connect(AddObjectsButton, &QPushButton::clicked, this, &TVMDbrowserForm::AddObjects);
  // Closing goes through reject(), so the prompt about pending ticks also applies to this button.
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);

  // Polling also drives queued writes: UpdateStatus sends the next chunk if the client has no
  // write outstanding.
  StatusTimer.setInterval(200);
  connect(&StatusTimer, &QTimer::timeout, this, &TVMDbrowserForm::UpdateStatus);
  StatusTimer.start();
}

// Hands the client its former listener back, so that its Events no longer points at this window.
TVMDbrowserForm::~TVMDbrowserForm() { Detach(); }

TVMDbrowserForm& TVMDbrowserForm::Shared() {
  // Allocated once and never deleted, so its destructor never runs.
  static TVMDbrowserForm* form = new TVMDbrowserForm;  // lives as long as the program
  return *form;
}

TMMSEvents& TVMDbrowserForm::Next() { return previous_ ? *previous_ : NoListener(); }

// Attaching the client that is already attached changes nothing and keeps previous_.
void TVMDbrowserForm::Attach(TMMSobject* client) {
  if (client_ == client) return;
  Detach();
  client_ = client;
  if (!client_) return;
  // If the client's listener is already this window, nothing is stored as previous, so forwarding
  // cannot loop back into the window.
  previous_ = client_->Events == this ? nullptr : client_->Events;
  client_->Events = this;
}

// The old listener is restored only if the window is still the client's listener; a listener set
// by someone else since then stays. Clearing lastShown_ makes the next OpenBrowser rebuild the
// tree.
void TVMDbrowserForm::Detach() {
  if (client_ && client_->Events == this) client_->Events = previous_;
  client_ = nullptr;
  previous_ = nullptr;
  lastShown_ = nullptr;
  writeChunks_.clear();
  lastServer_ = -1;
  Model->SetClient(nullptr);
  ReportModel->SetClient(nullptr);
  GooseModel->SetClient(nullptr);
}

// Returns Rejected at once for a null client; otherwise it returns the result of the modal run.
int TVMDbrowserForm::OpenBrowser(TMMSobject* client, bool selecting) {
  Attach(client);
  if (!client_) return QDialog::Rejected;
  // With added_ empty, any ticks already on the tree count as pending for the close prompt.
  added_.clear();
  lastServer_ = client_->ActiveServer();
  ShowCaption();
  selecting_ = selecting;
  LoadDeviceButton->setVisible(true);
  LoadFileButton->setVisible(true);
  ReadButton->setVisible(!selecting);
  WritePanelButton->setVisible(!selecting);
  ReportPanelButton->setVisible(!selecting);
  // The GOOSE panel is offered only in browsing mode and only when the client reads GOOSE blocks.
  GoosePanelButton->setVisible(!selecting && client_->ReadGooseBlocks);
  AddObjectsButton->setVisible(selecting);
  AttributesButton->setVisible(false);
  WritePanel->hide();
  ReportPanel->hide();
  GoosePanel->hide();
  UpdateStatus();
  Tree->picking = selecting;
  Model->SetSelecting(selecting);
  // Another client, or the same one whose model was replaced meanwhile (a device loaded its
  // stored model into it): the tree shows the nodes of now.
  if (lastShown_ != client_ || shownRoot_ != &client_->Root()) {
    lastShown_ = client_;
    RebuildTree();
  }
  return RunModal(*this);
}

// A window already shown, in either mode, is closed with the tick prompt suppressed, then opened
// again in selecting mode.
int TVMDbrowserForm::OpenBrowserForSelection(TMMSobject* client) {
  if (isVisible()) {
    closingQuietly_ = true;
    reject();
    closingQuietly_ = false;
  }
  return OpenBrowser(client, true);
}

void TVMDbrowserForm::reject() {
  if (!closingQuietly_ && selecting_ && client_) {
    std::vector<TMMSvar*> picked = PickedNodes(client_->Root());
    // The comparison is by pointers and in order, so closing right after "Добавить объекты" with
    // the same ticks asks nothing.
    if (!picked.empty() && picked != added_) {
      TYesNoDialog ask("Добавить отмеченные объекты?", true, this);
      // kYes adds the ticks and closes, kNo just closes, and any other result returns without
      // closing.
      int r = RunModal(ask);
      if (r == kYes) {
        AddObjects();
      } else if (r != kNo) {
        return;  // Отмена, Esc: the window stays
      }
    }
  }
  TRightCloseDialog::reject();
}

void TVMDbrowserForm::RebuildTree() {
  SvcLabel->setToolTip(client_ ? QString::fromStdString(client_->ServicesText()) : QString());
  CbbLabel->setToolTip(client_ ? QString::fromStdString(client_->CbbText()) : QString());
  // While the client loads a model it rebuilds its tree: nothing of it is shown meanwhile.
  Model->SetClient(client_ && !client_->Browsing() ? client_ : nullptr);
  // Remembered so that OpenBrowser can tell when the same client has meanwhile got a new root.
  shownRoot_ = client_ ? &client_->Root() : nullptr;
  ReportModel->SetClient(client_);
  GooseModel->SetClient(client_);
  Tree->expandToDepth(0);
}

void TVMDbrowserForm::ShowCaption() {
  // RemoteAddress is read as four bytes printed in dotted-decimal form; callers make sure client_
  // is set before this is called.
  const std::uint8_t* ip = client_->RemoteAddress;
  setWindowTitle(QString("Структура IED [%1.%2.%3.%4]").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]));
}

void TVMDbrowserForm::UpdateStatus() {
  if (!client_) return;
  const bool up = client_->MMSState() == TMMSobject::kMmsAssociated;
  ReadButton->setEnabled(up);
  LoadDeviceButton->setEnabled(up);
  WritePanelButton->setEnabled(up);
  ReportPanelButton->setEnabled(up);
  // Unlike the other commands, the GOOSE button depends only on whether blocks are known, not on
  // the association.
  GoosePanelButton->setEnabled(client_->GooseBlocks().Count() > 0);
  // This is a fallback for the write queue: SendNextWrite returns early while a write is still
  // outstanding.
  if (!writeChunks_.empty()) SendNextWrite();
  if (ReportPanel->isVisible()) ReportModel->Refresh();
  if (GoosePanel->isVisible()) GooseModel->Refresh();
  LinkLamp->setPixmap(LampIcon(up ? TLamp::Green : TLamp::Red).pixmap(16, 16));
  LinkLamp->setProperty("linked", up);
  QString status = QString::fromStdString(client_->StatusText());
  // Carriage returns become line breaks so that the status text shows on separate lines in the
  // tooltip.
  status.replace('\r', '\n');
  LinkLamp->setToolTip(status);
  // The caption carries the remote address, so it is renamed whenever the active server index
  // changes.
  if (client_->ActiveServer() != lastServer_) {
    lastServer_ = client_->ActiveServer();
    ShowCaption();
  }
  // A load that ended without finishing (the link fell, the server refused) shows what is there.
  if (!Model->Client() && lastShown_ == client_ && !client_->Browsing()) RebuildTree();
}

QString TVMDbrowserForm::BrowseStepText(int step, const TMMSobject& client) {
  // The domain being asked is the first whose list is not complete yet.
  auto domain = [&](bool lists) -> QString {
    // lists selects which flag is tested, ListsLoaded for the named-list steps and VarsLoaded for
    // the variable steps; once every domain is complete, the name is empty.
    for (const auto& d : client.Domains())
      if (!(lists ? d.ListsLoaded : d.VarsLoaded)) return QString::fromStdString(d.Name);
    return {};
  };
  // Steps with no case here return an empty text, and BrowseStepChanged then leaves the label as
  // it was.
  switch (step) {
    case 1: return "получение списка доменов";
    case 2: return "загрузка списка переменных VMD";
    case 3: return "загрузка списка переменных домена " + domain(false);
    case 4: return "чтение атрибутов VMD";
    case 5: {
      // The logical node asked last: the first one of a domain still without its type.
      TMMSobject& c = const_cast<TMMSobject&>(client);
      const TStrDictionary& dict = c.Dictionary();
      TMMSvar* last = nullptr;
      // Scans every domain's nodes in tree order and keeps the last one marked TypeTried; with
      // domain A having two nodes tried and domain B none, the text names A's second node.
      for (auto& dom : c.Root().Children)
        for (auto& ln : dom->Children)
          if (ln->TypeTried) last = ln.get();
      // Before any node has been tried, only the generic text is shown.
      if (!last) return "чтение атрибутов домена ";
      return QString::fromStdString("чтение атрибутов домена " + dict[last->Parent->Name] + " узел " +
                                    dict[last->Name]);
    }
    case 6: return "именованые списки переменных VMD";
    case 7: return "именованые списки переменных домена " + domain(true);
    case 9: return "параметры отчетов ";
    case 11: return "ошибка данных";
    default: return {};
  }
}

void TVMDbrowserForm::BrowseStepChanged(int step) {
  if (client_) {
    QString text = BrowseStepText(step, *client_);
    if (!text.isEmpty()) StatusLabel->setText(text);
    // While the client browses, the tree is being replaced, so the view lets go of it; queued
    // write chunks point at nodes of that tree and are dropped.
    if (client_->Browsing()) {
      if (Model->Client()) Model->SetClient(nullptr);
      writeChunks_.clear();
    }
  }
  Next().BrowseStepChanged(step);
}

void TVMDbrowserForm::ModelLoaded() {
  if (client_) {
    StatusLabel->setText("Конфигурация загружена");
    RebuildTree();
    // The report list is built from the new model only if the client has none yet, and the list
    // view is refreshed right after.
    if (client_->Reports().Count() == 0) {
      client_->BuildReportList();
      ReportModel->Refresh();
    }
    if (OnModelLoaded) OnModelLoaded();
  }
  Next().ModelLoaded();
}

void TVMDbrowserForm::StateChanged(int s) {
  // The commands that need the association follow it at once, not at the next status update.
  if (client_) {
    const bool up = s == TMMSobject::kMmsAssociated;
    for (QPushButton* b : {ReadButton, LoadDeviceButton, WritePanelButton, ReportPanelButton}) b->setEnabled(up);
  }
  Next().StateChanged(s);
}
void TVMDbrowserForm::VariableUpdated(TMMSvar* v) {
  Tree->viewport()->update();
  Next().VariableUpdated(v);
}
// The code treats 255 as a successful write and shows any other code as a refusal with its number.
void TVMDbrowserForm::WriteResult(TMMSvar* v, int code) {
  if (client_ && v) {
    QString name = QString::fromStdString(v->FullName(client_->Dictionary()));
    StatusLabel->setText(code == 255 ? "записано: " + name
                                     : QString("отказ записи %1: код %2").arg(name).arg(code));
    // The next part of a long write goes once this answer is fully handled.
    if (!writeChunks_.empty()) QTimer::singleShot(0, this, &TVMDbrowserForm::SendNextWrite);
  }
  Next().WriteResult(v, code);
}
void TVMDbrowserForm::FileProgress(std::uint64_t done, std::uint64_t size) { Next().FileProgress(done, size); }
void TVMDbrowserForm::DirectoryComplete(bool ok) { Next().DirectoryComplete(ok); }
void TVMDbrowserForm::FileComplete(bool ok) { Next().FileComplete(ok); }
void TVMDbrowserForm::ActiveServerChanged(int index) { Next().ActiveServerChanged(index); }
void TVMDbrowserForm::ReportStepChanged(int s) { Next().ReportStepChanged(s); }
// Besides showing the text, the tree is repainted, as VariableUpdated does.
void TVMDbrowserForm::Trace(const std::string& text) {
  Tree->viewport()->update();
  StatusLabel->setText(QString::fromStdString(text));
  Next().Trace(text);
}

// ---- commands ----

void TVMDbrowserForm::LoadFromDevice() {
  if (!client_) return;
  Model->SetClient(nullptr);  // the client is about to replace its tree
  writeChunks_.clear();
  // If LoadModel fails at once, the tree is attached again here; otherwise ModelLoaded, or
  // UpdateStatus when the load ends unfinished, rebuilds it.
  if (!client_->LoadModel()) RebuildTree();
}

void TVMDbrowserForm::LoadFromFile() {
  if (!client_) return;
  QFileDialog dlg(this, "Загрузить конфигурацию из файла", QString(),
                  QtFilter("файлы конфигурации|*.icd;*.cid;*.scd|все файлы|*.*"));
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setDefaultSuffix("ICD");
  QString path;
  // path stays empty if the dialog was cancelled, and then only the OnModelLoaded callback at the
  // end runs.
  if (RunModal(dlg) == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) path = dlg.selectedFiles().first();
  if (!path.isEmpty()) {
    TRecordedMessages found;
    std::vector<std::string> ieds;
    std::string ied;
    // With zero or one IED listed, ied stays empty and no choice is asked for.
    bool ok = ListSCLIeds(S(path), ieds, &found);
    if (ok && ieds.size() > 1) {
      // A substation file describes several devices: the engineer says which one this is.
      QDialog pick(this);
      pick.setObjectName("TIedChoice");
      pick.setWindowTitle("Выбор IED");
      auto* l = new QVBoxLayout(&pick);
      l->addWidget(new QLabel("Устройство из файла:", &pick));
      auto* list = new QListWidget(&pick);
      list->setObjectName("IedList");
      for (const auto& n : ieds) list->addItem(Q(n));
      list->setCurrentRow(0);
      l->addWidget(list);
      auto* b = new QHBoxLayout;
      QPushButton* okb = Button("OK", "OkButton", &pick, b);
      QPushButton* cancel = Button("Отмена", "CancelButton", &pick, b);
      l->addLayout(b);
      connect(okb, &QPushButton::clicked, &pick, &QDialog::accept);
      connect(cancel, &QPushButton::clicked, &pick, &QDialog::reject);
      connect(list, &QListWidget::itemDoubleClicked, &pick, &QDialog::accept);
      // A cancelled choice sets ok to false and also clears the errors collected so far, so
      // nothing is loaded or reported.
      if (RunModal(pick) == QDialog::Accepted && list->currentItem())
        ied = S(list->currentItem()->text());
      else
        ok = false, found.errors.clear();
    }
    if (ok) {
      // The reader replaces the client's tree: the view lets go of it first.
      Model->SetClient(nullptr);
      writeChunks_.clear();
      ok = LoadSCL(S(path), *client_, ied, &found);
      // The tree is rebuilt whether or not the load succeeded, so the model is always attached
      // again.
      RebuildTree();
      if (ok) StatusLabel->setText("Конфигурация загружена");
    }
    // Each error collected during listing or loading is shown in its own message.
    TQtMessages msgs(this);
    for (const auto& e : found.errors) msgs.ShowError(e);
  }
  // Runs after every attempt, including a cancelled file dialog.
  if (OnModelLoaded) OnModelLoaded();
}

std::vector<TMMSvar*> TVMDbrowserForm::SelectedNodes() const {
  std::vector<TMMSvar*> out;
  // selectedRows(0) yields one index per selected row, whichever columns were clicked.
  for (const QModelIndex& i : Tree->selectionModel()->selectedRows(0))
    if (TMMSvar* v = Model->NodeOf(i)) out.push_back(v);
  // Keep the order of the tree, whatever order the rows were picked in.
  std::vector<TMMSvar*> ordered;
  // Depth-first from the root, collecting the selected nodes in the order they are met and
  // descending no further once all are found. With C picked before A and A above C in the tree,
  // the result is [A, C]; a selected node not reachable from the root is dropped.
  std::function<void(TMMSvar&)> walk = [&](TMMSvar& n) {
    if (std::find(out.begin(), out.end(), &n) != out.end()) ordered.push_back(&n);
    if (ordered.size() < out.size())
      for (auto& c : n.Children) walk(*c);
  };
  // Without a client or a selection, the result is empty.
  if (client_ && !out.empty()) walk(client_->Root());
  return ordered;
}

void TVMDbrowserForm::ReadData() {
  if (!client_) return;
  std::vector<TMMSvar*> vars;
  for (TMMSvar* v : SelectedNodes())
    if (v->Parent && !v->Domain) vars.push_back(v);  // the server and its domains hold no value
  // All chosen nodes go in one read call.
  if (!vars.empty()) client_->ReadVariables(vars);
}

void TVMDbrowserForm::WriteValue() {
  if (!client_) return;
  const std::string text = S(WriteEdit->text());
  const TStrDictionary& dict = client_->Dictionary();
  std::vector<TMMSvar*> vars;
  for (TMMSvar* v : SelectedNodes())
    if (v->Parent && !v->Domain && Writable(*v)) vars.push_back(v);
  if (vars.empty()) return;
  // Every value is checked before anything goes out: a write is all or nothing.
  client_->BeginWrite();
  for (TMMSvar* v : vars)
    if (!FitsWidth(*v, text) || !client_->AddWriteText(v, text)) {
      client_->BeginWrite();
      TQtMessages(this).ShowError("Значение \"" + text + "\" не подходит для " + v->FullName(dict) + " (" +
                                  TypeText(*v) + "), ничего не записано");
      return;
    }
  // The trial request is discarded; the requests actually sent are built chunk by chunk in
  // SendNextWrite.
  client_->BeginWrite();
  // Requests of a bounded size: names and the value, with room for the encoding around them.
  const std::size_t limit = std::min<std::size_t>(12000, static_cast<std::size_t>(client_->MaxPduSize()) / 2);
  writeChunks_.clear();
  writeText_ = text;
  std::size_t size = 0;
  for (TMMSvar* v : vars) {
    const TMMSvar* dom = v->DomainNode();
    // Estimated size of one entry: full name, domain name, value text and 24 extra bytes, so a
    // 30-character name, a 10-character domain and the text "1" come to 65.
    std::size_t need = v->FullName(dict).size() + (dom ? dict[dom->Name].size() : 0) + text.size() + 24;
    // A new chunk starts for the first node or when the next entry would pass the limit; a single
    // entry larger than the limit still gets a chunk of its own.
    if (writeChunks_.empty() || size + need > limit) {
      writeChunks_.emplace_back();
      size = 0;
    }
    writeChunks_.back().push_back(v);
    size += need;
  }
  SendNextWrite();
}

// Does nothing while a write is outstanding; WriteResult or the status timer calls it again later.
void TVMDbrowserForm::SendNextWrite() {
  if (!client_ || writeChunks_.empty() || client_->WriteOutstanding()) return;
  std::vector<TMMSvar*> chunk = std::move(writeChunks_.front());
  writeChunks_.erase(writeChunks_.begin());
  client_->BeginWrite();
  for (TMMSvar* v : chunk) client_->AddWriteText(v, writeText_);
  // If a request cannot be sent, the rest of the queue is dropped, so a long write may end with
  // only its first chunks applied.
  if (!client_->SendWrite()) {
    writeChunks_.clear();
    StatusLabel->setText("запись не отправлена");
  }
}

void TVMDbrowserForm::SizeList(QTreeView* view, int rows) {
  // An empty list has no first row to measure, so the font height plus 4 is used instead.
  int row = view->sizeHintForRow(0) > 0 ? view->sizeHintForRow(0) : view->fontMetrics().height() + 4;
  // The last column is wide, so the horizontal scroll bar is always there: leave it room.
  view->setFixedHeight(view->header()->sizeHint().height() + row * std::max(rows, 1) +
                       view->horizontalScrollBar()->sizeHint().height() + 2 * view->frameWidth() + 2);
}

// Only one list panel shows at a time, and it shows at most 10 rows before scrolling.
void TVMDbrowserForm::ShowReports() {
  GoosePanel->hide();
  ReportModel->SetClient(client_);
  SizeList(ReportView, std::min(ReportModel->rowCount(), 10));
  ReportPanel->show();
}

void TVMDbrowserForm::ShowGoose() {
  ReportPanel->hide();
  GooseModel->SetClient(client_);
  SizeList(GooseView, std::min(GooseModel->rowCount(), 10));
  GoosePanel->show();
}

void TVMDbrowserForm::RequestReport() {
  if (!client_ || client_->MMSState() != TMMSobject::kMmsAssociated) return;
  // Uses the current row of the report list; a report that is inactive or has no control block is
  // ignored.
  TMMSReportParam* r = ReportModel->At(ReportView->currentIndex().row());
  if (!r || !r->Active || !r->Block) return;
  // Find gives a negative value when "GI" is not in the dictionary, and then nothing is written.
  std::int64_t gi = client_->Dictionary().Find("GI");
  TMMSvar* node = gi >= 0 ? r->Block->FindChild(static_cast<std::uint32_t>(gi)) : nullptr;
  if (!node) return;
  client_->BeginWrite();
  // A request is triggered by writing true to the block's GI child.
  client_->AddWriteBoolean(node, true);
  if (!client_->SendWrite()) StatusLabel->setText("запрос отчета не отправлен");
}

void TVMDbrowserForm::AddObjects() {
  if (!client_) return;
  // Remembered so that reject() does not ask again about the same ticks.
  added_ = PickedNodes(client_->Root());
  if (OnAddObjects) OnAddObjects(added_);
}

void TVMDbrowserForm::TogglePick(const QModelIndex& index) {
  TMMSvar* v = Model->NodeOf(index);
  if (!v || !client_ || !selecting_) return;
  // After a tick changes, the whole model is refreshed rather than a single row.
  TogglePickMark(*v, client_->Dictionary());
  Model->RefreshAll();
}

}  // namespace t32::ui
