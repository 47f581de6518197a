/*
 * Provides a bounds-checked cursor over a caller-owned memory block, with one-byte-length strings
 * built on it, and conversions between dotted IPv4 text, four octets, a 32-bit value and spaced
 * hex text. MemBegin must come first: it sets the block, rewinds to the start and clears the
 * failure flag. Once a put or get fails, the flag stays set and every later put or get fails too,
 * until the next MemBegin.
 */
#include "model/memstream.h"

#include <cstring>

namespace t32 {

// A writable block serves both reading and writing; a null buffer gives size 0, so every non-empty
// transfer fails.
void TMemStream::MemBegin(void* buffer, std::size_t size) {
  wbuf_ = static_cast<unsigned char*>(buffer);
  rbuf_ = wbuf_;
  size_ = buffer ? size : 0;
  pos_ = 0;
  failed_ = false;
}

void TMemStream::MemBegin(const void* buffer, std::size_t size) {
  // With no writable pointer, every MemPut on a block opened here fails.
  wbuf_ = nullptr;
  rbuf_ = static_cast<const unsigned char*>(buffer);
  size_ = buffer ? size : 0;
  pos_ = 0;
  failed_ = false;
}

bool TMemStream::MemPut(const void* src, std::size_t count) {
  // Comparing against the room left (size_ - pos_) cannot overflow the way pos_ + count could; a
  // failure sets failed_ and returns false in one step.
  if (failed_ || !wbuf_ || count > size_ - pos_) return !(failed_ = true);
  if (count) std::memcpy(wbuf_ + pos_, src, count);
  pos_ += count;
  return true;
}

bool TMemStream::MemGet(void* dst, std::size_t count) {
  if (failed_ || count > size_ - pos_) return !(failed_ = true);
  if (count) std::memcpy(dst, rbuf_ + pos_, count);
  pos_ += count;
  return true;
}

bool TMemStream::PutShortString(std::string_view s) {
  // Longer texts are cut to 255 bytes so the length fits the single prefix byte.
  if (s.size() > 255) s = s.substr(0, 255);
  std::uint8_t n = static_cast<std::uint8_t>(s.size());
  return MemPut(&n, 1) && MemPut(s.data(), n);
}

// s is replaced only when the whole text is read. A stored length above capacity returns false
// without setting failed_.
bool TMemStream::GetShortString(std::string& s, std::size_t capacity) {
  std::uint8_t n = 0;
  if (!MemGet(&n, 1)) return false;
  if (n > capacity) return false;
  if (n == 0) {
    s.clear();
    return true;
  }
  std::string tmp(n, '\0');
  if (!MemGet(tmp.data(), n)) return false;
  s = std::move(tmp);
  return true;
}

namespace {
bool ParseNumber(std::string_view part, std::uint8_t& out) {
  std::size_t b = 0, e = part.size();
  while (b < e && part[b] == ' ') ++b;
  while (e > b && part[e - 1] == ' ') --e;
  // At most ten digits keeps v far below the range of unsigned long long before the 255 check.
  if (b == e || e - b > 10) return false;
  unsigned long long v = 0;
  for (std::size_t i = b; i < e; ++i) {
    if (part[i] < '0' || part[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(part[i] - '0');
  }
  // An octet above 255 is a typing error, not an address: wrapping it would quietly aim at
  // another host.
  if (v > 255) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}
}  // namespace

bool IpTextToOctets(std::string_view text, std::uint8_t out[4]) {
  std::uint8_t r[4] = {0, 0, 0, 0};
  std::memset(out, 0, 4);
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || !ParseNumber(text.substr(0, dot), r[i])) return false;
    text.remove_prefix(dot + 1);
  }
  if (!ParseNumber(text, r[3])) return false;
  std::memcpy(out, r, 4);
  return true;
}

std::string OctetsToIpText(const std::uint8_t in[4]) {
  return std::to_string(in[0]) + "." + std::to_string(in[1]) + "." + std::to_string(in[2]) + "." +
         std::to_string(in[3]);
}

// Each byte takes three characters, including a trailing space: {0xAB, 0x01} gives "AB 01 ".
std::string OctetsToHexText(const void* bytes, std::size_t count) {
  static const char* kHex = "0123456789ABCDEF";
  auto p = static_cast<const unsigned char*>(bytes);
  std::string s(count * 3, ' ');
  for (std::size_t i = 0; i < count; ++i) {
    s[3 * i] = kHex[p[i] >> 4];
    s[3 * i + 1] = kHex[p[i] & 15];
  }
  return s;
}

std::uint32_t IpTextToU32(std::string_view text, bool* ok) {
  std::uint8_t o[4];
  bool good = IpTextToOctets(text, o);
  if (ok) *ok = good;
  return (std::uint32_t(o[0]) << 24) | (std::uint32_t(o[1]) << 16) | (std::uint32_t(o[2]) << 8) | o[3];
}

std::string U32ToIpText(std::uint32_t ip) {
  std::uint8_t o[4] = {std::uint8_t(ip >> 24), std::uint8_t(ip >> 16), std::uint8_t(ip >> 8), std::uint8_t(ip)};
  return OctetsToIpText(o);
}

}  // namespace t32
