#include "platform/process.h"

#include <signal.h>
#include <sys/mman.h>

namespace t32::platform {

void Startup() {
  // A write past the file-size limit then fails with EFBIG, which the save reports, instead of
  // killing the program with no word and a temporary file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
}

void HintHugePages(void* block, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  ::madvise(block, size, MADV_HUGEPAGE);
#else
  (void)block, (void)size;
#endif
}

}  // namespace t32::platform
