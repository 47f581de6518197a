#include "review/signal_list.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/cp1251.h"
#include "model/document.h"
#include "model/params.h"
#include "model/rawsection.h"
#include "model/storage.h"
#include "ports/output_port.h"
#include "review/diff.h"

namespace t32 {
namespace {

struct TSourcePlace {
  const TNode* owner = nullptr;  // the node whose source table holds the row
  int index = 0;
};

// Every source row of the document with the item and row that hold it, in one open-addressed
// table: a look-up touches one slot (or a few next to it) instead of a bucket list and a node
// of its own, which kept the cost per row growing with the configuration. Sections kept as
// they stood hold source tables of their own: their rows are named by the kept node.
class TSourcePlaces {
 public:
  explicit TSourcePlaces(TDocument& doc) {
    std::size_t rows = 0;
    ForEachSource(doc, [&](const TParam*, const TNode*, int) { ++rows; });
    // Slots of 16 bytes at most two thirds full: the table of the largest configuration stays
    // small enough for the processor's cache.
    slots_.assign(std::bit_ceil(std::max<std::size_t>(rows + rows / 2, 16)), TSlot{});
    mask_ = slots_.size() - 1;
    ForEachSource(doc, [&](const TParam* r, const TNode* owner, int i) {
      if (owners_.empty() || owners_.back() != owner) owners_.push_back(owner);
      for (std::size_t k = Hash(r);; k = (k + 1) & mask_) {
        TSlot& s = slots_[k];
        if (s.row == r) break;  // a row held twice is named by its first holder
        if (!s.row) {
          s = {r, static_cast<std::uint32_t>(owners_.size() - 1), static_cast<std::uint32_t>(i)};
          break;
        }
      }
    });
  }

  // Where row r is held; owner null when no source table holds it.
  TSourcePlace Find(const TParam* r) const {
    for (std::size_t k = Hash(r);; k = (k + 1) & mask_) {
      const TSlot& s = slots_[k];
      if (s.row == r) return {owners_[s.owner], static_cast<int>(s.index)};
      if (!s.row) return {};
    }
  }

 private:
  struct TSlot {
    const TParam* row = nullptr;
    std::uint32_t owner = 0;  // in owners_
    std::uint32_t index = 0;
  };

  template <class Fn>
  static void ForEachSource(TDocument& doc, Fn&& fn) {
    doc.Tree().ForEach([&](TNode* n) {
      if (auto* t = dynamic_cast<TParams*>(n->Item()); t && t->IsSource()) {
        for (int i = 0; i < t->Count(); ++i)
          if (const TParam* r = t->At(i)) fn(r, n->Parent(), i);
      } else if (auto* raw = dynamic_cast<TRawSection*>(n->Item())) {
        for (const auto& t : raw->SourceTables())
          for (int i = 0; i < t->Count(); ++i)
            if (const TParam* r = t->At(i)) fn(r, n, i);
      }
    });
  }
  std::size_t Hash(const TParam* r) const {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(r) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask_;
  }

  std::vector<TSlot> slots_;
  std::vector<const TNode*> owners_;
  std::size_t mask_ = 0;
};

// Calls fn with every row of the output ports (one port, or all in tree order). The row object
// is reused from one call to the next, so that its texts keep their storage.
template <class Fn>
void ForEachRow(TDocument& doc, TItem* only, Fn&& fn) {
  const TSourcePlaces places(doc);
  TNodePaths paths;
  TSignalListRow row;
  auto portRows = [&](TOutputPort& port) {
    const std::string& portPath = paths.Path(port.node);
    for (int t = 1; t <= 6; ++t) {
      const TParams* p = port.Table(t);
      if (!p) continue;
      std::vector<std::string> addr = port.SignalAddressTexts(t, p->Count());
      for (int i = 0; i < p->Count(); ++i) {
        const TParam* r = p->At(i);
        row.port = portPath;
        row.table = SignalTypeInfo(t).tableName;
        row.index = i;
        row.address.clear();
        if (static_cast<std::size_t>(i) < addr.size()) row.address = addr[static_cast<std::size_t>(i)];
        row.name.clear();
        row.source.clear();
        row.board.clear();
        row.channel.clear();
        row.storageIndex = -1;
        row.input = 0;
        row.unresolved = false;
        if (r) {
          row.name = r->Name();
          row.unresolved = r->unresolved;
          const TSourcePlace place = r->unresolved ? TSourcePlace{} : places.Find(r);
          if (const TNode* owner = place.owner) {
            row.source = paths.Path(owner);
            row.input = place.index + 1;
            row.storageIndex = doc.Storage().IndexOf(t, r);
            // The board is the top item under the controller (modules and channels of a
            // board are boards of their own class, but not what the cabinet's plate names).
            const TNode* board = owner;
            while (board && board->Parent() && board->Parent()->Parent()) board = board->Parent();
            if (board && !dynamic_cast<const TBlock*>(board->Item())) board = nullptr;
            if (board) row.board = board->caption;
            if (owner != board) row.channel = owner->caption;
          }
        }
        fn(static_cast<const TSignalListRow&>(row));
      }
    }
  };
  if (only) {
    if (auto* op = dynamic_cast<TOutputPort*>(only)) portRows(*op);
    return;
  }
  doc.Tree().ForEach([&](TNode* n) {
    if (auto* op = dynamic_cast<TOutputPort*>(n->Item())) portRows(*op);
  });
}

void AppendCsvField(std::string& out, std::string_view s, char sep) {
  if (s.find_first_of(std::string_view("\"\r\n")) == std::string_view::npos && s.find(sep) == std::string_view::npos) {
    out += s;
    return;
  }
  out += '"';
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendNumber(std::string& out, int v) {
  char buf[16];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendCsvHead(std::string& out, char sep) {
  const char* head[] = {"Порт", "Таблица", "Индекс", "Имя", "Адрес", "Источник", "Индекс в хранилище",
                        "Плата", "Канал", "Вход"};
  for (std::size_t i = 0; i < std::size(head); ++i) {
    if (i) out += sep;
    out += head[i];
  }
  out += "\r\n";
}

void AppendCsvRow(std::string& out, const TSignalListRow& r, char sep) {
  AppendCsvField(out, r.port, sep);
  out += sep;
  AppendCsvField(out, r.table, sep);
  out += sep;
  AppendNumber(out, r.index);
  out += sep;
  AppendCsvField(out, r.name, sep);
  out += sep;
  AppendCsvField(out, r.address, sep);
  out += sep;
  AppendCsvField(out, r.source, sep);
  out += sep;
  if (r.storageIndex >= 0) AppendNumber(out, r.storageIndex);
  out += sep;
  AppendCsvField(out, r.board, sep);
  out += sep;
  AppendCsvField(out, r.channel, sep);
  out += sep;
  if (r.input > 0) AppendNumber(out, r.input);
  out += "\r\n";
}

std::string FinishCsv(std::string out, const TCsvOptions& opt, bool* lossless) {
  return opt.cp1251 ? Utf8ToCp1251(out, lossless) : out;
}

}  // namespace

std::vector<TSignalListRow> SignalList(TDocument& doc, TItem* port) {
  std::vector<TSignalListRow> out;
  ForEachRow(doc, port, [&](const TSignalListRow& r) { out.push_back(r); });
  return out;
}

std::string SignalListCsv(const std::vector<TSignalListRow>& rows, const TCsvOptions& opt, bool* lossless) {
  std::string out;
  // One allocation for the whole text: growing a text of megabytes step by step copies it and
  // touches fresh pages at every step.
  std::size_t size = 128;
  for (const auto& r : rows)
    size += r.port.size() + r.table.size() + r.name.size() + r.address.size() + r.source.size() + r.board.size() +
            r.channel.size() + 48;
  out.reserve(size);
  AppendCsvHead(out, opt.separator);
  for (const auto& r : rows) AppendCsvRow(out, r, opt.separator);
  return FinishCsv(std::move(out), opt, lossless);
}

std::string SignalListCsv(TDocument& doc, TItem* port, const TCsvOptions& opt, bool* lossless) {
  // Rows go straight into the text, one at a time: no list of every row is held.
  std::string out;
  AppendCsvHead(out, opt.separator);
  ForEachRow(doc, port, [&](const TSignalListRow& r) { AppendCsvRow(out, r, opt.separator); });
  return FinishCsv(std::move(out), opt, lossless);
}

std::string SignalListJson(const std::vector<TSignalListRow>& rows) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& r : rows) {
    nlohmann::ordered_json o;
    o["port"] = r.port;
    o["table"] = r.table;
    o["index"] = r.index;
    o["name"] = r.name;
    o["address"] = r.address;
    if (!r.source.empty()) o["source"] = r.source;
    if (r.storageIndex >= 0) o["storageIndex"] = r.storageIndex;
    if (!r.board.empty()) o["board"] = r.board;
    if (!r.channel.empty()) o["channel"] = r.channel;
    if (r.input > 0) o["input"] = r.input;
    if (r.unresolved) o["unresolved"] = true;
    arr.push_back(std::move(o));
  }
  return arr.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace t32
