// What a process does once at start-up before it touches files or sockets.
#pragma once
#include <cstddef>

namespace t32::platform {

// Starts Winsock (Windows); ignores the signals that would kill a program silently on a full
// file-size limit or a closed socket (POSIX), so such writes fail with an error to report.
// Safe to call more than once; every program's main calls it first.
void Startup();

// Tells the system that a large block (aligned to 2 MiB) is walked as a whole, so it may back it
// with huge pages. Only a hint: it does nothing where the system has no such pages.
void HintHugePages(void* block, std::size_t size);

}  // namespace t32::platform
