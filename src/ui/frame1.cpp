/*
 * Hosts a three-pane editor in a splitter: a tree of the document's nodes, a scroll area that
 * shows one page per item class, and a storage panel. Selecting a node by click, key or code first
 * stores the open page and stays put if storing fails; it then picks or lazily creates the page
 * for the item's class and syncs the storage panel. Context menus are built once and picked per
 * node from the item's popup kind; their add and duplicate actions store the page, edit the
 * document, replay expansion and emit Edited. Drag and drop moves nodes inside the tree by
 * carrying the node's address as mime data, and expansion state lives on the nodes so it can be
 * replayed after model resets and inserts.
 */
#include "ui/frame1.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

#include "model/document.h"
#include "model/factory.h"
#include "model/item.h"
#include "model/messages.h"
#include "model/rawsection.h"
#include "model/storage.h"
#include "ui/dialogs.h"
#include "ui/frames.h"
#include "ui/frames_tables.h"
#include "ui/storagepanel.h"
#include "ui/treemodel.h"
#include "model/treerules.h"
#include "ports/port_menu.h"

namespace t32::ui {

namespace {
// Mime format that marks a node drag; DraggedNode accepts only payloads that carry it.
const char* kNodeMime = "application/x-tavrik32-node";

// One line of an add menu: its caption, the tag passed to AddFromMenu, whether it is visible, and
// a flag that is copied onto port actions as the "cpu927" property.
struct TMenuEntry {
  const char* caption;
  int tag;
  bool shown;
  bool cpu927Only;
};

// The board menu: caption and the board's type code.
const TMenuEntry kBoardEntries[] = {
    {"Добавить плату ППИ", 9, true, false},    {"Добавить плату ПВС", 1, true, false},
    {"Добавить плату UNIO96", 7, true, false}, {"Добавить плату AI16", 5, true, false},
    {"Добавить плату DI32", 4, true, false},   {"Добавить плату DO32", 15, true, false},
};

}  // namespace

// ---------------------------------------------------------------------------------------
TBlockTree::TBlockTree(TFrame1& owner, QWidget* parent) : QTreeView(parent), owner_(owner) {
  setObjectName("BlockTree");
  setHeaderHidden(true);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  // The view starts and accepts drags, but the move itself is done through DropNode and the
  // document, not by the view's own row removal.
  setDragDropMode(QAbstractItemView::DragDrop);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // No in-place editing: Return and Enter are routed to EnterClick by keyPressEvent instead.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMinimumWidth(120);
}

// Any button first selects the node under the cursor, so a right click selects it before the
// context menu opens; only the left button reaches QTreeView, which sets the current index and may
// start a drag.
void TBlockTree::mousePressEvent(QMouseEvent* e) {
  QModelIndex i = indexAt(e->position().toPoint());
  if (TNode* n = owner_.TreeModel()->NodeOf(i)) owner_.SelectNode(n);
  if (e->button() == Qt::LeftButton) QTreeView::mousePressEvent(e);
}

void TBlockTree::contextMenuEvent(QContextMenuEvent* e) {
  // The menu key (or Shift+F10) opens the popup of the current node, under it.
  bool keyboard = e->reason() == QContextMenuEvent::Keyboard;
  // A keyboard request uses the current row; a mouse request uses the row under the pointer, which
  // may be empty space and then gives no node.
  QModelIndex i = keyboard ? currentIndex() : indexAt(e->pos());
  TNode* n = owner_.TreeModel()->NodeOf(i);
  if (!n) return;
  owner_.SelectNode(n);
  QPoint at = keyboard ? viewport()->mapToGlobal(visualRect(i).bottomLeft()) : e->globalPos();
  // MenuFor returns null for nodes that offer no menu, and then nothing pops up.
  if (QMenu* m = owner_.MenuFor(n)) m->popup(at);
}

// Delete and Return/Enter are consumed here and go to the frame; every other key takes the normal
// tree navigation.
void TBlockTree::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Delete) {
    owner_.DeleteClick();
    return;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    owner_.EnterClick();
    return;
  }
  QTreeView::keyPressEvent(e);
  // Keyboard moves change the selection as clicks do.
  if (TNode* n = owner_.TreeModel()->NodeOf(currentIndex()); n && n != owner_.CurrentNode())
    owner_.SelectNode(n);
}

// Encodes the node's address as decimal text; the payload only has meaning inside this process and
// this tree.
QMimeData* TBlockTree::DragMime(TNode* n) const {
  auto* mime = new QMimeData;
  mime->setData(kNodeMime, QByteArray::number(reinterpret_cast<quintptr>(n)));
  return mime;
}

// Returns null when the format is missing, when the number decodes to zero, or when the address is
// not a node currently in the document's tree.
TNode* TBlockTree::DraggedNode(const QMimeData* mime) const {
  if (!mime || !mime->hasFormat(kNodeMime)) return nullptr;
  auto* n = reinterpret_cast<TNode*>(mime->data(kNodeMime).toULongLong());
  // Only a node of this very tree: the pointer is compared, never followed, until found.
  return n && owner_.Doc().Tree().AbsoluteIndex(n) >= 0 ? n : nullptr;
}

// The proposed actions are ignored: a move drag is always started, and CanDrag decides whether the
// current node may be dragged at all.
void TBlockTree::startDrag(Qt::DropActions) {
  TNode* n = owner_.TreeModel()->NodeOf(currentIndex());
  if (!CanDrag(owner_.Doc(), n)) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(DragMime(n));
  drag->exec(Qt::MoveAction);
}

TNode* TBlockTree::DropTarget(const QPoint& pos) const { return owner_.TreeModel()->NodeOf(indexAt(pos)); }

void TBlockTree::dragEnterEvent(QDragEnterEvent* e) {
  if (DraggedNode(e->mimeData())) e->acceptProposedAction();
  else e->ignore();
}

// The base handler runs first so auto-scroll and the drop indicator update; acceptance is then
// decided by CanDrop, which also gets a null target when the pointer is over empty space.
void TBlockTree::dragMoveEvent(QDragMoveEvent* e) {
  TNode* dragged = DraggedNode(e->mimeData());
  if (!dragged) {
    e->ignore();
    return;
  }
  QTreeView::dragMoveEvent(e);
  TNode* target = DropTarget(e->position().toPoint());
  if (CanDrop(owner_.Doc(), dragged, target)) e->acceptProposedAction();
  else e->ignore();
}

void TBlockTree::dropEvent(QDropEvent* e) {
  TNode* target = DropTarget(e->position().toPoint());
  TNode* dragged = DraggedNode(e->mimeData());
  if (dragged && owner_.DropNode(dragged, target)) {
    e->setDropAction(Qt::CopyAction);  // the tree moved the node itself; the view removes nothing
    e->accept();
  } else {
    e->ignore();
  }
  // The base dropEvent is not called, so the view's drag state is reset here and the viewport
  // repainted to clear the drop indicator.
  setState(NoState);
  viewport()->update();
}

// ---------------------------------------------------------------------------------------
TFrame1::TFrame1(TDocument& doc, QWidget* parent) : QWidget(parent), doc_(doc) {
  setObjectName("Frame1");
  // Frame makers must be registered before FrameFor looks a class up.
  RegisterBuiltinFrames();
  model_ = new TTreeModel(doc_.Tree(), this);
  tree_ = new TBlockTree(*this, this);
  tree_->setModel(model_);

  editorArea_ = new QScrollArea(this);
  editorArea_->setObjectName("EditorPanel");
  editorArea_->setWidgetResizable(true);
  editorArea_->setMinimumWidth(100);
  editorHost_ = new QWidget(editorArea_);
  auto* hostLay = new QVBoxLayout(editorHost_);
  hostLay->setContentsMargins(6, 6, 6, 6);
  // Above the page of an item kept as it stood: why it is not edited here.
  KeptLabel = new QLabel(editorHost_);
  KeptLabel->setObjectName("KeptLabel");
  KeptLabel->setWordWrap(true);
  KeptLabel->setStyleSheet("color: #a00000; font-weight: bold");
  KeptLabel->hide();
  hostLay->addWidget(KeptLabel);
  // Shown instead of a page when the item's class has no registered page.
  emptyLabel_ = new QLabel(editorHost_);
  hostLay->addWidget(emptyLabel_);
  editorArea_->setWidget(editorHost_);

  storage_ = new TStoragePanel(*this, this);
  storage_->setMinimumWidth(100);

  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName("Splitters");
  splitter_->addWidget(tree_);
  splitter_->addWidget(editorArea_);
  splitter_->addWidget(storage_);
  // A panel never collapses below its minimum: the splitters stop there.
  splitter_->setChildrenCollapsible(false);
  // Only the middle editor pane grows or shrinks when the window is resized; the tree and storage
  // panel keep their widths.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setStretchFactor(2, 0);
  splitter_->setSizes({230, 480, 300});

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(splitter_);

  BuildMenus();
  // The storage model calls back here after its own changes; the destructor clears this so no call
  // reaches a destroyed frame.
  doc_.Storage().onRefresh = [this] { RefreshViews(); };

  connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& i) {
    // Expansion is recorded on the node itself so it survives model resets and can be replayed by
    // SyncExpanded.
    if (TNode* n = model_->NodeOf(i)) n->expanded = true;
  });
  connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& i) {
    TNode* n = model_->NodeOf(i);
    if (!n) return;
    if (n == doc_.ControllerNode()) {  // the root stays open
      tree_->expand(i);
      return;
    }
    n->expanded = false;
  });
  // A reset makes the view forget all expansion; it is replayed from the nodes' flags.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { SyncExpanded({}); });
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
    // Each inserted row is walked with its whole subtree, so nodes inserted with children flagged
    // open show opened.
    for (int r = first; r <= last; ++r) SyncExpanded(model_->index(r, 0, parent));
  });
  // Initial replay and selection; selecting the controller node also creates and shows its page.
  SyncExpanded({});
  SelectNode(doc_.ControllerNode());
}

void TFrame1::RefreshViews() {
  // Only parameter pages have a Refresh; other page kinds are left as they are, while the storage
  // lists and buttons are always refreshed.
  if (auto* f = dynamic_cast<TFrameParams*>(frame_)) f->Refresh();
  storage_->RefreshLists();
  storage_->RefreshButtons();
}

TFrame1::~TFrame1() {
  doc_.Storage().onRefresh = nullptr;
  // Frames refer to items; they go before the document does.
  for (auto& [name, f] : frames_) delete f;
}

TItem* TFrame1::CurrentItem() const { return current_ ? current_->Item() : nullptr; }

// Depth-first over the subtree under parent (an invalid index means the whole tree): expands each
// node flagged open and the controller node; it never collapses anything.
void TFrame1::SyncExpanded(const QModelIndex& parent) {
  int rows = model_->rowCount(parent);
  if (parent.isValid()) {
    TNode* n = model_->NodeOf(parent);
    if (n && (n->expanded || n == doc_.ControllerNode())) tree_->expand(parent);
  }
  for (int r = 0; r < rows; ++r) SyncExpanded(model_->index(r, 0, parent));
}

// Pages are cached per item class name, so items of one class share a page; a new page is created
// hidden and appended to the host layout, and null is returned when no maker is registered.
TEditorFrame* TFrame1::FrameFor(const std::string& itemClass) {
  auto it = frames_.find(itemClass);
  if (it != frames_.end()) return it->second;
  auto maker = FrameRegistry().find(itemClass);
  if (maker == FrameRegistry().end()) return nullptr;
  TEditorFrame* f = maker->second(*this, editorHost_);
  f->hide();
  editorHost_->layout()->addWidget(f);
  frames_[itemClass] = f;
  return f;
}

// True means the selection may move: with no page, no item, or a read-only item there is nothing
// to store; otherwise the page's own check decides.
bool TFrame1::StoreEditor() {
  // A kept item's page shows defaults only: nothing of it is stored.
  if (frame_ && frame_->Item() && !frame_->Item()->ReadOnly()) return frame_->TryStoreItem();
  return true;
}

void TFrame1::SelectNode(TNode* node) {
  // Null nodes and nodes no longer in the tree are ignored.
  if (!node || doc_.Tree().AbsoluteIndex(node) < 0) return;
  if (node != current_ && current_ && !StoreEditor()) {
    // The page refused: the tree stays on its item.
    QModelIndex back = model_->IndexOf(current_);
    // Comparing first avoids setting an unchanged index and firing the view's change signals
    // again.
    if (tree_->currentIndex() != back) tree_->setCurrentIndex(back);
    return;
  }
  current_ = node;
  QModelIndex idx = model_->IndexOf(node);
  if (tree_->currentIndex() != idx) tree_->setCurrentIndex(idx);
  RefreshCurrent();
  // Emitted only after the page and storage panel show the new node.
  emit CurrentChanged(node);
}

void TFrame1::RefreshCurrent() {
  TItem* item = CurrentItem();
  TEditorFrame* f = item ? FrameFor(item->ClassName()) : nullptr;
  // The old page is hidden only when another page (or none) replaces it; the same class keeps its
  // page visible and just loads the new item.
  if (frame_ && frame_ != f) frame_->hide();
  frame_ = f;
  // A section kept as it stood is not edited here: its page (if its class has one) shows the
  // defaults, greyed out, and a note says why.
  const bool kept = item && item->ReadOnly();
  // The reason is the kept item's own, or that of the board, port or device that holds it.
  std::string reason;
  // Walks up from the current node and takes the first non-empty keptReason: a kept item with no
  // reason of its own shows the reason of the nearest holder that has one; nothing is searched
  // when the item is not kept.
  for (TNode* n = current_; kept && n && reason.empty(); n = n->Parent())
    if (n->Item()) reason = n->Item()->keptReason;
  KeptLabel->setText(reason.empty() ? QString() : "Сохраняется без изменений: " + Q(reason));
  KeptLabel->setVisible(!reason.empty());
  if (f) {
    emptyLabel_->hide();
    f->ShowItem(item);
    // A kept item's page stays visible but disabled, so its values are greyed out and cannot be
    // edited.
    f->setEnabled(!kept);
    f->show();
  } else {
    // With no page, the node's caption is shown in italics, HTML-escaped because the label renders
    // rich text.
    QString text = item ? QString("<i>%1</i>").arg(Q(current_->caption).toHtmlEscaped()) : QString();
    if (kept) text += QString("<p>%1</p>").arg(Q(kKeptItemNote).toHtmlEscaped());
    emptyLabel_->setText(text);
    emptyLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    emptyLabel_->show();
  }
  storage_->SyncWithCurrentItem(item);
  FitStoragePanel(item);
}

void TFrame1::FitStoragePanel(TItem* item) {
  // A signal table is edited against the storage lists, so the panel opens up beside the
  // first one shown. After that the width is the user's (the splitter): it is never taken
  // away again, as a narrow panel hides the names.
  if (storageWidened_ || !item || item->signalKind == 0) return;
  QList<int> sizes = splitter_->sizes();
  if (sizes.size() < 3) return;
  // The flag is set before the width check, so only the first signal table shown triggers this,
  // even when no widening happens.
  storageWidened_ = true;
  int panel = sizes[2];
  // ... but never so far that the table beside it gets too narrow to show its names.
  int want = std::max(panel, std::min(440, panel + sizes[1] - 420));
  if (want == panel) return;
  sizes[1] = std::max(0, sizes[1] + panel - want);
  sizes[2] = want;
  splitter_->setSizes(sizes);
}

// Splits a window width into the three panes; e.g. 1000 gives tree 200, panel 250, middle 550, and
// 500 gives 140, 200 and 160, the middle pane never going under 100.
void TFrame1::FitPanels(int windowWidth) {
  int tree = std::clamp(windowWidth / 5, 140, 230);
  int panel = std::clamp(windowWidth / 4, 200, 300);
  splitter_->setSizes({tree, std::max(100, windowWidth - tree - panel), panel});
}

void TFrame1::ShowRestored(int absoluteIndex) {
  // The current node is dropped without storing, as the tree may have been replaced; the saved
  // absolute index is looked up afresh, falling back to the controller node.
  DropCurrent();
  SyncExpanded({});
  TNode* n = doc_.Tree().NodeAt(absoluteIndex);
  SelectNode(n ? n : doc_.ControllerNode());
}

void TFrame1::AfterRebuild() {
  DropCurrent();
  SyncExpanded({});
  SelectNode(doc_.ControllerNode());
}

// ---------------------------------------------------------------------------------------
QMenu* TFrame1::NewMenu(const char* name) {
  // Menus are parented to the frame, which owns and deletes them.
  auto* m = new QMenu(this);
  m->setObjectName(name);
  return m;
}

void TFrame1::AddCancel(QMenu* m) {
  m->addSeparator();
  // The Cancel action carries no data, so the tag loops in PortAction, BlockAction and
  // UpdateMenuStates skip it.
  m->addAction("Отмена");  // closes the menu, nothing else
}

void TFrame1::BuildMenus() {
  blockMenu = NewMenu("BlockMenu");
  for (const auto& e : kBoardEntries) {
    QAction* a = blockMenu->addAction(e.caption);
    a->setData(e.tag);
    // The tag is captured by value: the lambda outlives the loop variable.
    connect(a, &QAction::triggered, this, [this, tag = e.tag] { AddFromMenu(tag, true); });
  }
  AddCancel(blockMenu);

  portMenu = NewMenu("PortMenu");
  for (const auto& e : PortMenuEntries()) {
    QAction* a = portMenu->addAction(e.caption);
    a->setData(e.tag);
    a->setVisible(e.shown);
    a->setProperty("cpu927", e.cpu927Only);
    connect(a, &QAction::triggered, this, [this, tag = e.tag] { AddFromMenu(tag, false); });
  }
  AddCancel(portMenu);

  // DeleteClick looks for this exact caption in a node's menu to decide whether deletion is
  // offered, so the two must match.
  auto addDelete = [this](QMenu* m) {
    QAction* d = m->addAction("Удалить");
    d->setShortcut(Qt::Key_Delete);
    d->setShortcutVisibleInContextMenu(true);
    connect(d, &QAction::triggered, this, &TFrame1::DeleteClick);
  };
  // Only an entry with enter set gets the Return shortcut, which EnterClick searches for; each
  // menu here gives it to its first child entry only.
  auto addChild = [this](QMenu* m, const char* caption, int tag, bool enter) {
    QAction* a = m->addAction(caption);
    a->setData(tag);
    if (enter) {
      a->setShortcut(Qt::Key_Return);
      a->setShortcutVisibleInContextMenu(true);
    }
    connect(a, &QAction::triggered, this, [this, tag] { AddChildrenClick(tag); });
  };

  deleteMenu = NewMenu("DeleteMenu");
  addDelete(deleteMenu);
  AddCancel(deleteMenu);

  addRtuMenu = NewMenu("AddRTUMenu");
  addChild(addRtuMenu, "Добавить устройство", 0, true);
  addDelete(addRtuMenu);
  AddCancel(addRtuMenu);

  addKpMenu = NewMenu("AddKPMenu");
  addChild(addKpMenu, "Добавить КП", 0, true);
  addDelete(addKpMenu);
  AddCancel(addKpMenu);

  addPcMenu = NewMenu("AddPCMenu");
  addChild(addPcMenu, "Добавить ПЭВМ", 0, true);
  AddCancel(addPcMenu);

  addCC301Menu = NewMenu("AddCC301Menu");
  addChild(addCC301Menu, "Добавить CC301", 0, true);
  addDelete(addCC301Menu);
  AddCancel(addCC301Menu);

  addCE303Menu = NewMenu("AddCE303Menu");
  addChild(addCE303Menu, "Добавить CE303", 0, true);
  addDelete(addCE303Menu);
  AddCancel(addCE303Menu);

  addCE318Menu = NewMenu("AddCE318Menu");
  addChild(addCE318Menu, "Добавить CE318", 0, true);
  addDelete(addCE318Menu);
  AddCancel(addCE318Menu);

  addMdsMrkMenu = NewMenu("AddMdsMrkMenu");
  // These tags are passed to AddChildren of the current item; the other child menus pass 0.
  addChild(addMdsMrkMenu, "Добавить МДС-24", 221, true);
  addChild(addMdsMrkMenu, "Добавить МРК-12", 222, false);
  addChild(addMdsMrkMenu, "Добавить МДК-24", 229, false);
  addDelete(addMdsMrkMenu);
  AddCancel(addMdsMrkMenu);

  dubbleDelMenu = NewMenu("DubbleDelMenu");
  QAction* dup = dubbleDelMenu->addAction("Дублировать");
  connect(dup, &QAction::triggered, this, &TFrame1::DuplicateClick);
  addDelete(dubbleDelMenu);
  AddCancel(dubbleDelMenu);

  // States are recomputed just before each showing, since the document and the CPU may have
  // changed since the last one.
  connect(portMenu, &QMenu::aboutToShow, this, &TFrame1::UpdateMenuStates);
  connect(blockMenu, &QMenu::aboutToShow, this, &TFrame1::UpdateMenuStates);
  UpdateMenuStates();
}

// Linear search over actions that carry data; returns null when no action has the tag.
QAction* TFrame1::PortAction(int tag) const {
  for (QAction* a : portMenu->actions())
    if (a->data().isValid() && a->data().toInt() == tag) return a;
  return nullptr;
}

QAction* TFrame1::BlockAction(int tag) const {
  for (QAction* a : blockMenu->actions())
    if (a->data().isValid() && a->data().toInt() == tag) return a;
  return nullptr;
}

void TFrame1::UpdateMenuStates() {
  // An entry whose class is not part of this build stays visible but disabled.
  for (QAction* a : portMenu->actions())
    if (a->data().isValid()) a->setEnabled(PortEntryEnabled(doc_, a->data().toInt(), cpu_ == TCpu::Cpu927));
  for (QAction* a : blockMenu->actions())
    if (a->data().isValid()) a->setEnabled(doc_.Factory().MakeFromMenu(a->data().toInt()) != nullptr);
}

void TFrame1::SetCpu(TCpu cpu) {
  cpu_ = cpu;
  // Menu states depend on the CPU, so they are recomputed at once.
  UpdateMenuStates();
}

QMenu* TFrame1::MenuFor(const TNode* node) {
  if (!node || !node->Item()) return nullptr;
  TItem* item = node->Item();
  // A kept section may only be deleted as a whole; nothing is added to it. The processor's
  // ports are sections of their own, so its port menu stays.
  if (item->ReadOnly() && node != doc_.ProcNode()) {
    const TNode* parent = node->Parent();
    bool whole = !item->keptSection.empty() && parent && (!parent->Item() || !parent->Item()->ReadOnly() ||
                                                            parent == doc_.ProcNode());
    return whole && !DeleteQuestion(doc_, node).empty() ? deleteMenu : nullptr;
  }
  switch (item->popup) {
    case TPopup::BlockMenu: return blockMenu;
    case TPopup::PortMenu: return portMenu;
    case TPopup::DeleteMenu: return deleteMenu;
    case TPopup::AddRTUMenu: return addRtuMenu;
    case TPopup::AddKPMenu: return addKpMenu;
    case TPopup::AddPCMenu: return addPcMenu;
    case TPopup::AddCC301Menu: return addCC301Menu;
    case TPopup::AddCE303Menu: return addCE303Menu;
    case TPopup::AddCE318Menu: return addCE318Menu;
    case TPopup::AddMdsMrkMenu: return addMdsMrkMenu;
    case TPopup::DubbleDelMenu: return dubbleDelMenu;
    case TPopup::None: return nullptr;
  }
  // Reached only for a popup value outside the listed cases.
  return nullptr;
}

void TFrame1::AddFromMenu(int tag, bool board) {
  if (!board) {
    // The enable state is checked again at trigger time, not taken from the action.
    if (!PortEntryEnabled(doc_, tag, cpu_ == TCpu::Cpu927)) return;
    StoreEditor();
    TNode* n = AddPortFromMenu(doc_, tag);
    if (!n) return;
    SyncExpanded(model_->IndexOf(n));
    SelectNode(n);
    return;
  }
  TItemPlace place = TItemPlace::Board;
  auto item = doc_.Factory().MakeFromMenu(tag, &place);
  if (!item) return;  // no class for this entry: nothing is made, nothing selected
  StoreEditor();
  // The factory reports where the new item belongs: boards go under the controller node, anything
  // else under the processor node.
  TNode* parent = place == TItemPlace::Board ? doc_.ControllerNode() : doc_.ProcNode();
  TNode* n = doc_.Tree().Add(parent, std::move(item));
  // With storage enabled the new board opens at once, showing its children.
  if (doc_.Storage().Enabled()) n->expanded = true;
  // The document is updated before the expansion replay and selection, which read the tree.
  doc_.AfterEdit();
  SyncExpanded(model_->IndexOf(n));
  SelectNode(n);
  emit Edited();
}

void TFrame1::AddChildrenClick(int tag) {
  TItem* item = CurrentItem();
  if (!item) return;
  StoreEditor();
  item->AddChildren(tag);
  // The parent is marked open so the new children show; RefreshCurrent rather than SelectNode is
  // used, as the selected node does not change.
  current_->expanded = true;
  doc_.AfterEdit();
  SyncExpanded(model_->IndexOf(current_));
  RefreshCurrent();
  emit Edited();
}

void TFrame1::DuplicateClick() {
  TItem* item = CurrentItem();
  // Duplication is done by the parent's item, so a node without a parent (the root) cannot be
  // duplicated; the selection stays on the original.
  if (!item || !current_->Parent()) return;
  StoreEditor();
  TNode* parent = current_->Parent();
  parent->Item()->DuplicateChild(item);
  parent->expanded = true;
  doc_.AfterEdit();
  SyncExpanded(model_->IndexOf(parent));
  RefreshCurrent();
  emit Edited();
}

// Triggers the first enabled action of the node's menu that carries the Return shortcut; nodes
// without such an entry ignore the key.
void TFrame1::EnterClick() {
  QMenu* m = MenuFor(current_);
  if (!m) return;
  for (QAction* a : m->actions())
    if (a->shortcut() == QKeySequence(Qt::Key_Return) && a->isEnabled()) {
      a->trigger();
      return;
    }
}

void TFrame1::DeleteClick() {
  TNode* node = current_;
  std::string question = DeleteQuestion(doc_, node);
  QMenu* m = MenuFor(node);
  bool offered = false;
  if (m)
    for (QAction* a : m->actions()) offered |= a->text() == "Удалить";
  // Nothing happens when the document has no question for the node or its menu has no Delete
  // entry, so the key obeys the same rules as the menu.
  if (question.empty() || !offered) return;
  if (doc_.Messages().AskConfirm(question, false) != kYes) return;
  // The frame shows the item that goes away: it is not stored.
  DropCurrent();
  // DeleteNode gives the node to select next; with none, the controller node is selected.
  TNode* next = DeleteNode(doc_, node);
  SelectNode(next ? next : doc_.ControllerNode());
  emit Edited();
}

// Forgets the current node and page without storing them, and clears the storage panel's link to
// the item.
void TFrame1::DropCurrent() {
  if (frame_) frame_->hide();
  frame_ = nullptr;
  current_ = nullptr;
  storage_->SyncWithCurrentItem(nullptr);
}

void TFrame1::NewConfiguration() {
  // The page is dropped before the document rebuilds, so nothing refers to items of the old
  // configuration.
  DropCurrent();
  doc_.NewConfiguration();
  AfterRebuild();
}

bool TFrame1::DropNode(TNode* dragged, TNode* target) {
  StoreEditor();
  // On a refused move nothing changes and dropEvent ignores the drop.
  if (!MoveNode(doc_, dragged, target)) return false;
  // The moved node's subtree is replayed at its new place, since the model reinserted its rows.
  SyncExpanded(model_->IndexOf(dragged));
  SelectNode(dragged);
  RefreshCurrent();
  emit Edited();
  return true;
}

// Context 1 is used when no page is shown.
int TFrame1::HelpContext() const { return frame_ ? frame_->HelpContext() : 1; }

}  // namespace t32::ui
