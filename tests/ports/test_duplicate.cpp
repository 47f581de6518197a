// "Дублировать" over every device the tree offers it for: the copy takes every field of the
// source but its identity fields (address, place, ...), the ТИ rows' settings, and its own
// entries in the image differ from the source's only in the identity keys.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "model/document.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/port_ip.h"
#include "ports/app_context.h"
#include "ports/image_sections.h"
#include "ports/modbus.h"
#include "ports/polling_port.h"
#include "ports/port_menu.h"
#include "ports/register.h"

using namespace t32;

namespace {

// Moves every plain number and text of an item off its default, within the field's range.
class TChanger : public TFieldVisitor {
 public:
  // Each integer visit swaps the value for a different one from Other. The third argument is the
  // type's top value, used when the field declares no range.
  void U8(const TField& f, std::uint8_t& v) override { v = static_cast<std::uint8_t>(Other(f, v, 255)); }
  void U16(const TField& f, std::uint16_t& v) override { v = static_cast<std::uint16_t>(Other(f, v, 65535)); }
  // 4e9 and 2e9 stay inside uint32 and int32, so the cast after Other never wraps to a negative or
  // truncated value.
  void U32(const TField& f, std::uint32_t& v) override { v = static_cast<std::uint32_t>(Other(f, v, 4e9)); }
  void I32(const TField& f, std::int32_t& v) override { v = static_cast<std::int32_t>(Other(f, v, 2e9)); }
  // Floats ignore the field's range. Adding 1.5 is enough to make the value differ from the
  // default.
  void F32(const TField&, float& v) override { v += 1.5f; }
  // Each text becomes "Т_" plus the field id, so no two text fields share a value and a copied
  // text can be told from a default.
  void Text(const TField& f, std::string& v) override { v = std::string("Т_") + f.id; }
  void Ip(const TField&, std::uint32_t& v) override { v = 0x0A000105; }
  // Lists and records are left as they are, because TCase::make and the test body set those by
  // hand where needed.
  void Bytes(const TField&, void*, std::size_t) override {}  // lists and records: set by the case
  // This visitor writes into the fields it visits. TShown returns false because it only looks at
  // the values.
  bool Reading() const override { return true; }

 private:
  // Picks a value other than v. With a declared range it uses the point one third of the way in,
  // or that point plus one if v is already there. For example, min 0 and max 10 give w = 3, and v
  // = 3 gives 4. The result stays within [min, max] whenever max > min. With no range it uses v +
  // 1, wrapping to 0 past top, so a U8 value of 255 becomes 0.
  static double Other(const TField& f, double v, double top) {
    if (f.max > f.min) {
      double w = f.min + static_cast<long long>((f.max - f.min) / 3);
      return w == v ? w + 1 : w;
    }
    return v + 1 > top ? 0 : v + 1;
  }
};

// What Fields() shows of an item: id → bytes, and the identity ids with their keys.
struct TShown : TFieldVisitor {
  // Raw bytes of every visited value, keyed by field id. Integers keep their in-memory byte order
  // and texts keep their characters only.
  std::map<std::string, std::string> values;
  // Only for fields flagged as identity: the id maps to the key under which the field is written
  // to the image.
  std::map<std::string, int> identity;
  void Put(const TField& f, const void* p, std::size_t n) {
    values[f.id] = std::string(static_cast<const char*>(p), n);
    if (f.identity) identity[f.id] = f.key;
  }
  void U8(const TField& f, std::uint8_t& v) override { Put(f, &v, 1); }
  void U16(const TField& f, std::uint16_t& v) override { Put(f, &v, 2); }
  void U32(const TField& f, std::uint32_t& v) override { Put(f, &v, 4); }
  void I32(const TField& f, std::int32_t& v) override { Put(f, &v, 4); }
  void F32(const TField& f, float& v) override { Put(f, &v, 4); }
  void Text(const TField& f, std::string& v) override { Put(f, v.data(), v.size()); }
  void Ip(const TField& f, std::uint32_t& v) override { Put(f, &v, 4); }
  void Bytes(const TField& f, void* p, std::size_t n) override { Put(f, p, n); }
  bool Reading() const override { return false; }
};

// Takes a snapshot of an item through its Fields(). This works only because TShown's visits copy
// the values and never change them.
TShown Shown(TItem& item) {
  TShown s;
  item.Fields(s);
  return s;
}

// The first-level entries of the section at `at`: key → value bytes.
std::map<int, std::vector<std::uint8_t>> Entries(const std::vector<std::uint8_t>& img, std::size_t at) {
  std::map<int, std::vector<std::uint8_t>> out;
  // The section header takes 8 bytes. Entries follow it, each with its own 8-byte header: 0xF2
  // 0xFF, the key in little-endian order, then the total length, which SectionLength reads.
  std::size_t p = at + 8;
  // The loop stops at the first record that is not a plain entry. Nested sections after the
  // entries are therefore left out.
  while (p + 8 <= img.size() && img[p] == 0xF2 && img[p + 1] == 0xFF) {
    std::size_t len = t32test::SectionLength(img, p);
    // Any key that appears twice keeps only its last value.
    out[img[p + 2] | (img[p + 3] << 8)] = {img.begin() + static_cast<long>(p + 8), img.begin() + static_cast<long>(p + len)};
    p += len;
  }
  return out;
}

// Searches the device's tree children for the first TParams whose type is kSigTI. It returns
// nullptr if the item has no node yet or has no such table.
TParams* TiTable(const TItem& dev) {
  for (int i = 0; dev.node && i < dev.node->ChildCount(); ++i)
    if (auto* t = dynamic_cast<TParams*>(dev.node->Child(i)->Item()); t && t->Type() == kSigTI) return t;
  return nullptr;
}

// One kind of device to duplicate: a label for the trace, the menu tag of the port to add it
// under, and how to make it.
struct TCase {
  const char* what;
  int portTag;  // 0: the IP port's workstations
  // Makes the source device under the port (and sets what the changer cannot).
  std::function<TItem*(TDocument&, TItem& port)> make;
};

// Adds one device through the port's own menu action and returns the last device of the port. It
// returns nullptr if the port is not a TPollingPort or added nothing.
TItem* AddDevice(TItem& port) {
  port.AddChildren(0);
  auto* p = dynamic_cast<TPollingPort*>(&port);
  return p && !p->Devices().empty() ? p->Devices().back() : nullptr;
}

}  // namespace

// For each device kind: change every field away from its default, duplicate the device, then
// compare the copy with the source field by field and entry by entry in the written image.
// Identity fields must differ and everything else must match.
TEST(Duplicate, EveryDeviceCopiesItsFieldsButItsIdentity) {
  const TCase cases[] = {
      {"KP station", 112, [](TDocument&, TItem& port) { return AddDevice(port); }},
      {"Modbus device", 102,
       [](TDocument&, TItem& port) -> TItem* { return dynamic_cast<TPortMODBUS&>(port).AddDevices({{5, ""}})[0]; }},
      {"Modbus TCP device", 129, [](TDocument&, TItem& port) { return AddDevice(port); }},
      {"IEC 61850 device", 124, [](TDocument&, TItem& port) { return AddDevice(port); }},
      {"IEC 104 device", 128, [](TDocument&, TItem& port) { return AddDevice(port); }},
      {"SNMP agent", 134, [](TDocument&, TItem& port) { return AddDevice(port); }},
      {"workstation", 0,
       [](TDocument& d, TItem& port) {
         // The workstation is added through the IP port, and the last one listed after AfterEdit
         // becomes the source.
         port.AddChildren(0);
         d.AfterEdit();
         return dynamic_cast<TPortIP&>(port).Workstations().back();
       }},
  };
  // Each case builds its own document, so ports, devices and messages from one case never reach
  // the next.
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    TRecordedMessages msgs;
    TAppContext ctx;
    TDocument d(&msgs, &PortsFactory());
    d.appContext = &ctx;
    // Tag 0 means no new port: the document's IP port holds workstations.
    TItem* port = k.portTag ? AddPortFromMenu(d, k.portTag)->Item() : d.PortIP();
    ASSERT_NE(port, nullptr);
    TItem* src = k.make(d, *port);
    ASSERT_NE(src, nullptr);
    TChanger change;
    src->Fields(change);
    // Ports rebuild their status table from the changed fields, so the table rows match before
    // duplication.
    if (auto* p = dynamic_cast<TPort*>(src)) p->UpdateStatusTable();
    // The changer does not reach table rows, so one ТИ row's gain is set by hand to check that row
    // settings are copied.
    if (TParams* ti = TiTable(*src); ti && ti->Count()) ti->At(0)->gain = 2.5f;
    d.AfterEdit();

    // DuplicateChild appends the copy, so it is found at index `before` once the child count has
    // grown by one.
    const int before = port->node->ChildCount();
    port->DuplicateChild(src);
    d.AfterEdit();
    ASSERT_EQ(port->node->ChildCount(), before + 1);
    TItem* copy = port->node->Child(before)->Item();
    ASSERT_STREQ(copy->ClassName(), src->ClassName());
    EXPECT_TRUE(msgs.errors.empty()) << msgs.errors.front();

    TShown a = Shown(*src), b = Shown(*copy);
    ASSERT_EQ(a.values.size(), b.values.size());
    // Identity values must differ, because a copy with the source's address or place would clash
    // with it. Every other field must match byte for byte.
    for (const auto& [id, value] : a.values) {
      if (a.identity.count(id))
        EXPECT_NE(b.values[id], value) << id << " is the source's own";
      else
        EXPECT_EQ(b.values[id], value) << id;
    }
    if (TParams* ti = TiTable(*src); ti && ti->Count()) {
      ASSERT_NE(TiTable(*copy), nullptr);
      EXPECT_EQ(TiTable(*copy)->At(0)->gain, 2.5f);
    }

    // The two sections' own entries: equal but for the identity keys.
    const std::vector<std::uint8_t> img = t32test::Written(d);
    // FindSectionCode returns 0 when the code is not found. The copy's section is searched for
    // only after the end of the source's section, so the copy must come after the source in the
    // image.
    const std::size_t at = t32test::FindSectionCode(img, src->SectionCode());
    ASSERT_NE(at, 0u);
    const std::size_t atCopy = t32test::FindSectionCode(img, src->SectionCode(), at + t32test::SectionLength(img, at));
    ASSERT_NE(atCopy, 0u);
    auto ea = Entries(img, at), eb = Entries(img, atCopy);
    // Identity keys are gathered from the source's field keys. Those entries are expected to
    // differ and are skipped.
    std::map<int, bool> identityKey;
    for (const auto& [id, key] : a.identity) identityKey[key] = true;
    for (const auto& [key, value] : ea) {
      if (!identityKey.count(key)) {
        // eb[key] adds an empty value when the copy lacks the key, so a missing entry shows up as
        // a mismatch.
        EXPECT_EQ(eb[key], value) << "key " << key;
      }
    }
    // The reverse check: the copy writes no key that the source does not write.
    for (const auto& [key, value] : eb) EXPECT_TRUE(ea.count(key)) << "key " << key;
  }
}
