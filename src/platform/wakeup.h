// A wake-up signal that a waiting transfer watches besides its line, so another thread can
// cut a wait short (the "Отмена" button, stopping the simulator).
#pragma once
#include <atomic>
#include <cstdint>

namespace t32::platform {

class TWakeup {
 public:
  TWakeup();
  ~TWakeup();
  TWakeup(const TWakeup&) = delete;
  TWakeup& operator=(const TWakeup&) = delete;

  // Safe from any thread and from a signal handler.
  void Signal();
  void Reset();
  bool Signalled() const { return signalled_; }
  // Waits up to ms (negative: without limit); true when signalled.
  bool Wait(int ms) const;
  // What the platform's own waits watch: a descriptor (POSIX) or an event handle (Windows).
  std::intptr_t Native() const { return native_; }

 private:
  std::atomic<bool> signalled_{false};
  std::intptr_t native_ = -1;
};

}  // namespace t32::platform
