// The two-position ТС and ТУ ports: the count and its table, the records' signals taken from
// the storage, their sections by hand, and the "at most once" menu rule of the processor-bound
// ports (two-position and automation).
#include <gtest/gtest.h>

#include "model/boards.h"
#include "model/document.h"
#include "model/factory.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/rawsection.h"
#include "model/storage.h"
#include "ports/image_sections.h"
#include "ports/port_menu.h"
#include "ports/port_twopos.h"
#include "ports/register.h"

using namespace t32;
using namespace t32test;

namespace {

// Adds a port through the menu with the given tag. It gives null when the menu adds nothing or the
// item is not a TPortTwoPos.
TPortTwoPos* AddTwoPos(TDocument& d, int tag) {
  TNode* n = AddPortFromMenu(d, tag);
  return n ? dynamic_cast<TPortTwoPos*>(n->Item()) : nullptr;
}

// Builds the board by code from the default factory under the tree root, sets its address, then
// calls AfterEdit; the board itself is not returned.
void AddBoard(TDocument& d, int code, int address) {
  TNode* n = d.Tree().Add(d.Tree().Root(), DefaultFactory().Make(code, TItemPlace::Board));
  dynamic_cast<TBlock*>(n->Item())->SetAddress(address);
  d.AfterEdit();
}

// Row names in table order; a null table gives an empty list.
std::vector<std::string> RowNames(const TParams* t) {
  std::vector<std::string> out;
  for (int i = 0; t && i < t->Count(); ++i) out.push_back(t->At(i)->Name());
  return out;
}

}  // namespace

TEST(TwoPosPorts, CountBuildsAndRemovesTheTable) {
  TRecordedMessages msgs;
  TDocument d(&msgs, &PortsFactory());
  TPortTwoPos* p = AddTwoPos(d, 132);
  ASSERT_NE(p, nullptr);
  // Tag 132 is the ТС-2 port. The first port of an empty document takes number 1, which starts its
  // caption.
  EXPECT_EQ(p->Caption(), "1_Порт ТС-2");
  EXPECT_EQ(p->node->image, 5);
  EXPECT_EQ(p->role, 3);
  // A new port has no table until a count is applied.
  EXPECT_EQ(p->Table(), nullptr);

  // Apply builds the table with one row per signal, named from the port number as "1_Порт.Пр" plus
  // the row. It adds the same number of ТС rows to the storage.
  p->Apply(3);
  ASSERT_NE(p->Table(), nullptr);
  EXPECT_EQ(RowNames(p->Table()), (std::vector<std::string>{"1_Порт.Пр1", "1_Порт.Пр2", "1_Порт.Пр3"}));
  EXPECT_EQ(d.Storage().List(kSigTS).Count(), 3);

  // Renaming a row renames its record.
  p->Table()->RenameRow(1, "Выключатель");
  // RenameRow changes the table row, and NamesFromTable carries the table names into the records.
  p->NamesFromTable();
  EXPECT_EQ(p->Record(1)->name, "Выключатель");

  // A count typed but not applied is not written: the records that follow decide.
  p->SetCount(7);
  auto img = Written(d);
  EXPECT_EQ(EntryAt(img, FindSectionCode(img, 132), 13), Le16(3));

  // Apply(0) removes the table, the records and their storage rows together.
  p->Apply(0);
  EXPECT_EQ(p->Table(), nullptr);
  EXPECT_EQ(p->RecordCount(), 0);
  EXPECT_EQ(d.Storage().List(kSigTS).Count(), 0);

  // The count stops at the rows one table holds.
  p->SetCount(65535);
  EXPECT_EQ(p->count, kMaxRows);
}

TEST(TwoPosPorts, FieldsTakeOnlyStorageRowsOfTheirTypeAndReleaseTheOldOne) {
  TRecordedMessages msgs;
  TDocument d(&msgs, &PortsFactory());
  AddBoard(d, 4, 1);   // 32 ТС
  AddBoard(d, 15, 2);  // ТУ
  TPortTwoPos* tu2 = AddTwoPos(d, 133);
  // One record, whose on and off fields receive the drops below.
  tu2->Apply(1);
  TParams& tuList = d.Storage().List(kSigTU);
  ASSERT_GE(tuList.Count(), 2);
  TParamRef a = tuList.Ref(0), b = tuList.Ref(1);
  // use_count counts the holders of each storage row, so a held reference shows up as one more.
  long aBefore = a.use_count(), bBefore = b.use_count();

  // This sets the on field of record 0, and a gains one holder.
  EXPECT_TRUE(tu2->SetSignal(0, true, a));
  EXPECT_EQ(a.use_count(), aBefore + 1);
  EXPECT_TRUE(tu2->SetSignal(0, true, b));  // a second drop replaces the first
  EXPECT_EQ(tu2->Record(0)->on, b);
  // Replacing releases the old row: a goes back to its first count and b gains one.
  EXPECT_EQ(a.use_count(), aBefore);
  EXPECT_EQ(b.use_count(), bBefore + 1);

  // A ТС row, or a row that no storage list holds, is refused and changes nothing.
  EXPECT_FALSE(tu2->SetSignal(0, true, d.Storage().List(kSigTS).Ref(0)));
  // A row made here belongs to no storage list and is refused, like the ТС row.
  EXPECT_FALSE(tu2->SetSignal(0, false, std::make_shared<TParam>()));
  EXPECT_EQ(tu2->Record(0)->on, b);
  EXPECT_EQ(tu2->Record(0)->off, nullptr);
}

TEST(TwoPosPorts, OnlyTheOnSignalWritesNoneForOff) {
  TRecordedMessages msgs;
  TDocument d(&msgs, &PortsFactory());
  AddBoard(d, 4, 1);
  TPortTwoPos* ts2 = AddTwoPos(d, 132);
  ts2->Apply(1);
  // Storage ТС row 5 becomes the on signal of record 0; off stays empty.
  ASSERT_TRUE(ts2->SetSignal(0, true, d.Storage().List(kSigTS).Ref(5)));
  auto img = Written(d);
  std::size_t at = FindSectionCode(img, 230);
  ASSERT_NE(at, 0u);
  // Records are written as nested sections coded 230. Key 111 holds 0xFFFF for the missing off,
  // 110 holds the on index 5, and 17 holds the transition, written as 500.
  EXPECT_EQ(EntryKeys(img, at), (std::vector<int>{48, 43, 111, 110, 17}));
  EXPECT_EQ(EntryAt(img, at, 111), Le16(0xFFFF));
  EXPECT_EQ(EntryAt(img, at, 110), Le16(5));
  EXPECT_EQ(EntryAt(img, at, 17), Le16(500));
}

TEST(TwoPosPorts, DeleteAsksAndShrinks) {
  TRecordedMessages msgs;
  TDocument d(&msgs, &PortsFactory());
  TPortTwoPos* p = AddTwoPos(d, 133);
  // Two records; each removal asks first.
  p->Apply(2);
  msgs.answer = kNo;
  // A "no" answer keeps the record and the count.
  EXPECT_FALSE(p->DeleteRecord(0));
  EXPECT_EQ(p->count, 2);
  msgs.answer = kYes;
  EXPECT_TRUE(p->DeleteRecord(0));
  // Both answers followed the same question naming row Пр1.
  EXPECT_EQ(msgs.questions, (std::vector<std::string>{"Удалить сигнал Пр1 ?", "Удалить сигнал Пр1 ?"}));
  EXPECT_EQ(p->count, 1);
  // The remaining row keeps its name Пр2; rows are not renumbered.
  EXPECT_EQ(RowNames(p->Table()), std::vector<std::string>{"1_Порт.Пр2"});
}

TEST(TwoPosPorts, HandMadeSectionsReadAndWriteBackIdentical) {
  TBytes r = ProcessorAndIp(3);
  // Section 132 stays open: two 230 records and a 211 name table nest inside it before End closes
  // it.
  r.Sec(132).Ent(48, {1}).Ent(1, {2}).Ent(13, Le16(2));
  // Key 43 packs two flags into one 16-bit value. Le16(0x0100) is the bytes {0x00, 0x01}, read as
  // a = 0 and b = 1, while 0x0001 gives a = 1 and b = 0. Key 110 holds the on index and 111 the
  // off index, with 0xFFFF meaning none.
  r.Sec(230).Ent(48, {1}).Ent(43, Le16(0x0100)).Ent(111, Le16(0xFFFF)).Ent(110, Le16(1)).Ent(17, Le16(700)).End();
  r.Sec(230).Ent(48, {1}).Ent(43, Le16(0x0001)).Ent(111, Le16(0)).Ent(110, Le16(0xFFFF)).Ent(17, Le16(500)).End();
  SourceTable(r, 211, {"2_Порт.Пр1", "2_Порт.Вход"});
  r.End();
  // The ТУ port has one record coded 231 and a 212 table, and its record carries no key 17.
  r.Sec(133).Ent(48, {1}).Ent(1, {3}).Ent(13, Le16(1));
  r.Sec(231).Ent(48, {1}).Ent(43, Le16(0x0001)).Ent(111, Le16(0)).Ent(110, Le16(0xFFFF)).End();
  SourceTable(r, 212, {"3_Порт.Пр1"});
  r.End();

  TRecordedMessages msgs;
  TDocument d(&msgs, &PortsFactory());
  ASSERT_TRUE(Read(d, r));
  EXPECT_TRUE(msgs.errors.empty());
  auto* ts2 = dynamic_cast<TPortTwoPos*>(d.ProcNode()->Child(1)->Item());
  auto* tu2 = dynamic_cast<TPortTwoPos*>(d.ProcNode()->Child(2)->Item());
  ASSERT_TRUE(ts2 && tu2);
  ASSERT_EQ(ts2->RecordCount(), 2);
  // Record 1 takes its name from table row 1 with the "2_Порт." prefix dropped.
  EXPECT_EQ(ts2->Record(1)->name, "Вход");
  EXPECT_EQ(ts2->Record(0)->b, 1);  // invert on
  EXPECT_EQ(ts2->Record(0)->transition, 700);
  // The indexes point into the port's own table: on index 1 of record 0 is table row 1, and off
  // index 0 of record 1 is row 0.
  EXPECT_EQ(ts2->Record(0)->on.get(), ts2->Table()->At(1));
  EXPECT_EQ(ts2->Record(1)->off.get(), ts2->Table()->At(0));
  EXPECT_EQ(tu2->Record(0)->a, 1);
  EXPECT_EQ(tu2->Record(0)->b, 0);
  EXPECT_EQ(tu2->Record(0)->off.get(), tu2->Table()->At(0));

  auto img = Written(d);
  auto in = r.Image();
  // Writing back gives both sections byte for byte as they were built.
  EXPECT_EQ(SectionBytes(img, 132), SectionBytes(in, 132));
  EXPECT_EQ(SectionBytes(img, 133), SectionBytes(in, 133));
}

TEST(TwoPosPorts, BadSectionsEndInMessages) {
  // Each case writes one 230 record into a 132 port with the given count, record version and on
  // index, and states the messages and the number of records read.
  struct Case {
    const char* what;
    std::uint16_t count;
    std::uint8_t recordVersion;
    std::uint16_t onIndex;
    std::vector<std::string> errors;
    int records;
  } cases[] = {
      {"newer record", 1, 2, 0, {"Новая версия TS2"}, 1},
      {"index past the list", 1, 1, 40, {}, 1},
      {"count past a table", 9000, 1, 0, {"В порту 1_Порт ТС-2 записано 9000 сигналов, прочитаны первые 8192"}, kMaxRows},
  };
  for (const auto& c : cases) {
    TBytes r = ProcessorAndIp(2);
    r.Sec(132).Ent(48, {1}).Ent(1, {1}).Ent(13, Le16(c.count));
    r.Sec(230).Ent(48, {c.recordVersion}).Ent(43, Le16(0)).Ent(111, Le16(0xFFFF)).Ent(110, Le16(c.onIndex)).End();
    r.End();
    TRecordedMessages msgs;
    TDocument d(&msgs, &PortsFactory());
    ASSERT_TRUE(Read(d, r));
    auto* p = dynamic_cast<TPortTwoPos*>(d.ProcNode()->Child(1)->Item());
    ASSERT_NE(p, nullptr) << c.what;
    // A newer record goes through the kept-sections message; the other cases expect exactly their
    // own message list.
    if (c.recordVersion > 1)
      EXPECT_TRUE(t32test::OneMessageSaying(msgs.errors, kKeptSectionsMessage, c.errors)) << c.what;
    else
      EXPECT_EQ(msgs.errors, c.errors) << c.what;
    // A newer record comes back as it stood.
    if (c.recordVersion > 1) {
      EXPECT_EQ(SectionBytes(SectionBytes(Written(d), 132), 230, 8), SectionBytes(SectionBytes(r.Image(), 132), 230, 8))
          << c.what;
    }
    // An on index past the storage list leaves on empty without a message, while a count of 9000
    // is cut to kMaxRows with one.
    EXPECT_EQ(p->RecordCount(), c.records) << c.what;
    if (c.onIndex == 40) {
      EXPECT_EQ(p->Record(0)->on, nullptr) << c.what;
    }
  }
}

TEST(PortMenuOnce, AddedOrOpenedDisablesDeletedEnables) {
  // 132 and 133 are the two-position ports and 117 the automation port; each may appear only once.
  for (int tag : {132, 133, 117}) {
    TRecordedMessages msgs;
    TDocument d(&msgs, &PortsFactory());
    EXPECT_TRUE(PortEntryEnabled(d, tag, true)) << tag;
    TNode* n = AddPortFromMenu(d, tag);
    ASSERT_NE(n, nullptr) << tag;
    // After one add, the entry is off for both CPU values.
    EXPECT_FALSE(PortEntryEnabled(d, tag, true)) << tag;
    EXPECT_FALSE(PortEntryEnabled(d, tag, false)) << tag;
    auto img = Written(d);

    // The rule also holds after saving and opening, and deleting the port turns the entry back on,
    // so the rule follows what the tree holds.
    TDocument opened(&msgs, &PortsFactory());
    ASSERT_TRUE(opened.Config().SetImage(img));
    opened.ReadRecords(false);
    EXPECT_FALSE(PortEntryEnabled(opened, tag, true)) << tag;
    opened.Tree().Delete(opened.ProcNode()->Child(1));
    EXPECT_TRUE(PortEntryEnabled(opened, tag, true)) << tag;
  }
}

TEST(TwoPosPorts, FullCountRebuildsTheStorageOnce) {
  TRecordedMessages msgs;
  TDocument d(&msgs, &PortsFactory());
  TPortTwoPos* p = AddTwoPos(d, 132);
  int rebuilds = 0;
  // onRefresh counts storage rebuilds; applying kMaxRows rows must rebuild the storage once, not
  // once per row.
  d.Storage().onRefresh = [&] { ++rebuilds; };
  p->Apply(kMaxRows);
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(d.Storage().List(kSigTS).Count(), kMaxRows);
  EXPECT_TRUE(msgs.errors.empty());
}
