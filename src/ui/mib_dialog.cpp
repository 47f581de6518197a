/*
 * Loads a MIB file, shows its objects as a checkable tree with a details panel, and turns the
 * ticked objects into an SNMP agent's tag list. One dialog instance serves the whole program: Open
 * ticks the tree from the agent's current tags, runs the dialog modally and, on acceptance,
 * collects the ticked nodes and hands them to the agent. Every tree item holds a raw pointer to
 * its TMibNode in Qt::UserRole, so the widget items and tree_ are rebuilt together. syncing_ is
 * raised around every programmatic check-state change so the itemChanged handler takes only the
 * user's own clicks as ticks.
 */
#include "ui/mib_dialog.h"

#include <QApplication>
#include <algorithm>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "model/cp1251.h"
#include "ports/app_context.h"
#include "ports/port_snmp.h"
#include "ui/dialogs.h"

namespace t32::ui {

namespace {
// Filter in the "name|patterns|name|patterns" form; QtFilter turns it into Qt's syntax for the
// file dialog.
const char* const kMibFilter = "MIB-файлы|*.mib;*.txt;*.my|все файлы|*.*";

// "name|*.a;*.b|..." as Qt's "name (*.a *.b);;...".
QString QtFilter(const QString& pairs) {
  QStringList parts = pairs.split('|');
  QStringList out;
  // Example: "MIB-файлы|*.mib;*.txt;*.my|все файлы|*.*" becomes "MIB-файлы (*.mib *.txt *.my);;все
  // файлы (*.*)". A trailing name with no pattern part is dropped, because the loop needs both i
  // and i + 1.
  for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  return out.join(";;");
}

// Checked in order: group, then table, then a row node or any object flagged as an entry;
// everything else is a plain object.
QString Category(const snmp::TMibNode* n) {
  using K = snmp::TMibNode::Kind;
  if (n->kind == K::Group) return "OBJECT-GROUP";
  if (n->kind == K::Table) return "OBJECT TABLE";
  if (n->kind == K::Row || (n->object && n->object->IsEntry)) return "TABLE ENTRY";
  return "OBJECT-TYPE";
}
}  // namespace

TMIBdlg::TMIBdlg(QWidget* parent) : QDialog(parent), cat_(std::make_unique<snmp::TMibCatalogue>()) {
  setObjectName("TMIBdlg");
  setProperty("helpContext", 21);
  setWindowTitle("Загрузка MIB-файла");
  resize(900, 640);
  auto* lay = new QVBoxLayout(this);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(new QLabel("MIB-файл:", this));
  FileEdit = new QLineEdit(this);
  FileEdit->setObjectName("FileEdit");
  fileRow->addWidget(FileEdit, 1);
  BrowseButton = new QPushButton("выбрать...", this);
  BrowseButton->setObjectName("BrowseButton");
  fileRow->addWidget(BrowseButton);
  LoadButton = new QPushButton("загрузить", this);
  LoadButton->setObjectName("LoadButton");
  fileRow->addWidget(LoadButton);
  lay->addLayout(fileRow);

  auto* split = new QSplitter(Qt::Horizontal, this);
  TreeView = new QTreeWidget(split);
  TreeView->setObjectName("TreeView");
  TreeView->setHeaderHidden(true);
  // Mouse events land on the viewport, not on the tree widget itself, so the right-click filter is
  // installed there.
  TreeView->viewport()->installEventFilter(this);
  auto* info = new QGroupBox(split);
  auto* form = new QFormLayout(info);
  auto label = [&](const char* caption, const char* name) {
    auto* l = new QLabel(info);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(caption, l);
    return l;
  };
  ObjectLabel = label("Объект:", "ObjectLabel");
  OidLabel = label("OID:", "OidLabel");
  SyntaxLabel = label("Тип данных:", "SyntaxLabel");
  AccessLabel = label("Тип доступа:", "AccessLabel");
  CategoryLabel = label("Категория:", "CategoryLabel");
  DescriptionLabel = label("Описание:", "DescriptionLabel");
  auto* rows = new QWidget(info);
  auto* rowsLay = new QHBoxLayout(rows);
  rowsLay->setContentsMargins(0, 0, 0, 0);
  RowsEdit = new QSpinBox(rows);
  RowsEdit->setObjectName("RowsEdit");
  RowsEdit->setRange(0, snmp::TMibTree::kMaxRows);
  rowsLay->addWidget(RowsEdit);
  ApplyButton = new QPushButton("Применить", rows);
  ApplyButton->setObjectName("ApplyButton");
  rowsLay->addWidget(ApplyButton);
  rowsLay->addStretch();
  RowsCaption = new QLabel("Кол-во строк:", info);
  form->addRow(RowsCaption, rows);
  split->addWidget(TreeView);
  split->addWidget(info);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  lay->addWidget(split, 1);

  auto* lists = new QHBoxLayout;
  MessageList = new QListWidget(this);
  MessageList->setObjectName("MessageList");
  ErrorList = new QListWidget(this);
  ErrorList->setObjectName("ErrorList");
  ErrorList->setStyleSheet("color: red;");
  lists->addWidget(MessageList);
  lists->addWidget(ErrorList);
  lay->addLayout(lists);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  AddButton = new QPushButton("Добавить теги в конфигурацию", this);
  AddButton->setObjectName("AddButton");
  CloseButton = new QPushButton("Закрыть", this);
  CloseButton->setObjectName("CloseButton");
  buttons->addWidget(AddButton);
  buttons->addWidget(CloseButton);
  lay->addLayout(buttons);

  connect(BrowseButton, &QPushButton::clicked, this, &TMIBdlg::Browse);
  connect(LoadButton, &QPushButton::clicked, this, &TMIBdlg::Load);
  connect(ApplyButton, &QPushButton::clicked, this, &TMIBdlg::ApplyRows);
  connect(AddButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(TreeView, &QTreeWidget::currentItemChanged, this, &TMIBdlg::ShowInfo);
  // A user tick updates the node through SetTicked, then SyncTicks repaints the item's whole
  // subtree from the nodes. SyncTicks sets check states, which emits itemChanged again; the
  // syncing_ guard stops that from re-entering here.
  connect(TreeView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int) {
    if (syncing_) return;
    snmp::TMibNode* n = NodeOf(it);
    if (!n) return;
    snmp::TMibTree::SetTicked(n, it->checkState(0) == Qt::Checked);
    SyncTicks(it);
  });
  // With no current item yet, this blanks every label and hides the row-count editor.
  ShowInfo();
}

TMIBdlg& TMIBdlg::Instance() {
  // Created once on first use; deleteLater on aboutToQuit gives the heap-allocated dialog a
  // deletion through Qt at program exit.
  static TMIBdlg* dlg = [] {
    auto* d = new TMIBdlg;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, d, &QObject::deleteLater);
    return d;
  }();
  return *dlg;
}

snmp::TMibNode* TMIBdlg::NodeOf(QTreeWidgetItem* it) const {
  // A null item gives a null node.
  return it ? static_cast<snmp::TMibNode*>(it->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

QTreeWidgetItem* TMIBdlg::ItemOf(const snmp::TMibNode* n) const {
  // Linear walk over every item in the tree; nullptr when no item carries the node.
  for (QTreeWidgetItemIterator i(TreeView); *i; ++i)
    if (NodeOf(*i) == n) return *i;
  return nullptr;
}

void TMIBdlg::Browse() {
  QString start = QString::fromStdString(cat_->ProgramMibFolder);
  QFileDialog dlg(this, "Выбрать MIB-файл", start, QtFilter(kMibFilter));
  dlg.setDefaultSuffix("mib");
  dlg.setFileMode(QFileDialog::ExistingFile);
  if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) FileEdit->setText(dlg.selectedFiles().first());
}

void TMIBdlg::Load() {
  QString path = FileEdit->text().trimmed();
  if (path.isEmpty()) return;
  // The widget items are cleared before tree_, so no item is left pointing into the cleared node
  // tree.
  TreeView->clear();
  tree_.Clear();
  MessageList->clear();
  ErrorList->clear();
  // Each load starts from a fresh catalogue that keeps only the MIB folder. The callbacks append
  // and repaint at once, so messages appear while LoadMib is still running on the window thread.
  auto cat = std::make_unique<snmp::TMibCatalogue>();
  cat->ProgramMibFolder = cat_->ProgramMibFolder;
  cat->OnMibMessage = [this](const std::string& s) {
    MessageList->addItem(QString::fromStdString(s));
    MessageList->scrollToBottom();
    MessageList->repaint();
  };
  cat->OnMibError = [this](const std::string& s) {
    ErrorList->addItem(QString::fromStdString(s));
    ErrorList->scrollToBottom();
    ErrorList->repaint();
  };
  cat_ = std::move(cat);
  cat_->LoadMib(path.toStdString());
  // The tree is built from the new catalogue and named by the file name alone, without its folder.
  tree_.Build(*cat_, QFileInfo(path).fileName().toStdString());
  FillTree();
}

void TMIBdlg::AddNode(QTreeWidgetItem* parent, snmp::TMibNode* n) {
  auto* it = new QTreeWidgetItem(parent, QStringList{QString::fromStdString(n->caption)});
  it->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(n)));
  it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
  it->setCheckState(0, n->ticked ? Qt::Checked : Qt::Unchecked);
  for (auto& c : n->children) AddNode(it, c.get());
}

void TMIBdlg::FillTree() {
  // New items get their check state set while already in the tree, which emits itemChanged;
  // syncing_ keeps those from being taken as ticks.
  syncing_ = true;
  TreeView->clear();
  if (snmp::TMibNode* r = tree_.Root()) {
    auto* top = new QTreeWidgetItem(TreeView, QStringList{QString::fromStdString(r->caption)});
    top->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(r)));
    top->setFlags(top->flags() | Qt::ItemIsUserCheckable);
    top->setCheckState(0, r->ticked ? Qt::Checked : Qt::Unchecked);
    for (auto& c : r->children) AddNode(top, c.get());
    top->setExpanded(true);
  }
  syncing_ = false;
}

void TMIBdlg::SyncTicks(QTreeWidgetItem* it) {
  syncing_ = true;
  // Recursive walk that copies each node's ticked flag onto its item; items without a node keep
  // their state.
  std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* x) {
    if (snmp::TMibNode* n = NodeOf(x)) x->setCheckState(0, n->ticked ? Qt::Checked : Qt::Unchecked);
    for (int i = 0; i < x->childCount(); ++i) walk(x->child(i));
  };
  walk(it);
  syncing_ = false;
}

void TMIBdlg::ShowInfo() {
  snmp::TMibNode* n = NodeOf(TreeView->currentItem());
  const snmp::TSNMPObject* o = n ? n->object : nullptr;
  bool group = n && n->group;
  // An object's fields win over a group's; a node with neither leaves the labels empty.
  ObjectLabel->setText(o ? QString::fromStdString(o->Name) : group ? QString::fromStdString(n->group->Name) : QString());
  OidLabel->setText(o ? QString::fromStdString(snmp::SnmpOidToString(o->Oid))
                      : group ? QString::fromStdString(snmp::SnmpOidToString(n->group->Oid)) : QString());
  SyntaxLabel->setText(o ? QString::fromStdString(o->Syntax) : QString());
  AccessLabel->setText(o ? QString::fromStdString(o->Access) : QString());
  CategoryLabel->setText(o || group ? Category(n) : QString());
  DescriptionLabel->setText(o ? QString::fromStdString(o->Description)
                              : group ? QString::fromStdString(n->group->Description) : QString());
  // The row-count editor is shown only for table nodes and starts from the table object's current
  // RowCount.
  bool table = n && n->kind == snmp::TMibNode::Kind::Table;
  RowsCaption->setVisible(table);
  RowsEdit->parentWidget()->setVisible(table);
  if (table) RowsEdit->setValue(n->object->RowCount);
}

void TMIBdlg::ApplyRows() {
  QTreeWidgetItem* it = TreeView->currentItem();
  snmp::TMibNode* n = NodeOf(it);
  if (!n || n->kind != snmp::TMibNode::Kind::Table) return;
  // SetRowCount rebuilds the node's children, so the old child items, which still point at the
  // former child nodes, are deleted and new ones are added from n->children.
  snmp::TMibTree::SetRowCount(n, RowsEdit->value());
  syncing_ = true;
  for (QTreeWidgetItem* c : it->takeChildren()) delete c;
  for (auto& c : n->children) AddNode(it, c.get());
  syncing_ = false;
  it->setExpanded(true);
}

bool TMIBdlg::eventFilter(QObject* o, QEvent* e) {
  // A right-button release on the tree leaves without adding.
  if (o == TreeView->viewport() && e->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) {
    reject();
    // Returning true consumes the release so the tree does not act on it.
    return true;
  }
  return QDialog::eventFilter(o, e);
}

// True when Collect would give a tag list different from the agent's current one: first by count,
// then position by position by name and OID bytes, so the same tags in a different order also
// count as pending. Always false outside Open, where agent_ is null.
bool TMIBdlg::PendingTicks() const {
  if (!agent_ || !tree_.Root()) return false;
  const snmp::TSNMP_TagList& now = agent_->dev.Tags;
  // nullptr: the names of skipped objects are not needed for this comparison.
  snmp::TSNMP_TagList ticked = tree_.Collect(now, nullptr);
  if (ticked.Count() != now.Count()) return true;
  for (std::size_t i = 0; i < now.Count(); ++i) {
    const snmp::TSNMP_Tag &a = *ticked.Items[i], &b = *now.Items[i];
    if (a.Name != b.Name || a.OidLength != b.OidLength ||
        !std::equal(a.OidBytes, a.OidBytes + a.OidLength, b.OidBytes))
      return true;
  }
  return false;
}

// Handles Close, Esc and the right-click release alike: with pending ticks the user chooses Yes
// (accept and add), No (close without adding) or anything else, which keeps the dialog open.
void TMIBdlg::reject() {
  if (PendingTicks()) {
    TYesNoDialog ask("Добавить отмеченные объекты?", true, this);
    int r = RunModal(ask);
    if (r == kYes) {
      accept();
      return;
    }
    if (r != kNo) return;  // Отмена, Esc: the dialog stays
  }
  QDialog::reject();
}

bool TMIBdlg::Open(TSNMP& agent) {
  // The MIB folder is set on the first Open only and afterwards is the start folder of Browse.
  if (cat_->ProgramMibFolder.empty())
    cat_->ProgramMibFolder = ProgramDataFolder(QCoreApplication::applicationDirPath().toStdString(), "MIBs") + "/";
  // The singleton keeps its last loaded tree between calls; this re-ticks that tree from the
  // agent's tags, and SyncTicks copies the ticks onto the items.
  tree_.TickTags(agent.dev.Tags);
  if (QTreeWidgetItem* top = TreeView->topLevelItem(0)) SyncTicks(top);
  ShowInfo();
  // agent_ is set only for the modal run so that PendingTicks can compare against this agent while
  // the dialog is open.
  agent_ = &agent;
  int result = RunModal(*this);
  agent_ = nullptr;
  if (result != QDialog::Accepted) return false;
  std::vector<std::string> skipped;
  snmp::TSNMP_TagList list = tree_.Collect(agent.dev.Tags, &skipped);
  // Tags stay untouched unless the dialog was accepted; the result is whatever ReplaceTags
  // reports, given the names of the objects Collect skipped.
  return agent.ReplaceTags(std::move(list), skipped);
}

// Entry point for other code: runs the shared dialog for one agent.
bool OpenMibDialog(TSNMP& agent) { return TMIBdlg::Instance().Open(agent); }

}  // namespace t32::ui
