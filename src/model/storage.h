// The signal storage: for each signal type one list gathering the rows of every source table
// of that type in tree order. A row's position there (its storage index) is the signal's number
// inside the controller. The storage also keeps the name lists of old short-record images and
// the ТИ template. Look-ups by name and by default name go through hash indexes that follow
// the lists and the names, so rebuilds and relinking stay linear.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/params.h"

namespace t32 {

class TDocument;

// The six storage lists handed to EnumerateSignals.
struct TStorageLists {
  std::array<TParams*, 7> byType{};  // index = type 1..6
  std::array<int, 7> dropped{};      // rows that did not fit, per type
  // Rows gathered by a rebuild before they go into the lists.
  std::array<std::vector<const TParamRef*>, 7> gathered;
  TParams* ByType(int type) const { return ValidSignalType(type) ? byType[static_cast<std::size_t>(type)] : nullptr; }
  // Appends a source table to the list of its type.
  void Append(const TParams* table);
};

class TStorage {
 public:
  explicit TStorage(TDocument& doc);
  ~TStorage();

  void Enable(bool on) { enabled_ = on; }
  bool Enabled() const { return enabled_; }

  // The list of type 1..6 (ТС for anything else). Array order of the panel's tabs is by type.
  TParams& List(int type);
  const TParams& List(int type) const;

  void Rebuild();
  void Clear();
  // Called after every rebuild (and by RefreshViews): the views redraw.
  std::function<void()> onRefresh;
  void RefreshViews();

  TParamRef FindByDefaultName(int type, const std::string& s);
  TParamRef FindByName(int type, std::string_view s);
  TParamRef AcquireByName(int type, std::string_view s) { return FindByName(type, s); }
  TParamRef AcquireMatching(int type, std::string_view s);
  TParamRef AcquireByIndex(int type, int index);
  int IndexOf(int type, const TParam* row);
  int IndexOfRelinked(int type, TParamRef& row);
  // Controller address of a source row: address base + storage index, or -1.
  int AddressOf(int type, const TParam* row);

  // Names from short-record images (ТС, ТУ, ТИ, ТР; others ignored).
  void ClearLegacyNames();
  void PutLegacyName(int index, int type, std::uint8_t width, const std::string& name);
  int LegacyCount(int type) const;
  const std::string& LegacyName(int type, int index) const;
  std::uint8_t LegacyWidth(int index) const;

  // "Вернуть исходное имя": selected rows of the list take their default names.
  void RestoreDefaultNames(int type);
  // The last selected row of the list, with a reference (none when nothing is selected).
  TParamRef TakeSelectedRow(int type);

  TTITemplate tiTemplate;

 private:
  // Each index remembers the rows it was built from: a rebuild that refills a list with the
  // same rows in the same order keeps the index.
  struct Snapshot {
    std::uint64_t mod = ~0ull;
    std::vector<const TParam*> rows;
    bool Current(const TParams& l);
    void Take(const TParams& l);
  };
  // Texts of a list's rows (their names, or a part of them) to rows: an open-addressed table
  // of 8-byte slots, probed linearly and at most half full, that keeps no copy of a text: it
  // asks keyOf(row) for it. An index is rebuilt before use whenever the list or any name
  // changed, so the texts it was built from are still there.
  class ViewIndex {
   public:
    void Reset(std::size_t count) {
      std::size_t n = 16;
      while (n < 2 * count + 2) n *= 2;
      slots_.assign(n, Slot{});
    }
    // The row standing for `key`, or -1.
    template <class KeyOf>
    int Find(std::string_view key, KeyOf&& keyOf) const {
      const std::uint32_t h = Hash(key);
      const std::size_t mask = slots_.size() - 1;
      for (std::size_t pos = h & mask; slots_[pos].row >= 0; pos = (pos + 1) & mask)
        if (slots_[pos].hash == h && keyOf(slots_[pos].row) == key) return slots_[pos].row;
      return -1;
    }
    // The place of the row standing for `key`; `row` takes it when the key is new (*added).
    template <class KeyOf>
    int* Place(std::string_view key, int row, KeyOf&& keyOf, bool* added) {
      const std::uint32_t h = Hash(key);
      const std::size_t mask = slots_.size() - 1;
      std::size_t pos = h & mask;
      for (; slots_[pos].row >= 0; pos = (pos + 1) & mask)
        if (slots_[pos].hash == h && keyOf(slots_[pos].row) == key) {
          *added = false;
          return &slots_[pos].row;
        }
      slots_[pos] = {h, row};
      *added = true;
      return &slots_[pos].row;
    }

   private:
    struct Slot {
      std::uint32_t hash = 0;
      int row = -1;
    };
    static std::uint32_t Hash(std::string_view s) {
      const std::size_t h = std::hash<std::string_view>()(s);
      return static_cast<std::uint32_t>(h ^ (static_cast<std::uint64_t>(h) >> 32));
    }
    std::vector<Slot> slots_;
  };
  struct NameIndex {
    Snapshot snap;
    std::uint64_t epoch = ~0ull;
    ViewIndex first;  // the first row with a name
  };
  // Rows by the text after the first dot of their names (dotted names only): the first row
  // with a tail, and for every row the next one with the same tail (-1 at the end).
  struct TailIndex {
    Snapshot snap;
    std::uint64_t epoch = ~0ull;
    ViewIndex first;
    std::vector<int> next;
  };
  struct PtrIndex {
    Snapshot snap;
    std::unordered_map<const TParam*, int> pos;
  };
  const NameIndex& DefaultIndex(int type);
  const NameIndex& NameIdx(int type);
  const TailIndex& Tails(int type);
  const PtrIndex& Ptrs(int type);

  TDocument& doc_;
  bool enabled_ = true;
  std::array<std::unique_ptr<TParams>, 7> lists_;
  std::array<NameIndex, 7> byDefault_, byName_;
  std::array<TailIndex, 7> byTail_;
  std::array<PtrIndex, 7> byPtr_;
  std::array<int, 7> dropped_{};
  // Rows stamped by the last rebuild: IndexOf without a look-up while the list is unchanged.
  std::array<std::uint64_t, 7> stamp_{};
  std::array<std::uint64_t, 7> stampMod_{};
  // The buffers a rebuild gathers rows in, kept empty between rebuilds so the next one reuses
  // their room instead of allocating it again (a document rebuilds after every port it reads).
  std::array<std::vector<const TParamRef*>, 7> gatherRoom_;
  std::array<std::vector<std::string>, 7> legacy_;
  std::vector<std::uint8_t> legacyWidth_;
};

}  // namespace t32
