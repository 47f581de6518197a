// One declarative list of an item's settings feeds the image writer and reader, the text dump
// and the JSON export: an item's Fields() names each setting once, in the order the controller
// expects the entries, with its image key (or -1 for settings that are not written).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace t32 {

// How the bytes of an entry read in the JSON form. Plain settings take the kind of the
// visitor call that names them; byte blocks say what they hold.
enum class TFieldKind : std::uint8_t {
  Plain,      // as the visitor call says (Bytes: hex)
  U8, U16, U32, I32, F32, Text, Ip,
  U8List, U16List, F32List,
  Texts,      // names of 65 bytes each
  Blocks,     // polling blocks: function, address, count (4 bytes)
  TiBlocks,   // ТИ polling blocks: value type first (5 bytes)
  Pairs,      // address entries of two bytes
  Triples,    // address entries of three bytes
  SnmpAgent,  // an SNMP agent record
  Station,    // an IEC 104 station block
};

struct TField {
  const char* id;       // stable identifier (dump, JSON)
  int key = -1;         // image entry key, -1 when the setting is not written as an entry
  double min = 0;       // editor range (documentation for dumps and forms)
  double max = 0;
  // False when the entry is left out of this item's image: a setting the controller only
  // takes in some cases (a password only when one is set, a retransmission flag only for a
  // retransmitting port). Readers, the dump and the JSON form still know it.
  bool written = true;
  TFieldKind kind = TFieldKind::Plain;
  const char* caption = nullptr;  // the editor's label, when the form shows it
  const char* unit = nullptr;
  // What makes this item this one and not its copy (its address, its place): "Дублировать"
  // leaves it at the new item's own value and copies every other field.
  bool identity = false;
  // The names of the values min, min + 1, ... as a chooser offers them, separated by '|'.
  const char* values = nullptr;
  // The editor shows value / scale (periods kept in ms and entered in minutes: 60000).
  std::uint32_t scale = 1;
};

// An entry an item writes by hand rather than through Fields(): counts worked out while
// writing, per-row arrays of tables, records with their own coding. Each item declares these
// in one place (TItem::Slots), so the JSON form names them and the field checker knows them.
struct TSlot {
  int key;
  const char* id;
  TFieldKind kind;
};

// A section nested in an item's own that is no item of the tree (the logic diagram's tasks,
// lines, shunts and contacts): its class under its parent class, and its entries.
struct TInnerSection {
  const char* parent;
  int code;
  const char* cls;
  std::vector<TSlot> entries;
};

class TFieldVisitor {
 public:
  virtual ~TFieldVisitor() = default;
  virtual void U8(const TField& f, std::uint8_t& v) = 0;
  virtual void U16(const TField& f, std::uint16_t& v) = 0;
  // A signed 16-bit setting: two bytes like U16, shown with its sign where it is shown.
  virtual void I16(const TField& f, std::int16_t& v) {
    std::uint16_t u = static_cast<std::uint16_t>(v);
    U16(f, u);
    if (Reading()) v = static_cast<std::int16_t>(u);
  }
  virtual void U32(const TField& f, std::uint32_t& v) = 0;
  virtual void I32(const TField& f, std::int32_t& v) = 0;
  virtual void F32(const TField& f, float& v) = 0;
  // Text of up to 64 characters, 65 bytes in the image.
  virtual void Text(const TField& f, std::string& utf8) = 0;
  // IPv4 address held as a number, most significant byte first octet; 4 bytes little-endian.
  virtual void Ip(const TField& f, std::uint32_t& v) = 0;
  // A fixed block of raw bytes (arrays, records).
  virtual void Bytes(const TField& f, void* data, std::size_t size) = 0;
  // True for visitors that read values into the item (image reader, JSON import).
  virtual bool Reading() const = 0;
};

// Visits only the texts an item writes to the file (keyed, written text fields), as the
// writers see them; every other field is passed by.
class TWrittenTextVisitor : public TFieldVisitor {
 public:
  void U8(const TField&, std::uint8_t&) override {}
  void U16(const TField&, std::uint16_t&) override {}
  void U32(const TField&, std::uint32_t&) override {}
  void I32(const TField&, std::int32_t&) override {}
  void F32(const TField&, float&) override {}
  void Ip(const TField&, std::uint32_t&) override {}
  void Bytes(const TField&, void*, std::size_t) override {}
  void Text(const TField& f, std::string& utf8) final {
    if (f.key >= 0 && f.written) WrittenText(f, utf8);
  }
  bool Reading() const override { return false; }

 protected:
  virtual void WrittenText(const TField& f, std::string& utf8) = 0;
};

class TConfig;

// Writes each keyed field as an entry.
class TImageWriter : public TFieldVisitor {
 public:
  explicit TImageWriter(TConfig& c) : c_(c) {}
  void U8(const TField& f, std::uint8_t& v) override;
  void U16(const TField& f, std::uint16_t& v) override;
  void U32(const TField& f, std::uint32_t& v) override;
  void I32(const TField& f, std::int32_t& v) override;
  void F32(const TField& f, float& v) override;
  void Text(const TField& f, std::string& v) override;
  void Ip(const TField& f, std::uint32_t& v) override { U32(f, v); }
  void Bytes(const TField& f, void* data, std::size_t size) override;
  bool Reading() const override { return false; }

 private:
  TConfig& c_;
};

// Reads each keyed field that is present; absent keys keep the field's value.
class TImageReader : public TFieldVisitor {
 public:
  explicit TImageReader(const TConfig& c) : c_(c) {}
  void U8(const TField& f, std::uint8_t& v) override;
  void U16(const TField& f, std::uint16_t& v) override;
  void U32(const TField& f, std::uint32_t& v) override;
  void I32(const TField& f, std::int32_t& v) override;
  void F32(const TField& f, float& v) override;
  void Text(const TField& f, std::string& v) override;
  void Ip(const TField& f, std::uint32_t& v) override { U32(f, v); }
  void Bytes(const TField& f, void* data, std::size_t size) override;
  bool Reading() const override { return true; }

 private:
  const TConfig& c_;
};

// Renders "id = value" lines for dumps.
class TDumpVisitor : public TFieldVisitor {
 public:
  explicit TDumpVisitor(std::string& out, std::string indent) : out_(out), indent_(std::move(indent)) {}
  void U8(const TField& f, std::uint8_t& v) override { Line(f, std::to_string(v)); }
  void U16(const TField& f, std::uint16_t& v) override { Line(f, std::to_string(v)); }
  void I16(const TField& f, std::int16_t& v) override { Line(f, std::to_string(v)); }
  void U32(const TField& f, std::uint32_t& v) override { Line(f, std::to_string(v)); }
  void I32(const TField& f, std::int32_t& v) override { Line(f, std::to_string(v)); }
  void F32(const TField& f, float& v) override;
  void Text(const TField& f, std::string& v) override { Line(f, "\"" + v + "\""); }
  void Ip(const TField& f, std::uint32_t& v) override;
  void Bytes(const TField& f, void* data, std::size_t size) override;
  bool Reading() const override { return false; }

 private:
  void Line(const TField& f, const std::string& value);
  std::string& out_;
  std::string indent_;
};

// Takes the values an item's Fields() visits and then puts them into another item of the same
// class, leaving its identity fields alone: the one copy "Дублировать" makes of an item.
class TFieldCopy : public TFieldVisitor {
 public:
  void U8(const TField& f, std::uint8_t& v) override { Move(f, &v, sizeof v); }
  void U16(const TField& f, std::uint16_t& v) override { Move(f, &v, sizeof v); }
  void U32(const TField& f, std::uint32_t& v) override { Move(f, &v, sizeof v); }
  void I32(const TField& f, std::int32_t& v) override { Move(f, &v, sizeof v); }
  void F32(const TField& f, float& v) override { Move(f, &v, sizeof v); }
  void Text(const TField& f, std::string& v) override;
  void Ip(const TField& f, std::uint32_t& v) override { Move(f, &v, sizeof v); }
  void Bytes(const TField& f, void* data, std::size_t size) override { Move(f, data, size); }
  bool Reading() const override { return putting_; }
  // After the source's Fields(): the next Fields() puts the values taken.
  void StartPutting() {
    putting_ = true;
    next_ = 0;
  }

 private:
  struct TValue {
    std::string id;
    std::string bytes;
  };
  void Move(const TField& f, void* data, std::size_t size);
  // The value taken under this id: the next in order, else the first of that id.
  const TValue* Taken(const TField& f);
  std::vector<TValue> values_;
  std::size_t next_ = 0;
  bool putting_ = false;
};

}  // namespace t32
