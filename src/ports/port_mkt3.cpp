/*
 * Describes a modem port with three output tables (ТС, ТУ, ТИ) and a type code for each of its 64
 * input channels. Create makes the tables and keeps pointers to them in tables_, indexed by signal
 * type. The group counts come from table sizes in groups of 8 rows, capped at the type's maximum.
 * The full-image load reads the settings and then the output tables; the short-image load reads
 * only the settings.
 */
#include "ports/port_mkt3.h"

#include <algorithm>

#include "model/boards.h"
#include "model/config.h"
#include "model/cp1251.h"
#include "model/document.h"
#include "model/params.h"

namespace t32 {

const std::array<TMkt3ChannelType, 6>& TPortMKT3::ChannelTypes() {
  // Six allowed codes. ChannelType returns null for any other code, and SetChannelType uses that
  // to reject it.
  static const std::array<TMkt3ChannelType, 6> t = {{
      {1, "+ Однополярные 1x", "+Оп 1x", false},
      {2, "+ Однополярные 2x", "+Оп 2x", false},
      {4, "+ Однополярные 4x", "+Оп 4x", false},
      {0x81, "± Двухполярные 1x", "±Дп 1x", true},
      {0x82, "± Двухполярные 2x", "±Дп 2x", true},
      {0x84, "± Двухполярные 4x", "±Дп 4x", true},
  }};
  return t;
}

const TMkt3ChannelType* TPortMKT3::ChannelType(std::uint8_t code) {
  for (const TMkt3ChannelType& t : ChannelTypes())
    if (t.code == code) return &t;
  return nullptr;
}

TPortMKT3::TPortMKT3() {
  name = "MKT-3";
  frameClass = "TPortMKT3Frame";
  popup = TPopup::DeleteMenu;
  iconIndex = 2;
  interfaces = kIfModem;
  number = 1;
  // Every channel starts with code 1, the first entry in the type table.
  channelTypes.fill(1);
}

void TPortMKT3::Create(TNode* n) {
  TPort::Create(n);
  for (int t : {kSigTS, kSigTU, kSigTI}) {
    auto p = MakeParams(t, kRoleOutput);
    p->owner = this;
    tables_[static_cast<std::size_t>(t)] = p.get();
    n->Tree()->Add(n, std::move(p));
  }
  n->SetImages(0);
}

void TPortMKT3::CountGroups(bool* tsLimited, bool* tiLimited) {
  auto groups = [](const TParams* t, int max, bool* limited) {
    const int rows = t ? t->Count() : 0;
    // Rounds up to whole groups of 8, with at least one group: 0 rows give 1, 8 give 1, 9 give 2.
    // The flag is set when the count exceeds max.
    const int g = rows > 0 ? (rows - 1) / 8 + 1 : 1;
    if (limited) *limited = g > max;
    return static_cast<std::uint8_t>(std::min(g, max));
  };
  tsGroups = groups(Table(kSigTS), kMaxTSGroups, tsLimited);
  tiGroups = groups(Table(kSigTI), kMaxTIGroups, tiLimited);
}

void TPortMKT3::SetChannelType(const std::vector<int>& cells, std::uint8_t code) {
  // An unknown code changes nothing, and cells outside 0..63 are skipped.
  if (!ChannelType(code)) return;
  for (int c : cells)
    if (c >= 0 && c < 64) channelTypes[static_cast<std::size_t>(c)] = code;
}

std::string TPortMKT3::SignalAddressText(int row, int kind) const {
  if (row < 0) return {};
  const int group = row / 8 + 1;
  const int max = kind == kSigTS ? kMaxTSGroups : kMaxTIGroups;
  if (group > max) return " ОШИБКА ";
  // Example: row 10 gives "Гр2 Пр3"; rows in groups beyond the maximum show " ОШИБКА ".
  return "Гр" + std::to_string(group) + " Пр" + std::to_string(row % 8 + 1);
}

void TPortMKT3::Fields(TFieldVisitor& v) {
  v.Text({"place", 77}, place);
  v.U8({"number", 1, 1, 40}, number);
  // Only when writing are the counts recomputed from the tables, so stored counts follow the
  // current tables while reading takes the stored values.
  if (!v.Reading()) CountGroups();
  v.U8({"tsGroups", 13, 1, kMaxTSGroups}, tsGroups);
  v.U8({"tiGroups", 14, 1, kMaxTIGroups}, tiGroups);
  v.Bytes({"channelTypes", 46, 0, 0, true, TFieldKind::U8List}, channelTypes.data(), channelTypes.size());
  BindingField(v);
}

void TPortMKT3::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, 103)) return;
  c.GetU8(1, number);
  if (c.GetText(77, place)) place = Utf8Left(place, 64);
  c.GetU8(13, tsGroups);
  c.GetU8(14, tiGroups);
  // Reads at most 64 channel codes into the array.
  c.GetEntry(46, channelTypes.size(), channelTypes.data());
  std::uint8_t ch = 0;
  if (c.GetU8(30, ch)) BindByAddress(ch);
  UpdateNode();
  LoadOutputTables(c);
}

void TPortMKT3::LoadFromShortImage(TConfig& c) {
  if (c.NextShortSection() != 103) return;
  if (!CheckVersion(c, true)) return;
  c.GetShortEntry(1, 1, &number);
  if (c.GetShortText(77, place)) place = Utf8Left(place, 64);
  c.GetShortEntry(13, 1, &tsGroups);
  c.GetShortEntry(14, 1, &tiGroups);
  c.GetShortEntry(46, static_cast<std::uint16_t>(channelTypes.size()), channelTypes.data());
  std::uint8_t ch = 0;
  if (c.GetShortEntry(30, 1, &ch)) BindByAddress(ch);
  // The output tables are not read from a short image.
  UpdateNode();
}

}  // namespace t32
