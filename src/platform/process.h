// What a process does once at start-up before it touches files or sockets.
#pragma once

namespace t32::platform {

// Starts Winsock (Windows); ignores the signals that would kill a program silently on a full
// file-size limit or a closed socket (POSIX), so such writes fail with an error to report.
// Safe to call more than once; every program's main calls it first.
void Startup();

}  // namespace t32::platform
