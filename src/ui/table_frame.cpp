/*
 * Shows a TGridTable in a read-only Qt table. The model converts Qt's 0-based rows and columns to
 * the grid's 1-based ones, and all editing goes through TGridView::keyPressEvent. That handler
 * first copies the view's current cell and selection into the grid (SyncFromView), then hands keys
 * to the grid and repaints one cell or resets the whole model. TTableFrame owns the grid, model
 * and view, offers a context menu for inserting and deleting rows and for text-file load and save,
 * and sets touched_ when the user changes entries after ShowEntries. Refresh re-reads everything
 * and puts the column widths and the current cell back from the grid, so any change to rows is
 * followed by it.
 */
#include "ui/table_frame.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>

#include "model/messages.h"
#include "ports/app_context.h"
#include "ui/dialogs.h"
#include "ui/fit.h"
#include "ui/settings.h"

namespace t32::ui {

QVariant TGridModel::data(const QModelIndex& i, int role) const {
  if (!i.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  // View cell (0,0) is grid Cell(1,1); display and edit roles give the same text.
  return QString::fromStdString(g_.Cell(i.row() + 1, i.column() + 1));
}

QVariant TGridModel::headerData(int section, Qt::Orientation o, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (o == Qt::Horizontal) return QString::fromStdString(g_.Heading(section + 1));
  // Section 0 is the grid's heading or row number 1.
  return QString::fromStdString(g_.RowNumber(section + 1));
}

Qt::ItemFlags TGridModel::flags(const QModelIndex& i) const {
  // Without ItemIsEditable Qt never opens its own editor; keys reach the grid only through
  // keyPressEvent.
  return i.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TGridModel::Reset() {
  // Nothing happens between begin and end: the grid has already changed, and this only makes the
  // views re-read all of it.
  beginResetModel();
  endResetModel();
}

void TGridModel::CellChanged(int row, int col) {
  // Takes the grid's 1-based coordinates.
  QModelIndex i = index(row - 1, col - 1);
  emit dataChanged(i, i);
}

// ---------------------------------------------------------------------------------------
TGridView::TGridView(TTableFrame& frame, QWidget* parent) : QTableView(parent), f_(frame) {
  // ContiguousSelection keeps the selection one rectangle, which is what SyncFromView reads from
  // its first range.
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setShowGrid(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  horizontalHeader()->setDefaultSectionSize(36);
  verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
}

void TGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Set on every move, so the first key typed into a cell replaces its whole text.
  fresh_ = true;
}

void TGridView::keyPressEvent(QKeyEvent* e) {
  f_.SyncFromView();
  TGridTable& g = f_.grid;
  const int key = e->key();
  // Down on the last row or Right on the last column goes to the grid, because Qt cannot move past
  // the edge. A false result beeps, a true one marks the frame touched, and Refresh shows whatever
  // the grid did.
  if (key == Qt::Key_Down && !(e->modifiers() & Qt::ShiftModifier) && g.currentRow == g.RowCount()) {
    if (!g.KeyDown()) QApplication::beep();
    else f_.Touch();
    f_.Refresh();
    return;
  }
  if (key == Qt::Key_Right && !(e->modifiers() & Qt::ShiftModifier) && g.currentCol == g.ColumnCount()) {
    if (!g.KeyRight()) QApplication::beep();
    else f_.Touch();
    f_.Refresh();
    return;
  }
  // Maps keys to the grid's codes. A printable character with no Latin-1 form (toLatin1 gives 0)
  // is passed as '?'.
  char ch = 0;
  if (key == Qt::Key_Backspace) ch = kKeyBackspace;
  else if (key == Qt::Key_Delete) ch = kKeyDelete;
  else if (key == Qt::Key_Return || key == Qt::Key_Enter) ch = kKeyEnter;
  else if (!e->text().isEmpty() && e->text()[0].isPrint()) ch = e->text()[0].toLatin1() ? e->text()[0].toLatin1() : '?';
  if (!ch) {
    // Other keys, such as arrows, keep Qt's navigation.
    QTableView::keyPressEvent(e);
    return;
  }
  const std::string text = g.Cell(g.currentRow, g.currentCol);
  // Right after moving the editor holds the whole text selected.
  TCellEdit edit{text, text.size(), fresh_ ? 0 : text.size(), fresh_ ? text.size() : 0};
  // Enter returns whatever TypeKey gives. After Enter on a block selection, the whole model is
  // reset because more than one cell may have changed; on a single cell nothing is redrawn here.
  if (ch == kKeyEnter) {
    const bool block = g.selTop != g.selBottom || g.selLeft != g.selRight;
    g.TypeKey(edit, ch);
    if (block) {
      f_.Touch();
      f_.model->Reset();
      f_.Refresh();
    }
    return;
  }
  // A rejected key beeps and leaves fresh_ unchanged, so the next key still replaces the text.
  if (!g.TypeKey(edit, ch)) {
    QApplication::beep();
    return;
  }
  // Later keys edit the text instead of replacing it, until the cursor moves again.
  fresh_ = false;
  f_.Touch();
  f_.model->CellChanged(g.currentRow, g.currentCol);
}

void TGridView::contextMenuEvent(QContextMenuEvent* e) {
  QModelIndex i = indexAt(e->pos());
  // A right-click first moves the current cell to the clicked cell, so the row actions in the menu
  // act on that row.
  if (i.isValid()) setCurrentIndex(i);
  QMenu* m = f_.MakeMenu();
  m->exec(e->globalPos());
  // The menu is built anew on each call and freed once exec returns.
  m->deleteLater();
}

// ---------------------------------------------------------------------------------------
TTableFrame::TTableFrame(QWidget* parent) : QWidget(parent) {
  setObjectName("TTableFrame");
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  // The model is built over the grid member, which must already exist, and the view is given the
  // frame itself for key handling.
  model = new TGridModel(grid, this);
  view = new TGridView(*this, this);
  view->setObjectName("Grid");
  view->setModel(model);
  lay->addWidget(view);
}

void TTableFrame::SetColumns(const std::vector<TGridColumn>& cols) {
  // The grid is replaced by a new one of cols.size() columns, and each definition is copied into
  // the 1-based Column(c + 1).
  grid = TGridTable(static_cast<int>(cols.size()));
  for (std::size_t c = 0; c < cols.size(); ++c) grid.Column(static_cast<int>(c + 1)) = cols[c];
  model->Reset();
  for (std::size_t c = 0; c < cols.size(); ++c) view->setColumnWidth(static_cast<int>(c), cols[c].width);
  // A column is at least as wide as its heading, in the bold face of the current column's.
  FitHeadings(view->horizontalHeader());
}

void TTableFrame::ShowEntries(const std::vector<std::vector<std::uint8_t>>& entries) {
  grid.ShowEntries(entries);
  // The entries just shown count as unchanged.
  touched_ = false;
  Refresh();
}

// If the view has no current index, the grid keeps its previous current cell. The selection
// defaults to that single cell, and the first Qt range then overrides it; for example, view rows
// 2–4 of column 0 give selTop 3, selBottom 5 and selLeft = selRight = 1.
void TTableFrame::SyncFromView() {
  QModelIndex cur = view->currentIndex();
  if (cur.isValid()) {
    grid.currentRow = cur.row() + 1;
    grid.currentCol = cur.column() + 1;
  }
  grid.selTop = grid.selBottom = grid.currentRow;
  grid.selLeft = grid.selRight = grid.currentCol;
  const QItemSelection sel = view->selectionModel() ? view->selectionModel()->selection() : QItemSelection();
  if (!sel.isEmpty()) {
    const QItemSelectionRange& r = sel.first();
    grid.selTop = r.top() + 1;
    grid.selBottom = r.bottom() + 1;
    grid.selLeft = r.left() + 1;
    grid.selRight = r.right() + 1;
  }
}

void TTableFrame::Refresh() {
  model->Reset();
  // Column widths come from the grid's definitions, and the current cell is put back from the
  // grid's 1-based position.
  for (int c = 1; c <= grid.ColumnCount(); ++c) view->setColumnWidth(c - 1, grid.Column(c).width);
  view->setCurrentIndex(model->index(grid.currentRow - 1, grid.currentCol - 1));
}

bool TTableFrame::ReadEntries(std::vector<std::vector<std::uint8_t>>& out, TMessages& msgs) {
  // On failure the grid has put the reason in msgs; the view is refreshed from the grid and given
  // focus.
  if (grid.ReadEntries(out, msgs)) return true;
  Refresh();
  view->setFocus();
  return false;
}

QMenu* TTableFrame::MakeMenu() {
  auto* m = new QMenu(this);
  m->setObjectName("GridMenu");
  connect(m->addAction("Вставить  пустую строку"), &QAction::triggered, this, &TTableFrame::InsertEmpty);
  connect(m->addAction("Вставить копию строки"), &QAction::triggered, this, &TTableFrame::InsertCopy);
  m->addSeparator();
  connect(m->addAction("Удалить строку"), &QAction::triggered, this, &TTableFrame::DeleteCurrentRow);
  m->addSeparator();
  connect(m->addAction("Читать таблицу из текстового файла"), &QAction::triggered, this, &TTableFrame::ReadTextFile);
  connect(m->addAction("Сохранить таблицу в текстовом файле"), &QAction::triggered, this, &TTableFrame::SaveTextFile);
  return m;
}

void TTableFrame::InsertEmpty() {
  SyncFromView();
  // Inserting beeps when the grid refuses; deleting always counts as a change.
  if (!grid.InsertEmptyRow()) QApplication::beep();
  else touched_ = true;
  Refresh();
}

void TTableFrame::InsertCopy() {
  SyncFromView();
  if (!grid.InsertCopyRow()) QApplication::beep();
  else touched_ = true;
  Refresh();
}

void TTableFrame::DeleteCurrentRow() {
  SyncFromView();
  grid.DeleteRow();
  touched_ = true;
  Refresh();
}

QString TTableFrame::Folder() const {
  // The folder last used for a table is kept in ctx_ when one is set; otherwise the data folder
  // under the application's directory is used.
  if (ctx_ && !ctx_->tableFolder.empty()) return QString::fromStdString(ctx_->tableFolder);
  return DataFolder(QCoreApplication::applicationDirPath());
}

void TTableFrame::ReadTextFile() {
  QString path = QFileDialog::getOpenFileName(this, "Читать таблицу из текстового файла", Folder(),
                                              "Текстовые файлы (*.txt);;Все файлы (*)");
  if (path.isEmpty()) return;
  if (ctx_) ctx_->tableFolder = QFileInfo(path).absolutePath().toStdString();
  std::string msg = grid.LoadFile(path.toStdString());
  // The frame is marked touched and refreshed even when LoadFile returns an error message; the
  // message is shown after the refresh.
  touched_ = true;
  Refresh();
  if (!msg.empty()) TQtMessages(this).ShowError(msg);
}

void TTableFrame::SaveTextFile() {
  QString folder = Folder();
  // The folder is created first so the dialog can open in it. The proposed name is built from
  // today's date, and saving leaves touched_ as it is.
  QDir().mkpath(folder);
  const QDate d = QDate::currentDate();
  QString name = QString::fromStdString(DefaultTableFileName(folder.toStdString(), d.year(), d.month(), d.day()));
  QString path = QFileDialog::getSaveFileName(this, "Сохранить таблицу в текстовом файле", name,
                                              "Текстовые файлы (*.txt);;Все файлы (*)");
  if (path.isEmpty()) return;
  if (ctx_) ctx_->tableFolder = QFileInfo(path).absolutePath().toStdString();
  std::string msg = grid.SaveFile(path.toStdString());
  if (!msg.empty()) TQtMessages(this).ShowError(msg);
}

}  // namespace t32::ui
