/*
 * Reads an edited signal CSV back into the document's storage in three passes. ParseCsv splits the
 * decoded text into records that remember their starting line. The per-record loop then resolves
 * each line to one storage row, checks its new name and collects a TAssign per distinct row. A
 * final loop over those assignments rejects names that would clash within a type. Problems from
 * every pass gather in the result, and unless partial is set any problem stops the run before
 * anything is renamed; notes never stop it.
 */
#include "review/rename.h"

#include <map>
#include <unordered_map>

#include "model/cp1251.h"
#include "model/document.h"
#include "model/params.h"
#include "model/storage.h"

namespace t32 {
namespace {


// Prefix of every per-line message, so each problem names the file line it comes from: Line(7)
// gives "строка 7: ".
std::string Line(int n) { return "строка " + std::to_string(n) + ": "; }

// One parsed record; line is the file line where the record starts, so a quoted cell spanning
// several lines still reports its first line.
struct TRecord {
  int line = 0;
  std::vector<std::string> cells;
};

// RFC 4180 records: quoted fields may hold separators, quotes ("") and line ends.
bool ParseCsv(const std::string& text, char sep, std::vector<TRecord>& out, std::string* problem) {
  TRecord rec;
  std::string cell;
  int line = 1;
  rec.line = 1;
  bool quoted = false, any = false;
  auto endCell = [&] {
    rec.cells.push_back(std::move(cell));
    cell.clear();
  };
  auto endRecord = [&] {
    endCell();
    // A blank line yields a single empty cell and is dropped, so empty lines between records or at
    // the end make no record.
    if (!(rec.cells.size() == 1 && rec.cells[0].empty())) out.push_back(std::move(rec));
    rec = TRecord();
    // The next record starts on the line counted so far, which was already advanced past the
    // newline that ended this one.
    rec.line = line;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        // Inside quotes a doubled quote is one literal quote and a single quote closes the field;
        // characters after the closing quote and before the separator are appended as they stand.
        if (i + 1 < text.size() && text[i + 1] == '"') cell += '"', ++i;
        else quoted = false;
      } else {
        // Line ends inside quotes stay in the cell but still advance the counter, keeping later
        // line numbers true to the file.
        if (c == '\n') ++line;
        cell += c;
      }
      continue;
    }
    // A quote opens a quoted field only at the start of a cell; anywhere else it is kept as an
    // ordinary character.
    if (c == '"' && cell.empty()) {
      quoted = true;
    } else if (c == sep) {
      endCell();
    } else if (c == '\r') {
      // CR is accepted only as the first half of CR LF and is then dropped; the LF that follows
      // ends the record.
      if (i + 1 >= text.size() || text[i + 1] != '\n') {
        *problem = Line(line) + "одиночный символ CR (возврат каретки) вне кавычек";
        return false;
      }
    } else if (c == '\n') {
      ++line;
      endRecord();
    } else {
      cell += c;
    }
    any = true;
  }
  if (quoted) {
    *problem = Line(rec.line) + "кавычка не закрыта до конца файла";
    return false;
  }
  if (any && (!cell.empty() || !rec.cells.empty())) endRecord();
  return true;
}

// The first character of a name that cp1251 cannot hold.
std::string FirstForeign(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the UTF-8 sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx
    // three, anything else four. Each whole character is tested on its own.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    std::string ch = s.substr(i, n);
    if (!FitsCp1251(ch)) return ch;
    i += n;
  }
  return {};
}

// Signal types are numbered 1 to 6; 0 means the name matches no type's table.
int TypeOfTableName(const std::string& name) {
  for (int t = 1; t <= 6; ++t)
    if (name == SignalTypeInfo(t).tableName) return t;
  return 0;
}

// One accepted line per distinct storage row; bad excludes it from renaming once a conflict
// involving it is found.
struct TAssign {
  TParam* row = nullptr;
  int type = 0;
  std::string name;
  int line = 0;
  bool bad = false;
};

}  // namespace

TRenameResult RenameSignalsFromCsv(TDocument& doc, const std::string& raw, bool partial) {
  TRenameResult res;
  // A NUL byte rejects the whole file; the message counts the line ends before the first NUL to
  // name its line.
  if (raw.find('\0') != std::string::npos) {
    int line = 1;
    for (char c : raw.substr(0, raw.find('\0')))
      if (c == '\n') ++line;
    res.problems.push_back(Line(line) + "нулевой байт: это не текстовый файл");
    return res;
  }
  std::string text;
  // With a UTF-8 byte order mark the rest must be valid UTF-8. Without one, valid UTF-8 is taken
  // as it stands and anything else is read as cp1251.
  if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = raw.substr(3);
    if (Utf8InvalidAt(text) != std::string::npos) {
      res.problems.push_back("файл начинается с метки UTF-8, но дальше не UTF-8");
      return res;
    }
  } else {
    text = Utf8InvalidAt(raw) == std::string::npos ? raw : Cp1251ToUtf8(raw);
  }
  // The separator is the one the header uses: the export's header holds no "," or ";".
  std::size_t headEnd = text.find('\n');
  std::string head = text.substr(0, headEnd);
  // Example: a header "Таблица;Индекс в хранилище;Имя" selects ';', and a header with no ';'
  // selects ','.
  char sep = head.find(';') != std::string::npos ? ';' : ',';
  std::vector<TRecord> recs;
  std::string problem;
  if (!ParseCsv(text, sep, recs, &problem)) {
    res.problems.push_back(problem);
    return res;
  }
  if (recs.empty()) {
    res.problems.push_back("файл пуст: нет строки заголовка");
    return res;
  }
  std::map<std::string, std::size_t> col;
  // Maps header text to column number; emplace keeps the first of two columns with the same title.
  for (std::size_t i = 0; i < recs[0].cells.size(); ++i) col.emplace(recs[0].cells[i], i);
  auto has = [&](const char* n) { return col.count(n) > 0; };
  // A line needs a name plus a way to find its signal: either the storage address (table with
  // index) or the default name.
  if (!has("Имя") || !((has("Таблица") && has("Индекс в хранилище")) || has("Исходное имя"))) {
    res.problems.push_back(
        "в заголовке нужны столбцы \"Имя\" и \"Таблица\" с \"Индекс в хранилище\" или \"Исходное имя\"");
    return res;
  }
  auto cell = [&](const TRecord& r, const char* n) -> std::string {
    auto it = col.find(n);
    // A record shorter than the header reads its missing cells as empty.
    return it != col.end() && it->second < r.cells.size() ? r.cells[it->second] : std::string();
  };

  TStorage& st = doc.Storage();
  std::vector<TAssign> assigns;
  std::unordered_map<const TParam*, std::size_t> byRow;
  for (std::size_t k = 1; k < recs.size(); ++k) {
    const TRecord& r = recs[k];
    const std::string at = Line(r.line);
    std::string table = cell(r, "Таблица"), index = cell(r, "Индекс в хранилище"), def = cell(r, "Исходное имя");
    std::string name = cell(r, "Имя");
    int type = table.empty() ? 0 : TypeOfTableName(table);
    if (!table.empty() && !type) {
      res.problems.push_back(at + "неизвестная таблица \"" + table + "\"");
      continue;
    }
    TParam* row = nullptr;
    if (!index.empty()) {
      // At most five digits keep std::stoi within int range; an index without a table has no list
      // to look in.
      if (!type || index.size() > 5 || index.find_first_not_of("0123456789") != std::string::npos) {
        res.problems.push_back(at + "адрес в хранилище \"" + table + " " + index + "\" не читается");
        continue;
      }
      row = st.List(type).At(std::stoi(index));
      if (!row) {
        res.problems.push_back(at + "в хранилище нет сигнала " + table + " с индексом " + index);
        continue;
      }
      // When both address and default name are given they must agree; the address alone chooses
      // the row.
      if (!def.empty() && row->DefaultName() != def) {
        res.problems.push_back(at + "адрес " + table + " " + index + " и исходное имя \"" + def +
                               "\" указывают на разные сигналы");
        continue;
      }
    } else if (!def.empty()) {
      int found = 0;
      // Without a table every type is searched. The default name must match in exactly one type;
      // otherwise the line is ambiguous or unknown.
      for (int t = 1; t <= 6; ++t) {
        if (type && t != type) continue;
        if (TParamRef p = st.FindByDefaultName(t, def)) {
          row = p.get();
          type = t;
          ++found;
        }
      }
      if (found != 1) {
        res.problems.push_back(at + (found ? "исходное имя \"" + def + "\" есть у сигналов разных типов: укажите таблицу"
                                           : "нет сигнала с исходным именем \"" + def + "\""));
        continue;
      }
    } else {
      // A line with no source goes to notes, not problems, so it never blocks applying the file.
      res.notes.push_back(at + "нет ни адреса в хранилище, ни исходного имени (строка без источника): пропущена");
      continue;
    }
    if (name.empty()) {
      res.problems.push_back(at + "пустое имя");
      continue;
    }
    // The limit of 64 counts characters, not bytes.
    if (std::size_t n = Utf8Length(name); n > 64) {
      res.problems.push_back(at + "имя длиннее 64 символов (" + std::to_string(n) + ")");
      continue;
    }
    if (std::string ch = FirstForeign(name); !ch.empty()) {
      res.problems.push_back(at + "символ \"" + ch + "\" нельзя записать в кодировке контроллера (cp1251)");
      continue;
    }
    // A locked row may appear only with its current name.
    if (name != row->Name() && row->locked) {
      res.problems.push_back(at + "имя сигнала \"" + row->Name() + "\" задаёт его источник, его нельзя изменить");
      continue;
    }
    // The same row named twice: an identical name is ignored, while a different one rejects this
    // line and marks the first assignment bad as well.
    auto it = byRow.find(row);
    if (it != byRow.end()) {
      TAssign& prev = assigns[it->second];
      if (prev.name != name) {
        res.problems.push_back(at + "сигнал уже получил имя \"" + prev.name + "\" в строке " + std::to_string(prev.line));
        prev.bad = true;
      }
      continue;
    }
    byRow.emplace(row, assigns.size());
    assigns.push_back({row, type, name, r.line, false});
  }

  // Two signals of one type must not end with the same name.
  std::map<std::pair<int, std::string>, std::size_t> finalNames;
  // Only assignments that change a name take part here. Two of one type ending with the same name
  // are both marked bad.
  for (std::size_t i = 0; i < assigns.size(); ++i) {
    TAssign& a = assigns[i];
    if (a.name == a.row->Name()) continue;
    auto key = std::make_pair(a.type, a.name);
    auto [it, fresh] = finalNames.emplace(key, i);
    if (!fresh) {
      res.problems.push_back(Line(a.line) + "имя \"" + a.name + "\" уже дано другому сигналу в строке " +
                             std::to_string(assigns[it->second].line));
      a.bad = assigns[it->second].bad = true;
      continue;
    }
    if (TParamRef other = st.FindByName(a.type, a.name); other && other.get() != a.row) {
      auto o = byRow.find(other.get());
      // A name held by another signal is allowed when that signal is itself renamed away in this
      // file, so swaps work: A may take "X" while B, now "X", goes to "Y".
      bool movesAway = o != byRow.end() && assigns[o->second].name != a.name;
      if (!movesAway) {
        res.problems.push_back(Line(a.line) + "имя \"" + a.name + "\" уже носит другой сигнал " +
                               SignalTypeInfo(a.type).tableName);
        a.bad = true;
      }
    }
  }
  // Without partial, any problem leaves the document untouched; notes do not count.
  if (!res.problems.empty() && !partial) return res;

  for (TAssign& a : assigns) {
    if (a.bad) continue;
    if (a.name == a.row->Name()) {
      ++res.unchanged;
      continue;
    }
    a.row->SetName(a.name);
    a.row->SplitPrefix();
    ++res.renamed;
  }
  // Storage is rebuilt once after all renames, and only when at least one name changed.
  if (res.renamed) st.Rebuild();
  // applied is set even when nothing changed, and in partial mode also when some lines were
  // rejected.
  res.applied = true;
  return res;
}

}  // namespace t32
