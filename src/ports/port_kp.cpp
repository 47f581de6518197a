/*
 * Models a polled station (TKP) and the port that polls stations (TPortKP). A station's per-type
 * row counts and its per-group type codes decide its signal tables. UpdateStatusTable deletes
 * tables whose count is 0, inserts missing ones at their kTableOrder position and fills the rows:
 * plain counts for МЭК 870-5-101, group and point names otherwise. Full-image loading reads the
 * fields, rebuilds the tables and then reads their stored rows, keeping everything as read when
 * the protocol is unknown. Short-image loading turns group pairs into counts and puts the old
 * names into storage.
 */
#include "ports/port_kp.h"

#include <algorithm>
#include <cstring>

#include "model/boards.h"
#include "model/config.h"
#include "model/cp1251.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/rawsection.h"
#include "model/storage.h"

namespace t32 {

namespace {
// Image and tree order of a station's tables.
constexpr int kTableOrder[6] = {kSigTS, kSigTU, kSigTI, kSigTII, kSigTR, kSigMTS};

int TableRank(int type) {
  for (int i = 0; i < 6; ++i)
    if (kTableOrder[i] == type) return i;
  // Types not in the order rank 6, after every known table.
  return 6;
}

// Count index (key 44 order) of a signal type.
int CountIndex(int type) {
  switch (type) {
    case kSigTS: return TKP::kCountTS;
    case kSigTU: return TKP::kCountTU;
    case kSigTI: return TKP::kCountTI;
    case kSigTII: return TKP::kCountTII;
    case kSigTR: return TKP::kCountTR;
    case kSigMTS: return TKP::kCountMTS;
    default: return -1;
  }
}

// Group 3, point 2 gives "Гр3_Пр2".
std::string GroupPoint(int group, int point) { return "Гр" + std::to_string(group) + "_Пр" + std::to_string(point); }

void PutCounts(const std::array<std::uint16_t, 6>& counts, std::uint8_t out[12]) {
  for (std::size_t i = 0; i < 6; ++i) {
    // Each count is stored low byte first: 300 becomes 0x2C, 0x01.
    out[2 * i] = static_cast<std::uint8_t>(counts[i]);
    out[2 * i + 1] = static_cast<std::uint8_t>(counts[i] >> 8);
  }
}

void TakeCounts(std::array<std::uint16_t, 6>& counts, const std::uint8_t in[12], std::size_t n) {
  // Only the first n counts are read and the rest become 0; with n = 5 the МТС count is 0.
  for (std::size_t i = 0; i < 6; ++i) counts[i] = i < n ? static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8)) : 0;
}
}  // namespace

const char* const TKP::kGroupCells[6] = {"", "ТИ_11", "ТИ_13", "ТИ_15", "ТИИ_36", "ТИИ_37"};

// =======================================================================================
TKP::TKP() {
  name = "КП";
  frameClass = "TKPFrame";
  popup = TPopup::DubbleDelMenu;
  iconIndex = 0;
  number = 1;
  asdu = 1;
}

void TKP::Create(TNode* n) {
  TPolledDevice::Create(n);
  n->SetImages(0);
  UpdateNode();
}

void TKP::UpdateNode() {
  if (node) node->SetCaption(std::to_string(number) + "_" + name);
}

std::uint32_t TKP::MinutesToMs(long long minutes, std::uint32_t cap) {
  // Minutes are clamped to 0..cap before multiplying: 90 with cap 60 gives 3 600 000 ms.
  return static_cast<std::uint32_t>(std::clamp<long long>(minutes, 0, cap) * 60000);
}

// Out-of-range values are clamped, not rejected: 0 becomes 1 and 300 becomes 255.
void TKP::SetAsdu(long long v) { asdu = static_cast<std::uint8_t>(std::clamp<long long>(v, 1, 255)); }

int TKP::CountOf(int type) const {
  int i = CountIndex(type);
  // Types without a count slot report 0.
  return i < 0 ? 0 : counts[static_cast<std::size_t>(i)];
}

bool TKP::SetCount(int type, long long value) {
  int i = CountIndex(type);
  // Values outside 0..kMaxRows leave the count unchanged and return false.
  if (i < 0 || value < 0 || value > kMaxRows) return false;
  counts[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(value);
  return true;
}

void TKP::SetGroupType(const std::vector<int>& groups, int code) {
  // Codes outside 0..5 change nothing. Groups outside 1..kGroups-1 are skipped, and group 0 is
  // always reset to 0.
  if (code < 0 || code > 5) return;
  for (int g : groups)
    if (g > 0 && g < kGroups) groupTypes[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(code);
  groupTypes[0] = 0;
}

bool TKP::AddressTaken() const {
  TPollingPort* p = Port();
  // False without a port; otherwise the port checks, with this station passed along, for a device
  // that has the same number.
  return p && p->Exists(this, [&](const TPolledDevice& d) { return d.number == number; });
}

TParams* TKP::Table(int type) const {
  // Looks at direct children of any role (unlike TPortAuto::Table) and returns the first table of
  // the type.
  if (!node) return nullptr;
  for (int i = 0; i < node->ChildCount(); ++i)
    if (auto* t = dynamic_cast<TParams*>(node->Child(i)->Item()); t && t->Type() == type) return t;
  return nullptr;
}

// Port "P", number 3 and name "КП" give "P.3_КП".
std::string TKP::SignalPrefix() const { return portName + "." + std::to_string(number) + "_" + name; }

void TKP::GroupLists(std::vector<std::string>& ti, std::vector<std::uint8_t>& tiWidth,
                     std::vector<std::string>& tii) const {
  // Group 0 carries nothing; groups 1 to 255 in order. Unknown codes build nothing.
  for (int g = 1; g < kGroups; ++g) {
    // Code 1 adds eight ТИ of width 2, codes 2 and 3 add four ТИ of width 4, and codes 4 and 5 add
    // two ТИИ. For example, group 2 with code 1 gives Гр2_Пр1 to Гр2_Пр8.
    switch (groupTypes[static_cast<std::size_t>(g)]) {
      case 1:
        for (int p = 1; p <= 8; ++p) ti.push_back(GroupPoint(g, p)), tiWidth.push_back(2);
        break;
      case 2:
      case 3:
        for (int p = 1; p <= 4; ++p) ti.push_back(GroupPoint(g, p)), tiWidth.push_back(4);
        break;
      case 4:
      case 5:
        for (int p = 1; p <= 2; ++p) tii.push_back(GroupPoint(g, p));
        break;
      default: break;
    }
  }
}

void TKP::UpdateStatusTable() {
  UpdateNode();
  if (!node) return;
  // An unknown protocol (from an image) keeps its tables as they stand.
  if (protocol > kIec101) {
    RequestPortRebuild();
    return;
  }
  // Every known protocol other than МЭК 870-5-101 names its rows by groups.
  const bool groups = protocol != kIec101;
  std::vector<std::string> ti, tii;
  std::vector<std::uint8_t> tiWidth;
  if (groups) {
    GroupLists(ti, tiWidth, tii);
    // With groups, the ТИ and ТИИ counts come from the group codes and replace the stored ones,
    // capped at 0xFFFF.
    counts[kCountTI] = static_cast<std::uint16_t>(std::min<std::size_t>(ti.size(), 0xFFFF));
    counts[kCountTII] = static_cast<std::uint16_t>(std::min<std::size_t>(tii.size(), 0xFFFF));
  }
  TTree* tree = node->Tree();
  // Tables whose count is now 0 are removed before any insertion, so the insert positions are
  // computed on the tables that remain.
  for (int type : kTableOrder)
    if (TParams* t = Table(type); t && CountOf(type) == 0) tree->Delete(t->node);
  for (int type : kTableOrder) {
    if (CountOf(type) == 0 || Table(type)) continue;
    int at = 0;
    // The new table goes after the last table of lower rank: with ТС and ТИ present, ТУ lands
    // right after ТС.
    for (int i = 0; i < node->ChildCount(); ++i)
      if (auto* t = dynamic_cast<TParams*>(node->Child(i)->Item()); t && TableRank(t->Type()) < TableRank(type)) at = i + 1;
    auto p = MakeParams(type, kRoleSource);
    p->owner = this;
    TNode* n = tree->Add(node, std::move(p), at);
    n->expanded = true;
  }
  const std::string prefix = SignalPrefix();
  for (int type : kTableOrder) {
    TParams* t = Table(type);
    if (!t) continue;
    if (!groups) {
      // МЭК 870-5-101 builds plain numbered rows from the count alone.
      t->Build(CountOf(type), prefix);
      continue;
    }
    if (type == kSigTI) {
      t->BuildFromList(ti, 2, prefix);
      // Widths are copied by position and only as far as both the rows and the widths reach.
      for (int i = 0; i < t->Count() && i < static_cast<int>(tiWidth.size()); ++i)
        t->At(i)->valueWidth = tiWidth[static_cast<std::size_t>(i)];
    } else if (type == kSigTII) {
      t->BuildFromList(tii, 4, prefix);
    } else {
      std::vector<std::string> list;
      const int n = CountOf(type);
      list.reserve(static_cast<std::size_t>(n));
      // Other types are named in groups of eight: row 9 becomes Гр2_Пр2.
      for (int i = 0; i < n; ++i) list.push_back(GroupPoint(i / 8 + 1, i % 8 + 1));
      t->BuildFromList(list, 2, prefix);
    }
  }
  // Image 28 marks a station that has tables, and image 0 one that has none.
  node->SetImages(node->ChildCount() ? 28 : 0);
  RequestPortRebuild();
}

void TKP::Fields(TFieldVisitor& v) {
  v.Text({.id = "place", .key = 77, .caption = "Место установки", .identity = true}, place);
  v.U8({.id = "address", .key = 1, .min = 1, .max = 255, .caption = "Адрес пункта", .identity = true}, number);
  v.U8({.id = "asdu", .key = 108, .min = 1, .max = 255, .caption = "Адрес ASDU"}, asdu);
  v.U8({.id = "protocol", .key = 27, .min = 0, .max = 2, .caption = "Протокол связи", .values = "Сириус|Виконт|МЭК 870-5-101"},
       protocol);
  v.U8({.id = "retries", .key = 62, .min = 2, .max = 99, .caption = "Число попыток обмена с КП"}, retries);
  v.U16({.id = "replyWait", .key = 57, .min = 1, .max = 65500, .caption = "Время ожидания ответа, мс"}, replyWait);
  v.U16({.id = "commandWait", .key = 58, .min = 1, .max = 65500, .caption = "Время ожидания квитанции ТУ, ТР, мс"},
        commandWait);
  // Periods are kept in ms and entered in whole minutes.
  auto period = [&](const char* id, int key, const char* caption, std::uint32_t maxMinutes, std::uint32_t& ms) {
    // The scale of 60000 shows milliseconds as minutes; the maximum is maxMinutes times 60000 ms.
    v.U32({.id = id, .key = key, .min = 0, .max = 60000.0 * maxMinutes, .caption = caption, .scale = 60000}, ms);
  };
  period("controlPeriod", 17, "Период контрольного опроса, мин", kMaxMinutes, controlPeriod);
  period("group1Period", 63, "Период опроса группы 1, мин", kMaxMinutes, groupPeriod[0]);
  period("group2Period", 64, "Период опроса группы 2, мин", kMaxMinutes, groupPeriod[1]);
  period("group3Period", 65, "Период опроса группы 3, мин", kMaxMinutes, groupPeriod[2]);
  period("timeSetPeriod", 31, "Период установки времени, мин", kMaxTimeSetMinutes, timeSetPeriod);
  // A new station holds 0 here, which showing and storing must not turn into 1.
  v.U8({.id = "arrayChannel", .key = 59, .min = 0, .max = 255, .caption = "Адрес логического канала массивов"}, arrayChannel);
  // Key 20 always records six counts when written; loading reads it to learn how many the image
  // holds.
  std::uint8_t six = 6;
  v.U8({"countCount", 20}, six);
  std::uint8_t raw[12];
  // Counts are packed for the visitor and unpacked again only when it reads.
  PutCounts(counts, raw);
  v.Bytes({"counts", 44, 0, 0, true, TFieldKind::U16List}, raw, sizeof raw);
  if (v.Reading()) TakeCounts(counts, raw, 6);
  v.Bytes({"groupTypes", 46, 0, 0, true, TFieldKind::U8List}, groupTypes.data(), groupTypes.size());
  v.U8({.id = "linkAddrLength", .key = 60, .min = 1, .max = 2, .caption = "Длина адреса канального уровня"}, linkAddrLength);
  v.U8({.id = "asduAddrLength", .key = 61, .min = 1, .max = 2, .caption = "Длина адреса ASDU"}, asduAddrLength);
  v.U16({.id = "baseTS", .key = 10, .min = 0, .max = 65535, .caption = "Базовый адрес ТС"}, baseTS);
  v.U16({.id = "baseMTS", .key = 100, .min = 0, .max = 65535, .caption = "Базовый адрес МТС"}, baseMTS);
  v.U16({.id = "baseTU", .key = 12, .min = 0, .max = 65535, .caption = "Базовый адрес ТУ"}, baseTU);
  v.U16({.id = "baseTI", .key = 11, .min = 0, .max = 65535, .caption = "Базовый адрес ТИ"}, baseTI);
  v.U16({.id = "baseTII", .key = 76, .min = 0, .max = 65535, .caption = "Базовый адрес ТИИ"}, baseTII);
  v.U16({.id = "baseTR", .key = 51, .min = 0, .max = 65535, .caption = "Базовый адрес ТР"}, baseTR);
}

void TKP::WriteChildren(TConfig& c) {
  std::vector<TItem*> tables;
  for (int type : kTableOrder) tables.push_back(Table(type));
  WriteTablesWithKept(*this, c, tables);
}

void TKP::SaveToImage(TConfig& c) { WriteSection(c); }

void TKP::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 206)) return;
  // Eight bytes before the position EnterSection leaves; KeepAsRead uses it to keep the section's
  // bytes.
  const std::int32_t head = c.Pos - 8;
  TImageReader r(c);
  Fields(r);
  // place is cut by Utf8Left with a limit of 64.
  place = Utf8Left(place, 64);
  if (protocol > kIec101) {
    // A protocol this version does not know: its tables cannot be rebuilt from counts and
    // groups. The station keeps its address, its tables as stored and its section's bytes.
    if (!c.GetU8(108, asdu)) asdu = number;
    UpdateNode();
    newDevice = false;
    KeepAsRead(c, head, "код протокола " + std::to_string(protocol) +
                            " не известен; адрес, таблицы сигналов и все значения станции сохраняются как прочитаны");
    ReadTablesAsStored(*this, c, SignalPrefix());
    node->SetImages(node->ChildCount() ? 28 : 0);
    return;
  }
  // Key 20 says how many counts key 44 holds; an older layout stored five (no МТС). A number
  // above six still reads only the six the station has.
  std::uint8_t n = 6;
  c.GetU8(20, n);
  std::uint8_t raw[12] = {};
  // Asks for at most six pairs, whatever key 20 claims.
  const std::size_t pairs = std::min<std::size_t>(n, 6);
  if (c.GetEntry(44, 2 * pairs, raw)) {
    const long have = c.EntrySize(44);
    // Only counts the entry really holds are taken: a 10-byte entry with n = 6 gives five counts
    // and a МТС count of 0.
    TakeCounts(counts, raw, std::min<std::size_t>(pairs, static_cast<std::size_t>(std::max(0L, have)) / 2));
  }
  // Images without key 108 take the station address as the ASDU address.
  if (!c.GetU8(108, asdu)) asdu = number;
  // Group 0 carries nothing, whatever the image stored.
  groupTypes[0] = 0;
  UpdateNode();
  newDevice = true;
  // Builds the tables from the counts before the stored rows are read into them.
  UpdateStatusTable();
  newDevice = false;
  // Each signal section is read into the table of its type; sections of other codes are kept as
  // they stood.
  ReadTablesKeepingOthers(*this, c, [this](int code) -> TItem* {
    for (int type : kTableOrder)
      if (SignalTypeInfo(type).sectionCode == code) return Table(type);
    return nullptr;
  });
}

void TKP::LoadFromShortImage(TConfig& c) {
  if (c.NextShortSection() != 206) return;
  // Stops here when CheckVersion rejects the short image.
  if (!CheckVersion(c, true)) return;
  c.GetShortEntry(1, 1, &number);
  c.GetShortEntry(27, 1, &protocol);
  c.GetShortEntry(62, 1, &retries);
  c.GetShortEntry(57, 2, &replyWait);
  c.GetShortEntry(58, 2, &commandWait);
  c.GetShortEntry(17, 4, &controlPeriod);
  c.GetShortEntry(31, 4, &timeSetPeriod);
  c.GetShortEntry(59, 1, &arrayChannel);
  // Key 44: (first group, number of groups) for ТС, ТИ, ТУ and ТР; never more than four pairs.
  std::uint8_t n = 4;
  c.GetShortEntry(20, 1, &n);
  // At most four pairs fit the eight-byte buffer.
  n = std::min<std::uint8_t>(n, 4);
  std::uint8_t pairs[8] = {};
  c.GetShortEntry(44, static_cast<std::uint16_t>(2 * n), pairs);
  c.GetShortEntry(60, 1, &linkAddrLength);
  c.GetShortEntry(61, 1, &asduAddrLength);
  c.GetShortEntry(10, 2, &baseTS);
  c.GetShortEntry(11, 2, &baseTI);
  c.GetShortEntry(12, 2, &baseTU);
  c.GetShortEntry(51, 2, &baseTR);
  // The short image has no ASDU key, so the station address is used, and old counts and groups are
  // cleared.
  asdu = number;
  counts = {};
  groupTypes = {};
  const int types[4] = {kSigTS, kSigTI, kSigTU, kSigTR};
  // Each group holds eight signals: two groups give 16 rows. SetCount rejects results above
  // kMaxRows.
  for (int i = 0; i < 4; ++i) SetCount(types[i], 8 * pairs[2 * i + 1]);
  // The ТИ groups are eight-value groups from the first one on, as far as group 255.
  const int tiFirst = pairs[2], tiGroups = pairs[3];
  // First group 2 with 3 groups marks groups 2 to 4 as code 1; first group 0 with 3 groups marks
  // only groups 1 and 2.
  for (int g = std::max(tiFirst, 1); g < tiFirst + tiGroups && g < kGroups; ++g) groupTypes[static_cast<std::size_t>(g)] = 1;
  UpdateNode();
  newDevice = true;
  UpdateStatusTable();
  newDevice = false;
  TDocument* d = Doc();
  if (!d) return;
  TStorage& st = d->Storage();
  for (int i = 0; i < 4; ++i) {
    const int first = pairs[2 * i];
    TParams* t = Table(types[i]);
    if (!t || first == 0) continue;  // no group 0: nothing stood there
    for (int row = 0; row < t->Count(); ++row)
      st.PutLegacyName(row + 8 * (first - 1), types[i], types[i] == kSigTI ? t->At(row)->valueWidth : 0,
                       t->At(row)->DefaultName());
  }
  std::uint8_t g = 0, p = 0;
  // The link status ТС sits at 8g + p − 8: group 2, point 3 gives 11.
  if (c.GetShortEntry(32, 1, &g) && g > 0) {
    c.GetShortEntry(33, 1, &p);
    st.PutLegacyName(8 * g + p - 8, kSigTS, 0, portName + "." + LinkStatusName());
  }
}

void TKP::EnumerateSignals(TStorageLists& lists) {
  // The storage order here (ТС, МТС, ТУ, ТИ, ТИИ, ТР) differs from the tree order.
  for (int type : {kSigTS, kSigMTS, kSigTU, kSigTI, kSigTII, kSigTR})
    if (TParams* t = Table(type)) lists.Append(t);
}

void TKP::AfterLoad() {
  // Only the ТУ table is checked, and only when it still has references to resolve after loading.
  if (TParams* tu = Table(kSigTU); tu && tu->referencesPending) tu->ResolveReferences();
}

// =======================================================================================
TPortKP::TPortKP() {
  name = "опроса КП";
  frameClass = "TPortKPFrame";
  popup = TPopup::AddKPMenu;
  iconIndex = 2;
  // Stations can be polled over RS-232, RS-485 or a modem.
  interfaces = kIfRS232 | kIfRS485 | kIfModem;
  number = 1;
}

void TPortKP::Create(TNode* n) {
  TPollingPort::Create(n);
  n->SetImages(0);
}

void TPortKP::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 1, 40}, number);
  CountFields(v, true);
}

void TPortKP::UpdateStatusTable() {
  // While rebuilding is suspended, status updates are dropped.
  if (RebuildSuspended()) return;
  TPollingPort::UpdateStatusTable();
}

// The menu tag is ignored: every add request appends one new station.
TKP* TPortKP::AddStation() { return AppendNewDevice<TKP>(); }

void TPortKP::AddChildren(int /*menuTag*/) { AddStation(); }

}  // namespace t32
