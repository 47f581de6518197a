#include "ports/app_context.h"

#include <cstdlib>
#include <filesystem>

#include "model/document.h"
#include "model/messages.h"

namespace t32 {

void TAppContext::EnsureLibrary(TMessages* msgs) {
  if (library.Loaded()) return;
  std::string err = library.Load(libraryFolders);
  if (!err.empty() && msgs) msgs->ShowError(err);
}

void TAppContext::EnsureLibrary103(TMessages* msgs) {
  if (library103.Loaded()) return;
  std::string err = library103.Load(library103Folders);
  if (!err.empty() && msgs) msgs->ShowError(err);
}

std::vector<std::string> DefaultLibraryFolders(const std::string& programDir) { return DefaultLibraryFolders(programDir, "MODBUS"); }

std::vector<std::string> DefaultLibraryFolders(const std::string& programDir, const std::string& folderName) {
  std::vector<std::string> out;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) out.push_back(std::string(x) + "/tavrik32/" + folderName);
  else if (const char* h = std::getenv("HOME"); h && *h) out.push_back(std::string(h) + "/.local/share/tavrik32/" + folderName);
  out.push_back((programDir.empty() ? std::string(".") : programDir) + "/" + folderName);
  out.push_back(InstalledDataFolder(programDir) + "/" + folderName);
  return out;
}

std::string InstalledDataFolder(const std::string& programDir) {
  std::filesystem::path p(programDir.empty() ? std::string(".") : programDir);
  return (p / ".." / "share" / "tavrik32").lexically_normal().generic_string();
}

std::string ProgramDataFolder(const std::string& programDir, const std::string& name) {
  std::string beside = (programDir.empty() ? std::string(".") : programDir) + "/" + name;
  std::string installed = InstalledDataFolder(programDir) + "/" + name;
  std::error_code ec;
  if (!std::filesystem::is_directory(beside, ec) && std::filesystem::is_directory(installed, ec)) return installed;
  return beside;
}

TAppContext* ContextOf(const TDocument* doc) { return doc ? doc->appContext : nullptr; }

}  // namespace t32
