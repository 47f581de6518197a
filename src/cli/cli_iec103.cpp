// The "iec103" verb: the IEC 103 device-type library as the program sees it (types, what a
// type gives a device, every value a device could not take).
#include <cstdio>
#include <string>

#include "cli/cli.h"
#include "cli/cli_session.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/params.h"
#include "platform/files.h"
#include "ports/app_context.h"
#include "ports/iec103.h"
#include "ports/port_menu.h"
#include "ports/register.h"

namespace t32::cli {
namespace {

const char* kHelp =
    "Usage: tavrik32-cli iec103 types [--library DIR]\n"
    "       tavrik32-cli iec103 show TYPE [--library DIR]\n"
    "       tavrik32-cli iec103 check [--library DIR]\n"
    "The IEC 103 device-type library: the \"*.ini\" files (cp1251 or UTF-8) of DIR/IEC_103, or\n"
    "of DIR itself when it has no such subfolder (default: the user's data folder\n"
    "tavrik32/IEC_103, then IEC_103 beside the program); --library may be repeated.\n"
    "types  every type with its file, sorted; a type a later file repeats is marked\n"
    "show   the tables a device of TYPE takes and its signal names\n"
    "check  every bad table line, repeated type and over-long table; exit 1 when any\n";

// Builds a scratch document with one IEC 103 port and one device of TYPE. It then prints the type,
// its file, the device's extra settings and each signal table with its default names. The exit is
// kFailure if any error has been counted in msgs so far, including library files that could not be
// read.
int Show(TAppContext& ctx, TCliMessages& msgs, const std::string& type) {
  const TLibraryFile* f = ctx.library103.Find(type);
  if (!f) {
    Say("нет типа устройства \"" + type + "\"");
    return kFailure;
  }
  TCliDocument doc(&PortsFactory());
  TNode* n = AddPortFromMenu(doc, 115);
  auto* port = n ? dynamic_cast<TPort103*>(n->Item()) : nullptr;
  if (!port) return kFailure;
  // One device is asked for, as the pair of 1 and TYPE; an empty result fails the verb.
  auto devs = port->AddDevices({{1, type}});
  if (devs.empty()) return kFailure;
  TRTU103* d = devs[0];
  std::printf("type %s (%s)\n", d->name.c_str(), f->name.c_str());
  std::string extra;
  d->DumpExtra(extra, "  ");
  std::printf("%s", extra.c_str());
  for (TItem* c : d->ChildItems())
    if (auto* t = dynamic_cast<TParams*>(c)) {
      std::printf("%s: %d\n", SignalTypeInfo(t->Type()).tableName, t->Count());
      for (int i = 0; i < t->Count(); ++i) std::printf("  %s\n", t->At(i)->DefaultName().c_str());
    }
  return msgs.errors ? kFailure : kOk;
}

// A single scratch device takes every file's type in turn, collecting problems. Each problem line
// and each shadowed type adds one to bad, and any count above zero gives exit 1.
int Check(TAppContext& ctx) {
  int bad = 0;
  TRTU103 scratch;
  for (const auto& f : ctx.library103.Files()) {
    std::vector<std::string> problems;
    scratch.ApplyType(*f, &problems);
    for (const std::string& p : problems) std::printf("%s\n", p.c_str());
    bad += static_cast<int>(problems.size());
  }
  for (const TShadowedType& s : ctx.library103.Shadowed()) {
    std::printf("Тип %s в файле %s повторяет тип из %s\n", s.type.c_str(), s.file.c_str(), s.winner.c_str());
    ++bad;
  }
  return bad ? kFailure : kOk;
}

// With no arguments the help goes to stdout, yet the exit is kUsage; --help gives kOk.
int Iec103(const Args& a) {
  if (WantsHelp(a) || a.empty()) return std::printf("%s", kHelp), a.empty() ? kUsage : kOk;
  std::string verb = a[0], type;
  // At most one argument may follow the verb, and it must not begin with '-'.
  for (std::size_t i = 1; i < a.size(); ++i) {
    if (a[i].rfind("-", 0) == 0 || !type.empty()) return std::fprintf(stderr, "%s", kHelp), kUsage;
    type = a[i];
  }
  // show needs TYPE and the other verbs forbid it: "show" alone and "types X" both give kUsage.
  if ((verb == "show") != !type.empty()) return std::fprintf(stderr, "%s", kHelp), kUsage;
  TCliMessages& msgs = Messages();
  TAppContext& ctx = Context();
  ctx.EnsureLibrary103(&msgs);
  // Records how many errors reading the library produced, before the verb adds any of its own.
  int unreadable = msgs.errors;
  int rc;
  if (verb == "types") {
    // Types are printed with the file that describes them; then shadowed entries follow, each with
    // its file and the winning file.
    for (const std::string& t : ctx.library103.Types())
      std::printf("%s\t%s\n", t.c_str(), ctx.library103.Find(t)->name.c_str());
    for (const TShadowedType& s : ctx.library103.Shadowed())
      std::printf("%s\t%s\tскрыт: описан в %s\n", s.type.c_str(), s.file.c_str(), s.winner.c_str());
    rc = kOk;
  } else if (verb == "show") {
    rc = Show(ctx, msgs, type);
  } else if (verb == "check") {
    rc = Check(ctx);
  } else {
    return std::fprintf(stderr, "%s", kHelp), kUsage;
  }
  // For check, a library file that could not be read fails the verb even when no table problem was
  // found. Show already counts such errors, and types exits 0.
  return unreadable && rc == kOk && verb == "check" ? kFailure : rc;
}

}  // namespace

void AddIec103Verbs(std::vector<Verb>& verbs) {
  verbs.push_back({"iec103", "IEC 103 device-type library: types, show TYPE, check", Iec103});
}

}  // namespace t32::cli
