/*
 * Shows signal tables as list pages and handles their editing. TParamsModel turns one TParams
 * table into columns chosen by the table's type and role. TParamsView turns off Qt's own
 * selection: clicks, keys and drags go to TFrameParams::ClickCell, which sets the rows' selected
 * flags. Storage().RefreshViews then redraws every view. TFrameParams also runs live values, the
 * trend window and an in-place name editor, and opens TEditorTI or TEditorTU for the gain or
 * blocking columns. The same frame class serves storage lists, which allow dragging only and no
 * editing.
 */
#include "ui/frames_tables.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDrag>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "model/controller.h"
#include "model/document.h"
#include "model/params.h"
#include "model/storage.h"
#include "ui/frame1.h"
#include "ui/link_session.h"
#include "ui/storagepanel.h"
#include "ui/form1.h"
#include "ui/trend_window.h"
#include "model/treerules.h"

namespace t32::ui {

namespace {
// The data of a row drag names its source, either "storage" or "table " plus the table's address,
// so a drop can tell where rows came from.
const char* kRowsMime = "application/x-tavrik32-rows";

// Formats with %g and `digits` significant digits: 0.1 gives "0.1", and 1234567 with 6 digits
// gives "1.23457e+06".
QString GeneralFormat(double v, int digits) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return QString::fromLatin1(buf);
}
}  // namespace

QString Num6(double v) { return GeneralFormat(v, 6); }

// ---------------------------------------------------------------------------------------
void TParamsModel::SetTable(TParams* t, bool storageList) {
  // Column No is always first and Name always last. Storage lists show only these two. Source
  // tables add columns by type, so a source ТИ table shows No, Gain, Group, Name. Other tables add
  // Address.
  beginResetModel();
  table_ = t;
  storage_ = storageList;
  cols_ = {TCol::No};
  if (t && !storageList) {
    if (t->IsSource()) {
      if (t->Type() == kSigTS) cols_.insert(cols_.end(), {TCol::Inversion, TCol::Kind});
      if (t->Type() == kSigTU) cols_.push_back(TCol::Blocking);
      if (t->Type() == kSigTI) cols_.insert(cols_.end(), {TCol::Gain, TCol::Group});
    } else {
      cols_.push_back(TCol::Address);
    }
  }
  cols_.push_back(TCol::Name);
  endResetModel();
}

// Returns -1 when the column is not shown for this table.
int TParamsModel::ColumnOf(TCol c) const {
  for (std::size_t i = 0; i < cols_.size(); ++i)
    if (cols_[i] == c) return static_cast<int>(i);
  return -1;
}

// A full reset, so every row is read again from the table.
void TParamsModel::Refresh() {
  beginResetModel();
  endResetModel();
}

// A flat table: a valid parent has no children, and no table means no rows.
int TParamsModel::rowCount(const QModelIndex& p) const { return p.isValid() || !table_ ? 0 : table_->Count(); }
int TParamsModel::columnCount(const QModelIndex& p) const { return p.isValid() ? 0 : static_cast<int>(cols_.size()); }

QVariant TParamsModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (ColumnAt(section)) {
    case TCol::No: return " №";
    case TCol::Inversion: return "Инверсия";
    case TCol::Kind: return "Тип";
    case TCol::Gain: return "Дорасчет";
    case TCol::Group: return "Группа";
    case TCol::Blocking: return "Блокировка";
    case TCol::Address: return "Адрес";
    case TCol::Name: return "Имя параметра";
  }
  return {};
}

QVariant TParamsModel::data(const QModelIndex& i, int role) const {
  if (!table_ || !i.isValid()) return {};
  const TParam* r = table_->At(i.row());
  if (!r) return {};
  TCol col = ColumnAt(i.column());
  if (role == Qt::DisplayRole) {
    switch (col) {
      // Rows are numbered from 0.
      case TCol::No: return " " + QString::number(i.row());
      case TCol::Inversion: return r->inversion ? "Вкл" : "";
      case TCol::Kind:
        if (r->locked) return {};
        // tsKind 1 marks the first row of a two-position pair and 2 the second. Locked rows show
        // no kind.
        return r->tsKind == 1 ? "┌ 2П" : r->tsKind == 2 ? "└" : "";
      // A gain of zero shows as an empty cell.
      case TCol::Gain: return r->gain != 0 ? GeneralFormat(r->gain, 5) : QString();
      case TCol::Group: return Q(r->group);
      case TCol::Blocking:
        // Spaces pad the missing half so the "|" separator lines up in every row.
        return QString(r->blockOn ? "ТУ_В | " : "     | ") + (r->blockOff ? "ТУ_О" : "     ");
      case TCol::Address:
        return table_->owner ? Q(table_->owner->SignalAddressText(i.row(), table_->Type())) : QString();
      case TCol::Name: {
        // Rows with a prefix show only their suffix in source tables outside storage lists.
        QString name = Q(table_->IsSource() && !storage_ && !r->prefix.empty() ? r->Suffix() : r->Name());
        if (showValues) {
          // ТС and МТС values show as integers. For other types the first four bytes of the stored
          // value are read as a float.
          bool integer = table_->Type() == kSigTS || table_->Type() == kSigMTS;
          float f;
          std::memcpy(&f, &r->value, 4);
          name += "  =  " + (integer ? QString::number(r->value) : GeneralFormat(f, 7));
        }
        return name;
      }
    }
  }
  // Checked in order: selected rows are white, otherwise unresolved rows gray and renamed rows
  // blue.
  if (role == Qt::ForegroundRole) {
    if (col == TCol::Name) {
      if (r->selected) return QColor(Qt::white);
      if (r->unresolved) return QColor(Qt::gray);
      if (r->Renamed()) return QColor(Qt::blue);
    }
    if (col == TCol::Kind && r->tsKind == 2) return QColor(Qt::gray);
    // With a comparison table set, rows that table does not hold are grayed in the number column.
    if (col == TCol::No && compareWith && !compareWith->Holds(r)) return QColor(150, 150, 150);
  }
  // The model paints the selection itself, white on navy, because the view's own selection is off.
  if (role == Qt::BackgroundRole && col == TCol::Name && r->selected) return QColor(0, 0, 128);
  if (role == Qt::BackgroundRole && col == TCol::No && compareWith && !compareWith->Holds(r)) return QColor(245, 245, 245);
  return {};
}

// ---------------------------------------------------------------------------------------
TParamsView::TParamsView(TFrameParams& owner, QWidget* parent) : QTableView(parent), owner_(owner) {
  // Selection lives in the rows' selected flags, set through ClickCell, not in Qt's selection
  // model.
  setSelectionMode(NoSelection);
  setEditTriggers(NoEditTriggers);
  setWordWrap(false);
  verticalHeader()->hide();
  // A fixed row height, which PageUp and PageDown use to count the visible rows.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Storage lists can be dragged from but never dropped onto.
  setAcceptDrops(!owner.IsStorageList());
  setDragDropMode(owner.IsStorageList() ? DragOnly : DragDrop);
}

// Storage rows may be dragged only while the storage panel allows adding the selection. Table rows
// may be dragged only when CanMoveRowsWithin allows moving them.
bool TParamsView::MayDragRows() const {
  TParams* t = owner_.Table();
  if (!t) return false;
  if (owner_.IsStorageList()) {
    auto* panel = owner_.window()->findChild<TStoragePanel*>();
    return panel && panel->AddSelectEnabled();
  }
  return CanMoveRowsWithin(*t);
}

// Each press resets the drag and release state. A press that is not a left click, or falls below
// the last row, clears the selection.
void TParamsView::mousePressEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  int row = rowAt(p.y());
  mayDrag_ = false;
  narrowOnRelease_ = -1;
  pressPos_ = p;
  if (e->button() != Qt::LeftButton || row < 0) {
    owner_.ClickCell(-1, TCol::No, e->modifiers());
    return;
  }
  setFocus(Qt::MouseFocusReason);
  TCol col = owner_.model->ColumnAt(columnAt(p.x()));
  TParams* t = owner_.Table();
  const TParam* r = t ? t->At(row) : nullptr;
  // A press on an already selected row may start a drag instead of changing the selection;
  // released without a drag, it is a plain click and selects only that row.
  if (r && r->selected && col == TCol::Name && e->modifiers() == Qt::NoModifier) {
    mayDrag_ = MayDragRows();
    narrowOnRelease_ = row;
    setCurrentIndex(owner_.model->index(row, 0));
    return;
  }
  setCurrentIndex(owner_.model->index(row, 0));
  owner_.ClickCell(row, col, e->modifiers());
  // A row selected by this click can be dragged at once.
  mayDrag_ = r && r->selected && MayDragRows();
}

// narrowOnRelease_ is set only by a press on a selected name. A drag or double click clears it, so
// only a plain click narrows the selection to that row.
void TParamsView::mouseReleaseEvent(QMouseEvent* e) {
  int row = narrowOnRelease_;
  narrowOnRelease_ = -1;
  mayDrag_ = false;
  if (row >= 0 && e->button() == Qt::LeftButton) owner_.ClickCell(row, TCol::Name, Qt::NoModifier);
}

// A double click on a name opens the in-place editor and cancels narrowing.
void TParamsView::mouseDoubleClickEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  int row = rowAt(p.y());
  narrowOnRelease_ = -1;
  if (row >= 0 && owner_.model->ColumnAt(columnAt(p.x())) == TCol::Name) owner_.OpenNameEditor(row);
}

// A drag starts only after the pointer moves startDragDistance, and starting one cancels narrowing
// so the selection stays whole.
void TParamsView::mouseMoveEvent(QMouseEvent* e) {
  if (!mayDrag_ || !(e->buttons() & Qt::LeftButton) ||
      (e->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance())
    return;
  mayDrag_ = false;
  narrowOnRelease_ = -1;
  if (!MayDragRows()) return;
  QMimeData* mime = DragMime();
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  // Blocks until the drop ends. The target's dropEvent makes the change, so the result is not used
  // here.
  drag->exec(Qt::CopyAction | Qt::MoveAction);
}

QMimeData* TParamsView::DragMime() const {
  // Rows of a table name the table they come from: they may only be dropped back onto it.
  auto* mime = new QMimeData;
  mime->setData(kRowsMime, owner_.IsStorageList()
                               ? QByteArray("storage")
                               : "table " + QByteArray::number(reinterpret_cast<quintptr>(owner_.Table())));
  return mime;
}

namespace {
// Only a drag from a storage list carries the payload "storage".
bool FromStorage(const QMimeData* m) { return m->data(kRowsMime) == "storage"; }
// Matches only a drag whose payload names this same table object.
bool FromTable(const QMimeData* m, const TParams* t) {
  return t && m->data(kRowsMime) == "table " + QByteArray::number(reinterpret_cast<quintptr>(t));
}
}  // namespace

void TParamsView::keyPressEvent(QKeyEvent* e) {
  TParams* t = owner_.Table();
  int count = t ? t->Count() : 0;
  int row = currentIndex().isValid() ? currentIndex().row() : -1;
  auto mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
  int to = -1;
  switch (e->key()) {
    // Without a current row, Up and Down go to row 0.
    case Qt::Key_Up: to = row < 0 ? 0 : row - 1; break;
    case Qt::Key_Down: to = row < 0 ? 0 : row + 1; break;
    // A page is the number of visible rows less one, at least 1: a 400 px viewport with 20 px rows
    // moves 19 rows.
    case Qt::Key_PageUp: to = std::max(0, row - std::max(1, viewport()->height() / rowHeight(0) - 1)); break;
    case Qt::Key_PageDown: to = std::min(count - 1, row + std::max(1, viewport()->height() / rowHeight(0) - 1)); break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = count - 1; break;
    case Qt::Key_Space:
      // Space toggles the focused row as Ctrl+click does.
      if (row >= 0) owner_.ClickCell(row, TCol::Name, Qt::ControlModifier);
      return;
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (row >= 0) owner_.OpenNameEditor(row);
      return;
    default: QTableView::keyPressEvent(e); return;
  }
  // A target outside the table is ignored, so Down on the last row (to == count) does nothing.
  if (count == 0 || to < 0 || to >= count) return;
  setCurrentIndex(owner_.model->index(to, currentIndex().isValid() ? currentIndex().column() : 0));
  scrollTo(currentIndex());
  // Arrows select as clicks do: plain moves the selection, Shift extends it, Ctrl only moves.
  if (mods == Qt::ControlModifier) return;
  owner_.ClickCell(to, TCol::Name, mods);
}

// Storage lists refuse drops, and only row drags are accepted.
void TParamsView::dragEnterEvent(QDragEnterEvent* e) {
  if (!owner_.IsStorageList() && e->mimeData()->hasFormat(kRowsMime)) e->acceptProposedAction();
  else e->ignore();
}

void TParamsView::dragMoveEvent(QDragMoveEvent* e) {
  if (owner_.IsStorageList() || !e->mimeData()->hasFormat(kRowsMime)) {
    e->ignore();
    return;
  }
  bool fromStorage = FromStorage(e->mimeData());
  TParams* t = owner_.Table();
  // Rows of this table move only within an output table; storage rows go into output tables.
  bool ok = t && (fromStorage ? t->IsOutput() : (FromTable(e->mimeData(), t) && CanMoveRowsWithin(*t)));
  if (ok) e->acceptProposedAction();
  else e->ignore();
}

void TParamsView::dropEvent(QDropEvent* e) {
  // A drop below the last row gives -1, which becomes Count(), so the rows are appended.
  int row = rowAt(e->position().toPoint().y());
  TParams* t = owner_.Table();
  if (!t) return;
  if (row < 0) row = t->Count();
  bool fromStorage = FromStorage(e->mimeData());
  if (!fromStorage && !FromTable(e->mimeData(), t)) {
    e->ignore();
    return;
  }
  // Accepted only when DropRows made a change.
  if (owner_.DropRows(fromStorage, row)) e->acceptProposedAction();
  else e->ignore();
}

// ---------------------------------------------------------------------------------------
TFrameParams::TFrameParams(TFrame1& owner, QWidget* parent, bool storageList)
    : TEditorFrame(owner, parent), storageList_(storageList) {
  setObjectName(storageList ? "StorageList" : "TFrameParams");
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  ValueBox = new QCheckBox("Значение", this);
  ValueBox->setObjectName("ValueBox");
  ValueBox->setToolTip("Текущие значения из контроллера");
  TrendButton = new QPushButton("Тренд", this);
  TrendButton->setObjectName("TrendButton");
  TrendButton->setToolTip("График текущих значений выбранных сигналов ТИ и ТС");
  connect(TrendButton, &QPushButton::clicked, this, &TFrameParams::OpenTrend);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->addWidget(ValueBox);
  top->addWidget(TrendButton);
  top->addStretch();
  lay->addLayout(top);
  model = new TParamsModel(this);
  view = new TParamsView(*this, this);
  view->setModel(model);
  lay->addWidget(view);
  // Only a main frame reads live values, which start and stop with the "Значение" box.
  if (!storageList) {
    live = new TLiveValues(*this, *ValueBox);
    connect(ValueBox, &QCheckBox::toggled, this, [this](bool on) {
      if (on) live->Start();
      else live->Stop();
    });
  }
}

TFrameParams::~TFrameParams() {
  // Live values end (and the link closes) while the model they draw into still exists.
  delete live;
  live = nullptr;
}

TParams* TFrameParams::Table() const { return model->Table(); }

// Plots the selected rows, or the current row if none is selected. Rows without a storage address
// in 0..0xFFFF are skipped, and at most 8 signals are taken.
void TFrameParams::OpenTrend() {
  TParams* t = Table();
  auto* form = qobject_cast<TForm1*>(window());
  if (!t || !form || !t->Doc()) return;
  std::vector<int> rows;
  for (int i = 0; i < t->Count(); ++i)
    if (t->At(i) && t->At(i)->selected) rows.push_back(i);
  if (rows.empty() && view->currentIndex().isValid()) rows.push_back(view->currentIndex().row());
  std::vector<TTrendSignal> picked;
  for (int i : rows) {
    const TParam* r = t->At(i);
    int address = r ? t->Doc()->Storage().AddressOf(t->Type(), r) : -1;
    if (address < 0 || address > 0xFFFF) continue;
    picked.push_back({r->Name(), t->Type(), static_cast<std::uint16_t>(address)});
    if (picked.size() == 8) break;  // more lines than a plot can tell apart
  }
  if (picked.empty()) {
    t->Messages().ShowError("Для тренда выберите строки с сигналами ТИ или ТС");
    return;
  }
  auto* w = new TTrendWindow(*form, std::move(picked), form);
  w->show();
}

void TFrameParams::ShowItem(TItem* item) {
  // Values belong to the table they were read for.
  if (live && item != item_) live->Stop();
  item_ = item;
  auto* t = dynamic_cast<TParams*>(item);
  model->SetTable(t, storageList_);
  if (!t) return;
  QHeaderView* h = view->horizontalHeader();
  h->setVisible(!storageList_);  // the main frame shows the header for every type, lists never
  for (int c = 0; c < model->columnCount(); ++c) {
    // Gain, Group and Address columns keep the default width of 90.
    int w = 90;
    switch (model->ColumnAt(c)) {
      case TCol::No: w = 49; break;
      case TCol::Inversion: w = 80; break;
      case TCol::Kind: w = 44; break;
      case TCol::Blocking: w = 110; break;
      case TCol::Name: w = 200; break;
      default: break;
    }
    view->setColumnWidth(c, w);
  }
  int type = t->Type();
  // Live values are offered only on main frames showing a source table of ТС, ТИ, ТИИ or МТС.
  ValueBox->setVisible(!storageList_ && t->IsSource() &&
                       (type == kSigTS || type == kSigTI || type == kSigTII || type == kSigMTS));
  TrendButton->setVisible(type == kSigTS || type == kSigTI);
}

void TFrameParams::Refresh() {
  // The model is reset after every edit; the focused row and the scroll position survive it,
  // so the next command ("Добавить пустую строку", the arrows) works where the user was.
  int top = view->rowAt(0);
  QModelIndex cur = view->currentIndex();
  int curRow = cur.isValid() ? cur.row() : -1, curCol = cur.isValid() ? cur.column() : 0;
  model->Refresh();
  int rows = model->rowCount();
  // Only a view scrolled down is scrolled back, and a row past a shrunken table is clamped to the
  // last row.
  if (top > 0 && rows > 0)
    view->scrollTo(model->index(std::min(top, rows - 1), 0), QAbstractItemView::PositionAtTop);
  if (curRow >= 0 && rows > 0) {
    auto* sel = view->selectionModel();
    // NoUpdate moves only the current index and leaves the rows' selected flags alone.
    sel->setCurrentIndex(model->index(std::min(curRow, rows - 1), std::min(curCol, model->columnCount() - 1)),
                         QItemSelectionModel::NoUpdate);
  }
}

void TFrameParams::StoreItem() {
  // A name still being typed belongs to the table before it is stored, saved or sent.
  if (nameEditor) CommitNameEditor();
}

// A name still in the editor is stored before the click changes anything. No row, as with -1,
// clears the selection. Otherwise the column picks the action, and every path ends with
// RefreshViews.
void TFrameParams::ClickCell(int row, TCol col, Qt::KeyboardModifiers mods) {
  TParams* t = Table();
  if (!t) return;
  TStorage& st = Doc().Storage();
  if (nameEditor) CommitNameEditor();
  TParam* r = t->At(row);
  if (!r) {
    t->ClearSelection();
    st.RefreshViews();
    return;
  }
  switch (col) {
    case TCol::Inversion:
      t->SelectOnly(row);
      t->ToggleInversion(row);
      break;
    case TCol::Kind: {
      t->SelectOnly(row);
      TParam* next = t->At(row + 1);
      // The kind menu appears only where a pair can start: there is a next row, this row is not
      // the second of a pair, the next row does not start one, and this row is not locked. With
      // rows 4 and 5 both single, clicking 4 and choosing "Двухпозиционный" calls SetPairKind(4,
      // 1).
      if (!next || r->tsKind == 2 || next->tsKind == 1 || r->locked) break;
      QMenu menu(this);
      QAction* single = menu.addAction("Однопозиционный  (1, 30)");
      QAction* dbl = menu.addAction("Двухпозиционный  (3, 31)");
      QRect cell = view->visualRect(model->index(row, model->ColumnOf(TCol::Kind)));
      QAction* chosen = menu.exec(view->viewport()->mapToGlobal(cell.bottomLeft()));
      if (chosen == single) t->SetPairKind(row, 0);
      else if (chosen == dbl) t->SetPairKind(row, 1);
      break;
    }
    case TCol::Gain: {
      t->SelectOnly(row);
      TEditorTI dlg(owner_, *t, row, window());
      // "Перейти в настройку групп" closes the dialog with kGoToGroups, which selects the
      // processor node.
      if (RunModal(dlg) == TEditorTI::kGoToGroups) Doc().Messages().SelectNode(Doc().ProcNode());
      break;
    }
    case TCol::Group: {
      // The chosen group goes to every selected row. Clicking an unselected row first makes it the
      // only selection.
      if (!r->selected) t->SelectOnly(row);
      QMenu menu(this);
      // The empty entry carries an empty group, which clears the group.
      menu.addAction("")->setData(QString());
      if (TProc* p = Doc().Proc())
        for (std::uint32_t g = 0; g < std::min<std::uint32_t>(p->groupCount, TProc::kMaxGroups); ++g)
          menu.addAction(Q(p->groups[g].name))->setData(Q(p->groups[g].name));
      QRect cell = view->visualRect(model->index(row, model->ColumnOf(TCol::Group)));
      if (QAction* a = menu.exec(view->viewport()->mapToGlobal(cell.bottomLeft())))
        t->SetGroupOfSelected(S(a->data().toString()));
      break;
    }
    case TCol::Blocking: {
      t->SelectOnly(row);
      TEditorTU dlg(*t, row, window());
      RunModal(dlg);
      break;
    }
    default:
      // Ctrl toggles the row. Shift selects from the topmost selected row to this row and keeps
      // any other selection: with row 3 selected, Shift-clicking row 7 selects rows 3 to 7. A
      // plain click selects only this row.
      if (mods & Qt::ControlModifier) {
        r->selected = !r->selected;
      } else if (mods & Qt::ShiftModifier) {
        int first = -1;
        for (int i = 0; i < t->Count() && first < 0; ++i)
          if (t->At(i)->selected) first = i;
        if (first < 0) first = row;
        for (int i = std::min(first, row); i <= std::max(first, row); ++i) t->At(i)->selected = true;
      } else {
        t->SelectOnly(row);
      }
      break;
  }
  st.RefreshViews();
}

void TFrameParams::OpenNameEditor(int row) {
  TParams* t = Table();
  TParam* r = t ? t->At(row) : nullptr;
  // Names are edited only in source tables of a main frame, and never on locked rows.
  if (!r || r->locked || !t->IsSource() || storageList_) return;
  if (nameEditor) CommitNameEditor();
  nameRow = row;
  // The editor is placed over the name cell of the viewport. Only the suffix is shown when the row
  // has a prefix.
  nameEditor = new QLineEdit(view->viewport());
  nameEditor->setObjectName("NameEditor");
  nameEditor->setMaxLength(64);
  nameEditor->setText(Q(r->prefix.empty() ? r->Name() : r->Suffix()));
  nameEditor->setGeometry(view->visualRect(model->index(row, model->ColumnOf(TCol::Name))));
  nameEditor->show();
  nameEditor->setFocus();
  nameEditor->selectAll();
  connect(nameEditor, &QLineEdit::returnPressed, this, [this] { CommitNameEditor(); });
  // Commits when focus leaves. After Return has already committed, nameEditor is null, so this
  // call does nothing.
  connect(nameEditor, &QLineEdit::editingFinished, this, [this] {
    if (nameEditor && !nameEditor->hasFocus()) CommitNameEditor();
  });
  // Up and Down commit and move the editor.
  auto* up = new QAction(nameEditor);
  up->setShortcut(Qt::Key_Up);
  // The shortcuts work only while the editor itself has focus.
  up->setShortcutContext(Qt::WidgetShortcut);
  connect(up, &QAction::triggered, this, [this] { CommitNameEditor(-1); });
  nameEditor->addAction(up);
  auto* down = new QAction(nameEditor);
  down->setShortcut(Qt::Key_Down);
  down->setShortcutContext(Qt::WidgetShortcut);
  connect(down, &QAction::triggered, this, [this] { CommitNameEditor(1); });
  nameEditor->addAction(down);
  auto* esc = new QAction(nameEditor);
  esc->setShortcut(Qt::Key_Escape);
  esc->setShortcutContext(Qt::WidgetShortcut);
  connect(esc, &QAction::triggered, this, &TFrameParams::CancelNameEditor);
  nameEditor->addAction(esc);
}

// Discards the typed text and gives focus back to the table.
void TFrameParams::CancelNameEditor() {
  if (!nameEditor) return;
  QLineEdit* ed = nameEditor;
  nameEditor = nullptr;
  ed->hide();
  ed->deleteLater();
  view->setFocus();
}

// nameEditor is cleared before the editor is hidden, because hiding it can emit editingFinished,
// which must then find no editor. deleteLater is used since this may run inside the editor's own
// signal. With moveBy set, the editor reopens on the next row if one exists; at either end it only
// commits.
void TFrameParams::CommitNameEditor(int moveBy) {
  if (!nameEditor) return;
  QLineEdit* ed = nameEditor;
  nameEditor = nullptr;
  int row = nameRow;
  QString text = ed->text();
  bool hadFocus = ed->hasFocus();
  ed->hide();
  ed->deleteLater();
  if (hadFocus && moveBy == 0) view->setFocus();
  if (TParams* t = Table()) {
    t->RenameRow(row, S(text));
    Doc().Storage().RefreshViews();
    int next = row + moveBy;
    if (moveBy != 0 && next >= 0 && next < t->Count()) OpenNameEditor(next);
  }
}

// A drop from storage inserts the storage panel's active list selection at pos, and only into an
// output table. A drop from the same table moves its selected rows to pos.
bool TFrameParams::DropRows(bool fromStorage, int pos) {
  TParams* t = Table();
  if (!t || storageList_) return false;
  if (fromStorage) {
    auto* panel = window()->findChild<TStoragePanel*>();
    if (!panel || !t->IsOutput()) return false;
    t->InsertSelected(panel->ActiveList(), pos);
  } else {
    if (!CanMoveRowsWithin(*t)) return false;
    t->MoveSelectedTo(pos);
  }
  Doc().Storage().RefreshViews();
  return true;
}

// ---------------------------------------------------------------------------------------
TEditorTI::TEditorTI(TFrame1& frame, TParams& table, int row, QWidget* parent)
    : TRightCloseDialog(parent), frame_(frame), table_(table), row_(row) {
  setObjectName("TEditorTI");
  setProperty("helpContext", 6);
  const TParam* r = table.At(row);
  setWindowTitle("Настройка параметра ТИ  " + (r ? Q(r->Name()) : QString()));
  auto* lay = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  GainEdit = new QLineEdit(this);
  GainEdit->setObjectName("GainEdit");
  OffsetEdit = new QLineEdit(this);
  OffsetEdit->setObjectName("OffsetEdit");
  GroupEdit = new QComboBox(this);
  GroupEdit->setObjectName("GroupEdit");
  GroupEdit->addItem("");
  if (TProc* p = frame.Doc().Proc())
    for (std::uint32_t g = 0; g < std::min<std::uint32_t>(p->groupCount, TProc::kMaxGroups); ++g)
      GroupEdit->addItem(Q(p->groups[g].name));
  form->addRow("Множитель", GainEdit);
  form->addRow("Смещение", OffsetEdit);
  form->addRow("Группа ТИ", GroupEdit);
  lay->addLayout(form);

  auto* calc = new QGroupBox(" Вычислитель множителя и смещения ", this);
  auto* cf = new QFormLayout(calc);
  cf->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Editable combos that list earlier values from the frame's settings, split at ';'. Each starts
  // showing "0".
  auto combo = [&](const char* name, const char* key) {
    auto* c = new QComboBox(calc);
    c->setObjectName(name);
    c->setEditable(true);
    auto it = frame.editorTISettings.find(key);
    if (it != frame.editorTISettings.end())
      for (const QString& v : Q(it->second).split(';', Qt::SkipEmptyParts)) c->addItem(v.trimmed());
    c->setEditText("0");
    cf->addRow(QString::fromUtf8(key), c);
    return c;
  };
  MinEdit = combo("MinEdit", "Минимум квантов");
  MaxEdit = combo("MaxEdit", "Максимум квантов");
  LowEdit = combo("LowEdit", "Нижний предел");
  HiEdit = combo("HiEdit", "Верхний предел");
  SetButton = new QPushButton("Установить", calc);
  cf->addRow("", SetButton);
  lay->addWidget(calc);

  auto* tpl = new QHBoxLayout;
  SaveTemplate = new QPushButton("Сохранить ТИ в шаблон", this);
  LoadTemplate = new QPushButton("Заполнить ТИ из шаблона", this);
  tpl->addWidget(SaveTemplate);
  tpl->addWidget(LoadTemplate);
  lay->addLayout(tpl);
  auto* buttons = new QHBoxLayout;
  GroupsButton = new QPushButton("Перейти в настройку групп", this);
  AcceptButton = new QPushButton("Принять", this);
  CancelButton = new QPushButton("Отмена", this);
  AcceptButton->setDefault(true);
  buttons->addWidget(GroupsButton);
  buttons->addStretch();
  buttons->addWidget(AcceptButton);
  buttons->addWidget(CancelButton);
  lay->addLayout(buttons);

  if (r) {
    GainEdit->setText(Num6(r->gain));
    OffsetEdit->setText(Num6(r->offset));
    // A group that is not in the list selects the empty first entry.
    GroupEdit->setCurrentIndex(std::max(0, GroupEdit->findText(Q(r->group))));
  }
  // Loading is allowed only after a template has been saved in the document's storage.
  LoadTemplate->setEnabled(frame.Doc().Storage().tiTemplate.present);
  // The filter checks each number when its field loses focus.
  GainEdit->installEventFilter(this);
  OffsetEdit->installEventFilter(this);

  connect(SetButton, &QPushButton::clicked, this, &TEditorTI::Calculate);
  connect(SaveTemplate, &QPushButton::clicked, this, [this] {
    // Saves only when both fields parse. The values are kept as float, like the table's own
    // values.
    if (!CheckNumber(GainEdit) || !CheckNumber(OffsetEdit)) return;
    TTITemplate& t = frame_.Doc().Storage().tiTemplate;
    t.present = true;
    double gain = 0, offset = 0;
    ParseUserNumber(GainEdit->text(), &gain);
    ParseUserNumber(OffsetEdit->text(), &offset);
    t.gain = static_cast<float>(gain);
    t.offset = static_cast<float>(offset);
    t.group = S(GroupEdit->currentText());
    LoadTemplate->setEnabled(true);
    frame_.StoragePanel()->SyncWithCurrentItem(frame_.CurrentItem());
  });
  connect(LoadTemplate, &QPushButton::clicked, this, [this] {
    const TTITemplate& t = frame_.Doc().Storage().tiTemplate;
    GainEdit->setText(Num6(t.gain));
    OffsetEdit->setText(Num6(t.offset));
    GroupEdit->setCurrentIndex(std::max(0, GroupEdit->findText(Q(t.group))));
  });
  connect(AcceptButton, &QPushButton::clicked, this, &TEditorTI::Accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(GroupsButton, &QPushButton::clicked, this, [this] { done(kGoToGroups); });
}

bool TEditorTI::CheckNumber(QLineEdit* e) {
  if (!ParseUserNumber(e->text(), nullptr)) {
    frame_.Doc().Messages().ShowError("Ошибка значения!");
    e->setFocus();
    return false;
  }
  return true;
}

bool TEditorTI::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::FocusOut && (o == GainEdit || o == OffsetEdit) && isVisible()) {
    auto* fe = static_cast<QFocusEvent*>(e);
    // Leaving the field for the cancel button does not insist on a number.
    if (fe->reason() != Qt::PopupFocusReason && !CancelButton->underMouse()) CheckNumber(static_cast<QLineEdit*>(o));
  }
  return TRightCloseDialog::eventFilter(o, e);
}

// Maps quanta [min, max] linearly onto [low, high]: gain = (high − low) / (max − min) and offset =
// low − gain · min. For example, 800..4000 onto 4..20 gives gain 0.005 and offset 0. The text
// comparison catches equal entries before parsing, and the numeric comparison catches "1" against
// "1.0".
void TEditorTI::Calculate() {
  if (MinEdit->currentText().trimmed() == MaxEdit->currentText().trimmed()) {
    frame_.Doc().Messages().ShowError("Ошибка. Минимум и максимум квантов должны быть разными.");
    return;
  }
  double mn = 0, mx = 0, lo = 0, hi = 0;
  bool ok = ParseUserNumber(MinEdit->currentText(), &mn) && ParseUserNumber(MaxEdit->currentText(), &mx) &&
            ParseUserNumber(LowEdit->currentText(), &lo) && ParseUserNumber(HiEdit->currentText(), &hi);
  if (!ok || mx == mn) {
    frame_.Doc().Messages().ShowError("Ошибка значения!");
    return;
  }
  double gain = (hi - lo) / (mx - mn);
  // Huge or tiny inputs that give an infinite or NaN result are rejected.
  if (!std::isfinite(gain) || !std::isfinite(lo - gain * mn)) {
    frame_.Doc().Messages().ShowError("Ошибка значения!");
    return;
  }
  GainEdit->setText(Num6(gain));
  OffsetEdit->setText(Num6(lo - gain * mn));
}

void TEditorTI::Accept() {
  if (!CheckNumber(GainEdit) || !CheckNumber(OffsetEdit)) return;
  double gain = 0, offset = 0;
  ParseUserNumber(GainEdit->text(), &gain);
  ParseUserNumber(OffsetEdit->text(), &offset);
  // Both numbers are narrowed to float before the table stores them.
  table_.AcceptTI(row_, static_cast<float>(gain), static_cast<float>(offset), S(GroupEdit->currentText()));
  accept();
}

// ---------------------------------------------------------------------------------------
TEditorTU::TEditorTU(TParams& table, int row, QWidget* parent) : TRightCloseDialog(parent), table_(table), row_(row) {
  setObjectName("TEditorTU");
  setProperty("helpContext", 6);
  const TParam* r = table.At(row);
  setWindowTitle("Выбор сигналов блокировки выдачи ТУ " + (r ? Q(r->Name()) : QString()));
  auto* lay = new QVBoxLayout(this);
  // The empty first entry means no blocking signal, followed by every ТС name in storage.
  QStringList names{""};
  if (TStorage* st = table.Storage()) {
    const TParams& ts = st->List(kSigTS);
    for (int i = 0; i < ts.Count(); ++i) names << Q(ts.At(i)->Name());
  }
  auto chooser = [&](const char* caption, const char* name, const TParamRef& current) {
    lay->addWidget(new QLabel(caption, this));
    auto* row = new QHBoxLayout;
    auto* c = new QComboBox(this);
    c->setObjectName(name);
    c->addItems(names);
    c->setMinimumWidth(320);
    // Thousands of ТС names: typing any part of a name finds it.
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    auto* completer = new QCompleter(names, c);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    c->setCompleter(completer);
    // A current signal whose name is not in the list shows as the empty entry.
    c->setCurrentIndex(current ? std::max(0, c->findText(Q(current->Name()))) : 0);
    auto* clear = new QPushButton("Очистить", this);
    connect(clear, &QPushButton::clicked, c, [c] { c->setCurrentIndex(0); });
    row->addWidget(c, 1);
    row->addWidget(clear);
    lay->addLayout(row);
    return c;
  };
  OnBox = chooser("ТС блокирующий / разрешающий выдачу ТУ Включить", "OnBox", r ? r->blockOn : TParamRef());
  OffBox = chooser("ТС блокирующий / разрешающий выдачу ТУ Отключить", "OffBox", r ? r->blockOff : TParamRef());
  lay->addWidget(new QLabel("Значение 0 выбранного ТС блокирует выдачу команды ТУ,\n"
                            "значение 1 разрешает её.", this));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* ok = new QPushButton("Принять", this);
  auto* cancel = new QPushButton("Отмена", this);
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  lay->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &TEditorTU::Accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TEditorTU::Accept() {
  // A typed name must be one of the list: a name that matches nothing is not silently dropped.
  for (QComboBox* c : {OnBox, OffBox}) {
    QString t = c->currentText().trimmed();
    if (!t.isEmpty() && c->findText(t, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) {
      TErrorDlg err("Сигнал ТС \"" + t + "\" не найден.", this);
      RunModal(err);
      c->setFocus();
      return;
    }
  }
  // An empty text clears that blocking link.
  table_.SetBlocking(row_, S(OnBox->currentText().trimmed()), S(OffBox->currentText().trimmed()));
  accept();
}

// ---------------------------------------------------------------------------------------
void RegisterTableFrames() {
  // Registers the table class of each signal type 1 to 6 to the same parameter page.
  for (int type = 1; type <= 6; ++type)
    RegisterFrame(SignalTypeInfo(type).tableClass, [](TFrame1& o, QWidget* p) { return new TFrameParams(o, p); });
}

}  // namespace t32::ui
