// Round trips of every compression mode on configurations the program writes itself (generated
// by tools/gen-configs.py before this test runs; the folder comes in T32_CONFIGS_DIR). Each
// container is read back twice: by the program's decoder and by the plain decoder below, written
// straight from the container's description and sharing no code with the program, so that an
// encoder relying on a quirk of our own decoder shows up here before the controller meets it.
#include "project/compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace t32 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bit by bit, symbol by symbol: slow and obvious. Returns false for anything it cannot read.
class PlainDecoder {
 public:
  explicit PlainDecoder(const Bytes& c) : c_(c) {}

  bool Run(Bytes& out) {
    if (c_.size() < 4) return false;
    const std::int32_t l = static_cast<std::int32_t>(c_[0] | c_[1] << 8 | c_[2] << 16 | static_cast<std::uint32_t>(c_[3]) << 24);
    if (l <= 0) {
      out.assign(c_.begin() + 4, c_.end());
      return out.size() == static_cast<std::size_t>(-static_cast<std::int64_t>(l));
    }
    bit_ = 32;
    const std::size_t total = static_cast<std::size_t>(l);
    while (out.size() < total) {
      if (Bits(1)) {
        if (!Dynamic() || !Symbols(out, total)) return false;
      } else if (Bits(1)) {
        std::vector<int> lens(287);
        for (int s = 0; s < 287; ++s) lens[s] = s == 0 ? 7 : s <= 142 ? 8 : s <= 254 ? 9 : s == 255 ? 8 : s <= 279 ? 7 : 8;
        lit_ = Canonical(lens);
        hasDist_ = false;
        if (!Symbols(out, total)) return false;
      } else {
        const std::size_t n = std::min<std::size_t>(8192 + Bits(8), total - out.size());
        for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(Bits(8)));
      }
      if (bad_) return false;
    }
    return !bad_;
  }

 private:
  std::uint32_t Bits(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit_) {
      if (bit_ / 8 >= c_.size()) {
        bad_ = true;
        return 0;
      }
      v |= static_cast<std::uint32_t>((c_[bit_ / 8] >> (bit_ % 8)) & 1) << i;
    }
    return v;
  }
  // Canonical code: codes of one length are consecutive, in order of their symbols.
  struct Code {
    std::vector<std::vector<int>> byLength = std::vector<std::vector<int>>(16);
  };
  static Code Canonical(const std::vector<int>& lens) {
    Code c;
    for (std::size_t s = 0; s < lens.size(); ++s)
      if (lens[s]) c.byLength[static_cast<std::size_t>(lens[s])].push_back(static_cast<int>(s));
    return c;
  }
  int Decode(const Code& c) {
    int code = 0, first = 0;
    for (std::size_t len = 1; len <= 15 && !bad_; ++len) {
      code |= static_cast<int>(Bits(1));
      const int count = static_cast<int>(c.byLength[len].size());
      if (code - first < count) return c.byLength[len][static_cast<std::size_t>(code - first)];
      first = (first + count) << 1;
      code <<= 1;
    }
    bad_ = true;
    return 0;
  }
  bool Lengths(const Code& cl, std::vector<int>& lens, int n, int size) {
    lens.assign(static_cast<std::size_t>(size), 0);
    int prev = 7, i = 0;
    while (i < n && !bad_) {
      const int s = Decode(cl);
      int repeat = 1;
      if (s <= 14) prev = s;
      else if (s == 15) repeat = 2;
      else if (s == 16) repeat = 3 + static_cast<int>(Bits(1));
      else if (s == 17) repeat = 5 + static_cast<int>(Bits(2));
      else if (s == 18) repeat = 9 + static_cast<int>(Bits(3));
      else repeat = 17 + static_cast<int>(Bits(7));
      for (int k = 0; k < repeat && i < n; ++k) lens[static_cast<std::size_t>(i++)] = prev;
    }
    return !bad_;
  }
  bool Dynamic() {
    static const int kOrder[20] = {9, 10, 8, 15, 7, 11, 0, 6, 16, 5, 12, 4, 17, 13, 3, 18, 19, 2, 1, 14};
    std::vector<int> cl(20, 0);
    const int ncl = 5 + static_cast<int>(Bits(4));
    for (int i = 0; i < ncl; ++i) cl[kOrder[i]] = static_cast<int>(Bits(3));
    const Code clCode = Canonical(cl);
    std::vector<int> lit, dist;
    if (!Lengths(clCode, lit, 256 + static_cast<int>(Bits(5)), 287) || !Lengths(clCode, dist, 1 + static_cast<int>(Bits(6)), 64))
      return false;
    lit_ = Canonical(lit);
    dist_ = Canonical(dist);
    hasDist_ = true;
    return true;
  }
  bool Symbols(Bytes& out, std::size_t total) {
    static const int kLenExtra[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 6};
    static const int kLenBase[16] = {17, 19, 21, 23, 25, 27, 29, 31, 33, 37, 41, 45, 49, 57, 65, 81};
    for (int n = 0; n < 8192 && out.size() < total && !bad_; ++n) {
      const int s = Decode(lit_);
      if (s < 256) {
        out.push_back(static_cast<std::uint8_t>(s));
        continue;
      }
      std::size_t len;
      if (s < 270) {
        len = static_cast<std::size_t>(s - 253);
      } else if (s < 286) {
        len = static_cast<std::size_t>(kLenBase[s - 270]) + Bits(kLenExtra[s - 270]);
      } else {
        const std::uint32_t v = Bits(8);
        std::uint32_t value = v & 0x7F;
        if (!(v & 0x80)) {
          const std::uint32_t w = Bits(8);
          value |= (w << 7) & 0x3FFF;
          if (!(w & 0x80)) value += Bits(7) << 14;
        }
        len = 145 + value;
      }
      const int dc = hasDist_ ? Decode(dist_) : static_cast<int>(Bits(6));
      // Codes 0-7 one each; then four per doubling (1 to 12 extra bits), then two (15, 16).
      auto extra = [](int c) { return c < 8 ? 0 : c < 60 ? (c - 8) / 4 + 1 : c < 62 ? 15 : 16; };
      std::size_t base = 1;
      for (int c = 0; c < dc; ++c) base += std::size_t{1} << extra(c);
      const std::size_t d = base + Bits(extra(dc));
      if (d > out.size()) return false;
      for (std::size_t i = 0; i < len && out.size() < total; ++i) out.push_back(out[out.size() - d]);
    }
    return !bad_;
  }

  const Bytes& c_;
  std::size_t bit_ = 0;
  bool bad_ = false;
  Code lit_, dist_;
  bool hasDist_ = false;  // static blocks send distance codes as 6 plain bits
};

std::vector<std::filesystem::path> Configurations() {
  std::vector<std::filesystem::path> files;
  const char* dir = std::getenv("T32_CONFIGS_DIR");
  if (!dir) return files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".cfg") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(GeneratedConfigurations, EveryModeReadsBackThroughBothDecoders) {
  const auto files = Configurations();
  ASSERT_GE(files.size(), 5u) << "no generated configurations in T32_CONFIGS_DIR";
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const Bytes plain((std::istreambuf_iterator<char>(in)), {});
    std::size_t previous = SIZE_MAX;
    for (int mode = 0; mode <= kStrongestMode; ++mode) {
      SCOPED_TRACE(f.filename().string() + ", mode " + std::to_string(mode));
      Bytes packed, back, plainBack;
      std::string err;
      ASSERT_TRUE(Deflate(plain.data(), plain.size(), mode, packed, &err)) << err;
      ASSERT_TRUE(Inflate(packed.data(), packed.size(), back, kMaxImageSize, &err)) << err;
      EXPECT_TRUE(back == plain);
      ASSERT_TRUE(PlainDecoder(packed).Run(plainBack));
      EXPECT_TRUE(plainBack == plain);
      // Harder modes never write more on configurations.
      if (mode >= 3) {
        EXPECT_LE(packed.size(), previous);
      }
      previous = packed.size();
    }
    // With or without its search thread, the strongest mode writes the same bytes.
    Bytes one, two;
    ASSERT_TRUE(DeflateStrongest(plain.data(), plain.size(), false, one, nullptr));
    ASSERT_TRUE(DeflateStrongest(plain.data(), plain.size(), true, two, nullptr));
    EXPECT_TRUE(one == two) << f.filename();
  }
}

}  // namespace
}  // namespace t32
