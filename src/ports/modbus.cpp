/*
 * Builds the MODBUS device items (RTU on a serial port and RTU over TCP) and the two port kinds
 * that hold them in the configuration tree. A device keeps its settings in `s`: eight register
 * blocks for each of ТС, ТУ, ТИ and ТР, clock and password registers, and two event logs. These
 * settings come from a library type file (ApplyType), a template, a duplicate source or a saved
 * image. UpdateStatusTable is the hub these paths end in: it turns the blocks into name lists
 * (looked up in the library and cached per thread), rebuilds the signal tables under the device
 * node in a fixed kind order, and asks for a port rebuild only when rows or the link name changed.
 * Loading an image needs a set order: read the keys, rebuild the tables with newDevice set, clear
 * it, then read the table sections into them. The ports add devices while their rebuilds are held
 * off.
 */
#include "ports/modbus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "model/boards.h"
#include "model/config.h"
#include "model/cp1251.h"
#include "model/cp866.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/rawsection.h"
#include "model/storage.h"
#include "ports/app_context.h"

namespace t32 {

namespace {
// Its low byte, 0, becomes the device number in the TRTUTCP constructor.
constexpr std::uint32_t kDefaultTcpIp = 0xC0A80100;    // 192.168.1.0
// Given to devices made by MakeNewDevice; its low byte is 1, which matches the number 1 set there.
constexpr std::uint32_t kDuplicateTcpIp = 0xC0A80101;  // 192.168.1.1

// Blocks as the image holds them: function, address (little-endian), count; ТИ blocks start
// with the value type.
void PackBlocks(const std::array<TRTUBlock, 8>& a, bool ti, std::uint8_t* out) {
  // Each block takes 4 bytes, or 5 with the type, so eight blocks fill 32 or 40 bytes; `out` must
  // hold that many.
  for (const TRTUBlock& b : a) {
    if (ti) *out++ = b.type;
    *out++ = b.function;
    *out++ = static_cast<std::uint8_t>(b.address);
    *out++ = static_cast<std::uint8_t>(b.address >> 8);
    *out++ = b.count;
  }
}
// Reads at most `blocks` entries and never more than eight; entries past `blocks` keep the values
// they had. `in` must hold 4 or 5 bytes per block read.
void UnpackBlocks(std::array<TRTUBlock, 8>& a, bool ti, const std::uint8_t* in, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks && i < a.size(); ++i) {
    TRTUBlock& b = a[i];
    if (ti) b.type = *in++;
    b.function = *in++;
    // Bytes 0x34, 0x12 give address 0x1234.
    b.address = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
    in += 2;
    b.count = *in++;
  }
}

// Lower-case hex, at least four digits (more when the address needs them).
std::string Hex(unsigned a) {
  // Digits are collected least significant first. For example 0x1A gives 'a', '1', is padded to
  // 'a','1','0','0' and is reversed into "001a".
  static const char digits[] = "0123456789abcdef";
  // Eight places are enough for any 32-bit value; the loop also stops at eight.
  char buf[8];
  int n = 0;
  do {
    buf[n++] = digits[a & 15];
    a >>= 4;
  } while (a && n < 8);
  while (n < 4) buf[n++] = '0';
  std::string out(static_cast<std::size_t>(n), '0');
  for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = buf[n - 1 - i];
  return out;
}

// Every "." becomes a space (a dot would split the signal name), then equal names get
// "_повтор" + their position; a name so made that is still taken gets the next number.
void Normalise(std::vector<std::string>& list) {
  // The names made final so far, as pointers into the list (which does not grow here) in an
  // open-addressed table at most half full: no heap block per name.
  std::size_t size = 16;
  while (size < 2 * list.size() + 2) size *= 2;
  // The table size is a power of two at least 2n+2, so probing always reaches a free slot, and
  // masking replaces the modulo.
  std::vector<const std::string*> seen(size, nullptr);
  const std::size_t mask = size - 1;
  // Linear probing: a taken slot with a different name moves the search to the next slot, wrapping
  // through the mask.
  auto slotOf = [&](std::string_view name) {  // its slot, or the free one it would take
    std::size_t at = std::hash<std::string_view>()(name) & mask;
    while (seen[at] && *seen[at] != name) at = (at + 1) & mask;
    return at;
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string& n = list[i];
    // Dots are replaced before the lookup, so "a.b" and "a b" count as the same name.
    std::replace(n.begin(), n.end(), '.', ' ');
    std::size_t at = slotOf(n);
    if (seen[at]) {
      std::size_t k = i;
      std::string c;
      // The suffix starts from the entry's own index. For ["A","A","A"] the result is "A",
      // "A_повтор1", "A_повтор2"; if "A_повтор1" were already taken, k would go on to 2.
      do c = n + "_повтор" + std::to_string(k++);
      while (seen[at = slotOf(c)]);
      n = std::move(c);
    }
    // The pointer stays valid: the list never reallocates here, and the move assignment above only
    // changes the string's contents.
    seen[at] = &n;
  }
}

// Cuts the password to four UTF-8 characters and pads it with spaces to four, so "ab" becomes "ab
// ". An empty password stays empty, which is how "no password" is kept.
std::string PadPassword(std::string p) {
  p = Utf8Left(p, 4);
  if (!p.empty())
    while (Utf8Length(p) < 4) p += ' ';
  return p;
}

// Writes one log under the caller's key numbers. Its codes go as a single entry of little-endian
// 16-bit values, cut to kMaxCodes, with the count key written to match.
void PutLog(TConfig& c, const TRTULog& l, int kStart, int kSelect, int kInterval, int kRecords, int kText, int kCount,
            int kCodes) {
  c.PutU16(static_cast<std::uint16_t>(kStart), l.start);
  c.PutU16(static_cast<std::uint16_t>(kSelect), l.select);
  c.PutU16(static_cast<std::uint16_t>(kInterval), l.interval);
  c.PutU16(static_cast<std::uint16_t>(kRecords), l.records);
  c.PutText(static_cast<std::uint16_t>(kText), l.text);
  std::size_t n = std::min(l.codes.size(), TRTULog::kMaxCodes);
  c.PutU16(static_cast<std::uint16_t>(kCount), static_cast<std::uint16_t>(n));
  // An empty log writes a count of zero and no code entry.
  if (n) {
    std::vector<std::uint8_t> b(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
      b[2 * i] = static_cast<std::uint8_t>(l.codes[i]);
      b[2 * i + 1] = static_cast<std::uint8_t>(l.codes[i] >> 8);
    }
    c.PutEntry(static_cast<std::uint16_t>(kCodes), b.size(), b.data());
  }
}

// Returns how many codes the image holds beyond those read (the most a log takes).
std::size_t GetLog(const TConfig& c, TRTULog& l, int kStart, int kSelect, int kInterval, int kRecords, int kText, int kCount,
                   int kCodes) {
  // Resetting first leaves default values for any key the image lacks.
  l = TRTULog{};
  c.GetU16(static_cast<std::uint16_t>(kStart), l.start);
  c.GetU16(static_cast<std::uint16_t>(kSelect), l.select);
  c.GetU16(static_cast<std::uint16_t>(kInterval), l.interval);
  c.GetU16(static_cast<std::uint16_t>(kRecords), l.records);
  c.GetText(static_cast<std::uint16_t>(kText), l.text);
  std::uint16_t n = 0;
  c.GetU16(static_cast<std::uint16_t>(kCount), n);
  // A hostile count is cut to the limit and to the codes the image really holds.
  long have = c.EntrySize(static_cast<std::uint16_t>(kCodes));
  // The count key is bounded by the entry's real size: a count of 300 with a 200-byte entry gives
  // 100 held codes.
  const std::size_t held = std::min<std::size_t>(n, have > 0 ? static_cast<std::size_t>(have) / 2 : 0);
  std::size_t count = std::min<std::size_t>(held, TRTULog::kMaxCodes);
  if (!count) return 0;
  std::vector<std::uint8_t> b(count * 2);
  c.GetEntry(static_cast<std::uint16_t>(kCodes), b.size(), b.data());
  l.codes.resize(count);
  for (std::size_t i = 0; i < count; ++i) l.codes[i] = static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  // Only codes dropped by the kMaxCodes limit are reported; a count larger than the entry is
  // silently shortened.
  return held - count;
}

// Tables stand in this order under a device.
constexpr int kTableOrder[5] = {kSigTS, kSigTU, kSigTI, kSigTR, kSigMTS};
int TableRank(int kind) {
  for (int i = 0; i < 5; ++i)
    if (kTableOrder[i] == kind) return i;
  // A kind outside the list ranks after all the listed kinds.
  return 5;
}
}  // namespace

std::string BlockText(const TRTUBlock& b, bool ti) {
  char buf[64];
  // A ТИ block with type 2, function 4, address 0x10 and count 3 prints as "t2 f4 $0010 x3".
  // Addresses are upper-case here, unlike Hex.
  if (ti) std::snprintf(buf, sizeof buf, "t%u f%u $%04X x%u", b.type, b.function, b.address, b.count);
  else std::snprintf(buf, sizeof buf, "f%u $%04X x%u", b.function, b.address, b.count);
  return buf;
}

// =======================================================================================
TRTU::TRTU() {
  name = "RTU";
  frameClass = "TRTUFrame";
  popup = TPopup::DubbleDelMenu;
  iconIndex = 28;
  // Serial devices start at address 1.
  number = 1;
}

void TRTU::Create(TNode* n) {
  TPolledDevice::Create(n);
  // Marks the device as new, so its first UpdateStatusTable drops any tables and builds them
  // fresh.
  newDevice = true;
  n->SetImages(iconIndex);
}

void TRTU::UpdateNode() {
  // The caption is the address and the type, for example "3_RTU".
  if (node) node->SetCaption(std::to_string(number) + "_" + name);
}

TAppContext* TRTU::Context() const { return ContextOf(Doc()); }

const TLibraryFile* TRTU::LibraryFile() const {
  TAppContext* ctx = Context();
  // Finds the library type by the device's type name; the result is null without a context or
  // without a matching type.
  return ctx ? ctx->library.Find(name) : nullptr;
}

TParams* TRTU::Table(int kind) const {
  if (!node) return nullptr;
  // Returns the first child table of that kind, or null when there is no node or no such table.
  for (int i = 0; i < node->ChildCount(); ++i)
    if (auto* t = dynamic_cast<TParams*>(node->Child(i)->Item()); t && t->Type() == kind) return t;
  return nullptr;
}

std::string TRTU::SignalPrefix() const {
  // Uses the place when it is set. With port "COM1", number 3, type "RTU" and no place this gives
  // "COM1.3_RTU".
  return portName + "." + std::to_string(number) + "_" + (place.empty() ? name : place);
}
// ТР names always use the type name, even when a place is set.
std::string TRTU::TRPrefix() const { return portName + "." + std::to_string(number) + "_" + name; }

// Builds each kind's name list from the blocks. Each register is looked up in the library section
// under "$" plus its hex address, and an unnamed register becomes "Пр_" plus that address.
TRTUNameLists TRTU::NameLists(const TLibraryFile* f) const {
  TRTUNameLists L;
  using TSection = TIniFile::Section;
  auto sec = [&](const char* name) -> const TSection* { return f ? f->ini.FindSection(name) : nullptr; };
  const TSection *sTs = sec("Список ТС"), *sTu = sec("Список ТУ"), *sTi = sec("Список ТИ"), *sTr = sec("Список ТР");
  auto look = [&](const TSection* section, unsigned a) {
    std::string h = Hex(a);
    std::string v = section ? TIniFile::ReadString(section, "$" + h) : std::string();
    return v.empty() ? "Пр_" + h : v;
  };
  for (const TRTUBlock& b : s.ts) {
    // For function 3 or 4 a ТС block's address counts 16-bit words, so bits are numbered 16 per
    // word: address 2 with count 3 looks up $0020, $0021 and $0022.
    unsigned base = (b.function == 3 || b.function == 4) ? b.address * 16u : b.address;
    for (unsigned k = 0; k < b.count; ++k) L.ts.push_back(look(sTs, base + k));
  }
  for (const TRTUBlock& b : s.tu)
    for (unsigned k = 0; k < b.count; ++k) L.tu.push_back(look(sTu, b.address + k));
  for (const TRTUBlock& b : s.ti) {
    bool wide = WideTiType(b.type);
    // A wide type takes two registers per value, so count 5 gives three values at the address, +2
    // and +4. tiWide runs in step with ti, one flag per name.
    unsigned values = wide ? (b.count + 1u) / 2 : b.count;
    for (unsigned n = 0; n < values; ++n) {
      L.ti.push_back(look(sTi, b.address + (wide ? 2 * n : n)));
      L.tiWide.push_back(wide);
    }
  }
  for (const TRTUBlock& b : s.tr)
    for (unsigned k = 0; k < b.count; ++k) L.tr.push_back(look(sTr, b.address + k));
  // With eventsAsMts each non-empty log becomes one МТС name; otherwise each event code becomes
  // its own ТС name, placed after the block ТС names.
  if (s.eventsAsMts) {
    if (!s.sysLog.codes.empty()) L.mts.push_back("Журнал Событий");
    if (!s.alarmLog.codes.empty()) L.mts.push_back("Журнал Аварий");
  } else {
    // An event the list does not name (or names with nothing) is "???".
    auto event = [&](const TSection* section, std::uint16_t code) {
      std::string v = TIniFile::ReadString(section, std::to_string(code));
      return v.empty() ? std::string("???") : v;
    };
    const TSection *sEv = sec("Список Событий"), *sAl = sec("Список Аварий");
    // Without a library file the code gets a suffix, so 17 becomes "17_LogSystem".
    for (std::uint16_t code : s.sysLog.codes) L.ts.push_back(f ? event(sEv, code) : std::to_string(code) + "_LogSystem");
    for (std::uint16_t code : s.alarmLog.codes) L.ts.push_back(f ? event(sAl, code) : std::to_string(code) + "_LogAlarm");
  }
  // Each list is normalised on its own, so equal names in different kinds are left alone.
  for (auto* l : {&L.ts, &L.tu, &L.ti, &L.tr, &L.mts}) Normalise(*l);
  return L;
}

std::shared_ptr<const TRTUNameLists> TRTU::SharedNameLists(const TLibraryFile* f) const {
  // Devices of one type stand side by side in a configuration, often by the hundred, each with
  // thousands of names: reading a configuration built the same lists from the file again for
  // every device, most of the time it took. The last lists are kept with what they came from
  // (the file's content by its stamp, and the settings).
  struct TLast {
    // The file stamp and the settings are the only key; the file pointer itself is not compared,
    // and no file gives stamp 0.
    std::uint64_t stamp = 0;
    TRTUSettings settings;
    std::shared_ptr<const TRTUNameLists> lists;
  };
  // One entry per thread. Callers keep their shared pointer even after a later call replaces the
  // entry.
  thread_local TLast last;
  const std::uint64_t stamp = f ? f->ini.Stamp() : 0;
  // Rebuilds on the first call, or when the stamp or the settings differ from the last call.
  if (!last.lists || last.stamp != stamp || !(last.settings == s)) {
    last.lists = std::make_shared<const TRTUNameLists>(NameLists(f));
    last.stamp = stamp;
    last.settings = s;
  }
  return last.lists;
}

// The tables and their rows, in kind order: when a rebuild leaves them as they were (only
// names changed in place, or nothing), the storage lists still hold the right rows.
std::vector<const void*> TRTU::RowSnapshot() const {
  // Absent tables still add a null, so a table that appears or vanishes also changes the snapshot.
  std::vector<const void*> out;
  for (int kind : kTableOrder) {
    const TParams* t = Table(kind);
    out.push_back(t);
    for (int i = 0; t && i < t->Count(); ++i) out.push_back(t->At(i));
  }
  return out;
}

void TRTU::UpdateStatusTable() {
  // Taken before anything changes, to compare with the name at the end.
  const std::string linkBefore = node ? LinkStatusName() : std::string();
  UpdateNode();
  if (!node) return;
  const std::vector<const void*> rowsBefore = RowSnapshot();
  const TRTUNameLists& L = *SharedNameLists(LibraryFile());
  auto listOf = [&](int kind) -> const std::vector<std::string>& {
    switch (kind) {
      case kSigTS: return L.ts;
      case kSigTU: return L.tu;
      case kSigTI: return L.ti;
      case kSigTR: return L.tr;
      default: return L.mts;
    }
  };
  TTree* tree = node->Tree();
  for (int kind : kTableOrder)
    if (TParams* t = Table(kind); t && (listOf(kind).empty() || newDevice)) tree->Delete(t->node);
  for (int kind : kTableOrder) {
    // Kinds with no names, or with a table already, get nothing added.
    if (listOf(kind).empty() || Table(kind)) continue;
    // Each table goes to its kind's place, whatever came first: the image and the tree
    // both follow child order.
    int at = 0;
    for (int i = 0; i < node->ChildCount(); ++i)
      if (auto* t = dynamic_cast<TParams*>(node->Child(i)->Item()); t && TableRank(t->Type()) < TableRank(kind)) at = i + 1;
    auto p = MakeParams(kind, kRoleSource);
    p->owner = this;
    TNode* n = tree->Add(node, std::move(p), at);
    n->expanded = true;
  }
  for (int kind : kTableOrder) {
    TParams* t = Table(kind);
    if (!t) continue;
    // ТИ and ТР rows are built with width 2 and the others with 0; ТР names take the type-name
    // prefix.
    bool wide = kind == kSigTI || kind == kSigTR;
    t->BuildFromList(listOf(kind), wide ? 2 : 0, kind == kSigTR ? TRPrefix() : SignalPrefix());
  }
  if (TParams* ti = Table(kSigTI))
    for (int i = 0; i < ti->Count() && i < static_cast<int>(L.tiWide.size()); ++i)
      if (TParam* r = ti->At(i)) r->valueWidth = (L.tiWide[static_cast<std::size_t>(i)] || r->gain != 0) ? 4 : 2;
  // Same rows and the same link name: the port's table and the storage lists stand as they
  // are; only the views redraw. A full storage rebuild per device edit walks every signal.
  if (RowSnapshot() == rowsBefore && LinkStatusName() == linkBefore) {
    // Nothing structural changed, so only the storage views redraw.
    if (TDocument* d = Doc()) d->Storage().RefreshViews();
    return;
  }
  // Rows or the link name changed, so the port's tables must be rebuilt.
  RequestPortRebuild();
}

// Without a problem list, the first bad value ends the apply.
bool TRTU::ApplyType(const TLibraryFile& f, std::string* error) { return ApplyType(f, error, nullptr); }

bool TRTU::ApplyType(const TLibraryFile& f, std::string* error, std::vector<std::string>* problems) {
  // Works on a copy; the device's settings change only when every value passed.
  TRTUSettings t = s;
  long long v = 0;
  bool bad = false;
  // A type reads some 140 keys from a few sections: each section is found once, not per key.
  // A blank key and a plain number are taken from it directly; any other value goes to
  // ReadLibraryNumber for its verdict and message.
  const char* sectionName = nullptr;
  const TIniFile::Section* sectionFound = nullptr;
  // The section lookup is cached by the name's pointer, so consecutive keys read with the same
  // literal find the section once.
  auto num = [&](const char* section, const std::string& key, long long def, long long max, auto& field) {
    if (section != sectionName) {
      sectionName = section;
      sectionFound = f.ini.FindSection(section);
    }
    const std::string text = TIniFile::ReadString(sectionFound, key);
    // A missing or blank value takes the default; a missing "_Функция" in the ТИ table gives 4.
    if (text.find_first_not_of(" \t") == std::string::npos) {
      field = static_cast<std::remove_reference_t<decltype(field)>>(def);
      return true;
    }
    if (ParseLibraryNumber(text, v) && v <= max) {
      field = static_cast<std::remove_reference_t<decltype(field)>>(v);
      return true;
    }
    std::string why;
    // ReadLibraryNumber may still accept the text and return its value in v.
    if (!ReadLibraryNumber(f, section, key, def, max, v, &why)) {
      // Only the first message goes to `error`; `bad` stays set, so the apply fails at the end
      // even when problems are being listed.
      if (error && !bad) *error = why;
      bad = true;
      // A check of the library goes on to list every bad value; a device takes none of them.
      if (!problems) return false;
      problems->push_back(why);
      return true;
    }
    field = static_cast<std::remove_reference_t<decltype(field)>>(v);
    return true;
  };
  // Reads blocks 1 to 8 as "N_Тип" (ТИ only, 0–7), "N_Функция", "N_Адрес" and "N_Количество"; each
  // block is cleared before it is read.
  auto blocks = [&](const char* section, std::array<TRTUBlock, 8>& a, long long defFunction, bool ti) {
    for (int n = 1; n <= 8; ++n) {
      TRTUBlock& b = a[static_cast<std::size_t>(n - 1)];
      const std::string N = std::to_string(n);
      b = TRTUBlock{};
      if (ti && !num(section, N + "_Тип", 0, 7, b.type)) return false;
      if (!num(section, N + "_Функция", defFunction, 255, b.function) || !num(section, N + "_Адрес", 0, 0xFFFF, b.address) ||
          !num(section, N + "_Количество", 0, 255, b.count))
        return false;
    }
    return true;
  };
  // Default functions are 1 for ТС, 4 for ТИ, 6 for ТР and 5 for ТУ.
  if (!blocks("Таблица ТС", t.ts, 1, false) || !blocks("Таблица ТИ", t.ti, 4, true) || !blocks("Таблица ТР", t.tr, 6, false) ||
      !blocks("Таблица ТУ", t.tu, 5, false))
    return false;
  if (!num("Дата Время", "1_Адрес", 0, 0xFFFF, t.clockAddress)) return false;
  // The clock string is cut to 64 UTF-8 characters.
  t.clockText = Utf8Left(f.ini.ReadString("Дата Время", "1_Строка"), 64);
  auto log = [&](const char* section, TRTULog& l) {
    l = TRTULog{};
    // A missing section leaves an empty log; the interval defaults to 1 only when the section
    // exists and the key is blank.
    if (!f.ini.HasSection(section)) return true;
    if (!num(section, "Адрес1", 0, 0xFFFF, l.start) || !num(section, "Адрес2", 0, 0xFFFF, l.select) ||
        !num(section, "Интервал", 1, 0xFFFF, l.interval) || !num(section, "Записей", 0, 0xFFFF, l.records))
      return false;
    l.text = Utf8Left(f.ini.ReadString(section, "Строка"), 64);
    return true;
  };
  // Checking `bad` here catches the values that were only recorded as problems.
  if (!log("Журнал Системы", t.sysLog) || !log("Журнал Аварий", t.alarmLog) || bad) return false;
  s = std::move(t);
  // The device is no longer new, so its existing tables are kept and refilled rather than dropped.
  newDevice = false;
  UpdateStatusTable();
  return true;
}

void TRTU::ApplyDeviceType() {
  const TLibraryFile* f = LibraryFile();
  if (!f) return;
  std::string err;
  // A type that fails leaves the settings as they were and shows the first error.
  if (!ApplyType(*f, &err)) Messages().ShowError(err);
}

TRTUSettings TRTU::TemplateOf() const {
  TRTUSettings t = s;
  // A template carries the type name along with the settings.
  t.typeName = name;
  return t;
}

void TRTU::TakeTemplate(const TRTUSettings& t) {
  s = t;
  // The type name is cut to 64 UTF-8 characters.
  name = Utf8Left(t.typeName, 64);
}

void TRTU::ToTemplate() {
  // Does nothing without a context.
  if (TAppContext* ctx = Context()) ctx->deviceTemplate = TemplateOf();
}

void TRTU::DuplicateExtrasFrom(TItem& src) {
  // A source that is not an RTU is ignored.
  auto* from = dynamic_cast<TRTU*>(&src);
  if (!from) return;
  TRTUSettings t = from->TemplateOf();
  // The copied settings also become the context's template for later devices; the tables are not
  // rebuilt here.
  if (TAppContext* ctx = Context()) ctx->deviceTemplate = t;
  TakeTemplate(t);
  newDevice = false;
}

bool TRTU::FromTemplate() {
  TAppContext* ctx = Context();
  // Returns false when there is no context or no template has been stored.
  if (!ctx || !ctx->deviceTemplate) return false;
  TakeTemplate(*ctx->deviceTemplate);
  newDevice = false;
  UpdateStatusTable();
  return true;
}

// --- image ---------------------------------------------------------------------------------
void TRTU::Fields(TFieldVisitor& v) {
  // Each field is described with its image key; the key numbers match those WriteKeys and ReadKeys
  // use.
  v.Text({.id = "place", .key = 77, .caption = "Место установки", .identity = true}, place);
  v.U8({.id = "address", .key = 1, .min = 1, .max = 255, .caption = "Адрес в сети", .identity = true}, number);
  v.U8({.id = "attempts", .key = 62, .min = 2, .max = 99, .caption = "Число попыток обмена"}, s.attempts);
  v.Text({"type", 41}, name);
  // The image always holds all eight blocks per table.
  std::uint8_t blocks = kBlocks;
  v.U8({"blocks", 20}, blocks);
  // Big enough for the ТИ blocks, 8 × 5 bytes; the other tables use 32 of them.
  std::uint8_t b[40];
  PackBlocks(s.ts, false, b);
  v.Bytes({"ts", 45, 0, 0, true, TFieldKind::Blocks}, b, 32);
  PackBlocks(s.tu, false, b);
  v.Bytes({"tu", 47, 0, 0, true, TFieldKind::Blocks}, b, 32);
  PackBlocks(s.ti, true, b);
  v.Bytes({"ti", 46, 0, 0, true, TFieldKind::TiBlocks}, b, 40);
  PackBlocks(s.tr, false, b);
  v.Bytes({"tr", 56, 0, 0, true, TFieldKind::Blocks}, b, 32);
  v.U16({.id = "autoRelease", .key = 19, .min = 0, .max = 60000, .caption = "Автоотключение канала, мс"}, s.autoRelease);
  // The password and its register go only to a device that has one.
  const bool password = !s.password.empty();
  v.Text({"password", 59, 0, 0, password}, s.password);
  v.U16({"passwordAddress", 34, 0, 65535, password}, s.passwordAddress);
  v.U16({"clockAddress", 63, 0, 65535}, s.clockAddress);
  v.Text({.id = "clockString", .key = 54, .caption = "Строка параметров"}, s.clockText);
  v.U8({"eventsAsMts", 101, 0, 1}, s.eventsAsMts);
  v.Ip({.id = "ip", .key = 49, .identity = true}, ip);
  v.U8({.id = "unit", .key = 30, .min = 1, .max = 255, .caption = "Адрес RTU", .identity = true}, unit);
  auto log = [&](TRTULog& l, bool sys) {
    v.U16({sys ? "sysLogStart" : "alarmLogStart", sys ? 82 : 89, 0, 65535}, l.start);
    v.U16({sys ? "sysLogSelect" : "alarmLogSelect", sys ? 81 : 88, 0, 65535}, l.select);
    v.U16({.id = sys ? "sysLogInterval" : "alarmLogInterval", .key = sys ? 83 : 90, .min = 0, .max = 255,
           .caption = "Интервал записей, слов"},
          l.interval);
    v.U16({.id = sys ? "sysLogRecords" : "alarmLogRecords", .key = sys ? 84 : 91, .min = 0, .max = 65535,
           .caption = "Количество записей"},
          l.records);
    v.Text({.id = sys ? "sysLogString" : "alarmLogString", .key = sys ? 85 : 92, .caption = "Строка записи"}, l.text);
    // The codes (keys 87 and 94) are a list: the dump shows them in DumpExtra.
    auto n = static_cast<std::uint16_t>(std::min(l.codes.size(), TRTULog::kMaxCodes));
    v.U16({sys ? "sysLogCodeCount" : "alarmLogCodeCount", sys ? 86 : 93, 0, TRTULog::kMaxCodes}, n);
  };
  log(s.sysLog, true);
  log(s.alarmLog, false);
}

void TRTU::DumpExtra(std::string& out, const std::string& indent) const {
  auto blocks = [&](const char* label, const std::array<TRTUBlock, 8>& a, bool ti) {
    // Only blocks with a nonzero count are listed, numbered from 1.
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].count) out += indent + label + " " + std::to_string(i + 1) + ": " + BlockText(a[i], ti) + "\n";
  };
  blocks("ТС", s.ts, false);
  blocks("ТУ", s.tu, false);
  blocks("ТИ", s.ti, true);
  blocks("ТР", s.tr, false);
  auto log = [&](const char* label, const TRTULog& l) {
    out += indent + label + " codes [";
    // Codes are listed comma-separated, for example "sysLog codes [5, 7]".
    for (std::size_t i = 0; i < l.codes.size(); ++i) out += (i ? ", " : "") + std::to_string(l.codes[i]);
    out += "]\n";
  };
  log("sysLog", s.sysLog);
  log("alarmLog", s.alarmLog);
}

void TRTU::WriteKeys(TConfig& c) {
  // Key 48 holds the layout version, which the short reader checks.
  c.PutU8(48, version);
  c.PutText(77, place);
  c.PutU8(1, number);
  c.PutU8(62, s.attempts);
  c.PutText(41, name);
  // Always eight blocks: the entries are 32 bytes, or 40 for ТИ.
  c.PutU8(20, kBlocks);
  std::uint8_t b[40];
  PackBlocks(s.ts, false, b);
  c.PutEntry(45, 32, b);
  PackBlocks(s.tu, false, b);
  c.PutEntry(47, 32, b);
  PackBlocks(s.ti, true, b);
  c.PutEntry(46, 40, b);
  PackBlocks(s.tr, false, b);
  c.PutEntry(56, 32, b);
  c.PutU16(19, s.autoRelease);
  // Padding is stored back into the settings, so the device keeps the four-character form.
  s.password = PadPassword(s.password);  // two registers: four characters
  if (!s.password.empty()) {
    c.PutText(59, s.password);
    c.PutU16(34, s.passwordAddress);
  }
  c.PutU16(63, s.clockAddress);
  c.PutText(54, s.clockText);
  c.PutU8(101, s.eventsAsMts);
  c.PutU32(49, ip);
  // Key 30 is the unit identifier here, not a channel binding.
  c.PutU8(30, unit);
  // The system log uses keys 81–87 and the alarm log 88–94, with the select key numbered one below
  // the start key.
  PutLog(c, s.sysLog, 82, 81, 83, 84, 85, 86, 87);
  PutLog(c, s.alarmLog, 89, 88, 90, 91, 92, 93, 94);
  std::vector<TItem*> tables;
  // Absent tables go in as nulls, in kind order, for WriteTablesWithKept.
  for (int kind : kTableOrder) tables.push_back(Table(kind));
  WriteTablesWithKept(*this, c, tables);
}

void TRTU::SaveToImage(TConfig& c) {
  // The start position lets EndSection complete the section once the keys are written.
  std::int32_t at = c.Pos;
  c.BeginSection(202);
  WriteKeys(c);
  c.EndSection(at);
}

void TRTU::ReadKeys(TConfig& c) {
  // A key the image lacks leaves the current value.
  c.GetText(77, place);
  c.GetU8(1, number);
  c.GetU8(62, s.attempts);
  if (c.GetText(41, name)) name = Utf8Left(name, 64);
  std::uint8_t n = kBlocks;
  c.GetU8(20, n);
  // An image can claim more blocks than the device holds; the count is cut to eight.
  n = std::min(n, kBlocks);
  std::uint8_t b[40] = {};
  // The blocks unpacked are bounded by the entry's real size: a 20-byte ТС entry with n = 8 fills
  // five blocks, and the rest keep their values.
  if (c.GetEntry(45, 4u * n, b)) UnpackBlocks(s.ts, false, b, std::min<std::size_t>(n, static_cast<std::size_t>(std::max(0L, c.EntrySize(45))) / 4));
  if (c.GetEntry(47, 4u * n, b)) UnpackBlocks(s.tu, false, b, std::min<std::size_t>(n, static_cast<std::size_t>(std::max(0L, c.EntrySize(47))) / 4));
  if (c.GetEntry(46, 5u * n, b)) UnpackBlocks(s.ti, true, b, std::min<std::size_t>(n, static_cast<std::size_t>(std::max(0L, c.EntrySize(46))) / 5));
  if (c.GetEntry(56, 4u * n, b)) UnpackBlocks(s.tr, false, b, std::min<std::size_t>(n, static_cast<std::size_t>(std::max(0L, c.EntrySize(56))) / 4));
  c.GetU16(19, s.autoRelease);
  // A password over four characters is cut, and the reader is told.
  if (c.GetText(59, s.password) && Utf8Length(s.password) > 4) {
    NoteOnRead("пароль длиннее 4 символов: оставлены первые 4 (\"" + Utf8Left(s.password, 4) + "\")", false);
    s.password = Utf8Left(s.password, 4);
  }
  c.GetU16(34, s.passwordAddress);
  c.GetU16(63, s.clockAddress);
  c.GetText(54, s.clockText);
  // An image without key 101 keeps events as single ТС.
  s.eventsAsMts = 0;  // absent: events as single ТС
  c.GetU8(101, s.eventsAsMts);
  c.GetU32(49, ip);
  c.GetU8(30, unit);
  const char* logNames[2] = {"системного журнала", "журнала аварий"};
  // Both logs are read first; any code cut by the limit is reported afterwards with its log's
  // name.
  std::size_t cut[2] = {GetLog(c, s.sysLog, 82, 81, 83, 84, 85, 86, 87), GetLog(c, s.alarmLog, 89, 88, 90, 91, 92, 93, 94)};
  for (int i = 0; i < 2; ++i)
    if (cut[i])
      NoteOnRead("кодов событий " + std::string(logNames[i]) + " больше " + std::to_string(TRTULog::kMaxCodes) +
                     ": оставлены первые " + std::to_string(TRTULog::kMaxCodes) + ", не прочитано " + std::to_string(cut[i]),
                 false);
}

void TRTU::LoadTables(TConfig& c) {
  // A table the settings do not call for, or a section of another code, is kept in its place.
  ReadTablesKeepingOthers(*this, c, [this](int code) -> TItem* {
    // A section code maps to the table whose kind has that code.
    for (int kind : kTableOrder)
      if (SignalTypeInfo(kind).sectionCode == code) return Table(kind);
    return nullptr;
  });
}

void TRTU::LoadFromImage(TConfig& c) {
  // Cleared first, so an image without these keys does not keep the old values.
  s.password.clear();
  s.passwordAddress = 0;
  s.clockAddress = 0;
  s.clockText.clear();
  // Without a device section nothing else is read.
  if (!EnterSection(c, 202)) return;
  ReadKeys(c);
  UpdateNode();
  newDevice = true;  // the tables start fresh, then take the image's rows
  UpdateStatusTable();
  newDevice = false;
  // Table sections are read only after the tables exist in the new shape.
  LoadTables(c);
}

void TRTU::LoadFromShortImage(TConfig& c) {
  // Anything but a device section is left alone.
  if (c.NextShortSection() != 202) return;
  // Short images know device layouts 1 to 3.
  std::uint8_t ver = 1;
  // The version defaults to 1 when the key is absent, and a stored 0 is treated as 1.
  c.GetShortEntry(48, 1, &ver);
  if (ver > 3) {
    Messages().ShowError("Новая версия " + name);
    return;
  }
  if (ver == 0) ver = 1;
  // Short images start from default settings, not the current ones.
  s = TRTUSettings{};
  c.GetShortEntry(1, 1, &number);
  c.GetShortEntry(62, 1, &s.attempts);
  std::uint8_t raw[17] = {};
  if (c.GetShortEntry(41, 17, raw)) {
    std::size_t len = std::min<std::size_t>(raw[0], 16);
    // The name is a length byte and up to 16 CP866 bytes; a length of 20 is read as 16.
    name = Cp866ToUtf8(std::string_view(reinterpret_cast<const char*>(raw + 1), len));
  }
  std::uint8_t n = kBlocks;
  c.GetShortEntry(20, 1, &n);
  n = std::min(n, kBlocks);  // a short image's block count is cut to 8
  // 56 bytes hold eight ТИ blocks in the widest layout, 7 bytes each.
  std::uint8_t b[8 * 7] = {};
  if (c.GetShortEntry(45, static_cast<std::uint16_t>(4 * n), b)) UnpackBlocks(s.ts, false, b, n);
  // Cleared between reads so that a short entry leaves zeros, not the previous table's bytes.
  std::memset(b, 0, sizeof b);
  if (c.GetShortEntry(56, static_cast<std::uint16_t>(4 * n), b)) UnpackBlocks(s.tr, false, b, n);
  std::memset(b, 0, sizeof b);
  if (c.GetShortEntry(47, static_cast<std::uint16_t>(4 * n), b)) UnpackBlocks(s.tu, false, b, n);
  std::memset(b, 0, sizeof b);
  // ТИ layouts: version 1 is function, address and count (4 bytes); version 2 adds group and
  // position (6 bytes); version 3 puts the type first (7 bytes).
  std::size_t width = ver == 1 ? 4 : ver == 2 ? 6 : 7;
  // Storage group and position of each ТИ block (older images place values by them).
  std::array<std::uint8_t, 8> tiGroup{}, tiPos{};
  // For version 1, key 11 is the first block's group and each next block takes the next group: key
  // 11 = 5 gives groups 5, 6, 7.
  std::uint8_t key11 = 1;
  c.GetShortEntry(11, 1, &key11);
  if (c.GetShortEntry(46, static_cast<std::uint16_t>(width * n), b))
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = b + i * width;
      TRTUBlock& blk = s.ti[i];
      if (ver >= 3) blk.type = *p++;
      blk.function = p[0];
      blk.address = static_cast<std::uint16_t>(p[1] | (p[2] << 8));
      blk.count = p[3];
      tiGroup[i] = ver == 1 ? static_cast<std::uint8_t>(key11 + i) : p[4];
      tiPos[i] = ver == 1 ? 1 : p[5];
    }
  UpdateNode();
  newDevice = true;
  UpdateStatusTable();
  newDevice = false;
  // Positions are given only after the tables are rebuilt, because they are matched to rows.
  PutLegacyPositions(c, tiGroup, tiPos);
}

void TRTU::PutLegacyPositions(const TConfig& c, const std::array<std::uint8_t, 8>& tiGroup,
                              const std::array<std::uint8_t, 8>& tiPos) {
  TDocument* d = Doc();
  if (!d) return;
  // Each old storage position (group and bit) is tied to a row's default name, so older images can
  // place their values.
  TStorage& st = d->Storage();
  // ТС, ТУ, ТР: from group g (the key) block by block, bit k of a block at (g - 1) * 8 + k; g
  // then grows by the block's count in whole groups of eight.
  auto bits = [&](int kind, int key, const std::array<TRTUBlock, 8>& blocks) {
    std::uint8_t g8 = 0;
    TParams* t = Table(kind);
    if (!t || !c.GetShortEntry(static_cast<std::uint8_t>(key), 1, &g8)) return;
    int g = g8, row = 0;
    for (const TRTUBlock& blk : blocks) {
      for (int k = 0; k < blk.count && row < t->Count(); ++k, ++row)
        st.PutLegacyName((g - 1) * 8 + k, kind, 0, t->At(row)->DefaultName());
      // With key g = 3 and a first block of 10 bits, positions 16 to 25 are used; g then grows by
      // 2 to 5, so the next block starts at 32.
      g += (blk.count + 7) / 8;
    }
  };
  bits(kSigTS, 10, s.ts);
  bits(kSigTU, 12, s.tu);
  bits(kSigTR, 51, s.tr);
  if (TParams* t = Table(kSigTI)) {
    int row = 0;
    for (std::size_t i = 0; i < s.ti.size(); ++i) {
      const TRTUBlock& blk = s.ti[i];
      // A wide block of count 5 gives 3 rows but 2 values, so its last row gets no position.
      int values = WideTiType(blk.type) ? blk.count / 2 : blk.count;
      int rows = WideTiType(blk.type) ? (blk.count + 1) / 2 : blk.count;
      for (int v = 0; v < rows && row < t->Count(); ++v, ++row)
        if (v < values && tiGroup[i] > 0 && tiPos[i] > 0)
          st.PutLegacyName((tiGroup[i] - 1) * 8 + (tiPos[i] - 1) + v, kSigTI, t->At(row)->valueWidth,
                           t->At(row)->DefaultName());
    }
  }
  // The device's link signal in its port's table.
  std::uint8_t g = 0, p = 0;
  // Key 32 is the group and key 33 the position, which is 0 when absent; group 2 and position 3
  // give 11.
  if (c.GetShortEntry(32, 1, &g) && g > 0) {
    c.GetShortEntry(33, 1, &p);
    st.PutLegacyName((g - 1) * 8 + p, kSigTS, 0, portName + "." + LinkStatusName());
  }
}

void TRTU::EnumerateSignals(TStorageLists& lists) {
  // МТС is listed right after ТС here, unlike the table order.
  for (int kind : {kSigTS, kSigMTS, kSigTU, kSigTI, kSigTR})
    if (TParams* t = Table(kind)) lists.Append(t);
}

void TRTU::AfterLoad() {
  // ТУ references left pending by the load are resolved once.
  if (TParams* tu = Table(kSigTU); tu && tu->referencesPending) tu->ResolveReferences();
}

// =======================================================================================
TRTUTCP::TRTUTCP() {
  name = "RTU_TCP";
  frameClass = "TRTUTCPFrame";
  ip = kDefaultTcpIp;
  // The device number follows the IP's low byte; for the default address that is 0.
  number = static_cast<std::uint8_t>(ip & 0xFF);
}

void TRTUTCP::Create(TNode* n) {
  TRTU::Create(n);
  // Refreshes the caption with the IP-derived number.
  UpdateNode();
}

void TRTUTCP::SetIp(std::uint32_t v) {
  ip = v;
  // Keeps the number in step with the IP, and the caption with both.
  number = static_cast<std::uint8_t>(ip & 0xFF);
  UpdateNode();
}

void TRTUTCP::SaveToImage(TConfig& c) {
  // The saved number always matches the IP, whatever it was set to.
  number = static_cast<std::uint8_t>(ip & 0xFF);
  TRTU::SaveToImage(c);
}

void TRTUTCP::LoadFromImage(TConfig& c) {
  TRTU::LoadFromImage(c);
  // The address follows the IP. Only when it differs do the names change: a rebuild without
  // need would replace the image's names by library ones (or defaults when the library is
  // absent).
  const auto fromIp = static_cast<std::uint8_t>(ip & 0xFF);
  if (fromIp == number) return;
  number = fromIp;
  UpdateStatusTable();
}

// =======================================================================================
namespace {
void EnsureLibrary(TItem& item) {
  // Does nothing when the item has no context.
  if (TAppContext* ctx = ContextOf(item.Doc())) ctx->EnsureLibrary(&item.Messages());
}
}  // namespace

TPortMODBUS::TPortMODBUS() {
  name = "MODBUS-RTU";
  frameClass = "TPortMODBUSFrame";
  popup = TPopup::AddRTUMenu;
  iconIndex = 2;
  // Serial interfaces only.
  interfaces = kIfRS232 | kIfRS485;
  number = 1;
}

void TPortMODBUS::Create(TNode* n) {
  TPollingPort::Create(n);
  n->SetImages(0);
  EnsureLibrary(*this);
}

void TPortMODBUS::SetDefaults() {
  replyWait = 500;
  syncPeriod = 0;
}

// The period is stored in milliseconds and set in minutes.
void TPortMODBUS::SetSyncMinutes(long long m) { syncPeriod = PeriodMinutesToMs(m); }
long long TPortMODBUS::SyncMinutes() const { return PeriodMsToMinutes(syncPeriod); }

void TPortMODBUS::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 1, 255}, number);
  v.U16({"replyWait", 57, 100, 2000}, replyWait);
  // The upper bound is kMaxSyncMinutes in milliseconds.
  v.I32({"syncPeriod", 31, 0, 60000.0 * kMaxSyncMinutes}, syncPeriod);
  CountFields(v, true);
}

std::vector<TRTU*> TPortMODBUS::AddDevices(const std::vector<std::pair<int, std::string>>& picked) {
  std::vector<std::pair<int, std::string>> sorted = picked;
  // Sorted by address; the sort is stable, so equal addresses keep the order they were picked in.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TRTU*> added;
  TRebuildSuspension hold(this);
  for (const auto& [address, type] : sorted) {
    // Addresses outside 1–255 are skipped; a full port or a failed append ends the loop, keeping
    // the devices already added.
    if (address < 1 || address > 255) continue;
    if (!CanAddDevice()) break;
    auto dev = std::make_unique<TRTU>();
    dev->number = static_cast<std::uint8_t>(address);
    // An empty picked type keeps "RTU".
    if (!type.empty()) dev->name = Utf8Left(type, 64);
    auto* d = static_cast<TRTU*>(AppendDevice(std::move(dev)));
    if (!d) break;
    d->UpdateNode();
    // The library type is applied only when one is found; otherwise the device keeps its name with
    // default settings.
    if (d->LibraryFile()) d->ApplyDeviceType();
    added.push_back(d);
  }
  return added;
}

void TPortMODBUS::AddChildren(int /*menuTag*/) {
  if (!CanAddDevice()) return;
  std::vector<TDevicePick> used;
  // Addresses and types already used are passed to the dialog.
  for (TPolledDevice* d : Devices()) used.push_back({d->number, d->name});
  TAppContext* ctx = ContextOf(Doc());
  std::vector<std::string> types = ctx ? ctx->library.Types() : std::vector<std::string>{};
  std::vector<TDevicePick> picked;
  // A cancelled pick adds nothing.
  if (!Messages().PickDevices(used, types, picked)) return;
  std::vector<std::pair<int, std::string>> p;
  for (const auto& x : picked) p.emplace_back(x.address, x.type);
  AddDevices(p);
}

// =======================================================================================
TPortRTUTCP::TPortRTUTCP() {
  name = "MODBUS-TCP";
  frameClass = "TPortRTUTCPFrame";
  popup = TPopup::AddRTUMenu;
  iconIndex = 2;
  number = 1;
}

void TPortRTUTCP::Create(TNode* n) {
  TPollingPort::Create(n);
  // The port binds to the processing node's item when it is a TBlock.
  if (TDocument* d = Doc(); d && d->ProcNode()) boundChannel = dynamic_cast<TBlock*>(d->ProcNode()->Item());
  n->SetImages(0);
  EnsureLibrary(*this);
}

void TPortRTUTCP::SetDefaults() {
  // netMask is fixed at 1; the field accepts only 1.
  netMask = 1;
  connectWait = 2000;
  reconnectWait = 10000;
  pollPeriod = 100;
  replyWait = 500;
  syncPeriod = 0;
}

void TPortRTUTCP::SetSyncMinutes(long long m) { syncPeriod = PeriodMinutesToMs(m); }

void TPortRTUTCP::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 1, 255}, number);
  v.U16({"connectWait", 63, 0, 65000}, connectWait);
  v.U16({"reconnectWait", 64, 0, 65000}, reconnectWait);
  v.U16({"pollPeriod", 24, 10, 1000}, pollPeriod);
  v.U16({"replyWait", 57, 100, 2000}, replyWait);
  v.I32({"syncPeriod", 31, 0, 60000.0 * TPortMODBUS::kMaxSyncMinutes}, syncPeriod);
  v.U8({"netMask", 72, 1, 1}, netMask);
  CountFields(v, false);
}

void TPortRTUTCP::UpdateStatusTable() {
  // While rebuilds are suspended nothing is rebuilt; afterwards the icon shows 2 with devices and
  // 0 without.
  if (RebuildSuspended()) return;
  TPollingPort::UpdateStatusTable();
  if (node) node->SetImages(DeviceCountNow() > 0 ? 2 : 0);
}

bool TPortRTUTCP::IpTaken(const TRTU* device, std::uint32_t v) const {
  // Only RTU devices can match; any other device counts as not having the IP.
  return Exists(device, [&](const TPolledDevice& d) {
    auto* r = dynamic_cast<const TRTU*>(&d);
    return r && r->ip == v;
  });
}

std::unique_ptr<TPolledDevice> TPortRTUTCP::MakeNewDevice() const {
  auto made = std::make_unique<TRTUTCP>();
  // A new device gets .1 with number 1 and unit 1, matching the IP's low byte.
  made->ip = kDuplicateTcpIp;
  made->number = 1;
  made->unit = 1;
  return made;
}

TRTUTCP* TPortRTUTCP::AddDevice() {
  // Returns null when the port takes no more devices.
  if (!CanAddDevice()) return nullptr;
  TRebuildSuspension hold(this);
  return static_cast<TRTUTCP*>(AppendDevice(MakeNewDevice()));
}

void TPortRTUTCP::AddChildren(int /*menuTag*/) { AddDevice(); }

}  // namespace t32
