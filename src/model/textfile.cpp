#include "model/textfile.h"

#include <algorithm>

#include "model/cp1251.h"

namespace t32 {
namespace {

std::size_t LineAt(std::string_view s, std::size_t pos) {
  return 1 + static_cast<std::size_t>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

// UTF-16 after its mark; false at an odd length or a broken surrogate pair (*badAt its unit).
bool Utf16ToUtf8(std::string_view b, bool big, std::string& out, std::size_t& badAt) {
  if (b.size() % 2) {
    badAt = b.size() / 2;
    return false;
  }
  auto unit = [&](std::size_t i) -> char32_t {
    auto lo = static_cast<unsigned char>(b[2 * i + (big ? 1 : 0)]);
    auto hi = static_cast<unsigned char>(b[2 * i + (big ? 0 : 1)]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  const std::size_t n = b.size() / 2;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      badAt = i;
      return false;
    }
    AppendUtf8(out, c);
  }
  return true;
}

}  // namespace


bool DecodeTextFile(std::string_view bytes, std::string& utf8, std::string* error) {
  auto fail = [&](std::size_t line, const std::string& what) {
    if (error) *error = "строка " + std::to_string(line) + ": " + what;
    return false;
  };
  std::string out;
  bool le16 = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  bool be16 = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
  // "юя" and "яю" open cp1251 text as well: the mark is taken for UTF-16 only when most units
  // after it are Latin or Cyrillic letters, digits or punctuation, as in any text these files
  // hold, and some are ASCII (tabs, line ends, digits: a zero byte, which cp1251 and UTF-8 text
  // never has).
  if (le16 || be16) {
    std::size_t units = (bytes.size() - 2) / 2, plain = 0, ascii = 0;
    for (std::size_t i = 0; i < units; ++i) {
      auto hi = static_cast<unsigned char>(bytes[2 + 2 * i + (be16 ? 0 : 1)]);
      if (hi < 0x05) ++plain;
      if (hi == 0) ++ascii;
    }
    if (units > 0 && (plain * 2 < units || ascii == 0)) le16 = be16 = false;
  }
  if (le16 || be16) {
    std::size_t bad = 0;
    if (!Utf16ToUtf8(bytes.substr(2), be16, out, bad)) {
      // The line of the fault: the text decoded up to it.
      std::string head;
      std::size_t ignored = 0;
      Utf16ToUtf8(bytes.substr(2, 2 * bad), be16, head, ignored);
      return fail(LineAt(head, head.size()), "неверный текст UTF-16");
    }
  } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
    if (std::size_t bad = Utf8InvalidAt(bytes); bad != std::string_view::npos)
      return fail(LineAt(bytes, bad), "неверная последовательность UTF-8");
    out.assign(bytes);
  } else if (Utf8InvalidAt(bytes) == std::string_view::npos) {
    out.assign(bytes);
  } else {
    out = Cp1251ToUtf8(bytes);
  }
  for (std::size_t i = out.find_first_of(std::string_view("\0\r", 2)); i != std::string::npos;
       i = out.find_first_of(std::string_view("\0\r", 2), i + 1)) {
    if (out[i] == '\0') return fail(LineAt(out, i), "байт NUL: это не текстовый файл");
    // CR LF ends a line everywhere; a CR on its own is a line end to some tools and not to
    // others. A CR as the file's very last byte (a cut CR LF) is harmless.
    if (i + 1 < out.size() && out[i + 1] != '\n') return fail(LineAt(out, i), "символ CR без LF");
  }
  utf8 = std::move(out);
  return true;
}

void AppendXmlEscaped(std::string& out, std::string_view s, bool keepTabAndLineFeed) {
  for (char ch : s) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t':
      case '\n': out += keepTabAndLineFeed ? ch : ' '; break;
      default: out += static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
    }
  }
}

std::string XmlEscape(std::string_view s, bool keepTabAndLineFeed) {
  std::string out;
  out.reserve(s.size());
  AppendXmlEscaped(out, s, keepTabAndLineFeed);
  return out;
}

}  // namespace t32
