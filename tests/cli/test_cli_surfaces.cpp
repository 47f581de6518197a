// The command-line tool and the desktop program read one configuration to one meaning: the
// device libraries from the same folders give the same names, signals and converted bytes; an
// IEC 104 import goes into the device's own station; an IEC 61850 device's model keeps the
// address given; library and list files in UTF-8 read as in cp1251, and a file that is not text
// is named.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "iec61850/mmsclient.h"
#include "model/cp1251.h"
#include "model/document.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "model/signal_holders.h"
#include "ports/app_context.h"
#include "ports/output_port.h"
#include "ports/port_61850.h"
#include "ports/register.h"
#include "project/cfgfile.h"
#include "review/signal_list.h"
#include "run_program.h"

using namespace t32;
using t32test::TBytes;
namespace fs = std::filesystem;

#ifdef T32_CLI
namespace {

// A fresh folder under /tmp that mkdtemp names uniquely; it is removed with everything in it when
// the object goes out of scope, and operator/ gives the path of a name inside it.
struct TTemp {
  fs::path path;
  TTemp() {
    char tmpl[] = "/tmp/t32_surfXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TTemp() { fs::remove_all(path); }
  std::string operator/(const std::string& n) const { return (path / n).string(); }
};

// Every path goes through the shell, so each is put in single quotes to keep spaces and Cyrillic
// letters inside one argument.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Parent folders are made first, so a library layout such as lib/MODBUS/shield.ini needs no
// separate step. A failed ASSERT here returns from Write only: the test is marked failed but goes
// on.
void Write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::string err;
  ASSERT_TRUE(WriteFileAtomic(path, bytes, &err)) << err;
}
// Files up to 64 MiB are read (64u << 20); on failure the test is marked failed and whatever s
// holds is returned.
std::string Read(const std::string& path) {
  std::string s;
  EXPECT_TRUE(ReadWholeFile(path, s, nullptr, 64u << 20)) << path;
  return s;
}

// Runs the tool with stdout only (stderr into errFile), so printed text can be compared whole;
// the "#" turns the runner's own redirection into a comment.
test::TRun Stdout(const std::string& args, const std::string& errFile) {
  return test::RunProgram(std::string(T32_CLI) + " " + args + " 2>" + Q(errFile) + " #");
}

// A 17-byte name field: a length byte, then the letters, zero-padded. At most 16 letters fit; for
// three letters f[0] is 3 and bytes 4 to 16 stay 0.
std::vector<std::uint8_t> Cp866Name(const std::vector<std::uint8_t>& letters) {
  std::vector<std::uint8_t> f(17, 0);
  f[0] = static_cast<std::uint8_t>(letters.size());
  std::copy(letters.begin(), letters.end(), f.begin() + 1);
  return f;
}

// A short (type 1) image: a control-station port passing the first 32 ТС on, a Modbus device of
// type "Щит" (ТС at legacy positions 16, 17) and an IEC 103 device of type "Реле" (24, 25).
std::string ShortImage() {
  // Each SSec opens a section by code, SEnt adds an entry with its key and bytes, and SEnd closes
  // the section. A section's entries may run over two statements, as for codes 202 and 208.
  TBytes r;
  r.SSec(0).SEnt(48, {1}).SEnt(2, {1}).SEnt(3, {4}).SEnd();
  r.SSec(100).SEnt(48, {1}).SEnd();
  r.SSec(101).SEnt(48, {1}).SEnt(1, {4}).SEnt(27, {0}).SEnt(36, {1}).SEnd();
  r.SSec(102).SEnt(48, {1}).SEnt(1, {2}).SEnt(20, {1}).SEnd();
  r.SSec(202).SEnt(48, {3}).SEnt(1, {4}).SEnt(62, {2}).SEnt(41, Cp866Name({0x99, 0xA8, 0xE2}));
  r.SEnt(20, {200}).SEnt(45, {1, 0x20, 0, 2, 1, 0, 0, 0}).SEnt(10, {3}).SEnd();
  r.SSec(115).SEnt(48, {1}).SEnt(1, {3}).SEnt(20, {1}).SEnd();
  r.SSec(208).SEnt(48, {1}).SEnt(1, {5}).SEnt(41, Cp866Name({0x90, 0xA5, 0xAB, 0xA5}));
  r.SEnt(13, {2}).SEnt(45, {160, 16, 160, 17}).SEnt(10, {4}).SEnd();
  // FinishImage builds the head and sum for the 6358 processor; the type byte is changed after it,
  // so the sum is computed again below.
  std::vector<std::uint8_t> img = r.Image();
  TBuildOptions opt;
  opt.cpu = TCpu::Cpu6358;
  std::string err;
  EXPECT_TRUE(FinishImage(img, img.size(), opt, &err)) << err;
  img[15] = 1;  // short records; the sum covers the head
  // The sum covers every byte but the last two and is stored low byte first. A total of 0x1234A
  // gives 0x4A, then 0x23; higher bits are dropped.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 2 < img.size(); ++i) sum += img[i];
  img[img.size() - 2] = static_cast<std::uint8_t>(sum);
  img[img.size() - 1] = static_cast<std::uint8_t>(sum >> 8);
  return std::string(img.begin(), img.end());
}

// Library files in UTF-8 with CRLF line ends; each test writes them as cp1251 or as they stand.
// The key under [Устройства] is the type name that the dumps show after the device's number.
const char* const kShield = "[Устройства]\r\nЩит=\r\n[Список ТС]\r\n$0020=Вкл\r\n$0021=Откл\r\n";
const char* const kRelay = "[Устройства]\r\nРеле=\r\n[Список ТС]\r\n160 16=Авария\r\n160 17=Пуск\r\n";

// The desktop program's document for a file: its own context, libraries from the folder.
struct TDesktop {
  TRecordedMessages msgs;
  TAppContext ctx;
  TDocument doc{&msgs, &PortsFactory()};
  TCpu cpu = TCpu::Cpu927;
  TDesktop(const std::string& library, const std::string& file) {
    ctx.UseFolders("", {library});
    doc.appContext = &ctx;
    EXPECT_TRUE(OpenConfigFile(doc, file, &cpu));
  }
  std::string SignalsCsv() { return SignalListCsv(doc, nullptr); }
};

}  // namespace

// The desktop document's dump and signal list are the expected output of the tool's dump and
// signals verbs, byte for byte.
TEST(CliSurfaces, LibraryNamesAreTheDesktopsOnEveryVerb) {
  TTemp dir;
  const std::string lib = dir / "lib", cfg = dir / "old.cfg";
  Write(lib + "/MODBUS/shield.ini", Utf8ToCp1251(kShield));
  Write(lib + "/IEC_103/relay.ini", Utf8ToCp1251(kRelay));
  Write(cfg, ShortImage());

  TDesktop desk(lib, cfg);
  const std::string dump = desk.doc.Dump();
  // The library's names, not the fallbacks.
  EXPECT_NE(dump.find("2_Порт.4_Щит.Вкл"), std::string::npos) << dump;
  EXPECT_NE(dump.find("3_Порт.5_Реле.Авария"), std::string::npos) << dump;
  ASSERT_EQ(dump.find("Пр_0020"), std::string::npos);
  const std::string csv = desk.SignalsCsv();
  EXPECT_NE(csv.find("2_Порт.4_Щит.Откл"), std::string::npos) << csv;
  EXPECT_NE(csv.find("3_Порт.5_Реле.Пуск"), std::string::npos) << csv;

  // dump prints one heading line (path, processor and CPC108) before the same text as the
  // desktop's Dump.
  struct Case {
    std::string args, expected;
  } cases[] = {
      {"dump " + Q(cfg), "# " + cfg + " (CPU-6358, CPC108)\n" + dump},
      {"signals --csv " + Q(cfg), csv},
  };
  // Each verb runs twice: with the library alone and with a missing folder before it, which must
  // change nothing.
  for (const Case& c : cases)
    for (const std::string& where : {" --library " + Q(lib), " --library " + Q(dir / "none") + " --library " + Q(lib)}) {
      SCOPED_TRACE(c.args + where);
      test::TRun r = Stdout(c.args + where, dir / "err");
      EXPECT_EQ(r.exit, 0) << Read(dir / "err");
      EXPECT_EQ(r.output, c.expected);
    }

  // Converted by either surface: the same records (the head holds the file's own name and time).
  ASSERT_TRUE(SaveConfigFile(desk.doc, dir / "desk.cfg", TCpu::Cpu6358));
  // The same file converted by the tool with the same library, to be compared with the desktop's
  // save.
  test::TRun conv = test::RunCli("convert " + Q(cfg) + " " + Q(dir / "cli.cfg") + " --cpu 6358 --library " + Q(lib));
  ASSERT_TRUE(fs::exists(dir / "cli.cfg")) << conv.output;
  const std::string a = Read(dir / "desk.cfg"), b = Read(dir / "cli.cfg");
  ASSERT_EQ(a.size(), b.size());
  // The first 144 bytes (the head) and the last two (the sum, which covers the head) are left out.
  // For a 1000-byte file, bytes 144 to 997 are compared, 854 in all.
  EXPECT_TRUE(a.compare(144, a.size() - 146, b, 144, b.size() - 146) == 0);
  // The file is cp1251 on disk; turned to UTF-8, the library's device name must be found in it.
  EXPECT_NE(Cp1251ToUtf8(b).find("4_Щит.Вкл"), std::string::npos);

  // info and check name the folders read and the types they lack.
  test::TRun check = test::RunCli("check " + Q(cfg) + " --library " + Q(dir / "lib/MODBUS"));
  // With only the MODBUS folder given, check names that folder with one file and reports the
  // relay's type as not found under IEC_103.
  EXPECT_NE(check.output.find("library:     MODBUS " + lib + "/MODBUS: файлов 1"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("not found:   5_Реле: тип Реле (IEC_103)"), std::string::npos) << check.output;
  // With the whole library, info lists the IEC_103 folder and finds every type, so no "not found:"
  // line appears.
  test::TRun info = test::RunCli("info " + Q(cfg) + " --library " + Q(lib));
  EXPECT_NE(info.output.find("library:     IEC_103 " + lib + "/IEC_103: файлов 1"), std::string::npos) << info.output;
  EXPECT_EQ(info.output.find("not found:"), std::string::npos) << info.output;
}

TEST(CliSurfaces, Utf8LibraryAndListFilesReadAsCp1251AndBinaryFilesAreNamed) {
  TTemp dir;
  const std::string cfg = dir / "old.cfg";
  Write(cfg, ShortImage());
  const std::string bom = "\xEF\xBB\xBF";
  struct Enc {
    const char* what;
    // A lambda without captures converts to this function pointer, so each encoding is a plain
    // entry in the table.
    std::string (*encode)(const std::string&);
  } encodings[] = {
      {"cp1251", [](const std::string& s) { return Utf8ToCp1251(s); }},
      {"utf-8", [](const std::string& s) { return s; }},
      {"utf-8 with mark", [](const std::string& s) { return std::string("\xEF\xBB\xBF") + s; }},
  };
  // The automation dump from the first encoding; each later encoding must give the same text from
  // its second line on.
  std::string first;
  for (const Enc& e : encodings) {
    SCOPED_TRACE(e.what);
    const std::string lib = dir / (std::string("lib_") + e.what);
    Write(lib + "/MODBUS/shield.ini", e.encode(kShield));
    Write(lib + "/IEC_103/relay.ini", e.encode(kRelay));
    test::TRun dump = Stdout("dump " + Q(cfg) + " --library " + Q(lib), dir / "err");
    EXPECT_EQ(dump.exit, 0);
    EXPECT_NE(dump.output.find("4_Щит.Откл"), std::string::npos);
    EXPECT_NE(dump.output.find("5_Реле.Пуск"), std::string::npos);
    // One line per library type: its name, a tab, then the file it came from.
    test::TRun types = test::RunCli("modbus types --library " + Q(lib));
    EXPECT_EQ(types.output, "Щит\tshield.ini\n");
    // The automation port's name list.
    const std::string sample = dir / "s.cfg", out = dir / "o.cfg", list = dir / "auto.ini";
    // The sample is made again each round, so every import starts from the same file.
    ASSERT_EQ(test::RunCli("new --sample " + Q(sample)).exit, 0);
    Write(list, e.encode("[TS_out]\r\n1=Авария АВР\r\n2=АВР выполнен\r\n[TU_out]\r\n1=Пуск АВР\r\n"));
    test::TRun imp = test::RunCli("automation " + Q(sample) + " --import " + Q(list) + " " + Q(out));
    ASSERT_EQ(imp.exit, 0) << imp.output;
    test::TRun d = Stdout("dump " + Q(out), dir / "err");
    const std::size_t at = d.output.find("Автоматики");
    ASSERT_NE(at, std::string::npos);
    // At most 600 bytes from the first "Автоматики"; substr stops at the end of the text when less
    // is left.
    const std::string autoPart = d.output.substr(at, 600);
    EXPECT_NE(autoPart.find("Авария АВР"), std::string::npos) << autoPart;
    if (first.empty()) first = d.output;
    else EXPECT_EQ(d.output.substr(d.output.find('\n')), first.substr(first.find('\n')));
  }

  // Not text: named by check and by the library's own check, with the line; never skipped.
  struct Bad {
    const char* what;
    std::string bytes;
    const char* says;
  } bad[] = {
      {"NUL byte", std::string("[Устройства]\r\nX=\r\n") + std::string(3, '\0'), "relay2.ini (строка 3: байт NUL"},
      {"lone CR", "[Устройства]\rX=\r\n", "relay2.ini (строка 1: символ CR без LF"},
      {"broken UTF-8 after the mark", bom + "[Устройства]\r\n\xD0\r\n", "relay2.ini (строка 2: неверная"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    const std::string lib = dir / "badlib";
    // Removed each round, so no file from an earlier case is left in the folder.
    fs::remove_all(lib);
    // kRelay is written unencoded, as UTF-8, so the valid file beside the bad one is read as
    // UTF-8.
    Write(lib + "/IEC_103/relay.ini", kRelay);
    Write(lib + "/IEC_103/relay2.ini", b.bytes);
    test::TRun check = test::RunCli("check " + Q(cfg) + " --library " + Q(lib));
    EXPECT_EQ(check.exit, 1);
    EXPECT_NE(check.output.find(b.says), std::string::npos) << check.output;
    test::TRun libCheck = test::RunCli("iec103 check --library " + Q(lib));
    EXPECT_EQ(libCheck.exit, 1);
    EXPECT_NE(libCheck.output.find(b.says), std::string::npos) << libCheck.output;
  }
}

// Each library check must list every bad value of every file, one line each, and nothing else on
// stdout, exiting 1.
TEST(CliSurfaces, LibraryChecksListEveryBadValueOfEveryFile) {
  TTemp dir;
  struct Case {
    const char* verb;
    std::string a, b;
    std::vector<std::string> lines;
  } cases[] = {
      {"modbus",
       "[Устройства]\r\nA=\r\n[Таблица ТС]\r\n1_Адрес=$1G\r\n2_Количество=300\r\n",
       "[Устройства]\r\nB=\r\n[Дата Время]\r\n1_Адрес=x\r\n",
       {"Файл a.ini, раздел [Таблица ТС], ключ 1_Адрес: недопустимое значение \"$1G\"",
        "Файл a.ini, раздел [Таблица ТС], ключ 2_Количество: недопустимое значение \"300\"",
        "Файл b.ini, раздел [Дата Время], ключ 1_Адрес: недопустимое значение \"x\""}},
      {"iec103",
       "[Устройства]\r\nA=\r\n[Таблица ТС]\r\nТС_1=300 5\r\nТС_2=1 x\r\n",
       "[Устройства]\r\nB=\r\n[Таблица ТУ]\r\nТУ_1=999 1\r\n",
       {"Файл a.ini, раздел [Таблица ТС], ключ ТС_1: недопустимое значение \"300 5\"",
        "Файл a.ini, раздел [Таблица ТС], ключ ТС_2: недопустимое значение \"1 x\"",
        "Файл b.ini, раздел [Таблица ТУ], ключ ТУ_1: недопустимое значение \"999 1\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    const std::string lib = dir / c.verb;
    Write(lib + "/a.ini", Utf8ToCp1251(c.a));
    // b.ini stays UTF-8 while a.ini is cp1251, so one run covers both encodings and their messages
    // must read alike.
    Write(lib + "/b.ini", c.b);  // UTF-8
    test::TRun r = test::RunCli(std::string(c.verb) + " check --library " + Q(lib));
    EXPECT_EQ(r.exit, 1);
    std::string want;
    for (const std::string& l : c.lines) want += l + "\n";
    EXPECT_EQ(r.output, want);
  }
}

TEST(CliSurfaces, Iec104ImportGoesIntoTheDevicesStation) {
  TTemp dir;
  const std::string cfg = dir / "s.cfg", once = dir / "once.cfg", twice = dir / "twice.cfg", xml = dir / "g.xml";
  ASSERT_EQ(test::RunCli("new --sample " + Q(cfg)).exit, 0);
  // One group named, holding one object already there and one new.
  Write(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WS_IEC_870_5_104>\n"
             "<Group name=\"Входы\" type=\"TS\"><Item name=\"Q1.ready\" address=\"0\"/>"
             "<Item name=\"Q3.ready\" address=\"7\"/></Group>\n</WS_IEC_870_5_104>\n");
  test::TRun before = Stdout("dump " + Q(cfg), dir / "err");
  ASSERT_EQ(before.exit, 0);
  // The port's number is taken from its dump line. For "  3_Порт МЭК 870-5-104" the text before
  // the name is "  3_"; leading spaces are stripped and the text is cut at '_', giving "3", which
  // is used as "3/1".
  const std::size_t at = before.output.find("Порт МЭК 870-5-104");
  ASSERT_NE(at, std::string::npos);
  const std::size_t lineStart = before.output.rfind('\n', at) + 1;
  std::string port = before.output.substr(lineStart, at - lineStart);
  port = port.substr(port.find_first_not_of(' '));
  port = port.substr(0, port.find('_'));

  test::TRun r1 = test::RunCli("iec104 import " + Q(cfg) + " " + port + "/1 " + Q(xml) + " " + Q(once));
  ASSERT_EQ(r1.exit, 0) << r1.output;
  // The once-imported file is imported again, to show that a second import of the same groups adds
  // nothing.
  test::TRun r2 = test::RunCli("iec104 import " + Q(once) + " " + port + "/1 " + Q(xml) + " " + Q(twice));
  ASSERT_EQ(r2.exit, 0) << r2.output;
  // Both dumps are compared from the second line on, since the heading line names the file, and
  // the two files differ.
  test::TRun after = Stdout("dump " + Q(once), dir / "err"), again = Stdout("dump " + Q(twice), dir / "err");
  // Importing again adds nothing.
  EXPECT_EQ(after.output.substr(after.output.find('\n')), again.output.substr(again.output.find('\n')));
  // Every line of before is still there; what is new is the one new object. The station's
  // block itself (its bytes and length, shown as the device's hand-written entries) grows with it.
  auto lines = [](const std::string& s) {
    std::multiset<std::string> out;
    std::istringstream in(s.substr(s.find('\n') + 1));
    for (std::string l; std::getline(in, l);)
      if (l.find(". station = ") == std::string::npos && l.find(". stationLength = ") == std::string::npos) out.insert(l);
    return out;
  };
  // The tree with every setting and signal, and the station itself with each object's tick.
  const std::string showBefore = test::RunCli("iec104 show " + Q(cfg) + " " + port + "/1").output;
  const std::string showAfter = test::RunCli("iec104 show " + Q(once) + " " + port + "/1").output;
  EXPECT_NE(showAfter.find("Q3.ready"), std::string::npos) << showAfter;
  // gone holds lines of the earlier text missing from the later one and must be empty; every added
  // line must mention Q3. set_difference works here because a multiset iterates in sorted order.
  for (auto [was, is] : {std::pair(before.output, after.output), std::pair(showBefore, showAfter)}) {
    std::multiset<std::string> a = lines(was), b = lines(is);
    std::vector<std::string> gone, added;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
    std::string goneText;
    for (const auto& g : gone) goneText += g + "\n";
    EXPECT_TRUE(gone.empty()) << goneText;
    ASSERT_FALSE(added.empty());
    for (const auto& l : added) EXPECT_NE(l.find("Q3"), std::string::npos) << l;
  }

  // --replace keeps the old way: the file's station alone.
  test::TRun rep = test::RunCli("iec104 import " + Q(cfg) + " " + port + "/1 " + Q(xml) + " " + Q(dir / "rep.cfg") + " --replace");
  // With --replace the device's station is the XML's alone, so "Измерения" must be absent from
  // what show prints.
  ASSERT_EQ(rep.exit, 0) << rep.output;
  test::TRun shown = test::RunCli("iec104 show " + Q(dir / "rep.cfg") + " " + port + "/1");
  EXPECT_EQ(shown.output.find("Измерения"), std::string::npos) << shown.output;
}

TEST(CliSurfaces, Iec61850AddKeepsTheAddressInTheModel) {
  TTemp dir;
  const std::string cfg = dir / "a.cfg";
  ASSERT_EQ(test::RunCli("new " + Q(cfg)).exit, 0);
  test::TRun add = test::RunCli("iec61850 add " + Q(cfg) + " --scl " + Q(std::string(T32_FIXTURES) + "/scl/sample.icd") +
                                " --ip 10.1.2.3 --port 10102 --pick 'IED1LD0/MMXU1$MX$PhV'");
  ASSERT_EQ(add.exit, 0) << add.output;
  TRecordedMessages msgs;
  TDocument doc(&msgs, &PortsFactory());
  TCpu cpu = TCpu::Cpu927;
  ASSERT_TRUE(OpenConfigFile(doc, cfg, &cpu));
  TRTU61850* dev = nullptr;
  // The last device of the type seen in the walk is kept; the new file holds one.
  doc.Tree().ForEach([&](TNode* n) {
    if (auto* d = dynamic_cast<TRTU61850*>(n->Item())) dev = d;
  });
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->ip, 0x0A010203u);
  TMMSobject client;
  // The device's stored model, loaded into an MMS client object, must hold the same address and
  // port given to add.
  ASSERT_TRUE(dev->LoadModel(client));
  EXPECT_EQ(std::vector<int>(client.Main.Ip, client.Main.Ip + 4), (std::vector<int>{10, 1, 2, 3}));
  EXPECT_EQ(client.Main.Port, 10102);
}

TEST(CliSurfaces, AQuestionIsCancelledUnlessYesAndTheVerbFails) {
  // Writing to a controller asks first: without --yes nothing is sent and the exit is 1,
  // naming the question; every line carries the program's name.
  TTemp dir;
  Write(dir / "in.bin", "x");
  // Port 9 on the local host with a 50 ms timeout; without --yes the write is expected to stop at
  // the question before anything is sent.
  test::TRun r = test::RunCli("rtu write A.BIN " + Q(dir / "in.bin") + " --udp 127.0.0.1:9 --local 127.0.0.1:0 --timeout 50");
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.output.find("Записать в RTU"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("--yes"), std::string::npos) << r.output;
  // rfind with start 0 matches only at position 0, so this checks that the output begins with the
  // program's name.
  EXPECT_EQ(r.output.rfind("tavrik32-cli: ", 0), 0u) << r.output;
}

TEST(CliSurfaces, ChecksAgreeOnPortsTheControllerRunsOnce) {
  TTemp dir;
  const std::string cfg = dir / "s.cfg";
  ASSERT_EQ(test::RunCli("new --sample " + Q(cfg)).exit, 0);
  ASSERT_EQ(test::RunCli("check " + Q(cfg)).exit, 0);
  // A second automation, ТС-2 and logic port, as a file may hold them.
  for (int code : {117, 132, 131}) {
    SCOPED_TRACE(code);
    // The document is opened again from the unchanged sample each round, so it holds one extra
    // port at a time.
    TRecordedMessages msgs;
    TDocument doc(&msgs, &PortsFactory());
    TCpu cpu = TCpu::Cpu927;
    ASSERT_TRUE(OpenConfigFile(doc, cfg, &cpu));
    auto item = PortsFactory().MakeFromMenu(code);
    ASSERT_TRUE(item);
    TNode* n = doc.Tree().Add(doc.ProcNode(), std::move(item));
    n->Item()->number = 40;
    n->Item()->UpdateNode();
    doc.AfterEdit();
    // The desktop's save succeeds but records an error about the doubled port; that message is
    // what check and convert must print.
    ASSERT_TRUE(SaveConfigFile(doc, dir / "two.cfg", cpu));
    ASSERT_FALSE(msgs.errors.empty());
    const std::string said = msgs.errors.back();
    test::TRun check = test::RunCli("check " + Q(dir / "two.cfg"));
    EXPECT_EQ(check.exit, 1);
    // Only the message's first line is looked for, since the desktop's text may go on over more
    // lines.
    EXPECT_NE(check.output.find(said.substr(0, said.find('\n'))), std::string::npos) << said << "\n" << check.output;
    test::TRun conv = test::RunCli("convert " + Q(dir / "two.cfg") + " " + Q(dir / "c.cfg") + " --cpu 927");
    EXPECT_EQ(conv.exit, 1);
    EXPECT_NE(conv.output.find(said.substr(0, said.find('\n'))), std::string::npos) << conv.output;
    // For code 131 the logic check also exits 1 and names more than one discrete-logic port.
    if (code == 131) {
      test::TRun logic = test::RunCli("logic check " + Q(dir / "two.cfg"));
      EXPECT_EQ(logic.exit, 1);
      EXPECT_NE(logic.output.find("больше одного порта дискретной логики"), std::string::npos) << logic.output;
    }
  }
}
#endif
