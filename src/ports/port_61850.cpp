/*
 * Connects IEC 61850 servers to the controller's signal tables. Each device keeps a full MMS
 * client model as SaveState bytes with its own name dictionary, and rebuilds its ТС, ТУ, ТИ and ТР
 * tables from the data-set members that this model reports or reads. Picking nodes rewrites four
 * special data sets, stores the model again, takes name lists from it and then rebuilds the
 * tables, in that order. On save, the port prunes every device model of the whole document into
 * one shared dictionary, hands each device its bytes, and then writes its own section with that
 * dictionary. On load, each device reads its model through the port's shared dictionary and stores
 * it again under a dictionary of its own, after which the port clears the shared one.
 */
#include "ports/port_61850.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "iec61850/modelstream.h"
#include "iec61850/pickmarks.h"
#include "model/boards.h"
#include "model/config.h"
#include "model/cp1251.h"
#include "model/document.h"
#include "model/fields.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/rawsection.h"
#include "model/storage.h"

namespace t32 {

// Names of the four data sets that ApplyPicked maintains; MarkSpecialMembers finds them, and the
// report IDs are built from them.
const char* const kDSetTS = "DSetTS";
const char* const kDSetTI = "DSetTI";
const char* const kDSetTR = "DSetTR";
const char* const kDSetTU = "DSetTU";

namespace {
// Tables stand under a device in this order and are written in it.
constexpr int kTableOrder[4] = {kSigTS, kSigTU, kSigTI, kSigTR};

// Position of a kind in kTableOrder; any other kind gets 4 and so sorts after all four.
int TableRank(int kind) {
  for (int i = 0; i < 4; ++i)
    if (kTableOrder[i] == kind) return i;
  return 4;
}

// Maps a table section code from the image to its signal kind; 0 tells the table reader that the
// section is not a signal table.
int KindOfSection(int code) {
  switch (code) {
    case 211: return kSigTS;
    case 212: return kSigTU;
    case 213: return kSigTI;
    case 215: return kSigTR;
    default: return 0;
  }
}

// Case-insensitive substring test; bytes go through unsigned char because std::toupper must not
// get negative values, which bytes above 127 would give.
bool ContainsNoCase(std::string_view text, std::string_view what) {
  auto it = std::search(text.begin(), text.end(), what.begin(), what.end(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

// Every signal node of a data set member: the member itself when it is one (or a leaf),
// else those below it.
void CollectSignalNodes(TMMSvar* n, const TStrDictionary& dict, std::vector<TMMSvar*>& out, int depth = 0) {
  // Recursion stops at 64 levels; nodes deeper than that are not collected.
  if (depth > 64) return;
  if (n->Children.empty() || IsSignalNode(*n, dict)) {
    out.push_back(n);
    return;
  }
  for (auto& c : n->Children) CollectSignalNodes(c.get(), dict, out, depth + 1);
}

// Linear search by exact, case-sensitive name; the first set with that name wins, and null comes
// back when there is none.
TDataSet* FindSet(TMMSobject& client, std::string_view name) {
  for (auto& d : client.DataSets())
    if (d->Name == name) return d.get();
  return nullptr;
}

// A report belongs to a set when its DatSet name resolves to that same set object.
bool HasReport(TMMSobject& client, const TDataSet* ds) {
  for (const auto& r : client.Reports().Items)
    if (client.ResolveDataSet(r->DatSet) == ds) return true;
  return false;
}

// Every pointer to the set is detached before it is erased, since erasing the unique_ptr frees it.
// With withReports the reports naming it are removed; otherwise they stay, with DataSet cleared.
void RemoveSet(TMMSobject& client, TDataSet* ds, bool withReports) {
  if (withReports) {
    auto& items = client.Reports().Items;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const std::unique_ptr<TMMSReportParam>& r) {
                                 return client.ResolveDataSet(r->DatSet) == ds;
                               }),
                items.end());
  }
  for (auto& r : client.Reports().Items)
    if (r->DataSet == ds) r->DataSet = nullptr;
  for (auto& g : client.GooseBlocks().Items)
    if (g->DataSet == ds) g->DataSet = nullptr;
  auto& sets = client.DataSets();
  sets.erase(std::remove_if(sets.begin(), sets.end(), [&](const std::unique_ptr<TDataSet>& d) { return d.get() == ds; }),
             sets.end());
}

std::string ModelErrorText(const std::string& caption) { return "Ошибка чтения модели устройства " + caption; }

// Renames every name equal to an earlier one, with its position in the list.
void MarkRepeats(std::vector<std::string>& list) {
  std::unordered_set<std::string> seen;
  seen.reserve(list.size() * 2);
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string& n = list[i];
    // Dots become spaces before the comparison, so "a.b" and "a b" count as the same name: in
    // ["a.b", "a b"] the second one gets the repeat suffix with index 1.
    std::replace(n.begin(), n.end(), '.', ' ');
    if (seen.count(n)) n += "_повтор" + std::to_string(i);
    seen.insert(n);
  }
}

// Copies entry by entry in index order, giving a dictionary that the new owner holds alone.
std::unique_ptr<TStrDictionary> CopyDictionary(const TStrDictionary& d) {
  auto out = std::make_unique<TStrDictionary>();
  for (std::size_t i = 0; i < d.Count(); ++i) out->Add(d[static_cast<std::uint32_t>(i)]);
  return out;
}

// One function-local empty dictionary, for models whose bytes carry their names inline.
const TStrDictionary& EmptyDictionary() {
  static const TStrDictionary empty;
  return empty;
}
}  // namespace

// Any kind other than kSigTS, kSigTI or kSigTR falls to the ТУ list.
std::vector<std::string>& T61850Lists::Of(int kind) {
  switch (kind) {
    case kSigTS: return ts;
    case kSigTI: return ti;
    case kSigTR: return tr;
    default: return tu;
  }
}
// The const overload reuses the non-const switch.
const std::vector<std::string>& T61850Lists::Of(int kind) const { return const_cast<T61850Lists*>(this)->Of(kind); }

// Splits the full name at '$': the part before the first '$' is the logical node, the part up to
// the second is the functional constraint. For "MMTR1$ST$SupWh", ln is "MMTR1" and fc is "ST",
// giving kSigTI; a name with no '$' leaves fc empty and gives 0.
int KindOfFC(const TMMSvar& node, const TStrDictionary& dict) {
  const std::string full = node.FullName(dict);
  std::string_view fc, ln = full;
  std::size_t a = full.find('$');
  if (a != std::string::npos) {
    ln = std::string_view(full).substr(0, a);
    std::size_t b = full.find('$', a + 1);
    fc = std::string_view(full).substr(a + 1, (b == std::string::npos ? full.size() : b) - a - 1);
  }
  // Meter readings of a metering node (its counters carry status constraint) are
  // measurements; its commands and settings stay what they are.
  if (fc == "ST" && ContainsNoCase(ln, "MMTR")) return kSigTI;
  if (fc == "ST") return kSigTS;
  if (fc == "MX") return kSigTI;
  if (fc == "SP") return kSigTR;
  if (fc == "CO") return kSigTU;
  return 0;
}

T61850Lists NameListsOf(TMMSobject& client) {
  T61850Lists L;
  const TStrDictionary& dict = client.Dictionary();
  std::vector<TMMSvar*> nodes;
  // Files each member under the kind of its FC and skips kind 0. A member that is a whole
  // structure gives every signal node beneath it, all under the member's own kind.
  auto file = [&](const TDataSet* ds) {
    for (TMMSvar* m : ds->Members) {
      int kind = KindOfFC(*m, dict);
      if (!kind) continue;
      nodes.clear();
      CollectSignalNodes(m, dict, nodes);
      for (TMMSvar* n : nodes) L.Of(kind).push_back(n->FullName(dict));
    }
  };
  // Sets already filed through an enabled report are remembered, so the periodic pass below does
  // not file them again.
  std::unordered_set<const TDataSet*> reported;
  for (const auto& r : client.Reports().Items) {
    if (!r->Enabled) continue;
    if (TDataSet* ds = client.ResolveDataSet(r->DatSet)) {
      reported.insert(ds);
      file(ds);
    }
  }
  // A negative ReadInterval leaves a set out of this pass, so such a set gives names only through
  // an enabled report.
  for (const auto& ds : client.DataSets())
    if (!reported.count(ds.get()) && ds->ReadInterval >= 0) file(ds.get());
  return L;
}

std::vector<TMMSvar*> SelectedNodes(TMMSobject& client) {
  std::vector<TMMSvar*> out;
  const TStrDictionary& dict = client.Dictionary();
  // Domains themselves and nodes outside any logical device are left out.
  for (TMMSvar* n : PickedNodes(client.Root()))
    if (!n->Domain && n->DomainNode() && (IsSignalNode(*n, dict) || IsElementNode(*n, dict))) out.push_back(n);
  return out;
}

void MarkSpecialMembers(TMMSobject& client) {
  // Every mark is cleared first, so only the members of the special sets stay ticked.
  ClearPickMarks(client.Root());
  for (const char* name : {kDSetTS, kDSetTI, kDSetTR, kDSetTU})
    if (TDataSet* ds = FindSet(client, name))
      for (TMMSvar* m : ds->Members) SetPickMark(*m, 1, client.Dictionary());
}

void ApplyPicked(TMMSobject& client, const std::vector<TMMSvar*>& picked) {
  const TStrDictionary& dict = client.Dictionary();
  // Finds or creates a special set. A new one must exist on the server and gets the given read
  // interval; an existing one keeps its own. Either way its members are cleared, so it ends up
  // holding exactly this pick.
  auto ensure = [&](const char* name, std::int32_t interval) {
    TDataSet* d = FindSet(client, name);
    if (!d) {
      auto n = std::make_unique<TDataSet>();
      n->Name = name;
      n->MustExist = true;
      n->ReadInterval = interval;
      d = n.get();
      client.DataSets().push_back(std::move(n));
    }
    d->Members.clear();
    d->MemberNames.clear();
    return d;
  };
  // TS and TI get -1, so NameListsOf reads them only through their reports; TR and TU get 0.
  TDataSet* ts = ensure(kDSetTS, -1);
  TDataSet* ti = ensure(kDSetTI, -1);
  TDataSet* tr = ensure(kDSetTR, 0);
  TDataSet* tu = ensure(kDSetTU, 0);
  for (TMMSvar* n : picked) {
    TDataSet* to = nullptr;
    switch (KindOfFC(*n, dict)) {
      case kSigTS: to = ts; break;
      case kSigTI: to = ti; break;
      case kSigTR: to = tr; break;
      case kSigTU: to = tu; break;
      default: continue;
    }
    // A node picked twice is added once.
    if (std::find(to->Members.begin(), to->Members.end(), n) != to->Members.end()) continue;
    const TMMSvar* dom = n->DomainNode();
    to->Members.push_back(n);
    // A member name is the logical device's name, a slash, then the node's full name; with no
    // domain node it starts with the slash.
    to->MemberNames.push_back((dom ? dict[dom->Name] : std::string()) + "/" + n->FullName(dict));
  }
  // Empty TS and TI sets are removed together with the reports that name them; empty TR and TU
  // sets are removed and their references detached, with reports kept.
  for (TDataSet* d : {ts, ti})
    if (d->Members.empty()) RemoveSet(client, d, true);
  for (TDataSet* d : {tr, tu})
    if (d->Members.empty()) RemoveSet(client, d, false);
  // Each remaining TS or TI set without a report gets an enabled one, with RptID "Rep_" plus the
  // set name and a trigger-option byte set per set.
  for (auto [name, trg] : {std::pair<const char*, std::uint8_t>{kDSetTS, 0x54}, {kDSetTI, 0x0C}}) {
    TDataSet* d = FindSet(client, name);
    if (!d || HasReport(client, d)) continue;
    TMMSReportParam* r = client.Reports().Add();
    r->Client = &client;
    r->DatSet = name;
    r->RptID = std::string("Rep_") + name;
    r->TrgOps = trg;
    r->Enabled = true;
  }
}

bool SaveClientState(TMMSobject& client, TStrDictionary& names, std::vector<std::uint8_t>& out, std::size_t limit) {
  // The buffer starts at 64 KiB, or at the limit if that is smaller, and grows fourfold up to the
  // limit while the stream runs out of room. With a 1 MiB limit the tries are 65536, 262144 and
  // 1048576 bytes.
  std::size_t size = std::min<std::size_t>(std::size_t(1) << 16, limit);
  for (;;) {
    out.assign(size, 0);
    TMemStream s(out.data(), out.size());
    if (client.SaveState(s, names)) {
      // Trims to the bytes actually written.
      out.resize(static_cast<std::size_t>(s.MemPos()));
      return true;
    }
    // Only a stream that ran out of room is worth a larger buffer.
    if (!s.Failed() || size >= limit) {
      // On failure out is left empty rather than holding part of the state.
      out.clear();
      return false;
    }
    size = std::min(size * 4, limit);
  }
}

// =======================================================================================
TRTU61850::TRTU61850() : names_(std::make_unique<TStrDictionary>()) {
  name = "IED";
  frameClass = "TRTU61850Frame";
  popup = TPopup::DubbleDelMenu;
  iconIndex = 0;
  // The device number is the lowest byte of the address; for the default address it is 0.
  number = static_cast<std::uint8_t>(ip);
}

TRTU61850::~TRTU61850() = default;

void TRTU61850::Create(TNode* n) {
  TPolledDevice::Create(n);
  n->SetImages(iconIndex);
  UpdateNode();
}

void TRTU61850::UpdateNode() {
  // The caption is "number_name", e.g. "5_IED"; nothing happens before Create gives the device a
  // node.
  if (node) node->SetCaption(std::to_string(number) + "_" + name);
}

void TRTU61850::Fields(TFieldVisitor& v) {
  v.Text({"type", 41}, name);
  v.U8({"receiveGoose", 106, 0, 1}, receiveGoose);
  v.Text({.id = "place", .key = 77, .identity = true}, place);
  v.Ip({.id = "ip", .key = 49, .identity = true}, ip);
}

void SetModelServer(TMMSobject& client, std::uint32_t ip, int port) {
  // Shifts of 24, 16, 8 and 0 put the highest byte into Ip[0]: 0xC0A80105 gives C0, A8, 01, 05.
  for (int i = 0; i < 4; ++i) client.Main.Ip[i] = static_cast<std::uint8_t>(ip >> (24 - 8 * i));
  client.Main.Port = port > 0 ? port : 102;
  client.ApplyAddress();
}

void TRTU61850::SetIp(std::uint32_t v) {
  ip = v;
  // The number follows the lowest byte of the new address, and the caption is refreshed with it.
  number = static_cast<std::uint8_t>(ip);
  UpdateNode();
}

TParams* TRTU61850::Table(int kind) const {
  if (!node) return nullptr;
  // Only direct children of the device node are searched; the first table of the kind wins.
  for (int i = 0; i < node->ChildCount(); ++i)
    if (auto* t = dynamic_cast<TParams*>(node->Child(i)->Item()); t && t->Type() == kind) return t;
  return nullptr;
}

std::string TRTU61850::SignalPrefix() const {
  // For port "61850", number 5 and type "IED": "61850.5_IED" without a place, "61850.5_Bay1" with
  // place "Bay1".
  return portName + "." + std::to_string(number) + "_" + (place.empty() ? name : place);
}

std::string TRTU61850::SettingPrefix() const {
  // The same example gives "61850.5_IEDIED" without a place and "61850.5_IEDBay1" with one.
  return portName + "." + std::to_string(number) + "_" + name + (place.empty() ? name : place);
}

TPort61850* TRTU61850::Port61850() const { return dynamic_cast<TPort61850*>(Port()); }

bool TRTU61850::LoadModel(TMMSobject& client) const {
  if (model_.empty()) return true;
  TMemStream s(model_.data(), model_.size());
  // The bytes are read against names_, the dictionary saved with them; StoreModel and
  // ReadModelBlock replace the two together.
  return client.LoadState(s, *names_);
}

bool TRTU61850::StoreModel(TMMSobject& client) {
  // The damage flag is cleared here; ReadModelBlock and LoadFromImage set it again afterwards when
  // the read was damaged.
  modelDamaged_ = false;
  // Pruning and inline names are switched off so the whole model is kept and its names go into a
  // fresh dictionary; the client's flags are restored whether or not the save succeeds.
  const bool prune = client.Pruning, inl = client.InlineNames;
  client.Pruning = false;
  client.InlineNames = false;
  auto dict = std::make_unique<TStrDictionary>();
  std::vector<std::uint8_t> bytes;
  bool ok = SaveClientState(client, *dict, bytes, kMaxModel);
  client.Pruning = prune;
  client.InlineNames = inl;
  if (!ok) return false;
  // Model and dictionary are replaced only together and only after success, so on failure the
  // previous pair stays.
  model_ = std::move(bytes);
  names_ = std::move(dict);
  return true;
}

void TRTU61850::TakeNameLists(TMMSobject& client) {
  lists = NameListsOf(client);
  // Icon 28 marks a device with picked data, 0 one without.
  iconIndex = lists.Empty() ? 0 : 28;
  if (node) node->SetImages(iconIndex);
}

void TRTU61850::RebuildNameLists() {
  TMMSobject client;
  // A damaged model still loads as far as it goes, so the lists come from whatever was read.
  LoadModel(client);
  TakeNameLists(client);
}

void TRTU61850::PickData(TMMSobject& client, const std::vector<TMMSvar*>& picked) {
  // Order matters: the special sets must be rewritten before the model is stored, and the lists
  // taken from the client before the tables are rebuilt from them.
  ApplyPicked(client, picked);
  StoreModel(client);
  TakeNameLists(client);
  UpdateStatusTable();
}

bool TRTU61850::SetIntegrityPeriod(std::int32_t ms) {
  // With no model there are no reports to change, which counts as success.
  if (model_.empty()) return true;
  TMMSobject client;
  LoadModel(client);
  // Every report gets the same period, enabled or not.
  for (auto& r : client.Reports().Items) r->IntgPd = ms;
  return StoreModel(client);
}

bool TRTU61850::PrunedModel(TStrDictionary& names, bool inlineNames, std::vector<std::uint8_t>& out,
                            std::string* error) const {
  out.clear();
  if (model_.empty()) return true;
  TMMSobject client;
  LoadModel(client);  // the stored model was written by this program: what it holds loads
  // With pruning on, the client writes the pruned model; names go into the caller's dictionary,
  // which BuildImageModels shares across devices, unless inlineNames writes them into the bytes.
  client.Pruning = true;
  client.InlineNames = inlineNames;
  // The image bound kMaxImageModel (1 MiB) applies here, not kMaxModel.
  if (SaveClientState(client, names, out, kMaxImageModel)) return true;
  if (error)
    *error = "Модель устройства " + Caption() + " больше " + std::to_string(kMaxImageModel) +
             " байт или содержит недопустимые имена. Сохранение прервано.";
  return false;
}

void TRTU61850::DuplicateExtrasFrom(TItem& from) {
  // Only another TRTU61850 has extras to copy; any other item leaves this device unchanged.
  auto* src = dynamic_cast<TRTU61850*>(&from);
  if (!src) return;
  lists = src->lists;
  model_ = src->model_;
  // The dictionary is copied rather than shared, because each device owns its names_ alone and the
  // copied model bytes are read against it.
  names_ = CopyDictionary(*src->names_);
  iconIndex = lists.Empty() ? 0 : 28;
  if (node) node->SetImages(iconIndex);
}

void TRTU61850::ReadModelBlock(const std::vector<std::uint8_t>& bytes, const TStrDictionary& names) {
  // An empty block means no model: model, dictionary, lists and icon are all reset.
  if (bytes.empty()) {
    model_.clear();
    names_ = std::make_unique<TStrDictionary>();
    lists = {};
    iconIndex = 0;
    return;
  }
  TMMSobject client;
  TMemStream s(bytes.data(), bytes.size());
  // Names resolve through the given dictionary: the port's shared one, or an empty one when names
  // travel inline.
  bool ok = client.LoadState(s, names);
  // What was read is kept: the device's own copy of it, with its own names. A damaged model
  // gives no name lists: the signal tables stay as the image holds them.
  StoreModel(client);
  if (ok) TakeNameLists(client);
  // Set after StoreModel, which clears the flag.
  modelDamaged_ = !ok;
  if (!ok) Messages().ShowError(ModelErrorText(Caption()));
}

void TRTU61850::SaveToImage(TConfig& c) {
  // A section kept from an unreadable version is written back byte for byte.
  if (!keptSection.empty()) {
    c.PutBytes(keptSection);
    return;
  }
  std::vector<std::uint8_t> bytes;
  // Bytes prepared by the port are used once and dropped, so a later save that the port has not
  // prepared prunes the model again.
  if (imageModelReady_) {
    bytes = std::move(imageModel_);
    imageModel_.clear();
    imageModelReady_ = false;
  } else {
    // Written on its own (a device-type file): its names travel inline in template form.
    TStrDictionary names;
    std::string error;
    // On failure the message goes to Refuse and bytes is left empty, since SaveClientState clears
    // its output.
    if (!PrunedModel(names, templateForm, bytes, &error)) c.Refuse(error);
  }
  // The section start is kept so EndSection can close the section.
  std::int32_t at = c.Pos;
  c.BeginSection(220);
  c.PutU8(48, version);
  c.PutText(41, name);
  // The length at key 60 comes before the block at 102, so a reader can tell a cut block from a
  // whole one.
  c.PutU32(60, static_cast<std::uint32_t>(bytes.size()));
  c.PutU8(106, receiveGoose);
  c.PutEntry(102, bytes.size(), bytes.data());
  if (!templateForm) {
    c.PutText(77, place);
    c.PutU32(49, ip);
    std::vector<TItem*> tables;
    // Tables are written in kTableOrder; a missing kind passes null.
    for (int kind : kTableOrder) tables.push_back(Table(kind));
    WriteTablesWithKept(*this, c, tables);
  }
  c.EndSection(at);
}

void TRTU61850::LoadFromImage(TConfig& c) {
  const std::int32_t at = c.FindSection();
  // Returns unless the next section is a device section (220).
  if (c.NextSection() != 220) return;
  if (!CheckVersion(c)) {
    // A section of another version is kept as raw bytes, when its start was found, and nothing
    // else is read.
    if (at >= 0) keptSection = c.SectionBytes(at);
    return;
  }
  c.GetText(41, name);
  name = Utf8Left(name, 64);
  std::uint32_t length = 0;
  c.GetU32(60, length);
  c.GetU8(106, receiveGoose);
  const long have = c.EntrySize(102);
  // An entry size of zero or less gives an empty block.
  std::vector<std::uint8_t> bytes(have > 0 ? static_cast<std::size_t>(have) : 0);
  if (!bytes.empty()) c.GetEntry(102, bytes.size(), bytes.data());
  // A length key above the entry size means the block was cut; below it, the extra bytes are
  // dropped. Length 500 with 400 bytes present marks the block cut; length 300 trims those 400
  // bytes to 300.
  const bool cut = length > bytes.size();
  if (length < bytes.size()) bytes.resize(length);
  if (!templateForm) {
    c.GetText(77, place);
    place = Utf8Left(place, 64);
    c.GetU32(49, ip);
    number = static_cast<std::uint8_t>(ip);
  }
  UpdateNode();
  const TPort61850* port = Port61850();
  // Template files, and a device not under a 61850 port, read their names inline through the empty
  // dictionary.
  const TStrDictionary& names = templateForm || !port ? EmptyDictionary() : port->ImageDictionary();
  ReadModelBlock(bytes, names);
  // Set after ReadModelBlock, whose store clears the flag; an empty block is not counted as
  // damaged.
  if (cut && !bytes.empty()) {
    modelDamaged_ = true;
    Messages().ShowError(ModelErrorText(Caption()));
  }
  if (!templateForm) {
    // Runs before the table sections are read, so the reader finds the tables laid out by the
    // model's lists; a damaged model skips this.
    UpdateStatusTable();
    // A section of another code, a table the model does not call for or a second one of a
    // kind is kept in its place.
    ReadTablesKeepingOthers(*this, c, [&](int code) -> TItem* {
      // Non-table codes return null, so those sections are kept as they are.
      const int kind = KindOfSection(code);
      if (!kind) return nullptr;
      // Behind a damaged model the tables are taken as they come: as many rows as the
      // section holds, each with its stored name.
      TParams* t = Table(kind);
      if (!t && modelDamaged_ && (t = AddTable(kind)) != nullptr) {
        const std::int32_t at = c.Pos;  // in front of the table's section
        std::uint16_t rows = 0;
        // Peeks at the row count stored under the table's count key in the next section, then
        // rewinds so the table's own read starts at the section.
        if (c.NextSection() != TConfig::kNoSection) c.GetU16(static_cast<std::uint16_t>(t->CountKey()), rows);
        c.Pos = at;
        // Rows start as empty names, at most kMaxRows of them; a stored count of 12 gives 12 rows
        // for the table read to fill.
        t->BuildFromList(std::vector<std::string>(std::min<std::size_t>(rows, kMaxRows)), kind == kSigTI || kind == kSigTR ? 2 : 0,
                         kind == kSigTR ? SettingPrefix() : SignalPrefix());
      }
      return t;
    });
  }
  // From here on the device is not new, so UpdateStatusTable deletes only tables whose list is
  // empty.
  newDevice = false;
}

void TRTU61850::UpdateStatusTable() {
  number = static_cast<std::uint8_t>(ip);
  UpdateNode();
  // A damaged model has no lists to rebuild from: the tables read with it are kept.
  if (!node || modelDamaged_) return;
  // Works on a copy so the repeat marks do not reach the stored lists.
  T61850Lists L = lists;
  for (int kind : kTableOrder) MarkRepeats(L.Of(kind));
  TTree* tree = node->Tree();
  for (int kind : kTableOrder)
    if (TParams* t = Table(kind); t && (newDevice || L.Of(kind).empty())) tree->Delete(t->node);
  newDevice = false;
  for (int kind : kTableOrder)
    if (!L.Of(kind).empty() && !Table(kind)) AddTable(kind);
  const std::string prefix = SignalPrefix();
  for (int kind : kTableOrder) {
    TParams* t = Table(kind);
    if (!t) continue;
    // TI and TR rows are built with 2, the others with 0; TR rows take the setting prefix.
    t->BuildFromList(L.Of(kind), kind == kSigTI || kind == kSigTR ? 2 : 0, kind == kSigTR ? SettingPrefix() : prefix);
  }
  // Afterwards every TI row's value width is set to 4.
  if (TParams* ti = Table(kSigTI))
    for (int i = 0; i < ti->Count(); ++i)
      if (TParam* r = ti->At(i)) r->valueWidth = 4;
  iconIndex = L.Empty() ? 0 : 28;
  node->SetImages(iconIndex);
  // The port is asked to rebuild, since the set of signals may have changed.
  RequestPortRebuild();
}

TParams* TRTU61850::AddTable(int kind) {
  if (!node) return nullptr;
  // The insert index lands just after the last child table of lower rank. With only TS and TI
  // present, adding TU (rank 1) puts it at index 1, between them.
  int at = 0;
  for (int i = 0; i < node->ChildCount(); ++i)
    if (auto* t = dynamic_cast<TParams*>(node->Child(i)->Item()); t && TableRank(t->Type()) < TableRank(kind)) at = i + 1;
  // Made as a source table owned by this device; its new node opens expanded.
  auto p = MakeParams(kind, kRoleSource);
  p->owner = this;
  TNode* n = node->Tree()->Add(node, std::move(p), at);
  n->expanded = true;
  return dynamic_cast<TParams*>(n->Item());
}

void TRTU61850::EnumerateSignals(TStorageLists& out) {
  // Tables are appended in kTableOrder; kinds without a table are skipped.
  for (int kind : kTableOrder)
    if (TParams* t = Table(kind)) out.Append(t);
}

void TRTU61850::AfterLoad() {
  // Only the ТУ table resolves references here, and only when some are pending.
  if (TParams* tu = Table(kSigTU); tu && tu->referencesPending) tu->ResolveReferences();
}

void TRTU61850::DumpExtra(std::string& out, const std::string& indent) const {
  if (model_.empty()) {
    out += indent + "model: none\n";
  } else {
    TMMSobject client;
    // The model is shown as damaged when it fails to load or was marked damaged on read.
    bool ok = LoadModel(client) && !modelDamaged_;
    // Sizes are left out: a model read back from an image is the pruned one.
    out += indent + "model: " + (ok ? "loaded" : "damaged, signal tables kept as read") + "\n";
    for (const auto& ds : client.DataSets())
      out += indent + "dataset: " + ds->Name + " members=" + std::to_string(ds->Members.size()) +
             " read=" + std::to_string(ds->ReadInterval) + (ds->MustExist ? " must-exist" : "") + "\n";
    for (const auto& r : client.Reports().Items) {
      char trg[8];
      std::snprintf(trg, sizeof trg, "0x%02X", r->TrgOps);
      out += indent + "report: " + r->RptID + " datset=" + r->DatSet + " trgops=" + trg +
             " intgpd=" + std::to_string(r->IntgPd) + (r->Enabled ? " enabled" : "") + (r->Buffered ? " buffered" : "") +
             "\n";
    }
    for (const auto& g : client.GooseBlocks().Items) out += indent + "goose: " + g->Name + " datset=" + g->DatSet + "\n";
  }
  // Captions follow kTableOrder: ТС, ТУ, ТИ, ТР.
  const char* captions[4] = {"ТС", "ТУ", "ТИ", "ТР"};
  for (int i = 0; i < 4; ++i)
    for (const std::string& n : lists.Of(kTableOrder[i])) out += indent + "list " + captions[i] + ": " + n + "\n";
}

// =======================================================================================
TImageModels BuildImageModels(const TNode* root) {
  TImageModels r;
  TStrDictionary names;
  std::vector<const TRTU61850*> devices;
  std::vector<const TNode*> stack;
  if (root) stack.push_back(root);
  // Iterative depth-first walk; children are pushed last-first so they pop in tree order, which
  // fixes the order in which names enter the shared dictionary.
  while (!stack.empty()) {
    const TNode* n = stack.back();
    stack.pop_back();
    // Devices with a kept section write their own bytes and get no pruned model.
    if (auto* d = dynamic_cast<const TRTU61850*>(n->Item()); d && d->keptSection.empty()) devices.push_back(d);
    for (int i = n->ChildCount(); i-- > 0;) stack.push_back(n->Child(i));
  }
  for (const TRTU61850* d : devices) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    // Only the first error is kept; a failing device still gets an entry, with empty bytes.
    if (!d->PrunedModel(names, false, bytes, &error) && r.error.empty()) r.error = error;
    r.models[d] = std::move(bytes);
  }
  // The block: version, count, then the names (each at most 255 bytes, as SaveState made them).
  std::size_t size = 8;
  // Names "LD0" and "MMXU1" give 8 + (1 + 3) + (1 + 5) = 18 bytes.
  for (std::size_t i = 0; i < names.Count(); ++i) size += 1 + names[static_cast<std::uint32_t>(i)].size();
  r.dictionary.assign(size, 0);
  TMemStream s(r.dictionary.data(), r.dictionary.size());
  // A failed write empties the block and sets the error if none is set yet.
  if (!DictionaryMemWrite(s, names)) {
    if (r.error.empty()) r.error = "Словарь имён моделей МЭК-61850 не может быть записан. Сохранение прервано.";
    r.dictionary.clear();
  }
  return r;
}

// =======================================================================================
TPort61850::TPort61850() {
  name = "61850";
  frameClass = "TPort61850Frame";
  popup = TPopup::AddRTUMenu;
  iconIndex = 0;
  number = 1;
}

void TPort61850::Create(TNode* n) {
  TPollingPort::Create(n);
  // When the document has a processing node, the channel is bound to its item if that item is a
  // TBlock, and to null otherwise.
  if (TDocument* d = Doc(); d && d->ProcNode()) boundChannel = dynamic_cast<TBlock*>(d->ProcNode()->Item());
  n->SetImages(0);
}

void TPort61850::SetDefaults() {
  netMask = 1;
  timeOffset = 3;
  linkLossTime = 10;
}

void TPort61850::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 1, 255}, number);
  v.I32({"timeOffset", 42, 0, 24}, timeOffset);
  v.U8({"linkLossTime", 57, 0, 60}, linkLossTime);
  // The range 1..1 pins netMask to 1.
  v.U8({"netMask", 72, 1, 1}, netMask);
  CountFields(v, false);
}

void TPort61850::SaveToImage(TConfig& c) {
  if (!keptSection.empty()) {
    c.PutBytes(keptSection);
    return;
  }
  // Every 61850 port of the image writes the same dictionary of the whole document.
  TImageModels m;
  // The models are built from the document's root when there is a document, so every 61850 port of
  // the image writes the same block; a port without one uses its own node.
  if (TDocument* d = Doc()) m = BuildImageModels(d->Tree().Root());
  else m = BuildImageModels(node);
  if (!m.error.empty()) c.Refuse(m.error);
  // Each device gets its pruned bytes for its next SaveToImage; a device missing from the map gets
  // an empty block.
  for (TPolledDevice* d : Devices())
    if (auto* dev = dynamic_cast<TRTU61850*>(d)) {
      auto it = m.models.find(dev);
      dev->SetImageModel(it != m.models.end() ? std::move(it->second) : std::vector<std::uint8_t>{});
    }
  // The dictionary is held in saveDictionary_ only while the base save runs, for PutExtraKeys to
  // write.
  saveDictionary_ = std::move(m.dictionary);
  TPollingPort::SaveToImage(c);
  saveDictionary_.clear();
}

void TPort61850::PutExtraKeys(TConfig& c) {
  // Length first, then the block.
  c.PutU32(60, static_cast<std::uint32_t>(saveDictionary_.size()));
  c.PutEntry(102, saveDictionary_.size(), saveDictionary_.data());
}

void TPort61850::LoadFromImage(TConfig& c) {
  // The section code is peeked and the position restored, so EnterSection starts at the section
  // itself.
  const std::int32_t save = c.Pos;
  const int code = c.NextSection();
  c.Pos = save;
  // The older code 124 and the current 126 read the same way; any other code is skipped.
  if (code != 124 && code != 126) return;
  if (!EnterSection(c, code)) return;
  ReadSection(c);
  imageDict_.Clear();  // the devices keep their own names
}

void TPort61850::ReadExtraKeys(TConfig& c) {
  std::uint32_t length = 0;
  // As with the device block, a length below the entry size trims the block. The dictionary is
  // cleared before reading so names from an earlier port do not remain.
  c.GetU32(60, length);
  imageDict_.Clear();
  const long have = c.EntrySize(102);
  if (have > 0) {
    std::vector<std::uint8_t> block(static_cast<std::size_t>(have));
    c.GetEntry(102, block.size(), block.data());
    if (length < block.size()) block.resize(length);
    TMemStream s(block.data(), block.size());
    // A damaged block leaves the names read before the fault; the devices that need the
    // rest say so.
    DictionaryMemRead(s, imageDict_);
  }
}

void TPort61850::UpdateStatusTable() {
  // Nothing is done while rebuilding is suspended.
  if (RebuildSuspended()) return;
  TPollingPort::UpdateStatusTable();
  // Icon 2 with devices, 0 without.
  if (node) node->SetImages(DeviceCountNow() > 0 ? 2 : 0);
}

TRTU61850* TPort61850::AddDevice() { return AppendNewDevice<TRTU61850>(); }

void TPort61850::AddChildren(int /*menuTag*/) { AddDevice(); }

bool TPort61850::SetIntegrityPeriodAll(std::int32_t ms) {
  // Nothing changes unless the user answers yes.
  if (Messages().AskConfirm("Установить интервал выдачи отчётов для всех RTU?") != kYes) return false;
  bool ok = true;
  // Every device is tried even after one fails; the result is false if any of them failed.
  for (TPolledDevice* d : Devices())
    if (auto* dev = dynamic_cast<TRTU61850*>(d); dev && !dev->SetIntegrityPeriod(ms)) ok = false;
  return ok;
}

}  // namespace t32
