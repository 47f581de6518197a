// IPv4 sockets over Winsock 2: non-blocking sockets waited on with WSAPoll, in short slices
// while a wake-up signal is to be watched.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/process.h"
#include "platform/wakeup.h"
#include "win32/win32_errors.h"

namespace t32::platform {

namespace {
constexpr int kSliceMs = 50;
using Clock = std::chrono::steady_clock;

SOCKET S(TSocketHandle h) { return static_cast<SOCKET>(h); }

// ip and port are given in host order and stored in network order.
sockaddr_in MakeAddr(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

int LastError() { return ErrnoFromWinsock(::WSAGetLastError()); }

// Waits for one socket in slices, so a wake-up signal is seen within one slice.
// 1 ready, 0 timed out, -1 woken, -2 failed.
int WaitOne(SOCKET s, short events, int timeoutMs, const TWakeup* wake, short* revents = nullptr) {
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    if (wake && wake->Signalled()) return -1;
    // Without wake, one poll covers the whole time, and a negative value waits without limit. With
    // wake, each poll lasts at most 50 ms.
    int slice = wake ? kSliceMs : timeoutMs;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return 0;
      // A 130 ms wait with wake polls 50, 50 and 30 ms; the next pass finds nothing left and
      // returns 0.
      slice = wake ? int(std::min<long long>(left, kSliceMs)) : int(left);
    }
    WSAPOLLFD p{s, events, 0};
    int r = ::WSAPoll(&p, 1, slice);
    if (r < 0) return -2;
    if (r > 0) {
      if (revents) *revents = p.revents;
      return 1;
    }
  }
}
}  // namespace

int WaitSockets(TSocketWait* items, std::size_t count, int ms) {
  // Makes sure Winsock is started before WSAPoll.
  Startup();
  WSAPOLLFD p[16];
  std::size_t used = 0;
  std::size_t index[16];
  // At most 16 sockets are watched; items after the sixteenth usable one are neither watched nor
  // have ready cleared.
  for (std::size_t i = 0; i < count && used < 16; ++i) {
    items[i].ready = 0;
    if (items[i].handle == -1) continue;
    short ev = 0;
    // The kSocket values are translated into WSAPoll's normal-data read and write bits.
    if (items[i].events & kSocketRead) ev |= POLLRDNORM;
    if (items[i].events & kSocketWrite) ev |= POLLWRNORM;
    p[used] = {S(items[i].handle), ev, 0};
    index[used++] = i;
  }
  // With no sockets to watch, the call sleeps instead of polling; ms of zero or less returns at
  // once.
  if (used == 0) {
    if (ms > 0) ::Sleep(DWORD(ms));
    return 0;
  }
  int r = ::WSAPoll(p, ULONG(used), ms);
  if (r <= 0) return r < 0 ? -1 : 0;
  for (std::size_t k = 0; k < used; ++k) {
    short ev = p[k].revents, ready = 0;
    if (ev & (POLLRDNORM | POLLRDBAND)) ready |= kSocketRead;
    if (ev & POLLWRNORM) ready |= kSocketWrite;
    // Error, hang-up and invalid handle all set kSocketError, alongside any read or write bits.
    if (ev & (POLLERR | POLLHUP | POLLNVAL)) ready |= kSocketError;
    items[index[k]].ready = ready;
  }
  return r;
}

std::vector<TIpv4Interface> Ipv4Interfaces() {
  Startup();
  std::vector<TIpv4Interface> out;
  // Starts with 16 KiB. On overflow, GetAdaptersAddresses stores the needed size in size, and up
  // to three attempts are made in all.
  ULONG size = 16384;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  // Any failure gives an empty list.
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    // Adapters that are not up are skipped with all their addresses.
    if (a->OperStatus != IfOperStatusUp) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      TIpv4Interface f;
      f.address = ntohl(reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
      unsigned bits = std::min<unsigned>(u->OnLinkPrefixLength, 32);
      // The prefix is clamped to 32; 24 gives 0xFFFFFF00. A prefix of 0 is handled apart, since a
      // shift by 32 is undefined.
      f.netmask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
      // Loopback is recognised by the adapter type or by a 127.x.x.x address.
      f.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || (f.address >> 24) == 127;
      f.name = a->AdapterName ? a->AdapterName : "";
      out.push_back(f);
    }
  }
  return out;
}

bool ResolveIpv4(const std::string& host, std::uint32_t& address) {
  Startup();
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // Any failure or an empty result is false; only the first result's address is used.
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  address = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(res);
  return true;
}

void ForgetNeighbour(const std::string&, std::uint32_t) {
  // Windows resolves a changed address by itself after a failed exchange; nothing to do.
}

// ---- UDP

TUdpSocket::~TUdpSocket() { Close(); }

bool TUdpSocket::Open(std::uint32_t ip, std::uint16_t port, int& err) {
  Startup();
  Close();
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    err = LastError();
    return false;
  }
  // Non-blocking, so receives and sends are waited on with WSAPoll; the results of this and the
  // following option calls are ignored.
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
  // Without this a port-unreachable report for an earlier datagram fails the next receive.
  BOOL off = FALSE;
  DWORD ignored = 0;
  ::WSAIoctl(s, _WSAIOW(IOC_VENDOR, 12), &off, sizeof off, nullptr, 0, &ignored, nullptr, nullptr);
  // Exclusive use of the address, as on POSIX: a second binder is refused, not let in.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in a = MakeAddr(ip, port);
  // A failed bind closes the new socket, so nothing is left open.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    err = LastError();
    ::closesocket(s);
    return false;
  }
  handle_ = static_cast<TSocketHandle>(s);
  return true;
}

void TUdpSocket::Close() {
  if (handle_ != -1) ::closesocket(S(handle_));
  handle_ = -1;
}

// After binding to port 0, this is how the chosen port is learned.
bool TUdpSocket::LocalAddress(std::uint32_t& ip, std::uint16_t& port) const {
  sockaddr_in a{};
  int len = sizeof a;
  if (handle_ == -1 || ::getsockname(S(handle_), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  ip = ntohl(a.sin_addr.s_addr);
  port = ntohs(a.sin_port);
  return true;
}

bool TUdpSocket::SendTo(const std::uint8_t* data, std::size_t size, std::uint32_t ip, std::uint16_t port,
                        int timeoutMs) {
  if (handle_ == -1) return false;
  sockaddr_in to = MakeAddr(ip, port);
  for (;;) {
    int n = ::sendto(S(handle_), reinterpret_cast<const char*>(data), int(size), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
    // A short send counts as failure. Only WSAEWOULDBLOCK waits for writability, with the full
    // timeoutMs on each retry, and then resends.
    if (n == int(size)) return true;
    if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK && WaitOne(S(handle_), POLLWRNORM, timeoutMs, nullptr) > 0)
      continue;
    return false;
  }
}

long TUdpSocket::ReceiveFrom(std::uint8_t* buf, std::size_t capacity, std::uint32_t& ip, std::uint16_t& port,
                             int timeoutMs, const TWakeup* wake) {
  if (handle_ == -1) return kFailed;
  // One deadline covers every retry in the loop.
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    // -1 is passed to WaitOne as "without limit".
    int left = -1;
    if (timeoutMs >= 0) {
      auto l = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (l <= 0) return kTimedOut;
      left = int(l);
    }
    // WaitOne's codes map to the results: 0 is time-out, -1 a wake-up, and -2 a failure.
    int w = WaitOne(S(handle_), POLLRDNORM, left, wake);
    if (w == 0) return kTimedOut;
    if (w == -1) return kWoken;
    if (w < 0) return kFailed;
    sockaddr_in from{};
    int flen = sizeof from;
    int n = ::recvfrom(S(handle_), reinterpret_cast<char*>(buf), int(capacity), 0, reinterpret_cast<sockaddr*>(&from),
                       &flen);
    if (n < 0) {
      int e = ::WSAGetLastError();
      // A would-block, reset or interrupted receive loops back, and the deadline is rechecked
      // before waiting again.
      if (e == WSAEWOULDBLOCK || e == WSAECONNRESET || e == WSAEINTR) continue;
      if (e != WSAEMSGSIZE) return kFailed;
      n = int(capacity);  // the datagram was longer than the buffer: its first bytes are kept
    }
    ip = ntohl(from.sin_addr.s_addr);
    port = ntohs(from.sin_port);
    return long(n);
  }
}

void TUdpSocket::DiscardInput() {
  if (handle_ == -1) return;
  char scratch[2048];
  // Reads until the queue is empty or an error other than an oversized datagram or reset.
  // Datagrams longer than 2048 bytes are dropped too.
  for (;;) {
    int n = ::recv(S(handle_), scratch, sizeof scratch, 0);
    if (n >= 0) continue;
    int e = ::WSAGetLastError();
    if (e == WSAEMSGSIZE || e == WSAECONNRESET) continue;
    break;
  }
}

// ---- TCP

TTcpSocket::~TTcpSocket() { Close(); }

bool TTcpSocket::Connect(const std::uint8_t address[4], int port, int& err) {
  Startup();
  Close();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    err = LastError();
    return false;
  }
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  // Both buffers are 32 KiB and keep-alive is on. TCP_NODELAY off leaves Nagle's coalescing of
  // small sends enabled.
  int size = 32768;
  BOOL on = TRUE, off = FALSE;
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&off), sizeof off);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  // The address bytes are already in network order, so they are copied as they are.
  std::memcpy(&sa.sin_addr.s_addr, address, 4);
  // A non-blocking connect reports WSAEWOULDBLOCK while in progress; that counts as started.
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
    err = LastError();
    ::closesocket(s);
    return false;
  }
  handle_ = static_cast<TSocketHandle>(s);
  return true;
}

int TTcpSocket::ConnectResult(int& err) {
  if (handle_ == -1) return -1;
  WSAPOLLFD p{S(handle_), POLLWRNORM, 0};
  // A zero-time poll: not yet writable means still connecting.
  if (::WSAPoll(&p, 1, 0) <= 0) return 0;
  int e = 0;
  int len = sizeof e;
  // If reading SO_ERROR itself fails, that call's error is used.
  if (::getsockopt(S(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len) != 0) e = ::WSAGetLastError();
  if (e == 0 && (p.revents & (POLLERR | POLLHUP)) == 0) return 1;
  // Error flags with SO_ERROR 0 are reported as ECONNREFUSED.
  err = e == 0 ? ECONNREFUSED : ErrnoFromWinsock(e);
  return -1;
}

long TTcpSocket::Send(const std::uint8_t* data, std::size_t size) {
  // Sends at most 1 GiB per call and returns the count taken, which may be less than size.
  int n = ::send(S(handle_), reinterpret_cast<const char*>(data), int(std::min<std::size_t>(size, 1u << 30)), 0);
  if (n >= 0) return long(n);
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

long TTcpSocket::Receive(std::uint8_t* buf, std::size_t capacity) {
  // Reads at most 1 GiB per call; 0 comes from recv when the peer has closed.
  int n = ::recv(S(handle_), reinterpret_cast<char*>(buf), int(std::min<std::size_t>(capacity, 1u << 30)), 0);
  if (n >= 0) return long(n);
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : kFailed;
}

void TTcpSocket::Close() {
  // handle_ is reset either way, so a second Close does nothing.
  if (handle_ != -1) ::closesocket(S(handle_));
  handle_ = -1;
}

}  // namespace t32::platform
