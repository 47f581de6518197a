// `tavrik32-cli mms` as a user runs it, against the test server on loopback (served on a
// thread of the test while the program runs).
#include <gtest/gtest.h>

#include "run_program.h"

#include <poll.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "iec61850/mms_test_server.h"

#ifdef T32_CLI
namespace {

using namespace t32test;
using Clock = std::chrono::steady_clock;

// Holds one run of the program: its exit code, its combined output, and the wall-clock seconds
// measured around RunCli alone, so the server's start-up is not counted.
struct TRun {
  int exit = -1;
  std::string output;  // stdout and stderr together
  double seconds = 0;
};

// Gives each test a fresh server loaded with the sample model. The first Cli call starts serving
// it on a background thread, and TearDown joins that thread. Tests read the server's state only
// after Stop, so they never race the serving thread.
class MmsCli : public ::testing::Test {
 protected:
  void SetUp() override { BuildSampleModel(server); }
  void TearDown() override { Stop(); }
  // Waits at most 2 ms for the current socket, then calls Poll whether or not it is readable. This
  // lets held answers and closes go out on time even when no input arrives. Fd moves from the
  // listening socket to the connection once a client is accepted.
  void Serve() {
    thread = std::thread([this] {
      while (!stop) {
        pollfd p{server.Fd(), POLLIN, 0};
        ::poll(&p, 1, 2);
        server.Poll();
        if (afterPoll) afterPoll();
      }
    });
  }
  // The loop exits at once while stop is true, so a test that serves again after Stop clears it
  // first.
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  TRun Cli(const std::string& args) {
    if (!thread.joinable()) Serve();
    TRun r;
    auto start = Clock::now();
    t32::test::TRun run = t32::test::RunCli("mms " + args);
    r.exit = run.exit;
    r.output = std::move(run.output);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }

  TTestMmsServer server;
  std::function<void()> afterPoll;  // runs on the serving thread
  std::thread thread;
  std::atomic<bool> stop{false};
};

TEST_F(MmsCli, NegativeValuesAndDoubleDash) {
  const std::string ref = "'TESTLD/GGIO1$ST$All$i'";
  struct {
    std::string args;
    std::string echo;
  } cases[] = {
      {"write " + Host() + " " + ref + " -1", "-1"},
      {"write " + Host() + " -- " + ref + " -75", "-75"},
      {"write " + Host() + " --timeout 5 -- " + ref + " -0", "-0"},
  };
  for (const auto& c : cases) {
    TRun r = Cli(c.args);
    EXPECT_EQ(r.exit, 0) << c.args << "\n" << r.output;
    // The echoed value shows the program took the negative number as a value, both before and
    // after "--", and not as an option.
    EXPECT_NE(r.output.find(":= " + c.echo), std::string::npos) << r.output;
  }
  Stop();
  // After the last write of -0, the attribute holds a one-byte integer zero (tag 0x85, length 1).
  EXPECT_EQ(server.domains["TESTLD"][1].children[0].children[0].children[2].value, std::string("\x85\x01\x00", 3));
  // An unknown option is still bad usage.
  TRun r = Cli("write " + Host() + " " + ref + " 1 --bogus");
  EXPECT_EQ(r.exit, 2) << r.output;
}

TEST_F(MmsCli, ReportsEnablesOnlyTheBlocksNamed) {
  server.domains.clear();
  server.dataSets.clear();
  BuildReportModel(server);
  // Once brcb02 is enabled, the server sends one report of it.
  bool sent = false;
  // Runs on the serving thread after every Poll. It waits until the client has written RptEna of
  // brcb02 as boolean true (0x83 0x01 0x01), then sends a single report, guarded by sent. The
  // report carries the block's own OptFlds, so the client decodes the fields that follow by those
  // flags; the 1.5 at the end is the value expected in the output.
  afterPoll = [&] {
    SNode* ena = server.Find("RPTLD", "LLN0$BR$brcb02$RptEna");
    if (sent || !ena || ena->value != std::string("\x83\x01\x01", 3)) return;
    sent = true;
    server.SendReport(DataVisibleString("BR02") + server.Find("RPTLD", "LLN0$BR$brcb02$OptFlds")->value +
                      DataUnsigned(1) + DataBool(false) + DataOctets(std::string(8, '\0')) + DataBits(3, 7) +
                      DataBool(true) + DataBool(false) + DataFloat(1.5f));
  };
  TRun r = Cli("reports " + Host() + " --rcb 'RPTLD/LLN0$BR$brcb02' --count 1 --timeout 5");
  Stop();
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("BR02 RPTLD/LLN0$BR$brcb02: enabled"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("RPTLD/GGIO1$MX$AnIn1$mag$f = 1.5"), std::string::npos) << r.output;
  // brcb01 was never named, so it must not appear in the output, and its RptEna must still be
  // false on the server.
  EXPECT_EQ(r.output.find("brcb01"), std::string::npos) << r.output;
  EXPECT_EQ(server.Find("RPTLD", "LLN0$BR$brcb01$RptEna")->value, std::string("\x83\x01\x00", 3));
}

TEST_F(MmsCli, BrowseWithValuesReadsOnTheSameAssociation) {
  TRun r = Cli("browse " + Host() + " --values");
  Stop();
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("i: integer[32] = -1234567\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("vs: visible string[32] = hello\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("2: integer[8] = 12\n"), std::string::npos) << r.output;  // an array element
  EXPECT_EQ(server.connections, 1);
  // The types came from the browse: after it, only reads.
  int attributes = 0;
  // Skips a first element whose one-byte length sits in q[1] and takes the tag after it. A
  // confirmed-service tag of 0xA6 is GetVariableAccessAttributes and 0xA4 is Read. The at <
  // q.size() check passes over requests too short to have that tag.
  for (const Bytes& q : server.mmsRequests) {
    const std::size_t at = 2 + std::uint8_t(q[1]);
    if (at < q.size() && std::uint8_t(q[at]) == 0xA6) ++attributes;
  }
  EXPECT_EQ(attributes, 2);  // the browse's: one per logical node
}

TEST_F(MmsCli, ReadAsksTheTypeOfEachLogicalNodeOnce) {
  TRun r = Cli("read " + Host() + " 'TESTLD/GGIO1$ST$All$i' 'TESTLD/GGIO1$ST$arr' 'TESTLD/GGIO1$CF$ro' 'TESTLD/LLN0$ST$Mod$stVal'");
  Stop();
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("TESTLD/GGIO1$ST$arr = (0=10, 1=11, 2=12)\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("TESTLD/LLN0$ST$Mod$stVal = 1\n"), std::string::npos) << r.output;
  int attributes = 0, reads = 0;
  for (const Bytes& q : server.mmsRequests) {
    const std::size_t at = 2 + std::uint8_t(q[1]);
    if (at < q.size() && std::uint8_t(q[at]) == 0xA6) ++attributes;
    if (at < q.size() && std::uint8_t(q[at]) == 0xA4) ++reads;
  }
  EXPECT_EQ(attributes, 2);  // GGIO1 and LLN0
  // All four variables, from two logical nodes, go out in a single Read request.
  EXPECT_EQ(reads, 1);
}

TEST_F(MmsCli, ServerThatClosesAtOnceFailsAtOnce) {
  server.closeOnAccept = true;
  TRun r = Cli("read " + Host() + " 'TESTLD/GGIO1$ST$All$i' --timeout 20");
  EXPECT_EQ(r.exit, 1) << r.output;
  EXPECT_NE(r.output.find("сервер закрыл соединение до установления связи"), std::string::npos) << r.output;
  // The failure must come from the close itself, well under the 20 s timeout.
  EXPECT_LT(r.seconds, 5.0);
}

TEST_F(MmsCli, TimeoutIsPerAnswer) {
  // Every answer takes 300 ms; the browse needs many, so it lasts longer than the limit of
  // one second, which each answer keeps.
  server.answerDelayMs = 300;
  TRun r = Cli("browse " + Host() + " --timeout 1");
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("brcb01"), std::string::npos) << r.output;
  // More than 1.5 s in total with a 1 s limit shows that the limit applies to each answer, not to
  // the whole command.
  EXPECT_GT(r.seconds, 1.5);

  // A server that stops answering is reported as such, not as "есть связь".
  Stop();
  stop = false;
  server.answerDelayMs = 0;
  // The silent server accepts requests but never answers, so the client must name the missing
  // answer once 1 s has passed.
  server.silent = true;
  r = Cli("read " + Host() + " 'TESTLD/GGIO1$ST$All$i' --timeout 1");
  EXPECT_EQ(r.exit, 1) << r.output;
  EXPECT_NE(r.output.find("сервер не ответил за 1 с"), std::string::npos) << r.output;
}

TEST_F(MmsCli, FailedReadSaysWhy) {
  // With a limit of 0, every Read is refused, and the output must give the error class and code.
  server.maxReadVariables = 0;
  TRun r = Cli("read " + Host() + " 'TESTLD/GGIO1$ST$All$i'");
  EXPECT_EQ(r.exit, 1) << r.output;
  EXPECT_NE(r.output.find("TESTLD/GGIO1$ST$All$i = н/д (отказ сервера: класс resource (3), код 1)"), std::string::npos)
      << r.output;
}

TEST_F(MmsCli, ListsFilesAndKeepsTheOldFileWhenADownloadBreaks) {
  // One entry per directory answer makes the client follow every continuation to list all three
  // files.
  server.dirPerPage = 1;
  TRun r = Cli("files " + Host());
  EXPECT_EQ(r.exit, 0) << r.output;
  for (const char* name : {"COMTRADE/rec1.cfg", "empty.bin", "log.txt"})
    EXPECT_NE(r.output.find(name), std::string::npos) << r.output;

  // mkdtemp fills in the XXXXXX in place, and the directory is removed at the end of the test.
  char dir[] = "/tmp/t32mmscliXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string local = std::string(dir) + "/rec1.cfg";
  { std::ofstream(local, std::ios::binary) << "old"; }
  Stop();
  stop = false;
  // The server closes after answering two FileReads, so the download breaks partway and the old
  // local file must still read "old".
  server.closeAfterFileReads = 2;
  r = Cli("get " + Host() + " COMTRADE/rec1.cfg " + local);
  EXPECT_EQ(r.exit, 1) << r.output;
  EXPECT_NE(r.output.find("загрузка прервана"), std::string::npos) << r.output;
  std::ifstream in(local, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "old");
  std::filesystem::remove_all(dir);
}

}  // namespace
#endif  // T32_CLI
