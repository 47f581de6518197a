// What the program keeps beside its documents while it runs: the device library (read once,
// when the first port that needs it is made), the device template buffer, the device
// editor's last tab and the station editor's clipboard. The program and every test make their
// own and hang it on the document.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "iec104/station.h"
#include "ports/device_library.h"
#include "ports/ied_types.h"
#include "ports/modbus_settings.h"

namespace t32 {

class TDocument;
class TMessages;

// What the IEC 104 station editor keeps from one opening to the next, whichever device it
// edits: objects copied in one station can be pasted into another.
struct TStationEditorState {
  TObjectClipboard clipboard;
  bool clipboardMade = false;  // "Копировать" or "Вырезать" ran at least once
  std::string importFolder;    // where the last XML import was read from
};

class TAppContext {
 public:
  // Folders the library is read from, in priority order (user's data folder, program folder).
  std::vector<std::string> libraryFolders;
  TDeviceLibrary library;
  // The IEC 103 device types ("IEC_103" folders), read when the first such port is made.
  std::vector<std::string> library103Folders;
  TDeviceLibrary library103;
  // "В шаблон" fills it; "Настроить по шаблону" and duplication read it.
  std::optional<TRTUSettings> deviceTemplate;
  int lastEditorTab = 0;
  TStationEditorState stationEditor;
  // The IEC 61850 device types ("Тип"): read once, when first needed.
  TIedTypes iedTypes;
  // The folder the grid tables' text-file dialogs open in ("" until first used).
  std::string tableFolder;

  // Reads the library the first time it is needed; problems go to msgs.
  void EnsureLibrary(TMessages* msgs);
  void EnsureLibrary103(TMessages* msgs);

  // Where the three libraries (MODBUS, IEC_103, IEC61850) are read. The desktop program and
  // the command-line tool both set them here, so one file reads to the same names on either.
  // Without named folders: the defaults below. Each named folder in turn gives its MODBUS,
  // IEC_103 or IEC61850 subfolder when it has one, else the folder itself.
  void UseFolders(const std::string& programDir, const std::vector<std::string>& named = {});
  // Reads the Modbus and IEC 103 libraries now (a report needs them even when the
  // configuration has no port of that kind).
  void EnsureLibraries(TMessages* msgs);
  // One line per library folder: the library, the folder and how many description files it
  // gave ("нет папки" when it does not exist).
  std::vector<std::string> LibraryReport() const;
};

// The Modbus and IEC 103 devices of a document whose type no library file describes (their
// signals then take the default names): "<device caption>: тип <type> (<library>)".
std::vector<std::string> MissingDeviceTypes(const TDocument& doc);
// The folder an installed program's shared files live in: "share/tavrik32" beside the
// program's "bin" folder (/usr/share/tavrik32 for /usr/bin/tavrik32).
std::string InstalledDataFolder(const std::string& programDir);
// "name" beside the program when it is there, else in the installed data folder when it is
// there, else beside the program.
std::string ProgramDataFolder(const std::string& programDir, const std::string& name);

// Where the device library is read: the user's data folder ($XDG_DATA_HOME or
// ~/.local/share, then "tavrik32/MODBUS"), then "MODBUS" beside the program, then in the
// installed data folder.
std::vector<std::string> DefaultLibraryFolders(const std::string& programDir);
// The same for another library folder name ("IEC_103").
std::vector<std::string> DefaultLibraryFolders(const std::string& programDir, const std::string& folderName);

// The document's context, or none.
TAppContext* ContextOf(const TDocument* doc);

}  // namespace t32
