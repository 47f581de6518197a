// The platform layer through its own interface only, so the same tests run on Linux and, cross-
// built, under Wine: files replaced whole, folders listed, datagrams with their senders, waits
// that end on time or on a wake-up, a refused connection and a serial line that is not there.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/socket.h"
#include "platform/wakeup.h"

using namespace t32::platform;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Paths are UTF-8, as everywhere in the program.
fs::path P(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

struct TempDir {
  fs::path path;
  std::string utf8;
  TempDir() {
    path = fs::temp_directory_path() / ("t32_platform_" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(path);
    auto u = path.generic_u8string();
    utf8.assign(u.begin(), u.end());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& n) const { return utf8 + "/" + n; }
};

std::string Slurp(const std::string& path) {
  std::ifstream f(P(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

TEST(PlatformFiles, TemporaryFileReplacesTheTargetWhole) {
  TempDir dir;
  const std::string target = dir / "Конфигурация.cfg";
  {
    std::ofstream(P(target), std::ios::binary) << "old";
  }
  TFile f;
  int err = 0;
  ASSERT_TRUE(f.CreateTemporary(target, err)) << ErrorText(err);
  const std::string temp = f.TempPath();
  EXPECT_EQ(temp.rfind(target + ".tmp", 0), 0u) << temp;
  const std::string data(100000, '\x5A');
  ASSERT_TRUE(f.WriteAll(data.data(), data.size(), err));
  ASSERT_TRUE(f.Sync(err));
  ASSERT_TRUE(f.Close(err));
  EXPECT_EQ(Slurp(target), "old");  // nothing changes before the replace
  ASSERT_TRUE(AtomicReplace(temp, target, err)) << ErrorText(err);
  EXPECT_TRUE(SyncFolderOf(target, err));
  EXPECT_EQ(Slurp(target), data);

  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(dir.utf8, names, err));
  EXPECT_EQ(names, std::vector<std::string>{"Конфигурация.cfg"});  // the temporary is gone

  TFileStatus st;
  ASSERT_TRUE(FileStatus(target, st, err));
  EXPECT_EQ(st.kind, TFileKind::kRegular);
  EXPECT_EQ(st.size, data.size());
  ASSERT_TRUE(FileStatus(dir.utf8, st, err));
  EXPECT_EQ(st.kind, TFileKind::kDirectory);
  EXPECT_TRUE(FolderWritable(dir.utf8));
  EXPECT_FALSE(FileStatus(dir / "absent", st, err));
  EXPECT_EQ(st.kind, TFileKind::kMissing);
  EXPECT_EQ(ErrorText(err), "файл или папка не найдены");
}

TEST(PlatformFiles, ReadsWhatTheOpenFileHolds) {
  TempDir dir;
  const std::string path = dir / "piece.bin";
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += char(i * 7);
  std::ofstream(P(path), std::ios::binary) << bytes;
  TFile f;
  int err = 0;
  ASSERT_TRUE(f.OpenRead(path, err));
  TFileStatus st;
  ASSERT_TRUE(f.Status(st, err));
  EXPECT_EQ(st.size, 1000u);
  char buf[16];
  ASSERT_EQ(f.ReadAt(buf, sizeof buf, 990, err), 10);
  EXPECT_EQ(std::string(buf, 10), bytes.substr(990));
  EXPECT_EQ(f.ReadAt(buf, sizeof buf, 1000, err), 0);  // at the end
  std::string all;
  for (long n; (n = f.Read(buf, sizeof buf, err)) > 0;) all.append(buf, std::size_t(n));
  EXPECT_EQ(all, bytes);
  EXPECT_FALSE(f.OpenRead(dir / "none.bin", err));
  EXPECT_FALSE(ProgramPath().empty());
  EXPECT_TRUE(fs::is_directory(P(ProgramFolder())));
}

TEST(PlatformSockets, DatagramsCarryTheirSenderAndWaitsEnd) {
  Startup();
  TUdpSocket a, b;
  int err = 0;
  ASSERT_TRUE(a.Open(0x7F000001, 0, err)) << ErrorText(err);
  ASSERT_TRUE(b.Open(0x7F000001, 0, err)) << ErrorText(err);
  std::uint32_t ipA = 0, ipB = 0;
  std::uint16_t portA = 0, portB = 0;
  ASSERT_TRUE(a.LocalAddress(ipA, portA));
  ASSERT_TRUE(b.LocalAddress(ipB, portB));
  EXPECT_NE(portA, 0);

  // The address is held: a second socket on it is refused as "in use".
  TUdpSocket c;
  EXPECT_FALSE(c.Open(0x7F000001, portA, err));
  EXPECT_EQ(err, EADDRINUSE);

  const std::uint8_t frame[] = {3, 0x97, 0, 0, 0x97};
  ASSERT_TRUE(a.SendTo(frame, sizeof frame, 0x7F000001, portB, 1000));
  std::uint8_t buf[64];
  std::uint32_t from = 0;
  std::uint16_t fromPort = 0;
  ASSERT_EQ(b.ReceiveFrom(buf, sizeof buf, from, fromPort, 2000), long(sizeof frame));
  EXPECT_EQ(from, 0x7F000001u);
  EXPECT_EQ(fromPort, portA);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + sizeof frame), std::vector<std::uint8_t>(frame, frame + sizeof frame));

  // Nothing waiting: the time-out, not sooner and not much later.
  auto t = Clock::now();
  EXPECT_EQ(b.ReceiveFrom(buf, sizeof buf, from, fromPort, 150), TUdpSocket::kTimedOut);
  EXPECT_GE(MsSince(t), 140);
  EXPECT_LT(MsSince(t), 2000);

  // DiscardInput drops what came before.
  ASSERT_TRUE(a.SendTo(frame, sizeof frame, 0x7F000001, portB, 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  b.DiscardInput();
  EXPECT_EQ(b.ReceiveFrom(buf, sizeof buf, from, fromPort, 100), TUdpSocket::kTimedOut);

  // A wake-up from another thread ends an endless wait.
  TWakeup wake;
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    wake.Signal();
  });
  t = Clock::now();
  EXPECT_EQ(b.ReceiveFrom(buf, sizeof buf, from, fromPort, -1, &wake), TUdpSocket::kWoken);
  waker.join();
  EXPECT_LT(MsSince(t), 3000);
  EXPECT_TRUE(wake.Wait(0));
  wake.Reset();
  EXPECT_FALSE(wake.Signalled());
  EXPECT_FALSE(wake.Wait(20));
}

TEST(PlatformSockets, ConnectionToAClosedPortFails) {
  Startup();
  // A port just released by a UDP socket is very likely closed for TCP too; use a listener-free
  // port on loopback.
  TUdpSocket probe;
  int err = 0;
  ASSERT_TRUE(probe.Open(0x7F000001, 0, err));
  std::uint32_t ip;
  std::uint16_t port;
  probe.LocalAddress(ip, port);
  probe.Close();
  TTcpSocket s;
  const std::uint8_t loopback[4] = {127, 0, 0, 1};
  if (!s.Connect(loopback, port, err)) {
    EXPECT_EQ(err, ECONNREFUSED);
    return;
  }
  int result = 0;
  auto t = Clock::now();
  while ((result = s.ConnectResult(err)) == 0 && MsSince(t) < 5000) {
    TSocketWait w{s.Handle(), kSocketWrite, 0};
    WaitSockets(&w, 1, 50);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, ECONNREFUSED);
}

TEST(PlatformSerial, AMissingLineIsNamedInTheReason) {
  TSerialPort port;
  std::string error;
#ifdef _WIN32
  const std::string name = "COM199";
#else
  const std::string name = "/dev/t32-no-such-line";
#endif
  EXPECT_FALSE(port.Open(name, true, error));
  EXPECT_NE(error.find(name), std::string::npos) << error;
  EXPECT_FALSE(port.IsOpen());
  std::uint8_t b;
  EXPECT_EQ(port.Read(&b, 1, 10), TSerialPort::kLineDown);
  auto names = DefaultSerialDevices();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 8u);
}
