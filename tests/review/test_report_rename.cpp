// The documents handed over with a configuration and the way back from a spreadsheet: the HTML
// report holds exactly the rows the signal list gives, is valid for HTML tools and prints on
// pages; renaming from a CSV applies whole or not at all and lists every line that cannot apply.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "model/cp1251.h"
#include "model/document.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/storage.h"
#include "ports/register.h"
#include "project/cfgfile.h"
#include "review/rename.h"
#include "review/report.h"
#include "review/trend.h"
#include "run_program.h"

#ifdef T32_CLI
using namespace t32;
using t32::test::RunCli;
using t32::test::RunProgram;

namespace {
namespace fs = std::filesystem;

// A scratch folder named after the process id. It is made on construction and removed with all its
// files on destruction, and `/` gives the path of a file inside it as a string.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("t32report." + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const char* name) const { return (path / name).string(); }
};

// Puts single quotes around an argument, so the shell passes paths and names that hold spaces or
// Cyrillic text as one word.
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Splits one CSV line into cells. A separator counts only outside quotes, a doubled quote inside
// quotes gives one quote, and a CR outside quotes is dropped. For example `a,"b,""c"""` gives "a"
// and `b,"c"`, and an empty line gives one empty cell.
std::vector<std::string> SplitCsvLine(const std::string& line, char sep) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') cells.back() += '"', ++i;
      else if (c == '"') quoted = false;
      else cells.back() += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == sep) {
      cells.emplace_back();
    } else if (c != '\r') {
      cells.back() += c;
    }
  }
  return cells;
}

std::string Unescape(std::string s) {
  // "&amp;" is replaced last, so an escaped entity such as "&amp;lt;" ends as the text "&lt;" and
  // not as "<".
  const std::pair<const char*, const char*> ents[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (auto [from, to] : ents)
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, std::strlen(from), to);
  return s;
}

// Port path -> rows of (table, index, address, name), from the report's signal maps.
std::map<std::string, std::vector<std::vector<std::string>>> ReportMaps(const std::string& html) {
  std::map<std::string, std::vector<std::vector<std::string>>> out;
  std::regex portDiv("<div class=\"page port\" data-port=\"([^\"]*)\">");
  std::regex cell("<td>([^<]*)</td>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), portDiv); it != std::sregex_iterator(); ++it) {
    // The port path is unescaped so that the key matches the plain path in the CSV signal list.
    std::string port = Unescape((*it)[1]);
    // A port page's body runs from the end of its opening div tag to the first "</div>" after it.
    std::size_t from = static_cast<std::size_t>(it->position() + it->length());
    std::size_t to = html.find("</div>", from);
    std::string body = html.substr(from, to - from);
    auto& rows = out[port];
    // Only rows that open with "<tr><td>" are data rows, so a header row of <th> cells is skipped.
    // A row with fewer than four cells makes at() throw, and the test then fails.
    for (std::size_t at = 0; (at = body.find("<tr><td>", at)) != std::string::npos;) {
      std::size_t end = body.find("</tr>", at);
      std::string tr = body.substr(at, end - at);
      std::vector<std::string> cells;
      for (auto c = std::sregex_iterator(tr.begin(), tr.end(), cell); c != std::sregex_iterator(); ++c)
        cells.push_back(Unescape((*c)[1]));
      rows.push_back({cells.at(0), cells.at(1), cells.at(2), cells.at(3)});
      at = end;
    }
  }
  return out;
}

// The suite shares one scratch folder and one sample configuration, both made once by the `new
// --sample` command. RenameTest derives from this fixture, so its own suite gets a fresh folder
// and sample made the same way.
class ReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_EQ(RunCli("new --sample " + Q(*dir_ / "s.cfg")).exit, 0);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string Cfg() { return *dir_ / "s.cfg"; }
  // Static, so the suite setup and every test see the same folder. The fixture owns it and
  // TearDownTestSuite deletes it.
  static TempDir* dir_;
};
TempDir* ReportTest::dir_ = nullptr;

TEST_F(ReportTest, SignalMapsHoldExactlyTheRowsOfTheSignalList) {
  std::string html = *dir_ / "r.html";
  ASSERT_EQ(RunCli("report " + Q(Cfg()) + " " + Q(html)).exit, 0);
  std::string text;
  ASSERT_TRUE(ReadWholeFile(html, text));
  auto maps = ReportMaps(text);

  auto csv = RunCli("signals --csv " + Q(Cfg()));
  ASSERT_EQ(csv.exit, 0);
  std::map<std::string, std::vector<std::vector<std::string>>> expected;
  std::size_t at = csv.output.find('\n') + 1;  // past the header
  // Each line after the header is split and grouped under its first cell, the port path.
  while (at < csv.output.size()) {
    std::size_t end = csv.output.find('\n', at);
    auto c = SplitCsvLine(csv.output.substr(at, end - at), ',');
    // The cells are reordered into the report's order (table, index, address, name): the list's
    // fifth cell goes third and its fourth cell goes last.
    expected[c.at(0)].push_back({c.at(1), c.at(2), c.at(4), c.at(3)});
    at = end + 1;
  }
  // At least four ports carry signal rows, so the comparison covers more than one page.
  ASSERT_GE(expected.size(), 4u);
  // A port with empty tables has its page (and no rows), as it has no lines in the list.
  ASSERT_EQ(maps.count("Процессор/2_Порт RS_МЭК870-5-104"), 1u);
  // Pages with no rows are dropped before comparing, because the CSV gives such a port no key at
  // all.
  std::erase_if(maps, [](const auto& kv) { return kv.second.empty(); });
  EXPECT_EQ(maps, expected);

  // The file head and the counts are on the summary page; every board with inputs has its page.
  EXPECT_NE(text.find("Контрольное значение"), std::string::npos);
  // A board page is found by its data-board attribute, which holds the board path.
  EXPECT_NE(text.find("data-board=\"0_Плата DI32\""), std::string::npos);

  // One port only.
  ASSERT_EQ(RunCli("report " + Q(Cfg()) + " " + Q(html) + " --port '1_Порт ПУ'").exit, 0);
  ASSERT_TRUE(ReadWholeFile(html, text));
  maps = ReportMaps(text);
  // With --port the report holds exactly one port page, and its rows must equal that port's rows
  // from the full signal list.
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps.begin()->second, expected.at(maps.begin()->first));
  // A port name that matches no port makes the command fail with exit status 1.
  EXPECT_EQ(RunCli("report " + Q(Cfg()) + " " + Q(html) + " --port 'нет такого'").exit, 1);
}

TEST_F(ReportTest, HtmlToolsReadItAndABrowserPrintsItOnPages) {
  std::string html = *dir_ / "r.html";
  ASSERT_EQ(RunCli("report " + Q(Cfg()) + " " + Q(html)).exit, 0);
  // xmllint in HTML mode must accept the file and print nothing. The second run, without --html,
  // parses it as XML, so the report must also be well-formed XML.
  auto lint = RunProgram("xmllint --html --noout " + Q(html));
  EXPECT_EQ(lint.exit, 0);
  EXPECT_EQ(lint.output, "");
  EXPECT_EQ(RunProgram("xmllint --noout " + Q(html)).output, "");

  // The browser checks are optional. Without chromium the test is skipped after the lint checks
  // have run.
  if (RunProgram("command -v chromium").exit != 0) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
  std::string pdf = *dir_ / "r.pdf", png = *dir_ / "r.png";
  // Headless flags shared by both runs. The PDF header and footer are turned off so that only the
  // report is printed.
  const std::string chrome = "chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-pdf-header-footer ";
  ASSERT_EQ(RunProgram(chrome + "--print-to-pdf=" + Q(pdf) + " " + Q("file://" + html)).exit, 0);
  ASSERT_EQ(RunProgram(chrome + "--window-size=900,1200 --screenshot=" + Q(png) + " " + Q("file://" + html)).exit, 0);
  // A screenshot larger than 10000 bytes shows that the page drew content and not just an empty
  // canvas.
  EXPECT_GT(fs::file_size(png), 10000u);
  // Every port and board starts a page: at least the summary, 5 maps and 2 boards.
  auto info = RunProgram("pdfinfo " + Q(pdf));
  ASSERT_EQ(info.exit, 0) << info.output;
  std::smatch m;
  // The page count is read from the number after "Pages:" in pdfinfo's output. The "A4" search
  // checks the paper size that pdfinfo prints.
  ASSERT_TRUE(std::regex_search(info.output, m, std::regex("Pages:\\s+(\\d+)")));
  EXPECT_GE(std::stoi(m[1]), 8);
  EXPECT_NE(info.output.find("A4"), std::string::npos) << info.output;
}

TEST(TrendLog, CsvKeepsGapsAndQuotesNames) {
  // Two columns and room for three rounds. The first name contains the CSV separator ';', so it
  // must come out quoted.
  TTrendLog log({{"1_Порт.Насос;1", 3, 0x4000}, {"ТС 5", 1, 0x2005}}, 3);
  float f = 0.1f;
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  // The raw bits of 0.1f go through Decode with code 3, and the last assertion shows they read
  // back within 1e-7 of 0.1.
  log.Add(0, {TTrendLog::Decode(3, bits), TTrendLog::Decode(1, 1)});
  // A missing value leaves an empty cell and counts as a gap in column 0. The next round has fewer
  // values than columns, which leaves the last cell empty and counts as a gap in column 1.
  log.Add(100, {std::nullopt, 0.0});
  log.Add(200.5, {2.5});
  log.Add(300, {1.0, 1.0});  // the oldest round goes: three are kept
  // Times are divided by 1000 in the text: 100 becomes "0.1" and 200.5 becomes "0.2005". The round
  // at 0 has been dropped. The text opens with the UTF-8 BOM and ends each line with CR LF.
  EXPECT_EQ(log.Csv(), "\xEF\xBB\xBFВремя, с;\"1_Порт.Насос;1\";ТС 5\r\n0.1;;0\r\n0.2005;2.5;\r\n0.3;1;1\r\n");
  EXPECT_EQ(log.Gaps(0), 1u);
  EXPECT_EQ(log.Gaps(1), 1u);
  EXPECT_NEAR(TTrendLog::Decode(3, bits), 0.1, 1e-7);
}

TEST(ReportText, FloatsReadBackAsTyped) {
  // Each float is printed as its short typed form: 0.001f as "0.001", and whole values with no
  // ".0".
  EXPECT_EQ(FloatText(0.001f), "0.001");
  EXPECT_EQ(FloatText(1.0f), "1");
  EXPECT_EQ(FloatText(-2.5f), "-2.5");
}

// ---- renaming from a spreadsheet ----------------------------------------------------------

class RenameTest : public ReportTest {
 protected:
  // Each test reopens the sample file, so renames made in one test never carry over to the next.
  // ts0_ and ts1_ are the first two ТС signals in storage, and both must exist.
  void SetUp() override {
    PortsFactory();
    TCpu cpu = TCpu::Cpu927;
    ASSERT_TRUE(OpenConfigFile(doc_, Cfg(), &cpu));
    ts0_ = doc_.Storage().List(kSigTS).At(0);
    ts1_ = doc_.Storage().List(kSigTS).At(1);
    ASSERT_TRUE(ts0_ && ts1_);
  }
  TRecordedMessages msgs_;
  TDocument doc_{&msgs_};
  TParam* ts0_ = nullptr;
  TParam* ts1_ = nullptr;
};

TEST_F(RenameTest, CasesApplyWholeOrNotAtAll) {
  const std::string d0 = ts0_->DefaultName(), n0 = ts0_->Name(), n1 = ts1_->Name();
  const std::string long65(65, 'x');
  static const char kNul[] = "Таблица,Индекс в хранилище,Имя\nТС,0,А\0\n";
  const std::string kWithNul(kNul, sizeof kNul - 1);
  struct Case {
    const char* what;
    std::string csv;
    bool partial;
    int renamed;          // -1: nothing applied
    std::string problem;  // part of the one problem expected; empty: none
  };
  const Case cases[] = {
      {"by default name", "Исходное имя,Имя\n" + d0 + ",Ввод 1\n", false, 1, ""},
      {"by storage address", "Таблица,Индекс в хранилище,Имя\nТС,0,Ввод 1\n", false, 1, ""},
      {"both agreeing", "Имя,Исходное имя,Индекс в хранилище,Таблица\nВвод 1," + d0 + ",0,ТС\n", false, 1, ""},
      {"semicolons and BOM, CR LF", "\xEF\xBB\xBFТаблица;Индекс в хранилище;Имя\r\nТС;0;Ввод, 1\r\n", false, 1, ""},
      {"cp1251", Utf8ToCp1251("Таблица,Индекс в хранилище,Имя\nТС,0,Ввод 1\n"), false, 1, ""},
      {"unknown row", "Таблица,Индекс в хранилище,Имя\nТС,0,Ввод 1\nТС,8000,Ввод 2\n", false, -1,
       "строка 3: в хранилище нет сигнала ТС с индексом 8000"},
      {"unknown default name", "Исходное имя,Имя\nнет такого,Ввод 1\n", false, -1, "нет сигнала с исходным именем"},
      {"65 characters", "Таблица,Индекс в хранилище,Имя\nТС,0," + long65 + "\n", false, -1, "имя длиннее 64 символов (65)"},
      {"outside cp1251", "Таблица,Индекс в хранилище,Имя\nТС,0,Ячейка №5 ☂\n", false, -1, "символ \"☂\""},
      {"two names for one signal", "Таблица,Индекс в хранилище,Имя\nТС,0,А\nТС,0,Б\n", false, -1,
       "строка 3: сигнал уже получил имя \"А\" в строке 2"},
      {"one name for two signals", "Таблица,Индекс в хранилище,Имя\nТС,0,А\nТС,1,А\n", false, -1,
       "уже дано другому сигналу в строке 2"},
      {"name of another signal", "Таблица,Индекс в хранилище,Имя\nТС,0," + n1 + "\n", false, -1, "уже носит другой сигнал ТС"},
      {"names swapped", "Таблица,Индекс в хранилище,Имя\nТС,0," + n1 + "\nТС,1," + n0 + "\n", false, 2, ""},
      {"address and name disagree", "Таблица,Индекс в хранилище,Исходное имя,Имя\nТС,1," + d0 + ",А\n", false, -1,
       "указывают на разные сигналы"},
      {"partial", "Таблица,Индекс в хранилище,Имя\nТС,0,Ввод 1\nТС,8000,Ввод 2\n", true, 1, "индексом 8000"},
      {"no key columns", "Имя\nА\n", false, -1, "в заголовке нужны столбцы"},
      {"NUL byte", kWithNul, false, -1, "строка 2: нулевой байт"},
      {"lone CR", "Таблица,Индекс в хранилище,Имя\nТС,0,А\rБ\n", false, -1, "строка 2: одиночный символ CR"},
  };
  // Both names are reset before each case, because a case that applies leaves the signals renamed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ts0_->SetName(n0);
    ts1_->SetName(n1);
    TRenameResult r = RenameSignalsFromCsv(doc_, c.csv, c.partial);
    if (c.problem.empty()) {
      // The streamed message is evaluated only when the expectation fails, so front() is reached
      // only when the list is non-empty.
      EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    } else {
      ASSERT_EQ(r.problems.size(), 1u);
      EXPECT_NE(r.problems[0].find(c.problem), std::string::npos) << r.problems[0];
    }
    // applied is true exactly when the case expects renames. A refused file must report zero
    // renamed and leave both names as they were.
    EXPECT_EQ(r.applied, c.renamed >= 0);
    EXPECT_EQ(r.renamed, std::max(c.renamed, 0));
    if (c.renamed < 0) {
      EXPECT_EQ(ts0_->Name(), n0);
      EXPECT_EQ(ts1_->Name(), n1);
    }
  }
}

TEST_F(RenameTest, CommandLineRoundTripChangesNoByte) {
  std::string csv = *dir_ / "names.csv", out = *dir_ / "out.cfg", back = *dir_ / "back.cfg";
  // The list is exported in cp1251 with semicolons and fed straight back. Renaming every signal to
  // the name it already has must give a byte-identical file.
  auto exported = RunCli("signals --csv --cp1251 --semicolon " + Q(Cfg()));
  ASSERT_EQ(exported.exit, 0);
  ASSERT_TRUE(WriteFileAtomic(csv, exported.output));
  auto r = RunCli("rename " + Q(Cfg()) + " " + Q(csv) + " " + Q(out));
  ASSERT_EQ(r.exit, 0) << r.output;
  std::string a, b;
  ASSERT_TRUE(ReadWholeFile(Cfg(), a));
  ASSERT_TRUE(ReadWholeFile(out, b));
  EXPECT_EQ(a, b);

  // A name changed in the spreadsheet reaches every port that passes the signal on, and
  // changing it back gives the configuration as it was.
  const std::string old = ts0_->Name();
  // A new name for ТС 0 must show up in the signal list of the result.
  ASSERT_TRUE(WriteFileAtomic(csv, "Таблица,Индекс в хранилище,Имя\nТС,0,Ячейка 5 ввод\n"));
  r = RunCli("rename " + Q(Cfg()) + " " + Q(csv) + " " + Q(out));
  ASSERT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(RunCli("signals --csv " + Q(out)).output.find("Ячейка 5 ввод"), std::string::npos);
  ASSERT_TRUE(WriteFileAtomic(csv, "Таблица,Индекс в хранилище,Имя\nТС,0," + old + "\n"));
  ASSERT_EQ(RunCli("rename " + Q(out) + " " + Q(csv) + " " + Q(back)).exit, 0);
  // A dump's first line names its file, which differs between the two runs, so only the rest of
  // each dump is compared.
  auto body = [](std::string dump) { return dump.substr(dump.find('\n')); };  // past "# FILE (CPU)"
  EXPECT_EQ(body(RunCli("dump " + Q(back)).output), body(RunCli("dump " + Q(Cfg())).output));

  // A refused file writes nothing and says why.
  fs::remove(back);
  ASSERT_TRUE(WriteFileAtomic(csv, "Таблица,Индекс в хранилище,Имя\nТС,0,☂\n"));
  r = RunCli("rename " + Q(Cfg()) + " " + Q(csv) + " " + Q(back));
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.output.find("строка 2: символ \"☂\""), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(back));
}

}  // namespace
#endif
