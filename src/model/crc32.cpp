/*
 * Builds a 256-entry table for the reflected CRC-32 polynomial at compile time, then updates a
 * running CRC byte by byte with no final inversion, so callers supply the start value and any
 * final XOR.
 */
#include "model/crc32.h"

#include <array>

namespace t32 {
namespace {
constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr auto kTable = MakeTable();
}  // namespace

std::uint32_t Crc32TableEntry(std::uint8_t n) { return kTable[n]; }

std::uint32_t Crc32NoFinal(const void* data, std::size_t size, std::uint32_t crc) {
  auto p = static_cast<const unsigned char*>(data);
  // The low byte of crc XOR data picks the table entry, and the remaining bits shift right by
  // eight.
  for (std::size_t i = 0; i < size; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}
}  // namespace t32
