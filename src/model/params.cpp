/*
 * Manages tables of signal rows for six signal types. TParam holds a row's current and default
 * names, split into an owner prefix and a suffix, and bumps global counters when either changes.
 * TParams holds shared row pointers and builds them from a count or from a list of suffixes, edits
 * them through the selection, and writes them to or reads them from a configuration image. Output
 * tables do not keep their own rows on reading: LoadFromImage leaves stored names or storage
 * indexes pending, ResolveReferences turns them into storage rows once the whole configuration is
 * read, and RelinkOutputRows later re-matches rows by default name, skipping the work while cached
 * counters show nothing changed.
 */
#include "model/params.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "model/config.h"
#include "model/controller.h"
#include "model/cp1251.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/storage.h"

namespace t32 {
namespace {

// Indexed by signal type; entry 0 repeats the first type so SignalTypeInfo has something to return
// for an invalid type.
const TSignalTypeInfo kTypes[7] = {
    {1, "TParamsTS", 211, 13, "ТС", 5, 0x2000},     // index 0: fallback
    {1, "TParamsTS", 211, 13, "ТС", 5, 0x2000},     {2, "TParamsTU", 212, 15, "ТУ", 6, 0x6000},
    {3, "TParamsTI", 213, 14, "ТИ", 4, 0x4000},     {4, "TParamsTII", 214, 75, "ТИИ", 7, 0xA000},
    {5, "TParamsTR", 215, 74, "ТР", 12, 0x8000},    {6, "TParamsMTS", 219, 99, "МТС", 5, 0xC000},
};

// Bumped whenever any row's name or default name actually changes; RelinkOutputRows compares the
// default counter with its cached value. Relaxed ordering suffices because only the count is read,
// not data ordered by it.
std::atomic<std::uint64_t> gNameEpoch{0};
std::atomic<std::uint64_t> gDefaultEpoch{0};

// Byte offset after the first n characters of a UTF-8 text.
std::size_t Utf8Skip(std::string_view s, std::size_t chars) {
  // Each step passes one lead byte and then its continuation bytes (10xxxxxx). For "Пр1", where
  // each Cyrillic letter takes two bytes, two characters give offset 4; asking for more characters
  // than the text holds returns its full size.
  std::size_t i = 0;
  while (i < s.size() && chars > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --chars;
  }
  return i;
}

std::string Cut64(std::string_view s) { return Utf8Left(s, 64); }

// Stored low byte first whatever the host order: 0x1234 becomes 34 12.
void PutU16Array(TConfig& c, std::uint16_t key, const std::vector<std::uint16_t>& v) {
  std::vector<std::uint8_t> b(v.size() * 2);
  for (std::size_t i = 0; i < v.size(); ++i) {
    b[2 * i] = static_cast<std::uint8_t>(v[i]);
    b[2 * i + 1] = static_cast<std::uint8_t>(v[i] >> 8);
  }
  c.PutEntry(key, b.size(), b.data());
}

bool GetU16Array(const TConfig& c, std::uint16_t key, std::vector<std::uint16_t>& v) {
  // The buffer is prefilled with v's own values, encoded the same way, so any bytes GetEntry does
  // not overwrite decode back to them. The size of v sets how many values are read.
  std::vector<std::uint8_t> b(v.size() * 2);
  for (std::size_t i = 0; i < v.size(); ++i) {
    b[2 * i] = static_cast<std::uint8_t>(v[i]);
    b[2 * i + 1] = static_cast<std::uint8_t>(v[i] >> 8);
  }
  if (!c.GetEntry(key, b.size(), b.data())) return false;
  // v changes only when GetEntry reports success.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return true;
}

void PutF32Array(TConfig& c, std::uint16_t key, const std::vector<float>& v) {
  c.PutEntry(key, v.size() * 4, v.data());  // IEEE floats, little-endian host
}

bool GetF32Array(const TConfig& c, std::uint16_t key, std::vector<float>& v) {
  return c.GetEntry(key, v.size() * 4, v.data());
}

bool AnyNonZero(const std::vector<float>& v) {
  return std::any_of(v.begin(), v.end(), [](float f) { return f != 0; });
}

}  // namespace

// Any type outside 1..6 gets entry 0.
const TSignalTypeInfo& SignalTypeInfo(int type) { return kTypes[ValidSignalType(type) ? type : 0]; }
bool ValidSignalType(int type) { return type >= 1 && type <= 6; }

// ---------------------------------------------------------------------------------------
// Names are compared and copied in place: reading a configuration names every row, mostly
// with the name it has, and a temporary text per row would only feed the allocator.
void TParam::SetName(std::string_view name) {
  // The cut is a byte length covering at most 64 characters. An unchanged name returns before the
  // counter step, so rereading a configuration with the same names invalidates nothing.
  name = name.substr(0, Utf8LeftSize(name, 64));
  if (name == name_) return;
  name_.assign(name);
  gNameEpoch.fetch_add(1, std::memory_order_relaxed);
}

// Fields are set directly rather than through the setters, so the counters do not move.
TParamRef TParam::MakeNamed(std::string_view name) {
  auto r = std::make_shared<TParam>();
  r->name_ = Cut64(name);
  r->defaultName_ = r->name_;
  return r;
}

void TParam::SetDefaultName(std::string_view name) {
  // Same limit and same no-change rule as SetName, on the default-name counter.
  name = name.substr(0, Utf8LeftSize(name, 64));
  if (name == defaultName_) return;
  defaultName_.assign(name);
  gDefaultEpoch.fetch_add(1, std::memory_order_relaxed);
}

std::string TParam::Suffix() const {
  // Skips the prefix's characters plus one for the dot, without checking that the name begins with
  // the prefix: prefix "КП1" and name "КП1.Пр3" give "Пр3".
  return prefix.empty() ? name_ : TParams::NameSuffix(name_, Utf8Length(prefix));
}
std::string TParam::DefaultSuffix() const {
  return prefix.empty() ? defaultName_ : TParams::NameSuffix(defaultName_, Utf8Length(prefix));
}

void TParam::SetSuffix(std::string_view suffix) {
  // With an empty prefix the suffix becomes the whole name; otherwise prefix and suffix are joined
  // by one dot.
  SetName(prefix.empty() ? std::string(suffix) : prefix + "." + std::string(suffix));
}

void TParam::SplitPrefix() {
  // The owner's prefix (the one the row was built with) stays whenever the name still begins
  // with it: a user's suffix may hold dots of its own ("Насос.Пуск"). Only a name that does
  // not begin with it is split by its dots.
  if (!prefix.empty() && name_.size() > prefix.size() && name_.compare(0, prefix.size(), prefix) == 0 &&
      name_[prefix.size()] == '.')
    return;
  // Otherwise the prefix comes from the name's dots: "КП2.Пр1" gives "КП2", and a name without
  // dots gives an empty prefix.
  prefix = TParams::SplitPrefix(name_);
}

std::uint64_t TParam::NameEpoch() { return gNameEpoch.load(std::memory_order_relaxed); }
std::uint64_t TParam::DefaultNameEpoch() { return gDefaultEpoch.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------
TParams::TParams(int type, int r) {
  // An invalid type becomes a ТС table; its type info supplies the table name and address base.
  signalKind = static_cast<std::uint8_t>(ValidSignalType(type) ? type : kSigTS);
  role = static_cast<std::uint8_t>(r);
  const TSignalTypeInfo& t = SignalTypeInfo(signalKind);
  name = t.tableName;
  addressBase = t.addressBase;
  // Indexed by signalKind; slot 0 only fills the index and is never reached after the check above.
  static const char* frames[7] = {"TFrameTS", "TFrameTS", "TFrameTU", "TFrameTI", "TFrameTII", "TFrameTR", "TFrameMTS"};
  frameClass = frames[signalKind];
  popup = TPopup::None;
}

TParams::~TParams() = default;  // each row is released once

// Any unknown type, as well as kSigTS itself, produces a ТС table.
std::unique_ptr<TParams> MakeParams(int type, int role) {
  switch (type) {
    case kSigTU: return std::make_unique<TParamsTU>(role);
    case kSigTI: return std::make_unique<TParamsTI>(role);
    case kSigTII: return std::make_unique<TParamsTII>(role);
    case kSigTR: return std::make_unique<TParamsTR>(role);
    case kSigMTS: return std::make_unique<TParamsMTS>(role);
    default: return std::make_unique<TParamsTS>(role);
  }
}

void TParams::Create(TNode* n) {
  TItem::Create(n);
  if (node) node->SetImages(SignalTypeInfo(signalKind).icon);
}

void TParams::UpdateNode() {
  if (node) node->SetCaption(name);
}

TStorage* TParams::Storage() const {
  // A table without its own document uses its owner's; with neither, there is no storage and
  // callers skip their storage work.
  TDocument* d = Doc();
  if (!d && owner) d = owner->Doc();
  return d ? &d->Storage() : nullptr;
}

TProc* TParams::Proc() const {
  TDocument* d = Doc();
  if (!d && owner) d = owner->Doc();
  return d ? d->Proc() : nullptr;
}

const TParamRef& TParams::Ref(int i) const {
  // Out-of-range indexes get a reference to a static null pointer, so the caller always receives a
  // valid reference.
  static const TParamRef none;
  return i >= 0 && i < Count() ? rows_[static_cast<std::size_t>(i)] : none;
}

int TParams::IndexOfRow(const TParam* p) const {
  if (!p) return -1;
  for (int i = 0; i < Count(); ++i)
    if (rows_[static_cast<std::size_t>(i)].get() == p) return i;
  return -1;
}

TParamRef TParams::NewParam() const {
  auto p = std::make_shared<TParam>();
  // ТИ rows start with a two-byte value width; AcceptTI and a non-zero gain on reading raise it to
  // four.
  if (signalKind == kSigTI) p->valueWidth = 2;
  return p;
}

bool TParams::RefuseOver(std::size_t newCount) {
  // Returns true, after telling the user, when newCount exceeds kMaxRows; exactly kMaxRows rows
  // are allowed. Callers abandon the whole operation on true.
  if (newCount <= static_cast<std::size_t>(kMaxRows)) return false;
  Messages().ShowError("В таблице " + Caption() + " не может быть больше " + std::to_string(kMaxRows) +
                       " сигналов: операция отменена");
  return true;
}

bool TParams::Append(TParamRef row) {
  if (RefuseOver(rows_.size() + 1)) return false;
  rows_.push_back(std::move(row));
  Touch();
  return true;
}

bool TParams::InsertRow(int at, TParamRef row) {
  if (RefuseOver(rows_.size() + 1)) return false;
  // Positions outside the table go to the nearest end.
  at = std::clamp(at, 0, Count());
  rows_.insert(rows_.begin() + at, std::move(row));
  Touch();
  return true;
}

void TParams::SetRow(int i, TParamRef row) {
  if (i < 0 || i >= Count()) return;
  rows_[static_cast<std::size_t>(i)] = std::move(row);
  Touch();
}

void TParams::RemoveRow(int i) {
  if (i < 0 || i >= Count()) return;
  rows_.erase(rows_.begin() + i);
  Touch();
}

void TParams::ClearRows() {
  if (rows_.empty()) return;
  rows_.clear();
  Touch();
}

// A bare TParam: unlike NewParam it does not set the ТИ width.
bool TParams::NewEmptyRow(int index) { return InsertRow(index, std::make_shared<TParam>()); }

void TParams::LockRows() {
  // Does not mark the table modified.
  for (auto& r : rows_)
    if (r) r->locked = true;
}

// ---------------------------------------------------------------------------------------
std::string TParams::SplitPrefix(std::string_view name) {
  // Empty pieces from leading, trailing or doubled dots are dropped. With two pieces or fewer the
  // prefix is the first piece; otherwise it is every piece but the last: "A.B" gives "A", "A.B.C"
  // gives "A.B", "A..B" gives "A", "A." gives "A".
  if (name.find('.') == std::string_view::npos) return {};
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    std::size_t end = dot == std::string_view::npos ? name.size() : dot;
    if (end > start) words.push_back(name.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (words.empty()) return {};
  if (words.size() <= 2) return std::string(words[0]);
  std::string out;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (i) out += '.';
    out += words[i];
  }
  return out;
}

std::string TParams::NameSuffix(std::string_view name, std::size_t prefixChars) {
  // The extra character is the dot after the prefix; a name shorter than that gives an empty text.
  return std::string(name.substr(Utf8Skip(name, prefixChars + 1)));
}

std::string TParams::ReprefixName(std::string_view name, std::size_t oldPrefixChars, std::string_view newPrefix) {
  // rest keeps everything after the old prefix, including its dot: "КП1.Насос" with a 3-character
  // old prefix and new prefix "КП2" becomes "КП2.Насос". A rest without a leading dot gets one, so
  // a name with no prefix, "Насос", also becomes "КП2.Насос".
  std::string rest(name.substr(Utf8Skip(name, oldPrefixChars)));
  if (newPrefix.empty()) {
    // No owner part any more: the name is its suffix alone (no stray leading dot).
    if (!rest.empty() && rest[0] == '.') rest.erase(0, 1);
    return Cut64(rest);
  }
  if (rest.empty() || rest[0] != '.') rest.insert(0, ".");
  return Cut64(std::string(newPrefix) + rest);
}

namespace {
// The naming step shared by Build and BuildFromList.
void NameRow(TParam& r, const std::string& defaultName, const std::string& prefix) {
  // A row still carrying the owner's previous name takes the new one: only the user's own
  // names are carried over (re-prefixed).
  bool wasDefault = !r.Name().empty() && r.Name() == r.DefaultName();
  // wasDefault is taken before the default changes. A name that was empty or still the old default
  // takes the new default; a user's own name is re-prefixed; a user name that already equals the
  // new default is left as it is.
  r.SetDefaultName(defaultName);
  if (r.Name().empty() || wasDefault)
    r.SetName(r.DefaultName());
  else if (r.Name() != r.DefaultName())
    r.SetName(TParams::ReprefixName(r.Name(), Utf8Length(r.prefix), prefix));
  // The prefix is replaced last because ReprefixName needs the old prefix's length.
  r.prefix = prefix;
}
}  // namespace

bool TParams::Build(int count, const std::string& prefix) {
  // Count 0 keeps the current rows and only renumbers and renames them; a negative count is
  // refused. Growing adds null slots, which the loop fills with NewParam.
  if (count < 0 || RefuseOver(static_cast<std::size_t>(count))) return false;
  if (count != 0 && count != Count()) {
    rows_.resize(static_cast<std::size_t>(count));
    Touch();
  }
  // One text for the default names of all rows: they differ in the number only.
  std::string defaultName = prefix + ".Пр";
  // Byte length of "<prefix>.Пр", so each row only replaces its number: with prefix "КП1", row 0
  // is named "КП1.Пр1" while its number field is 0.
  const std::size_t stem = defaultName.size();
  for (int i = 0; i < Count(); ++i) {
    TParamRef& r = rows_[static_cast<std::size_t>(i)];
    if (!r) {
      r = NewParam();
      Touch();
    }
    r->number = static_cast<std::int16_t>(i);
    defaultName.resize(stem);
    defaultName += std::to_string(i + 1);
    NameRow(*r, defaultName, prefix);
  }
  return true;
}

bool TParams::BuildFromList(const std::vector<std::string>& list, std::uint8_t width, const std::string& prefix) {
  if (RefuseOver(list.size())) return false;
  // The old rows are moved out; those whose default suffix matches a list entry are reused,
  // keeping the user's names and settings, and the rest are released at the end.
  std::vector<TParamRef> aside = std::move(rows_);
  rows_.clear();
  // Rows set aside by default suffix, in their order, so each entry takes the first one. The
  // suffixes are copied into one text (the rows' own names change as they are taken) and the
  // rows sharing one are chained: no heap block per row.
  auto suffixOf = [](const TParam& r) {
    // Default name minus the prefix and its dot; a row without a prefix uses its whole default
    // name.
    std::string_view dn = r.DefaultName();
    return r.prefix.empty() ? dn : dn.substr(Utf8Skip(dn, Utf8Length(r.prefix) + 1));
  };
  std::string suffixes;
  std::size_t total = 0;
  for (const TParamRef& r : aside)
    if (r) total += suffixOf(*r).size();
  suffixes.reserve(total);
  // Running end offsets into suffixes; a null row gets an empty range and is never matched.
  std::vector<std::size_t> ends(aside.size());
  for (std::size_t i = 0; i < aside.size(); ++i) {
    if (aside[i]) suffixes += suffixOf(*aside[i]);
    ends[i] = suffixes.size();
  }
  std::unordered_map<std::string_view, std::size_t> first;  // the first row set aside with a suffix
  first.reserve(aside.size());
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> next(aside.size(), kNone);  // the next row with the same suffix
  // Walking backwards leaves first at the lowest index and chains next in rising order. Rows 0 and
  // 2 with "Пр1": i = 2 adds first = 2; i = 0 finds it, so next[0] = 2 and first = 0.
  for (std::size_t i = aside.size(); i-- > 0;) {
    if (!aside[i]) continue;
    const std::size_t from = i ? ends[i - 1] : 0;
    // The keys are views into suffixes, which is not changed again while the map is in use.
    auto [it, added] = first.try_emplace(std::string_view(suffixes).substr(from, ends[i] - from), i);
    if (!added) {
      next[i] = it->second;
      it->second = i;
    }
  }
  // Without a prefix the default names are the list entries alone, with no leading dot.
  const std::string sep = prefix.empty() ? "" : ".";
  rows_.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    TParamRef r;
    auto it = first.find(list[i]);
    // Repeated list entries take the matching rows one after another; once a chain reaches kNone,
    // further repeats get new rows.
    if (it != first.end() && it->second != kNone) {
      r = std::move(aside[it->second]);
      it->second = next[it->second];
    } else {
      r = NewParam();
    }
    r->number = static_cast<std::int16_t>(i);
    // Every row, reused or new, takes the width given for the whole list.
    r->valueWidth = width;
    NameRow(*r, prefix + sep + list[i], prefix);
    rows_.push_back(std::move(r));
  }
  Touch();
  return true;  // rows still set aside are released with `aside`
}

// ---------------------------------------------------------------------------------------
int TParams::AppendTo(TParams& list) const {
  // Rows are shared, not copied: both tables then hold the same TParam objects. Null rows are
  // skipped and not counted; rows past kMaxRows are counted in the returned number and left out.
  // The target is marked modified even when nothing was added.
  int dropped = 0;
  for (const TParamRef& r : rows_) {
    if (!r) continue;
    if (list.rows_.size() >= static_cast<std::size_t>(kMaxRows)) {
      ++dropped;
      continue;
    }
    list.rows_.push_back(r);
  }
  list.Touch();
  return dropped;
}

bool TParams::AssignRows(const std::vector<const TParamRef*>& refs, std::uint64_t stamp) {
  // The same row pointers in the same order return false without marking the table modified.
  bool same = refs.size() == rows_.size();
  for (std::size_t i = 0; same && i < refs.size(); ++i) same = rows_[i] == *refs[i];
  if (same) return false;
  rows_.clear();
  rows_.reserve(refs.size());
  // Each row is visited once: a second pass over thousands of rows would fetch them from
  // memory again.
  for (std::size_t i = 0; i < refs.size(); ++i) {
    rows_.push_back(*refs[i]);
    // A zero stamp places nothing; otherwise each non-null row is given the stamp and its new
    // position.
    if (TParam* r = rows_.back().get(); stamp && r) r->PlaceInStorage(stamp, static_cast<std::int32_t>(i));
  }
  Touch();
  return true;
}

void TParams::ResolveReferences() {
  // Runs once after reading. Output tables rebuild their rows from the pending indexes or names;
  // ТУ tables turn stored blocking indexes into ТС storage rows. The buffers are then released and
  // the table marked modified.
  if (!referencesPending) return;
  relinkList_ = nullptr;  // the rows are made anew: the next relinking must look at them
  TStorage* st = Storage();
  bool own = true;  // output rows: some row is not the storage's own (relinking has work)
  if (IsOutput()) {
    rows_.clear();
    rows_.reserve(static_cast<std::size_t>(pendingCount_));
    int lost = 0, firstLost = -1;
    own = false;
    for (int i = 0; i < pendingCount_; ++i) {
      TParamRef r;
      const std::string_view stored = PendingName(static_cast<std::size_t>(i));
      // The image says how it stored the rows: by storage index (key 1) or by name (key 41).
      if (st) r = haveIndexes_ ? st->AcquireByIndex(signalKind, indexBuf_[static_cast<std::size_t>(i)])
                               : st->AcquireMatching(signalKind, stored);
      // Counts rows whose stored index named a signal that the storage lacks; the post-increment
      // makes only the first such row record firstLost.
      if (!r && st && haveIndexes_ && indexBuf_[static_cast<std::size_t>(i)] != kNoIndex && lost++ == 0) firstLost = i;
      if (!r) {
        // A row of its own that keeps the stored name. Made without touching the names'
        // change counters: a counter step would make the next row's look-up rebuild the
        // storage's name index, once per missing row.
        r = stored.empty() ? std::make_shared<TParam>() : TParam::MakeNamed(stored);
        // Only a row that keeps a stored name counts as unresolved; an empty stored name gives a
        // blank row that relinking skips.
        r->unresolved = !stored.empty();
      }
      own = own || r->unresolved;
      rows_.push_back(std::move(r));
    }
    // Such a row can only be written as "no signal": said, so the change is not silent.
    if (lost)
      NoteOnRead("строк с номером сигнала, которого нет в хранилище: " + std::to_string(lost) + " (первая — строка " +
                     std::to_string(firstLost + 1) + ", номер " +
                     std::to_string(indexBuf_[static_cast<std::size_t>(firstLost)]) + "); они будут записаны пустыми",
                 false);
    pendingCount_ = 0;
  } else if (signalKind == kSigTU) {
    // The buffers hold as many entries as were stored, which may differ from the current row
    // count.
    std::size_t n = std::min(blockOnBuf_.size(), rows_.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!rows_[i]) continue;
      // kNoIndex, or no storage, leaves the row without that blocking signal.
      rows_[i]->blockOn = st && blockOnBuf_[i] != kNoIndex ? st->AcquireByIndex(kSigTS, blockOnBuf_[i]) : nullptr;
      rows_[i]->blockOff = st && blockOffBuf_[i] != kNoIndex ? st->AcquireByIndex(kSigTS, blockOffBuf_[i]) : nullptr;
    }
  }
  indexBuf_.clear();
  ClearPendingNames();
  blockOnBuf_.clear();
  blockOffBuf_.clear();
  referencesPending = false;
  Touch();
  // Every row taken from the storage as it stands: relinking would pass over each of them
  // and change nothing, so it is noted as done for this list.
  if (IsOutput() && st && !own) {
    const TParams& list = st->List(signalKind);
    relinkList_ = &list;
    // These are the values RelinkOutputRows compares, so its next call returns at once until the
    // list, this table or some default name changes.
    relinkListMod_ = list.ModCount();
    relinkMod_ = modCount_;
    relinkEpoch_ = TParam::DefaultNameEpoch();
  }
}

void TParams::ClearPendingNames() {
  // Given back: a table needs them again only when it is read again.
  std::string().swap(nameText_);
  std::vector<std::uint32_t>().swap(nameEnds_);
}

void TParams::AddPendingName(std::string_view name) {
  // All names share one text; nameEnds_ holds each name's end offset. "A" then "BC" give text
  // "ABC" and ends {1, 3}.
  nameText_ += name;
  nameEnds_.push_back(static_cast<std::uint32_t>(nameText_.size()));
}

std::string_view TParams::PendingName(std::size_t i) const {
  // An index past the stored names gives an empty name.
  if (i >= nameEnds_.size()) return {};
  const std::size_t from = i ? nameEnds_[i - 1] : 0;
  return std::string_view(nameText_).substr(from, nameEnds_[i] - from);
}

void TParams::SetPendingNames(std::vector<std::string> names) {
  // Names past kMaxRows are dropped without a message. haveIndexes_ is cleared so
  // ResolveReferences matches by name.
  if (names.size() > static_cast<std::size_t>(kMaxRows)) names.resize(kMaxRows);
  rows_.clear();
  ClearPendingNames();
  nameEnds_.reserve(names.size());
  for (const std::string& name : names) AddPendingName(name);
  indexBuf_.clear();
  haveIndexes_ = false;
  pendingCount_ = static_cast<int>(nameEnds_.size());
  referencesPending = true;
  Touch();
}

void TParams::RelinkOutputRows() {
  // Pending tables are skipped: their rows do not exist until ResolveReferences runs.
  if (!IsOutput() || referencesPending) return;
  TStorage* st = Storage();
  if (!st) return;
  const TParams& list = st->List(signalKind);
  const std::uint64_t epoch = TParam::DefaultNameEpoch();
  // Nothing relevant changed since the last pass: the storage list and its modification count,
  // this table's modification count and the default-name counter all match.
  if (relinkList_ == &list && relinkListMod_ == list.ModCount() && relinkMod_ == modCount_ && relinkEpoch_ == epoch)
    return;
  for (TParamRef& r : rows_) {
    if (!r || r->DefaultName().empty()) continue;
    // A resolved row that is itself in the storage has its source: nothing to look up.
    if (!r->unresolved && st->IndexOf(signalKind, r.get()) >= 0) continue;
    // Rows are matched by default name, so a row still finds its source after the user renames it.
    TParamRef hit = st->FindByDefaultName(signalKind, r->DefaultName());
    if (!hit) {
      // A row no longer found in the storage is marked unresolved, even one that was resolved
      // before.
      r->unresolved = true;
    } else if (r->unresolved) {
      if (hit != r) {
        // A user's rename of the stand-alone row is carried onto the storage row before it
        // replaces it.
        if (r->Renamed()) hit->SetName(r->Name());
        r = hit;
        // A resolved row outside the storage that does find a match is left as it is.
        Touch();
      }
      r->unresolved = false;
    }
  }
  relinkList_ = &list;
  relinkListMod_ = list.ModCount();
  relinkMod_ = modCount_;
  // Stored after any Touch above, so this pass's own changes do not count as new ones.
  relinkEpoch_ = TParam::DefaultNameEpoch();
}

// ---------------------------------------------------------------------------------------
// Rows of `list` (all, or the selected) that this table does not hold yet, each once. A set of
// what is held and taken keeps adding a whole storage list linear.
std::vector<TParamRef> TParams::RowsToAdd(const TParams& list, bool all) const {
  std::unordered_set<const TParam*> seen;
  seen.reserve(rows_.size() + list.rows_.size());
  // A null row of this table puts nullptr in the set, which never matches because null list rows
  // are skipped.
  for (const TParamRef& r : rows_) seen.insert(r.get());
  std::vector<TParamRef> add;
  // insert(...).second is false both for rows already held and for a row listed twice, so each is
  // added at most once.
  for (const TParamRef& r : list.rows_)
    if (r && (all || r->selected) && seen.insert(r.get()).second) add.push_back(r);
  return add;
}

bool TParams::AddFromList(const TParams& list, bool all) {
  // Nothing to add counts as success; the row limit is checked for the whole batch, so either all
  // rows are added or none.
  std::vector<TParamRef> add = RowsToAdd(list, all);
  if (add.empty()) return true;
  if (RefuseOver(rows_.size() + add.size())) return false;
  rows_.insert(rows_.end(), add.begin(), add.end());
  Touch();
  if (TStorage* st = Storage()) st->RefreshViews();
  return true;
}

bool TParams::InsertSelected(const TParams& list, int pos) {
  // The selected rows are inserted together at the clamped position, in the list's order.
  std::vector<TParamRef> add = RowsToAdd(list, false);
  if (add.empty()) return true;
  if (RefuseOver(rows_.size() + add.size())) return false;
  pos = std::clamp(pos, 0, Count());
  rows_.insert(rows_.begin() + pos, add.begin(), add.end());
  Touch();
  if (TStorage* st = Storage()) st->RefreshViews();
  return true;
}

bool TParams::RemoveRows(bool all) {
  // Compacts in place, with w as the write index. The selection is cleared on every row, removed
  // or kept, and the views are refreshed even when nothing was removed.
  std::size_t w = 0;
  bool removed = false;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    TParamRef& r = rows_[i];
    if (r && (all || r->selected)) {
      r->selected = false;
      r.reset();
      removed = true;
      continue;
    }
    if (r) r->selected = false;
    if (w != i) rows_[w] = std::move(r);
    ++w;
  }
  if (removed) {
    rows_.resize(w);
    Touch();
  }
  if (TStorage* st = Storage()) st->RefreshViews();
  return removed;
}

bool TParams::AddEmptyRow(int focused) {
  // A focus outside 0..Count() inserts at the top.
  int p = focused < 0 || focused > Count() ? 0 : focused;
  if (!NewEmptyRow(p)) return false;
  if (TStorage* st = Storage()) st->RefreshViews();
  return true;
}

void TParams::ClearSelected() {
  for (TParamRef& r : rows_)
    if (r && r->selected) {
      r->selected = false;
      // The slot gets a new blank row instead of the old row being cleared, so other tables
      // holding the same row (as AppendTo makes them) keep it unchanged.
      r = std::make_shared<TParam>();
      Touch();
    }
  if (TStorage* st = Storage()) st->RefreshViews();
}

void TParams::MoveNamesUp() {
  // Only names move, together with the selection; the rows and their other fields stay in place.
  // Going forward lets a selected block rise by one: with rows 1 and 2 selected, i = 1 moves the
  // mark to 0, then i = 2 moves the other to 1. A selected top row stays where it is.
  for (int i = 1; i < Count(); ++i) {
    TParam* a = At(i - 1);
    TParam* b = At(i);
    if (!a || !b || !b->selected || a->selected) continue;
    std::string an = a->Name();
    a->SetName(b->Name());
    b->SetName(an);
    a->selected = true;
    b->selected = false;
  }
  if (TStorage* st = Storage()) st->RefreshViews();
}

void TParams::MoveNamesDown() {
  // The mirror of MoveNamesUp, walking backwards so a selected block sinks by one.
  for (int i = Count() - 2; i >= 0; --i) {
    TParam* a = At(i);
    TParam* b = At(i + 1);
    if (!a || !b || !a->selected || b->selected) continue;
    std::string bn = b->Name();
    b->SetName(a->Name());
    a->SetName(bn);
    b->selected = true;
    a->selected = false;
  }
  if (TStorage* st = Storage()) st->RefreshViews();
}

void TParams::MoveSelectedTo(int pos) {
  // pos counts positions in the current order, and before counts the unselected rows ahead of it.
  // With five rows, rows 1 and 3 selected and pos 4: kept is 0, 2, 4 and before is 2, giving 0, 2,
  // 1, 3, 4. The selection stays set.
  pos = std::clamp(pos, 0, Count());
  std::vector<TParamRef> moved, kept;
  int before = 0;  // kept rows standing before the drop position
  for (int i = 0; i < Count(); ++i) {
    TParamRef& r = rows_[static_cast<std::size_t>(i)];
    if (r && r->selected) {
      moved.push_back(std::move(r));
    } else {
      if (i < pos) ++before;
      kept.push_back(std::move(r));
    }
  }
  kept.insert(kept.begin() + before, moved.begin(), moved.end());
  rows_ = std::move(kept);
  Touch();
  if (TStorage* st = Storage()) st->RefreshViews();
}

void TParams::ApplyTemplate(const TTITemplate& t) {
  // Also clears the selection on each row it changes.
  for (TParamRef& r : rows_)
    if (r && r->selected) {
      r->selected = false;
      r->gain = t.gain;
      r->offset = t.offset;
      r->group = t.group;
    }
  if (TStorage* st = Storage()) st->RefreshViews();
}

void TParams::RenameRow(int i, std::string_view edited) {
  TParam* r = At(i);
  // Locked rows cannot be renamed. The edited text is the suffix; the row's prefix is put in front
  // of it.
  if (!r || r->locked) return;
  std::string full = Cut64(r->prefix.empty() ? std::string(edited) : r->prefix + "." + std::string(edited));
  if (full == r->Name()) return;
  // Strips an earlier "_повтор" ending, so renaming twice gives "_повтор2" rather than a stacked
  // ending.
  std::string base = full.substr(0, full.find("_повтор"));
  std::string candidate = full;
  if (TStorage* st = Storage()) {
    // Each look-up is a hash hit; there are at most as many candidates as rows of the type.
    for (int n = 1; n <= kMaxRows + 1; ++n) {
      TParamRef other = st->FindByName(signalKind, candidate);
      if (!other || other.get() == r) break;
      candidate = Cut64(base + "_повтор" + std::to_string(n));
    }
  }
  r->SetName(candidate);
  // The new name may carry a different prefix, and the storage is rebuilt after the rename.
  r->SplitPrefix();
  if (TStorage* st = Storage()) st->Rebuild();
}

void TParams::ToggleInversion(int i) {
  TParam* r = At(i);
  if (!r || r->locked) return;
  if (owner && owner->OwnsInversion()) return;
  // 4 is the bit SaveToImage stores for inversion; refused for locked rows and when the owner
  // controls inversion.
  r->inversion = r->inversion ? 0 : 4;
}

bool TParams::SetPairKind(int i, int kind) {
  TParam* r = At(i);
  TParam* next = At(i + 1);
  // tsKind 1 marks the first row of a pair and 2 the second. Refused when r is already a second or
  // the next row is already a first.
  if (!r || !next || r->locked || r->tsKind == 2 || next->tsKind == 1) return false;
  if (kind == 1) {
    r->tsKind = 1;
    next->tsKind = 2;
  } else {
    // Any kind other than 1 unpairs; the next row is reset only if it was this row's second.
    r->tsKind = 0;
    if (next->tsKind == 2) next->tsKind = 0;
  }
  return true;
}

void TParams::SetGroupOfSelected(const std::string& group) {
  for (TParamRef& r : rows_)
    if (r && r->selected) r->group = Cut64(group);
}

void TParams::AcceptTI(int i, float gain, float offset, const std::string& group) {
  TParam* r = At(i);
  if (!r) return;
  r->gain = gain;
  r->offset = offset;
  r->group = Cut64(group);
  // Width 4, matching what LoadFromImage sets for a row with a non-zero gain.
  r->valueWidth = 4;
}

void TParams::SetBlocking(int i, const std::string& onName, const std::string& offName) {
  TParam* r = At(i);
  if (!r) return;
  TStorage* st = Storage();
  // Both are cleared first, so an empty name, a name not found or the lack of a storage leaves
  // that side without blocking.
  r->blockOn.reset();
  r->blockOff.reset();
  if (st && !onName.empty()) r->blockOn = st->AcquireByName(kSigTS, onName);
  if (st && !offName.empty()) r->blockOff = st->AcquireByName(kSigTS, offName);
}

void TParams::SelectOnly(int i) {
  for (int k = 0; k < Count(); ++k)
    if (TParam* r = At(k)) r->selected = (k == i);
}

void TParams::CopyTiSettingsFrom(const TParams& src) {
  // Copies by position, up to the shorter of the two tables.
  for (int i = 0; i < src.Count() && i < Count(); ++i)
    if (TParam *a = src.At(i), *b = At(i); a && b) {
      b->gain = a->gain;
      b->offset = a->offset;
      b->group = a->group;
    }
}

void TParams::ClearSelection() {
  for (TParamRef& r : rows_)
    if (r) r->selected = false;
}

void TParams::HandWrittenTexts(std::vector<std::pair<std::string, std::string>>& out) const {
  // Labels are 1-based positions; null rows are skipped but still take their number.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i]) out.emplace_back("строка " + std::to_string(i + 1), rows_[i]->Name());
}

void TParams::Slots(std::vector<TSlot>& out) const {
  // The keys match those SaveToImage writes and LoadFromImage reads.
  out.push_back({CountKey(), "rowCount", TFieldKind::U16});
  out.push_back({41, "names", TFieldKind::Texts});
  out.push_back({1, "storageIndexes", TFieldKind::U16List});
  if (signalKind == kSigTS) out.push_back({78, "flags", TFieldKind::U8List});
  if (signalKind == kSigTU) {
    out.push_back({110, "blockOn", TFieldKind::U16List});
    out.push_back({111, "blockOff", TFieldKind::U16List});
  }
  if (signalKind == kSigTI) {
    out.push_back({21, "gains", TFieldKind::F32List});
    out.push_back({42, "offsets", TFieldKind::F32List});
    out.push_back({96, "upperThresholds", TFieldKind::F32List});
    out.push_back({97, "lowerThresholds", TFieldKind::F32List});
    out.push_back({98, "relativeApertures", TFieldKind::U8List});
    out.push_back({46, "groupNumbers", TFieldKind::U8List});
  }
}

// ---------------------------------------------------------------------------------------
void TParams::SaveToImage(TConfig& c) {
  if (role == kRoleStorage) return;  // storage lists are never written
  // Names take 65 bytes per row, and null rows stay all zero. Output tables write only row
  // references: storage indexes (key 1) in the extended format, names (key 41) otherwise. Other
  // tables write names plus data for their type.
  const std::size_t n = rows_.size();
  // The position before the section opens is handed to EndSection.
  std::int32_t s = c.Pos;
  c.BeginSection(static_cast<std::uint16_t>(SectionCode()));
  c.PutU8(48, 1);
  c.PutU16(static_cast<std::uint16_t>(CountKey()), static_cast<std::uint16_t>(n));
  TStorage* st = Storage();
  TDocument* d = Doc();
  if (!d && owner) d = owner->Doc();

  std::vector<std::uint8_t> names(n * 65, 0);
  auto putNames = [&] {
    for (std::size_t i = 0; i < n; ++i)
      if (rows_[i]) {
        c.PutTextField(rows_[i]->Name(), names.data() + i * 65);
      }
    c.PutEntry(41, names.size(), names.data());
  };

  if (IsOutput()) {
    if (d && d->extendedFormat) {
      std::vector<std::uint16_t> idx(n, kNoIndex);
      for (std::size_t i = 0; i < n; ++i) {
        if (!rows_[i] || !st) continue;
        // A row the storage does not find keeps kNoIndex.
        int k = st->IndexOfRelinked(signalKind, rows_[i]);
        if (k >= 0) idx[i] = static_cast<std::uint16_t>(k);
      }
      PutU16Array(c, 1, idx);
    } else {
      putNames();
    }
    c.EndSection(s);
    return;
  }

  putNames();
  if (signalKind == kSigTI) {
    std::vector<float> gain(n, 0), off(n, 0), up(n, 0), low(n, 0);
    std::vector<std::uint8_t> rel(n, 0), grp(n, 0);
    TProc* proc = Proc();
    // Group numbers by name: first group with the name wins.
    std::unordered_map<std::string, int> groupByName;
    if (proc)
      for (int g = static_cast<int>(std::min<std::uint32_t>(proc->groupCount, TProc::kMaxGroups)) - 1; g >= 0; --g)
        groupByName[proc->groups[static_cast<std::size_t>(g)].name] = g;
    for (std::size_t i = 0; i < n; ++i) {
      const TParam* r = rows_[i].get();
      if (!r) continue;
      gain[i] = r->gain;
      off[i] = r->offset;
      if (r->group.empty() || !proc) continue;
      auto it = groupByName.find(r->group);
      if (it == groupByName.end()) continue;
      const TTIGroup& g = proc->groups[static_cast<std::size_t>(it->second)];
      // Group numbers are stored 1-based, so 0 means no group.
      grp[i] = static_cast<std::uint8_t>(it->second + 1);
      up[i] = g.upper;
      low[i] = g.lower;
      double ra = std::nearbyint(static_cast<double>(g.relAperture));
      // Rounded, then clamped to a byte: 3.6 is stored as 4 and 300 as 255.
      rel[i] = static_cast<std::uint8_t>(std::clamp(ra, 0.0, 255.0));
    }
    // Gains and offsets are written only when some gain is non-zero; the group numbers (key 46)
    // are always written for ТИ.
    if (AnyNonZero(gain)) {
      PutF32Array(c, 21, gain);
      PutF32Array(c, 42, off);
    }
    if (AnyNonZero(up)) PutF32Array(c, 96, up);
    if (AnyNonZero(low)) PutF32Array(c, 97, low);
    if (std::any_of(rel.begin(), rel.end(), [](std::uint8_t b) { return b != 0; })) c.PutEntry(98, n, rel.data());
    c.PutEntry(46, n, grp.data());
  } else if (signalKind == kSigTS) {
    std::vector<std::uint8_t> flags(n, 0);
    // Bits 0–1 hold tsKind and bit 2 the inversion: a first row of a pair that is inverted is
    // stored as 5.
    for (std::size_t i = 0; i < n; ++i)
      if (rows_[i]) flags[i] = static_cast<std::uint8_t>((rows_[i]->tsKind & 3) | (rows_[i]->inversion ? 4 : 0));
    c.PutEntry(78, n, flags.data());
  } else if (signalKind == kSigTU) {
    // The blocking arrays are written only when some row has blocking.
    bool any = std::any_of(rows_.begin(), rows_.end(), [](const TParamRef& r) { return r && (r->blockOn || r->blockOff); });
    if (any) {
      std::vector<std::uint16_t> on(n, kNoIndex), offv(n, kNoIndex);
      for (std::size_t i = 0; i < n; ++i) {
        if (!rows_[i] || !st) continue;
        if (rows_[i]->blockOn) {
          int k = st->IndexOfRelinked(kSigTS, rows_[i]->blockOn);
          if (k >= 0) on[i] = static_cast<std::uint16_t>(k);
        }
        if (rows_[i]->blockOff) {
          int k = st->IndexOfRelinked(kSigTS, rows_[i]->blockOff);
          if (k >= 0) offv[i] = static_cast<std::uint16_t>(k);
        }
      }
      PutU16Array(c, 110, on);
      PutU16Array(c, 111, offv);
    }
  }
  c.EndSection(s);
}

void TParams::LoadFromImage(TConfig& c) {
  // A table whose section does not match returns after NextSection. Entries are read in any case
  // before the output/input split.
  int code = c.NextSection();
  if (code == TConfig::kNoSection) return;
  // A ТИ table reads its entries whatever the section's code; the others only their own.
  if (signalKind != kSigTI && code != SectionCode()) return;
  if (!CheckVersion(c)) return;
  std::uint16_t count16 = 0;
  c.GetU16(static_cast<std::uint16_t>(CountKey()), count16);
  std::size_t n = count16;
  // Stored rows past kMaxRows are dropped after a message.
  if (n > static_cast<std::size_t>(kMaxRows)) {
    Messages().ShowError("В таблице " + Caption() + " записано " + std::to_string(n) + " сигналов, прочитаны первые " +
                         std::to_string(kMaxRows));
    n = kMaxRows;
  }
  // Prefilled with zeros; haveIndexes_ records whether key 1 was actually present.
  indexBuf_.assign(n, 0);
  haveIndexes_ = GetU16Array(c, 1, indexBuf_);
  std::vector<std::uint8_t> raw(n * 65, 0);
  if (n) c.GetEntry(41, raw.size(), raw.data());

  if (IsOutput()) {
    // The stored names find their rows once the whole configuration is read.
    ClearPendingNames();
    nameEnds_.reserve(n);
    // A cp1251 letter takes at most two bytes in UTF-8 but for a few signs: room for that.
    std::size_t stored = 0;
    // The first byte of each 65-byte slot is taken as the stored length, capped at 64, to size the
    // reservation.
    for (std::size_t i = 0; i < n; ++i) stored += std::min<std::size_t>(raw[i * 65], 64);
    nameText_.reserve(2 * stored);
    std::string name;
    for (std::size_t i = 0; i < n; ++i) {
      TConfig::DecodeText(raw.data() + i * 65, 65, name);
      AddPendingName(name);
    }
    // Output rows are rebuilt by ResolveReferences from these pending names.
    rows_.clear();
    pendingCount_ = static_cast<int>(n);
    referencesPending = true;
    Touch();
    return;
  }

  std::vector<std::uint8_t> flags(n, 0), rel(n, 0), grp(n, 0);
  std::vector<float> gain(n, 0), off(n, 0), up(n, 0), low(n, 0);
  bool have46 = false;
  if (signalKind == kSigTS) c.GetEntry(78, n, flags.data());
  if (signalKind == kSigTI) {
    GetF32Array(c, 21, gain);
    GetF32Array(c, 42, off);
    GetF32Array(c, 96, up);
    GetF32Array(c, 97, low);
    c.GetEntry(98, n, rel.data());
    have46 = c.GetEntry(46, n, grp.data());
  }
  if (signalKind == kSigTU) {
    blockOnBuf_.assign(n, kNoIndex);
    blockOffBuf_.assign(n, kNoIndex);
    GetU16Array(c, 110, blockOnBuf_);
    GetU16Array(c, 111, blockOffBuf_);
  }

  TProc* proc = Proc();
  bool groupsFull = false;
  // Existing rows are updated in place; none are created here, and stored entries past the current
  // row count are ignored.
  const std::size_t m = std::min(n, rows_.size());
  std::string name;  // each row's stored name in turn
  for (std::size_t i = 0; i < m; ++i) {
    TParam* r = rows_[i].get();
    if (!r) continue;
    // With key 1 present, each row's number becomes its stored index.
    if (haveIndexes_) r->number = static_cast<std::int16_t>(indexBuf_[i]);
    // A source row always has a name: an empty stored name leaves the owner's name.
    TConfig::DecodeText(raw.data() + i * 65, 65, name);
    if (!name.empty()) r->SetName(name);
    else if (r->Name().empty()) r->SetName(r->DefaultName());
    // A row without a default name takes its current name as the default.
    if (r->DefaultName().empty()) r->SetDefaultName(r->Name());
    r->SplitPrefix();
    if (signalKind == kSigTS) {
      r->tsKind = flags[i] & 3;
      // Inversion is 4 or 0, the same values ToggleInversion uses.
      r->inversion = flags[i] & 4;
    } else if (signalKind == kSigTI) {
      r->gain = gain[i];
      r->offset = off[i];
      // The width is not stored: a row with an accepted calculation sends its scaled value in
      // four bytes, as it did before it was written.
      if (r->gain != 0) r->valueWidth = 4;
      r->group.clear();
      if (!proc) continue;
      // Without key 46, rows with stored thresholds are matched to a group with all three values
      // equal; failing that, a new group is created until kMaxGroups is reached.
      if (!have46 && (up[i] != 0 || low[i] != 0 || rel[i] != 0)) {
        // Older images keep the group's thresholds per row: find or recreate the group.
        const float relf = static_cast<float>(rel[i]);
        std::uint32_t gc = std::min<std::uint32_t>(proc->groupCount, TProc::kMaxGroups);
        bool found = false;
        for (std::uint32_t g = 0; g < gc; ++g) {
          const TTIGroup& gr = proc->groups[g];
          if (gr.upper == up[i] && gr.lower == low[i] && gr.relAperture == relf) {
            r->group = gr.name;
            found = true;
            break;
          }
        }
        if (!found) {
          if (gc >= static_cast<std::uint32_t>(TProc::kMaxGroups)) {
            groupsFull = true;
          } else {
            TTIGroup& gr = proc->groups[gc];
            gr = TTIGroup{};
            // Named from its index: the first group created in an empty table is "Group0".
            gr.name = "Group" + std::to_string(gc);
            gr.upper = up[i];
            gr.lower = low[i];
            gr.relAperture = relf;
            proc->groupCount = gc + 1;
            r->group = gr.name;
          }
        }
      } else if (grp[i] != 0 && grp[i] <= std::min<std::uint32_t>(proc->groupCount, TProc::kMaxGroups)) {
        // Only stored numbers from 1 to the current group count are used; 0 or a number past it
        // leaves the row without a group.
        r->group = proc->groups[grp[i] - 1u].name;
      }
    }
  }
  if (groupsFull)
    Messages().ShowError("Групп ТИ больше " + std::to_string(TProc::kMaxGroups) + ": часть сигналов таблицы " +
                         Caption() + " оставлена без группы");
  // ТУ rows keep their blocking indexes in the buffers until ResolveReferences can look them up in
  // the storage.
  if (signalKind == kSigTU) referencesPending = true;
  indexBuf_.clear();
  ClearPendingNames();
}

// Writes one header line and then one line per row. Output tables take their addresses from the
// owner; other tables add the row's storage index to addressBase, so base 0x1000 and index 5 print
// 0x1005. Rows not in the storage print index -1 and no address.
void TParams::DumpExtra(std::string& out, const std::string& indent) const {
  TStorage* st = Storage();
  char b[160];
  std::snprintf(b, sizeof b, "rows = %d, role = %d, base = 0x%04X%s\n", Count(), role, addressBase,
                referencesPending ? ", references pending" : "");
  out += indent + b;
  std::vector<std::string> addresses;
  if (IsOutput() && owner) addresses = owner->SignalAddressTexts(signalKind, Count());
  for (int i = 0; i < Count(); ++i) {
    const TParam* r = At(i);
    out += indent + "row " + std::to_string(i);
    if (!r) {
      out += ": (empty)\n";
      continue;
    }
    out += ": \"" + r->Name() + "\" default \"" + r->DefaultName() + "\"";
    int idx = st ? st->IndexOf(signalKind, r) : -1;
    out += " index " + std::to_string(idx);
    if (IsOutput() && owner) {
      std::size_t k = static_cast<std::size_t>(i);
      if (k < addresses.size() && !addresses[k].empty()) out += " address " + addresses[k];
    } else if (idx >= 0) {
      std::snprintf(b, sizeof b, " address 0x%04X", addressBase + idx);
      out += b;
    }
    if (r->unresolved) out += " unresolved";
    if (r->locked) out += " locked";
    if (signalKind == kSigTS)
      out += " kind " + std::to_string(r->tsKind) + (r->inversion ? " inverted" : "");
    if (signalKind == kSigTI || signalKind == kSigTII) out += " width " + std::to_string(r->valueWidth);
    if (signalKind == kSigTI) {
      std::snprintf(b, sizeof b, " gain %.7g offset %.7g", static_cast<double>(r->gain), static_cast<double>(r->offset));
      out += b;
      if (!r->group.empty()) out += " group \"" + r->group + "\"";
    }
    if (signalKind == kSigTU) {
      if (r->blockOn) out += " on-block \"" + r->blockOn->Name() + "\"";
      if (r->blockOff) out += " off-block \"" + r->blockOff->Name() + "\"";
    }
    out += '\n';
  }
}

}  // namespace t32
