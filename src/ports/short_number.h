// Ports that keep nothing but their number in an older short image.
#pragma once

namespace t32 {
class TConfig;
class TPort;

// Reads the port's short section: its version and key 1, the port number. Without key 1 the
// port takes the lowest number (1..40) no other port of the processor has, so two such ports
// never share one (a save would refuse them).
void LoadShortPortNumber(TPort& port, TConfig& c);
}  // namespace t32
