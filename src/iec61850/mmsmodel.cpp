// Variable tree, value containers, value texts and MMS Data decoding.
#include "iec61850/mmsmodel.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace t32 {

// ---- dictionary ----

namespace {
// Folds the library's string hash to 32 bits by XOR-ing its upper half into its lower half, so a
// 64-bit hash keeps all its bits in play. Where size_t is 32 bits the shift yields zero and the
// hash passes through unchanged.
std::uint32_t NameHash(std::string_view s) {
  const std::size_t h = std::hash<std::string_view>()(s);
  return static_cast<std::uint32_t>(h ^ (static_cast<std::uint64_t>(h) >> 32));
}
}  // namespace

// Rehashes into a table twice as large, or of `initial` slots when empty. Each slot packs the
// 32-bit hash in its upper half and index+1 in its lower half, with zero meaning empty, so entries
// move by their stored hash without rereading strings. Sizes must stay powers of two for the mask
// to work.
void GrowHashSlots(std::vector<std::uint64_t>& slots, std::size_t initial) {
  std::vector<std::uint64_t> old;
  old.swap(slots);
  slots.assign(old.empty() ? initial : old.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::uint64_t v : old) {
    if (!v) continue;
    // Linear probing from the stored hash. The new table has at least twice as many slots as
    // entries, so a free slot is always reached.
    std::size_t pos = static_cast<std::size_t>(v >> 32) & mask;
    while (slots[pos]) pos = (pos + 1) & mask;
    slots[pos] = v;
  }
}

void TStrDictionary::Grow() { GrowHashSlots(slots_, 64); }

std::uint32_t TStrDictionary::Add(std::string_view s) {
  // Keeps the table at most half full. With 32 strings in 64 slots, adding a 33rd gives 33*2 = 66
  // > 64, so the table grows to 128 slots before probing and AddHashed always meets an empty slot.
  if ((strings_.size() + 1) * 2 > slots_.size()) Grow();
  return AddHashed(s, NameHash(s));
}

// Batch form of Add: ids[i] receives the index of names[i]. For each group of up to 32 names it
// grows once for the whole group, then hashes every name and prefetches its home slot, then
// inserts. A name repeated within the batch gets the same id as its first appearance.
void TStrDictionary::Add(const std::string_view* names, std::size_t n, std::uint32_t* ids) {
  constexpr std::size_t kBatch = 32;
  std::uint32_t h[kBatch];
  for (std::size_t done = 0; done < n; done += kBatch) {
    const std::size_t k = std::min(kBatch, n - done);
    while ((strings_.size() + k) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < k; ++i) {
      h[i] = NameHash(names[done + i]);
      __builtin_prefetch(&slots_[h[i] & mask]);
    }
    for (std::size_t i = 0; i < k; ++i) ids[done + i] = AddHashed(names[done + i], h[i]);
  }
}

// The caller must already have made room. Probing starts at h's slot, and a match needs both the
// stored hash and the string to be equal. On a match it returns the existing index, so each
// distinct string is stored once. Otherwise the string is appended and its slot records index+1,
// keeping zero free to mean empty.
std::uint32_t TStrDictionary::AddHashed(std::string_view s, std::uint32_t h) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t pos = h & mask;
  for (; slots_[pos]; pos = (pos + 1) & mask) {
    const std::uint64_t v = slots_[pos];
    if (static_cast<std::uint32_t>(v >> 32) == h && strings_[static_cast<std::uint32_t>(v) - 1] == s)
      return static_cast<std::uint32_t>(v) - 1;
  }
  strings_.emplace_back(s);
  const auto idx = static_cast<std::uint32_t>(strings_.size() - 1);
  slots_[pos] = (static_cast<std::uint64_t>(h) << 32) | (static_cast<std::uint64_t>(idx) + 1);
  return idx;
}

// Read-only lookup with the same probing. Returns -1 when the table was never grown or the probe
// reaches an empty slot.
std::int64_t TStrDictionary::Find(std::string_view s) const {
  if (slots_.empty()) return -1;
  const std::uint32_t h = NameHash(s);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t pos = h & mask; slots_[pos]; pos = (pos + 1) & mask) {
    const std::uint64_t v = slots_[pos];
    if (static_cast<std::uint32_t>(v >> 32) == h && strings_[static_cast<std::uint32_t>(v) - 1] == s)
      return static_cast<std::int64_t>(static_cast<std::uint32_t>(v) - 1);
  }
  return -1;
}

// An index outside the dictionary yields an empty string instead of failing.
const std::string& TStrDictionary::operator[](std::uint32_t i) const {
  static const std::string kEmpty;
  return i < strings_.size() ? strings_[i] : kEmpty;
}

// After clearing, the next Add regrows the table from 64 slots.
void TStrDictionary::Clear() {
  slots_.clear();
  strings_.clear();
}

// An estimate: the string objects and the slot capacity, plus heap text only for strings longer
// than 15 characters. Shorter strings are treated as held inside the string object.
std::size_t TStrDictionary::MemoryUsed() const {
  std::size_t n = strings_.size() * sizeof(std::string) + slots_.capacity() * sizeof(std::uint64_t);
  for (const auto& s : strings_)
    if (s.size() > 15) n += s.capacity() + 1;
  return n;
}

// ---- containers ----

void TMMSDataContainer::Assign(const TDecodedValue& v) {
  // Copies the decoded scalar fields and raw bytes. Octets are copied only when the decoder gave a
  // buffer with a positive count; otherwise they are left empty. Either way the entry becomes
  // valid.
  bitCount = v.bitCount;
  integer = v.integer;
  floatValue = v.floatValue;
  std::memcpy(raw, v.raw, 8);
  if (v.octets && v.octetCount > 0)
    octets.assign(reinterpret_cast<const char*>(v.octets), static_cast<std::size_t>(v.octetCount));
  else
    octets.clear();
  valid = true;
}

// memcpy reads the eight raw bytes as another type without breaking aliasing rules.
std::int64_t TMMSDataContainer::RawInt() const {
  std::int64_t v;
  std::memcpy(&v, raw, 8);
  return v;
}
double TMMSDataContainer::RawDouble() const {
  double v;
  std::memcpy(&v, raw, 8);
  return v;
}

// Text of a leaf value chosen by its kind. Kind 0 shows the integer after an error marker.
std::string ValueText(const TMMSDataContainer& v) {
  char buf[64];
  switch (v.kind) {
    case 0:
      std::snprintf(buf, sizeof buf, "ош.%lld", static_cast<long long>(v.integer));
      return buf;
    case kMmsBoolean:
      return v.integer ? "true" : "false";
    case kMmsBitString:
    case kMmsBooleanArray: {
      std::string s;
      // Bits are taken most significant first and stop at bitCount or at the end of the octets:
      // bitCount 3 with octet 0xA0 gives "101".
      for (int i = 0; i < v.bitCount && static_cast<std::size_t>(i / 8) < v.octets.size(); ++i)
        s += ((static_cast<std::uint8_t>(v.octets[i / 8]) >> (7 - i % 8)) & 1) ? '1' : '0';
      return s;
    }
    case kMmsInteger:
    case kMmsBcd:
      return std::to_string(v.integer);
    case kMmsUnsigned:
      return std::to_string(static_cast<std::uint64_t>(v.integer));
    case kMmsFloat: {
      // The shortest text that reads back to the same value, in the width it came in: a
      // single-precision 0.1 shows as "0.1", not as its double widening.
      std::to_chars_result r = v.bitCount == 32
                                   ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v.floatValue))
                                   : std::to_chars(buf, buf + sizeof buf, v.floatValue);
      return std::string(buf, r.ptr);
    }
    case kMmsOctetString: {
      std::string s;
      for (unsigned char c : v.octets) {
        // Each octet becomes two hex digits and a space, so 0x0A 0xFF gives "0A FF ".
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
      }
      return s;
    }
    case kMmsVisibleString:
    case kMmsString:
    case kMmsObjId:
      return v.octets;
    case kMmsBinaryTime:
      // Four octets carry only the time of day.
      if (v.bitCount == 4) return DateTimeText(v.RawDouble()).substr(9);
      return DateTimeText(v.RawDouble());
    case kMmsGeneralizedTime:
    case kMmsUtcTime:
      return DateTimeText(v.RawDouble());
    default:
      return "";
  }
}

// ---- tree ----

// Node storage. Every piece is preceded by the address of the block it was carved from (null
// for a piece that is a heap block of its own), so that freeing it needs nothing else. A block
// counts down from kUncounted: its cursor takes off what it did not carve when it moves on,
// and every piece freed takes off one; the one that takes it to zero frees the block. Pieces
// freed early are not reused: a block serves one tree built in one go.
// Under AddressSanitizer every piece is its own heap block, so that the sanitizer still sees
// each one's use after free.
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kVarBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kVarBlocks = false;
#else
constexpr bool kVarBlocks = true;
#endif
#else
constexpr bool kVarBlocks = true;
#endif

// The block header counts down the pieces still owed before the block can be freed. It is atomic
// so that frees from several threads decrement it consistently.
struct TVarBlock {
  std::atomic<std::size_t> left;
};
constexpr std::size_t kVarPrefix = sizeof(TVarBlock*);
// Keeps a node within 56 bytes on 64-bit targets. With its 8-byte prefix a node piece then takes
// 64 bytes, and a 32 KiB block holds (32768 - 8) / 64 = 511 nodes.
static_assert(sizeof(TMMSvar) <= 56 || sizeof(void*) != 8, "a node grew");
// The prefix is a multiple of the pointer size, so the piece after it stays aligned for nodes and
// child pointers.
static_assert(alignof(TMMSvar) <= kVarPrefix && alignof(std::unique_ptr<TMMSvar>) <= kVarPrefix);
constexpr std::size_t kVarBlockHeader = (sizeof(TVarBlock) + kVarPrefix - 1) / kVarPrefix * kVarPrefix;
constexpr std::size_t kVarBlockBytes = 32 * 1024;
// Larger pieces (long child lists) are heap blocks of their own.
constexpr std::size_t kVarLargest = 256;
// A start value far above any number of pieces a block can hold, so frees before Leave never bring
// the count to zero. Example: carve 10 pieces and free 3, leaving kUncounted-3. Leave then
// subtracts kUncounted-10, leaving 7, and the seventh later free hits zero and releases the block.
// If all 10 were freed first, Leave's own subtraction reaches zero.
constexpr std::size_t kUncounted = std::numeric_limits<std::size_t>::max() / 2;

// fetch_sub returns the old value, so only the caller that takes the count from n to zero destroys
// and frees the block.
void GiveBack(TVarBlock* b, std::size_t n) {
  if (b->left.fetch_sub(n, std::memory_order_acq_rel) == n) {
    b->~TVarBlock();
    std::free(b);
  }
}

// The thread's open scopes and the block it carves from.
struct TVarCursor {
  int scopes = 0;
  TVarBlock* block = nullptr;
  std::size_t used = 0;  // bytes of the block carved
  std::size_t carved = 0;  // pieces carved
  // Hands the block back with its uncarved share settled. From then on the block lives only as
  // long as its pieces.
  void Leave() {
    if (block) GiveBack(block, kUncounted - carved);
    block = nullptr;
  }
  ~TVarCursor() { Leave(); }
};
// Each thread carves from its own block, and the destructor settles that block at thread exit.
thread_local TVarCursor tVarCursor;

}  // namespace

// Rounds the size up to a multiple of the prefix and adds the prefix: 56 bytes need 64, and 57
// need 72. A piece is carved from a block only when blocks are enabled, a TMMSvarBlocks scope is
// open on this thread and the size is at most 256 bytes. Otherwise the piece is its own malloc
// block with a null prefix.
void* MMSvarAllocate(std::size_t bytes) {
  const std::size_t need = kVarPrefix + (bytes + kVarPrefix - 1) / kVarPrefix * kVarPrefix;
  TVarCursor& c = tVarCursor;
  if (kVarBlocks && c.scopes > 0 && bytes <= kVarLargest) {
    // A full block is left with its unused tail never carved, and a new block is started; pieces
    // are never reused.
    if (!c.block || c.used + need > kVarBlockBytes) {
      c.Leave();
      void* m = std::malloc(kVarBlockBytes);
      if (!m) throw std::bad_alloc();
      c.block = new (m) TVarBlock{kUncounted};
      c.used = kVarBlockHeader;
      c.carved = 0;
    }
    char* piece = reinterpret_cast<char*>(c.block) + c.used;
    c.used += need;
    ++c.carved;
    // Stores the owning block in the prefix so that MMSvarFree needs no lookup.
    std::memcpy(piece, &c.block, sizeof c.block);
    return piece + kVarPrefix;
  }
  void* m = std::malloc(need);
  if (!m) throw std::bad_alloc();
  TVarBlock* none = nullptr;
  std::memcpy(m, &none, sizeof none);
  return static_cast<char*>(m) + kVarPrefix;
}

// Reads the prefix. A block address gives back one piece to that block; null means the piece was
// its own malloc block.
void MMSvarFree(void* p) noexcept {
  if (!p) return;
  char* piece = static_cast<char*>(p) - kVarPrefix;
  TVarBlock* b;
  std::memcpy(&b, piece, sizeof b);
  if (b) GiveBack(b, 1);
  else std::free(piece);
}

// Scopes nest, and blocks are carved only while at least one scope is open on this thread.
TMMSvarBlocks::TMMSvarBlocks() { ++tVarCursor.scopes; }

// Only the outermost scope's end releases the cursor's block, so a later scope starts a fresh
// block.
TMMSvarBlocks::~TMMSvarBlocks() {
  if (--tVarCursor.scopes == 0) tVarCursor.Leave();
}

// Linear search by dictionary index; if names repeat, the first match wins.
TMMSvar* TMMSvar::FindChild(std::uint32_t name) const {
  for (const auto& c : Children)
    if (c->Name == name) return c.get();
  return nullptr;
}

// The child gets this node as its parent and is owned by Children.
TMMSvar* TMMSvar::AddChild(std::uint32_t name) {
  Children.push_back(std::make_unique<TMMSvar>(name, this));
  return Children.back().get();
}

// Returns the nearest ancestor flagged as a domain, never the node itself, or nullptr when there
// is none.
const TMMSvar* TMMSvar::DomainNode() const {
  for (const TMMSvar* p = Parent; p; p = p->Parent)
    if (p->Domain) return p;
  return nullptr;
}

// Collects nodes from this one up to, but excluding, the first domain node or the parentless root,
// then joins their names root-first with '$'. Names LN, ST, Pos below a domain node give
// "LN$ST$Pos". A domain node itself or the root gives an empty string.
std::string TMMSvar::FullName(const TStrDictionary& dict) const {
  std::vector<const TMMSvar*> path;
  for (const TMMSvar* p = this; p && !p->Domain && p->Parent; p = p->Parent) path.push_back(p);
  std::string s;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (!s.empty()) s += '$';
    s += dict[(*it)->Name];
  }
  return s;
}

// Also true when the ancestor is this node itself.
bool TMMSvar::IsUnder(const TMMSvar* ancestor) const {
  for (const TMMSvar* p = this; p; p = p->Parent)
    if (p == ancestor) return true;
  return false;
}

// Counts this node and all its descendants recursively.
std::size_t TMMSvar::CountNodes() const {
  std::size_t n = 1;
  for (const auto& c : Children) n += c->CountNodes();
  return n;
}

// Indexed by the node's Type value; anything outside 0..17 reads "n/a".
const char* TypeName(int type) {
  static const char* const kNames[18] = {"n/a", "array", "structure", "boolean", "bit string", "integer",
                                         "unsigned", "floatig point", "reserved", "octet string",
                                         "visible string", "generalized time", "time of day", "bcd",
                                         "boolean array", "object identifier", "MMS string", "UTC time"};
  return type >= 0 && type < 18 ? kNames[type] : "n/a";
}

// A nonzero Size is appended in brackets, for example "array[4]".
std::string TypeText(const TMMSvar& v) {
  std::string s = TypeName(v.Type);
  if (v.Size) s += "[" + std::to_string(v.Size) + "]";
  return s;
}

// Data-access errors name their code from the second table. Other classes 0..12 name the class and
// show the raw code. Any other class gives an empty text.
std::string ReadErrorText(const TMMSvar& v) {
  static const char* const kClasses[13] = {"vmd-state", "application-reference", "definition", "resource",
                                           "service", "service-preempt", "time-resolution", "access",
                                           "initiate", "conclude", "cancel", "file", "others"};
  static const char* const kAccess[12] = {"object-invalidated", "hardware-fault", "temporarily-unavailable",
                                          "object-access-denied", "object-undefined", "invalid-address",
                                          "type-unsupported", "type-inconsistent", "object-attribute-inconsistent",
                                          "object-access-unsupported", "object-non-existent", "object-value-invalid"};
  const int code = v.ReadErrorCode;
  if (v.ReadErrorClass == kDataAccessErrorClass)
    return std::string("ошибка доступа: ") + (code >= 0 && code < 12 ? kAccess[code] : "код") + " (" +
           std::to_string(code) + ")";
  if (v.ReadErrorClass >= 0 && v.ReadErrorClass < 13)
    return std::string("отказ сервера: класс ") + kClasses[v.ReadErrorClass] + " (" +
           std::to_string(v.ReadErrorClass) + "), код " + std::to_string(code);
  return {};
}

// Composite nodes list child name=value pairs recursively, as in "(a=1, b=true)". A node whose
// value was not received shows "н/д".
std::string NodeValueText(const TMMSvar& v, const TStrDictionary& dict) {
  if (v.Type == kMmsArray || v.Type == kMmsStructure) {
    if (!v.ValueReceived) return "н/д";
    std::string s = "(";
    bool first = true;
    for (const auto& c : v.Children) {
      if (!first) s += ", ";
      first = false;
      s += dict[c->Name] + "=" + NodeValueText(*c, dict);
    }
    return s + ")";
  }
  if (!v.ValueReceived || !v.Value) return "н/д";
  return ValueText(*v.Value);
}

// ---- statistics ----

const char* TStatHolder::Caption(int c) {
  static const char* const k[kCount] = {"время работы", "отправлено запросов", "отправлено байт",
                                        "принято ответов", "принято отчетов", "принято пакетов GOOSE",
                                        "принято байт", "ошибок передачи", "таймаутов ожидания ответа",
                                        "ошибок структуры", "переустановок соединения", "пропусков пакетов GOOSE",
                                        "макс.размер очереди запросов"};
  // A counter index out of range gives an empty caption.
  return c >= 0 && c < kCount ? k[c] : "";
}

std::string TStatHolder::Text() const {
  std::string s;
  // Writes one "caption: value" line per counter.
  for (int i = 0; i < kCount; ++i) s += std::string(Caption(i)) + ": " + std::to_string(v_[i]) + "\n";
  return s;
}

// ---- MMS Data ----

namespace {

// Appends one entry per Data element and records its tag, capped at 255, as the entry's kind.
// Composite tags 1 and 2 recurse under a depth guard and record in span how many entries they
// cover, themselves included: a structure of two integers yields three entries, the first with
// span 3. Scalar decoders fill LastDecoded(), which is reset here and copied into the entry only
// when decoding succeeded. Returns false only when nesting is too deep or a nested decode fails.
bool DecodeOne(const TBerHeader& h, const std::uint8_t* c, std::vector<TMMSDataContainer>& fifo, int shift) {
  std::size_t idx = fifo.size();
  fifo.emplace_back();
  fifo[idx].kind = static_cast<std::uint8_t>(h.tag > 255 ? 255 : h.tag);
  // The kind is kept so the entry still occupies its place in the sequence.
  if (h.tagClass != kContext) return true;  // not Data: kept as an undecoded entry
  TDecodedValue& last = LastDecoded();
  last = TDecodedValue{};
  bool ok = false;
  switch (h.tag) {
    case 1:
    case 2: {
      TBerDepthGuard depth;
      if (!depth.Ok()) return false;
      if (!DecodeMmsData(c, h.length, fifo, shift)) return false;
      fifo[idx].valid = true;
      fifo[idx].span = static_cast<std::uint32_t>(fifo.size() - idx);
      return true;
    }
    case 0:
    case 5: {
      TASNInteger v(kContext, 0, h.tag);
      ok = v.DecodeContents(c, h.length);
      break;
    }
    case 3: {
      TASNboolean v(kContext, false, 3);
      ok = v.DecodeContents(c, h.length);
      break;
    }
    case 4:
    case 14: {
      TASNBitString v(kContext, 0, nullptr, h.tag);
      ok = v.DecodeContents(c, h.length);
      if (ok) fifo[idx].Assign(last);
      return true;
    }
    case 6: {
      TASNUnsigned v(kContext, 0, 6);
      ok = v.DecodeContents(c, h.length);
      break;
    }
    case 7: {
      // Floating point: exponent width octet, then IEEE single (8) or double (11) big-endian.
      if (h.length == 5 && c[0] == 8) {
        std::uint32_t u = (std::uint32_t(c[1]) << 24) | (std::uint32_t(c[2]) << 16) | (std::uint32_t(c[3]) << 8) | c[4];
        float f;
        std::memcpy(&f, &u, 4);
        last.floatValue = f;
        last.bitCount = 32;
        ok = true;
      } else if (h.length == 9 && c[0] == 11) {
        std::uint64_t u = 0;
        for (int i = 1; i < 9; ++i) u = (u << 8) | c[i];
        double d;
        std::memcpy(&d, &u, 8);
        last.floatValue = d;
        last.bitCount = 64;
        ok = true;
      }
      if (ok) last.SetRawDouble(last.floatValue);
      break;
    }
    case 9:
    case 10:
    case 16: {
      TASNOctetString v(kContext, 0, nullptr, h.tag);
      ok = v.DecodeContents(c, h.length);
      if (ok) fifo[idx].Assign(last);
      return true;
    }
    case 11: {
      TASNGeneralizedTime v(kContext, 11);
      ok = v.DecodeContents(c, h.length);
      if (ok) fifo[idx].Assign(last);
      fifo[idx].valid = ok;
      return true;
    }
    case 12: {
      // Binary time (TimeOfDay): milliseconds since midnight, then (six octets) days since
      // 1984-01-01; shown in local time like UTC time. bitCount keeps the octet count.
      if (h.length == 4 || h.length == 6) {
        std::uint32_t ms = (std::uint32_t(c[0]) << 24) | (std::uint32_t(c[1]) << 16) | (std::uint32_t(c[2]) << 8) | c[3];
        if (ms < 86400000u) {
          // Example with four octets: 79200000 ms (22:00) and a shift of 3 hours give 0.9167 +
          // 0.125 = 1.0417 days, which the branch below reduces to 0.0417, that is 01:00.
          double days = ms / 86400000.0 + shift / 24.0;
          // Six octets add the two-octet day count to the base day number, so the shift may roll
          // the value into the next day.
          if (h.length == 6) {
            days += 30682.0 + ((std::uint32_t(c[4]) << 8) | c[5]);  // 1984-01-01 as a day number
          } else {
            days -= std::floor(days);  // time of day only: stays within one day
          }
          last.floatValue = days;
          last.SetRawDouble(days);
          last.bitCount = static_cast<std::int16_t>(h.length);
          ok = true;
        }
      }
      break;
    }
    case 13: {
      // 18 digits at most: a longer BCD number does not fit the 64-bit value.
      if (h.length >= 1 && h.length <= 9) {
        std::int64_t v = 0;
        ok = true;
        // Each octet holds two decimal digits, high nibble first: 0x12 0x34 gives 1234. A nibble
        // above 9 clears ok, so the value is not assigned to the entry.
        for (std::size_t i = 0; i < h.length; ++i) {
          int hi = c[i] >> 4, lo = c[i] & 15;
          if (hi > 9 || lo > 9) ok = false;
          v = v * 100 + hi * 10 + lo;
        }
        last.integer = v;
        last.floatValue = static_cast<double>(v);
        last.SetRawInt(v);
      }
      break;
    }
    case 15: {
      TASNObjectIdentifier v(kContext, {}, 15);
      ok = v.DecodeContents(c, h.length);
      if (ok) {
        fifo[idx].valid = true;
        fifo[idx].octets = OidToString(v.Arcs());
      }
      return true;
    }
    case 17: {
      if (h.length == 8) {
        // Four octets of seconds, then three octets of a fraction of a second in units of
        // 1/16777216 (0x800000 adds half a second), then one quality octet kept in the entry. The
        // result is a day count shifted by the hour offset, while integer keeps the whole seconds.
        std::uint32_t secs = (std::uint32_t(c[0]) << 24) | (std::uint32_t(c[1]) << 16) | (std::uint32_t(c[2]) << 8) | c[3];
        std::uint32_t frac = (std::uint32_t(c[4]) << 16) | (std::uint32_t(c[5]) << 8) | c[6];
        double days = 25569.0 + (secs + frac / 16777216.0) / 86400.0 + shift / 24.0;
        last.floatValue = days;
        last.SetRawDouble(days);
        last.integer = secs;
        fifo[idx].quality = c[7];
        ok = true;
      }
      break;
    }
    default:
      return true;  // unknown tags: not decoded
  }
  if (ok) fifo[idx].Assign(last);
  return true;
}

}  // namespace

// Decodes consecutive Data elements into fifo; entries appended before a failure stay. Returns
// false on a nested failure or on malformed encoding reported by the reader.
bool DecodeMmsData(const std::uint8_t* data, std::size_t length, std::vector<TMMSDataContainer>& fifo,
                   int timeShiftHours) {
  TBerReader r(data, length);
  TBerHeader h;
  const std::uint8_t* c;
  while (r.Next(h, c))
    if (!DecodeOne(h, c, fifo, timeShiftHours)) return false;
  return !r.Failed();
}

// Fits the decoded entry at head onto the node. The entry's kind must be nonzero and equal to the
// node's Type. For composites the node is marked received, then each child takes entries in turn,
// stepping by each entry's span. Running out of entries returns false at once, whereas a child
// mismatch is only noted and the remaining children are still matched. A leaf needs a valid entry
// and gets its own copy of it.
bool MatchValue(TMMSvar& node, const std::vector<TMMSDataContainer>& fifo, std::size_t head) {
  if (head >= fifo.size()) return false;
  const TMMSDataContainer& c = fifo[head];
  if (c.kind == 0 || c.kind != node.Type) return false;
  if (c.kind == kMmsArray || c.kind == kMmsStructure) {
    node.ValueReceived = true;
    std::size_t pos = head + 1, end = head + c.span;
    bool all = true;
    for (auto& child : node.Children) {
      if (pos >= end) return false;
      if (!MatchValue(*child, fifo, pos)) all = false;
      pos += fifo[pos].span;
    }
    return all;
  }
  if (!c.valid) return false;
  node.ValueReceived = true;
  if (!node.Value) node.Value = std::make_unique<TMMSDataContainer>();
  *node.Value = c;
  return true;
}

// One name per bit of the 11-bit CBB sets.
const char* const kCbbNames[11] = {"str1", "str2", "vnam", "valt", "vadr", "vsca", "vtpy", "vlis", "cei", "aco", "sem"};

const char* const kFunctionalConstraints[20] = {"ST", "MX", "CO", "SP", "SV", "CF", "DC", "SG", "SE", "SR",
                                                "OR", "BL", "EX", "BR", "RP", "LG", "GO", "GS", "MS", "US"};

// One name per bit of the 85-bit service sets, in the same order.
const char* const kServiceNames[85] = {
    "status", "getNameList", "identify", "rename", "read", "write", "getVariableAccessAttributes",
    "defineNamedVariable", "defineScatteredAccess", "getScatteredAccessAttributes", "deleteVariableAccess",
    "defineNamedVariableList", "getNamedVariableListAttributes", "deleteNamedVariableList", "defineNamedType",
    "getNamedTypeAttributes", "deleteNamedType", "input", "output", "takeControl", "relinquishControl",
    "defineSemaphore", "deleteSemaphore", "reportSemaphoreStatus", "reportPoolSemaphoreStatus",
    "reportSemaphoreEntryStatus", "initiateDownloadSequence", "downloadSegment", "terminateDownloadSequence",
    "initiateUploadSequence", "uploadSegment", "terminateUploadSequence", "requestDomainDownload",
    "requestDomainUpload", "loadDomainContent", "storeDomainContent", "deleteDomain", "getDomainAttributes",
    "createProgramInvocation", "deleteProgramInvocation", "start", "stop", "resume", "reset", "kill",
    "getProgramInvocationAttributes", "obtainFile", "defineEventCondition", "deleteEventCondition",
    "getEventConditionAttributes", "reportEventConditionStatus", "alterEventConditionMonitoring", "triggerEvent",
    "defineEventAction", "deleteEventAction", "getEventActionAttributes", "reportEventActionStatus",
    "defineEventEnrollment", "deleteEventEnrollment", "alterEventEnrollment", "reportEventEnrollmentStatus",
    "getEventEnrollmentAttributes", "acknowledgeEventNotification", "getAlarmSummary",
    "getAlarmEnrollmentSummary", "readJournal", "writeJournal", "initializeJournal", "reportJournalStatus",
    "createJournal", "deleteJournal", "getCapabilityList", "fileOpen", "fileRead", "fileClose", "fileRename",
    "fileDelete", "fileDirectory", "unsolicitedStatus", "informationReport", "eventNotification",
    "attachToEventCondition", "attachToSemaphore", "conclude", "cancel"};

}  // namespace t32
