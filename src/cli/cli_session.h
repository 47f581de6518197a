// What every verb of tavrik32-cli shares: one message sink with one policy, and the
// application context the desktop program builds (the device libraries from the same folders),
// so that a configuration reads to the same names, signals and bytes on either surface.
#pragma once
#include <string>
#include <vector>

#include "cli/cli.h"
#include "model/document.h"
#include "model/messages.h"
#include "ports/app_context.h"

namespace t32::cli {

// Options every verb takes (main takes them off the arguments wherever they stand).
struct TCliOptions {
  std::vector<std::string> libraries;  // --library DIR, in the order given
  bool yes = false;                    // --yes: questions are answered "Да"
};
TCliOptions& Options();
// Takes --library DIR and --yes off the arguments into Options(); false (with the message on
// stderr) when --library has no folder.
bool TakeCommonOptions(Args& args);

// The model's messages on stderr, each with the program's prefix. A question is answered
// "Отмена" unless --yes was given; the verb then fails (exit 1) naming the question.
class TCliMessages : public TMessages {
 public:
  void ShowError(const std::string& text) override;
  int AskConfirm(const std::string& text, bool withCancel) override;
  // A cell error with Cancel/Ignore: with --yes ignored (the cell reads as 0), else cancelled.
  int AskCancelIgnore(const std::string& text) override;
  int errors = 0;
  std::string stoppedBy;  // the first question answered "Отмена"
};
// The run's one sink.
TCliMessages& Messages();
// Prints "tavrik32-cli: text" on stderr (a message of the tool itself, not counted).
void Say(const std::string& text);

// The run's application context: the libraries from --library folders, else from the user's
// data folder and beside the program, as the desktop program reads them.
TAppContext& Context();
// The folder of the running program.
std::string ProgramDir();

// A document as the desktop program opens one: the run's sink and context.
class TCliDocument : public TDocument {
 public:
  explicit TCliDocument(const TItemFactory* factory = nullptr);
};

}  // namespace t32::cli
