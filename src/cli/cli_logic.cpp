// The "logic" verb of tavrik32-cli: the discrete logic port's tasks as a list, as text and as
// an SVG picture, and its checks; and the logic port of "new --sample".
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "model/cp1251.h"
#include "model/document.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "model/storage.h"
#include "ports/ld_editor.h"
#include "ports/ld_svg.h"
#include "ports/port_ld.h"
#include "ports/port_menu.h"
#include "project/cfgfile.h"

namespace t32::cli {
namespace {

// Printed to stdout on an explicit help request, and to stderr with kUsage for a malformed command
// line.
const char* kLogicHelp =
    "Usage: tavrik32-cli logic list FILE.cfg\n"
    "       tavrik32-cli logic show FILE.cfg [TASK]\n"
    "       tavrik32-cli logic svg FILE.cfg [TASK] OUT.svg\n"
    "       tavrik32-cli logic check FILE.cfg\n"
    "The discrete logic port's tasks. list: position, signal name, storage index, contacts, size\n"
    "in cells and problems of each task; show: each task as a formula (& series, | parallel,\n"
    "! inversion, ? a contact without signal); svg: the diagram as a picture; check: the\n"
    "problems the save would list (exit status 1 when there are any). TASK is a position\n"
    "(1, 2, ...) or a signal name (with or without the port's prefix).\n";

// Pads to a width in characters (printf counts the bytes of UTF-8 text).
std::string Pad(const std::string& s, std::size_t width) {
  // Width is counted in characters, and at least one space always follows: "ab" padded to 4 gives
  // "ab" plus 3 spaces. A text at or over the width gets a single space.
  std::size_t n = Utf8Length(s);
  return n >= width ? s + " " : s + std::string(width - n + 1, ' ');
}

// Returns the first discrete logic port among the processor's direct children. Returns null when
// there is no processor or no such port.
TPortLD* FindPort(TDocument& doc) {
  if (TNode* proc = doc.ProcNode())
    for (int i = 0; i < proc->ChildCount(); ++i)
      if (auto* p = dynamic_cast<TPortLD*>(proc->Child(i)->Item())) return p;
  return nullptr;
}

// Task by position or name; -1 when none matches.
int FindTask(const TPortLD& p, const std::string& s) {
  // Up to six digits are read as a position, so stoi cannot overflow. An all-digit TASK is only
  // ever a position; one out of range gives -1 without any name lookup.
  bool digits = !s.empty() && s.size() < 7 && s.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    int n = std::stoi(s);
    return n >= 1 && n <= static_cast<int>(p.tasks.size()) ? n - 1 : -1;
  }
  for (int i = 0; i < static_cast<int>(p.tasks.size()); ++i)
    if (p.TaskName(i) == s || p.TaskSuffix(i) == s) return i;
  return -1;
}

int Run(const Args& a) {
  if (WantsHelp(a) || a.size() < 2) {
    if (WantsHelp(a)) return std::printf("%s", kLogicHelp), kOk;
    return std::fprintf(stderr, "%s", kLogicHelp), kUsage;
  }
  const std::string& sub = a[0];
  // extra counts the arguments after FILE.cfg. For svg, 2 means TASK is a[2], and OUT.svg is
  // always taken as the last argument.
  const std::size_t extra = a.size() - 2;
  bool ok = (sub == "list" && extra == 0) || (sub == "check" && extra == 0) || (sub == "show" && extra <= 1) ||
            (sub == "svg" && (extra == 1 || extra == 2));
  if (!ok) return std::fprintf(stderr, "%s", kLogicHelp), kUsage;
  TCliDocument doc;
  TCpu cpu = TCpu::Cpu927;
  if (!OpenConfigFile(doc, a[1], &cpu)) return kFailure;
  TPortLD* p = FindPort(doc);
  if (!p) {
    Say("в конфигурации нет порта дискретной логики");
    return kFailure;
  }
  // Layout is called once here, before any subcommand reads the port's tasks, sizes or diagram
  // width.
  p->Layout();
  int only = -1;
  if ((sub == "show" && extra == 1) || (sub == "svg" && extra == 2)) {
    only = FindTask(*p, a[2]);
    if (only < 0) {
      Say("нет задачи \"" + a[2] + "\"");
      return kFailure;
    }
  }
  if (sub == "list") {
    std::vector<std::string> all = p->Problems();
    std::printf("%-5s %-40s %-6s %-8s %-8s %s\n", "task", "signal", "index", "contacts", "size", "problems");
    for (int i = 0; i < static_cast<int>(p->tasks.size()); ++i) {
      const TTaskLD& t = *p->tasks[static_cast<std::size_t>(i)];
      // A task whose coil has no signal row shows "-" as its index.
      int index = t.coil->row ? doc.Storage().IndexOf(kSigTS, t.coil->row) : -1;
      std::string head = "задача " + std::to_string(i + 1) + " \"";
      std::string problems;
      for (const std::string& s : all)
        if (s.rfind(head, 0) == 0) problems += (problems.empty() ? "" : "; ") + s.substr(s.find("\": ") + 3);
      // Size is columns by rows: a coil at column 3 in a task of height 2 gives "4x2".
      std::string size = std::to_string(t.coil->col + 1) + "x" + std::to_string(t.height);
      // The name is padded to 39 characters plus a space, so Cyrillic names line up with the
      // 40-wide header column.
      std::printf("%-5d %s%-6s %-8d %-8s %s\n", i + 1, Pad(p->TaskName(i), 39).c_str(),
                  index < 0 ? "-" : std::to_string(index).c_str(), t.Contacts(), size.c_str(), problems.c_str());
    }
    return kOk;
  }
  if (sub == "show") {
    for (int i = 0; i < static_cast<int>(p->tasks.size()); ++i)
      if (only < 0 || only == i) std::printf("%s\n", p->TaskText(i).c_str());
    return kOk;
  }
  if (sub == "svg") {
    // Without TASK the whole diagram is drawn. With TASK only that task's rows are drawn, starting
    // at its own row but over the full diagram width.
    int row0 = 0, rows = p->rows;
    if (only >= 0) {
      row0 = p->tasks[static_cast<std::size_t>(only)]->row;
      rows = p->tasks[static_cast<std::size_t>(only)]->height;
    }
    int cols = p->diagramWidth;
    auto ops = DrawLD(*p, nullptr, 0, row0, cols, rows);
    // The height is at least one cell, so a port with no rows still gets a non-zero picture size.
    std::string svg = LDToSvg(ops, cols * kLDCell, std::max(rows, 1) * kLDCell);
    std::string err;
    if (!WriteFileAtomic(a.back(), svg, &err)) {
      Say(err);
      return kFailure;
    }
    return kOk;
  }
  // check: the problems a save lists, of every logic port (a second one says it is one too many)
  std::vector<std::string> problems;
  // check walks the whole tree, not just the processor's children, and lays out every logic port
  // it meets. The notes, however, come only from the first port found.
  doc.Tree().ForEach([&](TNode* n) {
    if (auto* other = dynamic_cast<TPortLD*>(n->Item())) {
      other->Layout();
      for (std::string& s : other->Problems()) problems.push_back(std::move(s));
    }
  });
  for (const std::string& s : problems) std::printf("%s\n", s.c_str());
  for (const std::string& s : p->Notes()) std::printf("замечание: %s\n", s.c_str());
  // Only problems decide the exit status; notes are printed but never fail the check.
  return problems.empty() ? kOk : kFailure;
}

}  // namespace

void AddLogicVerbs(std::vector<Verb>& verbs) {
  verbs.push_back({"logic", "the discrete logic port's tasks: list, show, svg, check", Run});
}

void AddSampleLogic(TDocument& doc) {
  // Without the port from AddPortFromMenu, the sample is left with no logic port.
  TNode* n = AddPortFromMenu(doc, 131);
  if (!n) return;
  auto* p = static_cast<TPortLD*>(n->Item());
  TLDEditor ed(*p);
  // Task 1: two inputs in series; task 2: an input parallel to task 1's signal; task 3: an
  // inverted input.
  for (int t = 0; t < 3; ++t) ed.AddTask();
  // The calls run in a fixed order: contacts first, then the selection, the parallel branch and
  // the signal choices, and the inversion last.
  ed.SetContactMode(true);
  ed.Click(0, 0, TLDEditor::kLeft);
  ed.Click(1, 0, TLDEditor::kLeft);
  ed.Click(0, 1, TLDEditor::kLeft);
  ed.Click(0, 2, TLDEditor::kLeft);
  ed.SetContactMode(false);
  ed.Click(0, 1, TLDEditor::kLeft);
  ed.Click(0, 1, TLDEditor::kLeft, {true, false, false, false});
  ed.Shunt();
  // own is task 1's coil signal as a storage index. The pick {0, 2, own} below therefore gives
  // task 2 a contact on task 1's signal.
  const int own = doc.Storage().IndexOf(kSigTS, p->tasks[0]->coil->row);
  // Each row holds the two coordinates clicked and the storage index chosen for the element
  // selected there.
  const int picks[][3] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {0, 2, own}, {0, 3, 3}};
  for (const auto& k : picks) {
    ed.Click(k[0], k[1], TLDEditor::kLeft);
    ed.ChooseSignal(k[2]);
  }
  ed.Click(0, 3, TLDEditor::kLeft);
  ed.SetInversion(true);
  ed.ClearSelection();
  // AfterEdit runs once, after every edit of the sample is done.
  doc.AfterEdit();
}

}  // namespace t32::cli
