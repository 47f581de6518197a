// tavrik32-cli mib: what it prints, where, and its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Exit status, standard output and standard error of one run. status stays -1 when the process did
// not exit normally.
struct TRun {
  int status = -1;
  std::string out, err;
};

// Runs the built CLI, whose path comes from the T32_CLI macro, with "mib" and the given arguments
// through the shell. stdout is read from the pipe, while stderr goes to a mkstemp file that is
// read after pclose and then removed.
TRun RunCli(const std::string& args) {
  char errPath[] = "/tmp/t32clierrXXXXXX";
  int fd = ::mkstemp(errPath);
  ::close(fd);
  TRun r;
  FILE* p = ::popen((std::string(T32_CLI) + " mib " + args + " 2>" + errPath).c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream e(errPath);
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  std::remove(errPath);
  return r;
}

}  // namespace

TEST(MibCli, ListsOidsLikeSnmptranslateAndReportsFailures) {
  char tmpl[] = "/tmp/t32mibcliXXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/BASE.txt") << "BASE DEFINITIONS ::= BEGIN\nbase OBJECT IDENTIFIER ::= { iso 3 6 1 4 1 99 }\nEND\n";
  std::ofstream(dir + "/T-MIB") << "T-MIB DEFINITIONS ::= BEGIN\nIMPORTS base FROM BASE  zzz FROM NOWHERE-MIB;\n"
                                   "tMib MODULE-IDENTITY\n  DESCRIPTION \"t\"\n  ::= { base 1 }\n"
                                   "  up OBJECT-TYPE\n    SYNTAX TimeTicks\n    MAX-ACCESS read-only\n    ::= { tMib 3 }\n"
                                   "  name OBJECT-TYPE\n    SYNTAX DisplayString\n    MAX-ACCESS read-only\n    ::= { tMib 4 }\nEND\n";
  // With --oids, only readable numeric objects reach stdout, as a quoted name and a quoted
  // identifier separated by a tab. "name" is a DisplayString and is left out. Progress and
  // problems go to stderr.
  TRun oids = RunCli(dir + "/T-MIB --oids");
  EXPECT_EQ(oids.status, 0);
  EXPECT_EQ(oids.out, "\"up\"\t\"1.3.6.1.4.1.99.1.3\"\n");
  EXPECT_NE(oids.err.find("Модуль: tMib"), std::string::npos);
  // Both imports of one line are followed: BASE gives the identifiers, NOWHERE-MIB is missing.
  EXPECT_NE(oids.err.find("NOWHERE-MIB.my файл не найден "), std::string::npos) << oids.err;
  // BASE is found beside the importing module, so stderr never mentions it.
  EXPECT_EQ(oids.err.find("BASE "), std::string::npos) << oids.err;

  TRun full = RunCli(dir + "/T-MIB");
  EXPECT_EQ(full.status, 0);
  EXPECT_NE(full.out.find("module tMib"), std::string::npos);
  EXPECT_NE(full.out.find("1.3.6.1.4.1.99.1.3"), std::string::npos);
  EXPECT_NE(full.out.find("read-only"), std::string::npos);

  // A missing file gives exit 1 and leaves stdout empty.
  TRun missing = RunCli(dir + "/NO-SUCH-MIB");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.out.empty());
  EXPECT_NE(missing.err.find(" файл не найден "), std::string::npos);

  // A file beyond any module's size is refused unread (a sparse file: nothing is written).
  std::ofstream(dir + "/HUGE-MIB").close();
  // resize_file extends the empty file to 1 << 30 bytes without writing any data. The reader must
  // refuse the file by its size alone.
  std::filesystem::resize_file(dir + "/HUGE-MIB", 1ull << 30);
  TRun huge = RunCli(dir + "/HUGE-MIB");
  EXPECT_EQ(huge.status, 1);
  EXPECT_TRUE(huge.out.empty());
  EXPECT_NE(huge.err.find("Файл " + dir + "/HUGE-MIB слишком большой"), std::string::npos) << huge.err;
  // Imported, it is reported and the importing module is read on.
  std::ofstream(dir + "/USES-HUGE") << "USES-HUGE DEFINITIONS ::= BEGIN\nIMPORTS x FROM HUGE-MIB;\n"
                                       "a OBJECT IDENTIFIER ::= { iso 5 }\n  b OBJECT-TYPE\n SYNTAX Counter32\n"
                                       " ACCESS read-only\n ::= { a 1 }\nEND\n";
  TRun uses = RunCli(dir + "/USES-HUGE --oids");
  EXPECT_EQ(uses.status, 0);
  EXPECT_EQ(uses.out, "\"b\"\t\"1.5.1\"\n");
  EXPECT_NE(uses.err.find("слишком большой"), std::string::npos) << uses.err;

  // No arguments, or an unknown option, give exit status 2; a file that cannot be read gives 1.
  EXPECT_EQ(RunCli("").status, 2);
  EXPECT_EQ(RunCli("--bogus x").status, 2);
  std::filesystem::remove_all(dir);
}
