// Two arbitrary record streams read as configurations and compared, and signal lists: whatever
// trees the readers build, the comparison and the lists finish. The same bytes read twice must
// compare equal.
// Input: a flag byte (bit 0 short records, bit 1 rows by index, bits 2-3 what is done), two
// bytes of split point, then the records of the first configuration and of the second. Each
// run does one of four things, so it reads at most two configurations, not three:
//   0: the first read twice, the readings compare equal;
//   1: the first against the second, differences as text;
//   2: the second against the first, differences as JSON;
//   3: the first alone, its signal list as JSON and as CSV.
#include <cstdint>
#include <vector>

#include "model/config.h"
#include "model/document.h"
#include "model/messages.h"
#include "ports/register.h"
#include "review/diff.h"
#include "review/signal_list.h"

namespace {
void Read(t32::TDocument& doc, const uint8_t* data, size_t size, uint8_t flags) {
  std::vector<uint8_t> img(t32::TConfig::kDataStart, 0);
  img.insert(img.end(), data, data + size);
  doc.extendedFormat = flags & 2;
  doc.Config().SetImage(std::move(img));
  doc.ReadRecords(flags & 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const int what = (flags >> 2) & 3;
  size_t split = static_cast<size_t>(data[1] | (data[2] << 8));
  data += 3;
  size -= 3;
  if (split > size) split = size;
  t32::TRecordedMessages m;
  t32::TDocument a(&m, &t32::PortsFactory());
  Read(a, data, split, flags);
  if (what == 3) {
    const auto list = t32::SignalList(a);
    t32::SignalListJson(list);
    t32::SignalListCsv(list, {';', true});
    return 0;
  }
  t32::TDocument b(&m, &t32::PortsFactory());
  if (what == 0) {
    Read(b, data, split, flags);
    if (!t32::CompareConfigurations(a, b).empty()) __builtin_trap();
    return 0;
  }
  Read(b, data + split, size - split, flags);
  if (what == 1)
    t32::DifferencesText(t32::CompareConfigurations(a, b));
  else
    t32::DifferencesJson(t32::CompareConfigurations(b, a));
  return 0;
}
