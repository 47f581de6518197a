// The wake-up signal as a manual-reset event that the platform's waits watch.
#include "platform/wakeup.h"

#include <windows.h>

namespace t32::platform {

TWakeup::TWakeup() { native_ = reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

TWakeup::~TWakeup() {
  if (native_) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void TWakeup::Signal() {
  signalled_ = true;
  if (native_) ::SetEvent(reinterpret_cast<HANDLE>(native_));
}

void TWakeup::Reset() {
  if (native_) ::ResetEvent(reinterpret_cast<HANDLE>(native_));
  signalled_ = false;
}

bool TWakeup::Wait(int ms) const {
  if (signalled_) return true;
  if (!native_) {
    ::Sleep(ms < 0 ? INFINITE : DWORD(ms));
    return signalled_;
  }
  return ::WaitForSingleObject(reinterpret_cast<HANDLE>(native_), ms < 0 ? INFINITE : DWORD(ms)) == WAIT_OBJECT_0 ||
         signalled_;
}

}  // namespace t32::platform
