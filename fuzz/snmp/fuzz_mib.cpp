// Arbitrary bytes as MIB modules. The input is split at the first line "====": the first part
// is the module loaded, the second one a module named OTHER-MIB that it may import (and that
// may import it back). Both live in a temporary folder; no system folder is searched.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "snmp/mib.h"

namespace {
// The temporary folder of this run, removed when the fuzzer exits. It lives in memory
// (/dev/shm) where the machine has that: on a disk file system every run's rewrite of the two
// files cost more than reading them.
struct TTempFolder {
  TTempFolder() {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string tmpl = std::string(base) + "/fuzz_mibXXXXXX";
      if (const char* d = ::mkdtemp(tmpl.data())) {
        path = std::string(d) + "/";
        return;
      }
    }
    std::abort();
  }
  ~TTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// A new file in place of the old one: a file truncated and rewritten is flushed to disk when it
// is closed (ext4), a new one is not.
void WriteFresh(const std::string& path, const std::string& bytes) {
  ::unlink(path.c_str());
  std::ofstream(path, std::ios::binary) << bytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TTempFolder folder;
  const std::string& dir = folder.path;
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string other;
  std::size_t cut = in.find("\n====\n");
  if (cut != std::string::npos) {
    other = in.substr(cut + 6);
    in.resize(cut);
  }
  WriteFresh(dir + "FUZZ-MIB", in);
  WriteFresh(dir + "OTHER-MIB", other);
  t32::snmp::TMibCatalogue cat;
  cat.SystemMibFolders = false;
  std::size_t n = 0;
  cat.OnMibError = [&](const std::string& s) { n += s.size(); };
  cat.LoadMib(dir + "FUZZ-MIB");
  // Everything the catalogue hands out must be consistent after the resolution.
  for (const auto& s : cat.Sequences.Items)
    for (const auto& c : s->Columns)
      if (!c.Object) std::abort();
  for (const auto& g : cat.Groups.Items)
    for (const auto& m : g->Members)
      if (!m.Object) std::abort();
  for (const auto& o : cat.Objects) n += t32::snmp::SnmpOidToString(o->Oid).size();
  return n == static_cast<std::size_t>(-1);
}
