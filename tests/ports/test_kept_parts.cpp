// What a file holds that this version does not read, or cannot interpret, comes back byte for
// byte in its place: sections of another kind among a port's devices or under the IP port,
// elements of the logic port of a newer layout, a KP station with an unknown protocol, an IEC
// 104 device whose station block cannot be read, sections past the processor's port count.
// Each case: the sample configuration with one hand-made odd part, opened, another item edited,
// saved; the odd part is back in its place, the rest of the image as before (output rows that
// send signals by storage index included), one message names the item, `check` exits 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "iec104/station.h"
#include "model/controller.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/port_ip.h"
#include "model/rawsection.h"
#include "model/storage.h"
#include "ports/image_sections.h"
#include "ports/iec103.h"
#include "ports/port_61850.h"
#include "ports/port_kp.h"
#include "ports/port_rtu104.h"
#include "ports/register.h"
#include "project/cfgfile.h"
#include "run_program.h"

#ifdef T32_CLI
using namespace t32;
using namespace t32test;

namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t Len(const Bytes& b, std::size_t at) { return SectionLength(b, at); }
int Code(const Bytes& b, std::size_t at) { return b[at + 2] | (b[at + 3] << 8); }
bool IsSection(const Bytes& b, std::size_t at) { return at + 8 <= b.size() && b[at] == 0xF1 && b[at + 1] == 0xFF; }

// Sections directly inside [from, to): records are walked, entries passed over.
std::vector<std::size_t> SectionsIn(const Bytes& b, std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t p = from; p + 8 <= to;) {
    std::uint32_t len = Len(b, p);
    if (len < 8 || (b[p] != 0xF1 && b[p] != 0xF2) || b[p + 1] != 0xFF) break;
    if (IsSection(b, p)) out.push_back(p);
    p += len;
  }
  return out;
}
std::vector<std::size_t> Top(const Bytes& b) { return SectionsIn(b, TConfig::kDataStart, b.size()); }
std::vector<std::size_t> Children(const Bytes& b, std::size_t at) { return SectionsIn(b, at + 8, at + Len(b, at)); }

// The first section with the code at any depth under `at` (at itself excluded), or 0.
std::size_t FindBelow(const Bytes& b, std::size_t at, int code, const std::function<bool(std::size_t)>& ok = {}) {
  for (std::size_t c : Children(b, at)) {
    if (Code(b, c) == code && (!ok || ok(c))) return c;
    if (std::size_t d = FindBelow(b, c, code, ok)) return d;
  }
  return 0;
}

std::size_t TopSection(const Bytes& b, int code) {
  for (std::size_t at : Top(b))
    if (Code(b, at) == code) return at;
  return 0;
}

// Inserts `what` at `pos` inside the section at `parent`, lengthening it and every section
// that holds it.
void Insert(Bytes& b, std::size_t parent, std::size_t pos, const Bytes& what) {
  std::function<void(std::size_t, std::size_t)> grow = [&](std::size_t from, std::size_t to) {
    for (std::size_t at : SectionsIn(b, from, to)) {
      const std::size_t end = at + Len(b, at);
      if (parent >= at && parent < end) {
        grow(at + 8, end);
        std::uint32_t len = Len(b, at) + static_cast<std::uint32_t>(what.size());
        for (int i = 0; i < 4; ++i) b[at + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (8 * i));
      }
    }
  };
  grow(TConfig::kDataStart, b.size());
  b.insert(b.begin() + static_cast<long>(pos), what.begin(), what.end());
}

// Sets the one-byte entry `key` among the section's own entries.
bool SetByte(Bytes& b, std::size_t at, int key, std::uint8_t v) {
  for (std::size_t p = at + 8; p + 8 < at + Len(b, at) && b[p] == 0xF2 && b[p + 1] == 0xFF; p += Len(b, p))
    if ((b[p + 2] | (b[p + 3] << 8)) == key && Len(b, p) == 9) {
      b[p + 8] = v;
      return true;
    }
  return false;
}

// Replaces the value of entry `key` among the section's own entries (same size).
bool SetEntry(Bytes& b, std::size_t at, int key, const Bytes& v) {
  for (std::size_t p = at + 8; p + 8 < at + Len(b, at) && b[p] == 0xF2 && b[p + 1] == 0xFF; p += Len(b, p))
    if ((b[p + 2] | (b[p + 3] << 8)) == key && Len(b, p) == v.size() + 8) {
      std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(p + 8));
      return true;
    }
  return false;
}

// Puts an entry first among the section's own entries (readers take the first of a key).
void PutFirst(Bytes& b, std::size_t at, int key, const Bytes& v) {
  TBytes e;
  e.Ent(static_cast<std::uint16_t>(key), v);
  Insert(b, at, at + 8, e.b);
}

// A section of a code nothing reads, holding a ТС source table of two named rows.
Bytes Foreign() {
  TBytes r;
  r.Sec(4242).Ent(48, {1}).Ent(1, {7}).Ent(900, {1, 2, 3});
  SourceTable(r, 211, {"Чужой.А", "Чужой.Б"});
  r.End();
  return r.b;
}

// The image without the processor's section (the item each case edits).
Bytes WithoutProcessor(const Bytes& b) {
  Bytes out = b;
  std::size_t at = Top(b).at(0);
  out.erase(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + Len(b, at)));
  return out;
}

std::vector<std::string> StorageNames(TDocument& d) {
  std::vector<std::string> out;
  for (int t = 1; t <= 6; ++t)
    for (int i = 0; i < d.Storage().List(t).Count(); ++i) out.push_back(d.Storage().List(t).At(i)->Name());
  return out;
}

class KeptParts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("t32kept." + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string cfg = (dir_ / "sample.cfg").string();
    ASSERT_EQ(t32::test::RunCli("new --sample '" + cfg + "'").exit, 0);
    TDocument d(nullptr, &PortsFactory());
    ASSERT_TRUE(OpenConfigFile(d, cfg, nullptr));
    // The sample has no IEC 103 and no IEC 61850 port: two devices each.
    auto add = [&](int code) {
      TNode* n = d.Tree().Add(d.ProcNode(), d.Factory().Make(code, TItemPlace::Port));
      n->Item()->number = static_cast<std::uint8_t>(d.ProcNode()->ChildCount() - 1);
      n->Item()->UpdateNode();
      return n->Item();
    };
    auto* p103 = static_cast<TPort103*>(add(115));
    p103->AppendNewDevice<TRTU103>();
    p103->AppendNewDevice<TRTU103>()->number = 2;
    auto* p61850 = static_cast<TPort61850*>(add(126));
    p61850->AddDevice();
    p61850->AddDevice();
    d.AfterEdit();
    d.extendedFormat = true;
    base_ = new Bytes(Written(d));
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
    fs::remove_all(dir_);
  }

  // Reads `img`, checks the one message and its parts, edits the processor, writes; the image
  // comes back as read but for the processor; `check` of a saved file exits 1 naming the parts.
  void RoundTrip(const Bytes& img, const std::vector<std::string>& says, std::size_t notes,
                 const std::function<void(TDocument&)>& inspect = {}) {
    TRecordedMessages msgs;
    TDocument d(&msgs, &PortsFactory());
    d.extendedFormat = true;
    ASSERT_TRUE(d.Config().SetImage(img));
    d.ReadRecords(false);
    ASSERT_EQ(msgs.errors.size(), 1u) << (msgs.errors.empty() ? "" : msgs.errors[0]);
    EXPECT_TRUE(OneMessageSaying(msgs.errors, kKeptSectionsMessage, says)) << msgs.errors[0];
    EXPECT_EQ(d.LoadNotes().size(), notes) << msgs.errors[0];
    if (inspect) inspect(d);
    d.Proc()->place = "Правка";
    const Bytes out = Written(d);
    EXPECT_TRUE(WithoutProcessor(out) == WithoutProcessor(img)) << msgs.errors[0];
    const std::string file = (dir_ / "case.cfg").string();
    ASSERT_TRUE(SaveConfigFile(d, file, TCpu::Cpu927));
    t32::test::TRun run = t32::test::RunCli("check '" + file + "'");
    EXPECT_EQ(run.exit, 1) << run.output;
    for (const std::string& s : says) EXPECT_NE(run.output.find(s), std::string::npos) << s << "\n" << run.output;
  }

  static fs::path dir_;
  static Bytes* base_;
};
fs::path KeptParts::dir_;
Bytes* KeptParts::base_ = nullptr;

TEST_F(KeptParts, TheSampleReadsAndWritesUnchanged) {
  TRecordedMessages msgs;
  TDocument d(&msgs, &PortsFactory());
  d.extendedFormat = true;
  ASSERT_TRUE(d.Config().SetImage(*base_));
  d.ReadRecords(false);
  EXPECT_TRUE(msgs.errors.empty());
  EXPECT_TRUE(Written(d) == *base_);
}

TEST_F(KeptParts, AForeignSectionAmongDevicesStaysInItsPlaceUncounted) {
  // KP, IEC 103, meter, Modbus RTU and TCP, SNMP, IEC 104, IEC 61850 ports, the IP port, UNIO.
  const int cases[] = {112, 115, 106, 102, 129, 134, 128, 126, 100, 125};
  TDocument ref(nullptr, &PortsFactory());
  ref.extendedFormat = true;
  ASSERT_TRUE(ref.Config().SetImage(*base_));
  ref.ReadRecords(false);
  const std::vector<std::string> names = StorageNames(ref);
  for (int code : cases) {
    SCOPED_TRACE(code);
    Bytes img = *base_;
    const std::size_t port = TopSection(img, code);
    ASSERT_NE(port, 0u);
    TNode* was = nullptr;
    for (int i = 0; i < ref.ProcNode()->ChildCount(); ++i)
      if (ref.ProcNode()->Child(i)->Item()->SectionCode() == code) was = ref.ProcNode()->Child(i);
    ASSERT_NE(was, nullptr);
    // Behind the first device (the link-status table comes before them).
    std::size_t device = 0;
    for (std::size_t c : Children(img, port))
      if (Code(img, c) != 211) {
        device = c;
        break;
      }
    ASSERT_NE(device, 0u);
    Insert(img, port, device + Len(img, device), Foreign());
    RoundTrip(img, {was->caption + " / Раздел 4242", "раздел кода 4242"}, 1, [&](TDocument& d) {
      // Neither a device nor a status row: the storage is the sample's.
      EXPECT_EQ(StorageNames(d), names);
      TNode* p = nullptr;
      for (int i = 0; i < d.ProcNode()->ChildCount(); ++i)
        if (d.ProcNode()->Child(i)->Item()->SectionCode() == code) p = d.ProcNode()->Child(i);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p->ChildCount(), was->ChildCount() + 1);
      if (auto* pp = dynamic_cast<TPollingPort*>(p->Item())) {
        EXPECT_EQ(pp->DeviceCountNow(), static_cast<TPollingPort*>(was->Item())->DeviceCountNow());
      }
      if (code == 100) {
        EXPECT_EQ(d.PortIP()->Workstations().size(), ref.PortIP()->Workstations().size());
      }
    });
  }
}

// A logic element of a newer layout, or one whose key 48 runs past its own section (a damaged
// entry: what stands behind it cannot be read as entries), is kept with everything in it.
// Inside a device, among its signal tables: a section of another code, and a second copy of
// a table, each stay in their place.
TEST_F(KeptParts, AForeignSectionAmongADevicesTablesStaysInItsPlace) {
  // KP, IEC 103, meter, Modbus RTU and TCP, SNMP, IEC 104 and IEC 61850 devices, a UNIO module,
  // a workstation under the IP port (all inside their port); the control-station, IEC 104
  // output, МКТ-3 and automation ports (their own tables), the ТС-2 port (among its records:
  // a copy of its first record leaves its last one past the count).
  const int ports[] = {112, 115, 106, 102, 129, 134, 128, 126, 125, 100, -101, -103, -119, -117, -132};
  TDocument ref(nullptr, &PortsFactory());
  ref.extendedFormat = true;
  ASSERT_TRUE(ref.Config().SetImage(*base_));
  ref.ReadRecords(false);
  const std::vector<std::string> names = StorageNames(ref);
  for (int code : ports)
    for (bool foreign : {true, false}) {
      SCOPED_TRACE(std::to_string(code) + (foreign ? " foreign" : " second table"));
      Bytes img = *base_;
      const std::size_t port = TopSection(img, std::abs(code));
      ASSERT_NE(port, 0u);
      std::size_t device = code < 0 ? port : 0;
      for (std::size_t c : Children(img, port))
        if (!device && Code(img, c) != 211) {
          device = c;
          break;
        }
      ASSERT_NE(device, 0u);
      // Behind the device's first table (at its end when it has none).
      const std::vector<std::size_t> tables = Children(img, device);
      if (tables.empty() && !foreign) continue;
      const std::size_t first = tables.empty() ? 0 : tables[0];
      const Bytes what = foreign ? Foreign()
                                 : Bytes(img.begin() + static_cast<long>(first),
                                         img.begin() + static_cast<long>(first + Len(img, first)));
      const std::string says = foreign                   ? (code == -132 ? "раздел кода 4242 не является записью порта"
                                                                          : "раздел кода 4242 не является таблицей сигналов")
                               : Code(img, first) == 230 ? "запись сверх числа"
                                                         : "таблица кода " + std::to_string(Code(img, first));
      Insert(img, device, tables.empty() ? device + Len(img, device) : first + Len(img, first), what);
      RoundTrip(img, {code == -132 ? says : "Раздел " + std::to_string(Code(what, 0)), says}, 1,
                [&](TDocument& d) { EXPECT_EQ(StorageNames(d), names); });
    }
}

TEST_F(KeptParts, LogicElementsOfANewerLayoutOrDamagedStayByteForByte) {
  struct Case {
    const char* what;
    int code;
    bool damaged;
    const char* says;
  };
  const Case cases[] = {{"port", 131, false, "Новая версия"},
                        {"task", 228, false, "Новая версия TaskLD"},
                        {"line", 226, false, "Новая версия LineLD"},
                        {"shunt", 227, false, "Новая версия StackLD"},
                        {"contact", 225, false, "Новая версия LD"},
                        {"ТС-2 record", 230, false, "Новая версия TS2"},
                        {"damaged port", 131, true, "повреждена запись раздела"},
                        {"damaged task", 228, true, "Повреждена запись раздела TaskLD"},
                        {"damaged line", 226, true, "Повреждена запись раздела LineLD"},
                        {"damaged shunt", 227, true, "Повреждена запись раздела StackLD"},
                        {"damaged contact", 225, true, "Повреждена запись раздела LD"},
                        {"damaged ТС-2 record", 230, true, "Повреждена запись раздела TS2"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes img = *base_;
    std::size_t at = 0;
    if (k.code == 131) {
      at = TopSection(img, 131);
    } else if (k.code == 230) {
      at = FindBelow(img, TopSection(img, 132), 230);
    } else if (k.code == 225) {
      // A contact: a 225 inside a line, not a task's coil.
      std::size_t line = FindBelow(img, TopSection(img, 131), 226);
      ASSERT_NE(line, 0u);
      at = FindBelow(img, line, 225);
    } else {
      at = FindBelow(img, TopSection(img, 131), k.code);
    }
    ASSERT_NE(at, 0u);
    if (k.damaged) {
      // Key 48 is the first entry; its length reaches past the section, not past the image.
      ASSERT_EQ(Code(img, at + 8), 48);
      ASSERT_LT(at + Len(img, at) + 64, img.size());
      const std::uint32_t len = Len(img, at) + 64;
      for (int i = 0; i < 4; ++i) img[at + 8 + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (8 * i));
    } else {
      ASSERT_TRUE(SetByte(img, at, 48, 2));
    }
    RoundTrip(img, {k.says}, 1);
  }
}

TEST_F(KeptParts, AStationWithAnUnknownProtocolKeepsItsTablesAndBytes) {
  Bytes img = *base_;
  std::size_t kp = FindBelow(img, TopSection(img, 112), 206);
  ASSERT_TRUE(SetByte(img, kp, 27, 7));
  TDocument ref(nullptr, &PortsFactory());
  ref.extendedFormat = true;
  ASSERT_TRUE(ref.Config().SetImage(*base_));
  ref.ReadRecords(false);
  RoundTrip(img, {"5_КП: код протокола 7 не известен"}, 1, [&](TDocument& d) {
    EXPECT_EQ(StorageNames(d), StorageNames(ref));
    for (int i = 0; i < d.ProcNode()->ChildCount(); ++i)
      if (auto* port = dynamic_cast<TPortKP*>(d.ProcNode()->Child(i)->Item())) {
        auto* k = static_cast<TKP*>(port->Devices().at(0));
        EXPECT_TRUE(k->ReadOnly());
        EXPECT_EQ(k->number, 5);
        ASSERT_NE(k->Table(kSigTS), nullptr);
        EXPECT_TRUE(k->Table(kSigTS)->ReadOnly());
        // A rebuild (the port renumbered, say) leaves the kept tables as they are.
        const int rows = k->Table(kSigTS)->Count();
        k->UpdateStatusTable();
        EXPECT_EQ(k->Table(kSigTS)->Count(), rows);
      }
  });
}

TEST_F(KeptParts, AnIec104StationThatCannotBeReadKeepsNumberTablesAndBytes) {
  Bytes img = *base_;
  std::size_t dev = FindBelow(img, TopSection(img, 128), 224);
  ASSERT_NE(dev, 0u);
  // Key 102: the station block. Its first object's kind becomes one nothing knows.
  std::size_t p = dev + 8, block = 0, size = 0;
  for (; p < dev + Len(img, dev) && img[p] == 0xF2; p += Len(img, p))
    if ((img[p + 2] | (img[p + 3] << 8)) == 102) block = p + 8, size = Len(img, p) - 8;
  ASSERT_NE(block, 0u);
  bool made = false;
  for (std::size_t i = block; i + 4 <= block + size && !made; ++i) {
    const std::int32_t kind = img[i] | (img[i + 1] << 8) | (img[i + 2] << 16) | (img[i + 3] << 24);
    if (kind < kKindTS || kind > kKindTS + 20) continue;
    Bytes trial(img.begin() + static_cast<long>(block), img.begin() + static_cast<long>(block + size));
    trial[i - block] = 0x39;  // 1001.. becomes 825..: no such kind
    trial[i - block + 1] = 0x03;
    TRTU104 probe;
    std::string error;
    if (!probe.ReadStation(trial, &error) && error.find("неизвестный тип объекта") != std::string::npos) {
      std::copy(trial.begin(), trial.end(), img.begin() + static_cast<long>(block));
      made = true;
    }
  }
  ASSERT_TRUE(made);
  TDocument ref(nullptr, &PortsFactory());
  ref.extendedFormat = true;
  ASSERT_TRUE(ref.Config().SetImage(*base_));
  ref.ReadRecords(false);
  RoundTrip(img, {"11_RTU: параметры станции не читаются", "номер устройства, его таблицы сигналов"}, 1,
            [&](TDocument& d) {
              EXPECT_EQ(StorageNames(d), StorageNames(ref));
              for (int i = 0; i < d.ProcNode()->ChildCount(); ++i)
                if (auto* port = dynamic_cast<TPortRTU104*>(d.ProcNode()->Child(i)->Item())) {
                  auto* dv = static_cast<TRTU104*>(port->Devices().at(0));
                  EXPECT_TRUE(dv->StationDamaged());
                  EXPECT_TRUE(dv->ReadOnly());
                  EXPECT_EQ(dv->number, 11);
                }
            });
}

TEST_F(KeptParts, SectionsPastTheProcessorsCountsStayInPlace) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const char* says;
  };
  const Case cases[] = {
      {"port count 5", [](Bytes& b) { SetByte(b, Top(b).at(0), 3, 5); }, "раздел после последнего из 5 портов"},
      {"port count 2", [](Bytes& b) { SetByte(b, Top(b).at(0), 3, 2); }, "раздел после последнего из 2 портов"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes img = *base_;
    k.spoil(img);
    TRecordedMessages msgs;
    TDocument d(&msgs, &PortsFactory());
    d.extendedFormat = true;
    ASSERT_TRUE(d.Config().SetImage(img));
    d.ReadRecords(false);
    ASSERT_EQ(msgs.errors.size(), 1u) << msgs.errors.front();
    EXPECT_NE(msgs.errors[0].find(k.says), std::string::npos) << msgs.errors[0];
    EXPECT_GT(d.LoadNotes().size(), 1u);
    // Untouched, the image comes back whole: the counts as they stood, every section in place.
    EXPECT_TRUE(Written(d) == img);
    // An edit elsewhere changes only that.
    d.Proc()->place = "Правка";
    EXPECT_TRUE(WithoutProcessor(Written(d)) == WithoutProcessor(img));
    const std::string file = (dir_ / "count.cfg").string();
    ASSERT_TRUE(SaveConfigFile(d, file, TCpu::Cpu927));
    EXPECT_EQ(t32::test::RunCli("check '" + file + "'").exit, 1);
  }
}

TEST_F(KeptParts, ADamagedProcessorEntryLosesNothingBehindIt) {
  Bytes img = *base_;
  const std::size_t proc = Top(img).at(0);
  // The head of the entry behind key 48 no longer reads as a record.
  const std::size_t second = proc + 8 + Len(img, proc + 8);
  img[second] = 0x00;
  TRecordedMessages msgs;
  TDocument d(&msgs, &PortsFactory());
  d.extendedFormat = true;
  ASSERT_TRUE(d.Config().SetImage(img));
  d.ReadRecords(false);
  ASSERT_EQ(msgs.errors.size(), 1u);
  EXPECT_NE(msgs.errors[0].find("Процессор: повреждена запись раздела"), std::string::npos) << msgs.errors[0];
  EXPECT_TRUE(d.Proc()->ReadOnly());
  EXPECT_TRUE(Written(d) == img);
}

// Keys an item does not read come back behind the key they followed; the item stays editable.
TEST_F(KeptParts, UnknownKeysComeBackBehindTheKeyTheyFollowed) {
  struct Case {
    const char* what;
    std::function<std::size_t(const Bytes&)> find;
  };
  const Case cases[] = {
      {"KP station", [](const Bytes& b) { return FindBelow(b, TopSection(b, 112), 206); }},
      {"Modbus device", [](const Bytes& b) { return FindBelow(b, TopSection(b, 102), 202); }},
      {"KP port", [](const Bytes& b) { return TopSection(b, 112); }},
      {"ТС table of a board", [](const Bytes& b) { return FindBelow(b, TopSection(b, 4), 211); }},
      {"IP port", [](const Bytes& b) { return TopSection(b, 100); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes img = *base_;
    const std::size_t at = k.find(img);
    ASSERT_NE(at, 0u);
    TBytes e;
    e.Ent(777, {1, 2, 3}).Ent(778, {4});
    Insert(img, at, at + 8 + Len(img, at + 8), e.b);  // behind key 48
    TRecordedMessages msgs;
    TDocument d(&msgs, &PortsFactory());
    d.extendedFormat = true;
    ASSERT_TRUE(d.Config().SetImage(img));
    d.ReadRecords(false);
    EXPECT_TRUE(msgs.errors.empty()) << msgs.errors.front();
    d.Proc()->place = "Правка";
    EXPECT_TRUE(WithoutProcessor(Written(d)) == WithoutProcessor(img));
  }
}

// Odd values the reader changes are said in the same one message, naming the item; what it
// keeps (an unknown module mode, elements past a line's count) comes back byte for byte.
TEST_F(KeptParts, OddValuesAreSaidOnceAfterReading) {
  struct Case {
    const char* what;
    std::function<bool(Bytes&)> spoil;
    const char* head;
    const char* says;
    bool whole;  // written back byte for byte
  };
  const Case cases[] = {
      {"Modbus password of 6 characters",
       [](Bytes& b) {
         PutFirst(b, FindBelow(b, TopSection(b, 102), 202), 59, NameField("abcdef"));
         return true;
       },
       kChangedOnReadMessage, "1_RTU: пароль длиннее 4 символов", false},
      {"600 system log codes",
       [](Bytes& b) {
         const std::size_t dev = FindBelow(b, TopSection(b, 102), 202);
         PutFirst(b, dev, 87, Bytes(1200, 1));
         PutFirst(b, dev, 86, Le16(600));
         return true;
       },
       kChangedOnReadMessage, "кодов событий системного журнала больше 512: оставлены первые 512, не прочитано 88",
       false},
      {"automation count above its table",
       [](Bytes& b) { return SetEntry(b, TopSection(b, 117), 15, Le32(2)); }, kChangedOnReadMessage,
       "Порт Автоматики: в порту записано имён ТУ: 2, а в таблице 1", false},
      {"automation count 0 before its table",
       [](Bytes& b) { return SetEntry(b, TopSection(b, 117), 15, Le32(0)); }, kKeptSectionsMessage,
       "Порт Автоматики / Раздел 212 (", true},
      {"output row naming no signal",
       [](Bytes& b) {
         const std::size_t table = FindBelow(b, FindBelow(b, TopSection(b, 100), 202), 211);
         for (std::size_t p = table + 8; p < table + Len(b, table) && b[p] == 0xF2; p += Len(b, p))
           if ((b[p + 2] | (b[p + 3] << 8)) == 1 && Len(b, p) >= 10) {
             b[p + 8] = 0x0F;
             b[p + 9] = 0x27;  // 9999
             return true;
           }
         return false;
       },
       kChangedOnReadMessage, "номер 9999); они будут записаны пустыми", false},
      {"UNIO module mode 5",
       [](Bytes& b) { return SetByte(b, FindBelow(b, TopSection(b, 125), 221), 8, 5); }, kKeptSectionsMessage,
       "1_МДС-24: режим 5 не из списка", true},
      {"logic line counting fewer elements",
       [](Bytes& b) {
         const std::size_t line = FindBelow(b, TopSection(b, 131), 226);
         return SetEntry(b, line, 20, Le16(1));
       },
       kKeptSectionsMessage, "в линии записано элементов: 1, за ними ещё", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes img = *base_;
    ASSERT_TRUE(k.spoil(img));
    TRecordedMessages msgs;
    TDocument d(&msgs, &PortsFactory());
    d.extendedFormat = true;
    ASSERT_TRUE(d.Config().SetImage(img));
    d.ReadRecords(false);
    EXPECT_TRUE(OneMessageSaying(msgs.errors, k.head, {k.says})) << (msgs.errors.empty() ? "" : msgs.errors[0]);
    EXPECT_EQ(d.LoadNotes().size(), 1u);
    if (k.whole) {
      EXPECT_TRUE(Written(d) == img);
    }
  }
}

}  // namespace
#endif
