/*
 * Parses, looks up, edits and writes INI text kept as ordered sections of key=value entries, with
 * upper-cased names in byName_ and byKey mapping to positions in the vectors. Text comes in
 * through Parse (cp1251 turned into UTF-8) or Load, and both end in ParseUtf8. Text goes out
 * through SerializeUtf8, which Serialize turns into cp1251 and Save writes. Every content change
 * takes a fresh number from TStamp::Next. Each erase shifts vector positions, so the affected
 * index is rebuilt afterwards.
 */
#include "model/ini.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "model/cp1251.h"
#include "model/fileio.h"
#include "model/textfile.h"

namespace t32 {
namespace {
// Strips spaces, tabs and CR from both ends, so CR LF lines parse like LF lines: " a = 1\r" gives
// "a = 1", and the key and value are trimmed again later.
std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}
}  // namespace

std::uint64_t TIniFile::TStamp::Next() {
  // One counter for the whole process, so no two files or contents share a number. Relaxed order
  // is enough because only the uniqueness of the values matters.
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

const TIniFile::Entry* TIniFile::Section::FindKey(std::string_view key) const {
  auto it = byKey.find(Utf8Upper(key));
  return it == byKey.end() ? nullptr : &entries[it->second];
}

TIniFile::Section& TIniFile::AddSection(std::string name) {
  // The index is taken before push_back, so it equals the new section's position. Callers check
  // Find first, since emplace keeps an existing mapping.
  byName_.emplace(Utf8Upper(name), sections_.size());
  sections_.push_back({std::move(name), {}, {}});
  return sections_.back();
}

void TIniFile::Parse(std::string_view cp) { ParseUtf8(Cp1251ToUtf8(cp)); }

void TIniFile::ParseUtf8(std::string_view text) {
  stamp_.value = TStamp::Next();
  sections_.clear();
  byName_.clear();
  Section* cur = nullptr;
  std::size_t pos = 0;
  // "<=" lets a last line without a newline be parsed. Text ending in '\n' yields one empty tail
  // that is skipped.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = Trim(std::string_view(text).substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      std::size_t close = line.find(']');
      // A head without ']' takes the rest of the line: "[Main" names "Main", and "[ Main ]x" also
      // gives "Main".
      std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // A repeated head continues the earlier section rather than starting a second one.
      cur = Find(name);
      if (!cur) cur = &AddSection(name);
      continue;
    }
    std::size_t eq = line.find('=');
    // Lines before the first section head, or lines without '=', are dropped.
    if (!cur || eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    // The split is at the first '=', so "a=b=c" gives key "a" and value "b=c".
    std::string value = Trim(line.substr(eq + 1));
    // The first occurrence wins.
    if (cur->byKey.emplace(Utf8Upper(key), cur->entries.size()).second) cur->entries.push_back({key, value});
  }
}

bool TIniFile::Load(const std::string& path, std::string* error) {
  std::string bytes, text;
  // The content is cleared before reading, so a failed read leaves an empty file object with a new
  // stamp.
  stamp_.value = TStamp::Next();
  sections_.clear();
  byName_.clear();
  // Files are refused above 64 << 20 = 67,108,864 bytes.
  if (!ReadWholeFile(path, bytes, error, 64u << 20)) return false;
  if (!DecodeTextFile(bytes, text, error)) return false;
  ParseUtf8(text);
  return true;
}

std::string TIniFile::Serialize(bool* lossless) const { return Utf8ToCp1251(SerializeUtf8(), lossless); }

std::string TIniFile::SerializeUtf8() const {
  std::string out;
  for (const auto& s : sections_) {
    out += "[" + s.name + "]\r\n";
    for (const auto& e : s.entries) out += e.key + "=" + e.value + "\r\n";
    out += "\r\n";
  }
  return out;
}

bool TIniFile::Save(const std::string& path, std::string* error, bool utf8WhenNeeded) const {
  bool lossless = true;
  std::string cp = Serialize(&lossless);
  // cp1251 is preferred. The UTF-8 form is only built when some character has no cp1251 form.
  if (lossless) return WriteFileAtomic(path, cp, error);
  std::string utf8 = SerializeUtf8();
  // EF BB BF is the UTF-8 byte order mark.
  if (utf8WhenNeeded) return WriteFileAtomic(path, "\xEF\xBB\xBF" + utf8, error);
  if (error)
    *error = "Файл " + path + " не записан: символов «" + CharsOutsideCp1251(utf8) + "» нет в кодировке cp1251.";
  return false;
}

TIniFile::Section* TIniFile::Find(std::string_view name) {
  auto it = byName_.find(Utf8Upper(name));
  return it == byName_.end() ? nullptr : &sections_[it->second];
}
const TIniFile::Section* TIniFile::Find(std::string_view name) const {
  auto it = byName_.find(Utf8Upper(name));
  return it == byName_.end() ? nullptr : &sections_[it->second];
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  if (const Section* s = Find(section))
    if (const Entry* e = s->FindKey(key)) return e->value;
  return std::string(def);
}

long long TIniFile::ReadInteger(std::string_view section, std::string_view key, long long def) const {
  if (!HasKey(section, key)) return def;
  std::string v = ReadString(section, key);
  if (v.empty()) return def;
  const char* p = v.c_str();
  char* end = nullptr;
  errno = 0;
  // Any text after the digits is ignored, so "12abc" reads 12.
  long long n = (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) ? std::strtoll(p + 2, &end, 16)
                                                                              : std::strtoll(p, &end, 10);
  // An out-of-range number falls back to def instead of a clamped value.
  if (end == p || errno == ERANGE) return def;
  return n;
}

bool TIniFile::HasKey(std::string_view section, std::string_view key) const {
  const Section* s = Find(section);
  return s && s->FindKey(key);
}

bool TIniFile::HasSection(std::string_view section) const { return Find(section) != nullptr; }

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  stamp_.value = TStamp::Next();
  Section* s = Find(section);
  if (!s) s = &AddSection(std::string(section));
  // One emplace both looks up and inserts. An existing key keeps its place and its first spelling,
  // and only its value changes.
  auto [it, fresh] = s->byKey.emplace(Utf8Upper(key), s->entries.size());
  if (!fresh) {
    s->entries[it->second].value = std::string(value);
    return;
  }
  s->entries.push_back({std::string(key), std::string(value)});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, long long value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::EraseSection(std::string_view section) {
  auto it = byName_.find(Utf8Upper(section));
  if (it == byName_.end()) return;
  stamp_.value = TStamp::Next();
  // Erasing shifts every later section down one place, so the whole name index is rebuilt.
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
  byName_.clear();
  for (std::size_t i = 0; i < sections_.size(); ++i) byName_.emplace(Utf8Upper(sections_[i].name), i);
}

void TIniFile::EraseKey(std::string_view section, std::string_view key) {
  Section* s = Find(section);
  if (!s) return;
  stamp_.value = TStamp::Next();
  const std::string upper = Utf8Upper(key);
  // Every entry matching without case is removed, duplicates included. The stamp changes even when
  // nothing matched.
  std::erase_if(s->entries, [&](const Entry& e) { return Utf8Upper(e.key) == upper; });
  s->byKey.clear();
  for (std::size_t i = 0; i < s->entries.size(); ++i) s->byKey.emplace(Utf8Upper(s->entries[i].key), i);
}

std::vector<std::string> TIniFile::Sections() const {
  std::vector<std::string> out;
  for (const auto& s : sections_) out.push_back(s.name);
  return out;
}

std::vector<std::string> TIniFile::Keys(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = Find(section))
    for (const auto& e : s->entries) out.push_back(e.key);
  return out;
}

}  // namespace t32
