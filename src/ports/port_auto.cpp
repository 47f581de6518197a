/*
 * Keeps the automation port's ТС and ТУ tables in step with the INI name lists exchanged with the
 * automation program. Importing decodes a file and takes the values of TS_out and TU_out into
 * tsNames and tuNames. UpdateStatusTable then deletes or rebuilds the two source tables from those
 * lists and rebuilds the document storage. Exporting copies the old file line by line without its
 * four input sections, appends them fresh from the storage lists and converts the result to
 * cp1251. Loading an image sizes the lists from the stored counts, rebuilds the tables, reads
 * their rows and copies the row names back into the lists.
 */
#include "ports/port_auto.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "model/boards.h"
#include "model/config.h"
#include "model/cp1251.h"
#include "model/textfile.h"
#include "model/document.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/rawsection.h"
#include "model/storage.h"
#include "ports/port_time.h"

namespace t32 {

namespace {

// 64 MiB (64 shifted left by 20 bits), passed as the size cap on every read of a list file.
constexpr std::size_t kMaxListFile = 64u << 20;

// Spaces and tabs are stripped at both ends, but a CR only at the end: " a\r" gives "a".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Only ASCII letters fold, so "TS_IN" equals "ts_in", while Cyrillic bytes must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

// Calls fn(line) for every line (without its line end).
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    // Drops one CR so that CR LF files give the same lines as LF files.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    // A last line without a line end is still passed on. Text ending in '\n' gives no extra empty
    // line, because the loop stops when start reaches the end.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// The section name of a head line "[name]", or false.
bool SectionHead(std::string_view line, std::string_view& name) {
  line = Trim(line);
  // "[" alone fails the size check. Anything after ']' is ignored, so "[ TS_out ] ;x" gives
  // "TS_out".
  if (line.size() < 2 || line.front() != '[') return false;
  std::size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = Trim(line.substr(1, close - 1));
  return true;
}

const char* const kInputSections[] = {"TS_in", "TU_in", "TI_in", "TR_in"};
const int kInputTypes[] = {kSigTS, kSigTU, kSigTI, kSigTR};

}  // namespace

namespace {
// The values of a section of UTF-8 text.
std::vector<std::string> SectionValues(std::string_view text, std::string_view section, bool* found) {
  std::vector<std::string> out;
  bool in = false, any = false;
  ForEachLine(text, [&](std::string_view line) {
    std::string_view head;
    if (SectionHead(line, head)) {
      in = SameName(head, section);
      any = any || in;
      return;
    }
    if (!in) return;
    std::string_view t = Trim(line);
    // Blank lines and lines starting with ';' are comments.
    if (t.empty() || t.front() == ';') return;
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return;
    // The key is ignored and only the order of lines counts; lines without '=' were skipped above.
    out.push_back(Utf8Left(Trim(t.substr(eq + 1)), 64));
  });
  if (found) *found = any;
  return out;
}
}  // namespace

std::vector<std::string> IniSectionValues(std::string_view bytes, std::string_view section, bool* found) {
  std::string text;
  // Bytes that don't decode give no values and report the section as absent.
  if (!DecodeTextFile(bytes, text, nullptr)) {
    if (found) *found = false;
    return {};
  }
  return SectionValues(text, section, found);
}

// ---------------------------------------------------------------------------------------
TPortAuto::TPortAuto() {
  name = "Автоматики";
  frameClass = "TPortAutoFrame";
  popup = TPopup::DeleteMenu;
  number = 1;
  iconIndex = 11;
}

void TPortAuto::Create(TNode* n) {
  TPort::Create(n);
  BindToProcessor(*this);
  UpdateNode();
}

void TPortAuto::UpdateNode() {
  TPort::UpdateNode();
  if (node) node->SetImages(iconIndex);
}

void TPortAuto::Fields(TFieldVisitor& v) {
  // The aggregates are id, key, min and max: number is key 1 in 1..40, and autoCheck is key 4 in
  // 0..1.
  v.U8({"number", 1, 1, 40}, number);
  v.U8({"autoCheck", 4, 0, 1}, autoCheck);
}

TParams* TPortAuto::Table(int type) const {
  // Only source tables count; the first child of the requested type wins, otherwise null.
  for (TItem* ch : ChildItems())
    if (auto* t = dynamic_cast<TParams*>(ch); t && t->IsSource() && t->Type() == type) return t;
  return nullptr;
}

void TPortAuto::UpdateStatusTable() {
  UpdateNode();
  if (!node || !node->Tree()) return;
  auto sync = [&](int type, const std::vector<std::string>& names) {
    TParams* t = Table(type);
    // An empty list removes the table, so a file without a section leaves the port without that
    // table.
    if (names.empty()) {
      if (t) node->Tree()->Delete(t->node);
      return;
    }
    if (!t) {
      auto table = MakeParams(type, kRoleSource);
      table->owner = this;
      t = table.get();
      // Position 0 makes each new table the first child, which the order of the two sync calls
      // relies on.
      node->Tree()->Add(node, std::move(table), 0);
      node->expanded = true;
    }
    t->BuildFromList(names, 0, "");
    // The automation program owns these names: the tables only show them.
    t->LockRows();
  };
  // ТУ first, so that the ТС table, inserted before it, ends up the first child.
  sync(kSigTU, tuNames);
  sync(kSigTS, tsNames);
  // The storage lists follow the tables, so they are rebuilt after any change.
  if (TDocument* d = Doc()) d->Storage().Rebuild();
}

void TPortAuto::EnumerateSignals(TStorageLists& lists) {
  // The storage receives ТС before ТУ, whatever order the tree shows.
  if (TParams* t = Table(kSigTS)) lists.Append(t);
  if (TParams* t = Table(kSigTU)) lists.Append(t);
}

void TPortAuto::SaveToImage(TConfig& c) {
  // The section's start is kept so that EndSection can close it.
  std::int32_t s = c.Pos;
  c.BeginSection(117);
  c.PutU8(48, version);
  TImageWriter w(c);
  Fields(w);
  // Keys 13 and 15 are the counts that Slots shows; loading sizes the lists from them.
  c.PutU32(13, static_cast<std::uint32_t>(tsNames.size()));
  c.PutU32(15, static_cast<std::uint32_t>(tuNames.size()));
  WriteTablesWithKept(*this, c, {Table(kSigTS), Table(kSigTU)});
  c.EndSection(s);
}

void TPortAuto::LoadFromImage(TConfig& c) {
  // The lists are cleared first, so an image without section 117 leaves both tables deleted.
  tsNames.clear();
  tuNames.clear();
  if (!EnterSection(c, 117)) {
    UpdateStatusTable();
    return;
  }
  TImageReader r(c);
  Fields(r);
  auto count = [&](std::uint16_t key, const char* what) {
    std::uint32_t n = 0;
    c.GetU32(key, n);
    if (n > static_cast<std::uint32_t>(kMaxRows)) {
      // A damaged count must not size anything: the table holds kMaxRows at most.
      Messages().ShowError("В порту " + Caption() + " записано " + std::to_string(n) + " имён " + what +
                           ", прочитаны первые " + std::to_string(kMaxRows));
      n = kMaxRows;
    }
    return static_cast<std::size_t>(n);
  };
  // Each list holds empty names here, only to fix the row counts; the stored rows supply the names
  // later.
  tsNames.assign(count(13, "ТС"), std::string());
  tuNames.assign(count(15, "ТУ"), std::string());
  UpdateStatusTable();
  UpdateNode();
  // The port's count decides the rows; a table that holds another number is said. A table
  // whose count is 0 (the port has no such table then), or any other section, is kept as it
  // stood in its place.
  bool said[2] = {false, false};
  // Each table's count is compared with the stored one only the first time its section appears;
  // later sections of the same type just read into the same table.
  ReadTablesKeepingOthers(*this, c, [&](int code) -> TItem* {
    for (int i = 0; i < 2; ++i) {
      const int type = i == 0 ? kSigTS : kSigTU;
      if (SignalTypeInfo(type).sectionCode != code) continue;
      TParams* t = Table(type);
      if (!t || said[i]) return t;
      said[i] = true;
      const std::size_t counted = i == 0 ? tsNames.size() : tuNames.size();
      const std::int32_t back = c.Pos;  // in front of the table's section
      // Looks ahead into the table's section for its count key, then returns the read position so
      // that ReadTablesKeepingOthers still finds the section.
      c.Pos = c.FindSection() + 8;
      std::uint16_t stored = 0;
      const bool has = c.GetU16(static_cast<std::uint16_t>(SignalTypeInfo(type).countKey), stored);
      c.Pos = back;
      if (has && stored != counted)
        NoteOnRead("в порту записано имён " + std::string(i == 0 ? "ТС" : "ТУ") + ": " + std::to_string(counted) +
                       ", а в таблице " + std::to_string(stored) + "; прочитаны " + std::to_string(counted),
                   false);
      return t;
    }
    return nullptr;
  });
  // Runs after the rows are read, so the lists hold the names from the image rather than the empty
  // names from the counts.
  NamesFromTables();
}

void TPortAuto::NamesFromTables() {
  // The lists take the names the tables read, and the rows keep them as their own, so a
  // later rebuild from the lists keeps the same rows.
  auto take = [](TParams* t, std::vector<std::string>& names) {
    if (!t) return;
    // The list takes the table's row count; a null row leaves whatever string that slot already
    // held.
    names.resize(static_cast<std::size_t>(t->Count()));
    for (int i = 0; i < t->Count(); ++i)
      if (TParam* r = t->At(i)) {
        names[static_cast<std::size_t>(i)] = r->Name();
        r->SetDefaultName(r->Name());
      }
  };
  take(Table(kSigTS), tsNames);
  take(Table(kSigTU), tuNames);
}

// ---------------------------------------------------------------------------------------
std::string TPortAuto::ExportText(std::string_view oldBytes, bool* lossless) const {
  // The old file may be in UTF-8; the new one is written in cp1251, as the automation
  // program reads it.
  std::string old;
  // An old file that doesn't decode counts as empty, so only the four sections are written.
  if (!DecodeTextFile(oldBytes, old, nullptr)) old.clear();
  std::string out;
  bool skipping = false;
  ForEachLine(old, [&](std::string_view line) {
    std::string_view head;
    // Skipping starts at an input section's head, which is itself dropped, and ends at the next
    // head of any other section.
    if (SectionHead(line, head)) {
      skipping = false;
      for (const char* s : kInputSections)
        if (SameName(head, s)) skipping = true;
    }
    if (skipping) return;
    out.append(line);
    // Every kept line ends in CR LF, including a last line that had no line end.
    out += "\r\n";
  });
  TDocument* d = Doc();
  // All four sections are written in order even without a document, then with no entries.
  for (int k = 0; k < 4; ++k) {
    out += "[";
    out += kInputSections[k];
    out += "]\r\n";
    if (!d) continue;
    const TParams& list = d->Storage().List(kInputTypes[k]);
    for (int i = 0; i < list.Count(); ++i) {
      const TParam* r = list.At(i);
      // Keys are the storage index from 0: a ТС list of "A" and "B" gives "0=A" and "1=B". A null
      // row writes an empty name.
      out += std::to_string(i) + "=" + (r ? r->Name() : std::string()) + "\r\n";
    }
  }
  return Utf8ToCp1251(out, lossless);
}

bool TPortAuto::ExportInputs(const std::string& path, std::string* error) const {
  std::string old;
  std::error_code ec;
  // An existing file must be read whole: writing without its other sections would lose them.
  if (std::filesystem::exists(path, ec) && !ReadWholeFile(path, old, error, kMaxListFile)) return false;
  std::string why, ignored;
  // The old bytes are checked before anything is built, so a binary file is left untouched.
  if (!DecodeTextFile(old, ignored, &why)) {
    if (error) *error = "Файл " + path + " не текстовый (" + why + "): он не изменён";
    return false;
  }
  bool lossless = true;
  std::string text = ExportText(old, &lossless);
  // Nothing is written when any character can't be converted to cp1251.
  if (!lossless) {
    if (error) *error = "В файле " + path + " есть символы, которых нет в кодировке cp1251: он не изменён";
    return false;
  }
  // The text is only handed to WriteFileAtomic; the old content stays in place until that call.
  return WriteFileAtomic(path, text, error);
}

bool TPortAuto::ImportOutputs(const std::string& path, std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, text, error, kMaxListFile)) return false;
  return ImportText(text, error);
}

bool TPortAuto::ImportText(std::string_view bytes, std::string* error) {
  std::string text, why;
  if (!DecodeTextFile(bytes, text, &why)) {
    if (error) *error = "Файл не текстовый (" + why + "): списки не изменены";
    return false;
  }
  bool haveTs = false, haveTu = false;
  std::vector<std::string> ts = SectionValues(text, "TS_out", &haveTs);
  std::vector<std::string> tuAll = SectionValues(text, "TU_out", &haveTu);
  // One section is enough. A missing section gives an empty list, and UpdateStatusTable then
  // deletes that table.
  if (!haveTs && !haveTu) {
    if (error) *error = "В файле нет разделов TS_out и TU_out: списки не изменены";
    return false;
  }
  std::vector<std::string> tu;
  std::unordered_set<std::string> seen;
  // The first copy of each ТУ name is kept: "A", "B", "A" becomes "A", "B". ТС repeats stay.
  for (auto& n : tuAll)
    if (seen.insert(n).second) tu.push_back(std::move(n));
  auto cut = [&](std::vector<std::string>& v, const char* what) {
    // Only lists longer than kMaxRows are cut, with a message naming the section.
    if (v.size() <= static_cast<std::size_t>(kMaxRows)) return;
    Messages().ShowError("В разделе " + std::string(what) + " " + std::to_string(v.size()) +
                         " имён, взяты первые " + std::to_string(kMaxRows));
    v.resize(kMaxRows);
  };
  cut(ts, "TS_out");
  cut(tu, "TU_out");
  tsNames = std::move(ts);
  tuNames = std::move(tu);
  UpdateStatusTable();
  return true;
}

}  // namespace t32
