// COM ports through CreateFile, DCB and COMMTIMEOUTS. Reads are timed by the port itself and
// cut into short slices so the wake-up signal is noticed.
#include "platform/serial.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

#include "platform/errors.h"
#include "platform/wakeup.h"
#include "win32/win32_errors.h"

namespace t32::platform {

std::array<std::string, 8> DefaultSerialDevices() {
  return {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"};
}

namespace {
// Each ReadFile waits at most 50 ms, so a Signal is noticed within about one slice.
constexpr int kSliceMs = 50;

HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// "COM12" and "com3" become "\\.\COM12": names past COM9 open only in that form.
std::string DeviceName(const std::string& path) {
  // Needs "COM" in any case followed by at least one digit and only digits. So "com3" becomes
  // "\\.\com3" with its case kept, while "COM" or "COM1A" pass through unchanged.
  if (path.size() > 3 && std::toupper(static_cast<unsigned char>(path[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(path[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(path[2])) == 'M' &&
      std::all_of(path.begin() + 3, path.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return "\\\\.\\" + path;
  return path;
}

bool SetReadTimeout(HANDLE h, int ms) {
  COMMTIMEOUTS t{};
  // Return at once with what has arrived; wait up to `ms` only while nothing has.
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = MAXDWORD;
  // Clamped to at least 1 ms, so a zero or negative slice still waits briefly.
  t.ReadTotalTimeoutConstant = DWORD(std::max(ms, 1));
  // Write time-outs are cleared here; Write sets its own before each write.
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = 0;
  return ::SetCommTimeouts(h, &t) != 0;
}
}  // namespace

TSerialPort::~TSerialPort() { Close(); }

bool TSerialPort::Open(const std::string& path, bool exclusive, std::string& error) {
  (void)exclusive;  // a COM port is always opened for one program only
  // Any port already open is closed first.
  Close();
  HANDLE h = ::CreateFileA(DeviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // Both denial codes mean another holder, because share mode 0 refuses a second open.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
      error = "Последовательный порт " + path + " занят другой программой.";
    else
      error = "Не удалось открыть последовательный порт " + path + ": " + ErrorText(ErrnoFromWin32(code));
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // GetCommState fails on a device that is not a serial port, so this check comes before any
  // setting.
  if (!::GetCommState(h, &dcb)) {
    error = path + " не является последовательным портом.";
    ::CloseHandle(h);
    return false;
  }
  dcb.BaudRate = 57600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  // DTR and RTS stay raised, since hardware flow control is off.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  // The read time-out is set now, so a Read before any other call already has a slice.
  if (!::SetCommState(h, &dcb) || !SetReadTimeout(h, kSliceMs)) {
    error = "Не удалось настроить последовательный порт " + path + ": " + ErrorText(ErrnoFromWin32(::GetLastError()));
    ::CloseHandle(h);
    return false;
  }
  ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool TSerialPort::OpenPseudoTerminal(std::string&, std::string& error) {
  error = "Псевдотерминалы в Windows недоступны: укажите COM-порт.";
  return false;
}

void TSerialPort::Close() {
  if (handle_ != -1) {
    ::PurgeComm(H(handle_), PURGE_RXCLEAR);
    ::CloseHandle(H(handle_));
  }
  handle_ = -1;
}

bool TSerialPort::IsOpen() const { return handle_ != -1; }

void TSerialPort::DiscardInput() {
  if (handle_ != -1) ::PurgeComm(H(handle_), PURGE_RXCLEAR);
}

void TSerialPort::DiscardAll() {
  if (handle_ != -1) ::PurgeComm(H(handle_), PURGE_RXCLEAR | PURGE_TXCLEAR);
}

bool TSerialPort::Write(const std::uint8_t* data, std::size_t size, int timeoutMs) {
  if (handle_ == -1) return false;
  COMMTIMEOUTS t{};
  ::GetCommTimeouts(H(handle_), &t);
  t.WriteTotalTimeoutMultiplier = 0;
  // Only a total write time-out, of at least 1 ms, applies.
  t.WriteTotalTimeoutConstant = DWORD(std::max(timeoutMs, 1));
  ::SetCommTimeouts(H(handle_), &t);
  DWORD done = 0;
  // Success needs every byte in one WriteFile call; a partial write within the time-out counts as
  // failure.
  return ::WriteFile(H(handle_), data, DWORD(size), &done, nullptr) && done == size;
}

long TSerialPort::Read(std::uint8_t* buf, std::size_t capacity, int timeoutMs, const TWakeup* wake) {
  if (handle_ == -1) return kLineDown;
  using Clock = std::chrono::steady_clock;
  // With a negative time-out the deadline is never consulted, and slices repeat until bytes
  // arrive, a wake-up, or a failure.
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    if (wake && wake->Signalled()) return kWoken;
    int slice = kSliceMs;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return 0;
      // With 120 ms left, the slices run 50, 50 and 20 ms.
      slice = int(std::min<long long>(left, kSliceMs));
    }
    if (!SetReadTimeout(H(handle_), slice)) return kLineDown;
    DWORD got = 0;
    // Any ReadFile failure is reported as a lost line.
    if (!::ReadFile(H(handle_), buf, DWORD(capacity), &got, nullptr)) return kLineDown;
    // Zero bytes means the slice expired empty; the loop checks the wake-up and deadline again.
    if (got > 0) return long(got);
  }
}

// This port gives no separate hang-up report: true only once the port is closed.
bool TSerialPort::HungUp() const { return handle_ == -1; }

}  // namespace t32::platform
