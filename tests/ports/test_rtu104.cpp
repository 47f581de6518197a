// The IEC 104 polling port: hand-made sections 128/224 byte by byte, the signals a device builds
// from the ticked objects of its station (kinds, names, table order, long names, the row
// limit), save and reopen, duplication, damaged stations kept as they stood, a station past
// 1 MiB that stops the save, the JSON form of the station and a station from a workstation's
// export.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "iec104/station.h"
#include "iec104/station_xml.h"
#include "model/controller.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/port_ip.h"
#include "model/rawsection.h"
#include "ports/image_sections.h"
#include "ports/port_menu.h"
#include "ports/port_pc.h"
#include "ports/port_rtu104.h"
#include "ports/register.h"
#include "project/cfgfile.h"
#include "project/json.h"
#include "project/station_json.h"

#include <nlohmann/json.hpp>

using namespace t32;
using namespace t32test;

namespace {
namespace fs = std::filesystem;

// Reads a whole file as raw bytes, so saved configurations can be compared exactly. A file that
// cannot be opened comes back as an empty string rather than failing the test here.
std::string FileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Collects each row's current Name() in table order, so renames made by a test show up. A null
// table gives an empty list, which lets a missing table be compared against an empty vector.
std::vector<std::string> Names(const TParams* t) {
  std::vector<std::string> out;
  for (int i = 0; t && i < t->Count(); ++i) out.push_back(t->At(i)->Name());
  return out;
}
// Lists the kinds of the device's signal tables in tree order and skips children that are not
// tables. The tests use it to check both which tables exist and where each one stands.
std::vector<int> ChildKinds(const TItem* dev) {
  std::vector<int> out;
  for (TItem* c : dev->ChildItems())
    if (auto* t = dynamic_cast<TParams*>(c)) out.push_back(t->Type());
  return out;
}

// The station takes ownership of the group and files it under parent, which is the station itself
// for a top-level group. The returned pointer belongs to the station and stays valid only while
// the station keeps the group.
TGroup* AddGroup(TWS_104& st, TConfigItem& parent, const std::string& name, std::int32_t kind) {
  auto g = std::make_unique<TGroup>();
  g->name = name;
  g->record.kind = kind;
  return st.AppendGroup(parent, std::move(g));
}
// The object is created for its group's kind. Later code relies on this when it casts objects to
// kind-specific item classes. Only ticked objects are expected to give signal rows.
TPProcItem* AddObject(TGroup& g, const std::string& name, bool ticked = true) {
  auto o = CreateObject(g.record.kind, name);
  o->tick = ticked ? 1 : 0;
  return g.AddObject(std::move(o));
}

// Station of the first device: 10.0.0.7, "Подстанция", a ТС group with Q1.ready ticked twice
// (one path twice), an unticked object, a ТИ group.
std::vector<std::uint8_t> StationA() {
  TWS_104 st;
  st.name = "Подстанция";
  st.main.remoteIp = {10, 0, 0, 7};
  // Common address 12 is checked once after the fixture is read and again in the station's JSON
  // form.
  st.settings.commonAddress = 12;
  TGroup* in = AddGroup(st, st, "Входы", kKindTS);
  AddObject(*in, "Q1.ready");
  // The repeated name does not collide: the second object's signal takes the _повтор1 suffix, as
  // the first test expects.
  AddObject(*in, "Q1.ready");
  // Q2 is third in its group and unticked, so it gives no ТС row. The JSON tests reach it as
  // objects[2] and later tick it there.
  AddObject(*in, "Q2", false);
  TGroup* ti = AddGroup(st, st, "Изм", kKindTI);
  AddObject(*ti, "U");
  return st.Serialise();
}
// A station with no groups, so its device reads back with only the МТС and ТР tables, like a
// device whose station has no ticked objects.
std::vector<std::uint8_t> StationB() {
  TWS_104 st;
  st.name = "Резерв";
  st.main.remoteIp = {192, 168, 1, 8};
  return st.Serialise();
}

// Writes one signal table section. It holds the row count under countKey as 16-bit little-endian,
// then every name field back to back under key 41. Tables of code 211 add one zero byte per row
// under key 78, and ТИ tables add one under key 46. In Fixture, 211 carries the ТС rows, 213 the
// ТИ row, 215 the poll row and 219 the link-status row, matching what the first test reads back.
void NamedTable(TBytes& r, int code, int countKey, const std::vector<std::string>& names, bool ti = false) {
  std::vector<std::uint8_t> field;
  for (const auto& n : names) {
    auto f = NameField(n);
    field.insert(field.end(), f.begin(), f.end());
  }
  r.Sec(static_cast<std::uint16_t>(code)).Ent(48, {1}).Ent(static_cast<std::uint16_t>(countKey),
                                                             Le16(static_cast<std::uint16_t>(names.size())));
  r.Ent(41, field);
  if (code == 211) r.Ent(78, std::vector<std::uint8_t>(names.size(), 0));
  if (ti) r.Ent(46, std::vector<std::uint8_t>(names.size(), 0));
  r.End();
}

// Opens a device section and leaves it open, so the caller appends the device's tables and then
// calls End. Entry 60 gives the station's byte count and entry 102 the station bytes. The
// damaged-station tests break exactly this agreement on purpose.
void Device(TBytes& r, const std::vector<std::uint8_t>& station) {
  r.Sec(224).Ent(48, {1}).Ent(60, Le32(static_cast<std::uint32_t>(station.size()))).Ent(102, station);
}

// Processor, IP port, then the IEC 104 port with the two devices written from the key tables.
TBytes Fixture() {
  TBytes r = ProcessorAndIp(2);
  // Key 1 holds the port number, read back as 1. Key 20 matches the number of device sections that
  // follow in every hand-made port here, two in this case.
  r.Sec(128).Ent(48, {1}).Ent(1, {1}).Ent(72, {1}).Ent(20, {2});
  // The port's link table holds one row per device, each ending with that device's place.
  SourceTable(r, 211, {"1_Порт.связь_7_RTU_Подстанция", "1_Порт.связь_8_RTU_Резерв"});
  Device(r, StationA());
  // These two ТС rows belong to the two ticked Q1.ready objects; the unticked Q2 has no row.
  NamedTable(r, 211, 13, {"1_Порт.7_RTU.Входы_Q1_ready", "1_Порт.7_RTU.Входы_Q1_ready_повтор1"});
  NamedTable(r, 213, 14, {"1_Порт.7_RTU.Изм_U"}, true);
  NamedTable(r, 215, 74, {"1_Порт.7_RTU.опрос"});
  NamedTable(r, 219, 99, {"1_Порт.7_RTU.состояние связи"});
  // Closes device A. The next End closes device B, and the last End closes the port section.
  r.End();
  Device(r, StationB());
  NamedTable(r, 215, 74, {"1_Порт.8_RTU.опрос"});
  NamedTable(r, 219, 99, {"1_Порт.8_RTU.состояние связи"});
  r.End();
  r.End();
  return r;
}

// msgs is declared before d, so it is constructed first and is still alive whenever the document
// reports a message through it.
struct TDoc104 {
  TRecordedMessages msgs;
  TDocument d{&msgs, &PortsFactory()};
  // Looks at the processor node's child at the given index, the second child by default. The cast
  // yields null if the item there is not an IEC 104 port.
  TPortRTU104* Port(int child = 1) { return dynamic_cast<TPortRTU104*>(d.ProcNode()->Child(child)->Item()); }
  // Each call adds one more port through the menu entry for code 128.
  TPortRTU104* Add() { return dynamic_cast<TPortRTU104*>(AddPortFromMenu(d, 128)->Item()); }
};

}  // namespace

TEST(Rtu104, HandMadeSectionReadsIntoTreeAndWritesBackIdentical) {
  TBytes r = Fixture();
  TDoc104 t;
  ASSERT_TRUE(Read(t.d, r));
  TPortRTU104* p = t.Port();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->number, 1);
  auto devs = p->Devices();
  ASSERT_EQ(devs.size(), 2u);
  // Devices come back in the order of their sections: A first, then B.
  auto* a = dynamic_cast<TRTU104*>(devs[0]);
  auto* b = dynamic_cast<TRTU104*>(devs[1]);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Caption(), "7_RTU");
  EXPECT_EQ(a->place, "Подстанция");
  EXPECT_EQ(a->Station().settings.commonAddress, 12);
  EXPECT_EQ(b->Caption(), "8_RTU");
  // Fixture writes the poll table (215) before the link-status table (219), yet the tree holds МТС
  // before ТР. Reading therefore arranges tables by kind, and the byte-identical write below
  // proves that the original section order is restored on output.
  EXPECT_EQ(ChildKinds(a), (std::vector<int>{kSigTS, kSigTI, kSigMTS, kSigTR}));
  EXPECT_EQ(ChildKinds(b), (std::vector<int>{kSigMTS, kSigTR}));
  EXPECT_EQ(Names(a->Table(kSigTS)),
            (std::vector<std::string>{"1_Порт.7_RTU.Входы_Q1_ready", "1_Порт.7_RTU.Входы_Q1_ready_повтор1"}));
  // Read ТИ rows carry a value width of 4.
  EXPECT_EQ(a->Table(kSigTI)->At(0)->valueWidth, 4);
  EXPECT_EQ(Names(p->LinkTable()), (std::vector<std::string>{"1_Порт.связь_7_RTU_Подстанция", "1_Порт.связь_8_RTU_Резерв"}));
  EXPECT_EQ(a->node->image, 28);
  EXPECT_EQ(p->node->image, 2);
  // gtest builds the streamed text only when the check fails, so front() is reached only when the
  // list has an entry.
  EXPECT_TRUE(t.msgs.errors.empty()) << t.msgs.errors.front();

  auto img = Written(t.d);
  // The whole port section must come back byte for byte, including the unticked object and the
  // repeated path.
  EXPECT_EQ(SectionBytes(img, 128), SectionBytes(r.Image(), 128));
}

TEST(Rtu104, NewDeviceSignalsOrderAndRenaming) {
  TDoc104 t;
  TPortRTU104* p = t.Add();
  ASSERT_TRUE(p);
  // A port added from the menu starts with netMask 1 and bound to the processor.
  EXPECT_EQ(p->netMask, 1);
  EXPECT_TRUE(p->BoundToProcessor());
  // Adds one device at the default address, whose last octet is 0, so it becomes 0_RTU.
  p->AddChildren(0);
  auto* dev = dynamic_cast<TRTU104*>(p->Devices().at(0));
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->Caption(), "0_RTU");
  // Even with no objects, the new device has the link-status and poll tables, each with one row.
  EXPECT_EQ(ChildKinds(dev), (std::vector<int>{kSigMTS, kSigTR}));
  EXPECT_EQ(Names(dev->Table(kSigMTS)), (std::vector<std::string>{"1_Порт.0_RTU.состояние связи"}));
  EXPECT_EQ(Names(dev->Table(kSigTR)), (std::vector<std::string>{"1_Порт.0_RTU.опрос"}));
  EXPECT_EQ(dev->node->image, 28);
  ASSERT_TRUE(p->LinkTable());

  TWS_104& st = dev->Station();
  TGroup* in = AddGroup(st, st, "Входы", kKindTS);
  AddObject(*in, "Q1.ready");
  AddObject(*in, "Q1.ready");
  TGroup* cmd = AddGroup(st, st, "Ком", kKindTU1);
  AddObject(*cmd, "Вкл");
  TGroup* cnt = AddGroup(st, st, "Сч", kKindCounter);
  AddObject(*cnt, "W");
  TGroup* files = AddGroup(st, st, "Ф", kKindFile);
  AddObject(*files, "f");  // no signal
  // The asserts below run after StationEdited, the call that brings the tables in line with the
  // edited station.
  dev->StationEdited();
  // Table order follows kind, not the order the groups were added. The counter group, added after
  // the commands, appears as ТИИ after МТС, and the file group adds no table.
  EXPECT_EQ(ChildKinds(dev), (std::vector<int>{kSigTS, kSigTU, kSigMTS, kSigTII, kSigTR}));
  EXPECT_EQ(Names(dev->Table(kSigTS)),
            (std::vector<std::string>{"1_Порт.0_RTU.Входы_Q1_ready", "1_Порт.0_RTU.Входы_Q1_ready_повтор1"}));

  // Untick the commands: the table goes; tick again: it comes back in its place.
  st.TickRows(*cmd, {0}, false);
  // Unticking the only command removes the ТУ table altogether rather than leaving it empty.
  dev->StationEdited();
  EXPECT_EQ(ChildKinds(dev), (std::vector<int>{kSigTS, kSigMTS, kSigTII, kSigTR}));
  // TickRows takes row indexes within the group; {0} is the single command.
  st.TickRows(*cmd, {0}, true);
  dev->StationEdited();
  EXPECT_EQ(ChildKinds(dev), (std::vector<int>{kSigTS, kSigTU, kSigMTS, kSigTII, kSigTR}));

  // The last octet names the device and every signal; the link row follows.
  dev->SetIp(0xC0A80119);
  dev->StationEdited();
  EXPECT_EQ(dev->Caption(), "25_RTU");
  EXPECT_EQ(Names(dev->Table(kSigTU)), (std::vector<std::string>{"1_Порт.25_RTU.Ком_Вкл"}));
  EXPECT_EQ(Names(p->LinkTable()), (std::vector<std::string>{"1_Порт.связь_25_RTU"}));

  // A renamed port renames the devices' signals.
  p->SetPortNumber(3);
  // The port rename takes effect without another StationEdited call, as the counter row's new
  // prefix shows.
  EXPECT_EQ(Names(dev->Table(kSigTII)), (std::vector<std::string>{"3_Порт.25_RTU.Сч_W"}));
}

TEST(Rtu104, LongPathsStayApartAndKeepTheirGains) {
  TDoc104 t;
  TPortRTU104* p = t.Add();
  p->AddChildren(0);
  auto* dev = dynamic_cast<TRTU104*>(p->Devices().at(0));
  TWS_104& st = dev->Station();
  // A 60-character group name makes both generated names long. The checks below require them to
  // stay distinct and within 128 bytes.
  TGroup* g = AddGroup(st, st, std::string(60, 'G'), kKindTI);
  AddObject(*g, "first");
  AddObject(*g, "second");
  dev->StationEdited();
  TParams* ti = dev->Table(kSigTI);
  ASSERT_EQ(ti->Count(), 2);
  auto names = Names(ti);
  EXPECT_NE(names[0], names[1]);
  // size() counts bytes, and the Cyrillic in "Порт" takes two bytes per character in UTF-8.
  for (auto& n : names) EXPECT_LE(n.size(), 64u * 2) << n;
  ti->At(1)->gain = 2.5f;
  ti->At(1)->SetName("1_Порт.0_RTU.Напряжение");
  // Three rebuilds in a row must neither add rows nor reset the user's gain or name on row 1.
  for (int i = 0; i < 3; ++i) dev->StationEdited();
  ASSERT_EQ(ti->Count(), 2);
  EXPECT_EQ(Names(ti), (std::vector<std::string>{names[0], "1_Порт.0_RTU.Напряжение"}));
  EXPECT_EQ(ti->At(1)->gain, 2.5f);
}

TEST(Rtu104, RowLimitPerTableIsReportedAndStable) {
  TDoc104 t;
  TPortRTU104* p = t.Add();
  p->AddChildren(0);
  auto* dev = dynamic_cast<TRTU104*>(p->Devices().at(0));
  TWS_104& st = dev->Station();
  TGroup* g = AddGroup(st, st, "A", kKindTS);
  // Creates five more objects than a table may hold, all ticked.
  for (std::size_t i = 0; i < TRTU104::kMaxRows + 5; ++i) AddObject(*g, "s" + std::to_string(i));
  dev->StationEdited();
  // Only the first kMaxRows objects, in group order, become rows, so s0 stays first.
  ASSERT_EQ(dev->Table(kSigTS)->Count(), static_cast<int>(TRTU104::kMaxRows));
  const std::string said = "Таблица ТС устройства 0_RTU: в неё вошли первые 8192 объектов, не вошло 5";
  // The message gives the limit as 8192 and counts the five left out. It must appear exactly once
  // after the single rebuild.
  EXPECT_EQ(std::count(t.msgs.errors.begin(), t.msgs.errors.end(), said), 1);
  EXPECT_EQ(dev->Table(kSigTS)->At(0)->Name(), "1_Порт.0_RTU.A_s0");
}

TEST(Rtu104, SaveReopenAndDuplicate) {
  TDoc104 t;
  ASSERT_TRUE(Read(t.d, Fixture()));
  TPortRTU104* p = t.Port();
  auto* a = dynamic_cast<TRTU104*>(p->Devices().at(0));
  // These edits are made in the tables, not in the station, to show that a duplicate carries them
  // over.
  a->Table(kSigTI)->At(0)->gain = 3.0f;
  a->Table(kSigTI)->At(0)->offset = -1.0f;
  a->Table(kSigTS)->At(0)->SetName("Готов");
  // The copy is appended after device B, so it becomes the third device.
  p->DuplicateChild(a);
  ASSERT_EQ(p->Devices().size(), 3u);
  auto* c = dynamic_cast<TRTU104*>(p->Devices().at(2));
  // The two stations serialise to identical bytes, address included.
  EXPECT_EQ(c->Station().Serialise(), a->Station().Serialise());
  EXPECT_EQ(c->Table(kSigTI)->At(0)->gain, 3.0f);
  EXPECT_EQ(c->Table(kSigTI)->At(0)->offset, -1.0f);
  EXPECT_TRUE(p->OctetTaken(c, 7));  // the copy starts with the source's address

  auto first = Written(t.d);
  const std::string dump = t.d.Dump();
  TDoc104 u;
  // The written image is read into a fresh document. Both the dump text and a second write must
  // match, so nothing that was read is lost or reordered.
  ASSERT_TRUE(u.d.Config().SetImage(first));
  u.d.ReadRecords(false);
  EXPECT_EQ(u.d.Dump(), dump);
  EXPECT_EQ(Written(u.d), first);
  // The dump shows the station's fields as text.
  EXPECT_NE(dump.find("station:"), std::string::npos);
}

TEST(Rtu104, DamagedStationsKeepTheirBytes) {
  const auto good = StationA();
  auto broken = good;
  // Halving the bytes leaves a station that stops partway through.
  broken.resize(broken.size() / 2);
  struct Case {
    const char* what;
    std::uint32_t length;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"cut", static_cast<std::uint32_t>(broken.size()), broken},
      {"length past the bytes", static_cast<std::uint32_t>(good.size() + 1), good},
      {"length past 1 MiB", 1048577u, good},
  };
  // The third case's 1048577 is one byte over 1 MiB (1048576). That device is flagged damaged even
  // though its bytes are whole.
  for (const auto& k : cases) {
    TBytes r = ProcessorAndIp(2);
    // Key 20 is 1 here, matching the single device section.
    r.Sec(128).Ent(48, {1}).Ent(1, {1}).Ent(72, {1}).Ent(20, {1});
    SourceTable(r, 211, {"1_Порт.связь_0_RTU"});
    // The length entry carries the case's value rather than the real size of the bytes.
    r.Sec(224).Ent(48, {1}).Ent(60, Le32(k.length)).Ent(102, k.bytes);
    NamedTable(r, 215, 74, {"1_Порт.0_RTU.опрос"});
    NamedTable(r, 219, 99, {"1_Порт.0_RTU.состояние связи"});
    r.End().End();
    TDoc104 t;
    // Reading still succeeds; only the station is set aside.
    ASSERT_TRUE(Read(t.d, r));
    auto* dev = dynamic_cast<TRTU104*>(t.Port()->Devices().at(0));
    EXPECT_TRUE(dev->StationDamaged()) << k.what;
    // One message: what is kept; the device keeps its number and its tables as read.
    EXPECT_TRUE(t32test::OneMessageSaying(t.msgs.errors, kKeptSectionsMessage,
                                 {"0_RTU: параметры станции не читаются", "таблицы сигналов"}))
        << k.what;
    ASSERT_NE(dev->Table(kSigTR), nullptr) << k.what;
    // The tables behind a damaged station are read as usual.
    EXPECT_EQ(dev->Table(kSigTR)->At(0)->Name(), "1_Порт.0_RTU.опрос") << k.what;
    // A damaged station is written back as the same bytes, so the port section is unchanged.
    EXPECT_EQ(SectionBytes(Written(t.d), 128), SectionBytes(r.Image(), 128)) << k.what;
    // A copy carries the same block.
    t.Port()->DuplicateChild(dev);
    auto* copy = dynamic_cast<TRTU104*>(t.Port()->Devices().at(1));
    ASSERT_TRUE(copy) << k.what;
    EXPECT_TRUE(copy->StationDamaged()) << k.what;
    std::vector<std::uint8_t> a, b;
    // Both devices hold raw bytes, and those bytes must be equal.
    ASSERT_TRUE(dev->StationBytes(a) && copy->StationBytes(b));
    EXPECT_EQ(a, b) << k.what;
    // Removes the copy so the port is left with its one device for the rest of the case.
    t.d.Tree().Delete(copy->node);
    // Once edited, the station is written afresh.
    dev->StationEdited();
    // After the edit, the device writes its parsed Station() again, and entry 60 takes the new
    // byte count instead of the damaged one.
    auto img = Written(t.d);
    const std::size_t at = FindSectionCode(img, 224);
    EXPECT_EQ(EntryAt(img, at, 102), dev->Station().Serialise()) << k.what;
    EXPECT_EQ(EntryAt(img, at, 60), Le32(static_cast<std::uint32_t>(dev->Station().Serialise().size()))) << k.what;
  }
}

// A station with an object of every kind, both channels and the held bytes set.
std::vector<std::uint8_t> StationEveryKind() {
  TWS_104 st;
  st.name = "Все типы";
  st.alias = "псевдоним";
  st.main.remoteIp = {10, 0, 0, 9};
  st.main.localIp = {10, 0, 0, 1};
  st.main.t0 = 7;
  st.reserve.version = 4;
  st.reserve.remoteIp = {10, 0, 1, 9};
  st.settings.giInterval = 15;
  st.settings.switchedOff = 1;
  st.extra.mainPort = 2405;
  st.extra.held1 = 9;
  st.extra.held2 = {1, 2, 3, 4, 5, 6};
  TGroup* top = AddGroup(st, st, "Все", kKindTS);
  // Creates one subgroup under "Все" for every kind in kKinds. The JSON test counts them against
  // kKinds.size().
  for (const TKindInfo& k : kKinds) {
    TGroup* g = AddGroup(st, *top, k.shortName, k.code);
    g->record.sendType = 30;
    g->record.askPeriod = 60;
    // Sets one held byte in every group record, so the JSON form has to carry held bytes as well.
    g->record.held[11] = 7;
    TPProcItem* o = AddObject(*g, std::string("объект ") + k.shortName);
    o->address = 100;
    o->flag = 3;
    // Each cast sets kind-specific fields only where the created object has them; objects of other
    // kinds skip the branch.
    if (auto* t = dynamic_cast<TTIitem*>(o)) {
      t->scale = 0.1f;
      t->offset = -2.5f;
      t->options = 1;
    }
    if (auto* m = dynamic_cast<TMultiTSitem*>(o)) {
      m->dataLength = 7;
      m->dataMask = 0xFF;
    }
    if (auto* f = dynamic_cast<TFileItem*>(o)) {
      f->fileId = 3;
      f->delay = 20;
      f->fileName = "/tmp/осц.dat";
    }
    if (auto* l = dynamic_cast<TRZAlogitem*>(o)) l->SetScale(2.0f);
    if (auto* u = dynamic_cast<TTUItem*>(o)) u->options = 2;
    if (auto* r = dynamic_cast<TTRItem*>(o)) r->options = 1;
  }
  return st.Serialise();
}

// Finds, depth first, the key-102 entry of the device-th TRTU104 section, counting from 0. Because
// && short-circuits, seen++ runs only for TRTU104 sections. It returns null when there is no such
// device. The pointer points into j and is good only while j keeps its shape.
nlohmann::ordered_json* StationEntry(nlohmann::ordered_json& j, int device) {
  int seen = 0;
  nlohmann::ordered_json* found = nullptr;
  std::function<void(nlohmann::ordered_json&)> walk = [&](nlohmann::ordered_json& s) {
    // Once the entry is found, the rest of the walk is skipped.
    if (found) return;
    if (s.value("class", "") == "TRTU104" && seen++ == device)
      for (auto& e : s["entries"])
        if (e["key"] == 102) found = &e;
    if (s.contains("children"))
      for (auto& c : s["children"]) walk(c);
  };
  for (auto& s : j["sections"]) walk(s);
  return found;
}

TEST(Rtu104, JsonShowsTheStationAndWritesTheSameBytes) {
  TDoc104 t;
  ASSERT_TRUE(Read(t.d, Fixture()));
  auto* b = dynamic_cast<TRTU104*>(t.Port()->Devices().at(1));
  // Device B's empty station is replaced with the every-kind station. StationEdited then rebuilds
  // B's tables before the image is taken.
  ASSERT_TRUE(b->ReadStation(StationEveryKind()));
  b->StationEdited();
  const auto image = Written(t.d);
  const std::string text = ExportJson(t.d, TCpu::Cpu927);
  auto j = nlohmann::ordered_json::parse(text);

  auto* a = StationEntry(j, 0);
  ASSERT_TRUE(a && a->contains("station")) << text;
  // A readable station is shown as fields and never also as hex.
  EXPECT_FALSE(a->contains("hex"));
  const auto& sa = (*a)["station"];
  EXPECT_EQ(sa["name"], "Подстанция");
  EXPECT_EQ(sa["main"]["remoteIp"], "10.0.0.7");
  EXPECT_EQ(sa["settings"]["commonAddress"], 12);
  EXPECT_EQ(sa["groups"][0]["name"], "Входы");
  EXPECT_EQ(sa["groups"][0]["objects"][0]["name"], "Q1.ready");
  // objects[2] is Q2, the unticked object, shown with tick 0.
  EXPECT_EQ(sa["groups"][0]["objects"][2]["tick"], 0);
  auto* every = StationEntry(j, 1);
  ASSERT_TRUE(every && every->contains("station")) << text;
  // The top group "Все" holds one subgroup per kind.
  EXPECT_EQ((*every)["station"]["groups"][0]["groups"].size(), kKinds.size());

  // Import writes the very same image, and the same JSON again.
  TDoc104 u;
  TCpu cpu;
  std::string err;
  ASSERT_TRUE(ImportJson(u.d, text, &cpu, &err)) << err;
  EXPECT_EQ(Written(u.d), image);
  // A second export must give the same text, so import keeps the JSON form stable as well as the
  // image.
  EXPECT_EQ(ExportJson(u.d, TCpu::Cpu927), text);

  // An edit in the JSON reaches the device; the length entry follows the new size.
  (*a)["station"]["name"] = "Другая подстанция";
  (*a)["station"]["groups"][0]["objects"][2]["tick"] = 1;
  // a still points into j, so the two edits above change j itself before it is dumped.
  TDoc104 v;
  ASSERT_TRUE(ImportJson(v.d, j.dump(), &cpu, &err)) << err;
  auto* edited = dynamic_cast<TRTU104*>(v.Port()->Devices().at(0));
  EXPECT_FALSE(edited->StationDamaged());
  EXPECT_EQ(edited->place, "Другая подстанция");
  // Ticking Q2 in the JSON adds a third ТС row, last, named after its group.
  EXPECT_EQ(Names(edited->Table(kSigTS)).back(), "1_Порт.7_RTU.Входы_Q2");
  // As above, front() is evaluated only when the check fails.
  EXPECT_TRUE(v.msgs.errors.empty()) << v.msgs.errors.front();
}

TEST(Rtu104, JsonKeepsADamagedStationAsHex) {
  const auto good = StationA();
  auto cut = good;
  cut.resize(cut.size() / 2);
  struct Case {
    const char* what;
    std::uint32_t length;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"cut", static_cast<std::uint32_t>(cut.size()), cut},
      {"length past the bytes", static_cast<std::uint32_t>(good.size() + 1), good},
      {"length past 1 MiB", 1048577u, good},
  };
  for (const auto& k : cases) {
    TBytes r = ProcessorAndIp(2);
    r.Sec(128).Ent(48, {1}).Ent(1, {1}).Ent(72, {1}).Ent(20, {1});
    SourceTable(r, 211, {"1_Порт.связь_0_RTU"});
    r.Sec(224).Ent(48, {1}).Ent(60, Le32(k.length)).Ent(102, k.bytes);
    NamedTable(r, 215, 74, {"1_Порт.0_RTU.опрос"});
    NamedTable(r, 219, 99, {"1_Порт.0_RTU.состояние связи"});
    r.End().End();
    TDoc104 t;
    ASSERT_TRUE(Read(t.d, r));
    const auto image = Written(t.d);
    // The export is taken from the image as read, damaged station included.
    const std::string text = ExportJson(t.d, TCpu::Cpu927);
    auto j = nlohmann::ordered_json::parse(text);
    auto* e = StationEntry(j, 0);
    ASSERT_TRUE(e) << k.what;
    // A station that cannot be read appears as hex only.
    EXPECT_FALSE(e->contains("station")) << k.what;
    EXPECT_TRUE(e->contains("hex")) << k.what;
    TDoc104 u;
    TCpu cpu;
    std::string err;
    ASSERT_TRUE(ImportJson(u.d, text, &cpu, &err)) << err;
    // Import writes the held bytes back together with their length entry, giving the same image.
    EXPECT_EQ(Written(u.d), image) << k.what;
    // The imported device is still flagged damaged, not rebuilt from the hex.
    EXPECT_TRUE(dynamic_cast<TRTU104*>(u.Port()->Devices().at(0))->StationDamaged()) << k.what;
  }

  // Blocks that read but would not come back the same stay hex as well.
  auto trailing = StationA();
  trailing.push_back(0);
  TWS_104 nan;
  TGroup* g = AddGroup(nan, nan, "Изм", kKindTI);
  // The cast relies on a ТИ group creating a TTIitem. Its scale is set to NaN.
  static_cast<TTIitem*>(AddObject(*g, "U"))->scale = std::numeric_limits<float>::quiet_NaN();
  for (const auto& bytes : {trailing, nan.Serialise()}) {
    nlohmann::ordered_json out;
    // Each block must be refused. The trailing zero belongs to no field, and NaN cannot be written
    // as a JSON number.
    EXPECT_FALSE(StationBlockToJson(bytes.data(), bytes.size(), out));
  }
}

TEST(Rtu104, JsonStationErrorsAreRefused) {
  const auto good = StationEveryKind();
  nlohmann::ordered_json base;
  ASSERT_TRUE(StationBlockToJson(good.data(), good.size(), base));
  std::vector<std::uint8_t> again;
  // The base must first round-trip to the same bytes, so every refusal below comes from that
  // case's one edit. A null error pointer is accepted.
  ASSERT_TRUE(StationBlockFromJson(base, again, nullptr));
  EXPECT_EQ(again, good);
  // held2 was set to six bytes in StationEveryKind, so two are refused. A tick of 300 does not fit
  // one byte, and "10.0.0" has only three parts.
  struct Case {
    const char* what;
    std::function<void(nlohmann::ordered_json&)> edit;
    const char* error;
  } cases[] = {
      {"unknown kind", [](auto& s) { s["groups"][0]["groups"][0]["objects"][0]["kind"] = 1234; }, "неизвестный тип объекта 1234"},
      {"misspelt key", [](auto& s) { s["groups"][0]["tik"] = 1; }, "неизвестное поле \"tik\""},
      {"tick past a byte", [](auto& s) { s["groups"][0]["groups"][0]["objects"][0]["tick"] = 300; }, "\"tick\""},
      {"text outside cp1251", [](auto& s) { s["name"] = "站"; }, "cp1251"},
      {"bad address", [](auto& s) { s["main"]["remoteIp"] = "10.0.0"; }, "IP"},
      {"held of the wrong size", [](auto& s) { s["extra"]["held2"] = "01 02"; }, "held2"},
      {"scale not a number", [](auto& s) { s["groups"][0]["groups"][5]["objects"][0]["scale"] = "x"; }, "scale"},
  };
  // Each case edits a fresh copy of base. Only part of the message has to match, such as the field
  // name.
  for (const auto& k : cases) {
    nlohmann::ordered_json j = base;
    k.edit(j);
    std::string err;
    EXPECT_FALSE(StationBlockFromJson(j, again, &err)) << k.what;
    EXPECT_NE(err.find(k.error), std::string::npos) << k.what << ": " << err;
  }
}

TEST(Rtu104, StationFromAWorkstationExportNamesSignalsAfterItsRows) {
  // A workstation with rows in every table, exported through its own XML export.
  TDocument pcDoc(nullptr, &PortsFactory());
  pcDoc.Proc()->place = "ПС Сосны";
  pcDoc.PortIP()->net1Address = 0x0A000019;  // 10.0.0.25: the station the device will poll
  // Adds one workstation under the IP port.
  pcDoc.PortIP()->AddChildren(0);
  pcDoc.AfterEdit();
  auto* pc = dynamic_cast<TPC*>(pcDoc.PortIP()->Workstations().at(0));
  ASSERT_TRUE(pc);
  const std::pair<int, std::vector<std::string>> rows[] = {
      {kSigTS, {"A.x", "A.B.y", "z", "Щит.v<2>"}},
      {kSigMTS, {"2_Порт.1_Dev.Связь"}},
      {kSigTU, {"Вкл", "Q1.Откл"}},
      {kSigTI, {"Изм.U", "I"}},
      {kSigTII, {"Wp"}},
      {kSigTR, {"Уст.Uуст"}},
  };
  for (const auto& [kind, names] : rows)
    for (const auto& n : names) {
      // Rows are created by the table and then appended, one per name, in list order.
      auto r = pc->Table(kind)->NewParam();
      r->SetName(n);
      pc->Table(kind)->Append(r);
    }
  pcDoc.AfterEdit();
  // The process id keeps parallel runs from sharing the directory.
  const fs::path dir = fs::temp_directory_path() / ("t32rtu104ws." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string xmlPath = (dir / "ws.xml").string();
  std::string err;
  ASSERT_TRUE(pc->ExportXml(xmlPath, &err)) << err;

  // Imported into a device's station, every object ticked.
  TDoc104 t;
  ASSERT_TRUE(Read(t.d, Fixture()));
  auto* dev = dynamic_cast<TRTU104*>(t.Port()->Devices().at(1));
  // Device B's station was empty, so everything it holds after the import comes from the file.
  TImportResult res = ImportXml(dev->Station(), FileText(xmlPath), xmlPath);
  ASSERT_TRUE(res.ok) << res.error;
  EXPECT_TRUE(res.problems.empty()) << res.ProblemsMessage(xmlPath);
  // Ticks every imported object, so each one gives a signal row when the tables are rebuilt.
  dev->Station().TickAll();
  dev->StationEdited();
  // The directory is removed once the file has been read, before the name checks.
  fs::remove_all(dir);

  EXPECT_EQ(dev->Caption(), "25_RTU");
  EXPECT_EQ(dev->place, "ПС Сосны");
  // Names are compared after sorting, since only which rows each table holds is asserted, not
  // their order.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::string p = "1_Порт.25_RTU.";
  // Each row comes back under its table's group, "." made "_"; the workstation sends its
  // ТИИ rows as measurements, so they join the ТИ table.
  EXPECT_EQ(sorted(Names(dev->Table(kSigTS))),
            sorted({p + "ТС_A_x", p + "ТС_A_B_y", p + "ТС_z", p + "ТС_Щит_v<2>"}));
  // The МТС table keeps its own link-status row next to the imported one.
  EXPECT_EQ(sorted(Names(dev->Table(kSigMTS))),
            sorted({p + "состояние связи", p + "МТС_2_Порт_1_Dev_Связь"}));
  EXPECT_EQ(sorted(Names(dev->Table(kSigTU))), sorted({p + "ТУ_Вкл", p + "ТУ_Q1_Откл"}));
  EXPECT_EQ(sorted(Names(dev->Table(kSigTI))), sorted({p + "ТИ_Изм_U", p + "ТИ_I", p + "ТИИ_Wp"}));
  EXPECT_EQ(sorted(Names(dev->Table(kSigTR))), sorted({p + "опрос", p + "ТР_Уст_Uуст"}));
  // There is no ТИИ table, because its one row went into ТИ.
  EXPECT_EQ(dev->Table(kSigTII), nullptr);
}

TEST(Rtu104, NewerDeviceLayoutIsKeptWithItsMessage) {
  TBytes r = ProcessorAndIp(2);
  r.Sec(128).Ent(48, {1}).Ent(1, {1}).Ent(72, {1}).Ent(20, {1});
  SourceTable(r, 211, {"1_Порт.связь_0_RTU"});
  // Key 48 is 2 here, where every other section in these tests has 1. The 3-byte block has a
  // matching length entry.
  r.Sec(224).Ent(48, {2}).Ent(60, Le32(3)).Ent(102, {1, 2, 3}).End();
  r.End();
  TDoc104 t;
  ASSERT_TRUE(Read(t.d, r));
  EXPECT_TRUE(t32test::OneMessageSaying(t.msgs.errors, kKeptSectionsMessage, {"Новая версия RTU"}));
  // The device section is kept and written back byte for byte.
  EXPECT_EQ(SectionBytes(Written(t.d), 224), SectionBytes(r.Image(), 224));
}

TEST(Rtu104, StationOverOneMebibyteStopsEverySaveAndLeavesTheFile) {
  TDoc104 t;
  ASSERT_TRUE(Read(t.d, Fixture()));
  const fs::path dir = fs::temp_directory_path() / ("t32rtu104big." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "c.cfg").string();
  // The first save gives the file to compare against later.
  ASSERT_TRUE(SaveConfigFile(t.d, path, TCpu::Cpu927));
  const std::string before = FileText(path);

  auto* a = dynamic_cast<TRTU104*>(t.Port()->Devices().at(0));
  TGroup* g = a->Station().Children().at(0).get();
  // 5200 names of over 200 characters come to more than 1,040,000 bytes of names alone. Per-object
  // bytes then take the station past kMaxStationBytes, as the assert checks. The objects are
  // unticked, so they add no signal rows.
  for (int i = 0; i < 5200; ++i) AddObject(*g, std::string(200, 'x') + std::to_string(i), false);
  ASSERT_GT(a->Station().SerialisedSize(), kMaxStationBytes);
  // The editor closing with it says so at once.
  t.msgs.errors.clear();
  // The warning comes at StationEdited, before any save is tried.
  a->StationEdited();
  ASSERT_EQ(t.msgs.errors.size(), 1u);
  EXPECT_EQ(t.msgs.errors[0],
            "Параметры станции 7_RTU занимают больше 1 МБ: конфигурация не будет сохранена, пока их не станет меньше.");

  const std::string stopped = "Параметры станции 7_RTU занимают больше 1 МБ. Сохранение прервано.";
  t.msgs.errors.clear();
  // The save is refused with a single message, and the file on disk stays exactly as before.
  EXPECT_FALSE(SaveConfigFile(t.d, path, TCpu::Cpu927));
  EXPECT_EQ(t.msgs.errors, std::vector<std::string>{stopped});
  EXPECT_EQ(FileText(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temp file left
  // The controller and the JSON form are refused alike.
  std::vector<std::uint8_t> img;
  EXPECT_FALSE(BuildImage(t.d, TBuildOptions{}, img));
  // A refused build leaves the output empty rather than partly filled.
  EXPECT_TRUE(img.empty());
  // An empty string means the JSON export was refused too.
  EXPECT_EQ(ExportJson(t.d, TCpu::Cpu927), "");

  // A write for the program's own use (an undo step) still gives readable records: the
  // station as it was read, never cut.
  auto w = Written(t.d);
  // Written still produces records but keeps the refusal. Entry 102 holds the last station that
  // was read, and entry 60 holds its size.
  EXPECT_EQ(t.d.Config().Refusals(), std::vector<std::string>{stopped});
  const std::size_t at = FindSectionCode(w, 224);
  EXPECT_EQ(EntryAt(w, at, 102), StationA());
  EXPECT_EQ(EntryAt(w, at, 60), Le32(static_cast<std::uint32_t>(StationA().size())));

  // Once it is small again, saving goes on.
  std::vector<bool> all(g->Objects().size(), false);
  for (std::size_t i = 3; i < all.size(); ++i) all[i] = true;
  g->EraseObjects(all);
  a->StationEdited();
  // With the station back under the limit, the same save now goes through.
  EXPECT_TRUE(SaveConfigFile(t.d, path, TCpu::Cpu927));
  // The file holds the first save's configuration again; its header carries the time of the
  // save, which a slow run may have moved on by a second.
  auto reopened = [&](const std::string& bytes) {
    // Writes the bytes to a scratch file, opens it in a fresh document and returns its written
    // image. The comparison is therefore between records read back, not raw files.
    const std::string copy = (dir / "compare.cfg").string();
    { std::ofstream(copy, std::ios::binary) << bytes; }
    TDocument d(nullptr, &PortsFactory());
    EXPECT_TRUE(OpenConfigFile(d, copy, nullptr));
    return Written(d);
  };
  EXPECT_EQ(reopened(FileText(path)), reopened(before));
  fs::remove_all(dir);
}
