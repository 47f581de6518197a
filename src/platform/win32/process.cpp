/*
 * Windows start-up: Winsock 2.2 is started once per process, and the huge-page hint does nothing.
 */
#include "platform/process.h"

#include <winsock2.h>
#include <windows.h>

#include <mutex>

namespace t32::platform {

void Startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

void HintHugePages(void*, std::size_t) {}

}  // namespace t32::platform
