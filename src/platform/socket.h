// IPv4 sockets: a UDP socket for the controller link and the simulator, a non-blocking TCP
// client for the MMS stack, and waiting on several of them. POSIX sockets or Winsock 2.
// Error codes are errno values (Winsock's are translated).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace t32::platform {

class TWakeup;

// A socket handle as an integer; -1 when none.
using TSocketHandle = std::intptr_t;

// The events of WaitSockets (the same values as poll's POLLIN and POLLOUT).
constexpr short kSocketRead = 0x001;
constexpr short kSocketWrite = 0x004;
constexpr short kSocketError = 0x008;

struct TSocketWait {
  TSocketHandle handle = -1;  // -1: ignored
  short events = 0;
  short ready = 0;  // set by WaitSockets: the events that happened (kSocketError on failure or hang-up)
};
// Waits up to ms (negative: without limit) for any of the events; returns how many sockets are
// ready, 0 on time-out, -1 on failure.
int WaitSockets(TSocketWait* items, std::size_t count, int ms);

struct TIpv4Interface {
  std::uint32_t address = 0;  // most significant byte = first octet
  std::uint32_t netmask = 0;
  bool loopback = false;
  std::string name;
};
// The computer's IPv4 interfaces that are up.
std::vector<TIpv4Interface> Ipv4Interfaces();
// The address of a host name or dotted address; false when it does not resolve.
bool ResolveIpv4(const std::string& host, std::uint32_t& address);
// Drops an address from the neighbour (ARP) table of the named interface, so the next datagram
// resolves it afresh. Needs administrator rights; does nothing without them.
void ForgetNeighbour(const std::string& interfaceName, std::uint32_t address);

class TUdpSocket {
 public:
  TUdpSocket() = default;
  ~TUdpSocket();
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  // A non-blocking socket bound to ip:port (port 0: the system picks), broadcasts allowed.
  // False with the errno value in `err`.
  bool Open(std::uint32_t ip, std::uint16_t port, int& err);
  void Close();
  bool IsOpen() const { return handle_ != -1; }
  TSocketHandle Handle() const { return handle_; }
  bool LocalAddress(std::uint32_t& ip, std::uint16_t& port) const;
  // Sends one datagram, waiting up to timeoutMs while the system's buffer is full.
  bool SendTo(const std::uint8_t* data, std::size_t size, std::uint32_t ip, std::uint16_t port, int timeoutMs);
  // Waits up to timeoutMs (negative: without limit) for a datagram. Returns its size (at most
  // capacity bytes are stored) with its sender, kTimedOut, kWoken when `wake` was signalled, or
  // kFailed.
  static constexpr long kTimedOut = -1;
  static constexpr long kWoken = -2;
  static constexpr long kFailed = -3;
  long ReceiveFrom(std::uint8_t* buf, std::size_t capacity, std::uint32_t& ip, std::uint16_t& port, int timeoutMs,
                   const TWakeup* wake = nullptr);
  // Throws away every datagram already waiting.
  void DiscardInput();

 private:
  TSocketHandle handle_ = -1;
};

class TTcpSocket {
 public:
  TTcpSocket() = default;
  ~TTcpSocket();
  TTcpSocket(const TTcpSocket&) = delete;
  TTcpSocket& operator=(const TTcpSocket&) = delete;

  // Starts a non-blocking connection (address bytes first octet first). False with `err`
  // when it failed at once; otherwise ConnectResult tells when it is done.
  bool Connect(const std::uint8_t address[4], int port, int& err);
  // 1 connected, 0 still connecting, -1 failed (reason in `err`).
  int ConnectResult(int& err);
  // Bytes taken (>= 0), kWouldBlock, or kFailed.
  static constexpr long kWouldBlock = -1;
  static constexpr long kFailed = -2;
  long Send(const std::uint8_t* data, std::size_t size);
  // Bytes read, 0 when the peer closed, kWouldBlock, or kFailed.
  long Receive(std::uint8_t* buf, std::size_t capacity);
  void Close();
  bool IsOpen() const { return handle_ != -1; }
  TSocketHandle Handle() const { return handle_; }

 private:
  TSocketHandle handle_ = -1;
};

}  // namespace t32::platform
