/*
 * Models a UNIO port and the modules under it: МДС-24 input modules and МРК-12 and МДК-24 relay
 * modules, told apart by section codes 221, 222 and 229. Each module builds its own signal tables
 * from its mode. The port keeps a status table as its first child, with one link row per module
 * plus "Работа ТУ" and "Сбой ТУ" when any module has ТУ rows. A module's table change ends in
 * AfterOwnTables, which rebuilds the port's status table and storage. The rebuilding flag holds
 * back that port rebuild while many modules are updated at once, and a single rebuild follows.
 */
#include "ports/port_unio.h"

#include <algorithm>
#include <bitset>
#include <memory>

#include "model/boards.h"
#include "model/config.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/rawsection.h"
#include "model/storage.h"

namespace t32 {

namespace {
// Module addresses run from 1 to 255, so no more than 255 modules fit one port.
constexpr int kMaxModules = 255;
const char* const kTuWork = "Работа ТУ";
const char* const kTuFault = "Сбой ТУ";
}  // namespace

// ---------------------------------------------------------------------------------------
TUnioModule::TUnioModule() {
  popup = TPopup::DeleteMenu;
  number = 1;
  iconIndex = 3;
}

void TUnioModule::Create(TNode* n) {
  TPort::Create(n);
  UpdateNode();
}

void TUnioModule::UpdateNode() {
  if (!node) return;
  // The caption is "<address>_<name>", e.g. "7_МДС-24" for an МДС-24 at address 7; the base port
  // update is not called.
  node->SetCaption(std::to_string(number) + "_" + name);
  node->SetImages(iconIndex);
}

TPortUnio* TUnioModule::Port() const {
  // The owning port is the item of the parent node; a module outside a tree, or under something
  // else, gives null.
  return node && node->Parent() ? dynamic_cast<TPortUnio*>(node->Parent()->Item()) : nullptr;
}

TParams* TUnioModule::Table(int type) const {
  for (TItem* ch : ChildItems())
    if (auto* t = dynamic_cast<TParams*>(ch); t && t->IsSource() && t->Type() == type) return t;
  return nullptr;
}

TParams* TUnioModule::AddTable(int type, int tableRole, int index) {
  if (!node || !node->Tree()) return nullptr;
  auto t = MakeParams(type, tableRole);
  t->owner = this;
  // Only output tables get a name of their own.
  if (tableRole == kRoleOutput) t->name = "Выходы";
  TParams* p = t.get();
  // The index is capped at the child count, so a position past the end appends.
  node->Tree()->Add(node, std::move(t), std::min(index, node->ChildCount()));
  node->expanded = true;
  return p;
}

bool TUnioModule::DuplicateAddress() const {
  TPortUnio* p = Port();
  if (!p) return false;
  // Compares the address with every other module of the same port; a module without a port never
  // counts as a duplicate.
  for (TUnioModule* m : p->Modules())
    if (m != this && m->number == number) return true;
  return false;
}

void TUnioModule::ChangeAddress(int address) {
  // Addresses outside 1 to 255 are clamped.
  address = std::clamp(address, 1, 255);
  TPortUnio* p = Port();
  TParams* st = p ? p->StatusTable() : nullptr;
  TParam* row = nullptr;
  if (st) {
    // The rows follow the modules in child order: this module's row sits at its position.
    auto mods = p->Modules();
    auto it = std::find(mods.begin(), mods.end(), this);
    TParam* at = st->At(static_cast<int>(it - mods.begin()));
    // The row is found before renumbering, while its default suffix still carries the old caption;
    // a row at that position with another suffix is left alone.
    if (at && at->DefaultSuffix() == "связь_" + Caption()) row = at;
  }
  number = static_cast<std::uint8_t>(address);
  UpdateNode();
  if (row) {
    std::string def = p->Prefix() + ".связь_" + Caption();
    // A row whose name equals its default follows the new address; a name changed by hand stays,
    // and only its default moves.
    bool wasDefault = row->Name() == row->DefaultName();
    row->SetDefaultName(def);
    if (wasDefault) row->SetName(def);
  }
  // Rebuilding the module's own tables ends in AfterOwnTables, so the port's rows are rebuilt as
  // well.
  UpdateStatusTable();
}

void TUnioModule::AfterOwnTables() {
  // Without a port, storage is rebuilt directly so the module's tables still reach the lists.
  if (TPortUnio* p = Port())
    p->UpdateStatusTable();
  else if (TDocument* d = Doc())
    d->Storage().Rebuild();
}

void TUnioModule::EnumerateSignals(TStorageLists& lists) {
  // ТС first, then ТУ; an output table is not listed.
  if (TParams* t = Table(kSigTS)) lists.Append(t);
  if (TParams* t = Table(kSigTU)) lists.Append(t);
}

void TUnioModule::LoadTables(TConfig& c) {
  // Each section is read by the first table of its code not read yet; any other section is
  // kept in its place among the tables (written back there in tree order).
  std::vector<TItem*> left;
  for (TItem* ch : ChildItems())
    if (dynamic_cast<TParams*>(ch)) left.push_back(ch);
  // Tables are claimed in child order, so two tables with one code take the stored sections in
  // that order; a null return makes the reader keep the section.
  ReadTablesKeepingOthers(*this, c, [&left](int code) -> TItem* {
    for (auto it = left.begin(); it != left.end(); ++it)
      if ((*it)->SectionCode() == code) {
        TItem* t = *it;
        left.erase(it);
        return t;
      }
    return nullptr;
  });
}

// ---------------------------------------------------------------------------------------
TMDS24::TMDS24() {
  name = "МДС-24";
  frameClass = "TMDS24Frame";
}

void TMDS24::SetDefaults() {
  retries = 5;
  responseWait = 500;
  controlPeriod = 600000;
  debounce = 50;
  mode = 0;
}

void TMDS24::Fields(TFieldVisitor& v) {
  v.U8({"address", 1, 1, 255}, number);
  // Keys: address 1, retries 62 (2 to 99), response wait 57, control period 31, debounce 17, mode
  // 8 (0 or 1).
  v.U8({"retries", 62, 2, 99}, retries);
  v.U16({"responseWait", 57, 1, 65500}, responseWait);
  // The upper bound 60000 × 60000 is 3 600 000 000 ms, 60000 minutes, still below the unsigned
  // 32-bit maximum of 4 294 967 295.
  v.U32({"controlPeriodMs", 31, 0, 60000.0 * 60000}, controlPeriod);
  v.U16({"debounce", 17, 0, 60000}, debounce);
  v.U8({"mode", 8, 0, 1}, mode);
}

void TMDS24::SetMode(int m) {
  // Any value other than 1 gives mode 0.
  mode = m == 1 ? 1 : 0;
  UpdateStatusTable();
}

void TUnioModule::KeepWithUnknownMode(TConfig& c, std::int32_t head) {
  UpdateNode();
  // The module's section is kept from its header at head, and its tables are read as they stand
  // under the prefix "<port prefix>.<caption>".
  KeepAsRead(c, head, "режим " + std::to_string(mode) +
                          " не из списка; адрес, таблицы сигналов и все значения модуля сохраняются как прочитаны");
  ReadTablesAsStored(*this, c, portPrefix + "." + Caption());
}

void TMDS24::UpdateStatusTable() {
  UpdateNode();
  if (!keptSection.empty()) return;  // kept as read: its tables stay as stored
  TParams* t = Table(kSigTS);
  // The ТС table is created at child position 0 when missing and sized by TsCount.
  if (!t) t = AddTable(kSigTS, kRoleSource, 0);
  if (t) t->Build(TsCount(), portPrefix + "." + Caption());
  AfterOwnTables();
}

void TMDS24::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 221)) return;
  // head is the start of the module's section header, eight bytes before its first entry.
  const std::int32_t head = c.Pos - 8;
  TImageReader r(c);
  Fields(r);
  // Any mode other than 0 or 1 keeps the module as read instead of building tables for it.
  if (mode > 1) {
    KeepWithUnknownMode(c, head);
    return;
  }
  UpdateNode();
  // The tables are shaped by the mode first, so LoadTables finds a table for each stored section.
  UpdateStatusTable();
  LoadTables(c);
}

// ---------------------------------------------------------------------------------------
TRelayModule::TRelayModule(int outputs) : outputs_(outputs) { responseWait = 2000; }

TMRK12::TMRK12() : TRelayModule(12) {
  name = "МРК-12";
  frameClass = "TMRK12Frame";
}

TMDK24::TMDK24() : TRelayModule(24) {
  name = "МДК-24";
  frameClass = "TMDK24Frame";
}

const char* TMRK12::ModeName(int m) const {
  static const char* const names[4] = {"4 ТУ с подтверждением", "6 ТУ без подтверждения", "10 ТУ по однорелейной схеме",
                                       "12 дискретных выходов"};
  // A mode outside 0 to 3 gives an empty name.
  return m >= 0 && m < 4 ? names[m] : "";
}

const char* TMDK24::ModeName(int m) const {
  static const char* const names[4] = {"8 ТУ с подтверждением", "12 ТУ без подтверждения", "22 ТУ по однорелейной схеме",
                                       "24 дискретных выхода"};
  return m >= 0 && m < 4 ? names[m] : "";
}

int TRelayModule::TuCount() const {
  static const int mrk[4] = {4, 6, 10, 12};
  static const int mdk[4] = {8, 12, 22, 24};
  // The mode is clamped, so a stored mode above 3 counts as mode 3. Example: mode 2 gives 22 on an
  // МДК-24 and 10 on an МРК-12.
  int m = std::clamp<int>(mode, 0, 3);
  return outputs_ == 12 ? mrk[m] : mdk[m];
}

void TRelayModule::SetDefaults() {
  retries = 5;
  responseWait = 2000;
  tuTime = 2000;
  mode = 0;
}

void TRelayModule::Fields(TFieldVisitor& v) {
  v.U8({"address", 1, 1, 255}, number);
  v.U8({"retries", 62, 2, 99}, retries);
  v.U16({"responseWait", 57, 1, 65500}, responseWait);
  // tuTime goes under key 19 from 100 to 60000, the mode under key 8 from 0 to 3.
  v.U16({"tuTime", 19, 100, 60000}, tuTime);
  v.U8({"mode", 8, 0, 3}, mode);
}

TParams* TRelayModule::OutputTable() const {
  for (TItem* ch : ChildItems())
    if (auto* t = dynamic_cast<TParams*>(ch); t && t->IsOutput()) return t;
  return nullptr;
}

void TRelayModule::SetMode(int m) {
  mode = static_cast<std::uint8_t>(std::clamp(m, 0, 3));
  UpdateStatusTable();
}

void TRelayModule::UpdateStatusTable() {
  UpdateNode();
  if (!keptSection.empty()) return;  // kept as read: its tables stay as stored
  // Version 2 goes with mode 3, the only mode with an output table.
  version = mode == 3 ? 2 : 1;
  TParams* ts = Table(kSigTS);
  if (!ts) ts = AddTable(kSigTS, kRoleSource, 0);
  TParams* tu = Table(kSigTU);
  if (!tu) tu = AddTable(kSigTU, kRoleSource, 1);
  TParams* out = OutputTable();
  // The output table exists only in mode 3, at child position 2 behind the ТС and ТУ tables;
  // leaving mode 3 deletes it.
  if (mode == 3 && !out)
    AddTable(kSigTS, kRoleOutput, 2);
  else if (mode != 3 && out && node && node->Tree())
    node->Tree()->Delete(out->node);
  const std::string prefix = portPrefix + "." + Caption();
  // The ТС table always holds the two rows "Работа ТУ" and "Сбой ТУ"; the ТУ table holds TuCount
  // rows.
  if (ts) ts->BuildFromList({kTuWork, kTuFault}, 0, prefix);
  if (tu) tu->Build(TuCount(), prefix);
  AfterOwnTables();
}

void TRelayModule::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, SectionCode())) return;
  const std::int32_t head = c.Pos - 8;
  TImageReader r(c);
  Fields(r);
  // Modes above 3 keep the module as read.
  if (mode > 3) {
    KeepWithUnknownMode(c, head);
    return;
  }
  UpdateNode();
  UpdateStatusTable();
  LoadTables(c);
}

void TRelayModule::AfterLoad() {
  // After load the output rows' references are resolved; ResolveOutputTables relinks them.
  if (TParams* out = OutputTable()) out->ResolveReferences();
}

void TRelayModule::ResolveOutputTables() {
  if (TParams* out = OutputTable()) out->RelinkOutputRows();
}

std::string TRelayModule::SignalAddressText(int row, int /*kind*/) const {
  // Rows number from 1 up to the module's output count; any other row gives empty text.
  return row >= 0 && row < outputs_ ? std::to_string(row + 1) : std::string();
}

// ---------------------------------------------------------------------------------------
TPortUnio::TPortUnio() {
  name = "UNIO";
  frameClass = "TPortUnioFrame";
  popup = TPopup::AddMdsMrkMenu;
  interfaces = kIfRS485;
  number = 1;
  iconIndex = 2;
}

void TPortUnio::UpdateNode() {
  TPort::UpdateNode();
  // An unbound port shows image 0 instead of its icon.
  if (node) node->SetImages(boundChannel ? iconIndex : 0);
}

// Written by the base: these fields, then the children (the status table first, the modules
// after it).
void TPortUnio::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 1, 40}, number);
  // On writing, the count comes from the modules actually present, capped at 255; on reading the
  // stored value is taken.
  if (!v.Reading()) moduleCount = static_cast<std::uint8_t>(std::min<std::size_t>(Modules().size(), kMaxModules));
  v.U8({"moduleCount", 20, 0, kMaxModules}, moduleCount);
  BindingField(v);
}

TParams* TPortUnio::StatusTable() const {
  if (!node || node->ChildCount() == 0) return nullptr;
  // Whatever table stands first is taken as the status table.
  return dynamic_cast<TParams*>(node->Child(0)->Item());
}

std::vector<TUnioModule*> TPortUnio::Modules() const {
  std::vector<TUnioModule*> out;
  for (TItem* ch : ChildItems())
    if (auto* m = dynamic_cast<TUnioModule*>(ch)) out.push_back(m);
  return out;
}

int TPortUnio::FreeAddress() const {
  std::bitset<256> used;
  // Gives the lowest free address: modules at 1, 2 and 4 give 3, and 0 comes back when all 255 are
  // taken.
  for (TUnioModule* m : Modules()) used.set(m->number);
  for (int a = 1; a <= 255; ++a)
    if (!used.test(static_cast<std::size_t>(a))) return a;
  return 0;
}

namespace {
std::unique_ptr<TUnioModule> MakeModule(int code) {
  switch (code) {
    case 221: return std::make_unique<TMDS24>();
    case 222: return std::make_unique<TMRK12>();
    case 229: return std::make_unique<TMDK24>();
    // Any other code gives null, which callers treat as no module.
    default: return nullptr;
  }
}
}  // namespace

TUnioModule* TPortUnio::AddModule(int code) {
  auto m = MakeModule(code);
  if (!m || !node || !node->Tree()) return nullptr;
  int address = FreeAddress();
  if (address == 0 || static_cast<int>(Modules().size()) >= kMaxModules) {
    Messages().ShowError("К порту " + Caption() + " подключено наибольшее число модулей");
    return nullptr;
  }
  TUnioModule* mod = m.get();
  mod->number = static_cast<std::uint8_t>(address);
  // The module gets the port's prefix before its tables are built below.
  mod->portPrefix = Prefix();
  node->Tree()->Add(node, std::move(m));
  node->expanded = true;
  moduleCount = static_cast<std::uint8_t>(Modules().size());
  // The module's table build ends in AfterOwnTables, so the port's status table gains the new link
  // row.
  mod->UpdateStatusTable();
  mod->UpdateNode();
  return mod;
}

// The menu tag is the module's section code.
void TPortUnio::AddChildren(int menuTag) { AddModule(menuTag); }

namespace {
std::vector<std::string> StatusEntries(const std::vector<TUnioModule*>& mods) {
  std::vector<std::string> e;
  bool relay = false;
  for (TUnioModule* m : mods) {
    // Example: an МДС-24 at 1 and an МРК-12 at 2 give their two "связь_" rows in child order, then
    // "Работа ТУ" and "Сбой ТУ" if either has ТУ rows.
    e.push_back("связь_" + m->Caption());
    relay = relay || m->HasTuRows();
  }
  if (relay) {
    e.push_back(kTuWork);
    e.push_back(kTuFault);
  }
  return e;
}
}  // namespace

void TPortUnio::RecountChildren() {
  auto mods = Modules();
  bool changed = static_cast<int>(mods.size()) != moduleCount;
  moduleCount = static_cast<std::uint8_t>(std::min<std::size_t>(mods.size(), kMaxModules));
  // A module dragged here from another port takes this port's prefix.
  rebuilding = true;
  for (TUnioModule* m : mods)
    if (m->portPrefix != Prefix()) {
      m->SetPortPrefix(Prefix());
      m->UpdateStatusTable();
      changed = true;
    }
  rebuilding = false;
  if (!changed) {
    // A module dragged away: the rows no longer match the modules.
    std::vector<std::string> want = StatusEntries(mods);
    TParams* t = StatusTable();
    int have = t ? t->Count() : 0;
    if (static_cast<int>(want.size()) != have) changed = true;
    for (int i = 0; !changed && i < have; ++i)
      if (!t->At(i) || t->At(i)->DefaultSuffix() != want[static_cast<std::size_t>(i)]) changed = true;
  }
  if (changed) UpdateStatusTable();
}

void TPortUnio::UpdateStatusTable() {
  // Skipped during bulk module updates and while the port is outside a tree.
  if (rebuilding || !node || !node->Tree()) return;
  auto mods = Modules();
  TParams* t = StatusTable();
  if (mods.empty()) {
    // With no modules the status table goes.
    if (t) node->Tree()->Delete(t->node);
  } else {
    if (!t) {
      auto table = MakeParams(kSigTS, kRoleSource);
      table->owner = this;
      t = table.get();
      // A new table goes in at position 0, where StatusTable looks.
      node->Tree()->Add(node, std::move(table), 0);
      node->expanded = true;
    }
    t->BuildFromList(StatusEntries(mods), 0, Prefix());
  }
  if (TDocument* d = Doc()) d->Storage().Rebuild();
}

void TPortUnio::ChangeNumber(int n) {
  // The number is clamped to 1 to 40; every module takes the new prefix and rebuilds its tables
  // before the port's rows are rebuilt once.
  number = static_cast<std::uint8_t>(std::clamp(n, 1, 40));
  UpdateNode();
  rebuilding = true;
  for (TUnioModule* m : Modules()) {
    m->SetPortPrefix(Prefix());
    m->UpdateStatusTable();
  }
  rebuilding = false;
  UpdateStatusTable();
}

std::string TPortUnio::CountText() const {
  return "Количество подключенных модулей = " + std::to_string(Modules().size());
}

void TPortUnio::BindingChanged() {
  // The modules talk at 57600 baud without parity.
  if (auto* ch = dynamic_cast<TRS232*>(boundChannel)) {
    ch->SetSpeed(57600);
    ch->SetParity(0);
  }
  UpdateNode();
}

void TPortUnio::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 125)) return;
  c.GetU8(1, number);
  c.GetU8(20, moduleCount);
  std::uint8_t channel = 0;
  // Key 30 holds the channel to bind; without it the port stays unbound.
  if (c.GetU8(30, channel)) BindByAddress(channel);
  UpdateNode();
  if (!node || !node->Tree()) return;
  TChildReader rd(c);
  // The stored count says whether a status table was written; its rows follow the modules,
  // so the table is read after them.
  std::int32_t tableAt = -1;
  // A status table is expected only when the stored count is above 0 and the first child has code
  // 211; its position is remembered and it is skipped for now.
  if (moduleCount > 0 && rd.Peek() == 211) {
    tableAt = c.FindSection();
    rd.Skip();
  }
  int added = 0;
  rebuilding = true;
  // Modules while the count lasts; a section of another code, or a module past the count, is
  // kept as it stood in its place, not counted.
  for (int code = rd.Peek(); code >= 0; code = rd.Peek()) {
    // Once the stored count is reached, no module is made, so further sections go to the keep
    // path.
    auto m = added < moduleCount ? MakeModule(code) : nullptr;
    if (!m) {
      const std::int32_t at = c.FindSection();
      const bool module = MakeModule(code) != nullptr;
      TNode* kept = KeepRawSection(*node->Tree(), node, c, at,
                                   module ? "модуль сверх числа " + std::to_string(moduleCount) + ", записанного в порту"
                                          : "раздел кода " + std::to_string(code) + " не является модулем UNIO");
      // A kept module past the count is marked as not counted.
      if (kept && module) static_cast<TRawSection*>(kept->Item())->counted = false;
      c.Pos = c.SectionEnd(at);
      continue;
    }
    // The prefix is set before the module loads, so its tables are built under the port's name.
    m->portPrefix = Prefix();
    TNode* n = node->Tree()->Add(node, std::move(m));
    rd.Load(n->Item());
    ++added;
  }
  rebuilding = false;
  // moduleCount becomes the number actually added, which can be lower than stored.
  moduleCount = static_cast<std::uint8_t>(added);
  UpdateStatusTable();
  // The table is rebuilt from the loaded modules first, then the stored table is read over it from
  // the remembered position; Pos is restored so reading goes on after the modules.
  if (tableAt >= 0)
    if (TParams* t = StatusTable()) {
      std::int32_t back = c.Pos;
      c.Pos = tableAt;
      t->LoadFromImage(c);
      c.Pos = back;
    }
  node->expanded = true;
}

void TPortUnio::EnumerateSignals(TStorageLists& lists) {
  if (TParams* t = StatusTable()) lists.Append(t);
  // The port's status table comes first, then each module's tables in child order.
  for (TUnioModule* m : Modules()) m->EnumerateSignals(lists);
}

void TPortUnio::AfterLoad() {
  for (TUnioModule* m : Modules()) m->AfterLoad();
}

void TPortUnio::ResolveOutputTables() {
  for (TUnioModule* m : Modules()) m->ResolveOutputTables();
}

}  // namespace t32
