/*
 * Turns a document's configuration image into JSON and rebuilds the image from that JSON. Export
 * writes the document's records, learns each section class and its keyed settings from the item
 * tree (LearnClasses), then walks the image from TConfig::kDataStart. Each section record becomes
 * an object: "entries" are read by Entry in the form the schema gives, nested sections go under
 * "children", and a body laid out any other way goes as "raw" hex. Import has Writer rebuild the
 * same record layout, writing each section length once its body is known, then hands the image to
 * FinishImage and ParseImage. Several typed forms fall back to hex when their bytes would not come
 * back the same.
 */
#include "project/json.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "model/config.h"
#include "model/cp1251.h"
#include "model/document.h"
#include "model/factory.h"
#include "model/item.h"
#include "model/memstream.h"
#include "model/messages.h"
#include "model/rawsection.h"
#include "project/station_json.h"
#include "snmp/snmprecord.h"

namespace t32 {
namespace {

using nlohmann::ordered_json;

// How an entry reads: the kind its item declares for it (Plain: bytes as hex).
using Kind = TFieldKind;
// One keyed setting: id is the name written to JSON as "id", and kind picks how Entry reads the
// stored bytes.
struct Slot {
  std::string id;
  Kind kind;
};
using Schema = std::map<int, Slot>;  // key -> setting

// Collects the keyed settings of an item with their types.
class TSchemaVisitor : public TFieldVisitor {
 public:
  explicit TSchemaVisitor(Schema& s) : s_(s) {}
  void U8(const TField& f, std::uint8_t&) override { Add(f, Kind::U8); }
  void U16(const TField& f, std::uint16_t&) override { Add(f, Kind::U16); }
  void U32(const TField& f, std::uint32_t&) override { Add(f, Kind::U32); }
  void I32(const TField& f, std::int32_t&) override { Add(f, Kind::I32); }
  void F32(const TField& f, float&) override { Add(f, Kind::F32); }
  void Text(const TField& f, std::string&) override { Add(f, Kind::Text); }
  void Ip(const TField& f, std::uint32_t&) override { Add(f, Kind::Ip); }
  void Bytes(const TField& f, void*, std::size_t) override { Add(f, Kind::Plain); }
  bool Reading() const override { return false; }

 private:
  // The first field seen for a key wins, and negative keys are skipped. A field's declared kind is
  // used unless it is Plain; then the kind of the callback that reported it is used, so a Plain
  // field reported through U16 reads as Kind::U16.
  void Add(const TField& f, Kind k) {
    if (f.key >= 0 && !s_.count(f.key)) s_[f.key] = {f.id, f.kind == Kind::Plain ? k : f.kind};
  }
  Schema& s_;
};

// Entries an item writes by hand only fill keys its fields did not claim; here too the first one
// for a key wins.
void AddSlots(Schema& s, const std::vector<TSlot>& slots) {
  for (const TSlot& x : slots)
    if (!s.count(x.key)) s[x.key] = {x.id, x.kind};
}

// Section classes are known by parent class and code: one code can name different classes
// under different parents (a workstation under the IP port, a device under a Modbus port).
// Top-level sections have the parent "".
struct Classes {
  // name maps (parent class, section code) to a class; byCode holds every class seen for a code;
  // schema holds the keyed settings of each class name.
  std::map<std::pair<std::string, int>, std::string> name;
  std::map<int, std::set<std::string>> byCode;
  std::map<std::string, Schema> schema;
  // The class of a section under a parent class, or "" when unknown. A code that only one
  // known class uses names that class wherever it stands.
  std::string Find(const std::string& parent, int code) const {
    // An exact (parent, code) match comes first. Otherwise a code is accepted only when exactly
    // one class was ever seen with it: a code used by two classes under an unknown parent gives
    // "", and its entries then go to JSON without ids.
    if (auto it = name.find({parent, code}); it != name.end()) return it->second;
    if (auto it = byCode.find(code); it != byCode.end() && it->second.size() == 1) return *it->second.begin();
    return {};
  }
};

// An item's class, its fields, the entries it writes by hand and the sections nested in its
// own that are no items of the tree.
void Learn(Classes& cl, TItem* item, const std::string& parent) {
  // A negative code means the item writes no section of its own, and a kept raw section names no
  // class of this build, so neither adds anything.
  int code = item->SectionCode();
  // A kept section's code names no class of this build.
  if (code < 0 || dynamic_cast<TRawSection*>(item)) return;
  cl.name[{parent, code}] = item->ClassName();
  cl.byCode[code].insert(item->ClassName());
  // The schema is built once per class name, from the first item of that class; later items of the
  // class only register their (parent, code) names.
  if (cl.schema.count(item->ClassName())) return;
  Schema& schema = cl.schema[item->ClassName()];
  TSchemaVisitor v(schema);
  item->Fields(v);
  std::vector<TSlot> slots;
  item->Slots(slots);
  AddSlots(schema, slots);
  std::vector<TInnerSection> inner;
  item->InnerSections(inner);
  // Sections written inside the item's own are registered under the parent their description
  // names, and their entries merge into that class's schema.
  for (const TInnerSection& in : inner) {
    cl.name[{in.parent, in.code}] = in.cls;
    AddSlots(cl.schema[in.cls], in.entries);
  }
}

Classes LearnClasses(TDocument& doc) {
  Classes cl;
  TNode* root = doc.Tree().Root();
  TNode* proc = doc.ProcNode();
  doc.Tree().ForEach([&](TNode* n) {
    if (!n->Item()) return;
    // Root and processor children are written at the top level; others inside the section of
    // their nearest ancestor that writes one.
    std::string parent;
    // Root nodes, children of the root and children of the processor node keep parent "". Every
    // other node takes the class of its nearest ancestor whose item writes a section; when no
    // ancestor does, the parent also stays "".
    if (n != root && n->Parent() != root && n->Parent() != proc)
      for (TNode* a = n->Parent(); a; a = a->Parent())
        if (a->Item() && a->Item()->SectionCode() >= 0) {
          parent = a->Item()->ClassName();
          break;
        }
    Learn(cl, n->Item(), parent);
  });
  return cl;
}

// Little-endian value of n bytes, n at most 4: {0x34, 0x12} gives 0x1234.
std::uint32_t Le(const std::uint8_t* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint32_t(p[i]) << (8 * i);
  return v;
}

// The text of OctetsToHexText with its final character removed; an empty result stays empty.
std::string Hex(const std::uint8_t* p, std::size_t n) {
  std::string s = OctetsToHexText(p, n);
  if (!s.empty()) s.pop_back();
  return s;
}

// A 65-byte text field that decodes and encodes back to the same bytes.
bool CleanText(const std::uint8_t* p) {
  // Byte 0 is the text length, at most 64; every byte after the text up to byte 64 must be zero.
  // With p[0] = 3, bytes 4 to 64 must all be zero.
  if (p[0] > 64) return false;
  for (std::size_t i = 1 + p[0]; i < 65; ++i)
    if (p[i]) return false;
  return true;
}

// "1.3.6.1" -> arcs; false for anything but decimal arcs joined by single dots. "" is the
// identifier of no octets (a tag whose identifier has one arc is stored so).
bool OidFromText(const std::string& t, snmp::TSnmpOid& oid) {
  // The loop runs one step past the end so that the end closes the last arc the way a dot does.
  // "1.3" appends 1 at the dot and 3 at the end. "1..3", ".1" and "1." fail on an empty arc.
  oid = snmp::TSnmpOid();
  if (t.empty()) return true;
  std::uint64_t arc = 0;
  bool digit = false;
  for (std::size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '.') {
      if (!digit || arc > 0xFFFFFFFFu || !oid.Append(static_cast<std::uint32_t>(arc))) return false;
      arc = 0;
      digit = false;
    } else if (t[i] >= '0' && t[i] <= '9') {
      arc = arc * 10 + static_cast<unsigned>(t[i] - '0');
      // Checked after each digit, so the accumulator can never overflow its 64 bits before the arc
      // is refused.
      if (arc > 0xFFFFFFFFu) return false;
      digit = true;
    } else {
      return false;
    }
  }
  return true;
}

// The agent record written back from its parts; the JSON form is used only when this gives
// the very same bytes (otherwise the record stays hex and nothing is lost).
bool SnmpAgentBytes(const snmp::TSNMP_device& d, std::vector<std::uint8_t>& out) {
  // The buffer allows a fixed 16 bytes plus, for each tag, 2 bytes, its name and its identifier
  // length. It is then cut down to what SaveTo really wrote.
  std::size_t need = 16;
  for (const auto& t : d.Tags.Items) need += 2 + t->Name.size() + t->OidLength;
  out.assign(need, 0);
  TMemStream s(out.data(), out.size());
  if (!d.SaveTo(s)) return false;
  out.resize(static_cast<std::size_t>(s.MemPos()));
  return true;
}

// Fails, leaving e untouched, when the record does not load, when a tag name does not come back
// unchanged through UTF-8 and cp1251, when an identifier does not read, or when writing the parts
// back does not give exactly the n input bytes.
bool SnmpAgentToJson(const std::uint8_t* v, std::size_t n, ordered_json& e) {
  snmp::TSNMP_device d;
  TMemStream s(static_cast<const void*>(v), n);
  if (!d.LoadFrom(s)) return false;
  ordered_json a;
  // Written only when a byte is nonzero; import leaves these bytes as a fresh record has them when
  // "reserved" is absent.
  if (d.Reserved[0] || d.Reserved[1]) a["reserved"] = {d.Reserved[0], d.Reserved[1]};  // only when set
  a["address"] = OctetsToIpText(d.Address);
  a["port"] = d.Port;
  a["extraWords"] = {d.ExtraWord1, d.ExtraWord2};
  ordered_json tags = ordered_json::array();
  for (const auto& t : d.Tags.Items) {
    snmp::TSnmpOid oid;
    bool lossless = false;
    std::string utf8 = Cp1251ToUtf8(t->Name);
    if (Utf8ToCp1251(utf8, &lossless) != t->Name || !lossless || !t->GetOid(oid)) return false;
    tags.push_back({{"name", utf8}, {"oid", snmp::SnmpOidToString(oid)}});
  }
  a["tags"] = tags;
  std::vector<std::uint8_t> again;
  if (!SnmpAgentBytes(d, again) || again.size() != n || std::memcmp(again.data(), v, n) != 0) return false;
  e["agent"] = a;
  return true;
}

// Builds one entry object: "key", the schema's "id" when known, and a value whose member name says
// its kind. Any entry whose width does not fit its kind goes as "hex".
ordered_json Entry(int key, const std::uint8_t* v, std::size_t n, const Schema* schema) {
  ordered_json e;
  e["key"] = key;
  const Slot* slot = nullptr;
  if (schema)
    if (auto it = schema->find(key); it != schema->end()) slot = &it->second;
  static const Slot kVersion{"layoutVersion", Kind::U8};
  // Key 48 is read as "layoutVersion" (one byte) when the class's schema does not name it.
  if (!slot && key == 48) slot = &kVersion;
  if (slot) e["id"] = slot->id;
  Kind k = slot ? slot->kind : Kind::Plain;
  // The width the kind expects. List kinds accept n rounded down to whole elements, so a partial
  // trailing element makes n differ and the entry falls back to Plain: a U16List of 5 bytes
  // expects 4. Texts expects n only for a nonzero multiple of 65 (n = 100 expects 101). U32, I32,
  // F32 and Ip expect 4.
  std::size_t want = k == Kind::U8 ? 1 : k == Kind::U16 ? 2 : (k == Kind::Text || k == Kind::Plain || k == Kind::U8List || k == Kind::SnmpAgent || k == Kind::Station) ? n
                     : k == Kind::U16List ? n - n % 2 : k == Kind::F32List ? n - n % 4
                     : k == Kind::Blocks ? n - n % 4 : k == Kind::TiBlocks ? n - n % 5
                     : k == Kind::Pairs ? n - n % 2 : k == Kind::Triples ? n - n % 3
                     : k == Kind::Texts ? (n && n % 65 == 0 ? n : n + 1) : 4;
  // This check also keeps every read below within the n bytes given.
  if (n != want) k = Kind::Plain;  // stored width differs from the class's: keep the bytes
  switch (k) {
    case Kind::U8: e["u8"] = v[0]; break;
    case Kind::U16: e["u16"] = Le(v, 2); break;
    case Kind::U32: e["u32"] = Le(v, 4); break;
    case Kind::I32: e["i32"] = static_cast<std::int32_t>(Le(v, 4)); break;
    case Kind::F32: {
      float f;
      std::memcpy(&f, v, 4);
      // Fails only for NaN.
      if (f == f) {
        e["f32"] = f;
        break;
      }
      e["hex"] = Hex(v, n);  // NaN has no JSON number
      break;
    }
    case Kind::Ip: e["ip"] = U32ToIpText(Le(v, 4)); break;
    case Kind::SnmpAgent:
      if (!SnmpAgentToJson(v, n, e)) e["hex"] = Hex(v, n);
      break;
    case Kind::Station: {
      // A damaged station (one that does not read, or would not come back the same) stays hex.
      ordered_json st;
      if (StationBlockToJson(v, n, st)) e["station"] = std::move(st);
      else e["hex"] = Hex(v, n);
      break;
    }
    case Kind::U8List: {
      ordered_json list = ordered_json::array();
      for (std::size_t i = 0; i < n; ++i) list.push_back(v[i]);
      e["u8s"] = list;
      break;
    }
    case Kind::U16List: {
      ordered_json list = ordered_json::array();
      for (std::size_t i = 0; i < n; i += 2) list.push_back(Le(v + i, 2));
      e["u16s"] = list;
      break;
    }
    case Kind::F32List: {
      ordered_json list = ordered_json::array();
      bool numbers = true;
      for (std::size_t i = 0; i < n && numbers; i += 4) {
        float f;
        std::memcpy(&f, v + i, 4);
        // f - f is NaN for an infinity, and NaN compares unequal to 0; a NaN fails both tests.
        if (f != f || f - f != 0) numbers = false;  // NaN and infinities have no JSON number
        else list.push_back(f);
      }
      if (numbers) e["f32s"] = list;
      else e["hex"] = Hex(v, n);
      break;
    }
    case Kind::Blocks:
    case Kind::TiBlocks: {
      const bool ti = k == Kind::TiBlocks;
      ordered_json list = ordered_json::array();
      // A block is function, address low byte, address high byte and count; TiBlocks puts a type
      // byte in front. Bytes 03 10 00 0A give function 3, address "$0010" and count 10.
      for (std::size_t i = 0; i < n; i += ti ? 5 : 4) {
        const std::uint8_t* b = v + i;
        ordered_json j;
        if (ti) j["type"] = *b++;
        char addr[8];
        // Eight bytes hold "$", four hex digits and the terminator, since the address is at most
        // 0xFFFF.
        std::snprintf(addr, sizeof addr, "$%04X", static_cast<unsigned>(Le(b + 1, 2)));
        j["function"] = b[0];
        j["address"] = addr;
        j["count"] = b[3];
        list.push_back(j);
      }
      e["blocks"] = list;
      break;
    }
    case Kind::Pairs:
    case Kind::Triples: {
      const std::size_t w = k == Kind::Pairs ? 2 : 3;
      if (n % w) {
        e["hex"] = Hex(v, n);
        break;
      }
      ordered_json list = ordered_json::array();
      for (std::size_t i = 0; i < n; i += w) {
        ordered_json one = ordered_json::array();
        for (std::size_t j = 0; j < w; ++j) one.push_back(v[i + j]);
        list.push_back(one);
      }
      e["entries"] = list;
      break;
    }
    // A Text reads as text only at exactly 65 clean bytes; any other width goes as hex.
    case Kind::Text:
      if (n == 65 && CleanText(v)) e["text"] = TConfig::DecodeText(v, 65);
      else e["hex"] = Hex(v, n);
      break;
    case Kind::Texts:
    case Kind::Plain: {
      // Name lists (65 bytes a name) read as lists of texts when every name is clean.
      bool names = k == Kind::Texts;
      // A Plain entry skips this loop and always goes as hex. A Texts entry is a list only when
      // every 65-byte name passes CleanText.
      for (std::size_t i = 0; names && i < n; i += 65) names = CleanText(v + i);
      if (names) {
        ordered_json list = ordered_json::array();
        for (std::size_t i = 0; i < n; i += 65) list.push_back(TConfig::DecodeText(v + i, 65));
        e["texts"] = list;
      } else {
        e["hex"] = Hex(v, n);
      }
      break;
    }
  }
  return e;
}

// Walks the long records of one section at `at` (its record) into JSON.
ordered_json Section(const std::vector<std::uint8_t>& img, std::size_t at, std::size_t end, const Classes& cl,
                     int depth, const std::string& parent) {
  ordered_json s;
  int code = static_cast<int>(Le(img.data() + at + 2, 2));
  std::size_t len = Le(img.data() + at + 4, 4);
  s["section"] = code;
  std::string cls = cl.Find(parent, code);
  if (!cls.empty()) s["class"] = cls;
  const Schema* schema = nullptr;
  if (auto it = cl.schema.find(cls); !cls.empty() && it != cl.schema.end()) schema = &it->second;
  ordered_json entries = ordered_json::array(), children = ordered_json::array();
  std::size_t p = at + 8, stop = std::min(end, at + len);
  // The value of the last "stationLength" entry read in this section, or -1 when there is none.
  long long stationLength = -1;
  // Entries first, then nested sections, and nothing else: what the items write. A section
  // laid out otherwise (one this version keeps without reading it) goes as its bytes.
  while (p + 8 <= stop) {
    std::uint16_t type = static_cast<std::uint16_t>(Le(img.data() + p, 2));
    std::size_t rlen = Le(img.data() + p + 4, 4);
    // A record shorter than its own head, or one running past stop, ends the walk early; p then
    // differs from stop and the section goes as raw.
    if (rlen < 8 || p + rlen > stop) break;
    // An entry after a nested section breaks the entries-then-children order and also ends the
    // walk, so the section goes as raw.
    if (type == 0xFFF2 && children.empty()) {
      ordered_json e = Entry(static_cast<int>(Le(img.data() + p + 2, 2)), img.data() + p + 8, rlen - 8, schema);
      if (e.value("id", "") == "stationLength" && e.contains("u32")) stationLength = e["u32"].get<long long>();
      // Import writes the length of a station given by its parts; a length that disagreed with
      // the block (a damaged device keeps both as they were) must come back as it was.
      if (e.contains("station") && stationLength != static_cast<long long>(rlen - 8)) {
        e.erase("station");
        e["hex"] = Hex(img.data() + p + 8, rlen - 8);
      }
      entries.push_back(std::move(e));
    } else if (type == 0xFFF1 && depth < 64)
      children.push_back(Section(img, p, stop, cl, depth + 1, cls));
    else
      break;
    p += rlen;
  }
  // The raw body spans everything from after the head to stop, so entries and children read before
  // the stop are dropped in favour of the bytes.
  if (p != stop) {
    s["raw"] = Hex(img.data() + at + 8, stop - at - 8);
    return s;
  }
  s["entries"] = entries;
  if (!children.empty()) s["children"] = children;
  return s;
}

// --- import ------------------------------------------------------------------------------
struct Writer {
  // out is the image being built; error holds the last message; valueAt is appended to the entry's
  // path in that message.
  std::vector<std::uint8_t> out;
  std::string error;
  // Where the value being read stands, as a JSON pointer: the section's, and inside an
  // entry the text's place. Messages name it so a value can be found in a large file.
  std::string where;
  std::string valueAt;
  void U16(std::uint16_t v) { out.push_back(v & 0xFF); out.push_back(v >> 8); }
  void U32(std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i))); }
  // Overwrites 4 bytes already written in out; used for lengths that are only known after the
  // bytes they cover.
  void Patch(std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i)); }

  // Spaces are skipped anywhere, even between the two digits of a byte, so "A B" gives 0xAB. Any
  // other character, or an odd count of digits, fails with a message.
  bool FromHex(const std::string& s, std::vector<std::uint8_t>& v) {
    v.clear();
    int nib = -1;
    for (char ch : s) {
      int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
      if (d < 0) {
        if (ch == ' ') continue;
        error = "неверная шестнадцатеричная строка \"" + s + "\"";
        return false;
      }
      if (nib < 0) nib = d;
      else {
        v.push_back(static_cast<std::uint8_t>(nib * 16 + d));
        nib = -1;
      }
    }
    if (nib >= 0) {
      error = "нечётное число цифр в \"" + s + "\"";
      return false;
    }
    return true;
  }

  // `where`: the text's place inside its entry ("/text", "/texts/3"), for the message.
  bool TextField(const ordered_json& t, std::vector<std::uint8_t>& v, const std::string& where) {
    valueAt = where;
    if (!t.is_string()) {
      error = "текст должен быть строкой";
      return false;
    }
    std::string s = t.get<std::string>();
    if (!FitsCp1251(s)) {
      // Named one by one: the controller keeps texts in cp1251, anything else would be "?".
      const std::string bad = CharsOutsideCp1251(s);
      error = "в тексте \"" + s + "\" символы «" + bad + "», которых нет в кодировке cp1251 контроллера";
      return false;
    }
    if (Utf8Length(s) > 64) {
      error = "текст \"" + s + "\" длиннее 64 символов";
      return false;
    }
    std::uint8_t f[65];
    TConfig::EncodeText(s, f);
    v.insert(v.end(), f, f + 65);
    return true;
  }

  // An SNMP agent record from its JSON form: address, port, the two words and the tags.
  bool SnmpAgent(const ordered_json& a, std::vector<std::uint8_t>& v) {
    snmp::TSNMP_device d;
    bool ok = a.is_object() && a.contains("address") && a["address"].is_string() &&
              IpTextToOctets(a["address"].get<std::string>(), d.Address);
    auto word = [&](const ordered_json& j, std::uint16_t& w) {
      // Only unsigned JSON integers up to 65535 are accepted; negative numbers and fractions are
      // refused.
      if (!j.is_number_unsigned() || j.get<std::uint64_t>() > 65535) return false;
      w = static_cast<std::uint16_t>(j.get<std::uint64_t>());
      return true;
    };
    ok = ok && a.contains("port") && word(a["port"], d.Port) && a.contains("extraWords") && a["extraWords"].is_array() &&
         a["extraWords"].size() == 2 && word(a["extraWords"][0], d.ExtraWord1) && word(a["extraWords"][1], d.ExtraWord2) &&
         a.contains("tags") && a["tags"].is_array();
    if (!ok) {
      error = "запись агента SNMP: нужны \"address\", \"port\", \"extraWords\" и \"tags\"";
      return false;
    }
    if (a.contains("reserved")) {
      const auto& r = a["reserved"];
      bool good = r.is_array() && r.size() == 2;
      for (std::size_t i = 0; good && i < 2; ++i) {
        good = r[i].is_number_unsigned() && r[i].get<std::uint64_t>() <= 255;
        if (good) d.Reserved[i] = static_cast<std::uint8_t>(r[i].get<std::uint64_t>());
      }
      if (!good) {
        error = "запись агента SNMP: \"reserved\" — два байта";
        return false;
      }
    }
    for (const auto& t : a["tags"]) {
      if (!t.is_object() || !t.contains("name") || !t["name"].is_string() || !t.contains("oid") || !t["oid"].is_string()) {
        error = "тег SNMP: нужны \"name\" и \"oid\"";
        return false;
      }
      std::string name = t["name"].get<std::string>();
      bool lossless = false;
      std::string cp = Utf8ToCp1251(name, &lossless);
      snmp::TSnmpOid oid;
      if (!lossless || cp.size() > snmp::TSNMP_Tag::kMaxName) {
        error = "имя тега SNMP \"" + name + "\" длиннее 63 символов или не помещается в кодировку cp1251";
        return false;
      }
      // The tag is added before its identifier is checked; a bad identifier fails the whole
      // record, so the half-made tag is never written.
      snmp::TSNMP_Tag& tag = d.Tags.Add();
      tag.Name = cp;
      if (!OidFromText(t["oid"].get<std::string>(), oid) || !tag.SetOid(oid)) {
        error = "неверный OID тега " + name + ": " + t["oid"].dump();
        return false;
      }
    }
    std::vector<std::uint8_t> bytes;
    if (!SnmpAgentBytes(d, bytes)) {
      error = "запись агента SNMP не записывается";
      return false;
    }
    v.insert(v.end(), bytes.begin(), bytes.end());
    return true;
  }

  // Polling blocks: {"type"?, "function", "address": "$hex", "count"}; a list mixing blocks with
  // and without a type is refused, since the device reads them at one width.
  bool BlockList(const ordered_json& list, std::vector<std::uint8_t>& v) {
    if (!list.is_array()) {
      error = "\"blocks\" должен быть списком";
      return false;
    }
    const bool ti = !list.empty() && list[0].is_object() && list[0].contains("type");
    for (const auto& b : list) {
      if (!b.is_object() || b.contains("type") != ti) {
        error = "неверный блок опроса: " + b.dump();
        return false;
      }
      auto byte = [&](const char* k) -> int {
        // Returns -1 for a missing, non-integer, negative or over-255 value, and the check below
        // refuses the block.
        if (!b.contains(k) || !b[k].is_number_unsigned() || b[k].get<unsigned long long>() > 255) return -1;
        return static_cast<int>(b[k].get<unsigned>());
      };
      int type = ti ? byte("type") : 0, function = byte("function"), count = byte("count");
      long address = -1;
      if (b.contains("address") && b["address"].is_string()) {
        std::string a = b["address"].get<std::string>();
        // "$" and one to four hex digits, so the address is at most 0xFFFF; "$10000" is refused.
        bool ok = a.size() >= 2 && a.size() <= 5 && a[0] == '$';
        unsigned long x = 0;
        for (std::size_t i = 1; ok && i < a.size(); ++i) {
          char ch = a[i];
          int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
          ok = d >= 0;
          // A bad digit adds 0 here, but ok is already false, which ends the loop and leaves
          // address at -1.
          x = x * 16 + static_cast<unsigned long>(d < 0 ? 0 : d);
        }
        if (ok) address = static_cast<long>(x);
      }
      if (type < 0 || function < 0 || count < 0 || address < 0) {
        error = "неверный блок опроса: " + b.dump();
        return false;
      }
      if (ti) v.push_back(static_cast<std::uint8_t>(type));
      v.push_back(static_cast<std::uint8_t>(function));
      v.push_back(static_cast<std::uint8_t>(address & 0xFF));
      v.push_back(static_cast<std::uint8_t>(address >> 8));
      v.push_back(static_cast<std::uint8_t>(count));
    }
    return true;
  }

  // The first value member found, in the order tested below, decides the bytes; any other value
  // members in the entry are ignored.
  bool EntryValue(const ordered_json& e, std::vector<std::uint8_t>& v) {
    auto num = [&](const char* k, double lo, double hi, std::size_t width) {
      const auto& j = e[k];
      if (!j.is_number()) {
        error = std::string("значение \"") + k + "\" должно быть числом";
        return false;
      }
      double d = j.get<double>();
      // The number must be whole and in range: u16 70000 and 3.5 are refused. i32 -1 passes
      // through long long and is written as FF FF FF FF.
      if (d < lo || d > hi || d != static_cast<double>(static_cast<long long>(d))) {
        error = std::string("значение \"") + k + "\" вне диапазона: " + j.dump();
        return false;
      }
      std::uint32_t u = static_cast<std::uint32_t>(static_cast<long long>(d));
      for (std::size_t i = 0; i < width; ++i) v.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
      return true;
    };
    if (e.contains("u8")) return num("u8", 0, 255, 1);
    if (e.contains("u16")) return num("u16", 0, 65535, 2);
    if (e.contains("u32")) return num("u32", 0, 4294967295.0, 4);
    if (e.contains("i32")) return num("i32", -2147483648.0, 2147483647.0, 4);
    if (e.contains("f32")) {
      if (!e["f32"].is_number()) {
        error = "значение \"f32\" должно быть числом";
        return false;
      }
      // The JSON number is rounded to a float before its 4 bytes are written.
      float f = e["f32"].get<float>();
      std::uint8_t b[4];
      std::memcpy(b, &f, 4);
      v.insert(v.end(), b, b + 4);
      return true;
    }
    if (e.contains("ip")) {
      bool ok = e["ip"].is_string();
      std::uint32_t ip = ok ? IpTextToU32(e["ip"].get<std::string>(), &ok) : 0;
      if (!ok) {
        error = "неверный IP-адрес " + e["ip"].dump();
        return false;
      }
      for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(ip >> (8 * i)));
      return true;
    }
    auto list = [&](const char* k, double lo, double hi, std::size_t width) {
      if (!e[k].is_array()) {
        error = std::string("\"") + k + "\" должен быть списком";
        return false;
      }
      for (const auto& j : e[k]) {
        if (!j.is_number()) {
          error = std::string("в \"") + k + "\" не число: " + j.dump();
          return false;
        }
        double d = j.get<double>();
        // Floats take no range check, so the lo and hi given for "f32s" are unused.
        if (width == 4) {
          float f = j.get<float>();
          std::uint8_t b[4];
          std::memcpy(b, &f, 4);
          v.insert(v.end(), b, b + 4);
          continue;
        }
        if (d < lo || d > hi || d != static_cast<double>(static_cast<long long>(d))) {
          error = std::string("в \"") + k + "\" значение вне диапазона: " + j.dump();
          return false;
        }
        std::uint32_t u = static_cast<std::uint32_t>(static_cast<long long>(d));
        for (std::size_t i = 0; i < width; ++i) v.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
      }
      return true;
    };
    if (e.contains("u8s")) return list("u8s", 0, 255, 1);
    if (e.contains("u16s")) return list("u16s", 0, 65535, 2);
    if (e.contains("f32s")) return list("f32s", 0, 0, 4);
    if (e.contains("text")) return TextField(e["text"], v, "/text");
    if (e.contains("blocks")) return BlockList(e["blocks"], v);
    // A non-array is walked as an empty list, then refused below.
    if (e.contains("entries")) {
      // Address entries: lists of two or three bytes, all of one length.
      const auto& list = e["entries"];
      std::size_t width = 0;
      for (const auto& one : list.is_array() ? list : ordered_json::array()) {
        // The first pair or triple fixes the width, and every later one must match it; each
        // element must be a byte.
        bool ok = one.is_array() && (one.size() == 2 || one.size() == 3) && (!width || one.size() == width);
        for (std::size_t j = 0; ok && j < one.size(); ++j)
          ok = one[j].is_number_unsigned() && one[j].get<unsigned long long>() <= 255;
        if (!ok) {
          error = "неверная запись таблицы адресации: " + one.dump();
          return false;
        }
        width = one.size();
        for (const auto& x : one) v.push_back(static_cast<std::uint8_t>(x.get<unsigned>()));
      }
      if (!list.is_array()) {
        error = "\"entries\" должен быть списком";
        return false;
      }
      return true;
    }
    if (e.contains("texts")) {
      if (!e["texts"].is_array()) {
        error = "\"texts\" должен быть списком";
        return false;
      }
      std::size_t k = 0;
      for (const auto& t : e["texts"])
        if (!TextField(t, v, "/texts/" + std::to_string(k++))) return false;
      return true;
    }
    // A "hex" that is not a string is passed over, and the members below are tried in its place.
    if (e.contains("hex") && e["hex"].is_string()) return FromHex(e["hex"].get<std::string>(), v);
    if (e.contains("agent")) {
      valueAt = "/agent";
      return SnmpAgent(e["agent"], v);
    }
    if (e.contains("station")) {
      std::vector<std::uint8_t> bytes;
      valueAt = "/station";
      if (!StationBlockFromJson(e["station"], bytes, &error)) return false;
      v.insert(v.end(), bytes.begin(), bytes.end());
      return true;
    }
    error = "у записи нет значения";
    return false;
  }

  // An agent record given as bytes must be one the agent reads whole and writes back the same,
  // with the length entry before it agreeing: the agent would otherwise drop what does not
  // read, and the import would say nothing.
  bool AgentRecordWhole(const ordered_json& s, const ordered_json& e, const std::vector<std::uint8_t>& v,
                        std::size_t recordLengthAt) {
    if (s["section"] != 232 || e["key"] != 102 || !e.contains("hex")) return true;
    snmp::TSNMP_device d;
    TMemStream in(static_cast<const void*>(v.data()), v.size());
    std::vector<std::uint8_t> again;
    if (!d.LoadFrom(in) || static_cast<std::size_t>(in.MemPos()) != v.size() || !SnmpAgentBytes(d, again) || again != v) {
      error = "запись агента SNMP повреждена: она не читается до конца или за ней лишние байты";
      return false;
    }
    if (recordLengthAt && Le(out.data() + recordLengthAt, 4) != v.size()) {
      error = "длина записи агента SNMP (" + std::to_string(Le(out.data() + recordLengthAt, 4)) + ") не равна её размеру (" +
              std::to_string(v.size()) + ")";
      return false;
    }
    return true;
  }

  // The head goes out with length 0, and the length is written in at the end to cover the head,
  // the entries and every child. A section with one 4-byte entry ends at 8 + 12 = 20.
  bool Section(const ordered_json& s, int depth) {
    if (depth > 64 || !s.is_object() || !s.contains("section") || !s["section"].is_number_unsigned() ||
        s["section"].get<unsigned>() > 0xFFFF) {
      error = "раздел без верного кода \"section\"";
      return false;
    }
    std::size_t at = out.size();
    U16(0xFFF1);
    U16(static_cast<std::uint16_t>(s["section"].get<unsigned>()));
    U32(0);
    if (s.contains("raw")) {
      // A section kept as it stood: its bytes after the head, as they were.
      std::vector<std::uint8_t> body;
      if (!s["raw"].is_string() || !FromHex(s["raw"].get<std::string>(), body)) {
        if (error.empty()) error = "\"raw\" должен быть шестнадцатеричной строкой";
        error = "раздел " + s["section"].dump() + ": " + error;
        return false;
      }
      out.insert(out.end(), body.begin(), body.end());
      // The size is checked after every append, so an oversized file fails before the whole input
      // is read.
      if (out.size() > TConfig::kMaxImage) {
        error = "конфигурация слишком велика";
        return false;
      }
      Patch(at + 4, static_cast<std::uint32_t>(out.size() - at));
      return true;
    }
    if (s.contains("entries")) {
      if (!s["entries"].is_array()) {
        error = "\"entries\" должен быть списком";
        return false;
      }
      // An agent record or a station given by its parts may have changed size: its length
      // entry follows.
      std::size_t recordLengthAt = 0;
      const std::string sectionAt = where;
      std::size_t index = 0;
      for (const auto& e : s["entries"]) {
        const std::string entryAt = sectionAt + "/entries/" + std::to_string(index++);
        valueAt.clear();
        if (!e.is_object() || !e.contains("key") || !e["key"].is_number_unsigned() || e["key"].get<unsigned>() > 0xFFFF) {
          error = "запись без верного ключа \"key\"";
          return false;
        }
        std::vector<std::uint8_t> v;
        if (!EntryValue(e, v) || !AgentRecordWhole(s, e, v, recordLengthAt)) {
          // Entry failures are prefixed with the section code, the key and the JSON pointer of the
          // entry (plus valueAt inside it), so a bad value can be found in a large file.
          error = "раздел " + s["section"].dump() + ", ключ " + e["key"].dump() + " (" + entryAt + valueAt + "): " +
                  error;
          return false;
        }
        U16(0xFFF2);
        U16(static_cast<std::uint16_t>(e["key"].get<unsigned>()));
        U32(static_cast<std::uint32_t>(v.size() + 8));
        // Points at the value bytes just after this entry's head: that is where out ends before
        // the value is inserted.
        if (e.contains("id") && (e["id"] == "recordLength" || e["id"] == "stationLength") && v.size() == 4)
          recordLengthAt = out.size();
        // An agent or station given by its parts can change size, so the latest length entry
        // before it is rewritten to match. The length entry must therefore come first; export
        // keeps a station as hex when the two disagree, so this never changes a round trip.
        if ((e.contains("agent") || e.contains("station")) && recordLengthAt)
          Patch(recordLengthAt, static_cast<std::uint32_t>(v.size()));
        out.insert(out.end(), v.begin(), v.end());
        if (out.size() > TConfig::kMaxImage) {
          error = "конфигурация слишком велика";
          return false;
        }
      }
    }
    if (s.contains("children")) {
      if (!s["children"].is_array()) {
        error = "\"children\" должен быть списком";
        return false;
      }
      const std::string sectionAt = where;
      std::size_t index = 0;
      for (const auto& c : s["children"]) {
        where = sectionAt + "/children/" + std::to_string(index++);
        if (!Section(c, depth + 1)) return false;
      }
      where = sectionAt;
    }
    Patch(at + 4, static_cast<std::uint32_t>(out.size() - at));
    return true;
  }
};

}  // namespace

// Records are written in the CPU-927 extended format only for that processor; afterwards
// extendedFormat is left true whatever it was before. Any refusal from the configuration is shown
// and gives an empty result.
std::string ExportJson(TDocument& doc, TCpu cpu) {
  doc.extendedFormat = cpu == TCpu::Cpu927;
  std::int32_t end = doc.WriteRecords();
  doc.extendedFormat = true;
  if (!doc.Config().Refusals().empty()) {
    for (const std::string& r : doc.Config().Refusals()) doc.Messages().ShowError(r);
    return {};
  }
  Classes cl = LearnClasses(doc);
  const auto& img = doc.Config().Image();
  ordered_json root;
  root["format"] = "tavrik32-config";
  root["version"] = 1;
  root["cpu"] = CpuCaption(cpu);
  ordered_json sections = ordered_json::array();
  std::size_t p = TConfig::kDataStart;
  // Top-level sections follow one another from kDataStart to the end WriteRecords returned; a bad
  // length stops the walk, and anything after it is not exported.
  while (p + 8 <= static_cast<std::size_t>(end)) {
    std::size_t len = Le(img.data() + p + 4, 4);
    if (len < 8 || p + len > static_cast<std::size_t>(end)) break;
    sections.push_back(Section(img, p, static_cast<std::size_t>(end), cl, 0, std::string()));
    p += len;
  }
  root["sections"] = sections;
  // Two-space indentation with a final newline.
  return root.dump(2) + "\n";
}

bool ImportJson(TDocument& doc, const std::string& text, TCpu* cpu, std::string* error) {
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  // Parsed without exceptions: bad JSON comes back discarded and is refused just below.
  ordered_json root = ordered_json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return fail("Файл не является JSON-описанием конфигурации");
  if (!root.contains("format") || root["format"] != "tavrik32-config")
    return fail("Нет признака \"format\": \"tavrik32-config\"");
  // A file without "cpu" is read as CPU-927.
  TCpu c = TCpu::Cpu927;
  if (root.contains("cpu")) {
    if (root["cpu"] == "CPU-927") c = TCpu::Cpu927;
    else if (root["cpu"] == "CPU-6358, CPC108") c = TCpu::Cpu6358;
    else return fail("Неизвестный тип процессора " + root["cpu"].dump());
  }
  if (!root.contains("sections") || !root["sections"].is_array()) return fail("Нет списка \"sections\"");
  Writer w;
  // Zero bytes up to kDataStart, so the first section starts where export began its walk.
  w.out.assign(TConfig::kDataStart, 0);
  std::size_t index = 0;
  for (const auto& s : root["sections"]) {
    w.where = "/sections/" + std::to_string(index++);
    if (!w.Section(s, 0)) return fail("Ошибка в описании: " + w.error);
  }
  std::vector<std::uint8_t> img = std::move(w.out);
  TBuildOptions opt;
  opt.cpu = c;
  opt.fileName = "json";
  std::string err;
  // FinishImage completes the rebuilt image for the chosen processor, and ParseImage loads it into
  // the document. *cpu is set only after both succeed, from the processor ParseImage reports.
  if (!FinishImage(img, img.size(), opt, &err)) return fail(err);
  TCpu parsed = c;
  if (!ParseImage(doc, std::move(img), false, &parsed, "JSON")) return fail("Конфигурация из JSON не прочитана");
  if (cpu) *cpu = parsed;
  return true;
}

}  // namespace t32
