// Serial transport: 57600 baud, 8 data bits, no parity, one stop bit, raw bytes.
// Reading ends when the frame announced by its length byte is complete, when the gap between
// two bytes exceeds the inter-byte time-out, or when the whole read time-out has passed.
#include <algorithm>
#include <chrono>

#include "link/frame.h"
#include "link/transport.h"
#include "platform/serial.h"

namespace t32::link {

bool SerialDevicePath(const TLinkSettings& s, std::string& path, std::string& error) {
  if (!s.serialDevice.empty()) {
    path = s.serialDevice;
    return true;
  }
  if (s.serialPort < 1 || s.serialPort > 8) {
    error = "Номер COM-порта " + std::to_string(s.serialPort) + " недопустим: доступны порты с 1 по 8.";
    return false;
  }
  path = s.comDevices[std::size_t(s.serialPort - 1)];
  if (path.empty()) {
    error = "Для порта COM" + std::to_string(s.serialPort) + " не задано устройство.";
    return false;
  }
  return true;
}

namespace {
using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : int(left);
}

class TSerialTransport : public TTransport {
 public:
  TSerialTransport(std::string path, const TLinkTimeouts& t) : path_(std::move(path)), t_(t) {}
  ~TSerialTransport() override { Close(); }

  bool Open(std::string& error) override { return port_.Open(path_, true, error); }
  void Close() override { port_.Close(); }
  bool IsOpen() const override { return port_.IsOpen(); }
  void DiscardInput() override { port_.DiscardInput(); }

  bool Send(const std::uint8_t* data, std::size_t size) override {
    if (!port_.IsOpen()) return false;
    if (port_.Write(data, size, t_.serialWritePerByteMs * int(size) + t_.serialWriteBaseMs)) return true;
    port_.DiscardAll();  // clear what is left so the next request starts clean
    return false;
  }

  long Receive(std::uint8_t* buf, std::size_t capacity, std::size_t expected, const platform::TWakeup* cancel) override {
    if (!port_.IsOpen() || capacity == 0) return 0;
    auto deadline =
        Clock::now() + std::chrono::milliseconds(t_.serialReadPerByteMs * long(expected) + t_.serialReadBaseMs);
    std::size_t got = 0;
    for (;;) {
      if (got > 0 && got >= AnnouncedFrameSize(buf[0])) break;
      if (got >= capacity) break;
      int wait = MsLeft(deadline);
      // A frame that has begun is read to its end even past the whole-read limit: cut there,
      // its rest would be taken for the start of the next answer.
      if (got > 0) wait = t_.serialInterByteMs;
      if (wait == 0) break;
      // Up to the end of this frame only: the next answer's bytes stay for the next read.
      std::size_t room = got == 0 ? 1 : std::min(capacity, AnnouncedFrameSize(buf[0])) - got;
      long n = port_.Read(buf + got, room, wait, cancel);
      if (n == platform::TSerialPort::kWoken) return -1;
      if (n == 0) break;  // time-out (inter-byte or whole read)
      if (n < 0) {
        // Read error or hang-up: clear the line state and give up on this answer.
        port_.DiscardAll();
        break;
      }
      got += std::size_t(n);
    }
    return long(got);
  }

 private:
  std::string path_;
  TLinkTimeouts t_;
  platform::TSerialPort port_;
};
}  // namespace

std::unique_ptr<TTransport> MakeSerialTransport(const std::string& devicePath, const TLinkTimeouts& t) {
  return std::make_unique<TSerialTransport>(devicePath, t);
}

}  // namespace t32::link
