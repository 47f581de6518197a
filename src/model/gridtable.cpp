/*
 * Holds the grid's cells as strings and applies every editing rule to them, using 1-based row and
 * column numbers. Typed and pasted text passes through TextAfterKey and Acceptable before SetCell
 * stores it. Navigation and row commands keep the current cell and the selection inside the table
 * through SetCurrent. ReadByte and ReadEntries turn cells back into bytes and ask a question for
 * each bad cell. ReadText, WriteText and the file calls move the table to and from tab-separated
 * text.
 */
#include "model/gridtable.h"

#include <algorithm>
#include <cstdio>

#include "model/cp1251.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "model/textfile.h"

namespace t32 {

namespace {
// A cell's value as the controller's owners read it: leading blanks, then decimal digits (an
// optional sign is accepted so that "-1" reads as out of range, not as text). Values far beyond
// any range saturate instead of overflowing.
bool ParseCell(std::string_view t, long long& v) {
  std::size_t p = 0;
  while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
  bool neg = false;
  if (p < t.size() && (t[p] == '-' || t[p] == '+')) neg = t[p++] == '-';
  // Blanks or a sign with no digits after them are not a number: "+", " " and "" all fail, and
  // "4x" fails in the loop.
  if (p == t.size()) return false;
  long long x = 0;
  for (; p < t.size(); ++p) {
    if (t[p] < '0' || t[p] > '9') return false;
    // Capping at 1e9 keeps x * 10 + 9 far inside long long. "99999999999" reads as 1e9, which is
    // still over any column maximum.
    x = std::min<long long>(x * 10 + (t[p] - '0'), 1'000'000'000LL);
  }
  v = neg ? -x : x;
  return true;
}
bool AllDigits(std::string_view t) {
  // Also true for empty text, which Acceptable handles before calling this.
  return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// Returned by reference for cells outside the table, so it must outlive every caller.
const std::string kEmpty;
}  // namespace

std::optional<std::string> TextAfterKey(const TCellEdit& e, char key) {
  std::string t = e.text;
  // Positions are clamped so that stale editor positions cannot reach past the text. With text
  // "12" and selStart 5, the selection becomes empty at position 2.
  std::size_t selStart = std::min(e.selStart, t.size());
  std::size_t selLen = std::min(e.selLength, t.size() - selStart);
  std::size_t caret = std::min(e.caret, t.size());
  if (key >= '0' && key <= '9') {
    if (selLen) {
      // A digit replaces the whole selection: typing 7 over "123" with "23" selected gives "17".
      t.replace(selStart, selLen, 1, key);
    } else {
      t.insert(caret, 1, key);
    }
    return t;
  }
  switch (key) {
    case kKeyBackspace:
      if (selLen) t.erase(selStart, selLen);
      else if (caret > 0) t.erase(caret - 1, 1);
      return t;
    case kKeyDelete:
      if (selLen) t.erase(selStart, selLen);
      else if (caret < t.size()) t.erase(caret, 1);
      return t;
    // Enter returns the text as it stands. Any other key returns nothing, and TypeKey refuses it.
    case kKeyEnter: return t;
    default: return std::nullopt;
  }
}

TGridTable::TGridTable(int columns) {
  SetColumnCount(columns);
  // rows_ is still empty while SetColumnCount runs, so the first row is made here with the final
  // column count.
  rows_.assign(1, std::vector<std::string>(columns_.size()));
}

void TGridTable::SetColumnCount(int n) {
  n = std::max(n, 1);
  columns_.resize(static_cast<std::size_t>(n));
  for (auto& r : rows_) r.resize(columns_.size());
  // The clamps keep the caret and the selection inside the new width. Resized rows keep their
  // leading cells.
  currentCol = std::clamp(currentCol, 1, n);
  selLeft = std::clamp(selLeft, 1, n);
  selRight = std::clamp(selRight, 1, n);
}

void TGridTable::SetRowLimit(int limit) {
  rowLimit_ = std::max(limit, 1);
  // Rows past the new limit are dropped from the end.
  if (RowCount() > rowLimit_) SetRowCount(rowLimit_);
}

void TGridTable::SetRowCount(int rows) {
  rows = std::clamp(rows, 1, rowLimit_);
  rows_.resize(static_cast<std::size_t>(rows), std::vector<std::string>(columns_.size()));
  // Keeps the caret on a row that still exists and collapses the selection to it.
  SetCurrent(std::min(currentRow, rows), currentCol);
}

const std::string& TGridTable::Cell(int row, int col) const {
  if (row < 1 || row > RowCount() || col < 1 || col > ColumnCount()) return kEmpty;
  return rows_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)];
}

void TGridTable::SetCell(int row, int col, std::string text) {
  if (row < 1 || row > RowCount() || col < 1 || col > ColumnCount()) return;
  rows_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)] = std::move(text);
}

std::string TGridTable::Heading(int col) const {
  if (col == 0) return "N";
  if (col < 1 || col > ColumnCount()) return {};
  return " " + Column(col).caption;
}

bool TGridTable::RowEmpty(int row) const {
  if (row < 1 || row > RowCount()) return true;
  const auto& r = rows_[static_cast<std::size_t>(row - 1)];
  return std::all_of(r.begin(), r.end(), [](const std::string& c) { return c.empty(); });
}

void TGridTable::ClearRow(int row) {
  if (row < 1 || row > RowCount()) return;
  for (auto& c : rows_[static_cast<std::size_t>(row - 1)]) c.clear();
}

// Takes the column first, the reverse of SetCell.
void TGridTable::WriteByte(int col, int row, int value) { SetCell(row, col, std::to_string(value)); }

void TGridTable::SetCurrent(int row, int col) {
  currentRow = std::clamp(row, 1, RowCount());
  currentCol = std::clamp(col, 1, ColumnCount());
  // Every caret move collapses the selection to that one cell.
  selTop = selBottom = currentRow;
  selLeft = selRight = currentCol;
}

bool TGridTable::Acceptable(int col, std::string_view text) const {
  if (col < 1 || col > ColumnCount()) return false;
  // An empty cell is left to the read: Backspace on the only digit must be possible.
  if (text.empty()) return true;
  if (!AllDigits(text)) return false;
  long long v = 0;
  // Only the maximum is checked here. With maximum 100, "150" is refused while typing, but "0" is
  // accepted even when the minimum is 1.
  return ParseCell(text, v) && v <= Column(col).maximum;
}

bool TGridTable::TypeKey(const TCellEdit& edit, char key, std::string* after) {
  std::optional<std::string> t = TextAfterKey(edit, key);
  if (!t) return false;
  // The block is filled from the current row's stored cells before the edited text is checked and
  // stored, so the typed text itself reaches only the current cell.
  if (key == kKeyEnter) FillSelection();
  if (!Acceptable(currentCol, *t)) return false;
  SetCell(currentRow, currentCol, *t);
  if (after) *after = *t;
  return true;
}

bool TGridTable::Paste(int row, int col, std::string_view text) {
  if (!Acceptable(col, text) || row < 1 || row > RowCount()) return false;
  SetCell(row, col, std::string(text));
  return true;
}

bool TGridTable::AppendAfterLast(const std::vector<std::string>& words) {
  int last = RowCount();
  while (last > 0 && RowEmpty(last)) --last;
  // A row is appended only when the last filled row is the table's last row, and the limit can
  // refuse it.
  if (last + 1 > RowCount() && !AppendRow()) return false;
  ClearRow(last + 1);
  for (std::size_t c = 0; c < words.size() && c < columns_.size(); ++c) SetCell(last + 1, static_cast<int>(c + 1), words[c]);
  return true;
}

void TGridTable::FillSelection() {
  int top = std::clamp(std::min(selTop, selBottom), 1, RowCount());
  int bottom = std::clamp(std::max(selTop, selBottom), 1, RowCount());
  int left = std::clamp(std::min(selLeft, selRight), 1, ColumnCount());
  int right = std::clamp(std::max(selLeft, selRight), 1, ColumnCount());
  // The current row is the source and is skipped. With the caret in row 2 and rows 1..4, columns
  // 2..3 selected, rows 1, 3 and 4 take row 2's values in those columns.
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c)
      if (r != currentRow) SetCell(r, c, Cell(currentRow, c));
}

bool TGridTable::AppendRow() {
  // Every growth of the table goes through here, so the row limit holds.
  if (RowCount() >= rowLimit_) return false;
  rows_.emplace_back(columns_.size());
  return true;
}

bool TGridTable::KeyDown() {
  if (currentRow < RowCount()) {
    SetCurrent(currentRow + 1, currentCol);
    return true;
  }
  if (!AppendRow()) return false;
  SetCurrent(currentRow + 1, currentCol);
  return true;
}

bool TGridTable::KeyRight() {
  if (currentCol < ColumnCount()) {
    SetCurrent(currentRow, currentCol + 1);
    return true;
  }
  // In the last column of a middle row no row is appended; the caret wraps to column 1 of the next
  // row.
  if (currentRow == RowCount() && !AppendRow()) return false;
  SetCurrent(currentRow + 1, 1);
  return true;
}

bool TGridTable::InsertEmptyRow() {
  // A full table would lose its last row: refused instead.
  if (RowCount() >= rowLimit_) return false;
  // The new row goes above the current one, so the caret's unchanged index now points at it.
  rows_.insert(rows_.begin() + (currentRow - 1), std::vector<std::string>(columns_.size()));
  SetCurrent(currentRow, currentCol);
  return true;
}

bool TGridTable::InsertCopyRow() {
  if (!InsertEmptyRow()) return false;
  // After the insert, the empty row sits at index currentRow - 1 with the original just below it.
  // The original is copied up, which leaves the caret on the upper copy.
  rows_[static_cast<std::size_t>(currentRow - 1)] = rows_[static_cast<std::size_t>(currentRow)];
  return true;
}

void TGridTable::DeleteRow() {
  // The last row is cleared rather than erased, so the table never loses its final row; a one-row
  // table is just emptied.
  if (currentRow >= RowCount()) {
    ClearRow(RowCount());
  } else {
    rows_.erase(rows_.begin() + (currentRow - 1));
  }
  SetCurrent(std::min(currentRow, RowCount()), currentCol);
}

std::string CellErrorText(int row, int col, const std::string& text, bool notNumber, int min, int max) {
  std::string s = "Ячейка таблицы (строка " + std::to_string(row) + ", колонка " + std::to_string(col) +
                  ")\rсодержит недопустимое значение: \"" + text + "\"\r";
  if (notNumber) s += "которое невозможно преобразовать в число.\r";
  else s += "Допустимый диапазон значений: " + std::to_string(min) + ".." + std::to_string(max) + ".\r";
  s += "Дальнейшие действия:\rCancel - возврат к редактированию (рекомендуется);\rIgnore - обнулить данную ячейку и "
       "продолжить (на свой страх и риск).";
  return s;
}

bool TGridTable::ReadByte(int col, int row, std::uint8_t& target, TMessages& msgs) {
  const std::string& text = Cell(row, col);
  // The column is clamped only for the range lookup, so a bad column cannot index past columns_.
  // Cell already returns empty text for it, and empty text fails to parse.
  const TGridColumn& c = Column(std::clamp(col, 1, ColumnCount()));
  long long v = 0;
  bool number = ParseCell(text, v);
  // The 255 cap applies even when a column's 16-bit maximum is set higher.
  if (number && v >= c.minimum && v <= c.maximum && v <= 255) {
    target = static_cast<std::uint8_t>(v);
    return true;
  }
  // An out-of-range number zeroes the target; text that is not a number leaves it as it was.
  if (number) target = 0;
  SetCurrent(row, col);
  // Any answer other than kCancel lets the read go on with the target as set above.
  return msgs.AskCancelIgnore(CellErrorText(row, col, text, !number, c.minimum, c.maximum)) != kCancel;
}

bool TGridTable::ReadEntries(std::vector<std::vector<std::uint8_t>>& out, TMessages& msgs) {
  // Entries gather locally, so out is replaced only when every cell has been read.
  std::vector<std::vector<std::uint8_t>> got;
  for (int r = 1; r <= RowCount(); ++r) {
    if (RowEmpty(r)) continue;
    std::vector<std::uint8_t> e(columns_.size(), 0);
    for (int c = 1; c <= ColumnCount(); ++c)
      if (!ReadByte(c, r, e[static_cast<std::size_t>(c - 1)], msgs)) return false;
    got.push_back(std::move(e));
  }
  out = std::move(got);
  return true;
}

void TGridTable::ShowEntries(const std::vector<std::vector<std::uint8_t>>& entries) {
  // Clearing first makes SetRowCount build every row afresh at the current width.
  rows_.clear();
  // One row per entry plus an empty one: 3 entries give 4 rows. At the default limit, 255 entries
  // give 255 rows, and entries past the limit are dropped.
  SetRowCount(static_cast<int>(std::min<std::size_t>(entries.size() + 1, static_cast<std::size_t>(rowLimit_))));
  for (auto& r : rows_) std::fill(r.begin(), r.end(), std::string());
  for (std::size_t i = 0; i < entries.size() && i < rows_.size(); ++i)
    for (std::size_t c = 0; c < entries[i].size() && c < columns_.size(); ++c) rows_[i][c] = std::to_string(entries[i][c]);
  // The caret starts in column 2 when the table has one, otherwise in column 1.
  SetCurrent(1, std::min(2, ColumnCount()));
}

std::string TGridTable::ReadText(std::string_view raw) {
  // Checked before decoding. A failure here or in DecodeTextFile returns before rows_ is touched.
  if (raw.size() > kMaxTextFile) return "Файл таблицы больше 1 МБ: таблица не прочитана.";
  std::string text, why;
  if (!DecodeTextFile(raw, text, &why)) return "Файл таблицы не прочитан: " + why + ".";
  const std::string_view bytes = text;
  std::vector<std::vector<std::string>> rows;
  std::string message;
  std::size_t p = 0;
  while (p < bytes.size()) {
    std::size_t e = bytes.find('\n', p);
    // Lines end at LF and a trailing CR is dropped below, so CR LF and LF files read alike; a
    // final LF adds no empty line.
    std::string_view line = bytes.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p);
    p = e == std::string_view::npos ? bytes.size() : e + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Checked before each new line, so the message appears only when a line exists beyond the
    // limit.
    if (static_cast<int>(rows.size()) >= rowLimit_) {
      message = "Таблица вмещает не более " + std::to_string(rowLimit_) +
                " строк: остальные строки файла не прочитаны.";
      break;
    }
    const std::string cut = Utf8Left(line, kMaxLineChars);
    // line now views cut, so cut must stay alive until the row is built.
    line = cut;
    std::vector<std::string> row(columns_.size());
    std::size_t col = 0, q = 0;
    while (q < line.size() && col < columns_.size()) {
      while (q < line.size() && line[q] == '\t') ++q;
      if (q == line.size()) break;
      std::size_t w = line.find('\t', q);
      if (w == std::string_view::npos) w = line.size();
      row[col++] = std::string(line.substr(q, w - q));
      q = w;
    }
    rows.push_back(std::move(row));
  }
  // An empty file still leaves one empty row.
  if (rows.empty()) rows.emplace_back(columns_.size());
  rows_ = std::move(rows);
  SetCurrent(1, currentCol);
  return message;
}

std::string TGridTable::WriteText(bool* lossless) const {
  std::string out;
  for (const auto& r : rows_) {
    // Every cell is followed by a tab, even the last: cells "1", "2" and "" are written as 1, tab,
    // 2, tab, tab, CR LF.
    for (const auto& c : r) out += Utf8ToCp1251(c, lossless) + "\t";
    out += "\r\n";
  }
  return out;
}

std::string TGridTable::LoadFile(const std::string& path) {
  std::string bytes, err;
  // The limit is one byte over kMaxTextFile, so a file of exactly that length is read and ReadText
  // reports it with its own message; larger files stop in ReadWholeFile.
  if (!ReadWholeFile(path, bytes, &err, kMaxTextFile + 1)) return err;
  return ReadText(bytes);
}

std::string TGridTable::SaveFile(const std::string& path) const {
  std::string err;
  bool lossless = true;
  std::string text = WriteText(&lossless);
  // Nothing is written when any cell holds a character that cp1251 lacks; the message names those
  // characters, gathered from every cell.
  if (!lossless) {
    std::string bad;
    for (const auto& r : rows_)
      for (const auto& c : r) bad += CharsOutsideCp1251(c);
    return "Таблица не записана: символов «" + CharsOutsideCp1251(bad) + "» нет в кодировке cp1251. Исправьте ячейки.";
  }
  if (!WriteFileAtomic(path, text, &err)) return err;
  return {};
}

std::string DefaultTableFileName(const std::string& folder, int year, int month, int day) {
  char buf[32];
  // %04d pads the year to four digits, and %02d pads the month and the day to two.
  std::snprintf(buf, sizeof buf, "_%04d_%02d_%02d.txt", year, month, day);
  std::string f = folder;
  // A slash is added only to a non-empty folder that lacks one; an empty folder gives the bare
  // name.
  if (!f.empty() && f.back() != '/') f += '/';
  return f + buf;
}

}  // namespace t32
