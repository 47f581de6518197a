// The logic diagram's element pool: elements of every kind and tasks made and freed in a random
// order share the pool's blocks; a reused place must never overlap a live element, and no live
// element may lose what it holds when its neighbours come and go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "ports/ld_elements.h"

using namespace t32;

namespace {

struct TLive {
  std::unique_ptr<TBaseLD> element;
  std::unique_ptr<TTaskLD> task;
  int stamp = 0;
  const void* Begin() const { return element ? static_cast<const void*>(element.get()) : task.get(); }
  std::size_t Size() const {
    if (task) return sizeof(TTaskLD);
    switch (element->Kind()) {
      case TLDKind::Contact: return sizeof(TLD);
      case TLDKind::Coil: return sizeof(TOutLD);
      case TLDKind::Shunt: return sizeof(TStack);
      case TLDKind::Line: return sizeof(TLine);
    }
    return 0;
  }
  int Stamp() const { return task ? task->row : element->col + element->row; }
};

TLive Make(int kind, int stamp) {
  TLive l;
  l.stamp = stamp;
  switch (kind) {
    case 0: l.element = std::make_unique<TLD>(); break;
    case 1: l.element = std::make_unique<TOutLD>(); break;
    case 2: l.element = std::make_unique<TStack>(); break;
    case 3: l.element = std::make_unique<TLine>(); break;
    default: l.task = std::make_unique<TTaskLD>(stamp % 200); break;
  }
  if (l.task) {
    l.task->row = stamp;
  } else {
    l.element->col = stamp;
    l.element->row = 0;
    // A contact holding a kept section of its own owns heap memory inside the pool's place.
    l.element->kept.assign(static_cast<std::size_t>(stamp % 5), static_cast<std::uint8_t>(stamp));
  }
  return l;
}

TEST(LDPool, ReusedPlacesNeverOverlapLiveElements) {
  std::mt19937 rng(7);
  std::vector<TLive> live;
  int stamp = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 5000; ++i) live.push_back(Make(static_cast<int>(rng() % 5), ++stamp));
    std::shuffle(live.begin(), live.end(), rng);
    live.resize(live.size() / 2);

    std::vector<const TLive*> byAddress;
    for (auto& l : live) {
      ASSERT_EQ(l.Stamp(), l.stamp);
      if (l.element) {
        ASSERT_EQ(l.element->kept.size(), static_cast<std::size_t>(l.stamp % 5));
      }
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(l.Begin()) % alignof(std::max_align_t), 0u);
      byAddress.push_back(&l);
    }
    std::sort(byAddress.begin(), byAddress.end(), [](const TLive* a, const TLive* b) { return a->Begin() < b->Begin(); });
    for (std::size_t i = 1; i < byAddress.size(); ++i) {
      auto end = reinterpret_cast<std::uintptr_t>(byAddress[i - 1]->Begin()) + byAddress[i - 1]->Size();
      ASSERT_LE(end, reinterpret_cast<std::uintptr_t>(byAddress[i]->Begin())) << "round " << round;
    }
  }
}

}  // namespace
