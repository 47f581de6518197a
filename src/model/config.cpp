/*
 * Builds and walks a configuration image, a flat byte buffer of tagged records behind a fixed file
 * head. Writing appends long records at Pos and grows the buffer through Ensure, which sets the
 * overflow flag and blocks every later write once the size cap would be passed. A section head is
 * written with a placeholder length that EndSection patches later. Reading scans forward from Pos
 * with LongAt or ShortAt, which validate each head, so entry lookups see only the current run of
 * entries up to the next section head or damaged record. Text is converted between UTF-8 and
 * cp1251, and a lossy conversion becomes a refusal instead of silent "?" characters.
 */
#include "model/config.h"

#include <algorithm>
#include <cstring>

#include "model/cp1251.h"

namespace t32 {
namespace {
constexpr std::uint16_t kSection = 0xFFF1;
constexpr std::uint16_t kEntry = 0xFFF2;
constexpr std::uint8_t kShortSection = 0xF0;
constexpr std::uint8_t kShortEntry = 0xE0;

// Little-endian, the byte order of every head and numeric value: bytes 0x34, 0x12 read as 0x1234.
std::uint16_t Rd16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Rd32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
void Wr16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Wr32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

// Pos and Mark start at kDataStart so the first record lands right behind the zeroed file head;
// overflow and refusals are reset because they describe one write pass.
void TConfig::BeginWrite() {
  image_.assign(kDataStart, 0);
  Pos = kDataStart;
  Mark = kDataStart;
  overflow_ = false;
  refusals_.clear();
}

// The head bytes come from the given image here; a refused image leaves the current buffer and
// positions untouched.
bool TConfig::SetImage(std::vector<std::uint8_t> bytes) {
  if (bytes.size() > kMaxImage) return false;
  image_ = std::move(bytes);
  Pos = kDataStart;
  Mark = kDataStart;
  overflow_ = false;
  refusals_.clear();
  return true;
}

// Once overflow is set every call fails, so a pass stops writing instead of leaving a half-written
// record. Bytes already past Pos are kept; only growth is zero-filled.
bool TConfig::Ensure(std::size_t bytes) {
  if (overflow_ || Pos < 0) return false;
  std::size_t need = static_cast<std::size_t>(Pos) + bytes;
  if (need > kMaxImage) {
    overflow_ = true;
    return false;
  }
  if (image_.size() < need) image_.resize(need, 0);
  return true;
}

// The length 8 covers only the head; EndSection rewrites it, so the caller saves Pos before this
// call and passes it to EndSection.
void TConfig::BeginSection(std::uint16_t code) {
  if (!Ensure(8)) return;
  std::uint8_t* p = image_.data() + Pos;
  Wr16(p, kSection);
  Wr16(p + 2, code);
  Wr32(p + 4, 8);
  Pos += 8;
}

// An entry's length counts its own 8-byte head, so a 4-byte value is stored with length 12.
// Checking size first keeps size + 8 from wrapping; on failure nothing is written and Pos stays.
void TConfig::PutEntry(std::uint16_t key, std::size_t size, const void* src) {
  if (size > kMaxImage || !Ensure(size + 8)) return;
  std::uint8_t* p = image_.data() + Pos;
  Wr16(p, kEntry);
  Wr16(p + 2, key);
  Wr32(p + 4, static_cast<std::uint32_t>(size + 8));
  if (size) std::memcpy(p + 8, src, size);
  Pos += static_cast<std::int32_t>(size + 8);
}

// The bytes carry no new head, so the caller supplies complete records.
void TConfig::PutBytes(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || !Ensure(bytes.size())) return;
  std::memcpy(image_.data() + Pos, bytes.data(), bytes.size());
  Pos += static_cast<std::int32_t>(bytes.size());
}

// Bytes from `at` onward move back by the inserted size, so offsets saved at or after `at` now
// point that many bytes before their records; heads before `at` keep their offsets.
void TConfig::InsertBytes(std::int32_t at, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || at < 0 || at > Pos || overflow_) return;
  if (image_.size() + bytes.size() > kMaxImage) {
    overflow_ = true;
    return;
  }
  image_.insert(image_.begin() + at, bytes.begin(), bytes.end());
  Pos += static_cast<std::int32_t>(bytes.size());
}

// The length runs from the head to the current Pos, so everything written since is inside the
// section: a head at 144 with Pos at 230 gets length 86. After an overflow the section is
// incomplete and is left as it is.
void TConfig::EndSection(std::int32_t start) {
  if (overflow_ || start < 0 || static_cast<std::size_t>(start) + 8 > image_.size()) return;
  Wr32(image_.data() + start + 4, static_cast<std::uint32_t>(Pos - start));
}

void TConfig::PutU16(std::uint16_t key, std::uint16_t v) {
  std::uint8_t b[2];
  Wr16(b, v);
  PutEntry(key, 2, b);
}
void TConfig::PutU32(std::uint16_t key, std::uint32_t v) {
  std::uint8_t b[4];
  Wr32(b, v);
  PutEntry(key, 4, b);
}
// The float's bit pattern is stored as a 32-bit integer, not converted.
void TConfig::PutF32(std::uint16_t key, float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  PutU32(key, u);
}

namespace {
// The field of a text already in cp1251: its first 64 characters (one byte each).
void FillTextField(std::string_view cp, std::uint8_t field[65]) {
  // Byte 0 holds the count, bytes 1 to 64 the characters, the rest stays zero: a 70-byte text is
  // stored as count 64 and its first 64 bytes.
  std::memset(field, 0, 65);
  const std::size_t n = std::min<std::size_t>(cp.size(), 64);
  field[0] = static_cast<std::uint8_t>(n);
  std::memcpy(field + 1, cp.data(), n);
}
}  // namespace

// Cuts to 64 UTF-8 characters before converting; characters cp1251 lacks are not reported here.
void TConfig::EncodeText(std::string_view utf8, std::uint8_t field[65]) {
  FillTextField(Utf8ToCp1251(Utf8Left(utf8, 64)), field);
}

void TConfig::PutTextField(std::string_view utf8, std::uint8_t field[65]) {
  // cp1251 has one byte per character, so the first 64 bytes of the whole text are the field.
  bool lossless = true;
  // The whole text is converted, so a character cp1251 lacks refuses the image even when it lies
  // past the 64 that are kept.
  const std::string cp = Utf8ToCp1251(utf8, &lossless);
  if (!lossless) Refuse(Cp1251Refusal(writingItem, utf8));
  FillTextField(cp, field);
}

std::string TConfig::DecodeText(const std::uint8_t* field, std::size_t size) {
  std::string out;
  DecodeText(field, size, out);
  return out;
}

// The length byte is capped by the bytes present and by 64: a length of 200 in a 65-byte field
// gives 64, and size 10 gives 9. Size 0 has no length byte, so the output is only cleared.
void TConfig::DecodeText(const std::uint8_t* field, std::size_t size, std::string& out) {
  if (size == 0) {
    out.clear();
    return;
  }
  std::size_t n = std::min<std::size_t>({field[0], size - 1, 64});
  Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(field + 1), n), out);
}

bool TConfig::CheckText(std::string_view utf8) {
  if (FitsCp1251(utf8)) return true;
  Refuse(Cp1251Refusal(writingItem, utf8));
  return false;
}

void TConfig::PutText(std::uint16_t key, std::string_view utf8) {
  // The windows and the imports keep such characters out and a save checks every text first;
  // one that still got here is not written as "?" without a word.
  std::uint8_t f[65];
  PutTextField(utf8, f);
  PutEntry(key, 65, f);
}

// A head counts only with a known tag and a length from 8 up to the remaining data, so a walk that
// adds len always moves forward and stays in the buffer; an unknown tag ends a walk just as damage
// does.
bool TConfig::LongAt(std::int64_t p, std::uint16_t& type, std::uint16_t& code, std::uint32_t& len) const {
  if (p < 0 || p + 8 > static_cast<std::int64_t>(image_.size())) return false;
  const std::uint8_t* r = image_.data() + p;
  type = Rd16(r);
  code = Rd16(r + 2);
  len = Rd32(r + 4);
  if (type != kSection && type != kEntry) return false;
  if (len < 8 || static_cast<std::uint64_t>(p) + len > image_.size()) return false;
  return true;
}

bool TConfig::ShortAt(std::int64_t p, std::uint8_t& type, std::uint8_t& code, std::uint16_t& len) const {
  if (p < 0 || p + 4 > static_cast<std::int64_t>(image_.size())) return false;
  const std::uint8_t* r = image_.data() + p;
  type = r[0];
  code = r[1];
  len = Rd16(r + 2);
  if (type != kShortSection && type != kShortEntry) return false;
  if (len < 4 || static_cast<std::uint64_t>(p) + len > image_.size()) return false;
  return true;
}

// Only the run of entries from Pos is searched, so keys of nested sections are not seen and the
// first duplicate wins. A stored value shorter than size fills only its own bytes and leaves the
// rest of dst untouched; a longer one is cut.
bool TConfig::GetEntry(std::uint16_t key, std::size_t size, void* dst) const {
  Probe(key);
  std::int64_t p = Pos;
  std::uint16_t type, code;
  std::uint32_t len;
  while (LongAt(p, type, code, len) && type == kEntry) {
    if (code == key) {
      std::size_t n = std::min<std::size_t>(len - 8, size);
      if (n) std::memcpy(dst, image_.data() + p + 8, n);
      return true;
    }
    p += len;
  }
  return false;
}

long TConfig::EntrySize(std::uint16_t key) const {
  Probe(key);
  std::int64_t p = Pos;
  std::uint16_t type, code;
  std::uint32_t len;
  while (LongAt(p, type, code, len) && type == kEntry) {
    if (code == key) return static_cast<long>(len - 8);
    p += len;
  }
  return -1;
}

// Pos does not move; 0 is also returned when no section follows, the same as a section with code
// 0.
int TConfig::PeekSection() const {
  std::int64_t p = Pos;
  std::uint16_t type, code;
  std::uint32_t len;
  while (LongAt(p, type, code, len)) {
    if (type == kSection) return code;
    p += len;
  }
  return 0;
}

// Steps over remaining entries and leaves Pos just behind the head found, on that section's first
// entry, where GetEntry reads. If no readable section follows, Pos goes to End() so later walks
// find nothing.
int TConfig::NextSection() {
  std::int64_t p = Pos;
  std::uint16_t type, code;
  std::uint32_t len;
  while (LongAt(p, type, code, len)) {
    if (type == kSection) {
      Pos = static_cast<std::int32_t>(p + 8);
      return code;
    }
    p += len;
  }
  Pos = End();  // nothing readable follows: the walk is over
  return kNoSection;
}

std::int32_t TConfig::FindSection() const {
  std::int64_t p = Pos;
  std::uint16_t type, code;
  std::uint32_t len;
  while (LongAt(p, type, code, len)) {
    if (type == kSection) return static_cast<std::int32_t>(p);
    p += len;
  }
  return -1;
}

std::int32_t TConfig::SectionEnd(std::int32_t at) const {
  std::uint16_t type, code;
  std::uint32_t len;
  if (LongAt(at, type, code, len)) return static_cast<std::int32_t>(at + static_cast<std::int64_t>(len));
  return End();
}

std::vector<std::uint8_t> TConfig::SectionBytes(std::int32_t at) const {
  std::uint16_t type, code;
  std::uint32_t len;
  if (!LongAt(at, type, code, len) || type != kSection) return {};
  return std::vector<std::uint8_t>(image_.begin() + at, image_.begin() + at + static_cast<std::int64_t>(len));
}

// With no section head 8 bytes before `from` there is nothing to check, so the answer is true.
// Example: a section of length 30 at 144 with entries of 12 and 10 bytes from 152 ends exactly at
// 174, so it is sound.
bool TConfig::EntriesSound(std::int32_t from) const {
  std::uint16_t type, code;
  std::uint32_t len;
  if (!LongAt(from - 8, type, code, len) || type != kSection) return true;  // not behind a head
  const std::int64_t end = static_cast<std::int64_t>(from) - 8 + len;
  std::int64_t p = from;
  while (p < end) {
    if (!LongAt(p, type, code, len) || p + len > end) return false;
    if (type == kSection) return true;
    p += len;
  }
  return p == end;
}

// The code is read straight from the head FindSection already validated; Pos moves past the
// section and all it nests, onto what follows.
int TConfig::SkipNextSection() {
  std::int32_t at = FindSection();
  if (at < 0) {
    Pos = End();
    return kNoSection;
  }
  int code = image_[at + 2] | (image_[at + 3] << 8);
  Pos = SectionEnd(at);
  return code;
}

// Mark must hold a section head's offset, stored with MarkSection while Pos stood on the head;
// otherwise the walk ends at End().
void TConfig::SkipSection() {
  std::uint16_t type, code;
  std::uint32_t len;
  if (LongAt(Mark, type, code, len))
    Pos = static_cast<std::int32_t>(Mark + static_cast<std::int64_t>(len));
  else
    Pos = End();
}

// Seeding with the current value keeps it when the entry is absent or shorter: a 1-byte entry 0x05
// over v = 0x0100 gives 0x0105.
bool TConfig::GetU16(std::uint16_t key, std::uint16_t& v) const {
  std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  if (!GetEntry(key, 2, b)) return false;
  v = Rd16(b);
  return true;
}
bool TConfig::GetU32(std::uint16_t key, std::uint32_t& v) const {
  std::uint8_t b[4];
  Wr32(b, v);
  if (!GetEntry(key, 4, b)) return false;
  v = Rd32(b);
  return true;
}
bool TConfig::GetI32(std::uint16_t key, std::int32_t& v) const {
  std::uint32_t u = static_cast<std::uint32_t>(v);
  if (!GetU32(key, u)) return false;
  v = static_cast<std::int32_t>(u);
  return true;
}
bool TConfig::GetF32(std::uint16_t key, float& v) const {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  if (!GetU32(key, u)) return false;
  std::memcpy(&v, &u, 4);
  return true;
}
// EntrySize bounds the decode: a 10-byte entry whose length byte says 40 decodes 9 characters.
bool TConfig::GetText(std::uint16_t key, std::string& utf8) const {
  std::uint8_t f[65] = {0};
  long n = EntrySize(key);
  if (n < 0 || !GetEntry(key, 65, f)) return false;
  utf8 = DecodeText(f, static_cast<std::size_t>(std::min<long>(n, 65)));
  return true;
}

// Short heads are 4 bytes; ShortAt guarantees len is at least 4.
bool TConfig::GetShortEntry(std::uint8_t key, std::uint16_t size, void* dst) const {
  std::int64_t p = Pos;
  std::uint8_t type, code;
  std::uint16_t len;
  while (ShortAt(p, type, code, len) && type == kShortEntry) {
    if (code == key) {
      std::size_t n = std::min<std::size_t>(len - 4u, size);
      if (n) std::memcpy(dst, image_.data() + p + 4, n);
      return true;
    }
    p += len;
  }
  return false;
}

long TConfig::ShortEntrySize(std::uint8_t key) const {
  std::int64_t p = Pos;
  std::uint8_t type, code;
  std::uint16_t len;
  while (ShortAt(p, type, code, len) && type == kShortEntry) {
    if (code == key) return static_cast<long>(len) - 4;
    p += len;
  }
  return -1;
}

bool TConfig::GetShortText(std::uint8_t key, std::string& utf8) const {
  std::uint8_t f[65] = {0};
  if (!GetShortEntry(key, 65, f)) return false;
  utf8 = DecodeText(f, 65);
  return true;
}

// Short counterpart of NextSection: Pos lands 4 bytes past the head.
int TConfig::NextShortSection() {
  std::int64_t p = Pos;
  std::uint8_t type, code;
  std::uint16_t len;
  while (ShortAt(p, type, code, len)) {
    if (type == kShortSection) {
      Pos = static_cast<std::int32_t>(p + 4);
      return code;
    }
    p += len;
  }
  Pos = End();
  return kNoSection;
}

void TConfig::SkipShortSection() {
  std::uint8_t type, code;
  std::uint16_t len;
  if (ShortAt(Mark, type, code, len))
    Pos = static_cast<std::int32_t>(Mark + len);
  else
    Pos = End();
}

// Only the first byte is checked; a long section head starts with 0xF1, the low byte of its tag,
// so it never matches.
bool TConfig::LooksShort(std::int32_t at) const {
  return at >= 0 && static_cast<std::size_t>(at) < image_.size() && image_[at] == kShortSection;
}

}  // namespace t32
