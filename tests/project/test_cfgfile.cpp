// Configuration files: head and tail, scrambling, compression, failures, safe saving, JSON.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "model/controller.h"
#include "model/params.h"
#include "model/document.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "model/port_ip.h"
#include "project/cfgfile.h"
#include "project/json.h"

using namespace t32;
namespace fs = std::filesystem;

namespace {

// A minimal port item for the tests. Its number is narrowed to uint8_t, so any n above 255 would
// wrap. It reports section code 101 when the image is built, and the tests hang it under the
// processor node to set off the port checks.
class TTestPort : public TPort {
 public:
  explicit TTestPort(int n) { name = "П"; number = static_cast<uint8_t>(n); }
  const char* ClassName() const override { return "TTestPort"; }
  int SectionCode() const override { return 101; }
};

// Gives each test its own directory. mkdtemp replaces the XXXXXX in the buffer with a unique
// suffix and creates the directory. The destructor removes the directory with everything in it, so
// saved files and leftovers never reach the next test.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/t32_cfgXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  // Returns the full path, as a string, of a file inside the directory, in the form SaveConfigFile
  // and OpenConfigFile accept.
  std::string operator/(const std::string& n) const { return (path / n).string(); }
};

// Serialises the document's model into its configuration buffer first, so the bytes returned
// reflect the current tree rather than whatever was read last. The caller gets its own vector.
std::vector<uint8_t> Records(TDocument& d) {
  d.WriteRecords();
  return d.Config().Image();
}

// Adds the first n bytes into 32 bits and keeps the low 16, i.e. the sum modulo 65536. For
// example, bytes FF FF 02 give 0x200.
uint16_t Sum(const std::vector<uint8_t>& b, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += b[i];
  return static_cast<uint16_t>(s);
}

// Builds an image with the given processor, minor version and file name. A failed build is flagged
// through EXPECT_TRUE but does not stop the caller, which then gets whatever BuildImage left in
// img.
std::vector<uint8_t> Build(TDocument& d, TCpu cpu, int minor = 0, std::string name = "x.cfg") {
  TBuildOptions o;
  o.cpu = cpu;
  o.minorVersion = minor;
  o.fileName = std::move(name);
  std::vector<uint8_t> img;
  EXPECT_TRUE(BuildImage(d, o, img));
  return img;
}

}  // namespace

// Each processor type must give an image padded to 16 bytes with its type in byte 15. Reopening it
// must restore the same type and an identical dump, without errors.
TEST(CfgFile, NewConfigurationSavesAndReopens) {
  TempDir dir;
  for (TCpu cpu : {TCpu::Cpu6358, TCpu::Cpu927}) {
    TDocument a;
    a.Proc()->place = "Подстанция №7";
    std::string path = dir / "a.cfg";
    ASSERT_TRUE(SaveConfigFile(a, path, cpu));
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    std::vector<uint8_t> b(bytes.begin(), bytes.end());
    EXPECT_EQ(b.size() % 16, 0u);
    EXPECT_EQ(b[15], cpu == TCpu::Cpu927 ? 7 : 5);
    if (cpu == TCpu::Cpu6358) {
      // The last two bytes, little-endian, hold Sum of everything before them.
      EXPECT_EQ(b[b.size() - 2] | (b[b.size() - 1] << 8), Sum(b, b.size() - 2));
      // Plain records are readable as they lie: the processor section follows the head.
      EXPECT_EQ(b[144], 0xF1);
    } else {
      EXPECT_NE(b[144], 0xF1);  // scrambled
    }
    TRecordedMessages m;
    TDocument back(&m);
    // Starts from the other processor, so the equality below proves the type came from the file
    // and not from the caller.
    TCpu got = cpu == TCpu::Cpu927 ? TCpu::Cpu6358 : TCpu::Cpu927;
    ASSERT_TRUE(OpenConfigFile(back, path, &got));
    EXPECT_EQ(got, cpu);
    EXPECT_EQ(back.Dump(), a.Dump());
    EXPECT_TRUE(m.errors.empty());
  }
}

// FinishImage rounds the record length up and appends a 16-byte tail. At 160 that gives 160 → 176
// → 192. At 161 it gives 176 and then 192 as well.
TEST(CfgFile, TailRoundingAndHeadFields) {
  std::vector<uint8_t> img(160, 0xAB);  // records end exactly on a multiple of 16
  TBuildOptions o;
  o.cpu = TCpu::Cpu6358;
  o.fileName = "/some/dir/verylongname_123.cfg";
  ASSERT_TRUE(FinishImage(img, 160, o, nullptr));
  ASSERT_EQ(img.size(), 192u);  // 16 of rounding and 16 of tail
  // The size field is the whole file length, left-aligned in 12 characters.
  EXPECT_EQ(std::string(img.begin() + 16, img.begin() + 28), "Size:192    ");
  // Only the base name is kept, after "File:", cut to 11 characters to fill the 16-byte field.
  EXPECT_EQ(std::string(img.begin() + 32, img.begin() + 48), "File:verylongnam");  // 11 characters of the name
  EXPECT_EQ(std::string(img.begin() + 128, img.begin() + 144), "** ConfigData **");
  // 144 is the offset at which the first test finds the processor section's first byte.
  EXPECT_EQ(img[92], 144);
  // Padding and tail are zero up to byte 189. The last two bytes are left out because they carry
  // the checksum.
  for (size_t i = 160; i < 190; ++i) ASSERT_EQ(img[i], 0) << i;
  std::vector<uint8_t> odd(161, 1);
  ASSERT_TRUE(FinishImage(odd, 161, o, nullptr));
  EXPECT_EQ(odd.size(), 192u);
}

// Every damaged image must be refused with exactly one message. The untouched station address, 7
// rather than the source's 42, shows that a refused parse does not change the tree.
TEST(CfgFile, DamagedImagesAreRefusedAndTheTreeStays) {
  TDocument src;
  src.Proc()->stationAddress = 42;
  auto good5 = Build(src, TCpu::Cpu6358);
  auto good7 = Build(src, TCpu::Cpu927);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool fromController;
    TCpu selected;
    std::string message;
  };
  // Takes b by value, so each case damages its own copy and good5 and good7 stay intact.
  auto flip = [](std::vector<uint8_t> b, size_t at) {
    b[at] ^= 0x5A;
    return b;
  };
  auto setType = [](std::vector<uint8_t> b, uint8_t t) {
    b[15] = t;
    return b;
  };
  // Truncated and head-only images fail the checksum, not the signature. Only an empty input
  // reports the signature error. With fromController set, a type that does not match the selected
  // processor is refused even though the image is intact.
  std::vector<Case> cases = {
      {"flipped record byte, type 5", flip(good5, 150), false, TCpu::Cpu927, "Ошибка контрольной суммы FLASH"},
      {"flipped record byte, type 7", flip(good7, 150), false, TCpu::Cpu927, "Ошибка контрольной суммы FLASH"},
      {"bad signature", flip(good5, 3), false, TCpu::Cpu927, "Ошибка сигнатуры файла \"f.cfg\"\r\nSig4:TavrCore "},
      {"unknown type", setType(good5, 6), false, TCpu::Cpu927, "Ошибка типа контроллера"},
      {"type 5 from a CPU-927", good5, true, TCpu::Cpu927, "Ошибка типа контроллера"},
      {"type 7 from a CPU-6358", good7, true, TCpu::Cpu6358, "Ошибка типа контроллера"},
      {"truncated", std::vector<uint8_t>(good5.begin(), good5.begin() + 200), false, TCpu::Cpu927,
       "Ошибка контрольной суммы FLASH"},
      {"head only", std::vector<uint8_t>(good5.begin(), good5.begin() + 20), false, TCpu::Cpu927,
       "Ошибка контрольной суммы FLASH"},
      {"empty", {}, false, TCpu::Cpu927, "Ошибка сигнатуры файла \"f.cfg\"\r\n"},
  };
  for (auto& cs : cases) {
    TRecordedMessages m;
    TDocument d(&m);
    d.Proc()->stationAddress = 7;
    TCpu cpu = cs.selected;
    EXPECT_FALSE(ParseImage(d, cs.bytes, cs.fromController, &cpu, "f.cfg")) << cs.what;
    ASSERT_EQ(m.errors.size(), 1u) << cs.what;
    EXPECT_EQ(m.errors[0], cs.message) << cs.what;
    EXPECT_EQ(d.Proc()->stationAddress, 7) << cs.what;
  }
}

// Minor version 16 on a CPU-927 gives type 9, and a 60-character run of one letter gives it
// something to compress. Reading it from the controller unpacks it: the stored image says 7 and
// the selected processor stays CPU-927.
TEST(CfgFile, CompressedImageFromControllerReadsAsType7) {
  TDocument src;
  src.Proc()->place = std::string(60, 'A');
  auto packed = Build(src, TCpu::Cpu927, 16);
  EXPECT_EQ(packed[15], 9);
  TRecordedMessages m;
  TDocument d(&m);
  TCpu cpu = TCpu::Cpu927;
  ASSERT_TRUE(ParseImage(d, packed, true, &cpu));
  EXPECT_EQ(cpu, TCpu::Cpu927);
  EXPECT_EQ(d.Proc()->place, src.Proc()->place);
  EXPECT_EQ(d.Config().Image()[15], 7);
  // Minor version 15 keeps the plain scrambled form.
  EXPECT_EQ(Build(src, TCpu::Cpu927, 15)[15], 7);
}

// A text that reached the model with characters cp1251 lacks (a place, a group name, a signal
// name) is never written as "?": the image is refused with the text named.
TEST(CfgFile, TextsOutsideCp1251RefuseTheImage) {
  // U+2602 has no cp1251 code. Cases 0, 1 and 2 put it into the place, the group name and the
  // first row of a parameter table.
  const std::string bad = "Ячейка №5 \u2602";
  for (int where = 0; where < 3; ++where) {
    TRecordedMessages m;
    TDocument d(&m);
    if (where == 0) d.Proc()->place = bad;
    TTIGroup g;
    g.name = where == 1 ? bad : "Токи";
    d.Proc()->SetGroups({g});
    if (where == 2) {
      d.Tree().Add(d.ProcNode(), std::make_unique<TTestPort>(3));
      d.AfterEdit();
      TParams* status = nullptr;
      // Takes the first TParams in the tree that has at least one row, so RenameRow(0) has a row
      // to rename.
      d.Tree().ForEach([&](TNode* n) {
        if (auto* t = dynamic_cast<TParams*>(n->Item()); t && !status && t->Count() > 0) status = t;
      });
      if (!status) continue;  // no table to name here
      status->RenameRow(0, bad);
    }
    std::vector<uint8_t> img;
    EXPECT_FALSE(BuildImage(d, TBuildOptions{}, img)) << where;
    bool named = false;
    // Passes only if some message quotes the offending text and also names cp1251.
    for (const auto& e : m.errors) named |= e.find(bad) != std::string::npos && e.find("cp1251") != std::string::npos;
    EXPECT_TRUE(named) << where << ": " << (m.errors.empty() ? "" : m.errors.back());
  }
}

// The file head names the file in cp1251: a name it cannot hold stops the save.
TEST(CfgFile, FileNameOutsideCp1251StopsTheSave) {
  // The message quotes the base name in «» without its directory. Swapping the umbrella for a
  // digit makes the same build succeed.
  TRecordedMessages m;
  TDocument d(&m);
  std::vector<uint8_t> img;
  TBuildOptions o;
  o.fileName = "/tmp/Щит \u2602.cfg";
  EXPECT_FALSE(BuildImage(d, o, img));
  ASSERT_FALSE(m.errors.empty());
  EXPECT_NE(m.errors.back().find("«Щит \u2602.cfg»"), std::string::npos) << m.errors.back();
  o.fileName = "/tmp/Щит 5.cfg";
  EXPECT_TRUE(BuildImage(d, o, img));
}

// One unbound port is only reported and the image is still built. A second port with the same
// number 3 makes the build fail. The list is cleared first, so back() belongs to the second build.
TEST(CfgFile, PortChecksWhenBuilding) {
  TRecordedMessages m;
  TDocument d(&m);
  d.Tree().Add(d.ProcNode(), std::make_unique<TTestPort>(3));
  std::vector<uint8_t> img;
  TBuildOptions o;
  EXPECT_TRUE(BuildImage(d, o, img));  // an unbound port is reported, the image is still made
  ASSERT_EQ(m.errors.size(), 1u);
  EXPECT_EQ(m.errors[0], "Не все порты связаны с платами.");
  d.Tree().Add(d.ProcNode(), std::make_unique<TTestPort>(3));
  m.errors.clear();
  EXPECT_FALSE(BuildImage(d, o, img));
  EXPECT_EQ(m.errors.back(), "Обнаружены порты с одинаковым адресом. Сохранение прервано.");
}

// Each item's own save checks come once, under its own title, wherever it stands in the tree;
// the save goes on.
TEST(CfgFile, ItemProblemsUnderTheirOwnTitles) {
  // The port's problems appear under its tree caption, joined by newlines. The nested child uses
  // its own title. The expected order is the unbound-port message, then the port, then the child.
  struct TCheckedPort : TTestPort {
    using TTestPort::TTestPort;
    std::vector<std::string> Problems() const override { return {"первое", "второе"}; }
  };
  struct TCheckedChild : TTestPort {
    TCheckedChild() : TTestPort(0) { name = "Дочерний"; }
    int SectionCode() const override { return -1; }
    std::vector<std::string> Problems() const override { return {"одно"}; }
    std::string ProblemsTitle() const override { return "Свой заголовок"; }
  };
  TRecordedMessages m;
  TDocument d(&m);
  TNode* port = d.Tree().Add(d.ProcNode(), std::make_unique<TCheckedPort>(3));
  d.Tree().Add(port, std::make_unique<TCheckedChild>());
  std::vector<uint8_t> img;
  EXPECT_TRUE(BuildImage(d, TBuildOptions{}, img));
  EXPECT_EQ(m.errors, (std::vector<std::string>{"Не все порты связаны с платами.", port->caption + ":\nпервое\nвторое",
                                                "Свой заголовок:\nодно"}));
}

// In these cases a 4.x version selects CPU-927 only from minor 14 up, and a third component is
// ignored. A minor that does not parse, such as "x9", gives 0. Text without a LastVersion line
// keeps CPU-6358 and minor 0, and without ConfigFilename the file name is TVR32.cfg.
TEST(CfgFile, BootIniSelectsCpuAndMinorVersion) {
  struct Case {
    const char* text;
    TCpu cpu;
    int minor;
  } cases[] = {
      {"LastVersion=4.16.2\r\nConfigFilename=MY.cfg\r\n", TCpu::Cpu927, 16},
      {"[Boot]\r\nLastVersion=4.14\r\n", TCpu::Cpu927, 14},
      {"LastVersion=4.13\r\n", TCpu::Cpu6358, 13},
      {"LastVersion=3.20\r\n", TCpu::Cpu6358, 20},
      {"LastVersion=4.x9\r\n", TCpu::Cpu6358, 0},
      {"garbage\x01\x02", TCpu::Cpu6358, 0},
  };
  for (const auto& c : cases) {
    TBootIni b = ReadBootIniText(c.text);
    EXPECT_EQ(b.cpu, c.cpu) << c.text;
    EXPECT_EQ(b.minorVersion, c.minor) << c.text;
  }
  EXPECT_EQ(ReadBootIniText(cases[0].text).configFile, "MY.cfg");
  EXPECT_EQ(ReadBootIniText("").configFile, "TVR32.cfg");
}

TEST(CfgFile, BootIniBesideAFileSetsTheCpu) {
  TempDir dir;
  TDocument a;
  ASSERT_TRUE(SaveConfigFile(a, dir / "c.cfg", TCpu::Cpu6358));
  // 4.15 would select CPU-927 by the previous test's rule. The file was saved as CPU-6358, so the
  // result below shows the file's type read afterwards.
  ASSERT_TRUE(WriteFileAtomic(dir / "Boot.ini", "LastVersion=4.15\r\n"));
  TDocument b;
  TCpu cpu = TCpu::Cpu6358;
  ASSERT_TRUE(OpenConfigFile(b, dir / "c.cfg", &cpu));
  EXPECT_EQ(cpu, TCpu::Cpu6358);  // the file's own type wins after reading
  // A missing file names the reason.
  TRecordedMessages m;
  TDocument c(&m);
  EXPECT_FALSE(OpenConfigFile(c, dir / "none.cfg", &cpu));
  ASSERT_EQ(m.errors.size(), 1u);
  EXPECT_NE(m.errors[0].find("не найдены"), std::string::npos);
}

// Parent and child share the directory. The parent checks that the child's failed save changed
// neither the file nor the directory's contents.
TEST(CfgFile, FailedSaveKeepsThePreviousFile) {
  TempDir dir;
  std::string path = dir / "keep.cfg";
  TDocument a;
  ASSERT_TRUE(SaveConfigFile(a, path, TCpu::Cpu6358));
  std::string before;
  ASSERT_TRUE(ReadWholeFile(path, before));
  // A child whose files may not grow past 300 bytes: the write fails like a full disk.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default, exceeding RLIMIT_FSIZE raises SIGXFSZ, which kills the process. Ignoring it
    // makes the write fail with EFBIG, so SaveConfigFile sees an ordinary error.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{300, 300};
    setrlimit(RLIMIT_FSIZE, &lim);
    TRecordedMessages m;
    TDocument big(&m);
    big.Proc()->place = "Большая";
    TTIGroup g;
    g.name = "Группа";
    // Fifty groups make the image larger than the 300-byte limit.
    big.Proc()->SetGroups(std::vector<TTIGroup>(50, g));
    bool ok = SaveConfigFile(big, path, TCpu::Cpu6358);
    // Exit status 0 means all three conditions held: the save failed, an error was recorded, and
    // the first error is the write error. _exit skips atexit handlers and does not flush stdio
    // buffers inherited from the parent.
    _exit(!ok && !m.errors.empty() && m.errors[0].find("Ошибка записи файла") == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string after;
  ASSERT_TRUE(ReadWholeFile(path, after));
  EXPECT_EQ(after, before);
  int files = 0;
  for (auto& e : fs::directory_iterator(dir.path)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // no temporary left behind
}

// 300 % 256 is 44, so the address fits a byte. JSON export followed by import must return the
// processor and give identical records for both processor types.
TEST(Json, ExportImportGivesTheSameRecords) {
  TDocument a;
  a.Proc()->place = "ПС «Южная»";
  a.Proc()->stationAddress = 300 % 256;
  TTIGroup g;
  g.name = "Токи";
  g.relAperture = 0.1f;
  a.Proc()->SetGroups({g});
  a.PortIP()->net1Address = 0x0A000002;
  for (TCpu cpu : {TCpu::Cpu927, TCpu::Cpu6358}) {
    std::string j = ExportJson(a, cpu);
    TDocument b;
    TCpu got = TCpu::Cpu927;
    std::string err;
    ASSERT_TRUE(ImportJson(b, j, &got, &err)) << err;
    EXPECT_EQ(got, cpu);
    // Both documents get the same layout flag, true for CPU-927, so WriteRecords lays them out
    // alike before the comparison.
    a.extendedFormat = b.extendedFormat = cpu == TCpu::Cpu927;
    EXPECT_EQ(Records(b), Records(a));
  }
}

// A name with characters the controller's code page lacks is refused, the message naming the
// characters and the value's place in the file, however deep it stands.
TEST(Json, TextsOutsideCp1251AreRefusedWithThePathOfTheValue) {
  // Each case expects the JSON path of the value, the offending characters and the word cp1251 in
  // the error. The place stays empty, so a refused import does not change the document.
  TDocument a;
  a.Proc()->place = "Ячейка №5";
  const std::string j = ExportJson(a, TCpu::Cpu927);
  const struct {
    std::string from, to, where, chars;
  } cases[] = {
      {"\"Ячейка №5\"", "\"Ячейка №5 \u2602\"", "(/sections/0/entries/1/text)", "«\u2602»"},
      // A name list of a table two levels down.
      {"", R"({"format":"tavrik32-config","sections":[{"section":0,"entries":[{"key":48,"u8":1}],"children":[)"
           R"({"section":4,"entries":[{"key":48,"u8":1}]},{"section":4,"children":[{"section":211,"entries":[)"
           R"({"key":48,"u8":1},{"key":41,"texts":["Ввод 1","Ввод )"
           "\U0001F600\u2602\U0001F600"
           R"("]}]}]}]}]})",
       "(/sections/0/children/1/children/0/entries/1/texts/1)", "«\U0001F600\u2602»"},
  };
  for (const auto& c : cases) {
    // When from is empty, to is the whole document rather than a patch to the exported one.
    std::string bad = c.from.empty() ? c.to : j;
    if (!c.from.empty()) {
      std::size_t at = bad.find(c.from);
      ASSERT_NE(at, std::string::npos) << c.from;
      bad.replace(at, c.from.size(), c.to);
    }
    TDocument b;
    std::string err;
    EXPECT_FALSE(ImportJson(b, bad, nullptr, &err));
    EXPECT_NE(err.find(c.where), std::string::npos) << err;
    EXPECT_NE(err.find(c.chars), std::string::npos) << err;
    EXPECT_NE(err.find("cp1251"), std::string::npos) << err;
    EXPECT_EQ(b.Proc()->place, "");
  }
}

// Each document is refused with a non-empty reason and leaves the station address at 5. The cases
// include an unknown cpu name and a u16 of 70000, which is above 65535. The hex value is a single
// digit, and the text is a character cp1251 lacks.
TEST(Json, BadDocumentsAreRefusedWithAReason) {
  const char* cases[] = {
      "not json",
      "{}",
      R"({"format":"tavrik32-config","sections":[{"section":0,"entries":[{"key":77,"text":"x"}]}],"cpu":"CPU-1"})",
      R"({"format":"tavrik32-config","sections":[{"section":0,"entries":[{"key":1,"u16":70000}]}]})",
      R"({"format":"tavrik32-config","sections":[{"section":0,"entries":[{"key":1,"hex":"0"}]}]})",
      R"({"format":"tavrik32-config","sections":[{"section":0,"entries":[{"key":77,"text":"中"}]}]})",
      R"({"format":"tavrik32-config","sections":[{"section":-1}]})",
      // An octet above 255 is refused, not wrapped to .44.
      R"({"format":"tavrik32-config","sections":[{"section":100,"entries":[{"key":49,"ip":"192.168.1.300"}]}]})",
  };
  for (const char* c : cases) {
    TDocument d;
    d.Proc()->stationAddress = 5;
    std::string err;
    EXPECT_FALSE(ImportJson(d, c, nullptr, &err)) << c;
    EXPECT_FALSE(err.empty()) << c;
    EXPECT_EQ(d.Proc()->stationAddress, 5) << c;
  }
}
