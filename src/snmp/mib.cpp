// The MIB catalogue (see mib.h): finding module files, reading them once, the load.
#include "snmp/mib.h"

#include <algorithm>
#include <cstdio>

#include <filesystem>
#include <string_view>

#include "model/fileio.h"
#include "snmp/mib_lexer.h"
#include "snmp/mib_parser.h"

#include "platform/files.h"

namespace t32::snmp {

namespace {

constexpr std::size_t npos = std::string::npos;
const char* const kSystemMibFolder = "/usr/share/snmp/mibs/";

// ASCII-only lowering that does not depend on the C locale, so file names and descriptors fold the
// same way on every system.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string s) {
  for (auto& c : s) c = Lower(c);
  return s;
}
}  // namespace

// Linear scan. Erasing the match means a second Take of the same name finds the next object of
// that name, or nullptr once none is left.
TSNMPObject* TSNMPObjList::Take(const std::string& name) {
  for (auto it = Items.begin(); it != Items.end(); ++it)
    if ((*it)->Name == name) {
      TSNMPObject* o = *it;
      Items.erase(it);
      return o;
    }
  return nullptr;
}

// Each byte is lowered before it is mixed in (xor, then multiply), so names that differ only in
// case land in the same bucket, as TNoCaseEqual requires.
std::size_t TOIDList::TNoCaseHash::operator()(std::string_view s) const {
  std::size_t h = 1469598103934665603ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(Lower(c))) * 1099511628211ull;
  return h;
}

bool TOIDList::TNoCaseEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Both maps are keyed by views into items_, so they are emptied with it. The one entry put back
// lets chains rooted at iso find their parent in the dictionary.
void TOIDList::Reset() {
  items_.clear();
  first_.clear();
  exact_.clear();
  Add("iso", MakeSnmpOid({1}));
}

void TOIDList::Add(const std::string& name, const TSnmpOid& oid) {
  items_.emplace_back(name, oid);
  // emplace leaves an existing key alone, so both maps keep the index of the first definition of a
  // name; later duplicates are reachable only through Items. The key views the string stored in
  // the deque, which emplace_back never moves.
  first_.emplace(items_.back().first, items_.size() - 1);
  exact_.emplace(items_.back().first, items_.size() - 1);
}

const std::pair<std::string, TSnmpOid>* TOIDList::FindEntry(std::string_view name) const {
  auto it = first_.find(name);
  return it == first_.end() ? nullptr : &items_[it->second];
}

const TSnmpOid* TOIDList::FindExact(std::string_view name) const {
  auto it = exact_.find(name);
  return it == exact_.end() ? nullptr : &items_[it->second].second;
}

const TSnmpOid* TOIDList::Find(std::string_view name) const {
  auto it = first_.find(name);
  return it == first_.end() ? nullptr : &items_[it->second].second;
}

const TSNMPObjList* TSNMPmoduleList::Find(const std::string& name) const {
  for (const auto& m : Items)
    if (m.Name == name) return m.Objects.get();
  return nullptr;
}

// The stat time and size the tokens were made from; both must match before the tokens are reused.
struct TMibCatalogue::TCached {
  std::int64_t mtime = -1;
  std::uintmax_t size = 0;
  std::shared_ptr<const TMibTokens> tokens;
};

// One folder's listing, with its write time when listed and the load number in which it was last
// compared with the disk.
struct TMibCatalogue::TListing {
  std::filesystem::file_time_type mtime;
  unsigned checked = 0;
  std::map<std::string, std::string> files;
};

namespace {
// The bytes of a module file, bounded: the one place this reader touches a file's contents.
bool ReadModuleFile(const std::string& path, std::string& text, std::string* error) {
  return ReadWholeFile(path, text, error, TMibCatalogue::kMaxModuleFile);
}
}  // namespace

std::shared_ptr<const TMibTokens> TMibCatalogue::ReadTokens(const std::string& path, std::string* error) {
  // One stat: a file unchanged since it was last read (time and size) is not read again.
  platform::TFileStatus st;
  int statError = 0;
  // Only a regular file whose status could be read can be served from the cache.
  bool known = platform::FileStatus(path, st, statError) && st.kind == platform::TFileKind::kRegular;
  std::int64_t mtime = known ? st.modifiedNs : -1;
  std::uintmax_t size = known ? static_cast<std::uintmax_t>(st.size) : 0;
  if (known) {
    auto it = texts_.find(path);
    if (it != texts_.end() && it->second->mtime == mtime && it->second->size == size) return it->second->tokens;
  }
  std::string text;
  if (!ReadModuleFile(path, text, error)) return nullptr;
  auto c = std::make_shared<TCached>();
  c->mtime = mtime;
  c->size = size;
  c->tokens = std::make_shared<const TMibTokens>(LexMib(std::move(text)));
  // A file whose status failed is still parsed but not stored, so it is read again next time.
  if (known) texts_[path] = c;
  return c->tokens;
}

TMibCatalogue::TMibCatalogue() { Reset(); }
TMibCatalogue::~TMibCatalogue() = default;

void TMibCatalogue::Reset() {
  ParsedModules.clear();
  Modules.Items.clear();
  OidDictionary.Reset();
  LooseObjects.Items.clear();
  Groups.Items.clear();
  Sequences.Items.clear();
  Entries.Items.clear();
  EntryTypes.clear();
  Objects.clear();
  scopes_.clear();
  scopeByName_.clear();
}

std::string TMibCatalogue::FindModuleFile(const std::string& name, std::string& lastTried) {
  namespace fs = std::filesystem;
  std::vector<std::string> folders{MibFolder, ProgramMibFolder};
  // An extra folder without a trailing slash gets one; an empty entry stays empty and is skipped
  // below.
  for (const auto& f : ExtraMibFolders) folders.push_back(f.empty() || f.back() == '/' ? f : f + '/');
  if (SystemMibFolders) {
    folders.push_back(kSystemMibFolder);
    folders.push_back(std::string(kSystemMibFolder) + "iana/");
    folders.push_back(std::string(kSystemMibFolder) + "ietf/");
  }
  std::vector<std::string> names{name, name + ".mib", name + ".txt", name + ".my"};
  std::size_t dot = name.rfind('.');
  // A name with its own extension also tries the stem with .mib, e.g. FOO-MIB.txt also tries
  // FOO-MIB.mib. A dot at position 0 does not count.
  if (dot != npos && dot > 0) names.push_back(name.substr(0, dot) + ".mib");
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    auto& listing = listings_[folder];
    // The folder's write time is compared at most once per load (loads_ advances in LoadMib);
    // within a load the listing answers every lookup.
    if (!listing || listing->checked != loads_) {
      std::error_code ec;
      auto mtime = fs::last_write_time(folder, ec);
      // A folder that cannot be stat-ed or opened gets an empty listing, so a vanished folder
      // stops answering. An unchanged time keeps the old listing.
      if (ec || !listing || listing->mtime != mtime) {
        auto l = std::make_shared<TListing>();  // a missing folder lists nothing
        l->mtime = mtime;
        for (fs::directory_iterator d(folder, ec), end; !ec && d != end; d.increment(ec)) {
          std::error_code ec2;
          if (d->is_regular_file(ec2)) {
            std::string n = d->path().filename().string();
            l->files.emplace(ToLower(n), n);  // the first of names that differ only in case
          }
        }
        listing = std::move(l);
      }
      listing->checked = loads_;
    }
    const auto& files = listing->files;
    for (const auto& n : names) {
      // Folders are tried in order, and names in order within each folder; the first hit wins.
      // When nothing matches, lastTried ends as the last candidate.
      lastTried = folder + n;
      auto f = files.find(ToLower(n));
      if (f != files.end()) return folder + f->second;
    }
  }
  return {};
}

bool TMibCatalogue::LoadMib(const std::string& path) {
  Reset();
  ++loads_;
  std::size_t slash = path.rfind('/');
  // Imports are looked for first beside the top-level file, e.g. mibs/A.mib gives mibs/; a bare
  // file name gives ./.
  MibFolder = slash == npos ? std::string("./") : path.substr(0, slash + 1);
  if (!ParseModule(path, true, 0)) return false;
  Resolve();
  return true;
}

bool TMibCatalogue::ParseModule(const std::string& name, bool topLevel, int depth) {
  namespace fs = std::filesystem;
  std::string path;
  std::error_code ec;
  // Only the top-level name may be a path to an existing file. Imports, and names that are not
  // files, are searched for by their last path component.
  if (topLevel && fs::is_regular_file(name, ec)) {
    path = name;
  } else {
    std::string base = name;
    std::size_t slash = base.rfind('/');
    if (slash != npos) base = base.substr(slash + 1);
    std::string last = MibFolder + base;
    // lastTried starts as MibFolder plus the base, so the error names a path even when no folder
    // is searched.
    path = base.empty() ? std::string() : FindModuleFile(base, last);
    if (path.empty()) {
      Error("----- ошибка: " + last + " файл не найден ");
      return false;
    }
  }
  Message(name);
  std::string error;
  std::shared_ptr<const TMibTokens> tokens = ReadTokens(path, &error);
  if (!tokens) {
    Error(error);  // the same words as for any file the program reads
    return false;
  }
  // The parser records into this catalogue and may call ParseModule again for each IMPORTS ...
  // FROM, one depth deeper.
  TMibParser(*this, std::move(tokens), path, depth).File();
  return true;
}

void TMibCatalogue::Resolve() {
  // Sequences run first. Take removes each matched object from its list, so a column bound to a
  // sequence is no longer offered to any group.
  for (auto& s : Sequences.Items) {
    TSNMPObjList* list = s->ModuleObjects ? s->ModuleObjects : &LooseObjects;
    // Walks backwards so that erasing an unmatched column does not shift the columns still to
    // visit.
    for (std::size_t i = s->Columns.size(); i-- > 0;) {
      if (TSNMPObject* o = list->Take(s->Columns[i].Name))
        s->Columns[i].Object = o;
      else
        s->Columns.erase(s->Columns.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // Groups take what the sequences left. Unmatched members are dropped, and objects still in a
  // list afterwards belong to no sequence or group.
  for (auto& g : Groups.Items) {
    TSNMPObjList* list = g->ModuleObjects ? g->ModuleObjects : &LooseObjects;
    for (std::size_t i = g->Members.size(); i-- > 0;) {
      if (TSNMPObject* o = list->Take(g->Members[i].Name))
        g->Members[i].Object = o;
      else
        g->Members.erase(g->Members.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

}  // namespace t32::snmp
