// tavrik32-cli: create, inspect and convert configurations, talk to a controller, and use the
// engineering aids without windows.
#include "cli/cli.h"
#include "cli/cli_session.h"

#include <cstdio>
#include <cstring>

#include "model/factory.h"
#include "platform/process.h"
#include "ports/register.h"

namespace t32::cli {

// Looks for the flags anywhere in the argument list, not only in first place; an empty list gives
// false.
bool WantsHelp(const Args& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

// Weak defaults so that a verb group can be absent from a build.
__attribute__((weak)) void AddFileVerbs(std::vector<Verb>&) {}
__attribute__((weak)) void AddLinkVerbs(std::vector<Verb>&) {}
__attribute__((weak)) void AddMmsVerbs(std::vector<Verb>&) {}
__attribute__((weak)) void AddSclVerbs(std::vector<Verb>&) {}
__attribute__((weak)) void AddPortVerbs(std::vector<Verb>&) {}
__attribute__((weak)) void AddIec104Verbs(std::vector<Verb>&) {}
__attribute__((weak)) void AddSnmpVerbs(std::vector<Verb>&) {}
__attribute__((weak)) void AddAutomationVerbs(std::vector<Verb>&) {}
__attribute__((weak)) void AddLogicVerbs(std::vector<Verb>&) {}
__attribute__((weak)) void AddModbusVerbs(std::vector<Verb>&) {}
__attribute__((weak)) void AddReviewVerbs(std::vector<Verb>&) {}
__attribute__((weak)) void AddIec61850Verbs(std::vector<Verb>&) {}
__attribute__((weak)) void AddIec103Verbs(std::vector<Verb>&) {}

}  // namespace t32::cli

using namespace t32::cli;

// Verbs print in the order main registered them, each name padded to 12 columns, so a longer name
// pushes its summary to the right.
static void PrintHelp(const std::vector<Verb>& verbs) {
  std::printf(
      "Usage: tavrik32-cli VERB [OPTIONS] [ARGS]\n"
      "Configurator of the Tavrik32 controller without windows.\n\n"
      "Verbs:\n");
  for (const auto& v : verbs) std::printf("  %-12s %s\n", v.name, v.summary);
  std::printf(
      "\nOptions:\n"
      "  --help       this text (VERB --help: the verb's own)\n"
      "  --version    program version\n"
      "  --library DIR  (any verb, repeatable) read the device libraries from DIR instead of the\n"
      "               user's data folder and the program's folder: its MODBUS, IEC_103 and\n"
      "               IEC61850 subfolders, or DIR itself where it has none\n"
      "  --yes        (any verb) answer the configurator's questions \"Да\"; without it a question\n"
      "               is answered \"Отмена\" and the verb fails naming it\n\n"
      "Exit status: 0 success, 1 failure, 2 bad usage.\n");
}

// Port classes are registered in the default factory before any verb group is added or run. The
// order of the Add calls sets both the help listing and the search order, so if two groups add the
// same name, the first one added wins.
int main(int argc, char** argv) {
  t32::platform::Startup();
  t32::RegisterPorts(t32::DefaultFactory());
  std::vector<Verb> verbs;
  AddFileVerbs(verbs);
  AddLinkVerbs(verbs);
  AddMmsVerbs(verbs);
  AddSclVerbs(verbs);
  AddPortVerbs(verbs);
  AddIec104Verbs(verbs);
  AddSnmpVerbs(verbs);
  AddAutomationVerbs(verbs);
  AddLogicVerbs(verbs);
  AddModbusVerbs(verbs);
  AddReviewVerbs(verbs);
  AddIec61850Verbs(verbs);
  AddIec103Verbs(verbs);
  // With no verb at all, the help text is shown but the exit is bad usage. An explicit help
  // request shows the same text with success.
  if (argc < 2) {
    PrintHelp(verbs);
    return kUsage;
  }
  std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    PrintHelp(verbs);
    return kOk;
  }
  if (first == "--version") {
    std::printf("tavrik32-cli %s\n", T32_VERSION);
    return kOk;
  }
  // A linear search by exact name. Only the arguments after the verb name reach the verb.
  for (const auto& v : verbs) {
    if (first != v.name) continue;
    Args args(argv + 2, argv + argc);
    // If the common options are refused, the verb is not run at all.
    if (!TakeCommonOptions(args)) return kUsage;
    int rc = v.run(args);
    // A question the tool answered "Отмена" stopped the verb: it must not pass for success.
    if (!Messages().stoppedBy.empty() && rc == kOk) {
      // A verb that already failed keeps its own code; only a success is turned into a failure
      // here.
      Say("остановлено вопросом «" + Messages().stoppedBy + "» (ответ «да» даёт --yes)");
      rc = kFailure;
    }
    return rc;
  }
  // Also reached for a verb whose group kept its weak default in this build, since that default
  // adds no verbs.
  std::fprintf(stderr, "tavrik32-cli: unknown verb '%s' (see --help)\n", first.c_str());
  return kUsage;
}
