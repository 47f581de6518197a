// Sections this version of the program does not read: a board, port, workstation or device of
// a class this build does not have. Such a section is kept as it stood: a node of the tree
// shows its code and size, counts where the section stood (board and port counts, a port's
// devices), and writes the very same bytes back in its place. The signals its source tables
// name keep their places in the signal storage, so the storage indexes of everything after it
// stay those the controller uses.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/item.h"

namespace t32 {

class TConfig;
class TParams;
class TTree;

class TRawSection : public TItem {
 public:
  // bytes: the whole section, its head included. extendedFormat: whether the image stores
  // output rows by storage index (tells output tables from source tables).
  TRawSection(std::vector<std::uint8_t> bytes, bool extendedFormat);
  ~TRawSection() override;
  const char* ClassName() const override { return "TRawSection"; }
  int SectionCode() const override { return code_; }
  void UpdateNode() override;
  void LoadFromImage(TConfig&) override {}
  void LoadFromShortImage(TConfig&) override {}
  void SaveToImage(TConfig& c) override;
  void EnumerateSignals(TStorageLists& lists) override;
  void DumpExtra(std::string& out, const std::string& indent) const override;

  std::size_t Size() const { return keptSection.size(); }
  // False for a section kept behind the records its parent counts (past the processor's board
  // or port count, past a port's device count, of another code than the parent's children):
  // the controller passes over it, so it is written after the counted ones and not counted.
  bool counted = true;
  // Source tables found in the section, read-only, in section order.
  const std::vector<std::unique_ptr<TParams>>& SourceTables() const { return tables_; }

 private:
  void FindTables(std::size_t from, std::size_t to, int parentCode, int depth, bool extendedFormat);
  int code_ = 0;
  std::vector<std::unique_ptr<TParams>> tables_;
};

// Keeps the long-record section whose record stands at `at` as a raw node, the last child of
// parent, and notes it with the reason (by default: a section of a kind this build does not
// read). Returns the node, or null when no section can be read there.
TNode* KeepRawSection(TTree& tree, TNode* parent, const TConfig& c, std::int32_t at, const std::string& reason = {},
                      int index = -1);

// Keeps every section nested in the current one (Pos just behind its head) as raw children of
// the item: for items whose child classes this build does not have.
void KeepChildSections(TItem& parent, TConfig& c);

// Said once after reading an image that held sections kept as they stood.
extern const char* const kKeptSectionsMessage;
// Head of the one message after reading when nothing was kept but odd values were changed.
extern const char* const kChangedOnReadMessage;
// Said once after reading an old short-record image that held sections this version cannot
// read: they cannot be kept, since only long records are written.
extern const char* const kDroppedSectionsMessage;

// Shown on the page of an item kept as it stood.
extern const char* const kKeptItemNote;

// For an item whose settings cannot be interpreted (an unknown protocol or device block): its
// source tables as stored, each child section of a table code made a source table of the rows
// it holds (named `prefix` until its names are read) and read, in image order, as children
// of the item; other child sections are passed over (the item keeps its bytes). Pos is just
// behind the item's section head. Returns the tables made.
std::vector<TParams*> ReadTablesAsStored(TItem& owner, TConfig& c, const std::string& prefix);

// Reads the child sections of the section just entered (Pos behind its head; the item's own
// entries are read with Get*, which leaves Pos there) into the item's tables: tableFor(code) is
// the child that reads a section of that code, or null when the item's settings call for none.
// Each table is read once, in whatever order the sections come. Every other section (another
// code, a table the settings do not call for, a second table of a kind) is kept as a raw child
// in its place among the tables, uncounted, and noted once; WriteTablesWithKept writes it back
// there.
void ReadTablesKeepingOthers(TItem& owner, TConfig& c, const std::function<TItem*(int code)>& tableFor);

// Writes the item's tables in the order given, each followed by the sections kept behind it in
// the tree (those kept in front of every table first, those behind a table no longer there
// last).
void WriteTablesWithKept(TItem& owner, TConfig& c, const std::vector<TItem*>& tables);

// False for a raw section kept past its parent's count (see TRawSection::counted).
bool IsCounted(const TItem* item);

// Whether any item of the tree was kept as it stood.
bool HasKeptSections(const TTree& tree);

}  // namespace t32
