// Serial lines over termios. Reads and writes are non-blocking and wait with poll(), watching
// the wake-up signal too.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/wakeup.h"
#include "platform/errors.h"

namespace t32::platform {

std::array<std::string, 8> DefaultSerialDevices() {
  return {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS4", "/dev/ttyS5", "/dev/ttyS6", "/dev/ttyS7"};
}

namespace {
using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : int(left);
}

// 57600 8N1, raw bytes, no flow control; reads return at once.
bool MakeRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~tcflag_t(CSTOPB | PARENB | CSIZE | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, B57600);
  ::cfsetospeed(&tio, B57600);
  return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}
}  // namespace

TSerialPort::~TSerialPort() { Close(); }

bool TSerialPort::Open(const std::string& path, bool exclusive, std::string& error) {
  Close();
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    error = "Не удалось открыть последовательный порт " + path + ": " + ErrorText(e);
    if (e == EACCES) error += " Добавьте пользователя в группу dialout и войдите в систему заново.";
    return false;
  }
  // Exclusive use: a second program (or a second configurator) must not share the line.
  if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = "Последовательный порт " + path + " занят другой программой.";
    ::close(fd);
    return false;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    error = path + " не является последовательным портом.";
    ::close(fd);
    return false;
  }
  if (!MakeRaw(fd)) {
    error = "Не удалось настроить последовательный порт " + path + ": " + ErrorText(errno);
    ::close(fd);
    return false;
  }
  ::tcflush(fd, TCIOFLUSH);
  handle_ = fd;
  return true;
}

bool TSerialPort::OpenPseudoTerminal(std::string& peerPath, std::string& error) {
  Close();
  int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
    error = "posix_openpt: " + ErrorText(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  char name[256];
  if (::ptsname_r(fd, name, sizeof name) != 0) {
    error = "ptsname: " + ErrorText(errno);
    ::close(fd);
    return false;
  }
  int peer = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (peer < 0) {
    error = std::string(name) + ": " + ErrorText(errno);
    ::close(fd);
    return false;
  }
  // No echo, no line editing: the line carries binary frames.
  if (!MakeRaw(peer)) {
    error = "tcsetattr: " + ErrorText(errno);
    ::close(peer);
    ::close(fd);
    return false;
  }
  handle_ = fd;
  peer_ = peer;
  peerPath = name;
  return true;
}

void TSerialPort::Close() {
  if (handle_ >= 0) {
    // Only input is thrown away: flushing output as well would discard a request still on its
    // way out (a restart is sent just before the close and must reach the controller).
    ::tcflush(int(handle_), TCIFLUSH);
    ::close(int(handle_));  // also releases the lock
  }
  if (peer_ >= 0) ::close(int(peer_));
  handle_ = peer_ = -1;
}

bool TSerialPort::IsOpen() const { return handle_ >= 0; }

void TSerialPort::DiscardInput() {
  if (handle_ >= 0) ::tcflush(int(handle_), TCIFLUSH);
}

void TSerialPort::DiscardAll() {
  if (handle_ >= 0) ::tcflush(int(handle_), TCIOFLUSH);
}

bool TSerialPort::Write(const std::uint8_t* data, std::size_t size, int timeoutMs) {
  if (handle_ < 0) return false;
  int fd = int(handle_);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < size) {
    ssize_t w = ::write(fd, data + done, size - done);
    if (w > 0) {
      done += std::size_t(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    int left = MsLeft(deadline);
    if (left == 0 || ::poll(&p, 1, left) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
  }
  return true;
}

long TSerialPort::Read(std::uint8_t* buf, std::size_t capacity, int timeoutMs, const TWakeup* wake) {
  if (handle_ < 0) return kLineDown;
  int fd = int(handle_);
  int wakeFd = wake ? int(wake->Native()) : -1;
  for (;;) {
    if (wake && wake->Signalled()) return kWoken;
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return kLineDown;
    if (r == 0) return 0;
    if (wakeFd >= 0 && (p[1].revents & POLLIN)) return kWoken;
    if (!(p[0].revents & POLLIN)) return kLineDown;  // hung up or failed with nothing to read
    ssize_t n = ::read(fd, buf, capacity);
    if (n > 0) return long(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return kLineDown;  // end of input or a read error on a readable line
  }
}

bool TSerialPort::HungUp() const {
  if (handle_ < 0) return true;
  pollfd p{int(handle_), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN);
}

}  // namespace t32::platform
