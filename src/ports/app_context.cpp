/*
 * Sets up the folders the device libraries are read from, reads the Modbus and IEC 103 libraries
 * on demand, and reports on them. UseFolders fills the three folder lists, either with defaults or
 * from named folders. EnsureLibrary and EnsureLibrary103 then load each library from its list,
 * passing any load message to the messages object. LibraryReport and MissingDeviceTypes describe
 * the result for the user.
 */
#include "ports/app_context.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "model/document.h"
#include "model/messages.h"
#include "model/tree.h"
#include "ports/iec103.h"
#include "ports/modbus.h"

namespace t32 {

void TAppContext::EnsureLibrary(TMessages* msgs) {
  // Load marks the library loaded even when files fail, so a failed read is reported once and not
  // retried here.
  if (library.Loaded()) return;
  std::string err = library.Load(libraryFolders);
  if (!err.empty() && msgs) msgs->ShowError(err);
}

void TAppContext::EnsureLibrary103(TMessages* msgs) {
  if (library103.Loaded()) return;
  std::string err = library103.Load(library103Folders);
  if (!err.empty() && msgs) msgs->ShowError(err);
}

void TAppContext::UseFolders(const std::string& programDir, const std::vector<std::string>& named) {
  if (named.empty()) {
    libraryFolders = DefaultLibraryFolders(programDir);
    library103Folders = DefaultLibraryFolders(programDir, "IEC_103");
    iedTypes.folders = DefaultIedFolders(programDir);
    return;
  }
  // Each named folder gives its subfolder of that library's name when that is a directory, else
  // itself. Example: "/data" with only "/data/MODBUS" present gives "/data/MODBUS" for Modbus and
  // "/data" for the other two.
  auto pick = [&](const char* sub) {
    std::vector<std::string> out;
    for (const std::string& dir : named) {
      std::error_code ec;
      const std::string inner = dir + "/" + sub;
      out.push_back(std::filesystem::is_directory(inner, ec) ? inner : dir);
    }
    return out;
  };
  libraryFolders = pick("MODBUS");
  library103Folders = pick("IEC_103");
  iedTypes.folders = pick("IEC61850");
}

void TAppContext::EnsureLibraries(TMessages* msgs) {
  EnsureLibrary(msgs);
  EnsureLibrary103(msgs);
}

std::vector<std::string> TAppContext::LibraryReport() const {
  std::vector<std::string> out;
  auto add = [&](const char* what, const std::vector<std::string>& folders, const TDeviceLibrary* lib) {
    for (const std::string& f : folders) {
      std::error_code ec;
      std::string line = std::string(what) + " " + f + ": ";
      if (!std::filesystem::is_directory(f, ec)) {
        out.push_back(line + "нет папки");
        continue;
      }
      if (!lib) {
        out.push_back(line + "папка есть");
        continue;
      }
      // Counts only the files read directly from this folder, by comparing each file's parent
      // path. Files the same library took from another folder of the list are not counted here.
      int n = 0;
      for (const auto& file : lib->Files())
        if (std::filesystem::path(file->path).parent_path() == std::filesystem::path(f)) ++n;
      out.push_back(line + "файлов " + std::to_string(n));
    }
  };
  add("MODBUS", libraryFolders, &library);
  add("IEC_103", library103Folders, &library103);
  add("IEC61850", iedTypes.folders, nullptr);
  return out;
}

std::vector<std::string> MissingDeviceTypes(const TDocument& doc) {
  std::vector<std::string> out;
  doc.Tree().ForEach([&](TNode* n) {
    if (auto* d = dynamic_cast<TRTU*>(n->Item()); d && !d->LibraryFile())
      out.push_back(d->Caption() + ": тип " + d->name + " (MODBUS)");
    else if (auto* d103 = dynamic_cast<TRTU103*>(n->Item()); d103 && !d103->LibraryFile())
      out.push_back(d103->Caption() + ": тип " + d103->name + " (IEC_103)");
  });
  return out;
}

std::vector<std::string> DefaultLibraryFolders(const std::string& programDir) { return DefaultLibraryFolders(programDir, "MODBUS"); }

std::vector<std::string> DefaultLibraryFolders(const std::string& programDir, const std::string& folderName) {
  std::vector<std::string> out;
  // At most one user folder is added. XDG_DATA_HOME wins when set and non-empty, else HOME is
  // used. With neither, the list holds just the two program-relative entries.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) out.push_back(std::string(x) + "/tavrik32/" + folderName);
  else if (const char* h = std::getenv("HOME"); h && *h) out.push_back(std::string(h) + "/.local/share/tavrik32/" + folderName);
  out.push_back((programDir.empty() ? std::string(".") : programDir) + "/" + folderName);
  out.push_back(InstalledDataFolder(programDir) + "/" + folderName);
  return out;
}

std::string InstalledDataFolder(const std::string& programDir) {
  std::filesystem::path p(programDir.empty() ? std::string(".") : programDir);
  // An empty programDir is taken as ".", which gives "../share/tavrik32" after normalising.
  return (p / ".." / "share" / "tavrik32").lexically_normal().generic_string();
}

std::string ProgramDataFolder(const std::string& programDir, const std::string& name) {
  std::string beside = (programDir.empty() ? std::string(".") : programDir) + "/" + name;
  std::string installed = InstalledDataFolder(programDir) + "/" + name;
  std::error_code ec;
  // The installed folder is chosen only when the folder beside the program is missing and the
  // installed one exists. An error from is_directory counts as missing.
  if (!std::filesystem::is_directory(beside, ec) && std::filesystem::is_directory(installed, ec)) return installed;
  return beside;
}

TAppContext* ContextOf(const TDocument* doc) { return doc ? doc->appContext : nullptr; }

}  // namespace t32
