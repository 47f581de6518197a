/*
 * Builds the configuration report as one HTML string, appending to a shared buffer h in a fixed
 * order. The summary page comes first, then one signal map per output port, then one terminal page
 * per board directly under the tree root. Port maps take their rows from SignalList, while
 * terminal pages walk the source tables themselves. Every cell text passes through Esc; header
 * cells are literals. ReportFileInfo reads the file-head fields separately, and they reach the
 * summary through TReportOptions.
 */
#include "review/report.h"

#include <charconv>
#include <functional>
#include <cstdio>
#include <map>

#include "model/cp1251.h"
#include "model/document.h"
#include "model/fields.h"
#include "model/params.h"
#include "model/textfile.h"
#include "model/storage.h"
#include "ports/output_port.h"
#include "review/diff.h"
#include "review/signal_list.h"

namespace t32 {
namespace {

// Report text keeps its tabs and line ends (cells of several lines).
std::string Esc(std::string_view s) { return XmlEscape(s, true); }


// Long byte lists (ranges, formats) are cut: the page says what a setting is, the dump has all.
std::string SettingsText(TItem& item) {
  std::string s;
  for (auto [k, v] : ItemSettings(item)) {
    // Values longer than 48 bytes keep their first 45 bytes plus an ellipsis. Pairs are joined
    // with "; ", for example "a = 1; b = 2".
    if (v.size() > 48) v = v.substr(0, 45) + "…";
    if (!s.empty()) s += "; ";
    s += k + " = " + v;
  }
  return s;
}

// Appends one body row; each cell is escaped, so callers pass plain text.
void Row(std::string& h, std::initializer_list<std::string> cells) {
  h += "<tr>";
  for (const auto& c : cells) h += "<td>" + Esc(c) + "</td>";
  h += "</tr>\n";
}

// Header cells are written unescaped; every call here passes fixed titles.
void Head(std::string& h, std::initializer_list<const char*> cells) {
  h += "<thead><tr>";
  for (const char* c : cells) h += std::string("<th>") + c + "</th>";
  h += "</tr></thead>\n";
}

// Non-port items get an empty cell. A port shows its bound channel's caption, then the processor,
// then that it is unbound, checked in that order.
std::string Binding(TItem* item) {
  auto* port = dynamic_cast<TPort*>(item);
  if (!port) return {};
  if (port->boundChannel) return port->boundChannel->Caption();
  if (port->BoundToProcessor()) return "процессор";
  return "не привязан";
}

// Types run 1 to 6; 0 means no table name matched, and PortMap then leaves the inversion and
// scaling cells empty.
int TypeOfTableName(const std::string& name) {
  for (int t = 1; t <= 6; ++t)
    if (name == SignalTypeInfo(t).tableName) return t;
  return 0;
}

// Example: board "Б1", channel "К2" and input 3 give "Б1 / К2, вход 3". Without a board the source
// path stands alone, and input 0 adds nothing.
std::string Source(const TSignalListRow& r) {
  if (r.unresolved) return "нет источника";
  if (r.source.empty()) return {};
  std::string where = r.board.empty() ? r.source : r.board + (r.channel.empty() ? "" : " / " + r.channel);
  return r.input > 0 ? where + ", вход " + std::to_string(r.input) : where;
}

// Only kSigTI rows with a non-zero gain or offset show scaling, and a negative offset prints with
// a minus sign: gain 2 with offset -1.5 gives "×2 − 1.5".
std::string Scaling(int type, const TParam* p) {
  if (!p || type != kSigTI || (p->gain == 0 && p->offset == 0)) return {};
  return "×" + FloatText(p->gain) + (p->offset < 0 ? " − " + FloatText(-p->offset) : " + " + FloatText(p->offset));
}

// The summary page holds the file-head fields, the controller and processor settings, signal
// counts per type, and each processor child port with the ports beneath it.
void Summary(TDocument& doc, const TReportOptions& opt, std::string& h) {
  h += "<div class=\"page summary\">\n<h1>Конфигурация контроллера</h1>\n<table class=\"kv\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">\n";
  Head(h, {"Параметр", "Значение"});
  h += "<tbody>\n";
  Row(h, {"Файл", opt.file.path});
  Row(h, {"Имя в заголовке", opt.file.name});
  Row(h, {"Дата", opt.file.date});
  Row(h, {"Время", opt.file.time});
  Row(h, {"Контрольное значение", opt.file.checkValue});
  // Rows for the root and the processor appear only when those nodes exist.
  if (TNode* root = doc.Tree().Root()) Row(h, {"Контроллер", root->caption});
  if (TNode* proc = doc.ProcNode()) Row(h, {proc->caption, proc->Item() ? SettingsText(*proc->Item()) : ""});
  h += "</tbody>\n</table>\n<h2>Число сигналов</h2>\n<table class=\"counts\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">\n";
  Head(h, {"Тип", "Сигналов"});
  h += "<tbody>\n";
  for (int t = 1; t <= 6; ++t) Row(h, {SignalTypeInfo(t).tableName, std::to_string(doc.Storage().List(t).Count())});
  h += "</tbody>\n</table>\n<h2>Порты</h2>\n<table class=\"ports\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">\n";
  Head(h, {"Порт", "Привязка", "Настройки"});
  h += "<tbody>\n";
  if (TNode* proc = doc.ProcNode()) {
    for (int i = 0; i < proc->ChildCount(); ++i) {
      TNode* pn = proc->Child(i);
      // Children without an item are skipped. Beneath a port, only child items that are themselves
      // ports are listed, under a combined caption.
      if (!pn->Item()) continue;
      Row(h, {pn->caption, Binding(pn->Item()), SettingsText(*pn->Item())});
      // Workstations and devices under a port, with their own settings.
      for (int j = 0; j < pn->ChildCount(); ++j) {
        TNode* dn = pn->Child(j);
        if (!dynamic_cast<TPort*>(dn->Item())) continue;
        Row(h, {pn->caption + " / " + dn->caption, "", SettingsText(*dn->Item())});
      }
    }
  }
  h += "</tbody>\n</table>\n</div>\n";
}

void PortMap(TDocument& doc, TOutputPort& port, std::string& h) {
  h += "<div class=\"page port\" data-port=\"" + Esc(NodePath(port.node)) + "\">\n<h2 class=\"newpage\">Карта сигналов: " +
       Esc(port.Caption()) + "</h2>\n";
  h += "<p>" + Esc(NodePath(port.node)) + (port.boundChannel ? ", " + Esc(Binding(&port)) : "") + "</p>\n";
  h += "<table class=\"signals\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">\n";
  Head(h, {"Таблица", "Индекс", "Адрес", "Имя", "Источник", "Инверсия", "Масштаб"});
  h += "<tbody>\n";
  // Inversion and scaling are looked up in the port's own table at the row's index, since the list
  // row carries neither.
  for (const TSignalListRow& r : SignalList(doc, &port)) {
    int type = TypeOfTableName(r.table);
    const TParams* table = type ? port.Table(type) : nullptr;
    const TParam* p = table ? table->At(r.index) : nullptr;
    Row(h, {r.table, std::to_string(r.index), r.address, r.name, Source(r), p && p->inversion ? "да" : "",
            Scaling(type, p)});
  }
  h += "</tbody>\n</table>\n</div>\n";
}

// Source tables under a board, channel by channel: the input number the terminal carries.
void BoardTerminals(TNode* board, std::string& h) {
  std::string rows;
  // Descends until it meets a source table, lists that table's rows and does not descend into it.
  // where stays empty for tables directly under the board and otherwise names their parent node.
  std::function<void(TNode*)> walk = [&](TNode* n) {
    for (int i = 0; i < n->ChildCount(); ++i) {
      TNode* c = n->Child(i);
      if (auto* t = dynamic_cast<TParams*>(c->Item()); t && t->IsSource()) {
        std::string where = n == board ? std::string() : n->caption;
        // Input numbers are 1-based, so the first row prints 1; an empty row slot prints an empty
        // signal name.
        for (int r = 0; r < t->Count(); ++r) {
          const TParam* p = t->At(r);
          std::string line = "<tr><td>" + Esc(where) + "</td><td>" + Esc(t->Caption()) + "</td><td>" +
                             std::to_string(r + 1) + "</td><td>" + Esc(p ? p->Name() : std::string()) + "</td></tr>\n";
          rows += line;
        }
      } else {
        walk(c);
      }
    }
  };
  walk(board);
  // A board with no source rows gets no page at all.
  if (rows.empty()) return;
  h += "<div class=\"page board\" data-board=\"" + Esc(board->caption) + "\">\n<h2 class=\"newpage\">Клеммы: " + Esc(board->caption) +
       "</h2>\n<table class=\"terminals\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">\n";
  Head(h, {"Канал, модуль", "Таблица", "Вход", "Сигнал"});
  h += "<tbody>\n" + rows + "</tbody>\n</table>\n</div>\n";
}

// Print rules: every h2.newpage starts a new page, thead repeats on each printed page, and rows
// are not split across pages. The screen block only frames pages for viewing.
const char* kStyle =
    "@page { size: A4; margin: 14mm 12mm; }\n"
    "body { font-family: 'DejaVu Sans', Arial, sans-serif; font-size: 9pt; color: #000; }\n"
    "h1 { font-size: 15pt; } h2 { font-size: 12pt; margin: 0 0 4pt 0; }\n"
    "h2.newpage { page-break-before: always; break-before: page; }\n"
    "table { border-collapse: collapse; width: 100%; margin-bottom: 8pt; table-layout: fixed; }\n"
    "td { overflow-wrap: anywhere; }\n"
    "table.kv td:first-child, table.counts td:first-child { width: 30%; }\n"
    "table.ports th:nth-child(1) { width: 22%; } table.ports th:nth-child(2) { width: 14%; }\n"
    "table.signals th:nth-child(1), table.signals th:nth-child(2) { width: 7%; }\n"
    "table.signals th:nth-child(3) { width: 12%; } table.signals th:nth-child(4) { width: 26%; }\n"
    "table.signals th:nth-child(5) { width: 24%; } table.signals th:nth-child(6) { width: 8%; }\n"
    "table.signals th:nth-child(7) { width: 9%; }\n"
    "table.terminals th:nth-child(1) { width: 25%; } table.terminals th:nth-child(2),\n"
    "table.terminals th:nth-child(3) { width: 10%; }\n"
    "thead { display: table-header-group; }\n"
    "tr { page-break-inside: avoid; break-inside: avoid; }\n"
    "th, td { border: 0.5pt solid #777; padding: 1.5pt 3pt; text-align: left; vertical-align: top; }\n"
    "th { background: #e8e8e8; }\n"

    "@media screen { body { max-width: 190mm; margin: auto; } div.page { border-top: 1px solid #aaa; margin-top: 16pt; } }\n";

}  // namespace

std::string FloatText(float v) {
  // 32 bytes hold the shortest form of any float.
  char b[32];
  auto res = std::to_chars(b, b + sizeof b, v);
  return std::string(b, res.ptr);
}

TReportFileInfo ReportFileInfo(const std::string& path, const std::string& bytes) {
  TReportFileInfo f;
  f.path = path;
  // Reads n bytes at offset at, and short input gives an empty field. Trailing NUL and space
  // padding is trimmed, inner NULs become spaces, and the bytes are then converted from cp1251.
  auto txt = [&](std::size_t at, std::size_t n) {
    if (bytes.size() < at + n) return std::string();
    std::string s = bytes.substr(at, n);
    while (!s.empty() && (s.back() == 0 || s.back() == ' ')) s.pop_back();
    for (char& ch : s)
      if (ch == 0) ch = ' ';
    return Cp1251ToUtf8(s);
  };
  // The head's fields read "File:NAME", "Date:DD.MM.YYYY", "Time:HH:MM:SS".
  auto value = [](std::string s) {
    // Every label is five characters, so substr(5) drops whichever one matched: "File:CFG" becomes
    // "CFG". Text without a label is kept whole.
    for (const char* label : {"File:", "Date:", "Time:"})
      if (s.rfind(label, 0) == 0) return s.substr(5);
    return s;
  };
  f.name = value(txt(32, 16));
  f.date = value(txt(48, 16));
  f.time = value(txt(64, 16));
  // The check value is four little-endian bytes at offset 96, so bytes 78 56 34 12 give
  // "0x12345678"; files under 100 bytes leave it empty.
  if (bytes.size() >= 100) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + 96);
    unsigned long v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned long>(p[3]) << 24);
    char b[16];
    std::snprintf(b, sizeof b, "0x%08lX", v);
    f.checkValue = b;
  }
  return f;
}

std::string ConfigurationReportHtml(TDocument& doc, const TReportOptions& opt) {
  std::string h =
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"ru\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<title>" +
      Esc("Конфигурация " + (opt.file.path.empty() ? std::string() : opt.file.path)) + "</title>\n<style>\n" + kStyle +
      "</style>\n</head>\n<body>\n";
  Summary(doc, opt, h);
  std::vector<TOutputPort*> ports;
  // With no ports chosen, every output port is taken in tree order. Chosen items that are not
  // output ports are dropped.
  if (opt.ports.empty()) {
    doc.Tree().ForEach([&](TNode* n) {
      if (auto* p = dynamic_cast<TOutputPort*>(n->Item())) ports.push_back(p);
    });
  } else {
    for (TItem* it : opt.ports)
      if (auto* p = dynamic_cast<TOutputPort*>(it)) ports.push_back(p);
  }
  for (TOutputPort* p : ports) PortMap(doc, *p, h);
  if (TNode* root = doc.Tree().Root()) {
    for (int i = 0; i < root->ChildCount(); ++i) {
      TNode* b = root->Child(i);
      // Boards are the root's direct children holding a TBlock; the processor node is excluded.
      if (b == doc.ProcNode() || !dynamic_cast<TBlock*>(b->Item())) continue;
      BoardTerminals(b, h);
    }
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace t32
