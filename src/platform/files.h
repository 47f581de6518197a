// Files and folders: reading and writing through one open file, the atomic replace of a file
// by a finished temporary one, folder listing and the program's own folder. Error codes are
// errno values (Windows errors are translated).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace t32::platform {

enum class TFileKind { kMissing, kRegular, kDirectory, kOther };

struct TFileStatus {
  TFileKind kind = TFileKind::kMissing;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // last change, nanoseconds since the epoch
};

// Status of a path (follows links). False with `err` when it cannot be had.
bool FileStatus(const std::string& path, TFileStatus& st, int& err);

class TFile {
 public:
  TFile() = default;
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  bool OpenRead(const std::string& path, int& err);
  // A new file named path + ".tmp" + six characters beside path, open for writing; its name
  // is in TempPath().
  bool CreateTemporary(const std::string& path, int& err);
  const std::string& TempPath() const { return tempPath_; }
  // The status of the open file itself (not of whatever its path names now).
  bool Status(TFileStatus& st, int& err) const;
  // Bytes read (0 at the end), or -1 with `err`.
  long Read(void* buf, std::size_t size, int& err);
  long ReadAt(void* buf, std::size_t size, std::uint64_t offset, int& err);
  bool WriteAll(const void* data, std::size_t size, int& err);
  // Gives the file the permissions of `path` when it exists (POSIX; nothing on Windows).
  void CopyPermissionsFrom(const std::string& path);
  // Every byte on the disk.
  bool Sync(int& err);
  bool Close(int& err);
  bool IsOpen() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;
  std::string tempPath_;
};

// Whether an existing file may be written by this user.
bool CanWrite(const std::string& path, int& err);
// Puts `from` in the place of `to` in one step (rename / MoveFileEx with replace and write
// through): a reader sees either the old file or the new one, never a part.
bool AtomicReplace(const std::string& from, const std::string& to, int& err);
// Makes a finished rename durable: the folder's entry reaches the disk (POSIX; Windows does it
// with the move).
bool SyncFolderOf(const std::string& path, int& err);
bool RemoveFile(const std::string& path);
// The names in a folder (no "." or ".."), unsorted. False with `err` when it cannot be read.
bool ListFolder(const std::string& path, std::vector<std::string>& names, int& err);
// Whether files may be created in a folder.
bool FolderWritable(const std::string& path);
// The running program's file and its folder.
std::string ProgramPath();
std::string ProgramFolder();
// The separator that ends a folder name in paths this program builds.
constexpr char kPathSeparator = '/';

}  // namespace t32::platform
