#include "model/fileio.h"

#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"

namespace t32 {

std::string SystemErrorText(int err) { return platform::ErrorText(err); }

bool ReadWholeFile(const std::string& path, std::string& out, std::string* error, std::size_t maxSize) {
  out.clear();
  platform::TFile f;
  int e = 0;
  if (!f.OpenRead(path, e)) {
    if (error) *error = "Не удалось открыть файл " + path + ": " + SystemErrorText(e);
    return false;
  }
  // The checks look at the file that was opened, so what is read is what was checked, even
  // when the path names another file a moment later.
  platform::TFileStatus st;
  if (f.Status(st, e) && st.kind == platform::TFileKind::kDirectory) {
    if (error) *error = "Не удалось открыть файл " + path + ": " + SystemErrorText(EISDIR);
    return false;
  }
  if (st.size > 0 && st.size > maxSize) {
    if (error) *error = "Файл " + path + " слишком большой";
    return false;
  }
  char buf[65536];
  for (;;) {
    long n = f.Read(buf, sizeof buf, e);
    if (n < 0) {
      if (error) *error = "Ошибка чтения файла " + path + ": " + SystemErrorText(e);
      return false;
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > maxSize) {
      if (error) *error = "Файл " + path + " слишком большой";
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error) {
  // A write past the file-size limit must fail with EFBIG rather than end the program.
  platform::Startup();
  auto fail = [&](int e) {
    if (error) *error = "Ошибка записи файла " + path + ": " + SystemErrorText(e);
    return false;
  };
  platform::TFile f;
  int e = 0;
  if (!f.CreateTemporary(path, e)) return fail(e);
  const std::string tmp = f.TempPath();
  auto drop = [&](int err) {
    int ignored;
    f.Close(ignored);
    platform::RemoveFile(tmp);
    return fail(err);
  };
  // Keep the permissions of an existing target, and refuse a target this user may not write.
  platform::TFileStatus st;
  if (platform::FileStatus(path, st, e)) {
    if (!platform::CanWrite(path, e)) return drop(e);
    f.CopyPermissionsFrom(path);
  }
  if (!f.WriteAll(data.data(), data.size(), e) || !f.Sync(e)) return drop(e);
  if (!f.Close(e)) {
    platform::RemoveFile(tmp);
    return fail(e);
  }
  if (!platform::AtomicReplace(tmp, path, e)) {
    platform::RemoveFile(tmp);
    return fail(e);
  }
  // The new name reaches the disk too, so a power cut cannot bring the old file back (or lose
  // a new one). The data is safe by now: a failure here is not reported as a failed save.
  platform::SyncFolderOf(path, e);
  return true;
}

}  // namespace t32
