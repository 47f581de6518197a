/*
 * Models electricity-meter ports with their meters, and a converter port polled from a table of
 * address and parameter pairs, and keeps each one's signal tables in the tree in step with its
 * settings. A meter's ticked quantities live in a 256-bit set, stored as 32 bytes under key 44,
 * and select rows from its type's fixed quantity list. UpdateStatusTable turns those rows into ТИ
 * and ТИИ tables named after the port, address and meter type, then asks the port to rebuild.
 * Meter ports load older short images by creating meters one at a time, mapping old quantity codes
 * onto today's bits and registering legacy storage names for each ТИ row. The converter port
 * checks its entry table before building ТС and ТИ tables with one row per entry and rebuilding
 * storage.
 */
#include "ports/port_meters.h"

#include <algorithm>
#include <cstring>
#include <set>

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
// Bit i goes to byte i/8 at position i%8, least significant bit first; for example, bit 10 sets
// 0x04 in out[2].
void BitsToBytes(const std::bitset<256>& b, std::uint8_t out[32]) {
  // Clears the buffer first, so every bit not set in the set reads as zero.
  std::memset(out, 0, 32);
  for (std::size_t i = 0; i < 256; ++i)
    if (b.test(i)) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (1u << (i % 8)));
}

// Uses the same layout as BitsToBytes, and resets first so the set holds exactly the bits the 32
// bytes carry.
void BytesToBits(std::bitset<256>& b, const std::uint8_t in[32]) {
  b.reset();
  for (std::size_t i = 0; i < 256; ++i)
    if (in[i / 8] & (1u << (i % 8))) b.set(i);
}

// Old short images name a meter's quantities by codes 1 to 6 (voltage, current, frequency,
// active power, reactive power, total energy). The bits each code ticks in today's lists:
// the CE lists split power and energy into more items than the СС-301 list.
std::vector<int> BitsOfOldCode(int code, bool cc301) {
  switch (code) {
    case 1: return {0};
    case 2: return {1};
    case 3: return {2};
    // Example: code 4 ticks bit 3 alone on СС-301, but bits 3 and 4 (total and per-phase active
    // power) on the CE lists.
    case 4: return cc301 ? std::vector<int>{3} : std::vector<int>{3, 4};
    case 5: return cc301 ? std::vector<int>{4} : std::vector<int>{5, 6};
    // Code 6 ticks only the СС-301 total-energy item, but all four CE energy items, bits 7 to 10.
    case 6: return cc301 ? std::vector<int>{6} : std::vector<int>{7, 8, 9, 10};
    default: return {};  // unknown codes are read over
  }
}
}  // namespace

// =======================================================================================
TMeter::TMeter() {
  // A new meter starts at address 1, the bottom of the 1..255 range that SetAddress and Fields
  // keep.
  popup = TPopup::DeleteMenu;
  iconIndex = 0;
  number = 1;
}

void TMeter::Create(TNode* n) {
  TPolledDevice::Create(n);
  n->SetImages(0);
  UpdateNode();
}

void TMeter::UpdateNode() {
  // The caption is the address, an underscore and the type name, for example "5_CC301". Before
  // Create there is no node, and nothing happens.
  if (node) node->SetCaption(std::to_string(Address()) + "_" + name);
}

void TMeter::SetAddress(long long a) {
  // Clamps before narrowing so that out-of-range input cannot wrap: 0 or a negative value becomes
  // 1, and 300 becomes 255.
  number = static_cast<std::uint8_t>(std::clamp<long long>(a, 1, 255));
  UpdateNode();
}

// Round-trips the bitset through a packed buffer. Because raw is filled from the current bits
// first, a reading visitor that leaves the bytes untouched restores the same set.
void TMeter::QuantityBytes(TFieldVisitor& v) {
  std::uint8_t raw[32];
  BitsToBytes(quantities, raw);
  v.Bytes({"quantities", 44}, raw, sizeof raw);
  if (v.Reading()) BytesToBits(quantities, raw);
}

void TMeter::Fields(TFieldVisitor& v) {
  v.Text({.id = "place", .key = 77, .caption = "Место установки"}, place);
  // Stores the address through the one-byte number; TCE318 replaces this field list to keep a
  // 32-bit address under the same key.
  v.U8({.id = "address", .key = 1, .min = 1, .max = 255, .caption = "Адрес в сети"}, number);
  // A new meter holds 0 here, which showing and storing must not turn into 2.
  v.U8({.id = "retries", .key = 62, .min = 0, .max = 99, .caption = "Число попыток обмена"}, retries);
  // The quantity bytes come last, after the common fields; TCE318::Fields keeps the same keys in
  // the same order.
  QuantityBytes(v);
}

// Returns the first direct child whose item is a TParams of the given signal type. It returns null
// when there is no node or no such child.
TParams* TMeter::Table(int type) const {
  if (!node) return nullptr;
  for (int i = 0; i < node->ChildCount(); ++i)
    if (auto* t = dynamic_cast<TParams*>(node->Child(i)->Item()); t && t->Type() == type) return t;
  return nullptr;
}

// The prefix is the port name, a dot, and then the same address_type text as the caption, so
// signal names follow address changes.
std::string TMeter::SignalPrefix() const { return portName + "." + std::to_string(Address()) + "_" + name; }

void TMeter::SetQuantity(int bit, bool on) {
  // Out-of-range bits are dropped quietly; without this check, std::bitset::set would throw
  // std::out_of_range.
  if (bit < 0 || bit >= 256) return;
  quantities.set(static_cast<std::size_t>(bit), on);
}

// Walks the type's list in bit order and sorts each ticked item's rows into ti or an energy list.
// Energy rows are then appended to ti, or they replace tii. Example: СС-301 with bits 0 and 6
// ticked and energyAs 0 gives three voltage rows in ti and four total-energy rows in tii; with
// energyAs 1, ti gets all seven rows.
void TMeter::NameLists(std::vector<std::string>& ti, std::vector<std::string>& tii) const {
  const auto& q = Quantities();
  std::vector<std::string> energy;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (!quantities.test(i)) continue;
    for (const char* r : q[i].rows) (q[i].energy ? energy : ti).push_back(r);
  }
  // Bits beyond the list (from an image) are kept and build nothing.
  if (EnergyAsTI())
    ti.insert(ti.end(), energy.begin(), energy.end());
  else
    tii = std::move(energy);
}

// Asks the owning port, passing this, whether a matching device exists. Only meters whose Address
// equals this meter's count, so other device kinds never match. Returns false when there is no
// port.
bool TMeter::AddressTaken() const {
  TPollingPort* p = Port();
  return p && p->Exists(this, [&](const TPolledDevice& d) {
    auto* m = dynamic_cast<const TMeter*>(&d);
    return m && m->Address() == Address();
  });
}

// Refreshes the caption, deletes a table that would be empty, adds a missing table that now has
// rows, and rebuilds both from the name lists with the current prefix. It then sets the icon and
// asks the port to rebuild.
void TMeter::UpdateStatusTable() {
  UpdateNode();
  if (!node) return;
  std::vector<std::string> ti, tii;
  NameLists(ti, tii);
  TTree* tree = node->Tree();
  if (TParams* t = Table(kSigTI); t && ti.empty()) tree->Delete(t->node);
  if (TParams* t = Table(kSigTII); t && tii.empty()) tree->Delete(t->node);
  if (!ti.empty() && !Table(kSigTI)) {
    auto p = MakeParams(kSigTI, kRoleSource);
    p->owner = this;
    // Inserting at position 0 keeps ТИ ahead of ТИИ, which is appended below.
    tree->Add(node, std::move(p), 0)->expanded = true;
  }
  if (!tii.empty() && !Table(kSigTII)) {
    auto p = MakeParams(kSigTII, kRoleSource);
    p->owner = this;
    tree->Add(node, std::move(p))->expanded = true;
  }
  const std::string prefix = SignalPrefix();
  if (TParams* t = Table(kSigTI)) t->BuildFromList(ti, 4, prefix);
  if (TParams* t = Table(kSigTII)) t->BuildFromList(tii, 4, prefix);
  // Image 28 marks a meter that has at least one table; image 0 marks one with none.
  node->SetImages(node->ChildCount() ? 28 : 0);
  RequestPortRebuild();
}

// Passes only this meter's ТИ and ТИИ tables; either may be null when it does not exist.
void TMeter::WriteChildren(TConfig& c) { WriteTablesWithKept(*this, c, {Table(kSigTI), Table(kSigTII)}); }

// The fields must be read and the tables built from the quantities just read before the stored
// tables are loaded. Otherwise Table would return null, and the stored rows for codes 213 and 214
// would have nowhere to go.
void TMeter::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, SectionCode())) return;
  TImageReader r(c);
  Fields(r);
  place = Utf8Left(place, 64);
  UpdateNode();
  UpdateStatusTable();
  // Code 213 maps to the ТИ table and 214 to the ТИИ table; any other code gets null.
  ReadTablesKeepingOthers(*this, c, [this](int code) -> TItem* {
    return code == 213 ? Table(kSigTI) : code == 214 ? Table(kSigTII) : nullptr;
  });
}

void TMeter::EnumerateSignals(TStorageLists& lists) {
  // Lists ТИ before ТИИ, the same order the tables hold in the tree.
  if (TParams* t = Table(kSigTI)) lists.Append(t);
  if (TParams* t = Table(kSigTII)) lists.Append(t);
}

// ---------------------------------------------------------------------------------------
TCC301::TCC301() {
  name = "CC301";
  frameClass = "TCC301Frame";
}

// The index in this list is the bit number. Bit 6 is the first of the three energy items, which
// matches BitsOfOldCode's СС-301 mapping for code 6.
const std::vector<TMeterQuantity>& TCC301::Quantities() const {
  static const std::vector<TMeterQuantity> q = {
      {"Напряжение ( фазы А, В, С )", false, {"Напряжение_А", "Напряжение_B", "Напряжение_C"}},
      {"Ток ( фазы А, В, С )", false, {"Ток_А", "Ток_B", "Ток_C"}},
      {"Частота сети", false, {"Частота"}},
      {"Мощность мгновенная активная ( полная, фазы А, В, С )", false, {"Мощность_Мгнов_Акт_полная", "Мощность_Мгнов_Акт_А", "Мощность_Мгнов_Акт_B", "Мощность_Мгнов_Акт_C"}},
      {"Мощность мгновенная реактивная ( полная, фазы А, В, С )", false, {"Мощность_Мгнов_Реакт_полная", "Мощность_Мгнов_Реакт_А", "Мощность_Мгнов_Реакт_B", "Мощность_Мгнов_Реакт_C"}},
      {"Мощность средняя 3х минутная ( положительная/отрицательная, активная/реактивная )", false, {"Мощность_Средн_Акт_Полож", "Мощность_Средн_Акт_Отриц", "Мощность_Средн_Реакт_Полож", "Мощность_Средн_Реакт_Отриц"}},
      {"Энергия суммарная ( положительная/отрицательная, активная/реактивная )", true, {"Энергия_Сумм_Акт_Полож", "Энергия_Сумм_Акт_Отриц", "Энергия_Сумм_Реакт_Полож", "Энергия_Сумм_Реакт_Отриц"}},
      {"Энергия за текущие сутки ( положительная/отрицательная, активная/реактивная )", true, {"Энергия_Текущ_сутки_Акт_Полож", "Энергия_Текущ_сутки_Акт_Отриц", "Энергия_Текущ_сутки_Реакт_Полож", "Энергия_Текущ_сутки_Реакт_Отриц"}},
      {"Энергия за прошлые сутки ( положительная/отрицательная, активная/реактивная )", true, {"Энергия_Прошл_сутки_Акт_Полож", "Энергия_Прошл_сутки_Акт_Отриц", "Энергия_Прошл_сутки_Реакт_Полож", "Энергия_Прошл_сутки_Реакт_Отриц"}},
  };
  return q;
}

void TCC301::Fields(TFieldVisitor& v) {
  TMeter::Fields(v);
  // Key 8 holds 0 or 1; a value of 1 makes EnergyAsTI true, so energy rows join the ТИ table.
  v.U8({"energyAs", 8, 0, 1}, energyAs);
  v.U8({.id = "ratio", .key = 73, .min = 0, .max = 1, .caption = "Коэфф. трансформации ", .values = "Не учитывать|Учитывать"},
       ratio);
}

TCE303::TCE303() {
  name = "CE303";
  frameClass = "TCE303Frame";
}

// Eleven items, bits 0 to 10. Bits 7 to 10 are the energy items that old code 6 ticks on a CE
// port.
const std::vector<TMeterQuantity>& TCE303::Quantities() const {
  static const std::vector<TMeterQuantity> q = {
      {"Напряжение ( фазы А, В, С )", false, {"Напряжение_А", "Напряжение_B", "Напряжение_C"}},
      {"Ток ( фазы А, В, С )", false, {"Ток_А", "Ток_B", "Ток_C"}},
      {"Частота сети", false, {"Частота"}},
      {"Мощность мгновенная активная суммарная", false, {"Мощность_Мгнов_Акт_Полная"}},
      {"Мощность мгновенная активная фазная", false, {"Мощность_Мгнов_Акт_А", "Мощность_Мгнов_Акт_B", "Мощность_Мгнов_Акт_C"}},
      {"Мощность мгновенная реактивная суммарная  (CE303)", false, {"Мощность_Мгнов_Реакт_Полная"}},
      {"Мощность мгновенная реактивная фазная  (CE303)", false, {"Мощность_Мгнов_Реакт_А", "Мощность_Мгнов_Реакт_B", "Мощность_Мгнов_Реакт_C"}},
      {"Энергия суммарная положительная активная", true, {"Энергия_Сумм_Акт_Полож"}},
      {"Энергия суммарная положительная реактивная  (CE303)", true, {"Энергия_Сумм_Реакт_Полож"}},
      {"Энергия суммарная отрицательная активная", true, {"Энергия_Сумм_Акт_Отриц"}},
      {"Энергия суммарная отрицательная реактивная  (CE303)", true, {"Энергия_Сумм_Реакт_Отриц"}},
  };
  return q;
}

TCE318::TCE318() {
  name = "CE318";
  frameClass = "TCE318Frame";
}

// The layout is bit for bit the same as CE303's, so the old-code mapping and the legacy image
// loading treat both types alike.
const std::vector<TMeterQuantity>& TCE318::Quantities() const {
  static const std::vector<TMeterQuantity> q = {
      {"Напряжение ( фазы А, В, С )", false, {"Напряжение_А", "Напряжение_B", "Напряжение_C"}},
      {"Ток ( фазы А, В, С )", false, {"Ток_А", "Ток_B", "Ток_C"}},
      {"Частота сети", false, {"Частота"}},
      {"Мощность мгновенная активная суммарная", false, {"Мощность_Мгнов_Акт_Полная"}},
      {"Мощность мгновенная активная фазная", false, {"Мощность_Мгнов_Акт_А", "Мощность_Мгнов_Акт_B", "Мощность_Мгнов_Акт_C"}},
      {"Мощность мгновенная реактивная суммарная", false, {"Мощность_Мгнов_Реакт_Полная"}},
      {"Мощность мгновенная реактивная фазная", false, {"Мощность_Мгнов_Реакт_А", "Мощность_Мгнов_Реакт_B", "Мощность_Мгнов_Реакт_C"}},
      {"Энергия суммарная положительная активная", true, {"Энергия_Сумм_Акт_Полож"}},
      {"Энергия суммарная положительная реактивная", true, {"Энергия_Сумм_Реакт_Полож"}},
      {"Энергия суммарная отрицательная активная", true, {"Энергия_Сумм_Акт_Отриц"}},
      {"Энергия суммарная отрицательная реактивная", true, {"Энергия_Сумм_Реакт_Отриц"}},
  };
  return q;
}

// Replaces the base field list instead of extending it, so key 1 carries the 32-bit address, and 0
// is allowed.
void TCE318::Fields(TFieldVisitor& v) {
  v.Text({.id = "place", .key = 77, .caption = "Место установки"}, place);
  v.U32({.id = "address", .key = 1, .min = 0, .max = 4294967295.0, .caption = "Адрес в сети"}, address);
  v.U8({.id = "retries", .key = 62, .min = 0, .max = 99, .caption = "Число попыток обмена"}, retries);
  QuantityBytes(v);
  // After reading, number takes the low byte; for example, address 0x12345 gives number 0x45.
  if (v.Reading()) number = static_cast<std::uint8_t>(address);
}

void TCE318::UpdateNode() {
  // Keeps number equal to the low byte of the address before the base class builds the caption.
  number = static_cast<std::uint8_t>(address);
  TMeter::UpdateNode();
}

void TCE318::SetAddress(long long a) {
  // Clamps to the full 32-bit range, so negative input becomes 0 and larger input becomes
  // 0xFFFFFFFF.
  address = static_cast<std::uint32_t>(std::clamp<long long>(a, 0, 0xFFFFFFFFll));
  UpdateNode();
}

// =======================================================================================
TMeterPort::TMeterPort() {
  iconIndex = 2;
  interfaces = kIfRS232 | kIfRS485;
  number = 1;
}

void TMeterPort::Create(TNode* n) {
  TPollingPort::Create(n);
  n->SetImages(0);
}

void TMeterPort::Fields(TFieldVisitor& v) {
  // Port number 1..40 under key 1, poll period 1..60 under key 31, then the shared count fields.
  v.U8({"number", 1, 1, 40}, number);
  v.U8({"pollPeriod", 31, 1, 60}, pollPeriod);
  CountFields(v, true);
}

void TMeterPort::LoadFromShortImage(TConfig& c) {
  // Only the low byte of the section code is compared against the short-image section.
  if (c.NextShortSection() != (SectionCode() & 0xFF)) return;
  // Older layouts: version 1 has one base for the port, version 2 one record per meter.
  std::uint8_t ver = 1;
  // When key 48 is absent, ver stays 1; versions above 2 are refused with a message before
  // anything is read.
  c.GetShortEntry(48, 1, &ver);
  if (ver > 2) {
    Messages().ShowError("Новая версия " + name);
    return;
  }
  c.GetShortEntry(1, 1, &number);
  c.GetShortEntry(31, 1, &pollPeriod);
  std::uint8_t n = 0, ch = 0;
  c.GetShortEntry(20, 1, &n);
  if (c.GetShortEntry(30, 1, &ch)) BindByAddress(ch);
  UpdateNode();
  std::uint8_t base1 = 0;
  c.GetShortEntry(11, 1, &base1);
  // Version 2: only the records key 44 really holds are read, however many key 20 announces.
  const long have = ver >= 2 ? c.ShortEntrySize(44) : -1;
  // Example: key 20 announces 5 meters, but key 44 holds 40 bytes, so 3 records are read and
  // meters 4 and 5 are never made.
  const int records = have > 0 ? static_cast<int>(std::min<long>(n, have / 11)) : 0;
  std::vector<std::uint8_t> rec(11u * static_cast<std::size_t>(records));
  // If the read fails, haveRecords is false and version 2 creates no meters.
  const bool haveRecords = records > 0 && c.GetShortEntry(44, static_cast<std::uint16_t>(rec.size()), rec.data());
  TDocument* d = Doc();
  // True on the СС-301 port, whose MeterCode is 216, so old codes map onto the shorter СС-301
  // list.
  const bool cc301 = MeterCode() == 216;
  // Version 1 starts at row 8*(base1-1); a base1 of 0 means no legacy names are stored.
  int legacyAt = base1 > 0 ? 8 * (base1 - 1) : -1;  // version 1: the meters' rows follow each other
  // hold lives across the whole loop, covering the RequestPortRebuild that each meter's
  // UpdateStatusTable makes.
  TRebuildSuspension hold(this);
  for (int i = 0; i < n; ++i) {
    // Stops once the port refuses further devices; meters already added stay.
    if (!CanAddDevice()) break;
    auto made = MakeMeter();
    int base = 0;
    if (ver >= 2) {
      if (!haveRecords || i >= records) break;
      const std::uint8_t* r = rec.data() + 11 * i;
      // The address is little-endian over the first two bytes.
      const int addr = r[0] | (r[1] << 8);
      base = r[2];
      // A CE318 takes any 16-bit address, including 0. The other types need 1..255 and fall back
      // to 1 with a message.
      if (auto* m318 = dynamic_cast<TCE318*>(made.get())) {
        m318->address = static_cast<std::uint32_t>(addr);
      } else if (addr > 255 || addr == 0) {
        Messages().ShowError("Счётчик " + made->name + " № " + std::to_string(i + 1) + ": адрес " + std::to_string(addr) +
                             " вне диапазона 1..255, взят адрес 1");
        made->number = 1;
      } else {
        made->number = static_cast<std::uint8_t>(addr);
      }
      // Each of the eight code bytes is mapped. Unknown codes add nothing, and repeated codes just
      // set the same bits again.
      for (int k = 0; k < 8; ++k)
        for (int bit : BitsOfOldCode(r[3 + k], cc301)) made->SetQuantity(bit, true);
    } else {
      // Version 1 carries no records: every meter reads all six old quantity groups.
      made->number = static_cast<std::uint8_t>(i + 1);
      // A CE318 gets the 32-bit address i+1 as well, since its caption and fields use that address
      // rather than number.
      if (auto* m318 = dynamic_cast<TCE318*>(made.get())) m318->address = static_cast<std::uint32_t>(i + 1);
      for (int code = 1; code <= 6; ++code)
        for (int bit : BitsOfOldCode(code, cc301)) made->SetQuantity(bit, true);
    }
    // AppendDevice takes ownership. A null result ends loading, and the meter is dropped.
    auto* m = static_cast<TMeter*>(AppendDevice(std::unique_ptr<TPolledDevice>(made.release())));
    if (!m) break;
    // Builds the tables now, so the ТИ rows exist when legacy names are registered below.
    m->UpdateStatusTable();
    TParams* ti = m->Table(kSigTI);
    if (!d || !ti) continue;
    // Example: version 1 with base1 2 puts the first meter's rows from row 8; if that meter has 10
    // ТИ rows, the next starts at row 18. Version 2 uses each record's own base, and a base of 0
    // skips the meter.
    int at = ver >= 2 ? (base > 0 ? 8 * (base - 1) : -1) : legacyAt;
    for (int row = 0; row < ti->Count(); ++row)
      if (at >= 0) d->Storage().PutLegacyName(at + row, kSigTI, 4, ti->At(row)->DefaultName());
    if (ver < 2 && legacyAt >= 0) legacyAt += ti->Count();
  }
}

// Returns null when the port is full or the append fails; otherwise the new meter already has its
// tables.
TMeter* TMeterPort::AddMeter() {
  if (!CanAddDevice()) return nullptr;
  TRebuildSuspension hold(this);
  auto* m = static_cast<TMeter*>(AppendDevice(std::unique_ptr<TPolledDevice>(MakeMeter().release())));
  if (m) m->UpdateStatusTable();
  return m;
}

// The menu tag is ignored, because every meter port adds only its own meter type.
void TMeterPort::AddChildren(int /*menuTag*/) { AddMeter(); }

// Each meter port differs only in name, frame class and add-menu popup; the meter type comes from
// MakeMeter.
TPortCC301::TPortCC301() {
  name = "CC301";
  frameClass = "TPortCC301Frame";
  popup = TPopup::AddCC301Menu;
}

TPortCE303::TPortCE303() {
  name = "CE303";
  frameClass = "TPortCE303Frame";
  popup = TPopup::AddCE303Menu;
}

TPortCE318::TPortCE318() {
  name = "CE318";
  frameClass = "TPortCE318Frame";
  popup = TPopup::AddCE318Menu;
}

// =======================================================================================
TPortCP8500::TPortCP8500() {
  name = "ЦП8500";
  frameClass = "TPortCP8500Frame";
  popup = TPopup::DeleteMenu;
  iconIndex = 2;
  interfaces = kIfRS232 | kIfRS485;
  number = 1;
}

void TPortCP8500::Create(TNode* n) {
  // Uses TPort::Create directly; this port owns no polled devices, only its entry table.
  TPort::Create(n);
  n->SetImages(0);
}

namespace {
// Three bytes per entry: address low byte, address high byte, parameter. For example, {0x1234, 7}
// packs as 34 12 07.
std::vector<std::uint8_t> PackEntries(const std::vector<TCP8500Entry>& e) {
  std::vector<std::uint8_t> out;
  out.reserve(3 * e.size());
  for (const TCP8500Entry& x : e) {
    out.push_back(static_cast<std::uint8_t>(x.address));
    out.push_back(static_cast<std::uint8_t>(x.address >> 8));
    out.push_back(x.parameter);
  }
  return out;
}

// Row name example: address 12 with parameter 3 gives "12.Пр3".
std::string EntryName(const TCP8500Entry& e) { return std::to_string(e.address) + ".Пр" + std::to_string(e.parameter); }

const char* const kTooManyEntries = "В таблице адресов не может быть больше 65 записей";
}  // namespace

void TPortCP8500::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 1, 40}, number);
  // The count is capped at 65, even though the packed bytes cover every entry.
  std::uint8_t n = static_cast<std::uint8_t>(std::min<std::size_t>(entries.size(), kMaxEntries));
  v.U8({"entryCount", 20}, n);
  std::vector<std::uint8_t> raw = PackEntries(entries);
  v.Bytes({"entries", 44}, raw.data(), raw.size());
  BindingField(v);
}

TParams* TPortCP8500::Table(int type) const {
  if (!node) return nullptr;
  for (int i = 0; i < node->ChildCount(); ++i)
    if (auto* t = dynamic_cast<TParams*>(node->Child(i)->Item()); t && t->Type() == type) return t;
  return nullptr;
}

// Checks everything before changing anything: at most 65 rows, and no repeated (address,
// parameter) pair, with the first repeat reported. Only on success are the entries replaced and
// the tables rebuilt.
bool TPortCP8500::SetEntries(const std::vector<TCP8500Entry>& rows) {
  if (rows.size() > static_cast<std::size_t>(kMaxEntries)) {
    Messages().ShowError(kTooManyEntries);
    return false;
  }
  std::set<std::pair<int, int>> seen;
  for (const TCP8500Entry& e : rows)
    if (!seen.insert({e.address, e.parameter}).second) {
      Messages().ShowError("Прибор " + std::to_string(e.address) + ", параметр " + std::to_string(e.parameter) +
                           " уже есть в таблице");
      return false;
    }
  entries = rows;
  UpdateStatusTable();
  return true;
}

bool TPortCP8500::StoreRows(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::vector<TCP8500Entry> out;
  // Accepts 1 to 6 ASCII digits, so signs, spaces and dots fail. Six digits keep the value below
  // 1,000,000, well inside long.
  auto number = [](const std::string& s, long max, long& v) {
    if (s.empty() || s.size() > 6) return false;
    v = 0;
    for (char ch : s) {
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    return v <= max;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [a, p] = rows[i];
    if (a.empty()) continue;
    long addr = 0, par = 1;
    // Example: ("300", "") becomes {300, 1}, while ("70000", "1") fails, and the message quotes
    // the 1-based row number.
    if (!number(a, 65535, addr) || (!p.empty() && !number(p, 255, par))) {
      Messages().ShowError("Строка " + std::to_string(i + 1) + ": адрес прибора от 0 до 65535, номер параметра от 0 до 255");
      return false;
    }
    out.push_back({static_cast<std::uint16_t>(addr), static_cast<std::uint8_t>(par)});
  }
  // Count and duplicate checks run on the rows that remain after blank addresses are dropped.
  return SetEntries(out);
}

// For each table type: with no entries, the table is deleted; otherwise it is created if missing
// and rebuilt. ТС rows get the prefix "N_Порт.связь", and ТИ rows get "N_Порт". Storage is rebuilt
// at the end.
void TPortCP8500::UpdateStatusTable() {
  if (!node) return;
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const TCP8500Entry& e : entries) names.push_back(EntryName(e));
  TTree* tree = node->Tree();
  for (int type : {kSigTS, kSigTI}) {
    TParams* t = Table(type);
    if (names.empty()) {
      if (t) tree->Delete(t->node);
      continue;
    }
    if (!t) {
      auto p = MakeParams(type, kRoleSource);
      p->owner = this;
      t = p.get();
      // ТС is inserted at position 0, and ТИ goes to position -1, so ТС stays first.
      tree->Add(node, std::move(p), type == kSigTS ? 0 : -1)->expanded = true;
    }
    const std::string pn = std::to_string(number) + "_Порт";
    t->BuildFromList(names, type == kSigTS ? 2 : 4, type == kSigTS ? pn + ".связь" : pn);
  }
  if (TDocument* d = Doc()) d->Storage().Rebuild();
}

void TPortCP8500::WriteChildren(TConfig& c) { WriteTablesWithKept(*this, c, {Table(kSigTS), Table(kSigTI)}); }

// Remembers the section start so that EndSection can close it after the children are written.
void TPortCP8500::SaveToImage(TConfig& c) {
  std::int32_t at = c.Pos;
  c.BeginSection(116);
  c.PutU8(48, version);
  c.PutU8(1, number);
  const std::size_t n = std::min<std::size_t>(entries.size(), kMaxEntries);
  c.PutU8(20, static_cast<std::uint8_t>(n));
  std::vector<std::uint8_t> raw = PackEntries(entries);
  // Truncates the packed bytes to 3n, so the stored count and entry size agree even beyond 65
  // entries.
  raw.resize(3 * n);
  c.PutEntry(44, raw.size(), raw.data());
  PutBinding(c);
  WriteChildren(c);
  c.EndSection(at);
}

namespace {
// Entries of key 44 (count from key 20, cut to 65 with a message; never past the entry).
std::vector<TCP8500Entry> ReadEntries(const std::uint8_t* raw, std::size_t have, int announced, TMessages& msgs) {
  // Example: an announced count of 70 with 210 bytes gives 70, which is cut to 65 with "прочитано
  // 65 из 70"; an announced 10 with 15 bytes gives 5.
  int n = std::min<int>(announced, static_cast<int>(have / 3));
  if (n > TPortCP8500::kMaxEntries) {
    msgs.ShowError(std::string(kTooManyEntries) + ": прочитано " + std::to_string(TPortCP8500::kMaxEntries) + " из " +
                   std::to_string(n));
    n = TPortCP8500::kMaxEntries;
  }
  std::vector<TCP8500Entry> out;
  for (int i = 0; i < n; ++i)
    out.push_back({static_cast<std::uint16_t>(raw[3 * i] | (raw[3 * i + 1] << 8)), raw[3 * i + 2]});
  return out;
}
}  // namespace

void TPortCP8500::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 116)) return;
  c.GetU8(1, number);
  std::uint8_t n = 0, ch = 0;
  c.GetU8(20, n);
  // The zeroed buffer holds up to 255 entries, the most a one-byte count can announce.
  std::uint8_t raw[3 * 255] = {};
  long have = c.EntrySize(44);
  if (have > 0) c.GetEntry(44, sizeof raw, raw);
  // have is clamped to the buffer size, so ReadEntries never indexes past raw.
  entries = ReadEntries(raw, static_cast<std::size_t>(std::clamp<long>(have, 0, sizeof raw)), n, Messages());
  if (c.GetU8(30, ch)) BindByAddress(ch);
  UpdateNode();
  // The tables must exist before the stored ones are read: code 211 maps to ТС and 213 to ТИ.
  UpdateStatusTable();
  ReadTablesKeepingOthers(*this, c, [this](int code) -> TItem* {
    return code == 211 ? Table(kSigTS) : code == 213 ? Table(kSigTI) : nullptr;
  });
}

void TPortCP8500::LoadFromShortImage(TConfig& c) {
  if (c.NextShortSection() != 116) return;
  if (!CheckVersion(c, true)) return;
  c.GetShortEntry(1, 1, &number);
  std::uint8_t base = 0, n = 0, ch = 0;
  c.GetShortEntry(11, 1, &base);
  c.GetShortEntry(20, 1, &n);
  std::uint8_t raw[3 * 255] = {};
  const long have = c.ShortEntrySize(44);
  const bool got = have > 0 && c.GetShortEntry(44, sizeof raw, raw);
  entries = got ? ReadEntries(raw, static_cast<std::size_t>(std::min<long>(have, sizeof raw)), n, Messages())
                : std::vector<TCP8500Entry>{};
  if (c.GetShortEntry(30, 1, &ch)) BindByAddress(ch);
  UpdateNode();
  UpdateStatusTable();
  TParams* ti = Table(kSigTI);
  TDocument* d = Doc();
  // Without a ТИ table, a document or a nonzero base, no legacy names are written.
  if (!ti || !d || base == 0) return;
  for (int row = 0; row < ti->Count() && row < static_cast<int>(entries.size()); ++row)
    if (entries[static_cast<std::size_t>(row)].parameter != 0)
      d->Storage().PutLegacyName(8 * base + 2 * row - 8, kSigTI, 4, ti->At(row)->DefaultName());
}

void TPortCP8500::EnumerateSignals(TStorageLists& lists) {
  // Lists ТС before ТИ, matching their order in the tree.
  if (TParams* t = Table(kSigTS)) lists.Append(t);
  if (TParams* t = Table(kSigTI)) lists.Append(t);
}

}  // namespace t32
