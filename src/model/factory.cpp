/*
 * Keeps maker functions in three maps: boards and ports keyed by code and place, child sections
 * keyed by parent class name and code, and menu tags keyed alone. Each Make call finds its key and
 * runs the stored maker, or returns null for an unknown key. Registered lists the first two maps
 * for checks, and DefaultFactory fills one shared instance on its first call.
 */
#include "model/factory.h"

#include "model/item.h"

namespace t32 {

void TItemFactory::Register(int code, TItemPlace place, Maker maker, int menuTag) {
  // The menu entry copies the maker before the next line moves it away, so this order matters. A
  // later registration under the same key replaces the earlier one.
  if (menuTag >= 0) byMenu_[menuTag] = {place, maker};
  byCode_[{code, static_cast<int>(place)}] = std::move(maker);
}

void TItemFactory::RegisterChild(const std::string& parentClass, int code, Maker maker) {
  byParent_[{parentClass, code}] = std::move(maker);
}

std::unique_ptr<TItem> TItemFactory::MakeChild(const std::string& parentClass, int code) const {
  auto it = byParent_.find({parentClass, code});
  return it == byParent_.end() ? nullptr : it->second();
}

std::unique_ptr<TItem> TItemFactory::Make(int code, TItemPlace place) const {
  auto it = byCode_.find({code, static_cast<int>(place)});
  return it == byCode_.end() ? nullptr : it->second();
}

std::unique_ptr<TItem> TItemFactory::MakeFromMenu(int menuTag, TItemPlace* place) const {
  auto it = byMenu_.find(menuTag);
  if (it == byMenu_.end()) return nullptr;
  if (place) *place = it->second.place;
  return it->second.maker();
}

std::vector<TItemFactory::TRegistered> TItemFactory::Registered() const {
  std::vector<TRegistered> out;
  for (const auto& [k, maker] : byCode_) out.push_back({k.first, static_cast<TItemPlace>(k.second), {}, maker});
  // Children are listed with place Port, and their parent class name is filled in.
  for (const auto& [k, maker] : byParent_) out.push_back({k.second, TItemPlace::Port, k.first, maker});
  return out;
}

bool TItemFactory::Knows(int code, TItemPlace place) const {
  return byCode_.count({code, static_cast<int>(place)}) != 0;
}

void RegisterModelItems(TItemFactory& f);  // boards_register.cpp

TItemFactory& DefaultFactory() {
  // Built once, on the first call; every later caller gets the same instance.
  static TItemFactory f = [] {
    TItemFactory made;
    RegisterModelItems(made);
    return made;
  }();
  return f;
}

}  // namespace t32
