// Files and folders through the Win32 API. Paths are UTF-8 and go to the wide-character calls,
// so Cyrillic names work whatever the system's code page.
#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "win32/win32_errors.h"

namespace t32::platform {

namespace {
HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Two passes: the first call measures the length and the second fills exactly n characters. An
// empty string returns before the calls, which do not accept a zero length.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(std::size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// Same two-pass measure-then-fill as Wide, from UTF-16 back to UTF-8.
std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(std::size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

int LastErrno() { return ErrnoFromWin32(::GetLastError()); }

std::int64_t Nanoseconds(const FILETIME& t) {
  // 100 ns steps since 1601 to nanoseconds since 1970.
  ULARGE_INTEGER u;
  u.LowPart = t.dwLowDateTime;
  u.HighPart = t.dwHighDateTime;
  // Subtracts the gap between the two epochs, then multiplies by 100. A FILETIME equal to that gap
  // gives 0, and ten steps more give 1000 ns.
  return (std::int64_t(u.QuadPart) - 116444736000000000LL) * 100;
}

void FillStatus(DWORD attributes, std::uint64_t size, const FILETIME& written, TFileStatus& st) {
  // The directory flag wins over the device flag, and anything else counts as regular. Only
  // regular files report a size.
  st.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TFileKind::kDirectory
            : (attributes & FILE_ATTRIBUTE_DEVICE)  ? TFileKind::kOther
                                                    : TFileKind::kRegular;
  st.size = st.kind == TFileKind::kRegular ? size : 0;
  st.modifiedNs = Nanoseconds(written);
}
}  // namespace

bool FileStatus(const std::string& path, TFileStatus& st, int& err) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  // Cleared first, so a failed call leaves no stale fields.
  st = TFileStatus{};
  if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &d)) {
    err = LastErrno();
    return false;
  }
  // The size arrives as two 32-bit halves: the high half is shifted up 32 bits and ORed with the
  // low one.
  FillStatus(d.dwFileAttributes, (std::uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow, d.ftLastWriteTime, st);
  return true;
}

// Any close error is dropped, since a destructor has nowhere to report it.
TFile::~TFile() {
  int e;
  Close(e);
}

bool TFile::OpenRead(const std::string& path, int& err) {
  // Any handle already open is closed first, and that close's result is ignored.
  Close(err);
  // Folders open too (with backup semantics), so Status can tell the reader it got one.
  HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = LastErrno();
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool TFile::CreateTemporary(const std::string& path, int& err) {
  Close(err);
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  // Mixes the process id and tick count into the seed, so processes started together draw
  // different names.
  std::mt19937 gen(rd() ^ ::GetCurrentProcessId() ^ ::GetTickCount());
  // Tries up to 100 names of the form path + ".tmp" + six letters or digits. CREATE_NEW refuses an
  // existing name, and share mode 0 keeps others out while the file is open.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = path + ".tmp";
    // sizeof kLetters - 1 leaves out the terminating zero, so indexes run over the 62 letters and
    // digits.
    for (int i = 0; i < 6; ++i) name += kLetters[gen() % (sizeof kLetters - 1)];
    HANDLE h = ::CreateFileW(Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(h);
      tempPath_ = name;
      return true;
    }
    // Only a name collision is retried; any other error ends the attempts.
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  // After 100 collisions the last error is ERROR_FILE_EXISTS, so err becomes EEXIST.
  err = LastErrno();
  return false;
}

bool TFile::Status(TFileStatus& st, int& err) const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle_ == -1 || !::GetFileInformationByHandle(H(handle_), &info)) {
    // EBADF when nothing is open.
    err = handle_ == -1 ? EBADF : LastErrno();
    return false;
  }
  FillStatus(info.dwFileAttributes, (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
             info.ftLastWriteTime, st);
  // Pipes, consoles and other non-disk handles become kOther even when their attributes look like
  // a file.
  if (::GetFileType(H(handle_)) != FILE_TYPE_DISK) st.kind = TFileKind::kOther;
  return true;
}

long TFile::Read(void* buf, std::size_t size, int& err) {
  DWORD got = 0;
  // Each call asks for at most 1 GiB (1u << 30), so the count fits both a DWORD and a long.
  if (!::ReadFile(H(handle_), buf, DWORD(std::min<std::size_t>(size, 1u << 30)), &got, nullptr)) {
    // A closed pipe writer counts as end of input and returns 0, like the end of a file.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    err = LastErrno();
    return -1;
  }
  return long(got);
}

long TFile::ReadAt(void* buf, std::size_t size, std::uint64_t offset, int& err) {
  // A read at an offset moves a synchronous handle's position; put it back, as pread leaves it.
  LARGE_INTEGER zero{}, here{};
  ::SetFilePointerEx(H(handle_), zero, &here, FILE_CURRENT);
  // Its destructor puts the position back on every return, including errors and end of file.
  struct Restore {
    HANDLE h;
    LARGE_INTEGER at;
    ~Restore() { ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN); }
  } restore{H(handle_), here};
  OVERLAPPED ov{};
  // The OVERLAPPED offset is split into low and high 32-bit halves.
  ov.Offset = DWORD(offset);
  ov.OffsetHigh = DWORD(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(H(handle_), buf, DWORD(std::min<std::size_t>(size, 1u << 30)), &got, &ov)) {
    // Reading at or past the end reports ERROR_HANDLE_EOF, which becomes 0, as pread returns.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    err = LastErrno();
    return -1;
  }
  return long(got);
}

bool TFile::WriteAll(const void* data, std::size_t size, int& err) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD done = 0;
    // A write that takes zero bytes is treated as a failure, so the loop cannot spin without
    // progress; err then holds whatever GetLastError last reported.
    if (!::WriteFile(H(handle_), p, DWORD(std::min<std::size_t>(size, 1u << 30)), &done, nullptr) || done == 0) {
      err = LastErrno();
      return false;
    }
    p += done;
    size -= done;
  }
  return true;
}

// Does nothing on this platform; the argument is ignored.
void TFile::CopyPermissionsFrom(const std::string&) {}

bool TFile::Sync(int& err) {
  if (::FlushFileBuffers(H(handle_))) return true;
  err = LastErrno();
  return false;
}

bool TFile::Close(int& err) {
  // Closing nothing succeeds. handle_ is reset even when CloseHandle fails, so a later Close or
  // the destructor never closes it twice.
  if (handle_ == -1) return true;
  BOOL ok = ::CloseHandle(H(handle_));
  handle_ = -1;
  if (ok) return true;
  err = LastErrno();
  return false;
}

// Checks only the read-only attribute: a missing path fails with its own errno, and a read-only
// one with EACCES.
bool CanWrite(const std::string& path, int& err) {
  DWORD a = ::GetFileAttributesW(Wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    err = LastErrno();
    return false;
  }
  if (a & FILE_ATTRIBUTE_READONLY) {
    err = EACCES;
    return false;
  }
  return true;
}

bool AtomicReplace(const std::string& from, const std::string& to, int& err) {
  // REPLACE_EXISTING overwrites the target; WRITE_THROUGH makes the call return only after the
  // move has reached the disk.
  if (::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  err = LastErrno();
  return false;
}

// Always succeeds: the write-through move needs no separate folder flush here.
bool SyncFolderOf(const std::string&, int&) { return true; }

bool RemoveFile(const std::string& path) { return ::DeleteFileW(Wide(path).c_str()) != 0; }

bool ListFolder(const std::string& path, std::vector<std::string>& names, int& err) {
  names.clear();
  WIN32_FIND_DATAW d{};
  // The pattern path\* matches every entry. Even an empty folder yields . and .., which are
  // skipped, so the search itself succeeds.
  HANDLE h = ::FindFirstFileW(Wide(path + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) {
    err = LastErrno();
    return false;
  }
  do {
    std::wstring n = d.cFileName;
    if (n != L"." && n != L"..") names.push_back(Narrow(n));
  } while (::FindNextFileW(h, &d));
  ::FindClose(h);
  return true;
}

bool FolderWritable(const std::string& path) {
  DWORD a = ::GetFileAttributesW(Wide(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  // The read-only flag means nothing on folders: try to create a file there.
  TFile probe;
  int err;
  // The probe is named path\.t32probe.tmp plus six random characters, and it is removed right
  // after closing.
  if (!probe.CreateTemporary(path + "\\.t32probe", err)) return false;
  std::string name = probe.TempPath();
  probe.Close(err);
  RemoveFile(name);
  return true;
}

std::string ProgramPath() {
  // Holds the longest wide-character path. A result of n equal to the buffer size means
  // truncation, and an empty string is returned for it.
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  std::string p = Narrow(buf);
  // Backslashes become forward slashes, so ProgramFolder only has to look for '/'.
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string ProgramFolder() {
  std::string p = ProgramPath();
  auto slash = p.rfind('/');
  // "C:/app/t32.exe" gives "C:/app"; a path with no slash gives ".".
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

}  // namespace t32::platform
