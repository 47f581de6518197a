/*
 * Defines the board types of the configuration tree: how each one reads itself from a full or
 * short image and keeps its signal tables in line with its settings. A full load enters the
 * board's section, reads the keys its Fields lists through TImageReader, clamps out-of-range
 * values, rebuilds the child tables from the settings, and then feeds child sections to them in
 * order through TChildReader. KeepNumber keeps the number the tree gave a board while the image
 * overwrites it. A short load reads keys with GetShortEntry and puts legacy names into storage.
 * Setters change a setting, rebuild the dependent tables and then the document's storage; UNIO96
 * rebuilds all four port tables at once because a mode-6 port depends on a neighbour's mode.
 */
#include "model/boards.h"

#include <algorithm>
#include <cstdio>

#include "model/config.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/storage.h"

namespace t32 {
namespace {

// The 16-bit code sits little-endian in bytes 2 and 3 of the header at `at`. The result is -1 when
// those four bytes would run past the image.
int CodeAt(const TConfig& c, std::int32_t at) {
  const auto& img = c.Image();
  if (at < 0 || static_cast<std::size_t>(at) + 4 > img.size()) return -1;
  return img[static_cast<std::size_t>(at) + 2] | (img[static_cast<std::size_t>(at) + 3] << 8);
}

// Reads the next short section with `load` when its code is `expected`, and leaves Pos behind
// that section whatever was read of it. False when no section follows.
template <class Fn>
bool ShortChild(TConfig& c, int expected, Fn load) {
  // The start is kept so that load() can call NextShortSection itself and read the section from
  // its beginning.
  std::int32_t start = c.Pos;
  int code = c.NextShortSection();
  if (code == TConfig::kNoSection) return false;
  // Pos is taken to stand four bytes past the record's start, and the 16-bit value at bytes 2 and
  // 3 is used as the record's length from that start.
  std::int32_t rec = c.Pos - 4;
  const auto& img = c.Image();
  std::int32_t end = rec + (img[static_cast<std::size_t>(rec) + 2] | (img[static_cast<std::size_t>(rec) + 3] << 8));
  if (code == expected) {
    c.Pos = start;
    load();
  }
  // Clamping to End() keeps a length that runs past the image from moving Pos beyond it. A section
  // with another code is skipped whole.
  c.Pos = std::min(end, c.End());
  return true;
}

// snprintf cuts output at 63 characters.
std::string Fmt(const char* f, int a, int b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// Numbers kept by the board while an image overwrites the field with what it stored.
struct KeepNumber {
  TItem& item;
  std::uint8_t saved;
  explicit KeepNumber(TItem& i) : item(i), saved(i.number) {}
  // Returns the number the image held and puts the old one back.
  std::uint8_t Restore() {
    // Usage: construct, read the image, then Restore. TMVS4, TMPI4, TDI32, TAI16 and TUnio96 pass
    // the returned image value to SetAddress; the port types and TDO32 drop it.
    std::uint8_t read = item.number;
    item.number = saved;
    return read;
  }
};

// Depth-first over the whole subtree, so tables under a board's ports resolve too:
// ResolveReferences runs on each TParams before its own children are visited.
void ResolveBelow(TNode* n) {
  for (int i = 0; i < n->ChildCount(); ++i) {
    TNode* ch = n->Child(i);
    if (auto* t = dynamic_cast<TParams*>(ch->Item())) t->ResolveReferences();
    ResolveBelow(ch);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
std::bitset<256> AddressesOfOtherBoards(const TDocument& doc, const TItem* except) {
  std::bitset<256> used;
  TNode* root = doc.Tree().Root();
  if (!root) return used;
  // Child 0 of the root is skipped, and only TBlock items count among the rest. `except` lets a
  // board being edited leave out its own addresses.
  for (int i = 1; i < root->ChildCount(); ++i)
    if (auto* b = dynamic_cast<TBlock*>(root->Child(i)->Item()); b && b != except) used |= b->addressSet;
  return used;
}

std::bitset<8> IrqsOfOtherBoards(const TDocument& doc, const TItem* except) {
  std::bitset<8> used;
  TNode* root = doc.Tree().Root();
  if (!root) return used;
  // Only irq 3..7 is marked, so bits 0..2 of the result are always clear.
  for (int i = 1; i < root->ChildCount(); ++i)
    if (auto* b = dynamic_cast<TBlock*>(root->Child(i)->Item()); b && b != except && b->irq >= 3 && b->irq <= 7)
      used.set(b->irq);
  return used;
}

// ---------------------------------------------------------------------------------------
TChildReader::TChildReader(TConfig& c) : c_(c), end_(c.SectionEnd(c.Pos - 8)) {}

// A section found at or past end_ (the end of the section the reader was built in) is not a child,
// so the result is -1 there, as it is when no section is found.
int TChildReader::Peek() const {
  std::int32_t at = c_.FindSection();
  if (at < 0 || at >= end_) return -1;
  return CodeAt(c_, at);
}

// A null child still has its section skipped, so the children after it stay in step.
void TChildReader::Load(TItem* child) {
  if (Peek() < 0) return;
  if (child)
    TItem::LoadChild(c_, child);
  else
    c_.SkipNextSection();
}

void TChildReader::Skip() {
  if (Peek() >= 0) c_.SkipNextSection();
}

// ---------------------------------------------------------------------------------------
TBoard::TBoard() {
  // addressSet starts as {0}. Types without a bus address clear it, TMPI4 adds 1, and TDO32
  // replaces it by {1, 5}.
  popup = TPopup::DeleteMenu;
  addressSet.set(0);
}

// Start of every source table's signal names. Example: number 3 with name DI32 gives "3_DI32".
std::string TBoard::Prefix() const { return std::to_string(number) + "_" + name; }

void TBoard::SetAddress(int address) {
  // A negative MaxNumber means the board has no choosable address; the call is ignored then, as it
  // is for an out-of-range address. Reprefix runs before RebuildStorage so storage is rebuilt from
  // the renamed tables.
  if (MaxNumber() < 0 || address < 0 || address > MaxNumber()) return;
  TBlock::SetAddress(address);
  Reprefix();
  RebuildStorage();
}

void TBoard::Reprefix() {
  for (TItem* ch : ChildItems()) {
    // Only source tables are renamed here; nested boards recurse and rename their own.
    if (auto* t = dynamic_cast<TParams*>(ch); t && t->IsSource())
      t->Build(0, Prefix());
    else if (auto* b = dynamic_cast<TBoard*>(ch))
      b->Reprefix();
  }
}

// Tables that are not sources are left out entirely. Every other child is asked for its own
// signals, so port tables follow in tree order.
void TBoard::EnumerateSignals(TStorageLists& lists) {
  for (TItem* ch : ChildItems()) {
    if (auto* t = dynamic_cast<TParams*>(ch)) {
      if (t->IsSource()) lists.Append(t);
    } else {
      ch->EnumerateSignals(lists);
    }
  }
}

void TBoard::AfterLoad() {
  if (node) ResolveBelow(node);
}

std::vector<TParams*> TBoard::Tables() const {
  std::vector<TParams*> out;
  for (TItem* ch : ChildItems())
    if (auto* t = dynamic_cast<TParams*>(ch); t && t->IsSource()) out.push_back(t);
  return out;
}

TParams* TBoard::Table(int type) const {
  for (TParams* t : Tables())
    if (t->Type() == type) return t;
  return nullptr;
}

TParams* TBoard::AddTable(int type, int index) {
  // Returns null before the board is in a tree. Otherwise the tree takes the new table at `index`,
  // and the raw pointer is returned for building it.
  if (!node || !node->Tree()) return nullptr;
  auto t = MakeParams(type, kRoleSource);
  t->owner = this;
  TParams* p = t.get();
  node->Tree()->Add(node, std::move(t), index);
  return p;
}

void TBoard::DeleteChild(TItem* child) {
  if (child && child->node && node && node->Tree()) node->Tree()->Delete(child->node);
}

void TBoard::RebuildStorage() {
  if (TDocument* d = Doc()) d->Storage().Rebuild();
}

// base counts groups of 8 from 1: row i goes to storage position i + 8*(base - 1). Example: base 3
// puts row 0 at 16 and row 5 at 21. Base 0 puts nothing.
void TBoard::PutLegacyNames(const TParams* table, int base, std::uint8_t width) {
  TDocument* d = Doc();
  if (!d || !table || base <= 0) return;
  for (int i = 0; i < table->Count(); ++i)
    if (const TParam* r = table->At(i))
      d->Storage().PutLegacyName(i + 8 * (base - 1), table->Type(), width, r->DefaultName());
}

// ---------------------------------------------------------------------------------------
TRS232::TRS232() {
  // A new channel starts as RS485 and has no bus address of its own.
  name = "RS485";
  frameClass = "TRS232Frame";
  interfaces = kIfRS485;
  addressSet.reset();
}

std::string TRS232::InterfaceText() const {
  // number holds 32 + 16*board + channel, as set by TMPI4::Renumber. Example: 49 gives "COM_1.1 ".
  return Fmt("COM_%d.%d ", (number - 32) / 16, number % 16) + name;
}

void TRS232::UpdateNode() {
  if (node) node->SetCaption(InterfaceText());
}

void TRS232::SetDefaults() {
  speed = 9600;
  parity = 0;
  stopBits = 1;
  gap = 3;
  rampUp = 3;
  offDelay = 0;
}

void TRS232::Fields(TFieldVisitor& v) {
  // Each entry gives a key name, its key number in the image and, where present, the allowed
  // range. Key numbers read by both loaders match those in LoadFromShortImage.
  v.U8({"number", 5}, number);
  v.U32({"speed", 6, 600, 115200}, speed);
  v.U8({"parity", 7, 0, 4}, parity);
  v.U8({"interface", 8, 0, 1}, iface);
  v.U8({"stopBits", 40, 0, 1}, stopBits);
  v.U8({"gap", 39, 2, 255}, gap);
  v.U8({"rampUp", 24, 0, 99}, rampUp);
  v.U8({"offDelay", 25, 0, 99}, offDelay);
  v.U16({"tcpPort", 95, 0, 65535}, tcpPort);
}

void TRS232::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 200)) return;
  TImageReader r(c);
  Fields(r);
  // The image may hold values outside the accepted range. stopBits keeps only its low bit, parity
  // above 4 becomes 0, and SetInterface turns iface into 0 or 1 and also sets name and interfaces.
  stopBits &= 1;
  if (parity > 4) parity = 0;
  SetInterface(iface > 1 ? 1 : iface);
}

void TRS232::LoadFromShortImage(TConfig& c) {
  if (c.NextShortSection() != 200 || !CheckVersion(c, true)) return;
  // The current speed is spread into little-endian bytes, and speed is assigned only when key 6
  // was found, so otherwise it keeps its value.
  std::uint8_t s[4] = {static_cast<std::uint8_t>(speed), static_cast<std::uint8_t>(speed >> 8),
                       static_cast<std::uint8_t>(speed >> 16), static_cast<std::uint8_t>(speed >> 24)};
  c.GetShortEntry(5, 1, &number);
  if (c.GetShortEntry(6, 4, s)) speed = s[0] | (s[1] << 8) | (s[2] << 16) | (std::uint32_t(s[3]) << 24);
  c.GetShortEntry(7, 1, &parity);
  c.GetShortEntry(8, 1, &iface);
  c.GetShortEntry(40, 1, &stopBits);
  c.GetShortEntry(39, 1, &gap);
  c.GetShortEntry(24, 1, &rampUp);
  c.GetShortEntry(25, 1, &offDelay);
  stopBits &= 1;
  if (parity > 4) parity = 0;
  SetInterface(iface > 1 ? 1 : iface);
}

void TRS232::RecomputeTimes() {
  // Speed 0 returns early, before the divisions. bits counts 10 plus one for parity and one when
  // stopBits is 1. Example: 1200 baud with parity and stopBits 1 gives 12 bits, rampUp 24000/1200
  // = 20, gap 36000/1200 = 30. At 9600 with neither, rampUp is 2 and is raised to 3, and gap is 3.
  if (speed == 0) return;
  std::uint32_t bits = 10 + (parity != 0 ? 1 : 0) + (stopBits == 1 ? 1 : 0);
  rampUp = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(bits * 2000 / speed, 3, 99));
  gap = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(bits * 3000 / speed, 2, 255));
}

void TRS232::SetSpeed(std::uint32_t s) {
  speed = s;
  RecomputeTimes();
}
void TRS232::SetParity(std::uint8_t p) {
  parity = p > 4 ? 0 : p;
  RecomputeTimes();
}
void TRS232::SetStopBits(std::uint8_t index) {
  stopBits = index & 1;
  RecomputeTimes();
}

void TRS232::SetInterface(std::uint8_t i) {
  iface = i ? 1 : 0;
  name = iface ? "RS485" : "RS232";
  interfaces = iface ? kIfRS485 : kIfRS232;
  UpdateNode();
}

bool TRS232::InterfaceChoosable() const {
  return !boundPort || (boundPort->interfaces & (kIfRS232 | kIfRS485)) == (kIfRS232 | kIfRS485);
}

std::string TRS232::BoundText() const { return boundPort ? boundPort->Caption() : "Нет"; }

// ---------------------------------------------------------------------------------------
TMVS4::TMVS4() {
  name = "ПВС";
  frameClass = "TMVS4Frame";
  interfaces = kIfModem;
}

void TMVS4::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 0, 15}, number);
  v.U8({"modulation", 8, 0, 1}, modulation);
  v.U16({"freq0", 22, 0, 8000}, freq0);
  v.U16({"freq1", 23, 0, 8000}, freq1);
  v.U16({"speed", 6, 1, 60000}, speed);
  v.U16({"startSignal", 24, 10, 990}, startSignal);
  v.U8({"offDelay", 25, 0, 255}, offDelay);
  v.U8({"noiseCut", 26, 1, 254}, noiseCut);
  v.U8({"pulse1", 60, 0, 255}, pulse1);
  v.U8({"pulse2", 61, 0, 255}, pulse2);
}

void TMVS4::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 1)) return;
  // The image's number is kept in n and set through TBlock::SetAddress, so TBoard::SetAddress's
  // range check, renaming and storage rebuild do not run.
  KeepNumber k(*this);
  TImageReader r(c);
  Fields(r);
  std::uint8_t n = k.Restore();
  if (modulation > 1) modulation = 1;
  TBlock::SetAddress(n);
}

void TMVS4::LoadFromShortImage(TConfig& c) {
  if (c.NextShortSection() != 1 || !CheckVersion(c, true)) return;
  std::uint8_t n = number;
  // The lambda seeds b from v and assigns only when the key was found, so a missing key leaves the
  // field as it was.
  auto u16 = [&](std::uint8_t key, std::uint16_t& v) {
    std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    if (c.GetShortEntry(key, 2, b)) v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  };
  c.GetShortEntry(1, 1, &n);
  c.GetShortEntry(8, 1, &modulation);
  u16(22, freq0);
  u16(23, freq1);
  u16(6, speed);
  c.GetShortEntry(60, 1, &pulse1);
  u16(24, startSignal);
  c.GetShortEntry(25, 1, &offDelay);
  c.GetShortEntry(26, 1, &noiseCut);
  if (modulation > 1) modulation = 1;
  TBlock::SetAddress(n);
}

// For any protocol outside 10..12 the plain layout is returned, where frequency 1 is enabled only
// for modulation 0. Protocols 10..12 force the modulation, enable both frequencies, show pulse 1
// and hide speed, start and delay. 12 and 11 rename the fields, 11 shows speed again, and 10 (the
// default branch) also shows pulse 2.
TMVS4::Layout TMVS4::FrameLayout() const {
  Layout l;
  l.freq1Enabled = modulation == 0;
  l.freq0Caption = modulation == 0 ? "Частота 0, Гц" : "Частота   , Гц";
  l.freq1Caption = "Частота 1, Гц";
  if (channelProtocol < 10 || channelProtocol > 12) return l;
  l.modulationForced = true;
  l.freq1Enabled = true;
  l.speedVisible = l.startVisible = l.delayVisible = false;
  l.pulse1Visible = true;
  switch (channelProtocol) {
    case 12:
      l.freq0Caption = "Частота ТУ, Гц";
      l.freq1Caption = "Частота ТС, Гц";
      l.pulse1Caption = "Длина бита, мс";
      break;
    case 11:
      l.freq0Caption = "Частота ТС1, Гц";
      l.freq1Caption = "Частота ТС2, Гц";
      l.speedVisible = true;
      l.speedCaption = "Частота ТУ, Гц";
      l.pulse1Caption = "Длина бита, мс";
      break;
    default:
      l.freq0Caption = "Частота ТС, Гц";
      l.freq1Caption = "Частота ТУ, Гц";
      l.pulse1Caption = "Импульс ТС, мс";
      l.pulse2Visible = true;
      l.pulse2Caption = "Импульс ТУ, мс";
      break;
  }
  return l;
}

// ---------------------------------------------------------------------------------------
TMPI4::TMPI4(int channels) : channels_(channels == 8 ? 8 : 4) {
  name = "ППИ";
  frameClass = "TMPI4Frame";
  irq = 3;
  addressSet.set(1);
}

void TMPI4::Create(TNode* n) {
  TBoard::Create(n);
  // AddChannel does nothing unless node is in a tree, so channels are added after TBoard::Create.
  // Renumber then derives their numbers from this board's.
  for (int i = 0; i < channels_; ++i) AddChannel();
  Renumber();
}

void TMPI4::AddChannel() {
  if (node && node->Tree()) node->Tree()->Add(node, std::make_unique<TRS232>());
}

std::vector<TRS232*> TMPI4::Channels() const {
  std::vector<TRS232*> out;
  for (TItem* ch : ChildItems())
    if (auto* r = dynamic_cast<TRS232*>(ch)) out.push_back(r);
  return out;
}

void TMPI4::Renumber() {
  // Channel i (from 1) of a board at address a gets 32 + 16*a + i. Example: address 2, channel 3
  // gives 67, shown as COM_2.3.
  int i = 1;
  for (TRS232* ch : Channels()) {
    ch->number = static_cast<std::uint8_t>(32 + 16 * number + i++);
    ch->UpdateNode();
  }
}

void TMPI4::SetAddress(int address) {
  if (address < 0 || address > MaxNumber()) return;
  // The board takes an even address and the one after it: 5 becomes 4 and marks 4 and 5. Unlike
  // TBoard::SetAddress, storage is not rebuilt here.
  address &= ~1;
  number = static_cast<std::uint8_t>(address);
  addressSet.reset();
  addressSet.set(static_cast<std::size_t>(address));
  addressSet.set(static_cast<std::size_t>(address + 1));
  Renumber();
  UpdateNode();
}

std::string TMPI4::OccupiedText() const { return Fmt("%d - %d", number, number + 1); }

void TMPI4::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 0, 12}, number);
  v.U8({"irq", 9, 3, 7}, irq);
}

void TMPI4::LoadFromImage(TConfig& c) {
  int code = c.NextSection();
  // Codes 2, 3 and 9 are all accepted. The channel count comes from the constructor and grows
  // below when the image holds more channels.
  if ((code != 2 && code != 3 && code != 9) || !CheckVersion(c)) return;
  KeepNumber k(*this);
  TImageReader r(c);
  Fields(r);
  // SetAddress rounds the image's number to even and renumbers the channels.
  SetAddress(k.Restore());
  if (irq < 3 || irq > 7) irq = 3;
  TChildReader rd(c);
  // Up to eight child sections are read in order. A section that is not code 200, or that comes
  // after the last channel present, is skipped so later sections stay in step.
  for (int i = 0; i < 8; ++i) {
    int cc = rd.Peek();
    if (cc < 0) break;
    // Written with eight channels under code 9: the board grows so none of them is lost.
    if (cc == 200 && i == 4 && channels_ == 4) {
      channels_ = 8;
      for (int k2 = 0; k2 < 4; ++k2) AddChannel();
    }
    // Re-read after growing so the four new channels are included.
    auto chans = Channels();
    if (cc == 200 && i < static_cast<int>(chans.size()))
      rd.Load(chans[static_cast<std::size_t>(i)]);
    else
      rd.Skip();
  }
  // Each loaded channel section overwrites its number with the stored one, so numbers are derived
  // again from the board's address.
  Renumber();
}

void TMPI4::LoadFromShortImage(TConfig& c) {
  int code = c.NextShortSection();
  if ((code != 2 && code != 3 && code != 9) || !CheckVersion(c, true)) return;
  std::uint8_t n = number;
  c.GetShortEntry(1, 1, &n);
  c.GetShortEntry(9, 1, &irq);
  if (irq < 3 || irq > 7) irq = 3;
  SetAddress(n);
  // One short section per channel present. Sections beyond them are left unread, and the first
  // missing section ends the loop.
  for (TRS232* ch : Channels())
    if (!ShortChild(c, 200, [&] { ch->LoadFromShortImage(c); })) break;
  // TRS232's short load reads key 5 into number, so numbers are derived again here.
  Renumber();
}

// ---------------------------------------------------------------------------------------
TDI32::TDI32() {
  name = "DI32";
  frameClass = "TDI32Frame";
  interfaces = kIfTS;
}

void TDI32::Create(TNode* n) {
  TBoard::Create(n);
  // Builds 32 TS rows named from the prefix. Outside a tree AddTable returns null, and no table is
  // built.
  if (TParams* t = AddTable(kSigTS)) t->Build(32, Prefix());
  RebuildStorage();
}

// Any index above 3 falls back to 2.
void TDI32::SetDebounce(std::uint8_t index) { debounce = index > 3 ? 2 : index; }

void TDI32::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 0, 14}, number);
  v.U8({"debounce", 17, 0, 3}, debounce);
}

void TDI32::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 4)) return;
  KeepNumber k(*this);
  TImageReader r(c);
  Fields(r);
  // Passing the read value through SetDebounce clamps it.
  SetDebounce(debounce);
  SetAddress(k.Restore());
  TChildReader rd(c);
  // The single child section goes to the TS table; Load skips it when there is no table.
  rd.Load(Table(kSigTS));
}

void TDI32::LoadFromShortImage(TConfig& c) {
  if (c.NextShortSection() != 4 || !CheckVersion(c, true)) return;
  std::uint8_t n = number, b = 0;
  // Key 17 is read as 4 bytes, but only the first byte is used.
  std::uint8_t deb[4] = {debounce, 0, 0, 0};
  c.GetShortEntry(1, 1, &n);
  if (c.GetShortEntry(17, 4, deb)) SetDebounce(deb[0]);
  SetAddress(n);
  // Key 10, when present, gives the group base for PutLegacyNames with width 0.
  if (c.GetShortEntry(10, 1, &b)) PutLegacyNames(Table(kSigTS), b, 0);
}

// ---------------------------------------------------------------------------------------
TAI8::TAI8(int port) {
  name = "AI8";
  frameClass = "TAI8Frame";
  // number is the port's place on the AI16 board (1 or 2), not a bus address.
  number = static_cast<std::uint8_t>(port);
  interfaces = kIfTI;
  addressSet.reset();
  ranges.fill(3);
}

std::string TAI8::Prefix() const {
  std::string board;
  if (node && node->Parent())
    if (auto* b = dynamic_cast<TBoard*>(node->Parent()->Item())) board = b->Prefix();
  // Example: parent prefix "5_AI16" and port 2 give "5_AI16.2_Порт". Without a parent board the
  // prefix starts with ".".
  return board + "." + std::to_string(number) + "_Порт";
}

void TAI8::Create(TNode* n) {
  TBoard::Create(n);
  RebuildTable();
}

void TAI8::UpdateNode() {
  if (node) node->SetCaption("Порт" + std::to_string(number) + "_" + name);
}

int TAI8::ChannelCount() const {
  // Connection 0 or above 2 gives no channels. Without multiplexers there are 8 channels; with m
  // of them, 32*m, capped at 8 multiplexers. Connection 2 halves the count. Example: connection 2
  // with 3 multiplexers gives 96 / 2 = 48.
  if (connection == 0 || connection > 2) return 0;
  int n = multiplexers ? 32 * std::min<int>(multiplexers, 8) : 8;
  return connection == 2 ? n / 2 : n;
}

void TAI8::RebuildTable() {
  int count = ChannelCount();
  // Tables of another type are deleted, and so is every table when there are no channels. The TI
  // table is then found or added and sized to the count.
  for (TParams* t : Tables())
    if (t->Type() != kSigTI || count == 0) DeleteChild(t);
  if (count == 0) return;
  TParams* t = Table(kSigTI);
  if (!t) t = AddTable(kSigTI);
  if (t) t->Build(count, Prefix());
}

void TAI8::SetConnection(std::uint8_t c) {
  connection = c > 2 ? 0 : c;
  RebuildTable();
  RebuildStorage();
}

void TAI8::SetMultiplexers(std::uint8_t m) {
  multiplexers = std::min<std::uint8_t>(m, 8);
  RebuildTable();
  RebuildStorage();
}

// Row 0 covers channels 1 - 8 and row 2 covers 17 - 24.
std::string TAI8::RangeRowHeader(int row) const { return Fmt("%d - %d", row * 8 + 1, row * 8 + 8); }

void TAI8::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 1, 2}, number);
  v.U8({"connection", 8, 0, 2}, connection);
  v.U8({"multiplexers", 14, 0, 8}, multiplexers);
  v.I16({"zeroOffset", 42, -32768, 32767}, zeroOffset);
  v.Bytes({"ranges", 21, 0, 3}, ranges.data(), ranges.size());
}

void TAI8::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 209)) return;
  KeepNumber k(*this);
  TImageReader r(c);
  Fields(r);
  k.Restore();  // the port's number is its place on the board
  if (connection > 2) connection = 0;
  if (multiplexers > 8) multiplexers = 8;
  for (auto& x : ranges)
    if (x > 3) x = 3;
  // The table is rebuilt before the child section is read, so a TI table of the right size exists
  // to load into.
  RebuildTable();
  TChildReader rd(c);
  if (TParams* t = Table(kSigTI)) rd.Load(t);
}

void TAI8::LoadShort(std::uint8_t connectionMinus1, std::uint8_t mux, std::uint16_t zero, const std::uint8_t* r256) {
  // The short image stores the connection less one: 0 becomes 1 and 1 becomes 2. 255 wraps to 0,
  // and any result above 2 becomes 0 (no channels). ranges.size() bytes are read from r256.
  std::uint8_t conn = static_cast<std::uint8_t>(connectionMinus1 + 1);
  connection = conn > 2 ? 0 : conn;
  multiplexers = std::min<std::uint8_t>(mux, 8);
  zeroOffset = static_cast<std::int16_t>(zero);
  for (std::size_t i = 0; i < ranges.size(); ++i) ranges[i] = r256[i] > 3 ? 3 : r256[i];
  RebuildTable();
}

// ---------------------------------------------------------------------------------------
TAO2::TAO2() {
  name = "AO2";
  frameClass = "TAO2Frame";
  // The output port always has number 3, after the two input ports.
  number = 3;
  interfaces = kIfTR;
  addressSet.reset();
}

std::string TAO2::Prefix() const {
  std::string board;
  if (node && node->Parent())
    if (auto* b = dynamic_cast<TBoard*>(node->Parent()->Item())) board = b->Prefix();
  return board + "." + std::to_string(number) + "_Порт";
}

void TAO2::Create(TNode* n) {
  TBoard::Create(n);
  RebuildTable();
}

void TAO2::UpdateNode() {
  if (node) node->SetCaption("Порт" + std::to_string(number) + "_" + name);
}

void TAO2::RebuildTable() {
  for (TParams* t : Tables())
    if (t->Type() != kSigTR || mode == 0) DeleteChild(t);
  if (mode == 0) return;
  TParams* t = Table(kSigTR);
  if (!t) t = AddTable(kSigTR);
  // Mode 1 gets a two-row TR table; mode 0 has every table deleted above.
  if (t) t->Build(2, Prefix());
}

void TAO2::SetMode(std::uint8_t m) {
  mode = m ? 1 : 0;
  RebuildTable();
  RebuildStorage();
}

void TAO2::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 3, 3}, number);
  v.U8({"mode", 8, 0, 1}, mode);
  v.Bytes({"riseTime", 52, 0, 60000}, riseTime.data(), 4);
}

void TAO2::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 210)) return;
  KeepNumber k(*this);
  TImageReader r(c);
  Fields(r);
  k.Restore();
  if (mode > 1) mode = 1;
  RebuildTable();
  TChildReader rd(c);
  if (TParams* t = Table(kSigTR)) rd.Load(t);
}

// ---------------------------------------------------------------------------------------
TAI16::TAI16() {
  name = "AI16";
  frameClass = "TAI16Frame";
  interfaces = kIfTI;
}

void TAI16::Create(TNode* n) {
  TBoard::Create(n);
  if (node && node->Tree()) {
    // Ports are added in the order input 1, input 2, output, which is the order LoadFromImage
    // matches child sections in.
    node->Tree()->Add(node, std::make_unique<TAI8>(1));
    node->Tree()->Add(node, std::make_unique<TAI8>(2));
    node->Tree()->Add(node, std::make_unique<TAO2>());
  }
  RebuildStorage();
}

TAI8* TAI16::Input(int i) const {
  for (TItem* ch : ChildItems())
    if (auto* p = dynamic_cast<TAI8*>(ch); p && p->number == i) return p;
  return nullptr;
}

TAO2* TAI16::Output() const {
  for (TItem* ch : ChildItems())
    if (auto* p = dynamic_cast<TAO2*>(ch)) return p;
  return nullptr;
}

void TAI16::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 0, 14}, number);
  v.U8({"filterTime", 18, 0, 240}, filterTime);
}

void TAI16::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 5)) return;
  KeepNumber k(*this);
  TImageReader r(c);
  Fields(r);
  SetAddress(k.Restore());
  TChildReader rd(c);
  // Each expected port is matched to the next child section by code (209 for inputs, 210 for the
  // output). On a mismatch or a missing port that section is skipped, and the next port reads the
  // one after.
  const std::pair<TItem*, int> ports[3] = {{Input(1), 209}, {Input(2), 209}, {Output(), 210}};
  for (const auto& [port, code] : ports) {
    int cc = rd.Peek();
    if (cc < 0) break;
    if (cc == code && port)
      rd.Load(port);
    else
      rd.Skip();
  }
}

void TAI16::LoadFromShortImage(TConfig& c) {
  if (c.NextShortSection() != 5 || !CheckVersion(c, true)) return;
  std::uint8_t n = number;
  c.GetShortEntry(1, 1, &n);
  c.GetShortEntry(18, 1, &filterTime);
  SetAddress(n);
  // The ports' settings stand in the board's own section.
  std::uint8_t p46[8] = {0};
  std::uint8_t p42[4] = {0};
  std::vector<std::uint8_t> p21(512, 3);
  // Key 46 holds 4 bytes per input port: byte 0 is the legacy-name base, byte 1 the connection
  // less one, byte 2 the multiplexer count. Key 42 holds one 16-bit zero offset per port, and key
  // 21 holds 256 range bytes per port, which default to 3.
  bool have46 = c.GetShortEntry(46, 8, p46);
  c.GetShortEntry(42, 4, p42);
  c.GetShortEntry(21, 512, p21.data());
  for (int i = 0; i < 2 && have46; ++i) {
    TAI8* port = Input(i + 1);
    if (!port) continue;
    const std::uint8_t* q = p46 + 4 * i;
    // Example for port 2: p46[4..6], zero offset p42[2] | p42[3] << 8, and ranges from p21[256].
    port->LoadShort(q[1], q[2], static_cast<std::uint16_t>(p42[2 * i] | (p42[2 * i + 1] << 8)), p21.data() + 256 * i);
    PutLegacyNames(port->Table(kSigTI), q[0], 2);
  }
  if (TAO2* out = Output()) {
    std::uint8_t rise[4] = {0};
    std::uint8_t b = 0;
    if (c.GetShortEntry(52, 4, rise)) {
      out->riseTime[0] = static_cast<std::uint16_t>(rise[0] | (rise[1] << 8));
      out->riseTime[1] = static_cast<std::uint16_t>(rise[2] | (rise[3] << 8));
    }
    // The short image has no output mode, so the output is always switched on. Its table is
    // rebuilt before legacy names go into it.
    out->mode = 1;
    out->RebuildTable();
    if (c.GetShortEntry(51, 1, &b)) PutLegacyNames(out->Table(kSigTR), b, 0);
  }
}

// ---------------------------------------------------------------------------------------
namespace {
// Rows per UNIO24 mode 0..9 for modes built by count. Mode 6 builds its two rows from a list of
// names instead.
constexpr int kUnioRows[10] = {0, 24, 8, 24, 8, 24, 2, 22, 12, 12};
}

TUnio24::TUnio24(int port) {
  name = "UNIO24";
  frameClass = "TUnio24Frame";
  version = 2;
  number = static_cast<std::uint8_t>(port);
  addressSet.reset();
}

TUnio96* TUnio24::Board() const {
  return node && node->Parent() ? dynamic_cast<TUnio96*>(node->Parent()->Item()) : nullptr;
}

std::string TUnio24::Prefix() const {
  std::string board;
  if (node && node->Parent())
    if (auto* b = dynamic_cast<TBoard*>(node->Parent()->Item())) board = b->Prefix();
  return board + "." + std::to_string(number) + "_" + (mode == 6 ? name : std::string("Порт"));
}

void TUnio24::UpdateNode() {
  // Mode 0 offers no interface, 1 and 6 offer TS, and the rest offer TU. interfaces is set even
  // when there is no node yet.
  interfaces = mode == 0 ? 0 : (mode == 1 || mode == 6) ? kIfTS : kIfTU;
  if (!node) return;
  node->SetCaption("Порт" + std::to_string(number) + "_" + name);
  node->SetImages(mode == 0 ? 0 : mode == 6 ? 9 : 8);
}

bool TUnio24::TuTimeEnabled() const { return mode == 2 || mode == 4 || mode == 7 || mode == 8 || mode == 9; }

int TUnio24::WantedType() const {
  // Mode 6 wants a TS table only when the port named by linkedPort on the same board is another
  // port in mode 4 or 7. Otherwise, or for a port with no UNIO96 parent, it wants no table.
  // Example: port 2 in mode 6 with linkedPort 1, where port 1 is in mode 7, gets TS.
  if (mode == 0 || mode > 9) return 0;
  if (mode == 1) return kSigTS;
  if (mode == 6) {
    TUnio96* b = Board();
    TUnio24* linked = b ? b->Port(linkedPort) : nullptr;
    return linked && linked != this && (linked->mode == 4 || linked->mode == 7) ? kSigTS : 0;
  }
  return kSigTU;
}

void TUnio24::RebuildTable() {
  int type = WantedType();
  for (TParams* t : Tables())
    if (t->Type() != type) DeleteChild(t);
  if (type == 0) return;
  TParams* t = Table(type);
  if (!t) t = AddTable(type);
  if (!t) return;
  if (mode == 6)
    t->BuildFromList({"Сбой ТУ", "Работа ТУ"}, 0, Prefix());
  else
    t->Build(kUnioRows[mode], Prefix());
}

void TUnio24::SetMode(std::uint8_t m) {
  // Modes above 9 are ignored. On a UNIO96 all four ports are rebuilt, because a mode-6 neighbour
  // may depend on this port's mode; a standalone port rebuilds only its own table.
  if (m > 9) return;
  mode = m;
  UpdateNode();
  if (TUnio96* b = Board())
    b->RebuildPortTables();
  else
    RebuildTable();
  RebuildStorage();
}

void TUnio24::SetLinkedPort(std::uint8_t p) {
  // 0 or a value above 4 becomes 1.
  linkedPort = p < 1 || p > 4 ? 1 : p;
  if (TUnio96* b = Board())
    b->RebuildPortTables();
  else
    RebuildTable();
  RebuildStorage();
}

void TUnio24::Fields(TFieldVisitor& v) {
  v.U8({"mode", 8, 0, 9}, mode);
  v.U8({"linkedPort", 72, 1, 4}, linkedPort);
  v.U16({"tuTime", 19, 100, 60000}, tuTime);
}

bool TUnio24::ModeSharedWithParent() const {
  return node && node->Parent() && dynamic_cast<const TUnio96*>(node->Parent()->Item());
}

void TUnio24::SaveToImage(TConfig& c) {
  // The controller takes a port without signals as unused.
  if (Tables().empty() && mode != 0) {
    mode = 0;
    UpdateNode();
  }
  WriteSection(c);
}

bool TUnio24::LoadKeys(TConfig& c) {
  // Reads only the keys. LoadTable reads the table afterwards, once RebuildTable has made a table
  // of the wanted type.
  if (!EnterSection(c, 201)) return false;
  TImageReader r(c);
  Fields(r);
  if (mode > 9) mode = 0;
  if (linkedPort < 1 || linkedPort > 4) linkedPort = 1;
  UpdateNode();
  return true;
}

void TUnio24::LoadTable(TConfig& c) {
  // Pos must stand before the port's section again, because the section is entered once more here
  // before its child is read.
  if (c.NextSection() != 201) return;
  TChildReader rd(c);
  if (int type = WantedType()) rd.Load(Table(type));
}

void TUnio24::LoadFromImage(TConfig& c) {
  // The section's position is kept so it can be entered a second time for the table after
  // RebuildTable.
  std::int32_t at = c.FindSection();
  bool ok = LoadKeys(c);
  RebuildTable();
  if (ok && at >= 0) {
    c.Pos = at;
    LoadTable(c);
  }
}

void TUnio24::LoadFromShortImage(TConfig& c) {
  if (c.NextShortSection() != 201 || !CheckVersion(c, true)) return;
  if (c.GetShortEntry(8, 1, &mode) && mode > 2) --mode;  // old images had no mode 2
  if (mode > 9) mode = 0;
  c.GetShortEntry(72, 1, &linkedPort);
  if (linkedPort == 0 || linkedPort > 4) linkedPort = 1;
  // shortBase is reset so a port without key 10 puts no names (base 0 puts nothing). Names are put
  // later by PutShortLegacyNames, after the board has rebuilt all port tables.
  shortBase = 0;
  c.GetShortEntry(10, 1, &shortBase);
  UpdateNode();
}

void TUnio24::PutShortLegacyNames() {
  if (int type = WantedType()) PutLegacyNames(Table(type), shortBase, 0);
}

// ---------------------------------------------------------------------------------------
TUnio96::TUnio96() {
  name = "UNIO96";
  frameClass = "TUnio96Frame";
}

void TUnio96::Create(TNode* n) {
  TBoard::Create(n);
  // RecountChildren adds the four ports and builds their tables.
  RecountChildren();
  RebuildStorage();
}

std::vector<TUnio24*> TUnio96::Ports() const {
  std::vector<TUnio24*> out;
  for (TItem* ch : ChildItems())
    if (auto* p = dynamic_cast<TUnio24*>(ch)) out.push_back(p);
  return out;
}

TUnio24* TUnio96::Port(int n) const {
  for (TUnio24* p : Ports())
    if (p->number == n) return p;
  return nullptr;
}

void TUnio96::RebuildPortTables() {
  for (TUnio24* p : Ports()) p->RebuildTable();
}

void TUnio96::RecountChildren() {
  // Brings the children to exactly four UNIO24 ports numbered 1..4. Other items are deleted, extra
  // ports are dropped from the end, and missing ones are added with the board's tuTime. Port
  // tables are rebuilt only when something changed.
  if (!node || !node->Tree()) return;
  bool changed = false;
  // Anything but a universal port does not belong here.
  for (TItem* ch : ChildItems())
    if (!dynamic_cast<TUnio24*>(ch)) {
      DeleteChild(ch);
      changed = true;
    }
  auto ports = Ports();
  while (ports.size() > 4) {
    DeleteChild(ports.back());
    ports.pop_back();
    changed = true;
  }
  while (ports.size() < 4) {
    TNode* n = node->Tree()->Add(node, std::make_unique<TUnio24>(static_cast<int>(ports.size()) + 1));
    // Add returns the new node, whose item is the port just made.
    auto* p = static_cast<TUnio24*>(n->Item());
    p->tuTime = tuTime;
    ports.push_back(p);
    changed = true;
  }
  for (std::size_t i = 0; i < ports.size(); ++i)
    if (ports[i]->number != i + 1) {
      ports[i]->number = static_cast<std::uint8_t>(i + 1);
      ports[i]->UpdateNode();
      changed = true;
    }
  if (changed) RebuildPortTables();
}

void TUnio96::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 0, 14}, number);
  v.U8({"debounce", 17, 0, 3}, debounce);
  v.U16({"tuTime", 19, 100, 60000}, tuTime);
}

void TUnio96::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 7)) return;
  KeepNumber k(*this);
  TImageReader r(c);
  Fields(r);
  // Debounce above 3 falls back to 2, as in TDI32::SetDebounce.
  if (debounce > 3) debounce = 2;
  SetAddress(k.Restore());
  // Ports take the board's tuTime first; their own key 19, when present, overrides it in LoadKeys.
  for (TUnio24* p : Ports()) p->tuTime = tuTime;
  // Keys of all four ports first: a port in mode 6 takes its table from a neighbour's mode.
  TChildReader rd(c);
  std::vector<std::pair<TUnio24*, std::int32_t>> read;
  // Child sections are matched to ports 1..4 by position. Whether or not a section was read, Pos
  // moves to its end so the next port starts at the next section.
  for (int i = 1; i <= 4; ++i) {
    int cc = rd.Peek();
    if (cc < 0) break;
    std::int32_t at = c.FindSection();
    if (cc == 201) {
      if (TUnio24* p = Port(i)) {
        if (p->LoadKeys(c)) read.push_back({p, at});
      }
    }
    c.Pos = c.SectionEnd(at);
  }
  // Tables are built only after every port's keys are in; each port then goes back to its saved
  // position for LoadTable.
  RebuildPortTables();
  for (auto& [p, at] : read) {
    c.Pos = at;
    p->LoadTable(c);
  }
}

void TUnio96::LoadFromShortImage(TConfig& c) {
  if (c.NextShortSection() != 7 || !CheckVersion(c, true)) return;
  std::uint8_t n = number;
  c.GetShortEntry(1, 1, &n);
  c.GetShortEntry(17, 1, &debounce);
  if (debounce > 3) debounce = 2;
  std::uint8_t t[2] = {static_cast<std::uint8_t>(tuTime), static_cast<std::uint8_t>(tuTime >> 8)};
  if (c.GetShortEntry(19, 2, t)) tuTime = static_cast<std::uint16_t>(t[0] | (t[1] << 8));
  SetAddress(n);
  // Short sections map to ports in order, and the loop stops at the first missing one.
  for (TUnio24* p : Ports()) {
    p->tuTime = tuTime;
    if (!ShortChild(c, 201, [&] { p->LoadFromShortImage(c); })) break;
  }
  RebuildPortTables();
  // Legacy names wait until every port table exists at its final size.
  for (TUnio24* p : Ports()) p->PutShortLegacyNames();
}

// ---------------------------------------------------------------------------------------
TDO32::TDO32() {
  name = "DO32";
  frameClass = "TDO32Frame";
  // number is fixed at 5, and the board occupies addresses 1 and 5.
  number = 5;
  addressSet.reset();
  addressSet.set(1);
  addressSet.set(5);
  interfaces = kIfTU;
}

void TDO32::Create(TNode* n) {
  TBoard::Create(n);
  // The TS table always gets two named rows; the TU table's rows follow the mode.
  AddTable(kSigTS);
  AddTable(kSigTU);
  BuildTables(false);
  RebuildStorage();
}

int TDO32::TuCount(int m) {
  static constexpr int counts[5] = {15, 28, 112, 96, 96};
  return m >= 0 && m <= 4 ? counts[m] : 0;
}

std::vector<std::string> TDO32::TuNames(int m) {
  std::vector<std::string> out;
  int n = TuCount(m);
  out.reserve(static_cast<std::size_t>(n));
  // Modes 0 and 1 name outputs Пр1, Пр2 and so on; higher modes group them by 16, so output 17 is
  // Гр2_Пр1.
  for (int i = 0; i < n; ++i)
    out.push_back(m <= 1 ? "Пр" + std::to_string(i + 1) : Fmt("Гр%d_Пр%d", i / 16 + 1, i % 16 + 1));
  return out;
}

void TDO32::BuildTables(bool emptyTuFirst) {
  if (TParams* ts = Table(kSigTS)) ts->BuildFromList({"Сбой ТУ", "Работа ТУ"}, 0, Prefix());
  if (TParams* tu = Table(kSigTU)) {
    // Rows are cleared first when emptyTuFirst is set. SetMode asks for this only when the TU
    // count changes; loading always does.
    if (emptyTuFirst) tu->ClearRows();
    tu->BuildFromList(TuNames(mode), 0, Prefix());
  }
}

void TDO32::SetMode(std::uint8_t m) {
  if (m > 4) return;
  bool countChanges = TuCount(m) != TuCount(mode);
  mode = m;
  BuildTables(countChanges);
  RebuildStorage();
}

void TDO32::Fields(TFieldVisitor& v) {
  v.U8({"number", 1, 5, 5}, number);
  v.U16({"tuTime", 19, 100, 60000}, tuTime);
  v.U8({"mode", 8, 0, 4}, mode);
}

void TDO32::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 15)) return;
  KeepNumber k(*this);
  TImageReader r(c);
  Fields(r);
  k.Restore();  // the number is fixed
  if (mode > 4) mode = 0;
  // Tables are rebuilt from the mode before the child sections load into them.
  BuildTables(true);
  TChildReader rd(c);
  // Child sections are expected TS first, then TU. Each is loaded only when its code equals the
  // table's SectionCode and is skipped otherwise.
  for (TParams* t : {Table(kSigTS), Table(kSigTU)}) {
    int cc = rd.Peek();
    if (cc < 0) break;
    if (t && cc == t->SectionCode())
      rd.Load(t);
    else
      rd.Skip();
  }
}

}  // namespace t32
