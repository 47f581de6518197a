#include "model/cp1251.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace t32 {
namespace {

// Unicode code points of cp1251 bytes 0x80..0xBF; 0xC0..0xFF map to U+0410..U+044F.
constexpr std::array<char32_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457};

constexpr char32_t ByteToCode(unsigned char b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kHigh[b - 0x80];
}

int CodeToByte(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  if (c >= 0x0410 && c <= 0x044F) return static_cast<int>(0xC0 + (c - 0x0410));
  // 0x98, the one byte without a character, reads as U+FFFD and is written back as itself, so
  // a stored name holding it comes back byte for byte.
  if (c == 0xFFFD) return 0x98;
  for (std::size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == c) return static_cast<int>(0x80 + i);
  return -1;
}

// Decodes one UTF-8 sequence at s[i]; invalid input yields U+FFFD and advances one byte.
char32_t Next(std::string_view s, std::size_t& i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) { ++i; return b; }
  int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || i + extra >= s.size()) { ++i; return 0xFFFD; }
  char32_t c = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    c = (c << 6) | (cb & 0x3F);
  }
  i += extra + 1;
  return c;
}


}  // namespace

std::string Utf8ToCp1251(std::string_view utf8, bool* lossless) {
  // One byte per character, never more bytes than the UTF-8 text has: written in place.
  std::string out(utf8.size(), '\0');
  std::size_t n = 0;
  bool all = true;
  for (std::size_t i = 0; i < utf8.size();) {
    int b = CodeToByte(Next(utf8, i));
    if (b < 0) {
      all = false;
      b = '?';
    }
    out[n++] = static_cast<char>(b);
  }
  out.resize(n);
  if (lossless) *lossless = all;
  return out;
}

namespace {
// The UTF-8 form of every cp1251 byte: its length, then up to three bytes.
struct Utf8OfByte {
  std::array<std::array<char, 4>, 256> seq;
};
constexpr Utf8OfByte MakeUtf8OfByte() {
  Utf8OfByte t{};
  for (int b = 0; b < 256; ++b) {
    const char32_t c = ByteToCode(static_cast<unsigned char>(b));
    auto& e = t.seq[static_cast<std::size_t>(b)];
    if (c < 0x80) {
      e = {1, static_cast<char>(c), 0, 0};
    } else if (c < 0x800) {
      e = {2, static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0};
    } else {
      e = {3, static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
           static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return t;
}
constexpr Utf8OfByte kUtf8OfByte = MakeUtf8OfByte();
}  // namespace

std::string Cp1251ToUtf8(std::string_view cp) {
  std::string out;
  Cp1251ToUtf8(cp, out);
  return out;
}

void Cp1251ToUtf8(std::string_view cp, std::string& out) {
  // Every name of a configuration passes here on reading: a table look-up and a copy per
  // byte into a text sized once.
  out.resize(cp.size() * 3);
  char* o = out.data();
  for (unsigned char b : cp) {
    if (b < 0x80) {
      *o++ = static_cast<char>(b);
      continue;
    }
    const auto& e = kUtf8OfByte.seq[b];
    std::memcpy(o, e.data() + 1, 3);
    o += e[0];
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

bool FitsCp1251(std::string_view utf8) {
  bool ok = true;
  Utf8ToCp1251(utf8, &ok);
  return ok;
}

std::string CharsOutsideCp1251(std::string_view utf8) {
  std::string bad;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t from = i;
    Next(utf8, i);
    std::string_view ch = utf8.substr(from, i - from);
    if (!FitsCp1251(ch) && bad.find(ch) == std::string::npos) bad += ch;
  }
  return bad;
}

std::string Cp1251Refusal(std::string_view what, std::string_view utf8) {
  std::string head = what.empty() ? std::string("Текст") : std::string(what) + ": текст";
  return head + " «" + std::string(utf8) + "» содержит символы «" + CharsOutsideCp1251(utf8) +
         "», которых нет в кодировке cp1251 контроллера. Исправьте его.";
}

std::size_t Utf8Length(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) ++i;  // most names are mostly ASCII
    else Next(utf8, i);
  }
  return n;
}

std::size_t Utf8LeftSize(std::string_view utf8, std::size_t chars) {
  if (utf8.size() <= chars) return utf8.size();  // never more characters than bytes
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < utf8.size(); ++n) Next(utf8, i);
  return i;
}

std::string Utf8Left(std::string_view utf8, std::size_t chars) {
  return std::string(utf8.substr(0, Utf8LeftSize(utf8, chars)));
}

std::string Utf8Upper(std::string_view utf8) {
  // Changed in place while the text is ASCII or well-formed two-byte Cyrillic (names, keys,
  // hex addresses): the upper case has the same length there. Anything else from where it
  // starts goes through the decoder.
  std::string out(utf8);
  std::size_t i = 0;
  for (; i < out.size(); ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) {
      if (b >= 'a' && b <= 'z') out[i] = static_cast<char>(b - 32);
      continue;
    }
    if (i + 1 >= out.size()) break;
    auto t = static_cast<unsigned char>(out[i + 1]);
    if (b == 0xD0 && t >= 0x80 && t <= 0xBF) {
      if (t >= 0xB0) out[i + 1] = static_cast<char>(t - 0x20);  // а..п: U+0430..043F
    } else if (b == 0xD1 && t >= 0x80 && t <= 0x9F) {
      // р..я (U+0440..044F) and ѐ..џ (U+0450..045F) go to U+0420..042F and U+0400..040F.
      out[i] = static_cast<char>(0xD0);
      out[i + 1] = static_cast<char>(t <= 0x8F ? t + 0x20 : t - 0x10);
    } else {
      break;
    }
    ++i;
  }
  if (i == out.size()) return out;
  out.resize(i);
  while (i < utf8.size()) {
    // ASCII (keys, hex addresses) needs no decoding.
    if (auto b = static_cast<unsigned char>(utf8[i]); b < 0x80) {
      out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b);
      ++i;
      continue;
    }
    char32_t c = Next(utf8, i);
    if (c >= 'a' && c <= 'z') c -= 32;
    else if (c >= 0x0430 && c <= 0x044F) c -= 0x20;
    else if (c >= 0x0450 && c <= 0x045F) c -= 0x50;
    AppendUtf8(out, c);
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t Utf8InvalidAt(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    // ASCII runs, eight bytes at a time: large XML files are mostly markup.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char b = p[i];
    if (b < 0x80) { ++i; continue; }
    int extra;
    char32_t c, min;
    if ((b & 0xE0) == 0xC0) { extra = 1; c = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { extra = 2; c = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { extra = 3; c = b & 0x07; min = 0x10000; }
    else return i;
    if (i + extra >= n) return i;
    for (int k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return i;
    i += extra + 1;
  }
  return std::string_view::npos;
}

}  // namespace t32
