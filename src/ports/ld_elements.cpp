/*
 * Builds the ladder-logic diagram out of four kinds of element. Contacts (TLD) stand in lines
 * (TLine, elements in series); shunts (TStack) hold parallel branch lines; a task (TTaskLD) pairs
 * an output coil with one top line. Reading walks the nested sections (225 contact, 226 line, 227
 * shunt, 228 task) through Children and VersionOk. A section that is damaged or of a newer version
 * is stored as raw bytes and written back unchanged. Layout runs in two passes: Measure computes
 * widths and heights bottom-up, then PlaceColumn and PlaceRow assign grid cells top-down, and
 * hover, selection, insertion and deletion work on those cells.
 */
#include "ports/ld_elements.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>

#include "model/config.h"
#include "model/messages.h"
#include "platform/process.h"


// Under the address sanitizer elements come from the ordinary heap, so that a freed element
// still counts as freed there.
#if defined(__SANITIZE_ADDRESS__)
#define T32_LD_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
// The memory sanitizer turns the pool off as well.
#define T32_LD_POOL 0
#endif
#endif
#ifndef T32_LD_POOL
#define T32_LD_POOL 1
#endif

namespace t32 {

namespace {

#if T32_LD_POOL
// Blocks grow from 64 KiB to 2 MiB. A large diagram thus fills 2 MiB blocks, aligned so that
// the system may back each with one huge page: its layout then walks tens of megabytes without
// a miss of the address translation cache every few elements.
class TLDPool {
 public:
  // Every size is rounded up to a multiple of 16, and size n uses free list n / 16.
  static constexpr std::size_t kAlign = 16;
  // Rounded sizes up to 256 bytes come from the pool, so free_ needs 17 slots.
  static constexpr std::size_t kLargest = 256;  // larger requests go to the heap
  // Block sizes double from 64 KiB, through 128 KiB and so on, up to 2 MiB, and then stay at 2
  // MiB.
  static constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
  static constexpr std::size_t kLastBlock = std::size_t{2} << 20;

  // Takes a freed chunk of the same size class first and otherwise cuts the chunk from the current
  // block. For example, n = 40 rounds to 48 and uses list 3.
  void* Get(std::size_t n) {
    n = Rounded(n);
    if (n > kLargest) return ::operator new(n);
    std::lock_guard<std::mutex> lock(mutex_);
    void*& head = free_[n / kAlign];
    if (head) {
      void* p = head;
      head = *static_cast<void**>(p);
      return p;
    }
    // next_ and end_ both start as null, so the first small request always opens a block.
    if (static_cast<std::size_t>(end_ - next_) < n) NewBlock();
    void* p = next_;
    next_ += n;
    return p;
  }

  // n must be the size that was passed to Get, so the chunk goes back to the list it came from.
  // Pooled memory is reused but never handed back to the system.
  void Put(void* p, std::size_t n) noexcept {
    if (!p) return;
    n = Rounded(n);
    if (n > kLargest) {
      ::operator delete(p);
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    void*& head = free_[n / kAlign];
    *static_cast<void**>(p) = head;
    head = p;
  }

 private:
  // 1 → 16, 16 → 16, 17 → 32.
  static std::size_t Rounded(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

  // Only 2 MiB blocks are aligned to their own size and given the huge-page hint; smaller blocks
  // come from plain new.
  void NewBlock() {
    // The tail of the old block is left unused: at most kLargest bytes per block.
    std::size_t size = blockSize_;
    void* b = size == kLastBlock ? ::operator new(size, std::align_val_t{kLastBlock}) : ::operator new(size);
    if (size == kLastBlock) platform::HintHugePages(b, size);
    next_ = static_cast<char*>(b);
    end_ = next_ + size;
    blockSize_ = std::min(blockSize_ * 2, kLastBlock);
  }

  // Get and Put lock this mutex, so threads can share one pool.
  std::mutex mutex_;
  // The head of a singly linked list of freed chunks for each size class.
  std::array<void*, kLargest / kAlign + 1> free_{};
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t blockSize_ = kFirstBlock;
};

// Never destroyed: elements held by static objects may be freed after the end of main.
TLDPool& Pool() {
  static TLDPool* pool = new TLDPool;
  return *pool;
}
#endif

// Opens a section and writes key 48 = 1, the only layout version VersionOk reads without keeping
// the section raw.
void Head(TConfig& c, std::uint16_t code) {
  c.BeginSection(code);
  c.PutU8(48, 1);
}
// The section code is the little-endian word at bytes 2–3 of the head. It is −1 when the head lies
// outside the image.
int CodeAt(const TConfig& c, std::int32_t at) {
  const auto& img = c.Image();
  if (at < 0 || static_cast<std::size_t>(at) + 4 > img.size()) return -1;
  return img[static_cast<std::size_t>(at) + 2] | (img[static_cast<std::size_t>(at) + 3] << 8);
}
// Walks the child sections inside [Pos, end): fn(code, childEnd) with Pos just behind the
// child's head; Pos is put behind the child whatever fn read. At most `count` children of the
// accepted codes are taken (fn returns whether it took the section).
template <class Fn>
void Children(TConfig& c, std::int32_t end, int count, Fn fn) {
  // Only accepted children count towards `count`; rejected ones are skipped and the scan goes on
  // until `end`.
  int taken = 0;
  while (taken < count) {
    std::int32_t at = c.FindSection();
    if (at < 0 || at >= end) break;
    // The child's end is cut to the parent's, so a child length that reaches too far cannot carry
    // reading past the parent.
    std::int32_t childEnd = std::min(end, c.SectionEnd(at));
    c.Pos = at + 8;
    if (fn(CodeAt(c, at), childEnd)) ++taken;
    c.Pos = childEnd;
  }
}
void Say(TLDReadContext& ctx, const char* text) {
  if (ctx.msgs) ctx.msgs->ShowError(text);
}
// Pos is just behind the element's head. A newer layout, or entries that do not run cleanly to
// the section's first nested section (an entry head or length damaged), keep the whole
// section in `kept`. A damaged entry must be told by the section's own length, not by where
// the section stands: once kept, it stands inside the port's own writing, and the next read
// has to keep it again rather than take what the entry hides as absent.
bool VersionOk(const TConfig& c, TLDReadContext& ctx, const char* element, std::vector<std::uint8_t>& kept) {
  // A section without key 48 counts as version 1.
  std::uint8_t v = 1;
  const bool damaged = !c.EntriesSound(c.Pos);
  // A bare head has no key 48: the entries behind it are its parent's.
  const bool bare = c.SectionEnd(c.Pos - 8) <= c.Pos;
  if (damaged || (!bare && c.GetU8(48, v) && v > 1)) {
    // The kept bytes include the 8-byte head, so SaveToImage can write them back in place of the
    // element. The element's other fields keep their defaults.
    kept = c.SectionBytes(c.Pos - 8);
    const std::string what = std::string(damaged ? "Повреждена запись раздела " : "Новая версия ") + element +
                             ": элемент сохраняется без изменений";
    // The note callback is used when present; otherwise a message box shows the text.
    if (ctx.note)
      ctx.note(what);
    else
      Say(ctx, what.c_str());
    return false;
  }
  return true;
}
void ReadLine(TConfig& c, std::int32_t end, TLine& line, TLDReadContext& ctx, int depth);

void ReadContact(TConfig& c, TLD& e, TLDReadContext& ctx) {
  if (!VersionOk(c, ctx, "LD", e.kept)) return;
  std::uint8_t inv = 0;
  // Any non-zero value is stored as 1. indexRead records whether key 41 was present.
  if (c.GetU8(43, inv)) e.inversion = inv ? 1 : 0;
  e.indexRead = c.GetU16(41, e.signalIndex);
}

void ReadShunt(TConfig& c, std::int32_t end, TStack& s, TLDReadContext& ctx, int depth) {
  if (!VersionOk(c, ctx, "StackLD", s.kept)) return;
  std::uint16_t n = 0;
  c.GetU16(20, n);
  // Each counted 226 child becomes a new branch; other codes neither count nor build anything.
  Children(c, end, n, [&](int code, std::int32_t childEnd) {
    if (code != 226) return false;
    ReadLine(c, childEnd, *s.AddBranch(), ctx, depth);
    return true;
  });
}

void ReadLine(TConfig& c, std::int32_t end, TLine& line, TLDReadContext& ctx, int depth) {
  if (!VersionOk(c, ctx, "LineLD", line.kept)) return;
  std::uint16_t n = 0;
  c.GetU16(20, n);
  Children(c, end, n, [&](int code, std::int32_t childEnd) {
    if (code == 225) {
      // A new contact takes the line's cell for now; its real place is set by the later layout
      // passes.
      auto e = std::make_unique<TLD>();
      e->parent = &line;
      e->col = line.col;
      e->row = line.row;
      e->sequence = ctx.nextSequence ? ctx.nextSequence() : 0;
      ReadContact(c, *e, ctx);
      line.elements.push_back(std::move(e));
      return true;
    }
    if (code == 227) {
      // A shunt at the depth limit counts towards the line's total, but nothing of it is added.
      // The tooDeep flag limits the message to once per read context.
      if (depth >= kLDMaxDepth) {
        if (!ctx.tooDeep && ctx.msgs)
          ctx.msgs->ShowError("Схема дискретной логики: шунты вложены глубже " + std::to_string(kLDMaxDepth) +
                              " уровней, вложенные глубже не прочитаны.");
        ctx.tooDeep = true;
        return true;
      }
      auto s = std::make_unique<TStack>();
      s->parent = &line;
      s->col = line.col;
      s->row = line.row;
      TStack* sp = s.get();
      // The shunt joins the line before it is read, so a kept (raw) shunt still keeps its place;
      // sp stays valid because the object itself does not move.
      line.elements.push_back(std::move(s));
      ReadShunt(c, childEnd, *sp, ctx, depth + 1);
      return true;
    }
    return true;  // another code counts and is passed over
  });
  // Elements past the line's count are not read (the controller takes as many as it says).
  // They are kept as they stood behind the counted ones.
  int more = 0;
  // Sections left inside the line after the counted ones are appended raw to `trailing`. For
  // example, a count of 2 with three contacts present puts the third there, and TLine::SaveToImage
  // writes it back after the two.
  for (std::int32_t at = c.FindSection(); at >= 0 && at < end; at = c.FindSection()) {
    ++more;
    std::vector<std::uint8_t> b = c.SectionBytes(at);
    line.trailing.insert(line.trailing.end(), b.begin(), b.end());
    c.Pos = std::min(end, c.SectionEnd(at));
  }
  if (more) {
    const std::string what = "в линии записано элементов: " + std::to_string(n) + ", за ними ещё " +
                             std::to_string(more) + "; они сохраняются без изменений за учтёнными";
    if (ctx.note)
      ctx.note(what);
    else
      Say(ctx, what.c_str());
  }
}
}  // namespace

void* LDPoolGet(std::size_t n) {
#if T32_LD_POOL
  return Pool().Get(n);
#else
  return ::operator new(n);
#endif
}

void LDPoolPut(void* p, std::size_t n) noexcept {
#if T32_LD_POOL
  Pool().Put(p, n);
#else
  (void)n;
  ::operator delete(p);
#endif
}

// The coil and line objects already exist from the task's constructor; reading only fills them.
void ReadTask(TConfig& c, std::int32_t end, TTaskLD& task, TLDReadContext& ctx) {
  if (!VersionOk(c, ctx, "TaskLD", task.kept)) return;
  bool coil = false, line = false;
  // Only the first 225 and the first 226 child count; repeats are rejected, so the scan runs until
  // both are found or `end` is reached.
  Children(c, end, 2, [&](int code, std::int32_t childEnd) {
    if (code == 225 && !coil) {
      ReadContact(c, *task.coil, ctx);
      // Sets the flag and returns true in one step.
      return coil = true;
    }
    if (code == 226 && !line) {
      ReadLine(c, childEnd, *task.line, ctx, 0);
      return line = true;
    }
    return false;
  });
}

// --- base ----------------------------------------------------------------------------------
TLine* TBaseLD::ParentLine() const { return dynamic_cast<TLine*>(parent); }

// --- contact -------------------------------------------------------------------------------
void TLD::SaveToImage(TConfig& c) const {
  // A kept element writes only its raw bytes, so changes to its fields are not saved.
  if (!kept.empty()) {
    c.PutBytes(kept);
    return;
  }
  std::int32_t s = c.Pos;
  Head(c, 225);
  c.PutU8(43, inversion ? 1 : 0);
  // Key 41 is written from `written`, while reading fills signalIndex from the same key.
  c.PutU16(41, written);
  c.EndSection(s);
}

void TLD::Hover(int c, int r) {
  // Sets the hover bit on the contact under the cursor and clears it on every other contact.
  state = static_cast<std::uint8_t>(c == col && r == row ? state | kLDHover : state & ~kLDHover);
}

void TLD::Select(int mode, int c, int r, TLD*& current) {
  // Mode 0 clears every state bit on every contact. Modes 2 (set) and 3 (toggle) act only on the
  // contact at (c, r), and `current` then points to it if it is selected, or is set to null if
  // not.
  if (mode == 0) {
    state = 0;
    return;
  }
  if (c != col || r != row) return;
  if (mode == 2) state |= kLDSelected;
  else if (mode == 3) state ^= kLDSelected;
  current = Selected() ? this : nullptr;
}

void TLD::ToggleInversion() {
  if (Selected()) inversion ^= 1;
}

// keep = false gives a blank contact on the same cell, with no signal, inversion or kept bytes;
// the state bits are never copied.
std::unique_ptr<TBaseLD> TLD::Clone(TBaseLD* newParent, bool keep) const {
  auto e = std::make_unique<TLD>();
  e->parent = newParent;
  e->col = col;
  e->row = row;
  if (keep) {
    e->kept = kept;
    e->sequence = sequence;
    e->inversion = inversion;
    e->signal = signal;
    e->signalIndex = signalIndex;
  }
  return e;
}

// --- line ----------------------------------------------------------------------------------
void TLine::SetWidth(int w) {
  SetIfChanged(width, w);
  // cells only grows, so lowering the width leaves extra cells in place; a width of 0 or less
  // leaves them unchanged.
  if (w > 0 && cells.size() < static_cast<std::size_t>(w)) cells.resize(static_cast<std::size_t>(w), 0);
}

void TLine::SaveToImage(TConfig& c) const {
  if (!kept.empty()) {
    c.PutBytes(kept);
    return;
  }
  std::int32_t s = c.Pos;
  Head(c, 226);
  // At most 0xFFFF elements are counted and written; `trailing` follows them unchanged.
  c.PutU16(20, static_cast<std::uint16_t>(std::min<std::size_t>(elements.size(), 0xFFFF)));
  for (std::size_t i = 0; i < elements.size() && i < 0xFFFF; ++i) elements[i]->SaveToImage(c);
  c.PutBytes(trailing);
  c.EndSection(s);
}

// Width is the sum of the element widths and height the largest element height, at least 1.
// Contacts of width 1 and 1 beside a 3×2 shunt give 5×2.
void TLine::Measure() {
  int w = 0, h = 1;
  const std::size_t n = elements.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Elements lie apart on the heap: asking for the next one while this one is measured keeps
    // large diagrams from waiting on memory one element at a time.
    if (i + 1 < n) __builtin_prefetch(elements[i + 1].get());
    auto& e = elements[i];
    e->Measure();
    w += e->width;
    h = std::max(h, e->height);
  }
  SetWidth(w);
  SetIfChanged(height, h);
}

void TLine::PlaceColumn(int column, int minWidth) {
  SetIfChanged(col, column);
  int c = column;
  for (auto& e : elements) {
    e->PlaceColumn(c, 0);
    c += e->width;
  }
  // minWidth lets a branch stretch to its shunt's width even when its own elements are narrower.
  SetWidth(std::max(c - column, minWidth));
}

void TLine::PlaceRow(int r) {
  SetIfChanged(row, r);
  for (auto& e : elements) e->PlaceRow(r);
}

void TLine::Hover(int c, int r) {
  // Hover bits are cleared on all cells first, so at most one cell of this line stays marked.
  for (auto& s : cells) s &= static_cast<std::uint8_t>(~kLDHover);
  for (auto& e : elements) e->Hover(c, r);
  if (r == row && c >= col && c < col + width && static_cast<std::size_t>(c - col) < cells.size())
    cells[static_cast<std::size_t>(c - col)] |= kLDHover;
}

void TLine::Select(int mode, int c, int r, TLD*& current) {
  // Mode 0 clears the whole subtree wherever the cursor is; other modes act only when the cell
  // lies inside this line.
  if (mode == 0) {
    for (auto& e : elements) e->Select(0, c, r, current);
    std::fill(cells.begin(), cells.end(), 0);
    state = 0;
    return;
  }
  if (!Holds(c, r)) return;
  for (auto& e : elements) e->Select(mode, c, r, current);
  if (r == row && static_cast<std::size_t>(c - col) < cells.size()) {
    auto& s = cells[static_cast<std::size_t>(c - col)];
    if (mode == 2) s |= kLDSelected;
    else if (mode == 3) s ^= kLDSelected;
  }
}

void TLine::ToggleInversion() {
  for (auto& e : elements) e->ToggleInversion();
}

std::unique_ptr<TBaseLD> TLine::Clone(TBaseLD* newParent, bool keep) const {
  auto l = std::make_unique<TLine>();
  l->parent = newParent;
  l->topLine = topLine;
  l->col = col;
  l->row = row;
  l->height = height;
  l->SetWidth(width);
  // Cells are rebuilt as zeros by SetWidth, so selection and hover are never copied.
  if (keep) l->kept = kept, l->trailing = trailing;
  for (auto& e : elements) l->elements.push_back(e->Clone(l.get(), keep));
  return l;
}

void TLine::ForEachContact(const std::function<void(TLD&)>& fn) {
  for (auto& e : elements) e->ForEachContact(fn);
}

// A top line's parent is the coil, so it has no shunt.
TStack* TLine::Shunt() const { return topLine ? nullptr : dynamic_cast<TStack*>(parent); }

// Counts the shunts around this line: a branch of a shunt that stands in the top line gives 1.
int TLine::Depth() const {
  int d = 0;
  for (const TLine* l = this; l && l->Shunt(); l = l->Shunt()->ParentLine()) ++d;
  return d;
}

// Branches of a shunt that holds the cell are searched first, so the deepest line wins. Otherwise
// pos is the index of the contact on that cell, or of the first element to its right, or the end.
// With contacts at columns 0, 1 and 2 and a click on column 1, pos = 1.
TLine* TLine::InsertionPoint(int c, int r, std::size_t& pos) {
  if (!Holds(c, r)) return nullptr;
  std::size_t at = elements.size();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    TBaseLD* e = elements[i].get();
    if (e->Kind() == TLDKind::Shunt && e->Holds(c, r)) {
      for (auto& b : static_cast<TStack*>(e)->branches)
        if (TLine* got = b->InsertionPoint(c, r, pos)) return got;
    }
    if (e->IsContact() && e->col == c && e->row == r) {
      at = i;
      break;
    }
    if (e->col > c) {
      at = i;
      break;
    }
  }
  // A cell on another row that no branch took does not belong to this line.
  if (r != row) return nullptr;
  pos = at;
  return this;
}

// The new contact goes before the one already on that cell. Later elements keep their columns
// until the next Measure and Place.
TLD* TLine::InsertContact(int c, int r) {
  std::size_t pos = 0;
  TLine* l = InsertionPoint(c, r, pos);
  if (!l) return nullptr;
  auto n = std::make_unique<TLD>();
  n->parent = l;
  n->col = c;
  n->row = l->row;
  TLD* p = n.get();
  l->elements.insert(l->elements.begin() + static_cast<std::ptrdiff_t>(pos), std::move(n));
  return p;
}

// The first element that holds the cell decides the result: a shunt with no contact there gives
// null, without checking later elements.
TLD* TLine::ContactAt(int c, int r) const {
  if (!Holds(c, r)) return nullptr;
  for (auto& e : elements) {
    if (!e->Holds(c, r)) continue;
    if (e->IsContact()) return static_cast<TLD*>(e.get());
    for (auto& b : static_cast<TStack*>(e.get())->branches)
      if (TLD* got = b->ContactAt(c, r)) return got;
    return nullptr;
  }
  return nullptr;
}

// Drops selected contacts, cleans every branch and removes branches that end up empty. A shunt
// left with no branches is dropped, and one left with a single branch is dissolved into this line.
// For example, (A | B) with B selected becomes A in the shunt's place.
void TLine::CleanSelected() {
  std::vector<std::unique_ptr<TBaseLD>> kept;
  kept.reserve(elements.size());
  for (auto& e : elements) {
    if (e->IsContact()) {
      if (!e->Selected()) kept.push_back(std::move(e));
      continue;
    }
    auto* s = static_cast<TStack*>(e.get());
    for (auto& b : s->branches) b->CleanSelected();
    s->branches.erase(std::remove_if(s->branches.begin(), s->branches.end(),
                                     [](const std::unique_ptr<TLine>& b) { return b->elements.empty(); }),
                      s->branches.end());
    if (s->branches.size() == 1) {
      for (auto& x : s->branches[0]->elements) {
        // The moved elements keep their old cells until the next layout pass.
        x->parent = this;
        kept.push_back(std::move(x));
      }
    } else if (!s->branches.empty()) {
      kept.push_back(std::move(e));
    }
  }
  elements = std::move(kept);
}

// --- shunt ---------------------------------------------------------------------------------
TLine* TStack::AddBranch() {
  auto l = std::make_unique<TLine>();
  l->parent = this;
  l->col = col;
  l->row = row;
  l->SetWidth(width);
  TLine* p = l.get();
  branches.push_back(std::move(l));
  // Stacks all branches again from the shunt's row and recomputes its height.
  PlaceRow(row);
  return p;
}

void TStack::SaveToImage(TConfig& c) const {
  if (!kept.empty()) {
    c.PutBytes(kept);
    return;
  }
  std::int32_t s = c.Pos;
  Head(c, 227);
  c.PutU16(20, static_cast<std::uint16_t>(std::min<std::size_t>(branches.size(), 0xFFFF)));
  for (std::size_t i = 0; i < branches.size() && i < 0xFFFF; ++i) branches[i]->SaveToImage(c);
  c.EndSection(s);
}

// Width is the widest branch and height the sum of branch heights, both at least 1. Branches of
// 2×1 and 3×2 give 3×3.
void TStack::Measure() {
  int w = 0, h = 0;
  for (auto& b : branches) {
    b->Measure();
    w = std::max(w, b->width);
    h += b->height;
  }
  SetIfChanged(width, std::max(w, 1));
  SetIfChanged(height, std::max(h, 1));
  // Placing the branches is left to the enclosing line's PlaceColumn and PlaceRow, which
  // reach every nested shunt once; doing it here as well would walk nested shunts repeatedly.
}

void TStack::PlaceColumn(int column, int) {
  SetIfChanged(col, column);
  // Every branch starts at the shunt's column and is stretched to the shunt's width.
  for (auto& b : branches) b->PlaceColumn(column, width);
}

// Branches are stacked downward from r in order, and the height is recomputed from where the last
// one ends.
void TStack::PlaceRow(int r) {
  SetIfChanged(row, r);
  int y = r;
  for (auto& b : branches) {
    b->PlaceRow(y);
    y += b->height;
  }
  SetIfChanged(height, std::max(y - r, 1));
}

void TStack::Hover(int c, int r) {
  for (auto& b : branches) b->Hover(c, r);
}

void TStack::Select(int mode, int c, int r, TLD*& current) {
  for (auto& b : branches) b->Select(mode, c, r, current);
}

void TStack::ToggleInversion() {
  for (auto& b : branches) b->ToggleInversion();
}

std::unique_ptr<TBaseLD> TStack::Clone(TBaseLD* newParent, bool keep) const {
  auto s = std::make_unique<TStack>();
  s->parent = newParent;
  s->col = col;
  s->row = row;
  s->width = width;
  s->height = height;
  if (keep) s->kept = kept;
  for (auto& b : branches) {
    auto nb = b->Clone(s.get(), keep);
    s->branches.push_back(std::unique_ptr<TLine>(static_cast<TLine*>(nb.release())));
  }
  return s;
}

void TStack::ForEachContact(const std::function<void(TLD&)>& fn) {
  for (auto& b : branches) b->ForEachContact(fn);
}

// --- task ----------------------------------------------------------------------------------
TTaskLD::TTaskLD(int coilColumn) : coil(std::make_unique<TOutLD>()), line(std::make_unique<TLine>()) {
  coil->col = coilColumn;
  line->parent = coil.get();
  line->topLine = true;
  line->col = 0;
  line->row = 0;
  line->SetWidth(coilColumn);
}

void TTaskLD::SaveToImage(TConfig& c) const {
  if (!kept.empty()) {
    c.PutBytes(kept);
    return;
  }
  std::int32_t s = c.Pos;
  Head(c, 228);
  // The coil is written before the line, and ReadTask takes the first 225 and the first 226 child.
  coil->SaveToImage(c);
  line->SaveToImage(c);
  c.EndSection(s);
}

// Lays the top line out on row 0. An element that stands further right than the running column
// keeps its column, so gaps are kept. For example, width-1 contacts at columns 0 and 3 give a = 1,
// then 4, so topEnd = 4.
int TTaskLD::MeasureTop() {
  TLine& l = *line;
  int h = 1, a = 0;
  const std::size_t n = l.elements.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n) __builtin_prefetch(l.elements[i + 1].get());
    auto& e = l.elements[i];
    a = std::max(a, e->col);
    e->Measure();
    e->PlaceColumn(a, 0);
    e->PlaceRow(0);
    a += e->width;
    h = std::max(h, e->height);
  }
  SetIfChanged(l.height, h);
  SetIfChanged(topEnd, a);
  // The line only widens here, and the coil is then pushed to at least the line's width.
  if (a > l.width) l.SetWidth(a);
  SetIfChanged(height, h);
  SetIfChanged(coil->col, std::max(coil->col, l.width));
  // The column count including the coil.
  return l.width + 1;
}

void TTaskLD::PlaceTop(int minWidth) {
  TLine& l = *line;
  // The widest of the line's own width, topEnd, minWidth and the coil column; the coil then stands
  // at or beyond the line's end.
  l.SetWidth(std::max({l.width, topEnd, minWidth, coil->col}));
  SetIfChanged(coil->col, std::max(coil->col, l.width));
}

int TTaskLD::Contacts() const {
  int n = 0;
  // Counts contacts in the line and its shunts only; the coil is not counted.
  line->ForEachContact([&](TLD&) { ++n; });
  return n;
}

std::unique_ptr<TTaskLD> TTaskLD::Clone(bool keep) const {
  auto t = std::make_unique<TTaskLD>(coil->col);
  t->row = row;
  t->height = height;
  if (keep) {
    t->kept = kept;
    t->coil->sequence = coil->sequence;
    t->coil->inversion = coil->inversion;
    t->coil->row = coil->row;
    t->coil->signalIndex = coil->signalIndex;
  }
  // The cloned line replaces the one the constructor made, with the new coil as its parent.
  auto l = line->Clone(t->coil.get(), keep);
  t->line.reset(static_cast<TLine*>(l.release()));
  return t;
}

// --- text ----------------------------------------------------------------------------------
namespace {
// Writes a contact as "!" when inverted, then ТС_index "name", or "?" when there is no index or
// signal. Series elements are joined by " & ", shunt branches by " | " in parentheses, and an
// empty line gives "()".
void Text(const TBaseLD& e, const std::function<int(TLD&)>& indexOf, std::string& out) {
  switch (e.Kind()) {
    case TLDKind::Contact:
    case TLDKind::Coil: {
      // indexOf takes a non-const contact, so the const is cast away.
      auto& c = const_cast<TLD&>(static_cast<const TLD&>(e));
      if (c.inversion) out += "!";
      int i = indexOf(c);
      if (i < 0 || !c.signal) out += "?";
      else out += "ТС_" + std::to_string(i) + " \"" + c.signal->Name() + "\"";
      return;
    }
    case TLDKind::Shunt: {
      const auto& s = static_cast<const TStack&>(e);
      out += "(";
      for (std::size_t i = 0; i < s.branches.size(); ++i) {
        if (i) out += " | ";
        Text(*s.branches[i], indexOf, out);
      }
      out += ")";
      return;
    }
    case TLDKind::Line: {
      const auto& l = static_cast<const TLine&>(e);
      if (l.elements.empty()) out += "()";
      for (std::size_t i = 0; i < l.elements.size(); ++i) {
        if (i) out += " & ";
        Text(*l.elements[i], indexOf, out);
      }
      return;
    }
  }
}
}  // namespace

std::string LineText(const TLine& line, const std::function<int(TLD&)>& indexOf) {
  std::string out;
  Text(line, indexOf, out);
  return out;
}

}  // namespace t32
