// Signal names from a spreadsheet: the CSV that "signals --csv" writes, edited and read back.
// Each line names a signal by its storage address (the "Таблица" and "Индекс в хранилище"
// columns) or by its default name ("Исходное имя"), and gives its new name in "Имя". Either
// every line applies, or nothing changes and every problem is listed.
#pragma once
#include <string>
#include <vector>

namespace t32 {

class TDocument;

struct TRenameResult {
  bool applied = false;               // names were changed (or nothing needed changing)
  int renamed = 0;                    // signals whose name changed
  int unchanged = 0;                  // lines whose name was already the signal's
  std::vector<std::string> problems;  // "строка N: ..." for every line that cannot apply
  std::vector<std::string> notes;     // lines passed over without harm (no signal behind them)
};

// csv: the file's bytes (UTF-8 with or without BOM, or cp1251; "," or ";" between fields).
// partial: apply the lines that can apply and list the others.
TRenameResult RenameSignalsFromCsv(TDocument& doc, const std::string& csv, bool partial);

}  // namespace t32
