// Files and folders over POSIX calls.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace t32::platform {

namespace {
void FillStatus(const struct stat& s, TFileStatus& st) {
  st.kind = S_ISREG(s.st_mode) ? TFileKind::kRegular : S_ISDIR(s.st_mode) ? TFileKind::kDirectory : TFileKind::kOther;
  // A negative st_size is clamped to 0.
  st.size = s.st_size > 0 ? std::uint64_t(s.st_size) : 0;
  // 5 s and 250 ns give 5,000,000,250.
  st.modifiedNs = std::int64_t(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec;
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  // "f" gives ".", "/f" gives "/", and "dir/f" gives "dir".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

bool FileStatus(const std::string& path, TFileStatus& st, int& err) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) {
    err = errno;
    // On failure the status is reset to kMissing with size 0, so callers that ignore the return
    // value see no file.
    st = TFileStatus{};
    return false;
  }
  FillStatus(s, st);
  return true;
}

TFile::~TFile() {
  int e;
  Close(e);
}

bool TFile::OpenRead(const std::string& path, int& err) {
  // Any file open before is closed first, and its close error may be written to `err`.
  Close(err);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  handle_ = fd;
  return true;
}

bool TFile::CreateTemporary(const std::string& path, int& err) {
  Close(err);
  // mkostemp replaces the six X characters in the string's own buffer with a unique suffix.
  tempPath_ = path + ".tmpXXXXXX";
  int fd = ::mkostemp(tempPath_.data(), O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    // Cleared on failure, so TempPath() is empty.
    tempPath_.clear();
    return false;
  }
  handle_ = fd;
  // mkstemp makes 0600; a new file is readable by others, as files the program saves always were.
  ::fchmod(fd, 0644);
  return true;
}

bool TFile::Status(TFileStatus& st, int& err) const {
  struct stat s {};
  if (handle_ < 0 || ::fstat(int(handle_), &s) != 0) {
    // EBADF is reported when no file is open.
    err = handle_ < 0 ? EBADF : errno;
    return false;
  }
  FillStatus(s, st);
  return true;
}

long TFile::Read(void* buf, std::size_t size, int& err) {
  for (;;) {
    ssize_t n = ::read(int(handle_), buf, size);
    // 0 means end of file; calls interrupted by a signal (EINTR) are retried.
    if (n >= 0) return long(n);
    if (errno == EINTR) continue;
    err = errno;
    return -1;
  }
}

long TFile::ReadAt(void* buf, std::size_t size, std::uint64_t offset, int& err) {
  for (;;) {
    // pread leaves the file offset unchanged, so ReadAt can be mixed with Read.
    ssize_t n = ::pread(int(handle_), buf, size, off_t(offset));
    if (n >= 0) return long(n);
    if (errno == EINTR) continue;
    err = errno;
    return -1;
  }
}

bool TFile::WriteAll(const void* data, std::size_t size, int& err) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(int(handle_), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    // write may take only part of the buffer; the loop goes on with the rest.
    p += n;
    size -= std::size_t(n);
  }
  return true;
}

void TFile::CopyPermissionsFrom(const std::string& path) {
  struct stat s {};
  // The 07777 mask keeps permission, setuid, setgid and sticky bits and drops the file type.
  if (handle_ >= 0 && ::stat(path.c_str(), &s) == 0) ::fchmod(int(handle_), s.st_mode & 07777);
}

bool TFile::Sync(int& err) {
  if (::fsync(int(handle_)) == 0) return true;
  err = errno;
  return false;
}

bool TFile::Close(int& err) {
  if (handle_ < 0) return true;
  int rc = ::close(int(handle_));
  // The handle is cleared even when close fails, so the destructor never closes it a second time.
  handle_ = -1;
  if (rc == 0) return true;
  err = errno;
  return false;
}

bool CanWrite(const std::string& path, int& err) {
  if (::access(path.c_str(), W_OK) == 0) return true;
  err = errno;
  return false;
}

bool AtomicReplace(const std::string& from, const std::string& to, int& err) {
  // rename swaps the entries in one step only within one file system.
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  err = errno;
  return false;
}

bool SyncFolderOf(const std::string& path, int& err) {
  int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  int rc = ::fsync(fd);
  // errno is saved before close can overwrite it.
  int e = errno;
  ::close(fd);
  // Some file systems cannot sync a folder (EINVAL): the rename is as durable as they allow.
  if (rc == 0 || e == EINVAL || e == EROFS) return true;
  err = e;
  return false;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool ListFolder(const std::string& path, std::vector<std::string>& names, int& err) {
  names.clear();
  DIR* d = ::opendir(path.c_str());
  if (!d) {
    err = errno;
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  return true;
}

bool FolderWritable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

std::string ProgramPath() {
  char buf[PATH_MAX];
  // One byte is kept free; readlink adds no terminator, so the string is built from the length
  // `n`.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, std::size_t(n));
}

std::string ProgramFolder() {
  std::string p = ProgramPath();
  auto slash = p.rfind('/');
  // A path with no slash, including an empty one, gives ".".
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

}  // namespace t32::platform
