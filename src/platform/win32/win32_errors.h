// Windows and Winsock error codes as the errno values the rest of the program reports.
#pragma once

namespace t32::platform {

int ErrnoFromWin32(unsigned long code);
int ErrnoFromWinsock(int code);

}  // namespace t32::platform
