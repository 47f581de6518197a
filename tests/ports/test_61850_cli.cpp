// The IEC 61850 verb of the command line as a user runs it: a device added from the sample SCL
// file with a measurement and a control object picked, shown by dump; a pick that is not in the
// model and a missing address.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "model/document.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "ports/ied_types.h"
#include "ports/port_61850.h"
#include "ports/port_menu.h"
#include "ports/register.h"

#ifdef T32_CLI
namespace {
namespace fs = std::filesystem;

// The result of one command line run: `exit` stays -1 when the shell could not be started or the
// process did not end with an exit status, so a test comparing it to 0, 1 or 2 fails instead of
// passing by accident.
struct TRun {
  int exit = -1;
  std::string output;
};

// Runs the T32_CLI program through the shell with `args` as typed and collects everything it
// prints, reading in 4096-byte chunks until end of file. The exit code comes from pclose's status.
// Callers wrap paths in single quotes so the shell keeps them as one word.
TRun Cli(const std::string& args) {
  TRun r;
  // "2>&1" joins error output to standard output, so the tests can search one text for error
  // messages such as the name of a bad pick.
  std::string cmd = std::string(T32_CLI) + " " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = ::pclose(p);
  // A process killed by a signal has no exit code, so it is reported as -1 rather than as a number
  // a test might expect.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
}  // namespace

// Runs the whole user path: a new configuration, then a device added from the sample SCL file with
// one measurement and one control picked, then dump. The dump must show the report, the data set,
// the control list and the named measurement signal.
TEST(Iec61850Cli, AddFromSclWithPicksAndDump) {
  // The process id in the folder name keeps parallel test runs from sharing the same configuration
  // file.
  fs::path dir = fs::temp_directory_path() / ("t32iec61850cli." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string cfg = (dir / "a.cfg").string();
  const std::string icd = std::string(T32_FIXTURES) + "/scl/sample.icd";
  ASSERT_EQ(Cli("new '" + cfg + "'").exit, 0);
  // Each pick is written as logical device, then "/", then the logical node and the data object
  // path joined by "$". The first pick is under MX, the second under CO.
  TRun add = Cli("iec61850 add '" + cfg + "' --scl '" + icd + "' --ip 10.0.0.7 --pick 'IED1LD0/MMXU1$MX$PhV' --pick 'IED1LD0/XCBR1$CO$Pos'");
  ASSERT_EQ(add.exit, 0) << add.output;
  EXPECT_EQ(add.output, "7_IED\n");
  TRun dump = Cli("dump '" + cfg + "'");
  ASSERT_EQ(dump.exit, 0) << dump.output;
  EXPECT_NE(dump.output.find("report: Rep_DSetTI datset=DSetTI trgops=0x0C"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("dataset: DSetTU members=1 read=0 must-exist"), std::string::npos);
  EXPECT_NE(dump.output.find("list ТУ: XCBR1$CO$Pos"), std::string::npos);
  // The PhV pick is shown down to its phsA attribute, under the port and the device caption
  // printed by the add above.
  EXPECT_NE(dump.output.find("\"1_Порт.7_IED.MMXU1$MX$PhV$phsA\""), std::string::npos);

  // A pick that the SCL model does not hold makes add exit with 1 and print the pick as given. The
  // earlier device stays in the file.
  TRun bad = Cli("iec61850 add '" + cfg + "' --scl '" + icd + "' --ip 10.0.0.8 --pick 'IED1LD0/NONE$MX$X'");
  EXPECT_EQ(bad.exit, 1);
  EXPECT_NE(bad.output.find("IED1LD0/NONE$MX$X"), std::string::npos);
  // Without --ip the command exits with 2, which tells a missing address apart from a bad pick
  // (exit 1).
  EXPECT_EQ(Cli("iec61850 add '" + cfg + "' --scl '" + icd + "'").exit, 2);
  fs::remove_all(dir);
}

// Two logical nodes with a report control block of the same name: the image holds a report
// identifier for each, and the array-element member of the file's data set.
TEST(Iec61850Cli, SameNamedBlocksGetTheirOwnReportIdentifiersInTheImage) {
  // The twin fixture has two logical nodes whose report control blocks share the name rcb01. Each
  // one must get its own report line, with the logical node in both the report name and its data
  // set.
  fs::path dir = fs::temp_directory_path() / ("t32iec61850twin." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string cfg = (dir / "a.cfg").string();
  const std::string icd = std::string(T32_FIXTURES) + "/scl/twin.icd";
  ASSERT_EQ(Cli("new '" + cfg + "'").exit, 0);
  TRun add = Cli("iec61850 add '" + cfg + "' --scl '" + icd + "' --ip 10.0.0.9 --pick 'TWINLD/GGIO1$MX$AnIn1'");
  ASSERT_EQ(add.exit, 0) << add.output;
  TRun dump = Cli("dump '" + cfg + "'");
  ASSERT_EQ(dump.exit, 0) << dump.output;
  EXPECT_NE(dump.output.find("model: loaded"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("report: TWINLD/GGIO1$RP$rcb01 datset=TWINLD/GGIO1$DS"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("report: TWINLD/GGIO2$RP$rcb01 datset=TWINLD/GGIO2$DS"), std::string::npos);
  EXPECT_NE(dump.output.find("report: TWINLD/LLN0$BR$hrcb01 datset=TWINLD/LLN0$HAR"), std::string::npos);
  // The buffered block's data set HAR lists two members, which includes the array element.
  EXPECT_NE(dump.output.find("dataset: LLN0$HAR members=2"), std::string::npos);
  fs::remove_all(dir);
}

// Builds a device type file inside the process, then writes one good copy and one copy with a
// single changed byte. The check and info verbs of the command line then read those files from
// disk.
TEST(Iec61850Cli, InfoAndCheckReadDeviceTypeFiles) {
  fs::path dir = fs::temp_directory_path() / ("t32iedcli." + std::to_string(::getpid()));
  fs::create_directories(dir);
  t32::TRecordedMessages m;
  t32::TDocument doc(&m, &t32::PortsFactory());
  // Tag 124 is expected to make an IEC 61850 port. The static_cast relies on that and does no
  // check of its own.
  auto* port = static_cast<t32::TPort61850*>(t32::AddPortFromMenu(doc, 124)->Item());
  t32::TRTU61850* dev = port->AddDevice();
  dev->name = "Relay";
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(t32::IedFileBytes(*dev, "Relay.ied", bytes, nullptr));
  const std::string good = (dir / "Relay.ied").string(), bad = (dir / "Bad.ied").string();
  ASSERT_TRUE(t32::WriteFileAtomic(good, std::string(bytes.begin(), bytes.end())));
  // XOR with 0x55 changes the byte whatever its value. The stored checksum then no longer matches,
  // so check must exit with 1 and give the checksum message.
  bytes[150] ^= 0x55;
  ASSERT_TRUE(t32::WriteFileAtomic(bad, std::string(bytes.begin(), bytes.end())));
  TRun check = Cli("check '" + good + "'");
  EXPECT_EQ(check.exit, 0) << check.output;
  EXPECT_NE(check.output.find("ok (device type Relay)"), std::string::npos) << check.output;
  TRun info = Cli("info '" + good + "'");
  EXPECT_EQ(info.exit, 0) << info.output;
  // info prints the signature, then the device type name written into the file by IedFileBytes.
  EXPECT_NE(info.output.find("signature:   Sign:IEC61850"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("device type: Relay"), std::string::npos);
  TRun broken = Cli("check '" + bad + "'");
  EXPECT_EQ(broken.exit, 1);
  EXPECT_NE(broken.output.find("неверная контрольная сумма"), std::string::npos) << broken.output;
  fs::remove_all(dir);
}
#endif
