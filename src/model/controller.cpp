/*
 * Implements the controller and processor tree items: row builders that gather blocks and ports
 * from the document tree for tables, and the processor's reading and writing of its image section.
 * The processor section holds its settings, board and port counts taken from the tree, and up to
 * kMaxGroups group records packed into one entry, each four floats followed by a 65-byte text
 * field. Loading reads the counts even when the version check fails, since the document needs them
 * to know how many sections follow. WriteKept writes back a section kept as raw bytes with the
 * current counts patched in.
 */
#include "model/controller.h"

#include <bitset>
#include <cstdio>
#include <cstring>

#include "model/config.h"
#include "model/cp1251.h"
#include "model/document.h"
#include "model/rawsection.h"
#include "model/messages.h"

namespace t32 {

TController::TController() {
  name = "ТАВРИК32";
  frameClass = "TControllerFrame";
  popup = TPopup::BlockMenu;
  iconIndex = 3;
}

void TController::UpdateNode() {
  if (!node) return;
  node->SetCaption(name);
  node->SetImages(3);
}

// Nodes before the one PortIPNode returns are skipped. Each of the 16 address bits a block has set
// adds it to that row, so a block with bits 0 and 5 appears in rows 0 and 5. Without a document
// all rows stay empty.
std::array<TController::Cell, 16> TController::AddressRows() const {
  std::array<Cell, 16> rows;
  TDocument* d = Doc();
  if (!d) return rows;
  auto order = d->Tree().DisplayOrder();
  bool started = false;
  for (TNode* n : order) {
    if (n == d->PortIPNode()) started = true;
    if (!started) continue;
    auto* b = dynamic_cast<TBlock*>(n->Item());
    if (!b) continue;
    for (int a = 0; a < 16; ++a)
      if (b->addressSet.test(a)) {
        rows[a].text += b->name + "  ";
        rows[a].items.push_back(b);
      }
  }
  return rows;
}

// Child 0 is skipped; blocks with irq 3 to 7 go to rows 0 to 4, so irq 5 lands in row 2, and any
// other irq is left out.
std::array<TController::Cell, 5> TController::IrqRows() const {
  std::array<Cell, 5> rows;
  if (!node) return rows;
  for (int i = 1; i < node->ChildCount(); ++i) {
    auto* b = dynamic_cast<TBlock*>(node->Child(i)->Item());
    if (!b || b->irq < 3 || b->irq > 7) continue;
    rows[b->irq - 3].text += std::to_string(b->number) + "_" + b->name + "  ";
    rows[b->irq - 3].items.push_back(b);
  }
  return rows;
}

// One row per processor child from index 1; the channel columns are filled only for a port bound
// to a channel.
std::vector<TController::PortRow> TController::PortRows() const {
  std::vector<PortRow> rows;
  TDocument* d = Doc();
  if (!d || !d->ProcNode()) return rows;
  TNode* proc = d->ProcNode();
  for (int i = 1; i < proc->ChildCount(); ++i) {
    PortRow r;
    r.portItem = proc->Child(i)->Item();
    r.port = proc->Child(i)->caption;
    if (auto* p = dynamic_cast<TPort*>(r.portItem); p && p->boundChannel) {
      r.channelItem = p->boundChannel;
      r.channel = p->boundChannel->Caption();
    }
    rows.push_back(r);
  }
  return rows;
}

// ---------------------------------------------------------------------------------------
void TTIGroup::Encode(std::uint8_t out[kSize]) const {
  std::memcpy(out + 0, &absAperture, 4);
  std::memcpy(out + 4, &relAperture, 4);
  std::memcpy(out + 8, &upper, 4);
  std::memcpy(out + 12, &lower, 4);
  TConfig::EncodeText(name, out + 16);
}

void TTIGroup::Decode(const std::uint8_t in[kSize]) {
  std::memcpy(&absAperture, in + 0, 4);
  std::memcpy(&relAperture, in + 4, 4);
  std::memcpy(&upper, in + 8, 4);
  std::memcpy(&lower, in + 12, 4);
  name = TConfig::DecodeText(in + 16, 65);
}

TProc::TProc() {
  name = "Процессор";
  frameClass = "TProcFrame";
  popup = TPopup::PortMenu;
  number = 255;
  iconIndex = 1;
}

void TProc::UpdateNode() {
  if (!node) return;
  node->SetCaption(name);
  node->SetImages(1);
}

void TProc::SetDefaults() {
  // A new configuration starts from every default: nothing of the previous one's groups,
  // password requirements or log option may leak into it.
  stationAddress = 1;
  logRetention = 30;
  place.clear();
  saveTSInLog = 0;
  groupCount = 0;
  groups.fill(TTIGroup{});
  passwordFlags = {0, 0, 0, 0};
}

// Each field's second value matches the key SaveToImage writes it under.
void TProc::Fields(TFieldVisitor& v) {
  v.Text({"place", 77}, place);
  v.U16({"stationAddress", 1, 0, 255}, stationAddress);
  v.U16({"logRetention", 80, 0, 65535}, logRetention);
  v.U8({"saveTSInLog", 17, 0, 1}, saveTSInLog);
  v.Bytes({"passwordFlags", 34}, passwordFlags.data(), 4);
}

// Rows with empty names are dropped without taking a slot, rows past kMaxGroups are ignored, and
// names are cut to the 64 characters a field holds; unused slots return to defaults.
void TProc::SetGroups(const std::vector<TTIGroup>& rows) {
  groupCount = 0;
  groups.fill(TTIGroup{});
  for (const TTIGroup& g : rows) {
    if (g.name.empty() || groupCount >= kMaxGroups) continue;
    groups[groupCount] = g;
    groups[groupCount].name = Utf8Left(g.name, 64);
    ++groupCount;
  }
}

// Pos is saved before BeginSection so EndSection can patch the length. Names go through CheckText
// because Encode uses EncodeText, which reports no lossy text. All groups share entry 46 of count
// times kSize bytes, empty when there are none.
void TProc::SaveToImage(TConfig& c) {
  std::int32_t s = c.Pos;
  c.BeginSection(0);
  c.PutU8(48, version);
  c.PutText(77, place);
  c.PutU16(1, stationAddress);
  c.PutU16(80, logRetention);
  c.PutU8(17, saveTSInLog);
  c.PutU8(2, BoardCount());
  c.PutU8(3, PortCount());
  std::uint32_t count = groupCount > kMaxGroups ? kMaxGroups : groupCount;
  c.PutU8(20, static_cast<std::uint8_t>(count));
  std::vector<std::uint8_t> buf(count * TTIGroup::kSize);
  for (std::uint32_t i = 0; i < count; ++i) {
    c.CheckText(groups[i].name);
    groups[i].Encode(buf.data() + i * TTIGroup::kSize);
  }
  c.PutEntry(46, buf.size(), buf.data());
  c.PutEntry(34, 4, passwordFlags.data());
  c.EndSection(s);
}

namespace {
// Children the processor counts: not those kept past its counts.
std::uint8_t CountedChildren(const TNode* n) {
  // Sums IsCounted over every direct child.
  int k = 0;
  for (int i = 0; i < n->ChildCount(); ++i) k += IsCounted(n->Child(i)->Item());
  return static_cast<std::uint8_t>(k);
}
}  // namespace
// Stops at the first unbound port, so at most one problem is returned.
std::vector<std::string> TProc::Problems() const {
  if (node)
    for (int i = 0; i < node->ChildCount(); ++i)
      if (auto* p = dynamic_cast<TPort*>(node->Child(i)->Item()); p && !p->boundChannel)
        return {"Не все порты связаны с платами."};
  return {};
}

void TProc::RefuseDuplicateNumbers(TConfig& c) const {
  // One bit per port number; the first repeat refuses the image once and ends the check.
  std::bitset<256> numbers;
  if (node)
    for (int i = 0; i < node->ChildCount(); ++i)
      if (auto* p = dynamic_cast<TPort*>(node->Child(i)->Item())) {
        // A port kept because its entries are damaged has no number read: its default would
        // only refuse the save for a clash that is not there. Its bytes go back as they were.
        if (!p->keptSection.empty() && p->keptReason == TItem::kDamagedEntry) continue;
        if (numbers.test(p->number)) {
          c.Refuse("Обнаружены порты с одинаковым адресом. Сохранение прервано.");
          return;
        }
        numbers.set(p->number);
      }
}

// Without a document or root both counts fall back to 1.
std::uint8_t TProc::BoardCount() const {
  TDocument* d = Doc();
  return d && d->Tree().Root() ? CountedChildren(d->Tree().Root()) : 1;
}

std::uint8_t TProc::PortCount() const { return node ? CountedChildren(node) : 1; }

// Works on a copy so keptSection stays as read. The walk starts at 8, just past the section head,
// and stops at the first non-entry or damaged length. Only a 9-byte entry, head plus one value
// byte, with key 2 or 3 is patched.
void TProc::WriteKept(TConfig& c) {
  std::vector<std::uint8_t> b = keptSection;
  // The section's own entries come first; 1-byte keys 2 and 3 get the tree's counts.
  std::size_t p = 8;
  while (p + 8 <= b.size() && b[p] == 0xF2 && b[p + 1] == 0xFF) {
    unsigned key = b[p + 2] | (b[p + 3] << 8);
    std::size_t len = b[p + 4] | (b[p + 5] << 8) | (b[p + 6] << 16) | (std::size_t(b[p + 7]) << 24);
    if (len < 8 || p + len > b.size()) break;
    if (len == 9 && key == 2) b[p + 8] = BoardCount();
    if (len == 9 && key == 3) b[p + 8] = PortCount();
    p += len;
  }
  c.PutBytes(b);
}

void TProc::LoadFromImage(TConfig& c) {
  // A section with another code is not read, though NextSection has already moved Pos.
  if (c.NextSection() != 0) return;
  bool readable = CheckVersion(c);
  // The board and port counts say how many sections follow: they are read even from a
  // processor section of a newer layout, or the boards and ports behind it would be lost.
  if (TDocument* d = Doc()) {
    std::uint8_t b = 0, p = 0;
    if (c.GetU8(2, b)) d->boardCount = b;
    if (c.GetU8(3, p)) d->portCount = p;
  }
  if (!readable) return;
  c.GetU16(1, stationAddress);
  c.GetU16(80, logRetention);
  c.GetU8(17, saveTSInLog);
  c.GetText(77, place);
  // Groups are reset first so a shorter list leaves no old records behind.
  groupCount = 0;
  groups.fill(TTIGroup{});
  std::uint8_t count = 0;
  c.GetU8(20, count);
  if (count > kMaxGroups) {
    // A foreign image with more groups than the processor holds: keep the first hundred.
    Messages().ShowError("Число групп ТИ " + std::to_string(count) + " больше " + std::to_string(kMaxGroups) +
                         ": прочитаны первые " + std::to_string(kMaxGroups));
    count = kMaxGroups;
  }
  // The buffer starts zeroed, so groups an absent or short entry 46 lacks decode from zeros.
  std::vector<std::uint8_t> buf(count * TTIGroup::kSize, 0);
  if (count) c.GetEntry(46, buf.size(), buf.data());
  for (std::uint32_t i = 0; i < count; ++i) groups[i].Decode(buf.data() + i * TTIGroup::kSize);
  groupCount = count;
  // A missing entry gives {0, 1, 0, 0}, unlike SetDefaults, which zeroes all four flags.
  if (!c.GetEntry(34, 4, passwordFlags.data())) passwordFlags = {0, 1, 0, 0};
}

void TProc::LoadFromShortImage(TConfig& c) {
  if (c.NextShortSection() != 0) return;
  bool readable = CheckVersion(c, true);
  if (TDocument* d = Doc()) {
    std::uint8_t b = 0, p = 0;
    if (c.GetShortEntry(2, 1, &b)) d->boardCount = b;
    if (c.GetShortEntry(3, 1, &p)) d->portCount = p;
  }
  if (!readable) return;
  // Seeded with the current address so a 1-byte entry keeps the high byte; short images carry no
  // other setting, so the rest returns to defaults.
  std::uint8_t a[2] = {static_cast<std::uint8_t>(stationAddress), static_cast<std::uint8_t>(stationAddress >> 8)};
  if (c.GetShortEntry(1, 2, a)) stationAddress = static_cast<std::uint16_t>(a[0] | (a[1] << 8));
  saveTSInLog = 0;
  groupCount = 0;
  groups.fill(TTIGroup{});
  passwordFlags = {0, 1, 0, 0};
}

void TProc::DumpExtra(std::string& out, const std::string& indent) const {
  for (std::uint32_t i = 0; i < groupCount && i < kMaxGroups; ++i) {
    char b[256];
    // snprintf cuts a line longer than the buffer instead of overrunning it.
    std::snprintf(b, sizeof b, "group %u: \"%s\" abs=%.6g rel=%.6g lower=%.6g upper=%.6g\n", i + 1,
                  groups[i].name.c_str(), static_cast<double>(groups[i].absAperture),
                  static_cast<double>(groups[i].relAperture), static_cast<double>(groups[i].lower),
                  static_cast<double>(groups[i].upper));
    out += indent + b;
  }
}

}  // namespace t32
