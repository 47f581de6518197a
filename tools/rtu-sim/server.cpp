/*
 * Runs the simulator's serving loop over UDP or a serial line. Start puts Serve on a thread of its
 * own, Run keeps it on the caller's, and RequestStop signals stop_, which wakes every blocking
 * wait in either loop. Each loop hands received frames to TRtuSimulator::Handle and passes the
 * answer to Reply, which holds it back for the delay and then calls the subclass's Send. The UDP
 * loop answers each datagram to its sender. The serial loop cuts frames from the byte stream and,
 * after a hang-up, waits for the line to come back.
 */
#include "server.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "link/frame.h"
#include "model/fileio.h"

namespace t32::rtusim {

TServer::TServer(TRtuSimulator& sim) : sim_(sim) {}

// Serve and Send are virtual and run on thread_, so the thread must be joined while the derived
// object still exists; each subclass destructor therefore calls Stop itself, and this call only
// joins a thread that is still joinable.
TServer::~TServer() { Stop(); }

void TServer::Start() { thread_ = std::thread([this] { Serve(); }); }

void TServer::Run() { Serve(); }

void TServer::RequestStop() { stop_.Signal(); }

void TServer::Stop() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

void TServer::Reply(const std::vector<std::uint8_t>& answer, int delayMs) {
  if (answer.empty()) return;
  // stop_.Wait returns true once a stop is signalled, so a delayed answer is dropped rather than
  // sent while stopping.
  if (delayMs > 0 && stop_.Wait(delayMs)) return;  // stopping
  Send(answer);
}

// ---- UDP

TUdpServer::~TUdpServer() { Stop(); }

bool TUdpServer::Bind(std::uint32_t ip, std::uint16_t port, std::string& error) {
  int e = 0;
  if (!socket_.Open(ip, port, e)) {
    error = "UDP " + std::to_string(port) + ": " + SystemErrorText(e);
    // On permission denied, a hint about binding ports below 1024 is appended to the message.
    if (e == EACCES) error += " (порты ниже 1024: sudo setcap cap_net_bind_service=+ep tavrik32-rtu-sim)";
    return false;
  }
  std::uint32_t boundIp = 0;
  // Reads back the port actually bound, which is how Port() reports the one the system chose when
  // port was 0.
  socket_.LocalAddress(boundIp, port_);
  return true;
}

void TUdpServer::Serve() {
  std::vector<std::uint8_t> buf(65536);
  for (;;) {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    // Blocks with no timeout until a datagram arrives or stop_ wakes the wait.
    long n = socket_.ReceiveFrom(buf.data(), buf.size(), ip, port, -1, &stop_);
    if (n == platform::TUdpSocket::kWoken || n == platform::TUdpSocket::kFailed) return;
    if (n <= 0) continue;
    // The sender is remembered for Send; Reply runs on this same thread before the next receive,
    // so the answer goes to the datagram it belongs to.
    peer_.ip = ip;
    peer_.port = port;
    int delay = 0;
    auto answer = sim_.Handle(buf.data(), std::size_t(n), &delay);
    Reply(answer, delay);
  }
}

void TUdpServer::Send(const std::vector<std::uint8_t>& answer) {
  socket_.SendTo(answer.data(), answer.size(), peer_.ip, peer_.port, 1000);
}

// ---- Serial

TSerialServer::~TSerialServer() { Stop(); }

bool TSerialServer::OpenPty(std::string& peerPath, std::string& error) {
  return line_.OpenPseudoTerminal(peerPath, error);
}

bool TSerialServer::OpenDevice(const std::string& path, std::string& error) {
  if (!line_.Open(path, false, error)) return false;
  devicePath_ = path;
  return true;
}

namespace {
constexpr int kLineRetryMs = 500;
}  // namespace

bool TSerialServer::WaitForLine() {
  const std::string name = devicePath_.empty() ? std::string("псевдотерминала") : devicePath_;
  Notice("Линия " + name + " отключена; ожидание её восстановления.");
  for (;;) {
    if (stop_.Wait(kLineRetryMs)) return false;
    if (!devicePath_.empty()) {
      // A device that hung up stays hung up on its old handle: open it afresh.
      std::string error;
      line_.Close();
      if (!line_.Open(devicePath_, false, error)) continue;
      if (line_.HungUp()) {
        line_.Close();
        continue;
      }
    } else if (line_.HungUp()) {
      continue;
    }
    Notice("Линия " + name + " снова доступна.");
    return true;
  }
}

void TSerialServer::Serve() {
  // Frames are cut from the byte stream by their length byte; a pause of 100 ms in the middle
  // of a frame, or a frame with a wrong check byte, throws the pending bytes away (line noise).
  std::vector<std::uint8_t> pending;
  std::uint8_t chunk[512];
  for (;;) {
    // With nothing pending the read waits indefinitely; inside a frame it waits at most 100 ms,
    // and a return of 0 means that pause ran out.
    long n = line_.Read(chunk, sizeof chunk, pending.empty() ? -1 : 100, &stop_);
    if (n == platform::TSerialPort::kWoken) return;
    if (n == 0) {
      pending.clear();
      continue;
    }
    if (n < 0) {
      // Hung up or failed: the other end went away. Wait for the line instead of turning
      // round here.
      pending.clear();
      // A closed line or a stop during the wait ends the loop.
      if (!line_.IsOpen() || !WaitForLine()) return;
      continue;
    }
    pending.insert(pending.end(), chunk, chunk + n);
    // The first byte announces the whole frame's size, so one chunk may yield several frames and a
    // partial frame stays pending.
    while (!pending.empty() && pending.size() >= link::AnnouncedFrameSize(pending[0])) {
      std::size_t size = link::AnnouncedFrameSize(pending[0]);
      int delay = 0;
      // Handle gets the frame before the check so that a bad frame is still logged and counted;
      // its empty answer is then discarded.
      auto answer = sim_.Handle(pending.data(), size, &delay);
      if (link::CheckFrame(pending.data(), size) != link::TFrameStatus::kOk) {
        pending.clear();
        break;
      }
      // Only the handled frame is removed; any bytes after it begin the next frame.
      pending.erase(pending.begin(), pending.begin() + long(size));
      Reply(answer, delay);
    }
  }
}

void TSerialServer::Send(const std::vector<std::uint8_t>& answer) { line_.Write(answer.data(), answer.size(), 1000); }

}  // namespace t32::rtusim
