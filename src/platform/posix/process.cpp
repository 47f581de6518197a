#include "platform/process.h"

#include <signal.h>

namespace t32::platform {

void Startup() {
  // A write past the file-size limit then fails with EFBIG, which the save reports, instead of
  // killing the program with no word and a temporary file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace t32::platform
