/*
 * Keeps sections this build cannot interpret as raw tree nodes that hold their bytes and write
 * them back unchanged, while still exposing the source signal tables found inside them so the
 * storage can give their rows places. KeepRawSection makes such a node from the section at a
 * position. KeepChildSections and ReadTablesKeepingOthers call it for the nested sections they do
 * not read, and WriteTablesWithKept puts those nodes back among the tables on save.
 * ReadTablesAsStored turns the table-coded children of an uninterpretable item into source tables
 * read in image order. Records have an 8-byte little-endian head: a 2-byte type, a 2-byte code or
 * key, and a 4-byte length that includes the head.
 */
#include "model/rawsection.h"

#include <algorithm>
#include <iterator>

#include "model/config.h"
#include "model/document.h"
#include "model/memstream.h"
#include "model/params.h"
#include "model/storage.h"
#include "model/tree.h"

namespace t32 {

const char* const kKeptSectionsMessage =
    "Файл содержит разделы, которые эта версия программы не редактирует: они сохраняются без изменений.";
const char* const kChangedOnReadMessage = "При чтении файла изменено:";
const char* const kDroppedSectionsMessage =
    "Файл старого формата содержит разделы, которые эта версия программы не читает: при сохранении они будут "
    "потеряны.";

const char* const kKeptItemNote =
    "Этот раздел файла эта версия программы не редактирует: он сохраняется без изменений.";

namespace {

// Reads n bytes from `at`, low byte first: the bytes 0x34 0x12 with n = 2 give 0x1234.
std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint32_t(b[at + static_cast<std::size_t>(i)]) << (8 * i);
  return v;
}

// One record at p within [p, to): type, code or key, length; false when none stands there.
bool Record(const std::vector<std::uint8_t>& b, std::size_t p, std::size_t to, std::uint16_t& type, int& code,
            std::size_t& len) {
  // A head needs 8 bytes before `to`; otherwise no record stands at p.
  if (p + 8 > to) return false;
  type = static_cast<std::uint16_t>(Le(b, p, 2));
  code = static_cast<int>(Le(b, p + 2, 2));
  len = Le(b, p + 4, 4);
  // Only a section (0xFFF1) or an entry (0xFFF2) counts. Its length must cover at least its own
  // head, so every scan that adds len moves on by 8 or more, and it must end no later than `to`.
  return (type == 0xFFF1 || type == 0xFFF2) && len >= 8 && len <= to - p;
}

// Value of the first entry with the key among the section's own entries, or null.
const std::uint8_t* EntryValue(const std::vector<std::uint8_t>& b, std::size_t sec, std::size_t end, int key,
                               std::size_t& size) {
  std::uint16_t type;
  int k;
  std::size_t len;
  // Entries follow the section head directly. The scan stops at the first record that is no entry,
  // such as a nested section, so keys inside nested sections never match.
  for (std::size_t p = sec + 8; Record(b, p, end, type, k, len) && type == 0xFFF2; p += len)
    if (k == key) {
      // The value is the record less its head: an entry of length 12 yields the 4 bytes at p + 8.
      size = len - 8;
      return b.data() + p + 8;
    }
  return nullptr;
}

}  // namespace

TRawSection::TRawSection(std::vector<std::uint8_t> bytes, bool extendedFormat) {
  keptSection = std::move(bytes);
  // The code is bytes 2 and 3 of the head. A buffer shorter than a head gets code 0, and no tables
  // are searched in it.
  code_ = keptSection.size() >= 8 ? static_cast<int>(Le(keptSection, 2, 2)) : 0;
  name = "Раздел " + std::to_string(code_);
  frameClass = "TRawSectionFrame";
  popup = TPopup::DeleteMenu;  // it may be deleted, nothing else
  // The search starts behind the section's own head, with its own code as parent. A kept section
  // of an output-owning code is therefore only descended through.
  if (keptSection.size() >= 8) FindTables(8, keptSection.size(), code_, 0, extendedFormat);
}

TRawSection::~TRawSection() = default;

void TRawSection::UpdateNode() {
  if (node) node->SetCaption(name + " (" + std::to_string(keptSection.size()) + " байт)");
}

// The bytes as held, head included, so the section is written back exactly as it was read.
void TRawSection::SaveToImage(TConfig& c) { c.PutBytes(keptSection); }

void TRawSection::FindTables(std::size_t from, std::size_t to, int parentCode, int depth, bool extendedFormat) {
  // The ports that pass signals on (control station, IP port, workstation, IEC 104 output,
  // МКТ-3) hold output tables only.
  static const int kOutputOwners[] = {100, 101, 103, 119, 202};
  // Under an output owner, nested sections of codes 211 to 219 are passed over. Every other nested
  // section is searched with its own code as the parent. A depth of 32 stops the recursion.
  if (std::find(std::begin(kOutputOwners), std::end(kOutputOwners), parentCode) != std::end(kOutputOwners)) {
    std::uint16_t type;
    int code;
    std::size_t len;
    for (std::size_t p = from; Record(keptSection, p, to, type, code, len); p += len)
      if (type == 0xFFF1 && depth < 32 && (code < 211 || code > 219))
        FindTables(p + 8, p + len, code, depth + 1, extendedFormat);
    return;
  }
  // Codes 216 to 218 have no entry here. Such a section gets sig 0 and is searched like any other
  // container.
  static const int kTypeOfCode[][2] = {{211, kSigTS}, {212, kSigTU}, {213, kSigTI},
                                       {214, kSigTII}, {215, kSigTR}, {219, kSigMTS}};
  std::uint16_t type;
  int code;
  std::size_t len;
  for (std::size_t p = from; Record(keptSection, p, to, type, code, len); p += len) {
    // Entries of the section itself are not tables.
    if (type != 0xFFF1) continue;
    int sig = 0;
    for (const auto& tc : kTypeOfCode)
      if (tc[0] == code) sig = tc[1];
    if (sig == 0) {
      if (depth < 32) FindTables(p + 8, p + len, code, depth + 1, extendedFormat);
      continue;
    }
    // A source table always names its rows (key 41) and never stores storage indexes (key 1);
    // where output rows are stored by name as well, a ТС source has its flags (78) and a ТИ
    // source its group numbers (46).
    std::size_t nameSize = 0, n = 0;
    const std::uint8_t* names = EntryValue(keptSection, p, p + len, 41, nameSize);
    // A table without names, or one that stores storage indexes under key 1, is taken as an output
    // table and left out.
    if (!names || EntryValue(keptSection, p, p + len, 1, n)) continue;
    if (!extendedFormat && ((sig == kSigTS && !EntryValue(keptSection, p, p + len, 78, n)) ||
                            (sig == kSigTI && !EntryValue(keptSection, p, p + len, 46, n))))
      continue;
    std::size_t countSize = 0;
    const std::uint8_t* cnt = EntryValue(keptSection, p, p + len, SignalTypeInfo(sig).countKey, countSize);
    // The count comes from the type's count entry when it holds at least two bytes. Otherwise each
    // name takes 65 bytes, so 650 bytes of names give 10 rows. In both cases the count is capped
    // at kMaxRows.
    std::size_t count = cnt && countSize >= 2 ? static_cast<std::size_t>(cnt[0] | (cnt[1] << 8)) : nameSize / 65;
    count = std::min<std::size_t>(count, kMaxRows);
    auto t = MakeParams(sig, kRoleSource);
    t->owner = this;
    for (std::size_t i = 0; i < count; ++i) {
      TParamRef r = t->NewParam();
      // A row past the end of the stored names gets an empty name.
      std::string nm = (i + 1) * 65 <= nameSize ? TConfig::DecodeText(names + i * 65, 65) : std::string();
      r->number = static_cast<std::int16_t>(i);
      r->SetName(nm);
      r->SetDefaultName(nm);
      r->SplitPrefix();
      r->locked = true;  // kept as it stood: nothing of it is edited here
      t->Append(std::move(r));
    }
    // The tables are owned here and are not added to the tree. The storage reaches them only
    // through EnumerateSignals.
    tables_.push_back(std::move(t));
  }
}

void TRawSection::EnumerateSignals(TStorageLists& lists) {
  // Hands over the found tables in section order, so their rows take storage places the way a read
  // item's rows would.
  for (const auto& t : tables_) lists.Append(t.get());
}

void TRawSection::DumpExtra(std::string& out, const std::string& indent) const {
  // One line per found table, with its row count.
  for (const auto& t : tables_)
    out += indent + "signals " + t->name + " = " + std::to_string(t->Count()) + "\n";
}

TNode* KeepRawSection(TTree& tree, TNode* parent, const TConfig& c, std::int32_t at, const std::string& reason,
                      int index) {
  std::vector<std::uint8_t> bytes = c.SectionBytes(at);
  // Nothing is added when no section bytes can be read at `at` or there is no parent.
  if (bytes.empty() || !parent) return nullptr;
  // Without a document, tables are told apart as in the extended format.
  bool extended = tree.Doc() ? tree.Doc()->extendedFormat : true;
  TNode* n = tree.Add(parent, std::make_unique<TRawSection>(std::move(bytes), extended), index);
  TItem* item = n->Item();
  // An empty reason is replaced by one that names the section's code.
  item->keptReason = reason.empty() ? "раздел кода " + std::to_string(item->SectionCode()) + " этой версией не читается"
                                    : reason;
  item->NoteOnRead(item->keptReason + ": сохраняется без изменений на своём месте");
  return n;
}

void KeepChildSections(TItem& parent, TConfig& c) {
  if (!parent.node || !parent.node->Tree()) return;
  // The enclosing section's end is taken from its head at Pos - 8, so Pos must stand just behind
  // that head.
  const std::int32_t end = c.SectionEnd(c.Pos - 8);
  for (std::int32_t at = c.FindSection(); at >= 0 && at < end; at = c.FindSection()) {
    KeepRawSection(*parent.node->Tree(), parent.node, c, at);
    // Moving Pos past each kept section keeps the sections nested inside it from being kept again
    // on their own.
    c.Pos = c.SectionEnd(at);
  }
}

std::vector<TParams*> ReadTablesAsStored(TItem& owner, TConfig& c, const std::string& prefix) {
  std::vector<TParams*> made;
  if (!owner.node || !owner.node->Tree()) return made;
  static const int kTypeOfCode[][2] = {{211, kSigTS}, {212, kSigTU}, {213, kSigTI},
                                       {214, kSigTII}, {215, kSigTR}, {219, kSigMTS}};
  const std::int32_t end = c.SectionEnd(c.Pos - 8);
  for (std::int32_t at = c.FindSection(); at >= 0 && at < end; at = c.FindSection()) {
    const auto& img = c.Image();
    // The code sits in bytes 2 and 3 of the head at `at`.
    const int code = img[static_cast<std::size_t>(at) + 2] | (img[static_cast<std::size_t>(at) + 3] << 8);
    int sig = 0;
    for (const auto& tc : kTypeOfCode)
      if (tc[0] == code) sig = tc[1];
    if (sig == 0) {
      // A section that is not a table is skipped here without becoming a node. The owner keeps its
      // bytes.
      c.Pos = c.SectionEnd(at);
      continue;
    }
    // Output tables (rows by storage index, or by name without a source's own keys) are no
    // signals of the owner: they stay in the kept bytes only.
    c.Pos = at + 8;
    // Pos is set behind the table's head so that EntrySize looks at the table's own entries. The
    // extended test holds when key 1 is present, when there is no document, or when the document
    // uses the extended format.
    const bool extended = c.EntrySize(1) >= 0 || !owner.Doc() || owner.Doc()->extendedFormat;
    if (c.EntrySize(41) < 0 || c.EntrySize(1) >= 0 ||
        (!extended && ((sig == kSigTS && c.EntrySize(78) < 0) || (sig == kSigTI && c.EntrySize(46) < 0)))) {
      c.Pos = c.SectionEnd(at);
      continue;
    }
    auto t = MakeParams(sig, kRoleSource);
    t->owner = &owner;
    TParams* table = t.get();
    owner.node->Tree()->Add(owner.node, std::move(t))->expanded = true;
    c.Pos = at + 8;
    std::uint16_t count = 0;
    // The stored count is capped at kMaxRows, and Build makes that many rows named with `prefix`
    // until LoadChild reads the real names from the head at `at`.
    c.GetU16(static_cast<std::uint16_t>(table->CountKey()), count);
    table->Build(std::min<int>(count, kMaxRows), prefix);
    c.Pos = at;
    TItem::LoadChild(c, table);
    made.push_back(table);
  }
  return made;
}

void ReadTablesKeepingOthers(TItem& owner, TConfig& c, const std::function<TItem*(int code)>& tableFor) {
  const std::int32_t end = c.SectionEnd(c.Pos - 8);
  std::vector<const TItem*> read;
  int place = 0;  // where the next kept section goes among the owner's children
  for (std::int32_t at = c.FindSection(); at >= 0 && at < end; at = c.FindSection()) {
    const auto& img = c.Image();
    const int code = img[static_cast<std::size_t>(at) + 2] | (img[static_cast<std::size_t>(at) + 3] << 8);
    TItem* table = tableFor(code);
    // A second section for a table that was already read is kept raw instead of being read over
    // it.
    const bool again = table && std::find(read.begin(), read.end(), table) != read.end();
    if (table && !again) {
      c.Pos = at;
      TItem::LoadChild(c, table);
      read.push_back(table);
      // Each kept section that follows goes right behind the table just read. With a 211 table at
      // index 0 followed by two unknown sections, place becomes 1 and the sections land at 1 and
      // 2, in image order.
      if (table->node) place = table->node->Index() + 1;
      continue;
    }
    std::string why;
    if (again)
      why = "вторая таблица кода " + std::to_string(code) + " в разделе";
    else if (code >= 211 && code <= 219)
      why = "таблица кода " + std::to_string(code) + " не предусмотрена настройками";
    else
      why = "раздел кода " + std::to_string(code) + " не является таблицей сигналов";
    if (owner.node && owner.node->Tree()) {
      if (TNode* n = KeepRawSection(*owner.node->Tree(), owner.node, c, at, why, place)) place = n->Index() + 1;
    }
    c.Pos = c.SectionEnd(at);
  }
}

void WriteTablesWithKept(TItem& owner, TConfig& c, const std::vector<TItem*>& tables) {
  // Each kept section goes behind the child in front of it (none: before every table).
  std::vector<std::pair<const TItem*, TItem*>> kept;
  const TItem* before = nullptr;
  // Pairs each raw child with the nearest non-raw child in front of it, or with null when no such
  // child stands before it.
  for (TItem* child : owner.ChildItems()) {
    if (dynamic_cast<TRawSection*>(child))
      kept.emplace_back(before, child);
    else
      before = child;
  }
  std::vector<bool> done(kept.size(), false);
  // Writes, in tree order, every kept section not yet written that is anchored behind `anchor`.
  auto keptBehind = [&](const TItem* anchor) {
    for (std::size_t i = 0; i < kept.size(); ++i)
      if (!done[i] && kept[i].first == anchor) {
        kept[i].second->SaveSection(c);
        done[i] = true;
      }
  };
  keptBehind(nullptr);
  for (TItem* t : tables) {
    if (!t) continue;
    t->SaveToImage(c);  // a table writes itself for the format in force
    keptBehind(t);
  }
  // Sections anchored to a child that is not among `tables`, for example a table no longer
  // written, go last.
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!done[i]) kept[i].second->SaveSection(c);
}

bool IsCounted(const TItem* item) {
  auto* r = dynamic_cast<const TRawSection*>(item);
  // Any item that is not a raw section counts. A raw section counts according to its flag.
  return !r || r->counted;
}

bool HasKeptSections(const TTree& tree) {
  bool any = false;
  tree.ForEach([&](TNode* n) {
    // Walks the whole tree; any item with kept bytes makes the result true.
    if (n->Item() && !n->Item()->keptSection.empty()) any = true;
  });
  return any;
}

}  // namespace t32
