/*
 * Keeps the parsed description files of a library, with an index from upper-cased type name to the
 * first file whose [Устройства] lists it. Load, AddText and AddFile append files and index each at
 * once. RemoveFile and Reindex rebuild the index from the files in their current order, so earlier
 * files keep winning and later duplicates go to the shadowed list. The index holds raw pointers
 * into files_, which stay valid only while files_ owns those files.
 */
#include "ports/device_library.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "model/cp1251.h"
#include "model/fileio.h"
#include "platform/files.h"

namespace t32 {

namespace fs = std::filesystem;

void TDeviceLibrary::Clear() {
  files_.clear();
  types_.clear();
  shadowed_.clear();
  writeFolder_.clear();
  folders_.clear();
  loaded_ = false;
}

std::string TDeviceLibrary::Load(const std::vector<std::string>& folders) {
  // Marked loaded before reading, so a call that finds no folders, or only unreadable files, still
  // counts as loaded.
  loaded_ = true;
  folders_ = folders;
  std::vector<std::string> bad;
  for (const std::string& folder : folders) {
    std::error_code ec;
    // The write folder is the first folder of the list that exists and can be written. Once set,
    // it is kept for the remaining folders.
    if (writeFolder_.empty() && fs::is_directory(folder, ec) && platform::FolderWritable(folder)) writeFolder_ = folder;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string ext = it->path().extension().string();
      if (Utf8Upper(ext) == ".INI" && !it->is_directory(ec)) names.push_back(it->path());
    }
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    for (const fs::path& p : names) {
      std::string file = p.filename().string();
      bool seen = std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return Utf8Upper(f->name) == Utf8Upper(file); });
      if (seen) continue;
      auto f = std::make_unique<TLibraryFile>();
      f->name = file;
      f->path = p.string();
      // A file that is not text (or breaks its lines in a way tools read differently) is
      // named with the reason, never taken as an empty description.
      std::string why;
      // A file that fails to load is dropped, so none of its types are indexed.
      if (!f->ini.Load(f->path, &why)) {
        bad.push_back(file + (why.empty() ? std::string() : " (" + why + ")"));
        continue;
      }
      files_.push_back(std::move(f));
      Index(*files_.back());
    }
  }
  if (bad.empty()) return {};
  std::string msg = "Не удалось прочитать файлы библиотеки устройств:";
  for (std::size_t i = 0; i < bad.size(); ++i) msg += (i ? ", " : " ") + bad[i];
  return msg;
}

void TDeviceLibrary::AddText(const std::string& fileName, std::string_view cp1251) {
  auto f = std::make_unique<TLibraryFile>();
  f->name = fileName;
  f->ini.Parse(cp1251);
  files_.push_back(std::move(f));
  Index(*files_.back());
  loaded_ = true;
}

void TDeviceLibrary::Index(const TLibraryFile& f) {
  for (const std::string& type : f.ini.Keys("Устройства")) {
    // emplace keeps an existing entry, so the first file indexed for a type wins. The later file
    // is recorded as shadowed, with both file names.
    auto [it, fresh] = types_.emplace(Utf8Upper(type), std::make_pair(type, &f));
    if (!fresh) shadowed_.push_back({type, f.name, it->second.second->name});
  }
}

// Find gives a const pointer, so the matching owned file is looked up in files_ to return a
// mutable one. Null when the type is unknown.
TLibraryFile* TDeviceLibrary::FileOf(std::string_view type) {
  const TLibraryFile* f = Find(type);
  for (auto& p : files_)
    if (p.get() == f) return p.get();
  return nullptr;
}

std::vector<std::string> TDeviceLibrary::Types() const {
  std::vector<std::string> out;
  out.reserve(types_.size());
  for (const auto& [upper, t] : types_) out.push_back(t.first);
  std::sort(out.begin(), out.end());
  return out;
}

const TLibraryFile* TDeviceLibrary::Find(std::string_view type) const {
  if (types_.empty()) return nullptr;
  auto it = types_.find(Utf8Upper(type));
  return it == types_.end() ? nullptr : it->second.second;
}

TLibraryFile* TDeviceLibrary::FindFile(std::string_view fileName) {
  const std::string up = Utf8Upper(fileName);
  for (auto& f : files_)
    if (Utf8Upper(f->name) == up) return f.get();
  return nullptr;
}

TLibraryFile& TDeviceLibrary::AddFile(std::unique_ptr<TLibraryFile> f) {
  files_.push_back(std::move(f));
  Index(*files_.back());
  loaded_ = true;
  return *files_.back();
}

void TDeviceLibrary::RemoveFile(const TLibraryFile* f) {
  // Types that pointed into the removed file are dropped by rebuilding the whole index. This can
  // bring back a type that the removed file had shadowed.
  files_.erase(std::remove_if(files_.begin(), files_.end(), [&](const auto& p) { return p.get() == f; }), files_.end());
  Reindex();
}

void TDeviceLibrary::Reindex() {
  types_.clear();
  shadowed_.clear();
  for (const auto& f : files_) Index(*f);
}

std::string TDeviceLibrary::FolderForNewFile(std::string* error) {
  if (!writeFolder_.empty()) return writeFolder_;
  if (folders_.empty()) {
    if (error) *error = "Не задана папка библиотеки устройств.";
    return {};
  }
  std::error_code ec;
  // Reached only when no writable folder was found at load. The first folder is created and taken
  // as the write folder, without a writability test here.
  fs::create_directories(folders_.front(), ec);
  if (ec || !fs::is_directory(folders_.front(), ec)) {
    if (error) *error = "Не удалось создать папку " + folders_.front() + ": " + SystemErrorText(ec.value());
    return {};
  }
  writeFolder_ = folders_.front();
  return writeFolder_;
}

bool ParseLibraryNumber(std::string_view s, long long& value) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  bool hex = !s.empty() && s.front() == '$';
  if (hex) s.remove_prefix(1);
  // More than 12 characters after the optional "$" are refused, which keeps the value within long
  // long: 12 hex digits stay below 2^48.
  if (s.empty() || s.size() > 12) return false;
  long long v = 0;
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return false;
    // Example: "$1F" gives 1×16+15 = 31. "1F" fails, because letters are accepted only after "$".
    v = v * (hex ? 16 : 10) + d;
  }
  value = v;
  return true;
}

bool ReadLibraryNumber(const TLibraryFile& f, std::string_view section, std::string_view key, long long def,
                       long long max, long long& value, std::string* error) {
  std::string text = f.ini.ReadString(section, key);
  // Text that is empty or only spaces and tabs gives the default. Any other text that does not
  // parse fails rather than falling back.
  if (text.find_first_not_of(" \t") == std::string::npos) {
    value = def;
    return true;
  }
  long long v = 0;
  // Only the upper bound is checked: ParseLibraryNumber accepts no sign, so values are never below
  // zero.
  if (!ParseLibraryNumber(text, v) || v > max) {
    if (error)
      *error = "Файл " + f.name + ", раздел [" + std::string(section) + "], ключ " + std::string(key) +
               ": недопустимое значение \"" + text + "\"";
    return false;
  }
  value = v;
  return true;
}

}  // namespace t32
