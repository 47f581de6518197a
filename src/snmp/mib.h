// A reader of MIB modules (SMIv1 and SMIv2 text). It reads the statements of a module from
// its tokens (mib_lexer.h, mib_parser.h), follows IMPORTS to other module files, and builds a
// catalogue of the readable numeric objects, tables and object groups with their object
// identifiers, from which the engineer picks the tags an agent is polled for.
// A descriptor is looked up in its own module first (its definitions, then its IMPORTS, both
// by exact name), then among every module read; a match that differs only in case is the
// last resort and is reported.
// One catalogue per load, owned by whoever loads; nothing here is global.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "snmp/snmpber.h"

namespace t32::snmp {

struct TSNMPObjList;
struct TSNMPSequence;

struct TSNMPObject {
  std::string Name;
  std::string Syntax;
  std::string Access;
  std::string Description;
  TSNMPObjList* ModuleObjects = nullptr;
  TSNMPObject* Entry = nullptr;
  std::int32_t RowCount = 0;
  TSNMPSequence* Sequence = nullptr;
  TSnmpOid Oid;
  bool Readable = false;
  bool Numeric = false;
  bool IsTable = false;
  bool IsEntry = false;
};

// References to objects (the catalogue owns them).
struct TSNMPObjList {
  std::vector<TSNMPObject*> Items;
  // Removes and returns the first object of that name (exact case), or nullptr.
  TSNMPObject* Take(const std::string& name);
};

// A named member of a group or a column of a sequence; Object is set by the resolution.
struct TSNMPMember {
  std::string Name;
  TSNMPObject* Object = nullptr;
};

struct TSNMPGroup {
  std::string Name;
  std::string Description;
  std::vector<TSNMPMember> Members;
  TSNMPObjList* ModuleObjects = nullptr;
  TSnmpOid Oid;
};

struct TSNMPSequence {
  std::string Name;
  std::vector<TSNMPMember> Columns;
  TSNMPObjList* ModuleObjects = nullptr;
};

// Descriptor -> identifier, every descriptor that received one, in the order they did.
// Find ignores case, FindExact does not; both find the first definition of a name.
class TOIDList {
 public:
  TOIDList() { Reset(); }
  void Reset();  // leaves "iso" = 1
  void Add(const std::string& name, const TSnmpOid& oid);
  const TSnmpOid* Find(std::string_view name) const;
  const std::pair<std::string, TSnmpOid>* FindEntry(std::string_view name) const;
  const TSnmpOid* FindExact(std::string_view name) const;
  std::size_t Count() const { return items_.size(); }
  const std::deque<std::pair<std::string, TSnmpOid>>& Items() const { return items_; }

 private:
  struct TNoCaseHash {
    std::size_t operator()(std::string_view s) const;
  };
  struct TNoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::deque<std::pair<std::string, TSnmpOid>> items_;  // a deque: the names stay where they are
  // First definition of each name, keyed by a view of that name, compared without case.
  std::unordered_map<std::string_view, std::size_t, TNoCaseHash, TNoCaseEqual> first_;
  std::unordered_map<std::string_view, std::size_t> exact_;
};

struct TMibTokens;
struct TMibScope;
class TMibParser;

struct TSNMPSeqList {
  std::vector<std::unique_ptr<TSNMPSequence>> Items;
};
struct TSNMPGroupList {
  std::vector<std::unique_ptr<TSNMPGroup>> Items;
};
struct TSNMPModule {
  std::string Name;
  std::unique_ptr<TSNMPObjList> Objects;
};
struct TSNMPmoduleList {
  std::vector<TSNMPModule> Items;
  const TSNMPObjList* Find(const std::string& name) const;
};

class TMibCatalogue {
 public:
  // A module file larger than this is refused with a message (no real module comes near).
  static constexpr std::size_t kMaxModuleFile = 16u << 20;

  TMibCatalogue();
  ~TMibCatalogue();
  TMibCatalogue(const TMibCatalogue&) = delete;
  TMibCatalogue& operator=(const TMibCatalogue&) = delete;
  // Resets the catalogue, reads the module at path (and what it imports) and, if the file
  // itself could be read, resolves sequences and then groups. False when it could not.
  bool LoadMib(const std::string& path);

  // Folders searched for a module, in order: MibFolder, ProgramMibFolder, ExtraMibFolders,
  // then (when SystemMibFolders) the system's MIB folder with its "iana" and "ietf" parts.
  // Each ends with a path separator.
  std::string MibFolder;
  std::string ProgramMibFolder;
  std::vector<std::string> ExtraMibFolders;
  bool SystemMibFolders = true;

  // Progress lines and errors; either may be unset.
  std::function<void(const std::string&)> OnMibMessage;
  std::function<void(const std::string&)> OnMibError;

  TOIDList OidDictionary;
  TSNMPmoduleList Modules;
  TSNMPObjList LooseObjects;
  TSNMPGroupList Groups;
  TSNMPSeqList Sequences;
  TSNMPObjList Entries;
  std::vector<std::pair<std::string, TSNMPObject*>> EntryTypes;  // upper-case entry type name, table
  std::vector<std::string> ParsedModules;
  // Every object parsed in this load, listed or not, in parse order (owns them).
  std::vector<std::unique_ptr<TSNMPObject>> Objects;

 private:
  friend class TMibParser;
  struct TCached;
  struct TListing;
  // The tokens of a module file, or nullptr with *error set when it cannot be read. Kept
  // between loads while the file stays unchanged: the modules that every module imports are
  // then read from disk and split once, not once per load.
  std::shared_ptr<const TMibTokens> ReadTokens(const std::string& path, std::string* error);
  void Reset();
  bool ParseModule(const std::string& name, bool topLevel, int depth);
  std::string FindModuleFile(const std::string& name, std::string& lastTried);
  void Resolve();
  void Message(const std::string& s) const {
    if (OnMibMessage) OnMibMessage(s);
  }
  void Error(const std::string& s) const {
    if (OnMibError) OnMibError(s);
  }
  // The modules read in this load, by upper-case module name.
  std::vector<std::unique_ptr<TMibScope>> scopes_;
  std::unordered_map<std::string, TMibScope*> scopeByName_;
  std::unordered_map<std::string, std::shared_ptr<TCached>> texts_;
  // Per folder: lower-case file name -> real file name, listed again when the folder changes.
  std::map<std::string, std::shared_ptr<TListing>> listings_;
  unsigned loads_ = 0;  // a folder is checked for changes once per load
};

}  // namespace t32::snmp
