// tavrik32-cli iec104: what an IEC 104 station XML file gives when imported.
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "iec104/station_xml.h"
#include "model/document.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "model/params.h"
#include "ports/port_rtu104.h"
#include "ports/register.h"
#include "project/cfgfile.h"

namespace t32::cli {

namespace {

// Printed to stdout when help is asked for, and to stderr with kUsage for every malformed command
// line in RunIec104.
const char* kIec104Help =
    "Usage: tavrik32-cli iec104 show FILE.xml\n"
    "       tavrik32-cli iec104 show FILE.cfg DEVICE\n"
    "       tavrik32-cli iec104 import FILE.cfg DEVICE FILE.xml OUT.cfg [--tick all] [--replace]\n"
    "DEVICE is PORT/N or PORT/CAPTION: an IEC 104 polling port by its caption or its position\n"
    "under the processor, then its N-th device (from 1) or the device's caption (\"1/7_RTU\").\n"
    "show FILE.cfg prints the device's station and its signals; import loads the XML file into\n"
    "the device's station as the station editor's \"Загрузить из XML\" does (groups matched by\n"
    "name, objects added only for names not yet used, settings the file leaves out unchanged,\n"
    "ticks kept; importing the same file again adds nothing), with --tick all every object\n"
    "ticked, and rebuilds its signals. --replace puts the file's station in place of the\n"
    "device's instead.\n\n"
    "Imports an IEC 104 station XML file (root element WS_IEC_870_5_104) into a new station\n"
    "and prints it: the station's parameters, its groups, and per object its type, address\n"
    "(\"address [information object address in hex]\"), tick (+/-) and full name.\n"
    "Values the import did not take are listed on stderr.\n\n"
    "Exit status: 0 imported, 1 the file cannot be read or imported, 2 bad usage.\n";

// Accepts one to three decimal digits only, so std::stoi in FindDevice cannot overflow. An empty
// text or "1000" is matched against captions instead.
bool Digits(const std::string& s) {
  return !s.empty() && s.size() < 4 && s.find_first_not_of("0123456789") == std::string::npos;
}

// PORT/DEVICE: the port by caption or position under the processor, the device by caption or
// position from 1.
TRTU104* FindDevice(TDocument& doc, const std::string& what) {
  // The split is at the last slash, so a port caption may itself contain '/' but a device caption
  // may not: "A/B/3" gives port "A/B" and device "3".
  std::size_t slash = what.rfind('/');
  TNode* proc = doc.ProcNode();
  if (slash == std::string::npos || !proc) return nullptr;
  const std::string p = what.substr(0, slash), d = what.substr(slash + 1);
  TPortRTU104* port = nullptr;
  // Port positions count from 0 (the child index i), while device positions below count from 1. If
  // a matching child is not a TPortRTU104, the cast gives null and the search goes on with the
  // next child.
  for (int i = 0; i < proc->ChildCount() && !port; ++i)
    if ((Digits(p) && std::stoi(p) == i) || proc->Child(i)->caption == p)
      port = dynamic_cast<TPortRTU104*>(proc->Child(i)->Item());
  if (!port) return nullptr;
  auto devs = port->Devices();
  // The first device matched by 1-based position or by caption decides the result. If that device
  // is not a TRTU104, null is returned without searching further.
  for (std::size_t i = 0; i < devs.size(); ++i)
    if ((Digits(d) && static_cast<std::size_t>(std::stoi(d)) == i + 1) || devs[i]->Caption() == d)
      return dynamic_cast<TRTU104*>(devs[i]);
  return nullptr;
}

// Prints one line per signal of every TParams child: the table caption, the index from 0 and the
// signal name. Other child items are skipped.
void PrintSignals(const TRTU104& dev) {
  for (TItem* c : dev.ChildItems())
    if (auto* t = dynamic_cast<TParams*>(c))
      for (int i = 0; i < t->Count(); ++i) std::printf("%s %d %s\n", t->Caption().c_str(), i, t->At(i)->Name().c_str());
}

// The device's station as the station editor's "Загрузить из XML" changes it: groups matched
// by name, objects added only for names not yet used, attributes the file leaves out keep their
// values. With replace the file's station takes the place of the device's.
bool ImportIntoDevice(TRTU104& dev, const std::string& xmlPath, bool replace, bool tickAll) {
  std::string bytes, err;
  // The XML file is read whole and refused above 512u << 20 bytes (512 MiB). The reader's message
  // is reported through Say.
  if (!ReadWholeFile(xmlPath, bytes, &err, 512u << 20)) {
    Say(err);
    return false;
  }
  // With replace, the file is imported into a fresh station and handed to the device as serialised
  // bytes through ReadStation. The device's old station is dropped whole, even a damaged one, and
  // a ReadStation failure returns false with no message from here.
  if (replace) {
    TWS_104 station;
    TImportResult r = ImportXml(station, bytes, xmlPath);
    // This is a comma expression: it reports the import error, then returns false.
    if (!r.ok) return Say(r.error), false;
    if (!r.problems.empty()) Say(r.ProblemsMessage(xmlPath));
    if (tickAll) station.TickAll();
    if (!dev.ReadStation(station.Serialise())) return false;
  } else {
    // Merging needs a readable station, so a damaged one is refused with a hint that --replace
    // works instead.
    if (dev.StationDamaged()) {
      Say("станция устройства " + dev.Caption() + " повреждена: импорт в неё невозможен (--replace заменяет её)");
      return false;
    }
    TImportResult r = ImportXml(dev.Station(), bytes, xmlPath);
    if (!r.ok) return Say(r.error), false;
    if (!r.problems.empty()) Say(r.ProblemsMessage(xmlPath));
    // Ticking runs after the import, so objects that were already in the station before it are
    // ticked too.
    if (tickAll) dev.Station().TickAll();
  }
  // Both paths end here once the station has changed; the help text states that the device's
  // signals are rebuilt.
  dev.StationEdited();
  return true;
}

// args holds positionals only: verb, FILE.cfg and DEVICE, plus FILE.xml and OUT.cfg for import.
// replace and tickAll matter only when the verb is import.
int DeviceVerb(const Args& args, bool replace, bool tickAll) {
  const bool import = args[0] == "import";
  TCliDocument doc(&PortsFactory());
  TCpu cpu = TCpu::Cpu927;
  // Whatever OpenConfigFile leaves in cpu is given to SaveConfigFile, so OUT.cfg is written for
  // that CPU type.
  if (!OpenConfigFile(doc, args[1], &cpu)) return kFailure;
  TRTU104* dev = FindDevice(doc, args[2]);
  if (!dev) {
    Say("no IEC 104 device '" + args[2] + "' in " + args[1]);
    return kFailure;
  }
  if (import) {
    if (!ImportIntoDevice(*dev, args[3], replace, tickAll)) return kFailure;
    // AfterEdit runs on the whole document once the device's station is final and before the save.
    doc.AfterEdit();
    return SaveConfigFile(doc, args[4], cpu) ? kOk : kFailure;
  }
  std::printf("# %s\n", dev->Caption().c_str());
  // A damaged station is not dumped, but the device's signals are still listed after it.
  if (dev->StationDamaged()) std::printf("station: damaged, kept as read\n");
  else std::fputs(DumpStation(dev->Station()).c_str(), stdout);
  PrintSignals(*dev);
  return kOk;
}

int RunIec104(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kIec104Help, stdout);
    return kOk;
  }
  if (!args.empty() && args[0] == "import") {
    Args pos;
    bool replace = false, tickAll = false, bad = false;
    // Options may appear anywhere. "--tick" counts only when "all" follows, and both are then
    // consumed; otherwise "--tick" falls to the unknown-option branch and makes the usage bad. A
    // lone "-" is kept as a positional.
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--replace") replace = true;
      else if (args[i] == "--tick" && i + 1 < args.size() && args[i + 1] == "all") tickAll = true, ++i;
      else if (args[i].size() > 1 && args[i][0] == '-') bad = true;
      else pos.push_back(args[i]);
    }
    // Exactly five positionals are needed: import, FILE.cfg, DEVICE, FILE.xml and OUT.cfg.
    if (!bad && pos.size() == 5) return DeviceVerb(pos, replace, tickAll);
    std::fputs(kIec104Help, stderr);
    return kUsage;
  }
  // Three arguments mean show on a configuration's device. Two mean show on an XML file alone,
  // handled below. Anything else is bad usage.
  if (args.size() == 3 && args[0] == "show") return DeviceVerb(args, false, false);
  if (args.size() != 2 || args[0] != "show") {
    std::fputs(kIec104Help, stderr);
    return kUsage;
  }
  std::string bytes, err;
  if (!ReadWholeFile(args[1], bytes, &err, 512u << 20)) {
    Say(err);
    return kFailure;
  }
  // The station is fresh, so no merge rules apply. Reported problems are only messages, and the
  // exit status stays 0.
  TWS_104 station;
  TImportResult r = ImportXml(station, bytes, args[1]);
  if (!r.ok) {
    Say(r.error);
    return kFailure;
  }
  if (!r.problems.empty()) Say(r.ProblemsMessage(args[1]));
  std::fputs(DumpStation(station).c_str(), stdout);
  return kOk;
}

}  // namespace

void AddIec104Verbs(std::vector<Verb>& verbs) {
  verbs.push_back({"iec104", "show what an IEC 104 station XML file imports to", RunIec104});
}

}  // namespace t32::cli
