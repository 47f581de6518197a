/*
 * Lets the controller poll SNMP agents. Each TSNMP device keeps an agent record in `dev` (address,
 * UDP port, two extra words and tags). UpdateStatusTable turns the tags into signal names through
 * SignalNames and builds a ТИ table from them. The device saves the record as a length (key 60)
 * followed by its bytes (key 102) in section 232, and loading reads that record back before the
 * stored ТИ rows. TPortSNMP holds the port's fields and adds agents as its children.
 */
#include "ports/port_snmp.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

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
// The ТИ table's own refusal: one row per tag.
std::string TooManyTags() {
  return "В таблице ТИ не может быть больше " + std::to_string(kMaxRows) + " сигналов: операция отменена";
}

// Gives OctetsToHexText's text without its last character; an empty text stays empty.
std::string ShortHex(const std::uint8_t* p, std::size_t n) {
  std::string s = OctetsToHexText(p, n);
  if (!s.empty()) s.pop_back();
  return s;
}
}  // namespace

// =======================================================================================
TSNMP::TSNMP() {
  name = "RTU";
  frameClass = "TSNMPFrame";
  popup = TPopup::DubbleDelMenu;
  iconIndex = 0;
  std::memcpy(dev.Address, kDefaultAddress, 4);
  // The number always follows the last octet of the address, here the default one.
  number = dev.Address[3];
}

void TSNMP::Create(TNode* n) {
  TPolledDevice::Create(n);
  n->SetImages(dev.Tags.Count() ? 28 : 0);
  UpdateNode();
}

void TSNMP::UpdateNode() {
  // Taken again from the address on every call, so SetAddress and a load both re-caption the node.
  number = dev.Address[3];
  if (node) node->SetCaption(std::to_string(number) + "_" + name);
}

void TSNMP::Fields(TFieldVisitor& v) { v.Text({.id = "place", .key = 77, .identity = true}, place); }

void TSNMP::DuplicateExtrasFrom(TItem& src) {
  auto* from = dynamic_cast<TSNMP*>(&src);
  if (!from) return;
  // The copy goes through the same bytes the image would carry. Its place is not copied.
  std::vector<std::uint8_t> rec = from->Record();
  TMemStream s(static_cast<const void*>(rec.data()), rec.size());
  dev.LoadFrom(s);
  name = from->name;
  UpdateNode();
}

void TSNMP::DumpExtra(std::string& out, const std::string& indent) const {
  out += indent + "address = " + OctetsToIpText(dev.Address) + "\n";
  out += indent + "udpPort = " + std::to_string(dev.Port) + "\n";
  out += indent + "extraWords = " + std::to_string(dev.ExtraWord1) + " " + std::to_string(dev.ExtraWord2) + "\n";
  for (const auto& t : dev.Tags.Items) {
    snmp::TSnmpOid oid;
    // An identifier GetOid cannot decode is shown as hex of its raw bytes.
    std::string o = t->GetOid(oid) ? snmp::SnmpOidToString(oid) : "hex " + ShortHex(t->OidBytes, t->OidLength);
    out += indent + "tag " + Cp1251ToUtf8(t->Name) + " = " + o + "\n";
  }
}

TParams* TSNMP::TiTable() const {
  // Only the first child is looked at. UpdateStatusTable always adds the table at index 0.
  if (!node || node->ChildCount() == 0) return nullptr;
  auto* t = dynamic_cast<TParams*>(node->Child(0)->Item());
  return t && t->Type() == kSigTI ? t : nullptr;
}

void TSNMP::SetAddress(const std::uint8_t a[4]) {
  std::memcpy(dev.Address, a, 4);
  UpdateNode();
}

void TSNMP::SetPlace(const std::string& p) { place = Utf8Left(p, 64); }

std::vector<std::string> TSNMP::SignalNames() const {
  std::vector<std::string> list;
  list.reserve(dev.Tags.Count());
  // A dot would split the signal name; a repeated name takes "_повтор" and its position
  // (again, should that too be taken), so every row has a name of its own.
  std::unordered_set<std::string> seen;
  seen.reserve(dev.Tags.Count() * 2);
  for (std::size_t i = 0; i < dev.Tags.Count(); ++i) {
    std::string n = Cp1251ToUtf8(dev.Tags.Items[i]->Name);
    std::replace(n.begin(), n.end(), '.', '_');
    while (seen.count(n)) n += "_повтор" + std::to_string(i);
    seen.insert(n);
    list.push_back(std::move(n));
  }
  return list;
}

void TSNMP::UpdateStatusTable() {
  UpdateNode();
  if (!node) return;
  std::vector<std::string> names = SignalNames();
  TParams* t = TiTable();
  TTree* tree = node->Tree();
  // No tags means no ТИ table: an existing one is deleted with its node.
  if (names.empty()) {
    if (t) tree->Delete(t->node);
    t = nullptr;
  } else if (!t) {
    auto p = MakeParams(kSigTI, kRoleSource);
    p->owner = this;
    t = p.get();
    TNode* n = tree->Add(node, std::move(p), 0);
    n->expanded = true;
  }
  if (t) {
    // The same "<port>.<number>_<name>" prefix the rows of other polled devices use.
    const std::string prefix = portName + "." + std::to_string(number) + "_" + name;
    t->BuildFromList(names, 2, prefix);
    // The controller keeps every polled value in four bytes.
    for (int i = 0; i < t->Count(); ++i)
      if (TParam* r = t->At(i)) r->valueWidth = 4;
  }
  node->SetImages(names.empty() ? 0 : 28);
  // Comes last because the port's link-status table is rebuilt from its devices as they now stand.
  RequestPortRebuild();
}

std::vector<std::uint8_t> TSNMP::Record() const {
  std::size_t need = 16;
  // Sizes the buffer as 16 head bytes plus, per tag, 2 bytes, the capped name and the identifier.
  // For a 5-byte name and an 8-byte identifier that is 16+2+5+8 = 31.
  for (const auto& t : dev.Tags.Items) need += 2 + std::min(t->Name.size(), snmp::TSNMP_Tag::kMaxName) + t->OidLength;
  need = std::min(need, kRecordBuffer);
  std::vector<std::uint8_t> buf(need);
  TMemStream s(buf.data(), buf.size());
  dev.SaveTo(s);
  // Trimmed to the bytes SaveTo actually wrote.
  buf.resize(static_cast<std::size_t>(s.MemPos()));
  return buf;
}

bool TSNMP::SetTags(const std::vector<TSnmpTagPick>& picks) {
  // The request is checked before any tag is made, so a refusal leaves the current tags untouched.
  if (picks.size() > kMaxTags) {
    Messages().ShowError(TooManyTags());
    return false;
  }
  snmp::TSNMP_TagList list;
  std::vector<std::string> skipped;
  for (const TSnmpTagPick& p : picks) {
    auto tag = std::make_unique<snmp::TSNMP_Tag>();
    bool fits = true;
    tag->Name = Utf8ToCp1251(Utf8Left(p.name, snmp::TSNMP_Tag::kMaxName), &fits);
    if (!fits) {
      // The agent record holds names in cp1251; a "?" in their place would name another signal.
      Messages().ShowError(Cp1251Refusal("Тег SNMP", p.name) + " Тег не добавлен.");
      continue;
    }
    // Utf8Left cut by characters. This second cut bounds the cp1251 bytes to kMaxName.
    if (tag->Name.size() > snmp::TSNMP_Tag::kMaxName) tag->Name.resize(snmp::TSNMP_Tag::kMaxName);
    // Identifiers SetOid rejects are only collected here; ReplaceTags reports them.
    if (!tag->SetOid(p.oid)) skipped.push_back(p.name);
    else list.Items.push_back(std::move(tag));
  }
  return ReplaceTags(std::move(list), skipped);
}

bool TSNMP::ReplaceTags(snmp::TSNMP_TagList&& list, const std::vector<std::string>& skipped) {
  for (const std::string& n : skipped)
    Messages().ShowError("Идентификатор объекта " + Cp1251ToUtf8(Utf8ToCp1251(n)) + " длиннее 32 байт: тег не добавлен");
  if (list.Count() > kMaxTags) {
    Messages().ShowError(TooManyTags());
    return false;
  }
  dev.Tags.Items = std::move(list.Items);
  return true;
}

void TSNMP::SaveToImage(TConfig& c) {
  std::int32_t at = c.Pos;
  c.BeginSection(232);
  c.PutU8(48, version);
  c.PutText(77, place);
  std::vector<std::uint8_t> rec = Record();
  // The length goes before the record; LoadFromImage trusts neither alone.
  c.PutU32(60, static_cast<std::uint32_t>(rec.size()));
  c.PutEntry(102, rec.size(), rec.data());
  WriteTablesWithKept(*this, c, {TiTable()});
  c.EndSection(at);
}

void TSNMP::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 232)) return;
  if (c.GetText(77, place)) place = Utf8Left(place, 64);
  std::uint32_t announced = 0;
  c.GetU32(60, announced);
  // The length entry and the record's own size must agree; a record longer than the
  // controller's buffer is not one it wrote.
  long have = c.EntrySize(102);
  // Takes the smallest of the announced length, the entry's real size and the buffer. With 40
  // announced and 30 stored, len is 30.
  std::size_t len = std::min<std::size_t>({announced, have > 0 ? static_cast<std::size_t>(have) : 0, kRecordBuffer});
  std::vector<std::uint8_t> buf(len);
  // Fewer than 16 bytes cannot hold the record's head.
  bool ok = len >= 16 && c.GetEntry(102, len, buf.data());
  snmp::TSNMP_device d;
  if (ok) {
    TMemStream s(static_cast<const void*>(buf.data()), buf.size());
    ok = d.LoadFrom(s);
  }
  // What was read stays (the head and the tags before the fault), with a message.
  std::memcpy(dev.Address, d.Address, 4);
  std::memcpy(dev.Reserved, d.Reserved, 2);
  dev.Port = d.Port;
  dev.ExtraWord1 = d.ExtraWord1;
  dev.ExtraWord2 = d.ExtraWord2;
  dev.Tags.Items = std::move(d.Tags.Items);
  if (!ok) Messages().ShowError("Запись устройства SNMP " + OctetsToIpText(dev.Address) + " повреждена: прочитано тегов " +
                                std::to_string(dev.Tags.Count()));
  // Rebuilds the ТИ table from the tags just read. It must exist before the stored section 213 can
  // be read into it.
  UpdateStatusTable();
  ReadTablesKeepingOthers(*this, c, [this](int code) -> TItem* { return code == 213 ? TiTable() : nullptr; });
}

void TSNMP::EnumerateSignals(TStorageLists& lists) {
  if (TParams* t = TiTable()) lists.Append(t);
}

// =======================================================================================
TPortSNMP::TPortSNMP() {
  name = "SNMP";
  frameClass = "TPortSNMPFrame";
  popup = TPopup::AddRTUMenu;
  iconIndex = 0;
  number = 1;
}

void TPortSNMP::Create(TNode* n) {
  TPollingPort::Create(n);
  // Binds the port to the document's process node when its item is a TBlock.
  if (TDocument* d = Doc(); d && d->ProcNode()) boundChannel = dynamic_cast<TBlock*>(d->ProcNode()->Item());
  n->SetImages(0);
}

void TPortSNMP::SetDefaults() {
  // The same values as the member initialisers.
  netMask = 1;
  pollPeriod = 200;
  replyWait = 500;
}

void TPortSNMP::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 1, 255}, number);
  v.U8({"netMask", 72, 1, 1}, netMask);
  // Polling period in ms, 10 to 1000, key 24. Reply wait in ms, 100 to 2000, key 57.
  v.U16({"pollPeriod", 24, 10, 1000}, pollPeriod);
  v.U16({"replyWait", 57, 100, 2000}, replyWait);
  CountFields(v, false);
}

void TPortSNMP::UpdateStatusTable() {
  // Does nothing while rebuilding is suspended. Icon 2 marks a port with devices.
  if (RebuildSuspended()) return;
  TPollingPort::UpdateStatusTable();
  if (node) node->SetImages(DeviceCountNow() > 0 ? 2 : 0);
}

TSNMP* TPortSNMP::AddAgent() { return AppendNewDevice<TSNMP>(); }

// Every menu tag adds one agent.
void TPortSNMP::AddChildren(int /*menuTag*/) { AddAgent(); }

}  // namespace t32
