// Compresses arbitrary bytes and decodes them again: the result must equal the input and the
// container must stay within DeflateBound. The first byte picks the mode, so each run pays for
// one encoder, not all of them; inputs are cut to 64 KiB to keep the runs many.
#include "project/compress.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % (t32::kStrongestMode + 1);
  ++data;
  --size;
  if (size > (64u << 10)) size = 64u << 10;
  std::vector<std::uint8_t> packed, back;
  if (!t32::Deflate(data, size, mode, packed, nullptr)) std::abort();
  if (packed.size() > t32::DeflateBound(size)) std::abort();
  if (!t32::Inflate(packed.data(), packed.size(), back, size, nullptr)) std::abort();
  if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0)) std::abort();
  return 0;
}
