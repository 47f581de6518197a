// Arbitrary bytes as an INI file (settings, Boot.ini, library files): read as cp1251 (the
// controller's files) and as a text file from disk (any encoding decoded first).
#include <cstdint>
#include <string>

#include "model/ini.h"
#include "model/textfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  t32::TIniFile ini;
  ini.Parse(bytes);
  for (const auto& s : ini.Sections())
    for (const auto& k : ini.Keys(s)) ini.ReadInteger(s, k, 0);
  t32::TIniFile again;
  again.Parse(ini.Serialize());
  std::string utf8, error;
  if (t32::DecodeTextFile(bytes, utf8, &error)) {
    t32::TIniFile text;
    text.ParseUtf8(utf8);
    text.Serialize();
  }
  return 0;
}
