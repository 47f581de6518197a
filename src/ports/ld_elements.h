// The relay-ladder diagram of the discrete logic port: contacts, coils, shunts (groups of
// parallel branches), lines and tasks (one rung each), with their layout on a grid of cells and
// their image sections. Only the order and nesting of elements reach the controller; columns
// and rows exist for drawing and editing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/params.h"

namespace t32 {

class TConfig;
class TMessages;
class TLine;
class TStack;
class TLD;

enum class TLDKind { Contact, Coil, Shunt, Line };

// Cell and element state bits.
enum : std::uint8_t { kLDSelected = 1, kLDHover = 2 };

// The controller keeps column and row of an element in 8-bit fields: a task may not grow
// past this many cells either way.
constexpr int kLDMaxCells = 255;
// Shunts nested deeper than this in an image are not read (a hostile image could otherwise
// exhaust the stack).
constexpr int kLDMaxDepth = 32;

// The layout stores a field only when its value changes: laying out a large diagram again after
// an edit then reads the elements that kept their place without dirtying their memory.
template <class T>
inline void SetIfChanged(T& field, T value) {
  if (field != value) field = value;
}

// Elements and tasks come from a pool of their own: the elements of a diagram lie side by side
// in the order they were made, which is the order reading and the layout walk them, away from
// the heap's other blocks. Freed places are reused by the next element of the same size; the
// pool keeps its memory for the program's lifetime.
void* LDPoolGet(std::size_t n);
void LDPoolPut(void* p, std::size_t n) noexcept;

class TBaseLD {
 public:
  static void* operator new(std::size_t n) { return LDPoolGet(n); }
  static void operator delete(void* p, std::size_t n) noexcept { LDPoolPut(p, n); }
  virtual ~TBaseLD() = default;
  virtual TLDKind Kind() const = 0;
  bool IsContact() const { return Kind() == TLDKind::Contact; }

  // The layout reads and writes little but these four; they stand first, next to the table of
  // virtual functions, so laying out an element touches one cache line of it.
  int col = 0, row = 0;
  int width = 1, height = 1;
  TBaseLD* parent = nullptr;
  std::uint8_t version = 1;
  bool topLine = false;
  std::uint8_t state = 0;
  // The element's section as read when its layout is newer than this version reads (its
  // children included): written back unchanged in its place.
  std::vector<std::uint8_t> kept;

  bool Selected() const { return state & kLDSelected; }
  bool Holds(int c, int r) const { return c >= col && c < col + width && r >= row && r < row + height; }
  // The line holding this contact or shunt.
  TLine* ParentLine() const;

  virtual void SaveToImage(TConfig& c) const = 0;
  virtual void Measure() = 0;
  virtual void PlaceColumn(int column, int minWidth) = 0;
  virtual void PlaceRow(int r) = 0;
  virtual void Hover(int c, int r) = 0;
  // mode 0 clears, 2 sets, 3 toggles at the cell; the contact or coil there reports itself.
  virtual void Select(int mode, int c, int r, TLD*& current) = 0;
  virtual void ToggleInversion() = 0;
  // keep: an exact copy (signals, inversion, sequence numbers); else a fresh arrangement.
  virtual std::unique_ptr<TBaseLD> Clone(TBaseLD* newParent, bool keep) const = 0;
  virtual void ForEachContact(const std::function<void(TLD&)>& fn) = 0;
};

// A contact (reads one ТС signal) and, through TOutLD, a coil.
class TLD : public TBaseLD {
 public:
  TLDKind Kind() const override { return TLDKind::Contact; }
  std::uint32_t sequence = 0;
  std::uint16_t signalIndex = kNoIndex;  // as last written or read
  // Storage index written as key 41 (kNoIndex without a signal in the storage).
  mutable std::uint16_t written = kNoIndex;
  std::uint8_t inversion = 0;
  bool indexRead = false;  // key 41 was present when read
  TParamRef signal;        // contact: the row read, held

  void SaveToImage(TConfig& c) const override;
  void Measure() override {
    SetIfChanged(width, 1);
    SetIfChanged(height, 1);
  }
  void PlaceColumn(int column, int) override { SetIfChanged(col, column); }
  void PlaceRow(int r) override { SetIfChanged(row, r); }
  void Hover(int c, int r) override;
  void Select(int mode, int c, int r, TLD*& current) override;
  void ToggleInversion() override;
  std::unique_ptr<TBaseLD> Clone(TBaseLD* newParent, bool keep) const override;
  void ForEachContact(const std::function<void(TLD&)>& fn) override { fn(*this); }
};

class TOutLD : public TLD {
 public:
  TLDKind Kind() const override { return TLDKind::Coil; }
  TParam* row = nullptr;  // the task's row of the port's table (not held)
  void ForEachContact(const std::function<void(TLD&)>&) override {}
};

class TLine : public TBaseLD {
 public:
  TLDKind Kind() const override { return TLDKind::Line; }
  std::vector<std::unique_ptr<TBaseLD>> elements;
  std::vector<std::uint8_t> cells;  // per cell of the width; only grows
  // Sections read behind the elements the line counts: the controller passes over them; they
  // are written back unchanged behind the counted ones.
  std::vector<std::uint8_t> trailing;

  void SetWidth(int w);
  void SaveToImage(TConfig& c) const override;
  void Measure() override;  // a branch
  void PlaceColumn(int column, int minWidth) override;  // a branch
  void PlaceRow(int r) override;
  void Hover(int c, int r) override;
  void Select(int mode, int c, int r, TLD*& current) override;
  void ToggleInversion() override;
  std::unique_ptr<TBaseLD> Clone(TBaseLD* newParent, bool keep) const override;
  void ForEachContact(const std::function<void(TLD&)>& fn) override;

  // The enclosing shunt of a branch (none for a top line).
  TStack* Shunt() const;
  // Nesting: 0 for the top line.
  int Depth() const;
  // Contact mode: inserts a new contact at the cell; false when the cell takes none.
  TLD* InsertContact(int c, int r);
  // Where a contact put at the cell would go: the innermost line whose own row holds the cell,
  // and the position in its elements (in front of the contact at the cell, or of the first
  // element right of it). None when the cell takes no contact.
  TLine* InsertionPoint(int c, int r, std::size_t& pos);
  // The contact at the cell, inside shunts too.
  TLD* ContactAt(int c, int r) const;
  // Removes selected contacts; cleans shunts (drops empty branches, dissolves single ones).
  void CleanSelected();
};

class TStack : public TBaseLD {
 public:
  TLDKind Kind() const override { return TLDKind::Shunt; }
  std::vector<std::unique_ptr<TLine>> branches;

  TLine* AddBranch();
  void SaveToImage(TConfig& c) const override;
  void Measure() override;
  void PlaceColumn(int column, int minWidth) override;
  void PlaceRow(int r) override;
  void Hover(int c, int r) override;
  void Select(int mode, int c, int r, TLD*& current) override;
  void ToggleInversion() override;
  std::unique_ptr<TBaseLD> Clone(TBaseLD* newParent, bool keep) const override;
  void ForEachContact(const std::function<void(TLD&)>& fn) override;
};

class TTaskLD {
 public:
  static void* operator new(std::size_t n) { return LDPoolGet(n); }
  static void operator delete(void* p, std::size_t n) noexcept { LDPoolPut(p, n); }
  explicit TTaskLD(int coilColumn);
  std::uint8_t version = 1;
  std::vector<std::uint8_t> kept;  // as TBaseLD::kept, for a task of a newer layout
  int row = 0;
  int height = 1;
  std::unique_ptr<TOutLD> coil;
  std::unique_ptr<TLine> line;
  int topEnd = 0;  // column behind the top line's last element, as the first pass left it

  void SaveToImage(TConfig& c) const;
  // Top line layout, first pass; returns the width the task needs (line width + 1).
  int MeasureTop();
  // Second pass: gaps kept, everything left of the coil, which stands at column minWidth. The
  // first pass left the top line's elements in order, so only the line and the coil move.
  void PlaceTop(int minWidth);
  int Contacts() const;
  // A copy of the arrangement (fresh contacts) or an exact copy (keep).
  std::unique_ptr<TTaskLD> Clone(bool keep) const;
};

// Reading sections of the diagram: messages go to `msgs`; `seq` gives new sequence numbers.
struct TLDReadContext {
  TMessages* msgs = nullptr;
  // What was kept as read (an element of a newer layout), said once after reading.
  std::function<void(const std::string&)> note;
  std::function<std::uint32_t()> nextSequence;
  bool tooDeep = false;
};
// Reads a task section (Pos just behind its head, `end` the end of its section).
void ReadTask(TConfig& c, std::int32_t end, TTaskLD& task, TLDReadContext& ctx);

// Text of a line: series with " & ", parallel branches "(a | b)", "!" for inversion, a contact
// as "ТС_<index> \"name\"" or "?" without a signal. indexOf gives a row's storage index.
std::string LineText(const TLine& line, const std::function<int(TLD&)>& indexOf);

}  // namespace t32
