// A controller whose answers come late, after the configurator has given up waiting for them.
// A late answer, and the answers to the retries, must not be taken for later requests: a file
// read ends identical to the controller's file and a write leaves the file whole on its disk,
// or either ends with a message, never wrong with success, however late the answers are.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "link/controller.h"
#include "link/link.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "sim.h"

using namespace t32;
using namespace t32::link;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

enum class TLine { kUdp, kPty };

// Request number (0 = the first of the line) and command -> how late its answer is, in waits;
// 0: on time.
using TLateness = std::function<double(std::uint64_t, std::uint8_t)>;

// Answers from the simulator's disk, every answer 5 ms after its request except those the
// lateness function holds back. Late and prompt answers overtake each other as they fall due.
class TLateController {
 public:
  TLateController(TLine line, rtusim::TRtuSimulator& sim, int waitMs, TLateness late)
      : line_(line), sim_(sim), waitMs_(waitMs), late_(std::move(late)) {}
  ~TLateController() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (peer_ >= 0) ::close(peer_);
  }

  // Opens the line; the settings the configurator needs to reach it.
  bool Open(TLinkSettings& s) {
    if (line_ == TLine::kUdp) {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(0x7F000001);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      s.kind = TLinkKind::kUdp;
      s.ownIp = s.controllerIp = 0x7F000001;
      s.localPort = 0;
      s.remotePort = ntohs(a.sin_port);
    } else {
      fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0) return false;
      char name[256];
      if (::ptsname_r(fd_, name, sizeof name) != 0) return false;
      peer_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);  // keeps the line up between commands
      termios tio{};
      if (peer_ < 0 || ::tcgetattr(peer_, &tio) != 0) return false;
      ::cfmakeraw(&tio);
      ::tcsetattr(peer_, TCSANOW, &tio);
      s.kind = TLinkKind::kSerial;
      s.serialDevice = name;
    }
    s.timeouts.udpAnswerMs = waitMs_;
    s.timeouts.serialReadBaseMs = waitMs_;
    s.timeouts.serialReadPerByteMs = 0;
    s.timeouts.serialInterByteMs = 50;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }

  int LateAnswers() const { return lateAnswers_; }

 private:
  struct TDue {
    Clock::time_point at;
    std::vector<std::uint8_t> answer;
  };

  void Serve() {
    std::vector<TDue> due;
    std::vector<std::uint8_t> pending;
    std::uint64_t number = 0;
    std::uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    while (!stop_) {
      auto now = Clock::now();
      for (auto it = due.begin(); it != due.end();) {
        if (it->at <= now) {
          if (line_ == TLine::kUdp)
            ::sendto(fd_, it->answer.data(), it->answer.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
          else
            (void)!::write(fd_, it->answer.data(), it->answer.size());
          it = due.erase(it);
        } else {
          ++it;
        }
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 2) <= 0 || !(p.revents & POLLIN)) continue;
      ssize_t n = line_ == TLine::kUdp ? ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen)
                                       : ::read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      pending.insert(pending.end(), buf, buf + n);
      while (!pending.empty() && pending.size() >= AnnouncedFrameSize(pending[0])) {
        std::size_t size = line_ == TLine::kUdp ? pending.size() : AnnouncedFrameSize(pending[0]);
        auto answer = sim_.Handle(pending.data(), size);
        double waits = late_(number++, pending[1]);
        pending.erase(pending.begin(), pending.begin() + long(size));
        if (waits > 0) ++lateAnswers_;
        auto delay = std::chrono::milliseconds(waits > 0 ? int(waits * waitMs_) : 5);
        if (!answer.empty()) due.push_back({Clock::now() + delay, answer});
      }
    }
  }

  TLine line_;
  rtusim::TRtuSimulator& sim_;
  int waitMs_;
  TLateness late_;
  int fd_ = -1, peer_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> lateAnswers_{0};
  std::thread thread_;
};

struct TLateCase {
  const char* name;
  TLateness late;
  bool mustSucceed;  // late answers the retries can still wait out
  std::size_t pieces = 24;
  int waitMs = 100;  // the configurator's wait for an answer
};

// Every piece differs from every other, so a shifted piece cannot pass for the right one.
std::string Distinct(std::size_t pieces, unsigned seed) {
  std::string file(pieces * kPieceSize + 50, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = char(i / kPieceSize * 7 + i % 251 + seed);
  return file;
}

const TLateCase kCases[] = {
    // The first piece's answer comes half a wait after the configurator gave up on it.
    {"OnePieceLate", [](std::uint64_t n, std::uint8_t) { return n == 2 ? 1.5 : 0.0; }, true},
    // Every fifth answer to a file piece (read or written) two and a half waits late.
    {"EveryFifthPiece",
     [](std::uint64_t n, std::uint8_t cmd) {
       return (cmd == kCmdReadPiece || cmd == kCmdWritePiece) && n % 5 == 4 ? 2.5 : 0.0;
     },
     false},
    // Every fourth answer late by 1 to 10 waits in turn.
    {"OneToTenWaits",
     [](std::uint64_t n, std::uint8_t) { return n % 4 == 3 ? 1.0 + double((n / 4) % 10) + 0.3 : 0.0; }, false,
     12, 50},
};

class LinkLateAnswer : public ::testing::TestWithParam<std::tuple<TLine, int>> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/t32-late-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_P(LinkLateAnswer, TransfersAreWholeOrFailWithAMessage) {
  const TLateCase& c = kCases[std::get<1>(GetParam())];
  const std::string file = Distinct(c.pieces, 0), upload = Distinct(c.pieces - 4, 3);
  ASSERT_TRUE(WriteFileAtomic((dir_ / "AUTO.SHM").string(), file));

  rtusim::TRtuSimulator sim(dir_.string());
  TLateController controller(std::get<0>(GetParam()), sim, c.waitMs, c.late);
  TLinkSettings s;
  ASSERT_TRUE(controller.Open(s));
  TRecordedMessages msgs;
  TLink link(msgs);
  link.Configure(s);
  link::TController ctl(link, msgs);
  ctl.SetDiskPauseMs(0);
  ctl.Login().Set("admin", "");
  msgs.answer = kYes;  // "Записать в RTU"

  std::vector<std::uint8_t> got;
  bool ok = ctl.ReadControllerFile("AUTO.SHM", got);
  if (ok) {
    const std::vector<std::uint8_t> want(file.begin(), file.end());
    auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    EXPECT_TRUE(got.size() == want.size() && diff.first == got.end())
        << "first difference at byte " << (diff.first - got.begin());
    EXPECT_TRUE(msgs.errors.empty());
  } else {
    ASSERT_FALSE(msgs.errors.empty());
    EXPECT_EQ(msgs.errors.back().rfind("Ошибка", 0), 0u) << msgs.errors.back();
  }
  if (c.mustSucceed) {
    EXPECT_TRUE(ok) << (msgs.errors.empty() ? "" : msgs.errors[0]);
  }
  EXPECT_GT(controller.LateAnswers(), 0);

  msgs.errors.clear();
  ok = ctl.WriteControllerFile("UP.BIN", std::vector<std::uint8_t>(upload.begin(), upload.end()));
  if (ok) {
    std::string disk;
    ASSERT_TRUE(ReadWholeFile((dir_ / "UP.BIN").string(), disk));
    EXPECT_TRUE(disk == upload);
    EXPECT_TRUE(msgs.errors.empty());
  } else {
    ASSERT_FALSE(msgs.errors.empty());
  }
  if (c.mustSucceed) {
    EXPECT_TRUE(ok) << (msgs.errors.empty() ? "" : msgs.errors[0]);
  }

  // Live values read one after another: a late value is never shown for another address.
  for (std::uint16_t a = 0; a < 24; ++a) sim.SetValue(std::uint16_t(100 + a), 7000u + a);
  ASSERT_TRUE(ctl.BeginLiveValues());
  int read = 0;
  for (std::uint16_t a = 0; a < 24; ++a) {
    std::uint32_t v = 0;
    if (!ctl.ReadLiveValue(std::uint16_t(100 + a), v)) continue;
    ++read;
    EXPECT_EQ(v, 7000u + a) << "address " << 100 + a;
  }
  ctl.EndLiveValues();
  EXPECT_GT(read, 0) << ctl.LastError();
}

INSTANTIATE_TEST_SUITE_P(Lines, LinkLateAnswer,
                         ::testing::Combine(::testing::Values(TLine::kUdp, TLine::kPty), ::testing::Range(0, 3)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == TLine::kUdp ? "Udp" : "Pty") +
                                  kCases[std::get<1>(info.param)].name;
                         });

}  // namespace
