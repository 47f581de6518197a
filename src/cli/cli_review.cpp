// Review verbs of tavrik32-cli: the comparison of two configurations, the printable report
// and the renaming of signals from a spreadsheet.
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "model/document.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "project/cfgfile.h"
#include "review/diff.h"
#include "review/rename.h"
#include "review/report.h"

namespace t32::cli {
namespace {

// Runs the three review verbs. Each loads one or two configurations into a TCliDocument, hands
// them to a review routine and turns its result into output and an exit status. Diff loads both
// files and prints the difference list as text or JSON. Report and Rename first read the raw file
// bytes, parse them with ParseImage and keep them. Report uses the bytes for the file head
// summary; Rename copies them unchanged when nothing is renamed.
const char* kDiffHelp =
    "Usage: tavrik32-cli diff [--json] A.cfg B.cfg\n"
    "Compares two configurations by what they mean (either may be the JSON form, \".json\"):\n"
    "items are matched by their place in the tree and their identity, so a board set to another\n"
    "address or a renumbered port shows as moved or renumbered; settings by their names with\n"
    "the old and new value; signal rows by their default names (added, removed, renamed, moved);\n"
    "output rows whose source changed or no longer resolves; kept sections as opaque blocks.\n"
    "One line per difference, or with --json an array of objects. Neither file is changed.\n"
    "Exit status: 0 equal, 1 different, 2 bad usage or a file that cannot be read.\n";

int Diff(const Args& a) {
  if (WantsHelp(a)) return std::printf("%s", kDiffHelp), kOk;
  bool json = false;
  Args files;
  for (const auto& x : a) {
    // --json may stand anywhere, and a lone "-" counts as a file name.
    if (x == "--json") json = true;
    else if (x.size() > 1 && x[0] == '-') return std::fprintf(stderr, "%s", kDiffHelp), kUsage;
    else files.push_back(x);
  }
  if (files.size() != 2) return std::fprintf(stderr, "%s", kDiffHelp), kUsage;
  TCliDocument da, db;
  // Both loads share one cpu variable, so B's load receives whatever value A's load left in it.
  TCpu cpu = TCpu::Cpu927;
  std::string err;
  // The || stops at the first failure, so B is not read when A fails and err holds the reason from
  // the file that failed. An unreadable file exits 2, as the help states.
  if (!LoadConfiguration(da, files[0], &cpu, &err) || !LoadConfiguration(db, files[1], &cpu, &err)) {
    Say(err);
    return kUsage;
  }
  auto list = CompareConfigurations(da, db);
  if (json) std::fputs(DifferencesJson(list).c_str(), stdout);
  else std::fputs(DifferencesText(list).c_str(), stdout);
  // An empty list means the files are equal (exit 0); any difference gives 1.
  return list.empty() ? kOk : kFailure;
}

const char* kReportHelp =
    "Usage: tavrik32-cli report FILE.cfg OUT.html [--port PORT]...\n"
    "Writes the documents handed over with a configuration as one HTML file to print (A4):\n"
    "a summary page (file name, date and check value from the file head, controller,\n"
    "processor, every port with its binding and settings, signals per type), the signal map of\n"
    "every output port (address as the port's protocol gives it, name, type, source board and\n"
    "input or port and device, inversion, scaling) and the terminal list of every board.\n"
    "--port PORT (repeatable) prints the signal maps of these ports only; PORT as for signals.\n";
int Report(const Args& a) {
  if (WantsHelp(a)) return std::printf("%s", kReportHelp), kOk;
  Args pos, ports;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // --port takes the next argument even if it starts with '-'. A trailing --port with no value
    // falls to the next test and is bad usage.
    if (a[i] == "--port" && i + 1 < a.size()) ports.push_back(a[++i]);
    else if (a[i].size() > 1 && a[i][0] == '-') return std::fprintf(stderr, "%s", kReportHelp), kUsage;
    else pos.push_back(a[i]);
  }
  if (pos.size() != 2) return std::fprintf(stderr, "%s", kReportHelp), kUsage;
  TCliDocument doc;
  std::string bytes, err;
  // The file is read whole, capped one byte below TConfig::kMaxImage. The bytes are kept for
  // ReportFileInfo as well as for parsing.
  if (!ReadWholeFile(pos[0], bytes, &err, TConfig::kMaxImage - 1)) {
    std::fprintf(stderr, "tavrik32-cli: %s\n", err.c_str());
    return kFailure;
  }
  TCpu cpu = TCpu::Cpu927;
  if (!ParseImage(doc, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), false, &cpu, pos[0])) return kFailure;
  TReportOptions opt;
  opt.file = ReportFileInfo(pos[0], bytes);
  // Every --port is resolved before anything is written, so one unknown port ends the run with no
  // output file.
  for (const auto& name : ports) {
    TItem* p = FindPortByName(doc, name);
    if (!p) {
      std::fprintf(stderr, "tavrik32-cli: no port '%s' in %s\n", name.c_str(), pos[0].c_str());
      return kFailure;
    }
    opt.ports.push_back(p);
  }
  // The whole HTML is built in memory, then written through WriteFileAtomic.
  if (!WriteFileAtomic(pos[1], ConfigurationReportHtml(doc, opt), &err)) {
    std::fprintf(stderr, "tavrik32-cli: %s\n", err.c_str());
    return kFailure;
  }
  return kOk;
}

const char* kRenameHelp =
    "Usage: tavrik32-cli rename FILE.cfg NAMES.csv OUT.cfg [--partial]\n"
    "Renames signals from a spreadsheet: the CSV that \"signals --csv\" writes (UTF-8 with or\n"
    "without BOM, or cp1251; \",\" or \";\" between fields; columns in any order). A line names a\n"
    "signal by \"Таблица\" and \"Индекс в хранилище\" (its storage address) or by \"Исходное имя\"\n"
    "(its default name) and gives the new name in \"Имя\". Lines that cannot apply (no such\n"
    "signal, a name over 64 characters or with characters outside cp1251, two names for one\n"
    "signal, a name another signal of the type has) are listed and nothing is written, unless\n"
    "--partial applies the others. With nothing to rename OUT gets FILE's very bytes.\n";
int Rename(const Args& a) {
  if (WantsHelp(a)) return std::printf("%s", kRenameHelp), kOk;
  Args pos;
  bool partial = false;
  for (const auto& x : a) {
    if (x == "--partial") partial = true;
    else if (x.size() > 1 && x[0] == '-') return std::fprintf(stderr, "%s", kRenameHelp), kUsage;
    else pos.push_back(x);
  }
  if (pos.size() != 3) return std::fprintf(stderr, "%s", kRenameHelp), kUsage;
  TCliDocument doc;
  std::string bytes, csv, err;
  // The CSV may be up to 64 << 20 bytes, that is 64 MiB. The || skips reading the CSV when the
  // configuration cannot be read.
  if (!ReadWholeFile(pos[0], bytes, &err, TConfig::kMaxImage - 1) || !ReadWholeFile(pos[1], csv, &err, 64 << 20)) {
    std::fprintf(stderr, "tavrik32-cli: %s\n", err.c_str());
    return kFailure;
  }
  TCpu cpu = TCpu::Cpu927;
  if (!ParseImage(doc, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), false, &cpu, pos[0])) return kFailure;
  // partial is passed on to RenameSignalsFromCsv, which reports how many it renamed, how many it
  // left unchanged and what it could not apply.
  TRenameResult r = RenameSignalsFromCsv(doc, csv, partial);
  // Problems print before notes, each prefixed with the CSV file name.
  for (const auto& p : r.problems) std::fprintf(stderr, "tavrik32-cli: %s: %s\n", pos[1].c_str(), p.c_str());
  for (const auto& p : r.notes) std::fprintf(stderr, "tavrik32-cli: %s: %s\n", pos[1].c_str(), p.c_str());
  // When nothing was applied, OUT is not touched and the run fails.
  if (!r.applied) {
    std::fprintf(stderr, "tavrik32-cli: nothing renamed, %s not written\n", pos[2].c_str());
    return kFailure;
  }
  // With renames, the document is saved in the cpu that ParseImage gave; with none, OUT gets the
  // original bytes. Only the copy path receives err, so a failed save prints no extra line here.
  bool ok = r.renamed ? SaveConfigFile(doc, pos[2], cpu) : WriteFileAtomic(pos[2], bytes, &err);
  if (!ok) {
    if (!err.empty()) std::fprintf(stderr, "tavrik32-cli: %s\n", err.c_str());
    return kFailure;
  }
  // The "not applied" figure is the number of problems listed above.
  std::printf("renamed: %d, unchanged: %d, not applied: %zu\n", r.renamed, r.unchanged, r.problems.size());
  return kOk;
}

}  // namespace

void AddReviewVerbs(std::vector<Verb>& verbs) {
  verbs.push_back({"diff", "compare two configurations by meaning (exit 0 equal, 1 different)", Diff});
  verbs.push_back({"report", "printable HTML: summary, signal maps of output ports, board terminals", Report});
  verbs.push_back({"rename", "rename signals from a CSV (the signals --csv form edited in a spreadsheet)", Rename});
}

}  // namespace t32::cli
