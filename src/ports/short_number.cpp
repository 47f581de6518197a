/*
 * Sets a port's number from an older short image: the stored key 1 when it is nonzero, else the
 * lowest number 1..40 that no sibling port under the same parent holds.
 */
#include "ports/short_number.h"

#include <vector>

#include "model/config.h"
#include "model/item.h"
#include "model/tree.h"

namespace t32 {

void LoadShortPortNumber(TPort& port, TConfig& c) {
  // On a section or version mismatch the port keeps its present number.
  if (port.SectionCode() < 0 || c.NextShortSection() != (port.SectionCode() & 0xFF) || !port.CheckVersion(c, true))
    return;
  std::uint8_t n = 0;
  if (c.GetShortEntry(1, 1, &n) && n != 0) {
    port.number = n;
    return;
  }
  // 256 slots cover every value an 8-bit port number can take.
  std::vector<bool> used(256, false);
  if (port.node && port.node->Parent())
    for (int i = 0; i < port.node->Parent()->ChildCount(); ++i)
      if (auto* p = dynamic_cast<TPort*>(port.node->Parent()->Child(i)->Item()); p && p != &port) used[p->number] = true;
  // When 1..40 are all taken, the number is left unchanged.
  for (int k = 1; k <= 40; ++k)
    if (!used[static_cast<std::size_t>(k)]) {
      port.number = static_cast<std::uint8_t>(k);
      return;
    }
}

}  // namespace t32
