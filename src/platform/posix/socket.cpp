// IPv4 sockets over the POSIX socket interface.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/wakeup.h"

namespace t32::platform {

// The event bits equal the poll flags, so they pass to poll and back unchanged.
static_assert(kSocketRead == POLLIN && kSocketWrite == POLLOUT && kSocketError == POLLERR);

namespace {
sockaddr_in MakeAddr(std::uint32_t ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}
}  // namespace

int WaitSockets(TSocketWait* items, std::size_t count, int ms) {
  pollfd p[16];
  // Only the first 16 items are watched; the ready fields of any further items are not written.
  if (count > 16) count = 16;
  for (std::size_t i = 0; i < count; ++i) p[i] = {int(items[i].handle), items[i].events, 0};
  int r;
  do r = ::poll(p, nfds_t(count), ms);
  while (r < 0 && errno == EINTR);
  for (std::size_t i = 0; i < count; ++i) {
    short ev = p[i].revents;
    // Read and write bits are copied through, and POLLERR, POLLHUP and POLLNVAL all become
    // kSocketError; POLLIN with POLLHUP gives kSocketRead | kSocketError.
    items[i].ready = short((ev & (POLLIN | POLLOUT)) | ((ev & (POLLERR | POLLHUP | POLLNVAL)) ? kSocketError : 0));
  }
  // Number of ready items, 0 on time-out, negative on error.
  return r;
}

std::vector<TIpv4Interface> Ipv4Interfaces() {
  std::vector<TIpv4Interface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // Entries with no address, non-IPv4 entries and interfaces that are down are skipped.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    TIpv4Interface f;
    // Addresses and masks are stored in host byte order.
    f.address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if (i->ifa_netmask) f.netmask = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
    f.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    f.name = i->ifa_name;
    out.push_back(f);
  }
  ::freeifaddrs(list);
  return out;
}

bool ResolveIpv4(const std::string& host, std::uint32_t& address) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  // Only the first result is used.
  address = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  ::freeaddrinfo(res);
  return true;
}

void ForgetNeighbour(const std::string& interfaceName, std::uint32_t address) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  arpreq req{};
  auto* pa = reinterpret_cast<sockaddr_in*>(&req.arp_pa);
  pa->sin_family = AF_INET;
  pa->sin_addr.s_addr = htonl(address);
  // The copy stops one byte short, and the zeroed request keeps the name terminated.
  std::strncpy(req.arp_dev, interfaceName.c_str(), sizeof req.arp_dev - 1);
  // EPERM without CAP_NET_ADMIN, ENXIO when there is no entry: both mean "nothing to do".
  (void)::ioctl(s, SIOCDARP, &req);
  ::close(s);
}

// ---- UDP

TUdpSocket::~TUdpSocket() { Close(); }

bool TUdpSocket::Open(std::uint32_t ip, std::uint16_t port, int& err) {
  Close();
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    err = errno;
    return false;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in a = MakeAddr(ip, port);
  // Binding to port 0 lets the system pick one, which LocalAddress reads back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    err = errno;
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

void TUdpSocket::Close() {
  if (handle_ >= 0) ::close(int(handle_));
  handle_ = -1;
}

bool TUdpSocket::LocalAddress(std::uint32_t& ip, std::uint16_t& port) const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (handle_ < 0 || ::getsockname(int(handle_), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  ip = ntohl(a.sin_addr.s_addr);
  port = ntohs(a.sin_port);
  return true;
}

bool TUdpSocket::SendTo(const std::uint8_t* data, std::size_t size, std::uint32_t ip, std::uint16_t port,
                        int timeoutMs) {
  if (handle_ < 0) return false;
  sockaddr_in to = MakeAddr(ip, port);
  for (;;) {
    ssize_t n = ::sendto(int(handle_), data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // A datagram sent only in part counts as a failure.
    if (n == ssize_t(size)) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{int(handle_), POLLOUT, 0};
      // While the buffer is full, each retry waits up to `timeoutMs` for writability; a time-out
      // or poll error gives false.
      if (::poll(&p, 1, timeoutMs) > 0) continue;
    }
    return false;
  }
}

long TUdpSocket::ReceiveFrom(std::uint8_t* buf, std::size_t capacity, std::uint32_t& ip, std::uint16_t& port,
                             int timeoutMs, const TWakeup* wake) {
  if (handle_ < 0) return kFailed;
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int wakeFd = wake ? int(wake->Native()) : -1;
  for (;;) {
    if (wake && wake->Signalled()) return kWoken;
    // A negative time-out waits with no limit.
    int wait = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The time left is worked out again on each pass, so signals and empty wake-ups never
      // stretch the total wait.
      if (left <= 0) return kTimedOut;
      wait = int(left);
    }
    pollfd p[2] = {{int(handle_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r = ::poll(p, wakeFd >= 0 ? 2 : 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return kFailed;
    if (r == 0) return kTimedOut;
    // When the wake-up and data are both ready, the wake-up wins.
    if (wakeFd >= 0 && (p[1].revents & POLLIN)) return kWoken;
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(int(handle_), buf, capacity, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
      // ECONNREFUSED: an earlier datagram found no listener; not an answer, keep waiting.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED) continue;
      return kFailed;
    }
    ip = ntohl(from.sin_addr.s_addr);
    port = ntohs(from.sin_port);
    return long(n);
  }
}

void TUdpSocket::DiscardInput() {
  if (handle_ < 0) return;
  std::uint8_t scratch[2048];
  // Drains until recv fails, which happens with EAGAIN once the queue is empty.
  while (::recv(int(handle_), scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
  }
}

// ---- TCP

TTcpSocket::~TTcpSocket() { Close(); }

bool TTcpSocket::Connect(const std::uint8_t address[4], int port, int& err) {
  Close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return false;
  }
  // Send and receive buffers are asked to be 32 KiB and keep-alive is switched on; TCP_NODELAY is
  // off, so Nagle's algorithm stays active.
  int size = 32768, on = 1, off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  // The four bytes are copied as given, first octet first, which is already network byte order.
  std::memcpy(&sa.sin_addr.s_addr, address, 4);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  // EINPROGRESS is the normal result of a non-blocking connect; ConnectResult reports how it ends.
  if (rc != 0 && errno != EINPROGRESS) {
    err = errno;
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

int TTcpSocket::ConnectResult(int& err) {
  if (handle_ < 0) return -1;
  pollfd p{int(handle_), POLLOUT, 0};
  // Not yet writable means still connecting, so the call returns 0.
  if (::poll(&p, 1, 0) <= 0) return 0;
  int e = 0;
  socklen_t len = sizeof e;
  if (::getsockopt(int(handle_), SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
  if (e == 0 && (p.revents & (POLLERR | POLLHUP)) == 0) return 1;
  // A failed socket with no SO_ERROR value is reported as ECONNREFUSED.
  err = e == 0 ? ECONNREFUSED : e;
  return -1;
}

long TTcpSocket::Send(const std::uint8_t* data, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(int(handle_), data, size, MSG_NOSIGNAL);
    if (n >= 0) return long(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
  }
}

long TTcpSocket::Receive(std::uint8_t* buf, std::size_t capacity) {
  for (;;) {
    ssize_t n = ::recv(int(handle_), buf, capacity, 0);
    // 0 means the peer closed the connection and is passed up as is.
    if (n >= 0) return long(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kFailed;
  }
}

void TTcpSocket::Close() {
  if (handle_ >= 0) ::close(int(handle_));
  handle_ = -1;
}

}  // namespace t32::platform
