/*
 * Gathers the rows of every source table into one storage list per signal type, numbers them, and
 * answers look-ups into those lists. Rebuild asks the tree for its tables, counted items first and
 * sections kept past their counts last. It assigns the gathered rows to the lists and stamps each
 * row with its index, then has the processor's children resolve their output tables against the
 * new lists. Look-ups by default name, name, name tail and row pointer go through indexes that are
 * rebuilt lazily when a list's modification count or the relevant name epoch changes. Legacy names
 * are held apart, by index, for four of the types.
 */
#include "model/storage.h"

#include <atomic>

#include "model/cp1251.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/rawsection.h"

namespace t32 {

void TStorageLists::Append(const TParams* table) {
  // A null table or an invalid signal type adds nothing, and null row references are skipped.
  if (!table || !ValidSignalType(table->Type())) return;
  std::size_t t = static_cast<std::size_t>(table->Type());
  auto& g = gathered[t];
  for (const TParamRef& r : table->Rows()) {
    if (!r) continue;
    // Once a type holds kMaxRows rows, further rows are only counted in dropped, so Rebuild can
    // report the overflow.
    if (g.size() >= static_cast<std::size_t>(kMaxRows))
      ++dropped[t];
    else
      g.push_back(&r);
  }
}

TStorage::TStorage(TDocument& doc) : doc_(doc) {
  for (int t = 1; t <= 6; ++t) lists_[static_cast<std::size_t>(t)] = MakeParams(t, kRoleStorage);
  lists_[0] = MakeParams(kSigTS, kRoleStorage);  // unused slot, keeps List() total
  // One legacy width per possible index, all zero until set.
  legacyWidth_.assign(kMaxRows, 0);
}

TStorage::~TStorage() = default;

// An invalid type falls back to list 1.
TParams& TStorage::List(int type) { return *lists_[ValidSignalType(type) ? static_cast<std::size_t>(type) : 1]; }
const TParams& TStorage::List(int type) const {
  return *lists_[ValidSignalType(type) ? static_cast<std::size_t>(type) : 1];
}

void TStorage::Clear() {
  for (auto& l : lists_) l->ClearRows();
}

void TStorage::RefreshViews() {
  if (onRefresh) onRefresh();
}

void TStorage::Rebuild() {
  TNode* root = doc_.Tree().Root();
  if (!enabled_ || !root || root->ChildCount() == 0) return;
  TStorageLists lists;
  lists.gathered.swap(gatherRoom_);  // empty buffers; a rebuild started inside this one gets none
  // Points the gatherers at the storage lists of types 1 to 6.
  for (int t = 1; t <= 6; ++t) lists.byType[static_cast<std::size_t>(t)] = lists_[static_cast<std::size_t>(t)].get();
  TNode* proc = doc_.ProcNode();
  // Boards and ports the processor counts first; sections kept past its counts last, so they
  // move no counted signal (output rows that name their signals by index still find them).
  for (bool counted : {true, false}) {
    // Each pass asks the root's children from index 1 onward and then all of the processor's
    // children, so the counted pass fixes the order of every counted row before any kept row is
    // placed.
    for (int i = 1; i < root->ChildCount(); ++i)
      if (IsCounted(root->Child(i)->Item()) == counted) root->Child(i)->Item()->EnumerateSignals(lists);
    if (proc)
      for (int i = 0; i < proc->ChildCount(); ++i)
        if (IsCounted(proc->Child(i)->Item()) == counted) proc->Child(i)->Item()->EnumerateSignals(lists);
  }
  // Stamps unique across documents, so a row never takes another storage's stamp for ours.
  static std::atomic<std::uint64_t> stamps{0};
  for (int t = 1; t <= 6; ++t) {
    std::size_t k = static_cast<std::size_t>(t);
    TParams& l = *lists_[k];
    // Rows placed anew are stamped as they are placed; an unchanged list only when its
    // stamps are out of date.
    std::uint64_t s = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!l.AssignRows(lists.gathered[k], s)) {
      // When AssignRows reports no new placement, the old stamp stands if it exists and the list
      // is unmodified since it was taken. Otherwise every row is re-stamped with its present
      // index.
      if (stamp_[k] != 0 && stampMod_[k] == l.ModCount()) continue;
      for (int i = 0; i < l.Count(); ++i)
        if (TParam* r = l.At(i)) r->PlaceInStorage(s, i);
    }
    // Recording the stamp with the modification count lets IndexOf trust a row's storageIndex
    // while the list stays unchanged.
    stamp_[k] = s;
    stampMod_[k] = l.ModCount();
  }
  // Output tables are resolved only after every type's list has been placed and stamped.
  if (proc)
    for (int i = 0; i < proc->ChildCount(); ++i) proc->Child(i)->Item()->ResolveOutputTables();
  // Say once when the signals of a type stop fitting, not on every rebuild.
  for (int t = 1; t <= 6; ++t) {
    std::size_t k = static_cast<std::size_t>(t);
    // Reports only on the change from no dropped rows to some. A rebuild with the same overflow
    // stays quiet, while one that drops back to zero makes a later overflow report again.
    if (lists.dropped[k] > 0 && dropped_[k] == 0)
      doc_.Messages().ShowError("Сигналов " + std::string(SignalTypeInfo(t).tableName) + " больше " +
                                std::to_string(kMaxRows) + ": " + std::to_string(lists.dropped[k]) +
                                " последних не получили адреса в контроллере");
    dropped_[k] = lists.dropped[k];
  }
  for (auto& g : lists.gathered) g.clear();
  // The gathered vectors are cleared but keep their capacity, and they are handed back to
  // gatherRoom_ for the next rebuild.
  gatherRoom_.swap(lists.gathered);
  RefreshViews();
}

// --- indexes ---------------------------------------------------------------------------
bool TStorage::Snapshot::Current(const TParams& l) {
  if (mod == l.ModCount()) return true;
  // A changed modification count with the same rows, compared one pointer at a time, still counts
  // as current. The new count is adopted so the next check is the quick one.
  if (rows.size() != static_cast<std::size_t>(l.Count())) return false;
  for (int i = 0; i < l.Count(); ++i)
    if (rows[static_cast<std::size_t>(i)] != l.At(i)) return false;
  mod = l.ModCount();
  return true;
}

void TStorage::Snapshot::Take(const TParams& l) {
  mod = l.ModCount();
  rows.resize(static_cast<std::size_t>(l.Count()));
  for (int i = 0; i < l.Count(); ++i) rows[static_cast<std::size_t>(i)] = l.At(i);
}

namespace {
// The texts the indexes stand for, by row of a list.
auto NameOf(const TParams& l) {
  // The lambda holds the list by reference, so it is valid only while that list lives.
  return [&l](int i) { return std::string_view(l.At(i)->Name()); };
}
auto DefaultNameOf(const TParams& l) {
  return [&l](int i) { return std::string_view(l.At(i)->DefaultName()); };
}
}  // namespace

const TStorage::NameIndex& TStorage::DefaultIndex(int type) {
  std::size_t t = ValidSignalType(type) ? static_cast<std::size_t>(type) : 1;
  NameIndex& ix = byDefault_[t];
  const TParams& l = *lists_[t];
  // The index is rebuilt when the list's rows changed or any default name changed, as the epoch
  // shows.
  if (!ix.snap.Current(l) || ix.epoch != TParam::DefaultNameEpoch()) {
    ix.first.Reset(static_cast<std::size_t>(l.Count()));
    bool added;
    for (int i = 0; i < l.Count(); ++i)  // keeps the first
      if (const TParam* r = l.At(i)) ix.first.Place(r->DefaultName(), i, DefaultNameOf(l), &added);
    ix.snap.Take(l);
    ix.epoch = TParam::DefaultNameEpoch();
  }
  return ix;
}

const TStorage::NameIndex& TStorage::NameIdx(int type) {
  std::size_t t = ValidSignalType(type) ? static_cast<std::size_t>(type) : 1;
  NameIndex& ix = byName_[t];
  const TParams& l = *lists_[t];
  if (!ix.snap.Current(l) || ix.epoch != TParam::NameEpoch()) {
    ix.first.Reset(static_cast<std::size_t>(l.Count()));
    bool added;
    for (int i = 0; i < l.Count(); ++i)
      if (const TParam* r = l.At(i); r && !r->Name().empty()) ix.first.Place(r->Name(), i, NameOf(l), &added);
    ix.snap.Take(l);
    ix.epoch = TParam::NameEpoch();
  }
  return ix;
}

namespace {
// Returns the byte offset after `chars` characters, where bytes of the form 10xxxxxx belong to the
// character before them. For "Ая", which is 4 bytes in UTF-8, one character ends at byte 2.
std::size_t Utf8Skip(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  while (i < s.size() && chars > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --chars;
  }
  return i;
}

// Text after the first dot (and, when asked, the characters before it); false for a name
// without a dot.
bool Tail(std::string_view s, std::string_view* tail, std::size_t* dotChars) {
  // Only the first dot splits the name: "3_DI.a.b" has the tail "a.b".
  const std::size_t dot = s.find('.');
  if (dot == std::string_view::npos) return false;
  if (dotChars) *dotChars = Utf8Length(s.substr(0, dot));
  *tail = s.substr(dot + 1);
  return true;
}
}  // namespace

namespace {
auto TailOf(const TParams& l) {
  return [&l](int i) {
    std::string_view tail;
    Tail(l.At(i)->Name(), &tail, nullptr);
    return tail;
  };
}
}  // namespace

const TStorage::TailIndex& TStorage::Tails(int type) {
  std::size_t t = ValidSignalType(type) ? static_cast<std::size_t>(type) : 1;
  TailIndex& ix = byTail_[t];
  const TParams& l = *lists_[t];
  if (!ix.snap.Current(l) || ix.epoch != TParam::NameEpoch()) {
    ix.first.Reset(static_cast<std::size_t>(l.Count()));
    // next links rows that share a tail, and -1 ends a chain.
    ix.next.assign(static_cast<std::size_t>(l.Count()), -1);
    // From the last row back, so that each chain runs in list order.
    for (int i = l.Count() - 1; i >= 0; --i) {
      const TParam* r = l.At(i);
      std::string_view tail;
      if (!r || !Tail(r->Name(), &tail, nullptr)) continue;
      bool added;
      int* first = ix.first.Place(tail, i, TailOf(l), &added);
      // A tail placed before, by a later row, keeps that row as its chain head. This row links to
      // it and becomes the new head. Rows 5 and 2 with the same tail end as the chain 2 → 5.
      if (!added) {
        ix.next[static_cast<std::size_t>(i)] = *first;
        *first = i;
      }
    }
    ix.snap.Take(l);
    ix.epoch = TParam::NameEpoch();
  }
  return ix;
}

const TStorage::PtrIndex& TStorage::Ptrs(int type) {
  std::size_t t = ValidSignalType(type) ? static_cast<std::size_t>(type) : 1;
  PtrIndex& ix = byPtr_[t];
  const TParams& l = *lists_[t];
  // The pointer index depends on no name, so only the list's rows decide whether it is rebuilt.
  if (!ix.snap.Current(l)) {
    ix.pos.clear();
    ix.pos.reserve(static_cast<std::size_t>(l.Count()));
    for (int i = 0; i < l.Count(); ++i) ix.pos.emplace(l.At(i), i);
    ix.snap.Take(l);
  }
  return ix;
}

// --- look-ups --------------------------------------------------------------------------
TParamRef TStorage::FindByDefaultName(int type, const std::string& s) {
  if (!ValidSignalType(type)) return nullptr;
  const NameIndex& ix = DefaultIndex(type);
  // Find gives -1 when no row has that default name.
  const int i = ix.first.Find(s, DefaultNameOf(List(type)));
  return i < 0 ? nullptr : List(type).Ref(i);
}

TParamRef TStorage::FindByName(int type, std::string_view s) {
  if (!ValidSignalType(type) || s.empty()) return nullptr;
  const NameIndex& ix = NameIdx(type);
  const int i = ix.first.Find(s, NameOf(List(type)));
  return i < 0 ? nullptr : List(type).Ref(i);
}

TParamRef TStorage::AcquireMatching(int type, std::string_view s) {
  if (!ValidSignalType(type) || s.empty()) return nullptr;
  std::string_view tail;
  // A name without a dot is matched whole.
  if (!Tail(s, &tail, nullptr)) return FindByName(type, s);
  const TailIndex& ix = Tails(type);
  const TParams& l = List(type);
  // The head of the chain of rows whose tail equals the searched tail. Walking the chain visits
  // them in list order, and the first match wins.
  const int head = ix.first.Find(tail, TailOf(l));
  if (head < 0) return nullptr;
  const std::string_view sv(s);
  const std::string_view wordS = sv.substr(0, sv.find('.'));
  // The well-formedness of the searched word is checked once, outside the loop.
  const bool wellFormedS = Utf8InvalidAt(wordS) == std::string_view::npos;
  std::size_t dotS = std::string_view::npos;  // characters of wordS, counted when needed
  for (int i = head; i >= 0; i = ix.next[static_cast<std::size_t>(i)]) {
    const TParamRef& r = l.Ref(i);
    const std::string_view rn(r->Name());
    const std::string_view wordR = rn.substr(0, rn.find('.'));
    // The shorter first word begins the longer one (3_DI begins 3_DI32; 3_DI33 and 3_DX do not).
    // That needs one word to begin the other byte for byte; for two well-formed UTF-8 words
    // (characters end at the same bytes however they are counted) it is that.
    const std::size_t common = std::min(wordR.size(), wordS.size());
    if (wordR.substr(0, common) != wordS.substr(0, common)) continue;
    if (wellFormedS && Utf8InvalidAt(wordR) == std::string_view::npos) return r;
    // The character count of the searched word is computed lazily, at most once, and only when
    // some word is not well-formed.
    if (dotS == std::string_view::npos) dotS = Utf8Length(wordS);
    const std::size_t k = std::min(Utf8Length(wordR), dotS);
    // Compares the first k characters, cut with Utf8Skip, on both sides.
    if (rn.substr(0, Utf8Skip(rn, k)) == sv.substr(0, Utf8Skip(sv, k))) return r;
  }
  return nullptr;
}

TParamRef TStorage::AcquireByIndex(int type, int index) {
  if (!ValidSignalType(type) || index < 0 || index >= List(type).Count()) return nullptr;
  return List(type).Ref(index);
}

int TStorage::IndexOf(int type, const TParam* row) {
  if (!row || !ValidSignalType(type)) return -1;
  std::size_t t = static_cast<std::size_t>(type);
  // While the list is unchanged since its last stamp, a row's own stamp decides: a row carrying
  // another stamp is not in this list and gives -1. Otherwise the pointer index answers.
  if (lists_[t]->ModCount() == stampMod_[t] && stamp_[t] != 0)
    return row->storageStamp == stamp_[t] ? row->storageIndex : -1;
  const PtrIndex& ix = Ptrs(type);
  auto it = ix.pos.find(row);
  return it == ix.pos.end() ? -1 : it->second;
}

int TStorage::IndexOfRelinked(int type, TParamRef& row) {
  int i = IndexOf(type, row.get());
  // A row that is found, or a null reference, needs no relinking.
  if (i >= 0 || !row) return i;
  TParamRef found = AcquireByName(type, row->Name());
  if (!found) return -1;
  // The caller's reference is replaced by the row AcquireByName returns for the same name, so the
  // caller keeps the relinked row.
  row = std::move(found);
  return IndexOf(type, row.get());
}

int TStorage::AddressOf(int type, const TParam* row) {
  int i = IndexOf(type, row);
  // The type's address base plus the index, so index 3 gives addressBase + 3. A row outside the
  // storage gives -1.
  return i < 0 ? -1 : SignalTypeInfo(type).addressBase + i;
}

// --- legacy names ----------------------------------------------------------------------
void TStorage::ClearLegacyNames() {
  for (auto& l : legacy_) l.clear();
  // Widths go back to one zero per possible index.
  legacyWidth_.assign(kMaxRows, 0);
}

namespace {
bool LegacyType(int type) { return type == kSigTS || type == kSigTU || type == kSigTI || type == kSigTR; }
}  // namespace

void TStorage::PutLegacyName(int index, int type, std::uint8_t width, const std::string& name) {
  if (!LegacyType(type) || index < 0 || index >= kMaxRows) return;
  auto& l = legacy_[static_cast<std::size_t>(type)];
  // The list grows to index + 1 and the gaps get empty names: index 4 on an empty list gives five
  // slots, with slots 0 to 3 empty.
  if (l.size() < static_cast<std::size_t>(index) + 1) l.resize(static_cast<std::size_t>(index) + 1);
  l[static_cast<std::size_t>(index)] = Utf8Left(name, 64);
  // Widths are kept only for ТИ, in a single array indexed like the names.
  if (type == kSigTI) legacyWidth_[static_cast<std::size_t>(index)] = width;
}

int TStorage::LegacyCount(int type) const {
  // The count is the highest index stored plus one, not the number of names that were set.
  return LegacyType(type) ? static_cast<int>(legacy_[static_cast<std::size_t>(type)].size()) : 0;
}

const std::string& TStorage::LegacyName(int type, int index) const {
  // Out-of-range requests get this empty string, which lives as long as the program.
  static const std::string none;
  if (index < 0 || index >= LegacyCount(type)) return none;
  return legacy_[static_cast<std::size_t>(type)][static_cast<std::size_t>(index)];
}

std::uint8_t TStorage::LegacyWidth(int index) const {
  return index >= 0 && index < kMaxRows ? legacyWidth_[static_cast<std::size_t>(index)] : 0;
}

// --- panel operations ------------------------------------------------------------------
void TStorage::RestoreDefaultNames(int type) {
  TParams& l = List(type);
  for (int i = 0; i < l.Count(); ++i)
    if (TParam* r = l.At(i); r && r->selected) {
      // Restoring a name also clears the row's selection, so a second call touches nothing.
      r->selected = false;
      r->SetName(r->DefaultName());
    }
  RefreshViews();
}

TParamRef TStorage::TakeSelectedRow(int type) {
  TParams& l = List(type);
  // Searching from the end returns the last selected row, and null when none is selected.
  for (int i = l.Count() - 1; i >= 0; --i)
    if (TParam* r = l.At(i); r && r->selected) return l.Ref(i);
  return nullptr;
}

}  // namespace t32
