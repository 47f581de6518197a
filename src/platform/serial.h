// A serial line at 57600 baud, 8 data bits, no parity, one stop bit, raw bytes: a termios
// device on POSIX, a COM port on Windows ("COM1".."COM8", "\\.\COM12" or any device name).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace t32::platform {

class TWakeup;

// The device that "COM1".."COM8" stand for by default on this system.
std::array<std::string, 8> DefaultSerialDevices();

class TSerialPort {
 public:
  TSerialPort() = default;
  ~TSerialPort();
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // Opens and sets up the line. `exclusive`: refuse a line another program holds. False with
  // a Russian reason naming the device.
  bool Open(const std::string& path, bool exclusive, std::string& error);
  // POSIX only: creates a pseudo-terminal pair, keeps this end and returns the other end's
  // path (the configurator opens it as its serial port).
  bool OpenPseudoTerminal(std::string& peerPath, std::string& error);
  void Close();
  bool IsOpen() const;

  void DiscardInput();
  // Drops both directions (after a failed transfer, so the next one starts clean).
  void DiscardAll();
  // Writes every byte within timeoutMs.
  bool Write(const std::uint8_t* data, std::size_t size, int timeoutMs);
  // Waits up to timeoutMs (negative: without limit) for bytes and reads what is there.
  // Returns the count read, 0 on time-out, kWoken when `wake` was signalled, kLineDown when
  // the line failed or hung up.
  static constexpr long kWoken = -1;
  static constexpr long kLineDown = -2;
  long Read(std::uint8_t* buf, std::size_t capacity, int timeoutMs, const TWakeup* wake = nullptr);
  // True when the other end has hung up and nothing is left to read.
  bool HungUp() const;

 private:
  std::intptr_t handle_ = -1;
  std::intptr_t peer_ = -1;  // a pseudo-terminal's other end, kept open so the line survives its user's close
};

}  // namespace t32::platform
