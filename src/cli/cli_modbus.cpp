// The "modbus" verb: the device library as the program sees it (types, what a type gives a
// device, files with bad values), and the Modbus part of the sample configuration.
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "model/boards.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/params.h"
#include "platform/files.h"
#include "ports/app_context.h"
#include "ports/modbus.h"
#include "ports/port_menu.h"
#include "ports/register.h"

namespace t32::cli {
namespace {

// Answers the modbus verb from the device library that Context loads. Modbus parses the verb and
// at most one type, has the library loaded, then hands off to Types, Show or Check and turns their
// result into an exit status. Show learns what a type gives by adding a real device of that type
// to a throwaway document, through the same AddDevices call a document uses, and printing what
// came back. The error count of the shared TCliMessages sink is the failure signal across these
// calls. AddSampleModbus builds the Modbus part of a sample document: one port with two devices
// and a TCP port with one.
const char* kHelp =
    "Usage: tavrik32-cli modbus types [--library DIR]\n"
    "       tavrik32-cli modbus show TYPE [--library DIR]\n"
    "       tavrik32-cli modbus check [--library DIR]\n"
    "The Modbus device library: the \"*.ini\" description files (cp1251 or UTF-8) of DIR/MODBUS,\n"
    "or of DIR itself when it has no such subfolder (default: the user's data folder\n"
    "tavrik32/MODBUS, then MODBUS beside the program); --library may be repeated.\n"
    "types  every type with its file, sorted; a type a later file repeats is marked\n"
    "show   what a device of TYPE gets: blocks, clock, logs and its signal names\n"
    "check  every value a device could not take, in every file, and repeated types; exit 1\n"
    "       when any, or when a file cannot be read or is not text\n";

int Types(TDeviceLibrary& lib) {
  // Prints each type and the name of the entry Find returns for it, separated by a tab. It then
  // prints every type that a later file repeats, with that file and the file whose description is
  // used.
  for (const std::string& t : lib.Types()) std::printf("%s\t%s\n", t.c_str(), lib.Find(t)->name.c_str());
  for (const TShadowedType& s : lib.Shadowed())
    std::printf("%s\t%s\tскрыт: описан в %s\n", s.type.c_str(), s.file.c_str(), s.winner.c_str());
  return kOk;
}

int Show(TAppContext& ctx, TCliMessages& msgs, const std::string& type) {
  if (!ctx.library.Find(type)) {
    Say("нет типа устройства \"" + type + "\"");
    return kFailure;
  }
  // A throwaway document built with the ports factory; nothing here saves it.
  TCliDocument doc(&PortsFactory());
  TNode* n = AddPortFromMenu(doc, 102);
  auto* port = n ? dynamic_cast<TPortMODBUS*>(n->Item()) : nullptr;
  if (!port) return kFailure;
  // AddDevices reports trouble through the sink rather than through its result, so the error count
  // is kept before the call. Any rise, for example from 0 to 1, makes Show fail even when a device
  // came back.
  int before = msgs.errors;
  auto devs = port->AddDevices({{1, type}});
  if (devs.empty() || msgs.errors != before) return kFailure;
  TRTU* d = devs[0];
  std::printf("type %s (%s)\n", d->name.c_str(), ctx.library.Find(type)->name.c_str());
  std::string extra;
  d->DumpExtra(extra, "  ");
  // The clock address prints as at least four hex digits after '$'. The block and log lines that
  // DumpExtra wrote follow it, each indented by two spaces.
  std::printf("clock $%04X \"%s\"\n%s", d->s.clockAddress, d->s.clockText.c_str(), extra.c_str());
  // Only children that are signal tables are printed. Each shows its table name and row count,
  // then the default name of every row.
  for (TItem* c : d->ChildItems())
    if (auto* t = dynamic_cast<TParams*>(c)) {
      std::printf("%s: %d\n", SignalTypeInfo(t->Type()).tableName, t->Count());
      for (int i = 0; i < t->Count(); ++i) std::printf("  %s\n", t->At(i)->DefaultName().c_str());
    }
  return kOk;
}

int Check(TAppContext& ctx) {
  int bad = 0;
  // One scratch device takes every file in turn. Only the problem list from ApplyType is used, and
  // each problem counts once toward the exit status.
  TRTU scratch;
  for (const auto& f : ctx.library.Files()) {
    std::string err;
    std::vector<std::string> problems;
    scratch.ApplyType(*f, &err, &problems);
    for (const std::string& p : problems) std::printf("%s\n", p.c_str());
    bad += static_cast<int>(problems.size());
  }
  // Repeated types count as problems too. A library with no bad values but one type in two files
  // still exits 1.
  for (const TShadowedType& s : ctx.library.Shadowed()) {
    std::printf("Тип %s в файле %s повторяет тип из %s\n", s.type.c_str(), s.file.c_str(), s.winner.c_str());
    ++bad;
  }
  return bad ? kFailure : kOk;
}

int Modbus(const Args& a) {
  // With no arguments the help is printed and the exit status is the usage status; with --help it
  // is printed and the run succeeds.
  if (WantsHelp(a) || a.empty()) return std::printf("%s", kHelp), a.empty() ? kUsage : kOk;
  std::string verb = a[0], type;
  for (std::size_t i = 1; i < a.size(); ++i) {
    // Only one bare word, the type, may follow the verb. A second word, or any argument starting
    // with '-' that reaches here, is bad usage.
    if (a[i].rfind("-", 0) == 0 || !type.empty()) return std::fprintf(stderr, "%s", kHelp), kUsage;
    type = a[i];
  }
  // show needs a type and the other verbs take none, so both 'modbus show' and 'modbus types X'
  // end here.
  if ((verb == "show") != !type.empty()) return std::fprintf(stderr, "%s", kHelp), kUsage;
  TCliMessages& msgs = Messages();
  TAppContext& ctx = Context();
  ctx.EnsureLibrary(&msgs);
  // Errors raised while the library loads are taken as files that could not be read. They are
  // counted before a verb adds errors of its own.
  int unreadable = msgs.errors;
  int rc;
  if (verb == "types") rc = Types(ctx.library);
  else if (verb == "show") rc = Show(ctx, msgs, type);
  else if (verb == "check") rc = Check(ctx);
  else return std::fprintf(stderr, "%s", kHelp), kUsage;
  // Only check turns unreadable files into exit 1; types and show keep their own result.
  return unreadable && rc == kOk && verb == "check" ? kFailure : rc;
}

}  // namespace

void AddModbusVerbs(std::vector<Verb>& verbs) {
  verbs.push_back({"modbus", "Modbus device library: types, show TYPE, check", Modbus});
}

void AddSampleModbus(TDocument& doc) {
  if (TNode* n = AddPortFromMenu(doc, 102)) {
    auto* rtu = static_cast<TPortMODBUS*>(n->Item());
    auto list = rtu->Interfaces();
    // With more than one interface, the second one (index 1) is chosen.
    if (list.size() > 1) rtu->SelectInterface(list, 1);
    // Two devices of type "RTU", at addresses 1 and 2, get the same first rows in three tables.
    // newDevice is cleared, and UpdateStatusTable runs after the rows are set so the status table
    // follows what was just written.
    for (TRTU* d : rtu->AddDevices({{1, "RTU"}, {2, "RTU"}})) {
      d->newDevice = false;
      d->s.ts[0] = {0, 2, 0x0000, 16};
      d->s.ti[0] = {1, 3, 0x0100, 8};
      d->s.tu[0] = {0, 5, 0x0010, 2};
      d->UpdateStatusTable();
    }
  }
  if (TNode* n = AddPortFromMenu(doc, 129)) {
    auto* tcp = static_cast<TPortRTUTCP*>(n->Item());
    // The TCP port's single device gets an IP address, a first row in table tr and three system
    // log codes.
    if (TRTUTCP* d = tcp->AddDevice()) {
      d->SetIp(0xC0A8010A);
      d->newDevice = false;
      d->s.tr[0] = {0, 6, 0x0200, 4};
      d->s.sysLog.codes = {1, 2, 3};
      d->UpdateStatusTable();
    }
  }
  // Runs once, after all edits to both ports.
  doc.AfterEdit();
}

}  // namespace t32::cli
