// Whole-file reading and safe saving on a POSIX system: a file-size limit, a pipe, a file
// that cannot be written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "model/fileio.h"

using namespace t32;
namespace fs = std::filesystem;

namespace {
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/t32_fileioXXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const std::string& n) const { return (path / n).string(); }
};

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> v;
  for (auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}
}  // namespace

// Under a file-size limit the write fails with a message instead of the signal ending the
// program (the default for SIGXFSZ); the previous file stays and no temporary is left.
TEST(FileIo, SaveBeyondTheFileSizeLimitFailsWithAReason) {
  TempDir dir;
  const std::string path = dir / "a.cfg";
  ASSERT_TRUE(WriteFileAtomic(path, "previous"));
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit lim{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::string error;
    bool ok = WriteFileAtomic(path, std::string(5000, 'x'), &error);
    ::_exit(!ok && error == "Ошибка записи файла " + path + ": файл слишком большой" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string text;
  ASSERT_TRUE(ReadWholeFile(path, text));
  EXPECT_EQ(text, "previous");
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{"a.cfg"});
}

// A pipe gives its bytes once: reading it is one open, and the size limit holds while reading.
TEST(FileIo, APipeIsReadOnceAndBounded) {
  TempDir dir;
  const std::string fifo = dir / "in.cfg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::signal(SIGPIPE, SIG_IGN);  // the writer learns of a reader that stopped from EPIPE
  for (std::size_t size : {std::size_t(3000), std::size_t(70000)}) {
    std::thread writer([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY);
      const std::string bytes(size, 'p');
      for (std::size_t done = 0; fd >= 0 && done < size;) {
        ssize_t n = ::write(fd, bytes.data() + done, size - done);
        if (n <= 0) break;
        done += std::size_t(n);
      }
      if (fd >= 0) ::close(fd);
    });
    std::string out, error;
    bool ok = ReadWholeFile(fifo, out, &error, 65536);
    writer.join();
    if (size < 65536) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(out.size(), size);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, "Файл " + fifo + " слишком большой");
    }
  }
}

TEST(FileIo, KeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  const std::string path = dir / "mode.cfg";
  ASSERT_TRUE(WriteFileAtomic(path, "one"));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomic(path, "two"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const std::string fresh = dir / "fresh.cfg";
  ASSERT_TRUE(WriteFileAtomic(fresh, "new"));
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}
