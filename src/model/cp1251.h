// Code page 1251 at the borders of the model: image records, files, INI and the controller
// link carry cp1251 bytes, while the model keeps UTF-8 text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace t32 {

// Converts UTF-8 to cp1251. A character cp1251 cannot hold becomes '?', and *lossless
// (when given) turns false, so callers can refuse the input instead of corrupting it.
std::string Utf8ToCp1251(std::string_view utf8, bool* lossless = nullptr);
// Converts cp1251 bytes to UTF-8 (every byte has a meaning; 0x98 becomes U+FFFD).
std::string Cp1251ToUtf8(std::string_view cp);
// The same into `out`, whose storage is reused: a loop over many names needs no new one each.
void Cp1251ToUtf8(std::string_view cp, std::string& out);
// True when every character of the UTF-8 text exists in cp1251.
bool FitsCp1251(std::string_view utf8);
// The characters of a UTF-8 text that cp1251 lacks, each once, in order.
std::string CharsOutsideCp1251(std::string_view utf8);
// The message that refuses a text cp1251 cannot hold; `what` says whose text it is
// ("«Ячейка 5», место установки"), empty for none.
std::string Cp1251Refusal(std::string_view what, std::string_view utf8);
// Number of characters (code points) of a UTF-8 text; invalid bytes count one each.
std::size_t Utf8Length(std::string_view utf8);
// The first `chars` characters of a UTF-8 text.
std::string Utf8Left(std::string_view utf8, std::size_t chars);
// The length in bytes of Utf8Left(utf8, chars), without making it.
std::size_t Utf8LeftSize(std::string_view utf8, std::size_t chars);
// Upper and lower case for Latin and Cyrillic letters of UTF-8 text.
std::string Utf8Upper(std::string_view utf8);
// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t c);
// The position of the first byte of `s` that is not part of valid UTF-8 (overlong forms,
// surrogates and code points above U+10FFFF included), or npos when the whole text is valid.
std::size_t Utf8InvalidAt(std::string_view s);

}  // namespace t32
