// tavrik32-cli iec61850: adds an IEC 61850 device to a configuration from an SCL file, with the
// data picked as the device page's "Выбрать параметры" picks it.
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "iec61850/pickmarks.h"
#include "iec61850/scl.h"
#include "model/document.h"
#include "model/factory.h"
#include "model/memstream.h"
#include "model/messages.h"
#include "model/fileio.h"
#include "ports/ied_types.h"
#include "ports/port_61850.h"
#include "ports/port_menu.h"
#include "ports/register.h"
#include "project/cfgfile.h"

namespace t32::cli {

namespace {

const char* kHelp =
    "Usage: tavrik32-cli iec61850 add FILE.cfg --scl FILE.icd [--ied NAME] --ip A.B.C.D [--port N]\n"
    "                                 [--pick REF]...\n"
    "Adds a device under the configuration's first IEC 61850 polling port (a new port when there\n"
    "is none) with the server model of the SCL file's IED (the first IED with a server when\n"
    "--ied is not given). Each --pick names a data object as LD/LN$FC$DO (for example\n"
    "IED1LD0/MMXU1$MX$PhV): the picks become the data sets DSetTS, DSetTI, DSetTR and DSetTU,\n"
    "with reports for the first two, and the device's signals. The model keeps --ip and --port\n"
    "(the server's MMS port, 102 when not given) as its server's address, as the device page\n"
    "does. The file is saved in place.\n\n"
    "Exit status: 0 added, 1 a file cannot be read or written or a pick is not in the model,\n"
    "2 bad usage.\n";

// Parses the arguments, opens the configuration, loads the SCL model and marks the picks, finds or
// adds the port, adds the device and saves. a[0] is "add", so the loop starts at 1. Every failure
// before SaveConfigFile returns with the file untouched. Usage errors return kUsage without
// printing kHelp; only Run prints it.
int Add(const Args& a) {
  std::string cfg, scl, ied, ip;
  int port = 102;
  std::vector<std::string> picks;
  for (std::size_t i = 1; i < a.size(); ++i) {
    // Takes the argument after the option by advancing i, so the loop skips it. It gives false
    // when the option is last, e.g. "add x.cfg --scl", which ends in kUsage.
    auto value = [&](std::string& out) {
      if (i + 1 >= a.size()) return false;
      out = a[++i];
      return true;
    };
    // Holds the text of --port or --pick; it is declared per argument, so nothing carries over
    // between options.
    std::string p;
    if (a[i] == "--scl") {
      if (!value(scl)) return kUsage;
    } else if (a[i] == "--ied") {
      if (!value(ied)) return kUsage;
    } else if (a[i] == "--ip") {
      if (!value(ip)) return kUsage;
    } else if (a[i] == "--port") {
      // The check allows only one to five decimal digits, so std::stoi sees no sign, space or
      // overlong text and cannot throw. "99999" passes here but fails the range check below, and
      // so does "0".
      if (!value(p) || p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return kUsage;
      port = std::stoi(p);
      if (port < 1 || port > 65535) return kUsage;
    } else if (a[i] == "--pick") {
      if (!value(p)) return kUsage;
      picks.push_back(p);
    } else if (cfg.empty() && a[i].rfind("--", 0) != 0) {
      cfg = a[i];
    } else {
      return kUsage;
    }
  }
  // The configuration, the SCL file and an --ip text that IpTextToU32 accepts are all required;
  // --ied may stay empty and is handed to LoadSCL as it is.
  bool ipOk = false;
  const std::uint32_t address = IpTextToU32(ip, &ipOk);
  if (cfg.empty() || scl.empty() || !ipOk) return kUsage;

  // cpu goes to OpenConfigFile and then, as the read left it, to SaveConfigFile, so the file is
  // written back in place for that value.
  TCliDocument doc;
  TCpu cpu = TCpu::Cpu927;
  if (!OpenConfigFile(doc, cfg, &cpu)) return kFailure;
  TMMSobject client;
  if (!LoadSCL(scl, client, ied, &Messages())) return kFailure;
  // The server address goes into the model before any data is picked from it.
  SetModelServer(client, address, port);
  // Any pick that the model lacks fails the whole verb before the configuration is changed or
  // saved.
  for (const std::string& ref : picks) {
    TMMSvar* n = client.FindVariable(ref);
    if (!n) {
      Say(ref + ": нет в модели " + scl);
      return kFailure;
    }
    // Marks the node in the client model; PickData later receives the marked set through
    // SelectedNodes(client).
    SetPickMark(*n, 1, client.Dictionary());
  }
  // Uses the first child of the processor node that is an IEC 61850 port; the loop stops as soon
  // as p is set.
  TPort61850* p = nullptr;
  if (TNode* proc = doc.ProcNode())
    for (int i = 0; i < proc->ChildCount() && !p; ++i) p = dynamic_cast<TPort61850*>(proc->Child(i)->Item());
  // Adds a port only when none exists; if the menu add fails or yields another type, p stays null
  // and the verb fails below.
  if (!p) {
    TNode* n = AddPortFromMenu(doc, 124);
    p = n ? dynamic_cast<TPort61850*>(n->Item()) : nullptr;
  }
  TRTU61850* dev = p ? p->AddDevice() : nullptr;
  if (!dev) return kFailure;
  // The device keeps the address as well, apart from the model's server address set above.
  dev->SetIp(address);
  dev->PickData(client, SelectedNodes(client));
  doc.AfterEdit();
  if (!SaveConfigFile(doc, cfg, cpu)) return kFailure;
  // Prints the new device's caption on stdout as the verb's only output on success.
  std::printf("%s\n", dev->Caption().c_str());
  return kOk;
}

// --help anywhere in the arguments wins. Any first argument other than "add", including none,
// prints the help on stderr.
int Run(const Args& a) {
  if (WantsHelp(a)) {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  if (!a.empty() && a[0] == "add") return Add(a);
  std::fputs(kHelp, stderr);
  return kUsage;
}

}  // namespace

// Compares the file's first 14 bytes with kIedSignature; Info prints the same 14 bytes as its
// signature line.
bool IsIedFile(const std::string& bytes) { return bytes.compare(0, 14, kIedSignature) == 0; }

// Reads the bytes into a device of a scratch document that is never saved: one port from the menu,
// one device under it. With info it prints the integrity and device-type lines, as Info's tail.
// Otherwise it prints "ok" or reports the error through Say.
int IedIntegrity(const std::string& path, const std::string& bytes, bool info) {
  TRecordedMessages m;
  // The scratch document's messages go to m, not to the CLI's Messages(), so building it cannot
  // change the error count that Check tests.
  TDocument doc(&m, &DefaultFactory());
  TNode* n = AddPortFromMenu(doc, 124);
  auto* port = n ? dynamic_cast<TPort61850*>(n->Item()) : nullptr;
  TRTU61850* dev = port ? port->AddDevice() : nullptr;
  if (!dev) return kFailure;
  std::string error;
  const bool ok = ReadIedBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), *dev, path, &error);
  if (info) {
    std::printf("integrity:   %s\n", ok ? "sum holds, the device type reads" : error.c_str());
    if (ok) std::printf("device type: %s\n", dev->name.c_str());
  } else if (ok) {
    std::printf("%s: ok (device type %s)\n", path.c_str(), dev->name.c_str());
  } else {
    Say(error);
  }
  return ok ? kOk : kFailure;
}

// -1 stands apart from kOk, kFailure and kUsage, so a caller can tell a file that is not a
// device-type file. A read failure also gives -1, and no error text is asked for.
int IedCheckFile(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes, nullptr, kMaxIedFile) || !IsIedFile(bytes)) return -1;
  return IedIntegrity(path, bytes, false);
}

void AddIec61850Verbs(std::vector<Verb>& verbs) {
  verbs.push_back({"iec61850", "add an IEC 61850 device from an SCL file with picked data", Run});
}

}  // namespace t32::cli
