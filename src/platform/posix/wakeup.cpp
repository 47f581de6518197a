// The wake-up signal as an eventfd that poll() watches beside the line.
#include "platform/wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace t32::platform {

// Non-blocking, so neither Signal's write nor Reset's read can stall. If eventfd fails, native_
// stays negative and only the flag carries the signal.
TWakeup::TWakeup() { native_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

TWakeup::~TWakeup() {
  if (native_ >= 0) ::close(int(native_));
}

void TWakeup::Signal() {
  signalled_ = true;
  std::uint64_t one = 1;
  // Adds 1 to the eventfd counter, which makes it readable for poll. The result is ignored, so a
  // failed write still leaves the flag set.
  if (native_ >= 0) (void)!::write(int(native_), &one, sizeof one);
}

void TWakeup::Reset() {
  std::uint64_t v;
  // One read empties the whole counter, however many Signals came before it.
  if (native_ >= 0) (void)!::read(int(native_), &v, sizeof v);
  signalled_ = false;
}

bool TWakeup::Wait(int ms) const {
  if (signalled_) return true;
  pollfd p{int(native_), POLLIN, 0};
  for (;;) {
    // With no descriptor, poll watches nothing and simply sleeps for ms.
    int r = ::poll(&p, native_ >= 0 ? 1 : 0, ms);
    if (r < 0 && errno == EINTR) continue;
    // The flag is checked again because it may be set while poll sleeps, or when there is no
    // descriptor to wake it.
    return r > 0 || signalled_;
  }
}

}  // namespace t32::platform
