/*
 * Keeps the two-position ports' records in step with their count and their source table, and moves
 * them to and from the configuration image. Each record holds its off and on signals as references
 * into the document's storage lists. AfterLoad turns the indices read from the image into
 * references, and SaveToImage turns them back into indices. UpdateStatusTable resizes the records,
 * creates or deletes the table and rebuilds storage, so the count, load and delete paths all pass
 * through it. Sections the reader does not expect are kept as bytes and written back where they
 * stood.
 */
#include "ports/port_twopos.h"

#include <algorithm>

#include "model/boards.h"
#include "model/config.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/storage.h"
#include "ports/port_time.h"

namespace t32 {

// The ТС-2 port shows icon 5 and the ТУ-2 port icon 6; both start as port number 1 with no
// records.
TPortTwoPos::TPortTwoPos(int type) {
  popup = TPopup::DeleteMenu;
  number = 1;
  signalKind = static_cast<std::uint8_t>(type);
  role = 3;
  iconIndex = type == kSigTS ? 5 : 6;
}

TPortTS2::TPortTS2() : TPortTwoPos(kSigTS) {
  name = "ТС-2";
  frameClass = "TTS2Frame";
}

TPortTU2::TPortTU2() : TPortTwoPos(kSigTU) {
  name = "ТУ-2";
  frameClass = "TTU2Frame";
}

void TPortTwoPos::Create(TNode* n) {
  TPort::Create(n);
  BindToProcessor(*this);
  UpdateNode();
}

void TPortTwoPos::UpdateNode() {
  // The base update runs first, then the port's own icon is put on the node.
  TPort::UpdateNode();
  if (node) node->SetImages(iconIndex);
}

void TPortTwoPos::Fields(TFieldVisitor& v) {
  // The port number goes under key 1 in the range 1 to 40, the count under key 13 from 0 to
  // kMaxRows.
  v.U8({"number", 1, 1, 40}, number);
  v.U16({"count", 13, 0, kMaxRows}, count);
}

TParams* TPortTwoPos::Table() const {
  // Only the first child counts, and only when it is a source table of the port's own signal type;
  // any other first child gives null, as does a port without children.
  if (!node || node->ChildCount() == 0) return nullptr;
  auto* t = dynamic_cast<TParams*>(node->Child(0)->Item());
  return t && t->IsSource() && t->Type() == Type() ? t : nullptr;
}

TTwoPosRecord* TPortTwoPos::Record(int i) const {
  // Any index outside the records, negative ones included, gives null instead of touching the
  // vector.
  return i >= 0 && i < RecordCount() ? records[static_cast<std::size_t>(i)].get() : nullptr;
}

std::unique_ptr<TTwoPosRecord> TPortTwoPos::NewRecord(int position) const {
  std::unique_ptr<TTwoPosRecord> r;
  if (Type() == kSigTS)
    r = std::make_unique<TTS2>();
  else
    r = std::make_unique<TTU2>();
  // Default names count from 1: the record at position 2 becomes "Пр3".
  r->name = "Пр" + std::to_string(position + 1);
  return r;
}

// Only stores the clamped count, with a negative input giving 0; the records and the table follow
// when UpdateStatusTable runs, as Apply does.
void TPortTwoPos::SetCount(int n) { count = static_cast<std::uint16_t>(std::clamp(n, 0, kMaxRows)); }

void TPortTwoPos::UpdateStatusTable() {
  UpdateNode();
  // Records are cut or padded to the count; new ones are named from their position, and the ones
  // that stay keep their signals and names.
  const std::size_t want = std::min<std::size_t>(count, kMaxRows);
  if (records.size() > want) records.resize(want);
  while (records.size() < want) records.push_back(NewRecord(static_cast<int>(records.size())));
  TParams* t = Table();
  // A count of 0 removes the table from the tree; a missing table is created as the node's first
  // child, where Table looks for it.
  if (want == 0) {
    if (t && node && node->Tree()) node->Tree()->Delete(t->node);
    t = nullptr;
  } else if (!t && node && node->Tree()) {
    auto table = MakeParams(Type(), kRoleSource);
    table->owner = this;
    t = table.get();
    node->Tree()->Add(node, std::move(table), 0);
    node->expanded = true;
  }
  if (t) {
    std::vector<std::string> names;
    names.reserve(records.size());
    for (const auto& r : records) names.push_back(r->name);
    // The rows are rebuilt from the record names with the prefix "<number>_Порт", e.g. "1_Порт"
    // for port 1.
    t->BuildFromList(names, 0, Prefix());
  }
  // Storage is rebuilt last, so its lists see the table as it now stands.
  if (TDocument* d = Doc()) d->Storage().Rebuild();
}

void TPortTwoPos::NamesFromTable() {
  TParams* t = Table();
  if (!t) return;
  // Only rows that have a record are taken; a table longer or shorter than the records leaves the
  // rest as they are.
  const int n = std::min(t->Count(), RecordCount());
  for (int i = 0; i < n; ++i)
    if (const TParam* row = t->At(i)) records[static_cast<std::size_t>(i)]->name = row->Suffix();
}

bool TPortTwoPos::SetSignal(int record, bool on, TParamRef row) {
  TTwoPosRecord* r = Record(record);
  if (!r) return false;
  // A null row clears the field with no storage check.
  if (row) {
    TDocument* d = Doc();
    // Only a signal of the storage list of this port's type: a ТУ dragged onto a ТС-2 field
    // would be written as an index into the wrong list.
    if (!d || d->Storage().IndexOf(Type(), row.get()) < 0) return false;
  }
  (on ? r->on : r->off) = std::move(row);
  return true;
}

bool TPortTwoPos::DeleteRecord(int record) {
  TTwoPosRecord* r = Record(record);
  if (!r) return false;
  if (Messages().AskConfirm("Удалить сигнал " + r->name + " ?") != kYes) return false;
  // The records and the count both shrink by one, and the table is rebuilt so its rows match the
  // records again.
  records.erase(records.begin() + record);
  if (count > 0) --count;
  UpdateStatusTable();
  return true;
}

void TPortTwoPos::EnumerateSignals(TStorageLists& lists) {
  // Without a table the port adds nothing to the lists.
  if (TParams* t = Table()) lists.Append(t);
}

void TPortTwoPos::AfterLoad() {
  TDocument* d = Doc();
  if (!d) return;
  for (auto& r : records) {
    // Needs the storage lists built: each stored index is looked up in the list of the port's
    // type, and kNoIndex leaves the field empty.
    r->off = r->offIndex == kNoIndex ? nullptr : d->Storage().AcquireByIndex(Type(), r->offIndex);
    r->on = r->onIndex == kNoIndex ? nullptr : d->Storage().AcquireByIndex(Type(), r->onIndex);
  }
}

void TPortTwoPos::InnerSections(std::vector<TInnerSection>& out) const {
  const bool ts = Type() == kSigTS;
  // Describes key 43 (named inversions for ТС-2, commands for ТУ-2), 111 and 110 for every record,
  // plus key 17 for ТС-2 only, as SaveToImage writes them.
  TInnerSection s{ClassName(), RecordCode(), ts ? "TTS2" : "TTU2",
                  {{43, ts ? "inversions" : "commands", TFieldKind::U16}, {111, "offIndex", TFieldKind::U16},
                   {110, "onIndex", TFieldKind::U16}}};
  if (ts) s.entries.push_back({17, "transition", TFieldKind::U16});
  out.push_back(std::move(s));
}

void TPortTwoPos::SaveToImage(TConfig& c) {
  // The count written is the number of records that follow: a count typed but never applied
  // with "Установить" would make the controller expect records that are not there.
  count = static_cast<std::uint16_t>(RecordCount());
  // The section start is remembered so EndSection can close it.
  std::int32_t s = c.Pos;
  c.BeginSection(static_cast<std::uint16_t>(SectionCode()));
  c.PutU8(48, version);
  TImageWriter w(c);
  Fields(w);
  TStorage* st = Doc() ? &Doc()->Storage() : nullptr;
  // Writes the kept sections recorded at position i; with andLater also those recorded beyond it,
  // which catches sections that stood behind the last record.
  auto keptBefore = [&](std::size_t i, bool andLater) {
    for (const auto& [at, bytes] : keptAmong)
      if (at == i || (andLater && at > i)) c.PutBytes(bytes);
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto& r = records[i];
    keptBefore(i, false);
    // Indices are recomputed from the current references on every save; a signal no longer in its
    // list is written as kNoIndex.
    r->offIndex = r->onIndex = kNoIndex;
    if (st && r->off) {
      int k = st->IndexOfRelinked(Type(), r->off);
      if (k >= 0) r->offIndex = static_cast<std::uint16_t>(k);
    }
    if (st && r->on) {
      int k = st->IndexOfRelinked(Type(), r->on);
      if (k >= 0) r->onIndex = static_cast<std::uint16_t>(k);
    }
    // A kept record goes out byte for byte instead of the fields below.
    if (!r->kept.empty()) {
      c.PutBytes(r->kept);
      continue;
    }
    std::int32_t rs = c.Pos;
    c.BeginSection(static_cast<std::uint16_t>(RecordCode()));
    c.PutU8(48, 1);
    // a goes to the low byte and b to the high byte: a ТУ-2 record with both commands "Включить"
    // (1) writes 257.
    c.PutU16(43, static_cast<std::uint16_t>(r->a | (r->b << 8)));
    c.PutU16(111, r->offIndex);
    c.PutU16(110, r->onIndex);
    if (Type() == kSigTS) c.PutU16(17, r->transition);
    c.EndSection(rs);
  }
  // The table follows all records, then the sections that were read behind the table.
  keptBefore(records.size(), true);
  if (TParams* t = Table()) t->SaveToImage(c);
  c.PutBytes(keptBehindTable);
  c.EndSection(s);
}

void TPortTwoPos::LoadRecord(TConfig& c, TTwoPosRecord& r) {
  // A section of another code leaves the record at its defaults.
  if (c.NextSection() != RecordCode()) return;
  std::uint8_t v = 1;
  // A damaged entry keeps the record as well: told by the record's own length, so the kept
  // record reads as kept again wherever it stands.
  const bool damaged = !c.EntriesSound(c.Pos);
  const bool bare = c.SectionEnd(c.Pos - 8) <= c.Pos;  // no entries: what follows is the port's
  // Only a sound record with version 1, or with no version key, goes on to the fields; version 2
  // or higher, or damage, keeps the whole section.
  if (damaged || (!bare && c.GetU8(48, v) && v > 1)) {
    r.kept = c.SectionBytes(c.Pos - 8);
    NoteOnRead(std::string(damaged ? "Повреждена запись раздела " : "Новая версия ") +
               (Type() == kSigTS ? "TS2" : "TU2") + ": запись сохраняется без изменений");
    return;
  }
  // The current bytes are the fallback, so a missing key 43 leaves a and b as they were.
  std::uint16_t ab = static_cast<std::uint16_t>(r.a | (r.b << 8));
  c.GetU16(43, ab);
  r.a = static_cast<std::uint8_t>(ab & 0xFF);
  r.b = static_cast<std::uint8_t>(ab >> 8);
  c.GetU16(111, r.offIndex);
  c.GetU16(110, r.onIndex);
  if (Type() == kSigTS) c.GetU16(17, r.transition);
}

void TPortTwoPos::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, SectionCode())) return;
  // The port's current count is the fallback when key 13 is absent.
  std::uint16_t stored = count;
  c.GetU8(1, number);
  c.GetU16(13, stored);
  if (stored > kMaxRows) {
    Messages().ShowError("В порту " + Caption() + " записано " + std::to_string(stored) + " сигналов, прочитаны первые " +
                         std::to_string(kMaxRows));
    stored = kMaxRows;
  }
  count = stored;
  // Records and table are rebuilt fresh to the stored count before any record section is read into
  // them.
  records.clear();
  UpdateStatusTable();
  UpdateNode();
  keptAmong.clear();
  keptBehindTable.clear();
  // Records while the count lasts, then the table, which closes the section (a port written
  // with fewer records keeps its names). Whatever else stands there is kept in its place.
  const int tableCode = SignalTypeInfo(Type()).sectionCode;
  // The port's section end comes from its header, eight bytes before the current position.
  const std::int32_t end = c.SectionEnd(c.Pos - 8);
  std::size_t next = 0;
  bool tableRead = false;
  for (std::int32_t at = c.FindSection(); at >= 0 && at < end; at = c.FindSection()) {
    const auto& img = c.Image();
    // The section code is read from bytes 2 and 3 of its header, low byte first.
    const int code = img[static_cast<std::size_t>(at) + 2] | (img[static_cast<std::size_t>(at) + 3] << 8);
    if (!tableRead && code == RecordCode() && next < records.size()) {
      c.Pos = at;
      // A record section fills the next record only while records remain and the table has not
      // been read.
      LoadRecord(c, *records[next++]);
      c.Pos = c.SectionEnd(at);
      continue;
    }
    // The first section with the table code fills the port's table; a second one, or one while the
    // count is 0, falls through to be kept.
    if (TParams* t = Table(); !tableRead && t && code == tableCode) {
      c.Pos = at;
      TItem::LoadChild(c, t);
      tableRead = true;
      continue;
    }
    std::string why;
    if (code == RecordCode())
      why = "запись сверх числа " + std::to_string(records.size()) + ", записанного в порту";
    else if (code == tableCode)
      why = "таблица кода " + std::to_string(code) + (tableRead ? " повторена" : " не предусмотрена настройками");
    else
      why = "раздел кода " + std::to_string(code) + " не является записью порта";
    NoteOnRead(why + ": сохраняется без изменений на своём месте");
    std::vector<std::uint8_t> bytes = c.SectionBytes(at);
    // Kept sections met before the table are tagged with the number of records read so far, so
    // SaveToImage writes them back ahead of that record.
    if (tableRead)
      keptBehindTable.insert(keptBehindTable.end(), bytes.begin(), bytes.end());
    else
      keptAmong.emplace_back(next, std::move(bytes));
    c.Pos = c.SectionEnd(at);
  }
  // Record names are taken from the rows just read, so names edited in the table survive loading.
  NamesFromTable();
}

void TPortTwoPos::DumpExtra(std::string& out, const std::string& indent) const {
  for (int i = 0; i < RecordCount(); ++i) {
    const TTwoPosRecord& r = *records[static_cast<std::size_t>(i)];
    auto nm = [](const TParamRef& p) { return p ? "\"" + p->Name() + "\"" : std::string("-"); };
    // One line per record, numbered from 1, with "-" for an empty signal.
    out += indent + "record " + std::to_string(i + 1) + " \"" + r.name + "\": off=" + nm(r.off) + " on=" + nm(r.on) +
           " a=" + std::to_string(r.a) + " b=" + std::to_string(r.b);
    if (Type() == kSigTS) out += " transition=" + std::to_string(r.transition);
    out += "\n";
  }
}

}  // namespace t32
