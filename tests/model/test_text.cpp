// cp1251 codec, CRC-32 without final inversion, INI files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "model/config.h"
#include "model/cp1251.h"
#include "model/crc32.h"
#include "model/fileio.h"
#include "model/ini.h"
#include "model/textfile.h"

using namespace t32;

TEST(Cp1251, RoundTripsCyrillicAndSymbols) {
  std::string utf8 = "Процессор ТС №5 Ёё «ПУ» €";
  bool ok = false;
  std::string cp = Utf8ToCp1251(utf8, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(cp.size(), Utf8Length(utf8));
  EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0xCF);  // П
  EXPECT_EQ(Cp1251ToUtf8(cp), utf8);
}

TEST(Cp1251, UnencodableCharactersAreReportedNotHidden) {
  bool ok = true;
  EXPECT_EQ(Utf8ToCp1251("a中b", &ok), "a?b");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(FitsCp1251("日本"));
  // The byte without a character comes back as itself.
  const std::string unassigned("A\x98" "B", 3);
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(unassigned), &ok), unassigned);
  EXPECT_TRUE(ok);
  // Broken UTF-8 never reads past the end.
  EXPECT_EQ(Utf8Length(std::string("\xD0", 1)), 1u);
  EXPECT_EQ(Utf8Left("ПриветМир", 6), "Привет");
  EXPECT_EQ(Utf8Upper("связь_abc"), "СВЯЗЬ_ABC");
}

// A text field of the image: a length byte and at most 64 cp1251 characters. Writing it checks
// the whole text (a character cp1251 lacks refuses the image, naming the item) and keeps the
// first 64 characters, broken UTF-8 counting one character per bad byte.
TEST(Cp1251, TextFieldKeepsSixtyFourCharactersAndRefusesWhatCp1251Lacks) {
  const std::string cyr64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "Ж";
    return s;
  }();
  struct Case {
    std::string text;
    std::string field;  // expected characters, cp1251
    bool refused;
  } cases[] = {
      {"", "", false},
      {"ТС 1", "\xD2\xD1 1", false},
      {cyr64, std::string(64, '\xC6'), false},
      {cyr64 + "Щ", std::string(64, '\xC6'), false},
      {std::string(63, 'a') + "中b", std::string(63, 'a') + "?", true},
      {std::string(64, 'a') + "中", std::string(64, 'a'), true},  // past the field, still refused
      {std::string(62, 'a') + "\xD0\xD0\x96", std::string(62, 'a') + "\x98\xC6", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TConfig cfg;
    cfg.writingItem = "«Порт 1»";
    std::uint8_t f[65], g[65];
    std::memset(f, 0xEE, sizeof f);
    cfg.PutTextField(c.text, f);
    ASSERT_EQ(f[0], c.field.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f + 1), f[0]), c.field);
    for (std::size_t i = 1 + c.field.size(); i < 65; ++i) EXPECT_EQ(f[i], 0) << i;
    TConfig::EncodeText(c.text, g);
    EXPECT_EQ(std::memcmp(f, g, 65), 0);
    ASSERT_EQ(cfg.Refusals().size(), c.refused ? 1u : 0u);
    if (c.refused) {
      EXPECT_NE(cfg.Refusals()[0].find("«Порт 1»"), std::string::npos);
    }
  }
}

// Names and keys compare in upper case: every two-byte character, and broken UTF-8 wherever it
// stands, as a character of its own (U+FFFD).
TEST(Cp1251, UpperCaseOfEveryTwoByteCharacterAndOfBrokenText) {
  auto utf8 = [](char32_t c) {
    std::string s;
    AppendUtf8(s, c);
    return s;
  };
  for (char32_t c = 0; c < 0x800; ++c) {
    char32_t up = c;
    if (c >= 'a' && c <= 'z') up = c - 32;
    else if (c >= 0x0430 && c <= 0x044F) up = c - 0x20;
    else if (c >= 0x0450 && c <= 0x045F) up = c - 0x50;
    ASSERT_EQ(Utf8Upper("ж" + utf8(c) + "q"), "Ж" + utf8(up) + "Q") << static_cast<unsigned>(c);
  }
  const std::string bad = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> broken[] = {
      {"\xD0", bad},
      {"ab\xD1", "AB" + bad},
      {"я\xFFб", "Я" + bad + "Б"},
      {"ё\xD1\x41ъ", "Ё" + bad + "AЪ"},
      {"中ё", "中Ё"},
  };
  for (const auto& [in, out] : broken) EXPECT_EQ(Utf8Upper(in), out);
}

TEST(Crc32, NoFinalInversion) {
  // Standard CRC-32 of "123456789" is 0xCBF43926; without the final inversion it is its complement.
  EXPECT_EQ(Crc32NoFinal("123456789", 9), ~0xCBF43926u);
  EXPECT_EQ(Crc32NoFinal("", 0), 0xFFFFFFFFu);
  // Chaining equals one pass.
  uint32_t part = Crc32NoFinal("12345", 5);
  EXPECT_EQ(Crc32NoFinal("6789", 4, part), ~0xCBF43926u);
}

TEST(Ini, ParsesCp1251CaseInsensitivelyAndRoundTrips) {
  TIniFile ini;
  ini.Parse(Utf8ToCp1251("junk line\r\n[Boot]\r\nLastVersion = 16\r\nConfigFilename=TVR32.cfg\r\n"
                         "[Связь]\nСОМ_N=12\nlastversion=99\n[boot]\nConfigFilename=other\n"));
  EXPECT_EQ(ini.ReadInteger("BOOT", "lastversion", 0), 16);
  EXPECT_EQ(ini.ReadString("boot", "configfilename"), "TVR32.cfg");  // first occurrence wins
  EXPECT_EQ(ini.ReadInteger("связь", "сом_n", 1), 12);
  EXPECT_EQ(ini.ReadInteger("Boot", "missing", -7), -7);
  ini.WriteString("Boot", "AutoFilename", "Auto.shm");
  TIniFile again;
  again.Parse(ini.Serialize());
  EXPECT_EQ(again.ReadString("Boot", "AutoFilename"), "Auto.shm");
  EXPECT_EQ(again.ReadInteger("Связь", "СОМ_N", 0), 12);
}

TEST(Ini, NonNumbersFallBackAndSaveIsAtomic) {
  TIniFile ini;
  ini.Parse("[a]\nx=abc\ny=0x1F\nz=99999999999999999999999\n");
  EXPECT_EQ(ini.ReadInteger("a", "x", 5), 5);
  EXPECT_EQ(ini.ReadInteger("a", "y", 0), 31);
  EXPECT_EQ(ini.ReadInteger("a", "z", 3), 3);
  auto dir = std::filesystem::temp_directory_path() / "t32_ini_test";
  std::filesystem::create_directories(dir);
  std::string path = (dir / "x.ini").string();
  ASSERT_TRUE(ini.Save(path));
  std::string err;
  EXPECT_FALSE(ini.Save((dir / "missing" / "x.ini").string(), &err));
  EXPECT_NE(err.find("Ошибка записи файла"), std::string::npos);
  TIniFile back;
  ASSERT_TRUE(back.Load(path));
  EXPECT_EQ(back.ReadInteger("a", "y", 0), 31);
  // A value cp1251 cannot hold is never written as "?": refused, the file as it was; our own
  // settings take UTF-8 then, which reads back whole.
  ini.WriteString("a", "path", "/дом/\u2602.cfg");
  EXPECT_FALSE(ini.Save(path, &err));
  EXPECT_NE(err.find("«\u2602»"), std::string::npos) << err;
  ASSERT_TRUE(back.Load(path));
  EXPECT_FALSE(back.HasKey("a", "path"));
  ASSERT_TRUE(ini.Save(path, &err, true));
  ASSERT_TRUE(back.Load(path));
  EXPECT_EQ(back.ReadString("a", "path"), "/дом/\u2602.cfg");
  EXPECT_EQ(back.ReadInteger("a", "y", 0), 31);
  std::filesystem::remove_all(dir);
}

// Text files from any common editor: the encoding is told by the mark or by whether the bytes
// are valid UTF-8; bytes that are no text are refused with their line.
TEST(TextFile, DecodesCommonEncodingsAndRefusesWhatIsNoText) {
  const std::string text = "[Устройства]\r\nЩит=\r\n";
  std::string le16 = "\xFF\xFE", be16 = "\xFE\xFF";
  for (char32_t c : std::u32string(U"[Устройства]\r\nЩит=\r\n")) {
    le16 += static_cast<char>(c & 0xFF), le16 += static_cast<char>(c >> 8);
    be16 += static_cast<char>(c >> 8), be16 += static_cast<char>(c & 0xFF);
  }
  struct Case {
    const char* what;
    std::string bytes, utf8, error;
  } cases[] = {
      {"cp1251", Utf8ToCp1251(text), text, ""},
      {"utf-8", text, text, ""},
      {"utf-8 with mark", "\xEF\xBB\xBF" + text, text, ""},
      {"utf-16 LE with mark", le16, text, ""},
      {"utf-16 BE with mark", be16, text, ""},
      {"a cut CR LF at the end", "a=1\r", "a=1\r", ""},
      {"NUL", "a=1\r\nb" + std::string(1, '\0'), "", "строка 2: байт NUL: это не текстовый файл"},
      {"lone CR", "a=1\rb=2\r\n", "", "строка 1: символ CR без LF"},
      {"broken UTF-8 after the mark", "\xEF\xBB\xBF" "a\n\nb\xD0\n", "", "строка 3: неверная последовательность UTF-8"},
      {"cp1251 opening with \"юя\" (a UTF-16 mark by its bytes)", Utf8ToCp1251("юяя\tа\r\n"), "юяя\tа\r\n", ""},
      {"odd UTF-16", std::string("\xFF\xFE" "a\0\n\0b", 7), "", "строка 2: неверный текст UTF-16"},
  };
  for (const Case& c : cases) {
    std::string out = "unchanged", err;
    EXPECT_EQ(DecodeTextFile(c.bytes, out, &err), c.error.empty()) << c.what;
    EXPECT_EQ(err, c.error) << c.what;
    EXPECT_EQ(out, c.error.empty() ? c.utf8 : "unchanged") << c.what;
  }
  // INI files are read through it; the file written back is cp1251.
  auto dir = std::filesystem::temp_directory_path() / ("t32_text_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "x.ini").string();
  ASSERT_TRUE(WriteFileAtomic(path, "\xEF\xBB\xBF" + text));
  TIniFile ini;
  ASSERT_TRUE(ini.Load(path));
  EXPECT_EQ(ini.Keys("Устройства"), std::vector<std::string>{"Щит"});
  EXPECT_EQ(ini.Serialize(), Utf8ToCp1251(text + "\r\n"));
  ASSERT_TRUE(WriteFileAtomic(path, "[a]\r\nx=1\r\n" + std::string(1, '\0')));
  std::string err;
  EXPECT_FALSE(ini.Load(path, &err));
  EXPECT_EQ(err, "строка 3: байт NUL: это не текстовый файл");
  std::filesystem::remove_all(dir);
}

TEST(TextFile, XmlEscapingLeavesNoMarkupAndNoControlCharacters) {
  const std::string in = "Ввод <1> & \"2\"\x01\t\n";
  EXPECT_EQ(XmlEscape(in), "Ввод &lt;1&gt; &amp; &quot;2&quot;   ");
  EXPECT_EQ(XmlEscape(in, true), "Ввод &lt;1&gt; &amp; &quot;2&quot; \t\n");
  // Every UTF-8 form the encoder appends reads back as valid, and a cut sequence does not.
  std::string s;
  for (char32_t c : {U'A', U'Ж', U'€', U'😀'}) AppendUtf8(s, c);
  EXPECT_EQ(s, "AЖ€😀");
  EXPECT_EQ(Utf8InvalidAt(s), std::string::npos);
  EXPECT_EQ(Utf8InvalidAt(s.substr(0, s.size() - 1)), s.size() - 4);
}
