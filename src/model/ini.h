// INI files as the controller and the program use them ("Boot.ini",
// "Tavrik32.ini", library and export files): written in code page 1251, read from files in
// that or in UTF-8. Section and key names compare without case;
// the order of sections and keys is kept so that a rewritten file stays diff-friendly.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace t32 {

class TIniFile {
 public:
  // Parses cp1251 text (CR LF or LF); arbitrary bytes are accepted: lines that are neither a
  // section head nor key=value are ignored, as Windows does.
  void Parse(std::string_view cp1251);
  // The same for text already in UTF-8.
  void ParseUtf8(std::string_view utf8);
  // Reads a file in cp1251, UTF-8 (with or without its mark) or UTF-16 with its mark; false
  // (and an empty file object) when it cannot be read or is not text, with *error saying why
  // (the line of a NUL byte or of a lone CR).
  bool Load(const std::string& path, std::string* error = nullptr);
  // The whole file as cp1251 text with CR LF line ends; *lossless turns false when a
  // character has no cp1251 form (it stands as "?").
  std::string Serialize(bool* lossless = nullptr) const;
  // The same text in UTF-8.
  std::string SerializeUtf8() const;
  // Writes the file safely (temporary file then rename) in cp1251; false with *error on
  // failure. A text cp1251 cannot hold is refused (the file is left as it was), unless
  // utf8WhenNeeded: then such a file is written in UTF-8 with its mark, which Load reads alike
  // (our own settings, never a file the controller reads).
  bool Save(const std::string& path, std::string* error = nullptr, bool utf8WhenNeeded = false) const;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def = {}) const;
  // Windows semantics: a decimal (or 0x hexadecimal) number at the start of the value, else def.
  long long ReadInteger(std::string_view section, std::string_view key, long long def) const;
  bool HasKey(std::string_view section, std::string_view key) const;
  bool HasSection(std::string_view section) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, long long value);
  void EraseSection(std::string_view section);
  // Removes a key (every occurrence of it) from a section.
  void EraseKey(std::string_view section, std::string_view key);
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

  struct Entry { std::string key, value; };
  // Names are looked up through upper-case indexes so that large library files (thousands
  // of names) parse and answer in linear time.
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> byKey;
    const Entry* FindKey(std::string_view key) const;
  };
  // A section found once, for many look-ups in it (none when absent); valid until the file
  // changes.
  const Section* FindSection(std::string_view name) const { return Find(name); }
  // A number that changes with every change of the content and that no other file, and no
  // earlier or later content of this one, ever has: what was worked out from the file stays
  // good while the number is the same. A copy or a move gives both sides new numbers.
  std::uint64_t Stamp() const { return stamp_.value; }
  static std::string ReadString(const Section* s, std::string_view key, std::string_view def = {}) {
    const Entry* e = s ? s->FindKey(key) : nullptr;
    return e ? e->value : std::string(def);
  }

 private:
  Section* Find(std::string_view name);
  const Section* Find(std::string_view name) const;
  Section& AddSection(std::string name);
  struct TStamp {
    static std::uint64_t Next();
    std::uint64_t value = Next();
    TStamp() = default;
    TStamp(const TStamp&) : value(Next()) {}
    TStamp(TStamp&& o) noexcept : value(Next()) { o.value = Next(); }
    TStamp& operator=(const TStamp&) {
      value = Next();
      return *this;
    }
    TStamp& operator=(TStamp&& o) noexcept {
      value = Next();
      o.value = Next();
      return *this;
    }
  };
  TStamp stamp_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, std::size_t> byName_;
};

}  // namespace t32
