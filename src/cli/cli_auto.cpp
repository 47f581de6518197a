// The automation verb of tavrik32-cli (import of the automation program's output names, export
// of the controller's input lists) and the sample's time, two-position, UNIO and automation
// ports.
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "model/boards.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/storage.h"
#include "ports/port_auto.h"
#include "ports/port_menu.h"
#include "ports/port_time.h"
#include "ports/port_twopos.h"
#include "ports/port_unio.h"
#include "project/cfgfile.h"

namespace t32::cli {
namespace {

// The four arguments of --import and the three of --export are checked by count in Automation.
const char* kAutomationHelp =
    "Usage: tavrik32-cli automation FILE.cfg --import IN.ini OUT.cfg\n"
    "       tavrik32-cli automation FILE.cfg --export OUT.ini\n"
    "--import  the automation port takes its ТС names from section TS_out (file order, repeats\n"
    "          kept) and its ТУ names from TU_out (repeats dropped); the configuration is saved\n"
    "          as OUT.cfg. A file with neither section changes nothing.\n"
    "--export  sections TS_in, TU_in, TI_in and TR_in of OUT.ini are replaced by the signal\n"
    "          storage lists (key = storage index, value = name); other sections stay.\n"
    "FILE.cfg must hold an automation port.\n";

// a[0] is always the configuration. Import needs exactly four arguments and export exactly three.
// For example, "x.cfg --export out.ini" has three, and any other shape prints the help on stderr.
int Automation(const Args& a) {
  // The comma operator prints the help and then yields kOk.
  if (WantsHelp(a)) return std::printf("%s", kAutomationHelp), kOk;
  bool imp = a.size() == 4 && a[1] == "--import";
  bool exp = a.size() == 3 && a[1] == "--export";
  if (!imp && !exp) return std::fprintf(stderr, "%s", kAutomationHelp), kUsage;
  TCliDocument doc;
  TCpu cpu = TCpu::Cpu927;
  if (!OpenConfigFile(doc, a[0], &cpu)) return kFailure;
  // Uses the first automation port among the processor's children.
  TPortAuto* port = nullptr;
  if (TNode* proc = doc.ProcNode())
    for (int i = 0; i < proc->ChildCount() && !port; ++i) port = dynamic_cast<TPortAuto*>(proc->Child(i)->Item());
  if (!port) {
    Say(a[0] + " has no automation port");
    return kFailure;
  }
  std::string err;
  // Export only writes the ini file; the configuration is not saved.
  if (exp) {
    if (!port->ExportInputs(a[2], &err)) return Say(err), kFailure;
    return kOk;
  }
  // Saves to OUT.cfg (a[3]); FILE.cfg is rewritten only when the same path is given.
  if (!port->ImportOutputs(a[2], &err)) return Say(err), kFailure;
  return SaveConfigFile(doc, a[3], cpu) ? kOk : kFailure;
}

}  // namespace

void AddAutomationVerbs(std::vector<Verb>& verbs) {
  verbs.push_back({"automation", "automation port: import output names, export input lists", Automation});
}

// Each port is set up only when its menu add succeeds. The casts take the item type that each menu
// entry yields. AfterEdit runs once at the end.
void AddSampleOtherPorts(TDocument& doc) {
  if (TNode* n = AddPortFromMenu(doc, 120)) static_cast<TPortGPS*>(n->Item())->server = 0xC0A80164;  // 192.168.1.100
  AddPortFromMenu(doc, 130);
  if (TNode* n = AddPortFromMenu(doc, 132)) {
    auto* p = static_cast<TPortTwoPos*>(n->Item());
    // Signal 0 gets the first two storage entries, one for each value of the flag; this is skipped
    // when storage holds fewer than two.
    p->Apply(2);
    TParams& ts = doc.Storage().List(kSigTS);
    if (ts.Count() >= 2) {
      p->SetSignal(0, false, ts.Ref(0));
      p->SetSignal(0, true, ts.Ref(1));
    }
  }
  if (TNode* n = AddPortFromMenu(doc, 133)) {
    auto* p = static_cast<TPortTwoPos*>(n->Item());
    p->Apply(1);
    TParams& tu = doc.Storage().List(kSigTU);
    if (tu.Count() >= 2) {
      p->SetSignal(0, false, tu.Ref(0));
      p->SetSignal(0, true, tu.Ref(1));
    }
  }
  // The first interface from entry 1 onward whose block has the RS485 bit is selected; entry 0 is
  // never chosen, and with no match the port keeps its default.
  if (TNode* n = AddPortFromMenu(doc, 125)) {
    auto* p = static_cast<TPortUnio*>(n->Item());
    auto list = p->Interfaces();
    for (std::size_t i = 1; i < list.size(); ++i)
      if (list[i].block && (list[i].block->interfaces & kIfRS485)) {
        p->SelectInterface(list, static_cast<int>(i));
        break;
      }
    p->AddModule(221);
    // The mode is set only when module 222 comes back as a TRelayModule.
    if (auto* mrk = dynamic_cast<TRelayModule*>(p->AddModule(222))) mrk->SetMode(3);
    p->AddModule(229);
  }
  if (TNode* n = AddPortFromMenu(doc, 117)) {
    std::string err;
    // Inline ini text gives two ТС outputs and one ТУ output; the error text is not checked.
    static_cast<TPortAuto*>(n->Item())->ImportText("[TS_out]\r\n1=AUTO_TS1\r\n2=AUTO_TS2\r\n[TU_out]\r\n1=AUTO_TU1\r\n", &err);
  }
  doc.AfterEdit();
}

}  // namespace t32::cli
