/*
 * Holds the run-wide state of the command-line tool as function-local statics: the options, the
 * message sink and the application context. Context is created on its first call from the program
 * folder and Options().libraries. TakeCommonOptions therefore has to run before anything first
 * calls Context, or --library has no effect. The message sink answers questions from --yes instead
 * of asking.
 */
#include "cli/cli_session.h"

#include "platform/files.h"

#include <climits>
#include <cstdio>
#include <memory>


namespace t32::cli {

TCliOptions& Options() {
  static TCliOptions options;
  return options;
}

// Removes --yes and each --library DIR wherever they appear, keeping the other arguments in order.
// A --library given as the last word fails with a message.
bool TakeCommonOptions(Args& args) {
  Args rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--yes") {
      Options().yes = true;
    } else if (args[i] == "--library") {
      if (i + 1 >= args.size()) {
        Say("--library needs a folder");
        return false;
      }
      Options().libraries.push_back(args[++i]);
    } else {
      rest.push_back(args[i]);
    }
  }
  args = std::move(rest);
  return true;
}

void Say(const std::string& text) { std::fprintf(stderr, "tavrik32-cli: %s\n", text.c_str()); }

void TCliMessages::ShowError(const std::string& text) {
  Say(text);
  ++errors;
}

int TCliMessages::AskConfirm(const std::string& text, bool) {
  if (Options().yes) {
    Say(text + " — да (--yes)");
    return kYes;
  }
  Say(text + " — отмена (ответ «да» даёт --yes)");
  // Only the first refused question is kept in stoppedBy.
  if (stoppedBy.empty()) stoppedBy = text;
  return kCancel;
}

int TCliMessages::AskCancelIgnore(const std::string& text) {
  if (Options().yes) {
    Say(text + " — пропустить (--yes)");
    return kIgnore;
  }
  Say(text + " — отмена (ответ «пропустить» даёт --yes)");
  if (stoppedBy.empty()) stoppedBy = text;
  return kCancel;
}

TCliMessages& Messages() {
  static TCliMessages messages;
  return messages;
}

std::string ProgramDir() { return platform::ProgramFolder(); }

TAppContext& Context() {
  static std::unique_ptr<TAppContext> ctx;
  if (!ctx) {
    ctx = std::make_unique<TAppContext>();
    ctx->UseFolders(ProgramDir(), Options().libraries);
  }
  return *ctx;
}

// The run's sink by its full name: inside the class, Messages() is the document's own.
TCliDocument::TCliDocument(const TItemFactory* factory) : TDocument(&cli::Messages(), factory) { appContext = &Context(); }

}  // namespace t32::cli
