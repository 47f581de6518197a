// The control-station port: its section (old and new forms), protocol addresses, the channel
// protocol it puts into its channel, the save checks, file/JSON round trips, the INI export and
// the port menu rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "model/boards.h"
#include "model/controller.h"
#include "model/cp1251.h"
#include "model/document.h"
#include "model/rawsection.h"
#include "model/factory.h"
#include "model/fileio.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/port_ip.h"
#include "model/storage.h"
#include "model/signal_holders.h"
#include "ports/port_menu.h"
#include "ports/port_pu.h"
#include "ports/register.h"
#include "project/cfgfile.h"
#include "project/json.h"

using namespace t32;
using t32test::TBytes;

namespace {

namespace fs = std::filesystem;

// Scratch folder for the file tests. The constructor makes a fresh folder under the system temp
// path, named from the process id and a rand() value so parallel test processes do not share it.
// The destructor removes it with everything inside, even when an ASSERT leaves the test early.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("t32ports." + std::to_string(::getpid()) + "." + std::to_string(rand()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  // Joins a file name onto the folder and returns it as a string, the form that SaveConfigFile,
  // ExportIni and the other file calls take.
  std::string operator/(const char* name) const { return (path / name).string(); }
};

// Goes through the same menu path a user takes, with tag 101, so the numbering and menu rules
// apply. It gives null when the menu adds nothing or the new item is not a TPortPU.
TPortPU* AddPU(TDocument& d) {
  TNode* n = AddPortFromMenu(d, 101);
  return n ? dynamic_cast<TPortPU*>(n->Item()) : nullptr;
}

// Builds the board by code from the default factory and puts it straight under the tree root. The
// address is set before AfterEdit, so whatever the document settles after an edit sees the board
// at its final address.
TBlock* AddBoard(TDocument& d, int code, int address) {
  TNode* n = d.Tree().Add(d.Tree().Root(), DefaultFactory().Make(code, TItemPlace::Board));
  auto* b = dynamic_cast<TBlock*>(n->Item());
  b->SetAddress(address);
  d.AfterEdit();
  return b;
}

// Bytes of the records the document writes (head excluded).
std::vector<std::uint8_t> Records(TDocument& d) {
  // WriteRecords returns the offset where the written records end. The copy starts at kDataStart,
  // so comparisons between documents ignore the head.
  std::int32_t end = d.WriteRecords();
  const auto& img = d.Config().Image();
  return {img.begin() + TConfig::kDataStart, img.begin() + end};
}

// Little-endian, low byte first: U16(7) is {7, 0} and U16(0xBEEF) is {0xEF, 0xBE}.
std::vector<std::uint8_t> U16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }

// Value bytes of entry `key` in the section at `at` (first level only), or empty.
std::vector<std::uint8_t> EntryValue(const std::vector<std::uint8_t>& img, std::size_t at, int key) {
  // The first entry starts 8 bytes into the section. Each entry opens with the bytes 0xF2 0xFF, a
  // 16-bit key and a 32-bit length that counts its own 8-byte header, so an entry with a one-byte
  // value has length 9. The walk stops at the first bytes that are not an entry marker, and the p
  // + 8 <= size check keeps the header reads inside the image.
  std::size_t p = at + 8;
  while (p + 8 <= img.size() && img[p] == 0xF2 && img[p + 1] == 0xFF) {
    std::size_t len = img[p + 4] | (img[p + 5] << 8) | (img[p + 6] << 16) | (std::size_t(img[p + 7]) << 24);
    // The key is read as 16-bit little-endian, and the value runs from just after the header to p
    // + len.
    if ((img[p + 2] | (img[p + 3] << 8)) == key) return {img.begin() + p + 8, img.begin() + p + len};
    p += len;
  }
  return {};
}

}  // namespace

// A section written before the format tables existed: one byte per signal type.
TEST(PortPU, OldFormByHandLoadsConvertedAndSavesStably) {
  TBytes r;
  // Section 0 carries 7 as a 16-bit value under key 1. It is the only 7 in the image, so the three
  // addresses checked below can only have come from it.
  r.Sec(0).Ent(48, {1}).Ent(1, U16(7)).Ent(2, {1}).Ent(3, {2}).End();
  r.Sec(100).Ent(48, {1}).End();
  // Section 101 is left open here: the 211 and 212 sections that follow nest inside it, and the
  // End after them closes it. Key 1 carries the port number 3 checked below.
  r.Sec(101).Ent(48, {1}).Ent(77, t32test::NameField("Диспетчерская")).Ent(1, {3}).Ent(27, {2});
  // Keys 35, 36 and 73 are the older one-byte values that the reader converts into the format
  // tables.
  r.Ent(35, {7}).Ent(36, {0}).Ent(73, {3}).Ent(34, U16(0)).Ent(102, {4}).Ent(72, U16(0)).Ent(24, {0}).Ent(78, U16(4));
  r.Sec(211).Ent(48, {1}).Ent(13, U16(0)).End();
  r.Sec(212).Ent(48, {1}).Ent(15, U16(0)).End();
  r.End();

  TRecordedMessages msgs;
  TDocument d(&msgs, &PortsFactory());
  ASSERT_TRUE(d.Config().SetImage(r.Image()));
  // false means this image uses the full section form built with Sec and Ent; the short-form test
  // passes true.
  d.ReadRecords(false);
  // Child 0 is the port of section 100, so the PU sits at child 1.
  ASSERT_EQ(d.ProcNode()->ChildCount(), 2);
  auto* pu = dynamic_cast<TPortPU*>(d.ProcNode()->Child(1)->Item());
  ASSERT_NE(pu, nullptr);
  EXPECT_EQ(pu->place, "Диспетчерская");
  EXPECT_EQ(pu->number, 3);
  // The caption joins the port number and the port name with an underscore.
  EXPECT_EQ(pu->Caption(), "3_Порт ПУ");
  EXPECT_EQ(pu->tsFormats[3], 1);   // older ТС 7 means 1
  EXPECT_EQ(pu->tiFormats[0], 8);   // older ТИ 0: eight a message, no cyclic output
  EXPECT_EQ(pu->tiFormats[2], 0);
  EXPECT_EQ(pu->tiiFormats[0], 4);  // 3 is no choice: 4
  EXPECT_EQ(pu->linkAddress, 7);    // no key 109: the station address
  EXPECT_EQ(pu->asduAddress, 7);
  EXPECT_EQ(pu->lisnaChAddress, 7);
  EXPECT_EQ(pu->permissions, 4);
  EXPECT_EQ(pu->retransmitter, 0);
  EXPECT_TRUE(msgs.errors.empty());

  // This is the first save after the conversion, and its bytes become the reference for the second
  // round.
  std::vector<std::uint8_t> first = Records(d);
  std::size_t at = t32test::FindSectionCode(d.Config().Image(), 101);
  ASSERT_NE(at, 0u);
  // The save adds keys the old section lacked (45, 46, 107, 5, 109, 108) while still writing 35,
  // 36 and 73.
  EXPECT_EQ(t32test::EntryKeys(d.Config().Image(), at),
            (std::vector<int>{48, 77, 1, 27, 35, 36, 73, 45, 46, 107, 34, 102, 72, 5, 109, 108, 24, 78}));
  // The older bytes are written from the converted formats, not copied from the input: key 73 goes
  // out as 4 although 3 was read.
  EXPECT_EQ(EntryValue(d.Config().Image(), at, 35), std::vector<std::uint8_t>{1});
  EXPECT_EQ(EntryValue(d.Config().Image(), at, 36), std::vector<std::uint8_t>{0});
  EXPECT_EQ(EntryValue(d.Config().Image(), at, 73), std::vector<std::uint8_t>{4});
  EXPECT_EQ(EntryValue(d.Config().Image(), at, 109), std::vector<std::uint8_t>{7});

  TDocument again(&msgs, &PortsFactory());
  // Builds a fresh image from a zeroed head followed by the saved records. Reading and saving it
  // again must give identical bytes and an identical dump, so the conversion happens once and the
  // new form stays fixed.
  std::vector<std::uint8_t> img(TConfig::kDataStart, 0);
  img.insert(img.end(), first.begin(), first.end());
  ASSERT_TRUE(again.Config().SetImage(img));
  again.ReadRecords(false);
  EXPECT_EQ(Records(again), first);
  EXPECT_EQ(again.Dump(), d.Dump());
}

TEST(PortPU, NewerLayoutIsKeptAsItStoodAndTheNextPortReads) {
  TBytes r;
  r.Sec(0).Ent(48, {1}).Ent(2, {1}).Ent(3, {3}).End();
  r.Sec(100).Ent(48, {1}).End();
  // Key 48 holds 2 here, a section version the reader keeps whole instead of reading. The first
  // End closes its nested 211 and the second End closes the section, so the reader has to step
  // over the whole extent to reach the next 101.
  r.Sec(101).Ent(48, {2}).Ent(1, {9}).Ent(27, {0}).Sec(211).Ent(48, {1}).Ent(13, U16(1)).End().End();
  r.Sec(101).Ent(48, {1}).Ent(1, {4}).Ent(27, {5}).End();
  TRecordedMessages msgs;
  TDocument d(&msgs, &PortsFactory());
  ASSERT_TRUE(d.Config().SetImage(r.Image()));
  d.ReadRecords(false);
  EXPECT_TRUE(t32test::OneMessageSaying(msgs.errors, kKeptSectionsMessage, {"Новая версия ПУ"}));
  // Three children: the section 100 port, the kept port and the port that is read normally.
  ASSERT_EQ(d.ProcNode()->ChildCount(), 3);
  auto* a = dynamic_cast<TPortPU*>(d.ProcNode()->Child(1)->Item());
  auto* b = dynamic_cast<TPortPU*>(d.ProcNode()->Child(2)->Item());
  // The kept port's ТС table stays empty although its section holds a 211 table.
  EXPECT_EQ(a->protocol, TPortPU::kIec101);
  EXPECT_EQ(a->Table(kSigTS)->Count(), 0);
  EXPECT_TRUE(a->ReadOnly());  // its section goes back as it stood
  EXPECT_EQ(b->number, 4);  // the next port reads normally
  EXPECT_EQ(b->protocol, TPortPU::kLisnaCh);
}

TEST(PortPU, AddressCases) {
  TDocument d(nullptr, &PortsFactory());
  TPortPU* pu = AddPU(d);
  ASSERT_NE(pu, nullptr);
  // Widths of the ТИ rows: points 1, 2, 4, 2, 2, 1.
  const std::uint8_t widths[] = {2, 4, 8, 4, 4, 0};
  // Six ТИ rows of those widths, so the Сириус walk below crosses a group boundary.
  for (std::uint8_t w : widths) {
    auto p = pu->Table(kSigTI)->NewParam();
    p->valueWidth = w;
    pu->Table(kSigTI)->Append(p);
  }
  // Seventy empty rows in each other table, enough for every row index the cases use.
  for (int t : {kSigTS, kSigTU, kSigTII, kSigTR, kSigMTS})
    for (int i = 0; i < 70; ++i) pu->Table(t)->NewEmptyRow(i);

  // Each case gives a protocol, a signal kind, a row, the КП bit set and the expected text; an
  // empty text means the row has no address. Under Лисна-В each ticked КП, in bit order, takes one
  // block of rows. Rows 5 and 25 both give Г1 П6, one in the block of КП 2 and one in that of КП
  // 5, and row 45 lies past both blocks.
  struct Case {
    int protocol, kind, row;
    std::uint16_t kp;
    const char* text;
  } cases[] = {
      {TPortPU::kLisnaV, kSigTS, 25, (1 << 2) | (1 << 5), "А5 Г1 П6"},
      {TPortPU::kLisnaV, kSigTS, 5, (1 << 2) | (1 << 5), "А2 Г1 П6"},
      {TPortPU::kLisnaV, kSigTS, 45, (1 << 2) | (1 << 5), ""},  // a third КП is not ticked
      {TPortPU::kLisnaV, kSigTU, 17, (1 << 1) | (1 << 10), "А10 Г1 П2"},
      {TPortPU::kLisnaV, kSigTI, 0, 2, ""},
      {TPortPU::kLisnaCh, kSigTS, 61, 0, "Пр62"},
      {TPortPU::kLisnaCh, kSigTS, 62, 0, ""},
      {TPortPU::kLisnaCh, kSigTU, 17, 0, "Гр2 Пр2"},
      {TPortPU::kLisnaM, kSigTS, 40, 0, "Пр41"},
      {TPortPU::kLisnaM, kSigTI, 9, 0, "Гр2 Пр2"},
      {TPortPU::kLisnaM, kSigTII, 0, 0, ""},
      {TPortPU::kSirius, kSigTS, 0, 0, "Гр1 Пр8"},
      {TPortPU::kSirius, kSigTS, 9, 0, "Гр2 Пр7"},
      {TPortPU::kVikont, kSigTU, 9, 0, "Гр2 Пр2"},
      {TPortPU::kSirius, kSigTII, 3, 0, "Гр2 Пр2"},
      {TPortPU::kSirius, kSigTR, 8, 0, "Гр2 Пр1"},
      {TPortPU::kSirius, kSigMTS, 0, 0, ""},
      {TPortPU::kSirius, kSigTI, 0, 0, "Гр1 Пр1"},
      {TPortPU::kSirius, kSigTI, 1, 0, "Гр1 Пр2"},
      {TPortPU::kSirius, kSigTI, 2, 0, "Гр1 Пр4"},
      {TPortPU::kSirius, kSigTI, 3, 0, "Ошибка!!!"},  // would end on point 9
      {TPortPU::kSirius, kSigTI, 4, 0, "Гр2 Пр1"},    // and the walk goes on in group 2
      {TPortPU::kVikont, kSigTI, 5, 0, "Гр2 Пр3"},
      {TPortPU::kIec101, kSigTI, 5, 0, "16389"},
      {TPortPU::kIec101, kSigTS, 0, 0, "8192"},
      {TPortPU::kIec101, kSigMTS, 1, 0, "49153"},
  };
  // Sample traces. Сириус ТС counts points down within groups of eight, so row 0 is Гр1 Пр8 and
  // row 9 is Гр2 Пр7. Сириус ТИ packs rows by width: 1 + 2 + 4 points fill Пр1 to Пр7, the next
  // 2-point row cannot fit, and row 4 opens group 2 at Пр1. Under Виконт, row 5 comes out at Гр2
  // Пр3. IEC 101 adds the row to a base per kind: 8192 for ТС, 16384 for ТИ and 49152 for МТС.
  for (const Case& c : cases) {
    pu->SetProtocol(c.protocol);
    // kpAddressSet is set after SetProtocol for each case, so each case sees exactly its own bits.
    pu->kpAddressSet = c.kp;
    EXPECT_EQ(pu->SignalAddressText(c.row, c.kind), c.text) << c.protocol << "/" << c.kind << "/" << c.row;
    // The whole-table form gives the same texts as row by row.
    auto all = pu->SignalAddressTexts(c.kind, std::max(pu->Table(c.kind)->Count(), c.row + 1));
    EXPECT_EQ(all[static_cast<std::size_t>(c.row)], c.text);
  }
}

TEST(PortPU, ChannelProtocolFollowsTheBoundModemAndLeavesWithIt) {
  TDocument d(nullptr, &PortsFactory());
  // Board code 1 at address 2 is a TMVS4 modem. Its plain freq0 caption is saved so the reset can
  // be checked later.
  auto* modem = dynamic_cast<TMVS4*>(AddBoard(d, 1, 2));
  ASSERT_NE(modem, nullptr);
  const std::string plain = modem->FrameLayout().freq0Caption;
  TPortPU* pu = AddPU(d);
  // Two choices here: index 0 leaves the port unbound and index 1 is the modem.
  auto list = pu->Interfaces();
  ASSERT_EQ(list.size(), 2u);
  pu->SelectInterface(list, 1);
  EXPECT_EQ(pu->boundChannel, modem);
  // Binding changes the port's tree image (13 here) as well as the modem's state.
  EXPECT_EQ(pu->node->image, 13);
  EXPECT_EQ(modem->channelProtocol, 4);  // IEC 101
  EXPECT_FALSE(pu->Incompatible());
  // While the port is bound, the modem's channel protocol follows each SetProtocol call: 10 for
  // Лисна-Ч and 12 for Лисна-М.
  pu->SetProtocol(TPortPU::kLisnaCh);
  EXPECT_EQ(modem->channelProtocol, 10);
  EXPECT_EQ(modem->FrameLayout().freq0Caption, "Частота ТС, Гц");
  pu->SetProtocol(TPortPU::kLisnaM);
  EXPECT_EQ(modem->channelProtocol, 12);
  pu->SelectInterface(pu->Interfaces(), 0);  // unbound: the modem is plain again
  EXPECT_EQ(modem->channelProtocol, 0);
  EXPECT_EQ(modem->FrameLayout().freq0Caption, plain);
  // Binding again puts back 12 from the port's current protocol, not the plain 0.
  pu->SelectInterface(pu->Interfaces(), 1);
  EXPECT_EQ(modem->channelProtocol, 12);
  d.Tree().Delete(pu->node);  // deleting the port frees the channel the same way
  EXPECT_EQ(modem->channelProtocol, 0);
  EXPECT_EQ(modem->boundPort, nullptr);
}

TEST(PortPU, Key30BindsOnlyAChannelOfAcceptedKind) {
  TDocument d(nullptr, &PortsFactory());
  AddBoard(d, 4, 2);                 // a DI32 at 2 comes first and must not take the port
  TBlock* modem = AddBoard(d, 1, 2);  // the modem at 2
  TPortPU* pu = AddPU(d);
  // Index 1 still picks the modem, not the DI32 at the same address.
  pu->SelectInterface(pu->Interfaces(), 1);
  ASSERT_EQ(pu->boundChannel, modem);
  pu->SetProtocol(TPortPU::kLisnaV);
  // Saves under Лисна-В and loads the records into a second document, where the binding comes only
  // from what was written.
  std::vector<std::uint8_t> rec = Records(d);
  std::vector<std::uint8_t> img(TConfig::kDataStart, 0);
  img.insert(img.end(), rec.begin(), rec.end());

  TDocument back(nullptr, &PortsFactory());
  ASSERT_TRUE(back.Config().SetImage(img));
  back.ReadRecords(false);
  auto* pu2 = dynamic_cast<TPortPU*>(back.ProcNode()->Child(1)->Item());
  ASSERT_NE(pu2->boundChannel, nullptr);
  // The binding made on reading passes over the DI32 at the same address and lands on the modem,
  // which takes 11 under Лисна-В.
  EXPECT_EQ(pu2->boundChannel->ClassName(), std::string("TMVS4"));
  EXPECT_EQ(pu2->node->image, 13);
  EXPECT_EQ(pu2->boundChannel->channelProtocol, 11);
  // A port bound to the processor writes no key 30.
  back.Config().BeginWrite();
  std::int32_t before = back.Config().Pos;
  back.PortIP()->PutBinding(back.Config());
  EXPECT_EQ(back.Config().Pos, before);
  EXPECT_TRUE(back.PortIP()->BoundToProcessor());
}

TEST(PortPU, SaveChecks) {
  TempDir dir;
  {
    TRecordedMessages msgs;
    TDocument d(&msgs, &PortsFactory());
    TPortPU* a = AddPU(d);
    TPortPU* b = AddPU(d);
    // Both numbers come from the menu's lowest-free rule.
    EXPECT_EQ(a->number, 1);
    EXPECT_EQ(b->number, 2);  // the lowest free number, not a fixed 1
    // Forcing a duplicate number makes the save refuse before any file appears.
    b->number = 1;
    std::string path = dir / "dup.cfg";
    EXPECT_FALSE(SaveConfigFile(d, path, TCpu::Cpu927));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_NE(std::find(msgs.errors.begin(), msgs.errors.end(),
                        "Обнаружены порты с одинаковым адресом. Сохранение прервано."),
              msgs.errors.end());
  }
  {
    TRecordedMessages msgs;
    TDocument d(&msgs, &PortsFactory());
    AddPU(d);
    std::string path = dir / "unbound.cfg";
    // A PU with no channel still saves, and the only message is the warning that not all ports are
    // bound.
    EXPECT_TRUE(SaveConfigFile(d, path, TCpu::Cpu6358));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(msgs.errors, std::vector<std::string>{"Не все порты связаны с платами."});
  }
}

namespace {
// A PU with every setting off its default, bound to a serial channel, with rows of every
// output table taken from two boards.
TPortPU* FillPU(TDocument& d) {
  AddBoard(d, 4, 0);   // DI32: ТС
  AddBoard(d, 5, 1);   // AI16: ТИ, ТР once configured
  AddBoard(d, 9, 2);   // serial board
  TPortPU* pu = AddPU(d);
  auto list = pu->Interfaces();
  // The last entry of the list is chosen; the round trip below needs boundChannel to be non-null.
  pu->SelectInterface(list, static_cast<int>(list.size()) - 1);
  pu->place = "ПУ района";
  pu->SetProtocol(TPortPU::kIec101);  // key 109 holds the link address; the Лисна-М one is not stored
  pu->retransmitter = 1;
  pu->sourcePort = 5;
  pu->tsFormats = {16, 30, 0, 30, 21, 0};
  pu->tiFormats = {24, 13, 0, 36, 22, 0};
  pu->tiiFormats = {8, 0, 0, 0, 23, 0};
  // 0xBEEF has two distinct bytes, so a swapped byte order in the round trip would show.
  pu->requestCode = 0xBEEF;
  pu->tsBufferLength = 17;
  // 0x0246 ticks the КП bits 1, 2, 6 and 9.
  pu->kpAddressSet = 0x0246;
  pu->transmitDelay = 200;
  pu->lisnaChAddress = 9;
  pu->linkAddress = 250;
  pu->asduAddress = 99;
  pu->permissions = 6;
  TStorage& st = d.Storage();
  // The ТС table takes rows that refer to the storage list itself. The round trip checks that a
  // reopened row refers to the reopened storage row.
  pu->Table(kSigTS)->AddFromList(st.List(kSigTS), true);
  // One renamed row and one empty row at position 5 must both survive the file and JSON trips.
  pu->Table(kSigTS)->At(3)->SetName("0_DI32.Ввод");
  pu->Table(kSigTS)->NewEmptyRow(5);
  // AfterEdit settles the document before the caller saves it.
  d.AfterEdit();
  return pu;
}
}  // namespace

TEST(PortPU, FileAndJsonRoundTrip) {
  TempDir dir;
  // The trip runs once for each CPU that the save is given here.
  for (TCpu cpu : {TCpu::Cpu927, TCpu::Cpu6358}) {
    TRecordedMessages msgs;
    TDocument a(&msgs, &PortsFactory());
    TPortPU* pu = FillPU(a);
    ASSERT_NE(pu->boundChannel, nullptr);
    std::string path = dir / "pu.cfg";
    ASSERT_TRUE(SaveConfigFile(a, path, cpu));
    EXPECT_TRUE(msgs.errors.empty());
    TDocument b(&msgs, &PortsFactory());
    // got starts as the saved CPU and is passed by pointer to OpenConfigFile.
    TCpu got = cpu;
    ASSERT_TRUE(OpenConfigFile(b, path, &got));
    EXPECT_EQ(b.Dump(), a.Dump());
    auto* pb = dynamic_cast<TPortPU*>(b.ProcNode()->Child(1)->Item());
    EXPECT_EQ(pb->Table(kSigTS)->At(3)->Name(), "0_DI32.Ввод");
    // Same pointer, not an equal copy: the reopened table row refers to the row of b's own
    // storage.
    EXPECT_EQ(pb->Table(kSigTS)->Ref(0), b.Storage().List(kSigTS).Ref(0));  // the source's own row

    std::string json = ExportJson(a, cpu);
    auto j = nlohmann::json::parse(json);
    // Only section 101 and its nested children are checked: each entry must carry an id and each
    // child a class.
    for (const auto& s : j["sections"]) {
      if (s["section"] != 101) continue;
      EXPECT_EQ(s["class"], "TPortPU");
      for (const auto& e : s["entries"]) EXPECT_TRUE(e.contains("id")) << e.dump();
      for (const auto& c : s["children"]) {
        EXPECT_TRUE(c.contains("class")) << c.dump();
        for (const auto& e : c["entries"]) EXPECT_TRUE(e.contains("id")) << e.dump();
      }
    }
    TDocument c(&msgs, &PortsFactory());
    TCpu jc;
    std::string err;
    // err receives the reason when the import fails, and the assert prints it.
    ASSERT_TRUE(ImportJson(c, json, &jc, &err)) << err;
    EXPECT_EQ(c.Dump(), a.Dump());
  }
}

TEST(PortPU, ShortImageTakesTheLegacyNames) {
  TBytes r;
  // SSec and SEnt build the short section form, which is read with ReadRecords(true).
  r.SSec(0).SEnt(48, {1}).SEnt(1, {7, 0}).SEnt(2, {2}).SEnt(3, {2}).SEnd();
  r.SSec(4).SEnt(48, {1}).SEnt(1, {3}).SEnt(17, {3, 0, 0, 0}).SEnt(10, {1}).SEnd();
  r.SSec(100).SEnt(48, {1}).SEnd();
  // The PU section holds only four entries and no nested table, yet its ТС table comes back with
  // 32 rows bound to the storage and its ТУ table empty.
  r.SSec(101).SEnt(48, {1}).SEnt(1, {4}).SEnt(27, {0}).SEnt(36, {1}).SEnd();
  TRecordedMessages msgs;
  TDocument d(&msgs, &PortsFactory());
  ASSERT_TRUE(d.Config().SetImage(r.Image()));
  d.ReadRecords(true);
  ASSERT_EQ(d.ProcNode()->ChildCount(), 2);
  auto* pu = dynamic_cast<TPortPU*>(d.ProcNode()->Child(1)->Item());
  EXPECT_EQ(pu->number, 4);
  EXPECT_EQ(pu->protocol, TPortPU::kSirius);
  EXPECT_EQ(pu->tiFormats[0], 1);
  ASSERT_EQ(pu->Table(kSigTS)->Count(), 32);
  EXPECT_EQ(pu->Table(kSigTS)->Ref(0), d.Storage().List(kSigTS).Ref(0));
  EXPECT_FALSE(pu->Table(kSigTS)->At(31)->unresolved);
  EXPECT_EQ(pu->Table(kSigTU)->Count(), 0);
}

TEST(PortPU, IniExport) {
  TempDir dir;
  TDocument d(nullptr, &PortsFactory());
  // The DI32 at address 0 gives ТС rows named with the "0_DI32" prefix.
  AddBoard(d, 4, 0);
  TPortPU* pu = AddPU(d);
  pu->Table(kSigTS)->AddFromList(d.Storage().List(kSigTS), true);
  // The INI section name is the text before the last dot and the key name is the text after it.
  // Row 1 goes under "[TS.0_DI32.Ячейка 5]" as Вкл, while rows 0 and 2 stay in "[TS.0_DI32]" as
  // Пр1 and Пр3.
  pu->Table(kSigTS)->At(1)->SetName("0_DI32.Ячейка 5.Вкл");
  auto mts = pu->Table(kSigMTS)->NewParam();
  mts->SetName("Журнал");  // no dot: section "MTS."
  pu->Table(kSigMTS)->Append(mts);
  for (std::uint8_t w : {8, 10, 2}) {
    auto p = pu->Table(kSigTI)->NewParam();
    p->valueWidth = w;
    p->SetName("ТИ.Канал" + std::to_string(w));
    pu->Table(kSigTI)->Append(p);
  }
  // Starting from -1 shows that IniText writes the count.
  int skipped = -1;
  // IniText gives CP1251 bytes, and converting them lets the test compare against UTF-8 literals.
  std::string text = Cp1251ToUtf8(pu->IniText(&skipped));
  EXPECT_EQ(skipped, 0);
  // These are IEC 101 addresses: the ТС base 8192 plus the row, so rows 0, 1 and 2 are 8192, 8193
  // and 8194. Every line ends in CR LF.
  EXPECT_EQ(text.rfind("[TS.0_DI32]\r\n8192=Пр1\r\n8194=Пр3\r\n", 0), 0u) << text.substr(0, 80);
  EXPECT_NE(text.find("[TS.0_DI32.Ячейка 5]\r\n8193=Вкл\r\n"), std::string::npos);
  // Sections follow the order ТС, МТС, ТУ, ТИ, ТИИ, ТР.
  EXPECT_LT(text.find("[MTS.]\r\n49152=Журнал"), text.find("[TI.ТИ]\r\n16384=Канал8\r\n16385=Канал10\r\n16386=Канал2"));

  // Under "Сириус" the 10-byte ТИ row does not fit the rest of group 1, and МТС rows have no
  // address: both are left out.
  pu->SetProtocol(TPortPU::kSirius);
  text = Cp1251ToUtf8(pu->IniText(&skipped));
  // Two rows are skipped: the 10-wide ТИ row and the one МТС row. The 8-wide row took Пр1 to Пр4,
  // and the 2-wide row after the skipped one opens group 2 at Пр1.
  EXPECT_EQ(skipped, 2);
  EXPECT_EQ(text.find("[MTS."), std::string::npos);
  EXPECT_NE(text.find("[TI.ТИ]\r\nГр1 Пр1=Канал8\r\nГр2 Пр1=Канал2\r\n"), std::string::npos);
  // SkippedText is static and only formats the count.
  EXPECT_EQ(TOutputPort::SkippedText(1), "Не выгружено строк без адреса: 1");

  std::string path = dir / "pu.ini";
  // An existing file holding "old" must be replaced, and what lands on disk equals IniText() byte
  // for byte, without conversion.
  ASSERT_TRUE(WriteFileAtomic(path, "old"));
  std::string err;
  ASSERT_TRUE(pu->ExportIni(path, &err));
  std::string back;
  ASSERT_TRUE(ReadWholeFile(path, back));
  EXPECT_EQ(back, pu->IniText());
  // A path under missing folders fails, and the message starts with the write-error text followed
  // by the path.
  std::string bad = dir / "no/such/folder/pu.ini";
  EXPECT_FALSE(pu->ExportIni(bad, &err));
  EXPECT_EQ(err.rfind("Ошибка записи файла " + bad, 0), 0u) << err;
}

TEST(PortMenu, EntryRules) {
  TItemFactory f = PortsFactory();
  // A copy of the factory with two more registrations, so tags 129 and 131 have a class in this
  // document.
  f.Register(131, TItemPlace::Port, [] { return std::make_unique<TPortPU>(); }, 131);  // a stand-in
  f.Register(129, TItemPlace::Port, [] { return std::make_unique<TPortPU>(); }, 129);
  TDocument d(nullptr, &f);
  EXPECT_TRUE(PortEntryEnabled(d, 101, false));
  EXPECT_FALSE(PortEntryEnabled(d, 104, true));   // hidden entry, no class in this build
  EXPECT_FALSE(PortEntryEnabled(d, 129, false));  // CPU-927 only
  EXPECT_TRUE(PortEntryEnabled(d, 129, true));
  EXPECT_TRUE(PortEntryEnabled(d, 131, false));
  // One logic port per controller.
  struct TLogic : TPortPU {
    // Overriding SectionCode is enough for the port to count as the logic port: the
    // once-per-controller rule looks at the section codes of the items in the tree.
    int SectionCode() const override { return 131; }
  };
  // Added straight to the tree, not through the menu.
  d.Tree().Add(d.ProcNode(), std::make_unique<TLogic>());
  EXPECT_FALSE(PortEntryEnabled(d, 131, false));
  EXPECT_TRUE(PortEntryEnabled(d, 101, false));
  // Numbers: the lowest free one; the IP port's 255 does not count.
  EXPECT_EQ(LowestFreePortNumber(d), 2);
  // Forty-five more ports from the menu, each taking the lowest free number in turn; child 40 ends
  // up numbered 40.
  for (int i = 0; i < 45; ++i) AddPortFromMenu(d, 101);
  EXPECT_EQ(d.ProcNode()->Child(40)->Item()->number, 40);
  EXPECT_EQ(LowestFreePortNumber(d), 1);
  // Tag 104 has no class here, so nothing is added.
  EXPECT_EQ(AddPortFromMenu(d, 104), nullptr);
}

TEST(PortPU, TimeTaggedTiAndUpdatePeriod) {
  TDocument d(nullptr, &PortsFactory());
  // The station address is set before the port is added, since a new port takes its addresses from
  // it.
  d.Proc()->stationAddress = 0x23;
  TPortPU* pu = AddPU(d);
  EXPECT_EQ(pu->linkAddress, 0x23);  // a new port starts from the station address
  EXPECT_EQ(pu->lisnaMAddress, 3);
  // Twenty ТИ rows, which the period text below uses.
  for (int i = 0; i < 20; ++i) pu->Table(kSigTI)->NewEmptyRow(i);
  pu->tiFormats[0] = 24;
  pu->LimitTiPerMessage();
  EXPECT_EQ(pu->tiFormats[0], 24);  // no time tags: 24 stays
  // A 35 in byte 1 or byte 2, or a 36 in byte 3, brings the per-message count in byte 0 down from
  // 24 to 16.
  for (std::size_t byte : {1u, 2u, 3u}) {
    pu->tiFormats = {24, 11, 11, 0, 22, 0};
    pu->tiFormats[byte] = byte == 3 ? 36 : 35;
    pu->LimitTiPerMessage();
    EXPECT_EQ(pu->tiFormats[0], 16) << byte;
  }
  pu->tiFormats = {8, 11, 11, 0, 22, 0};
  EXPECT_EQ(pu->TiPeriodText(), "3 запросов");  // 20 rows, 8 a message, rounded up
  pu->tiFormats[2] = 0;                          // no cyclic output
  EXPECT_EQ(pu->TiPeriodText(), "определяется периодом \"Опроса группы 2\"");
  // Older bytes follow the formats.
  pu->tiFormats = {1, 11, 13, 0, 22, 0};
  pu->tsFormats[3] = 30;
  pu->tiiFormats[0] = 8;
  // Here each older byte equals one format byte: oldTs comes from ТС byte 3, oldTi from ТИ byte 0
  // and oldTii from ТИИ byte 0.
  pu->DeriveOlderBytes();
  EXPECT_EQ(pu->oldTs, 30);
  EXPECT_EQ(pu->oldTi, 1);
  EXPECT_EQ(pu->oldTii, 8);
}
