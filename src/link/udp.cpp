// UDP transport: one datagram per frame, sent from the own address and port to the
// controller's. The socket may send broadcasts, so a controller whose address is not known
// yet can be reached through the broadcast address. Answers are taken only from the
// controller's address and port: a datagram from anyone else (another device on the network,
// our own broadcast coming back) is not an answer.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "link/transport.h"
#include "model/fileio.h"
#include "model/memstream.h"
#include "platform/files.h"
#include "platform/socket.h"

namespace t32::link {
namespace {

constexpr std::size_t kDatagramBuffer = 64000;

std::string ProgramPath() {
  std::string p = platform::ProgramPath();
  return p.empty() ? "<программа>" : p;
}

// Whether a datagram sent to `to` goes to every host of a network (then the answer comes from
// the controller's own address, which is not known beforehand).
bool IsBroadcast(std::uint32_t to) {
  if (to == 0xFFFFFFFFu) return true;
  for (const auto& i : platform::Ipv4Interfaces())
    if (i.netmask != 0 && i.netmask != 0xFFFFFFFFu && ((i.address & i.netmask) | ~i.netmask) == to) return true;
  return false;
}

class TUdpTransport : public TTransport {
 public:
  TUdpTransport(std::uint32_t own, std::uint16_t lport, std::uint32_t ctrl, std::uint16_t rport,
                const TLinkTimeouts& t, bool commandLine)
      : own_(own), lport_(lport), ctrl_(ctrl), rport_(rport), t_(t), commandLine_(commandLine), rx_(kDatagramBuffer) {}
  ~TUdpTransport() override { Close(); }

  bool Open(std::string& error) override {
    Close();
    int e = 0;
    if (!socket_.Open(own_, lport_, e)) {
      std::string where = U32ToIpText(own_) + ":" + std::to_string(lport_);
      if (e == EADDRINUSE) {
        error = "UDP порт " + where +
                " уже занят другой программой (например, вторым экземпляром конфигуратора или симулятором "
                "контроллера на том же адресе). Закройте её или " +
                std::string(commandLine_ ? "задайте другой адрес или порт опцией --local ADDR[:PORT]."
                                         : "задайте в параметрах связи другой IP адрес ПЭВМ или другой порт.");
      } else if (e == EACCES) {
        error = "Нет прав открыть UDP порт " + std::to_string(lport_) +
                ": порты с номерами ниже 1024 открывает только программа с правом CAP_NET_BIND_SERVICE. "
                "Дайте программе это право командой «sudo setcap cap_net_bind_service=+ep " +
                ProgramPath() + "», или разрешите такие порты всем командой «sudo sysctl -w "
                "net.ipv4.ip_unprivileged_port_start=" + std::to_string(lport_) + "», или " +
                (commandLine_ ? "задайте опцией --local ADDR:PORT порт 1024 или выше (или 0)."
                              : "задайте в параметрах связи порт 1024 или выше.");
      } else if (e == EADDRNOTAVAIL) {
        error = "Адрес " + U32ToIpText(own_) + " не принадлежит этому компьютеру. " +
                (commandLine_ ? "Задайте опцией --local ADDR[:PORT] один из адресов этого компьютера."
                              : "Выберите IP адрес ПЭВМ из списка в параметрах связи.");
      } else {
        error = "Не удалось открыть UDP порт " + where + ": " + SystemErrorText(e);
      }
      return false;
    }
    socket_.LocalAddress(selfIp_, selfPort_);
    broadcast_ = IsBroadcast(ctrl_);
    return true;
  }

  void Close() override { socket_.Close(); }

  bool IsOpen() const override { return socket_.IsOpen(); }

  // A late answer to an earlier, timed-out request must not pass for the next answer.
  void DiscardInput() override { socket_.DiscardInput(); }

  bool Send(const std::uint8_t* data, std::size_t size) override {
    return socket_.SendTo(data, size, ctrl_, rport_, t_.udpAnswerMs);
  }

  long Receive(std::uint8_t* buf, std::size_t capacity, std::size_t, const platform::TWakeup* cancel) override {
    if (!socket_.IsOpen()) return 0;
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(t_.udpAnswerMs);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return 0;
      std::uint32_t ip = 0;
      std::uint16_t port = 0;
      long n = socket_.ReceiveFrom(rx_.data(), rx_.size(), ip, port, int(left), cancel);
      if (n == platform::TUdpSocket::kWoken) return -1;
      if (n < 0) return 0;
      // Only the controller answers: an empty datagram, our own broadcast coming back and a
      // datagram from any other address or port are not answers.
      if (n == 0 || (ip == selfIp_ && port == selfPort_)) continue;
      if (port != rport_ || (ip != ctrl_ && !broadcast_)) continue;
      std::size_t take = std::min(std::size_t(n), capacity);
      std::memcpy(buf, rx_.data(), take);
      return long(take);
    }
  }

 private:
  std::uint32_t own_;
  std::uint16_t lport_;
  std::uint32_t ctrl_;
  std::uint16_t rport_;
  TLinkTimeouts t_;
  bool commandLine_ = false;
  bool broadcast_ = false;
  std::vector<std::uint8_t> rx_;
  platform::TUdpSocket socket_;
  std::uint32_t selfIp_ = 0;
  std::uint16_t selfPort_ = 0;
};
}  // namespace

std::unique_ptr<TTransport> MakeUdpTransport(std::uint32_t ownIp, std::uint16_t localPort, std::uint32_t controllerIp,
                                             std::uint16_t remotePort, const TLinkTimeouts& t, bool commandLine) {
  return std::make_unique<TUdpTransport>(ownIp, localPort, controllerIp, remotePort, t, commandLine);
}

}  // namespace t32::link
