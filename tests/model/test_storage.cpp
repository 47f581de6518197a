// The signal storage: indexes that follow the tree, relinking of output rows, output tables
// through the image (by index and by name), ТУ blocking signals, legacy names, capacity.
#include <gtest/gtest.h>

#include "model/boards.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/storage.h"
#include "signal_holders.h"

using namespace t32;
using namespace t32test;

namespace {
// Adds a board of type T under the tree root and casts the new node's item back to T. The address
// is set only when `number` is zero or more, so the default -1 keeps the board's own address.
template <class T>
T* AddBoard(TDocument& d, int number = -1) {
  TNode* n = d.Tree().Add(d.Tree().Root(), std::make_unique<T>());
  auto* b = static_cast<T*>(n->Item());
  if (number >= 0) b->SetAddress(number);
  return b;
}
// Output holders go under the processor node, not the root, so they sit among the ports.
TOutputHolder* AddOutput(TDocument& d) {
  return static_cast<TOutputHolder*>(d.Tree().Add(d.ProcNode(), std::make_unique<TOutputHolder>())->Item());
}
}  // namespace

TEST(Storage, IndexesFollowTheTree) {
  TDocument d;
  TDI32* a = AddBoard<TDI32>(d, 1);
  TDI32* b = AddBoard<TDI32>(d, 2);
  TStorage& st = d.Storage();
  // Two DI32 boards of 32 ТС rows each give 64 rows in the ТС list.
  ASSERT_EQ(st.List(kSigTS).Count(), 64);
  const TParam* first = b->Table(kSigTS)->At(0);
  EXPECT_EQ(st.IndexOf(kSigTS, first), a->Table(kSigTS)->Count());
  // The address follows the storage index: index 32 gives 0x2000 + 32 = 0x2020.
  EXPECT_EQ(st.AddressOf(kSigTS, first), 0x2000 + 32);
  // A ТС row has no place in the ТУ list, so the look-up there gives -1.
  EXPECT_EQ(st.IndexOf(kSigTU, first), -1);
  // Moving the second board before the first swaps their ranges.
  d.Tree().Move(b->node, d.Tree().Root(), 1);
  d.AfterEdit();
  EXPECT_EQ(st.IndexOf(kSigTS, first), 0);
  EXPECT_EQ(st.IndexOf(kSigTS, a->Table(kSigTS)->At(0)), 32);
  // Boards first, then ports; look-ups by default name and by index agree.
  auto* src = static_cast<TSourceHolder*>(d.Tree().Add(d.ProcNode(), std::make_unique<TSourceHolder>())->Item());
  src->SetCounts({0, 3, 0, 2, 0, 0, 1});
  st.Rebuild();
  // Ports are numbered after every board: the two boards hold 64 ТС rows, so the source's first ТС
  // row gets index 64.
  EXPECT_EQ(st.IndexOf(kSigTS, src->Src(kSigTS).At(0)), 64);
  EXPECT_EQ(st.AcquireByIndex(kSigTI, 1).get(), src->Src(kSigTI).At(1));
  // The source holds two ТИ rows, so index 2 is past its end and yields nullptr.
  EXPECT_EQ(st.AcquireByIndex(kSigTI, 2), nullptr);
  EXPECT_EQ(st.FindByDefaultName(kSigMTS, "2_Порт Источник.Пр1").get(), src->Src(kSigMTS).At(0));
}

TEST(Storage, DeletedSourceLeavesUnresolvedRowsThatRelinkWhenItComesBack) {
  TDocument d;
  TDI32* a = AddBoard<TDI32>(d, 3);
  TOutputHolder* o = AddOutput(d);
  TParams& out = o->Out(kSigTS);
  TParams& list = d.Storage().List(kSigTS);
  list.At(0)->selected = true;
  list.At(1)->selected = true;
  // With false, only the selected rows (0 and 1) are added. The output table holds the storage's
  // own rows, not copies, as the rename below shows.
  ASSERT_TRUE(out.AddFromList(list, false));
  out.At(1)->SetName("Выключатель");  // renamed through the output table: the row is shared
  EXPECT_EQ(a->Table(kSigTS)->At(1)->Name(), "Выключатель");

  // Deleting the source does not drop its rows from the output table. Each row stays, marked
  // unresolved, with its default name or the user's name.
  d.Tree().Delete(a->node);
  d.AfterEdit();
  ASSERT_EQ(out.Count(), 2);
  EXPECT_TRUE(out.At(0)->unresolved);
  EXPECT_TRUE(out.At(1)->unresolved);
  EXPECT_EQ(out.At(0)->Name(), "3_DI32.Пр1");
  EXPECT_EQ(out.At(1)->Name(), "Выключатель");

  // A new board with the same default names takes the rows back; the user's name moves over.
  TDI32* b = AddBoard<TDI32>(d, 3);
  d.AfterEdit();
  EXPECT_EQ(out.At(0), b->Table(kSigTS)->At(0));
  EXPECT_EQ(out.At(1), b->Table(kSigTS)->At(1));
  EXPECT_FALSE(out.At(1)->unresolved);
  EXPECT_EQ(b->Table(kSigTS)->At(1)->Name(), "Выключатель");
}

TEST(Storage, OutputTablesThroughTheImageByIndexAndByName) {
  TItemFactory f = HolderFactory();
  // The same write and read run once in each format: extended writes rows by index, and the other
  // writes them by name.
  for (bool extended : {true, false}) {
    SCOPED_TRACE(extended ? "by index" : "by name");
    TDocument a(nullptr, &f);
    a.extendedFormat = extended;
    AddBoard<TDI32>(a, 3);
    TOutputHolder* o = AddOutput(a);
    TParams& list = a.Storage().List(kSigTS);
    list.At(5)->selected = true;
    list.At(7)->selected = true;
    o->Out(kSigTS).AddFromList(list, false);
    o->Out(kSigTS).AddEmptyRow(2);
    a.WriteRecords();
    const auto& img = a.Config().Image();
    // The search for the output table (code 211) starts at the holder's section (code 150). Its
    // entries show the format: key 1 for index, key 41 for name.
    std::size_t at = FindSectionCode(img, 211, FindSectionCode(img, 150));
    EXPECT_EQ(EntryKeys(img, at), (std::vector<int>{48, 13, extended ? 1 : 41}));

    TDocument b(nullptr, &f);
    b.extendedFormat = extended;
    ASSERT_TRUE(b.Config().SetImage(img));
    b.ReadRecords(false);
    auto* ob = static_cast<TOutputHolder*>(b.ProcNode()->Child(1)->Item());
    TParams& out = ob->Out(kSigTS);
    ASSERT_EQ(out.Count(), 3);
    // After reading, every reference has resolved, so nothing is left pending.
    EXPECT_FALSE(out.referencesPending);
    EXPECT_EQ(out.At(0), b.Storage().List(kSigTS).At(5));
    EXPECT_EQ(out.At(1), b.Storage().List(kSigTS).At(7));
    EXPECT_EQ(out.At(2)->Name(), "");
    EXPECT_EQ(b.Dump(), a.Dump());
  }
}

TEST(Storage, NameMatchToleratesAChangedFirstWord) {
  TDocument d;
  AddBoard<TDI32>(d, 3);
  TStorage& st = d.Storage();
  // Matching rule taken from the cases: the part after the dot must match exactly, case included.
  // The first words must agree over the whole length of the shorter one. So "3_DI" and "3_DI3299"
  // both match "3_DI32", while "3_DI33" does not.
  struct Case {
    const char* stored;
    int index;  // -1: no match
  } cases[] = {{"3_DI32.Пр1", 0}, {"3_DI.Пр1", 0}, {"3_DI3299.Пр2", 1}, {"4_DI.Пр1", -1}, {"3_DI32.Пр99", -1},
               {"3_DI32.пр1", -1}, {"Пр1", -1},
               // The whole shorter first word must agree, its last character included.
               {"3_DI33.Пр1", -1}, {"3_DX.Пр1", -1}, {"3_DI33299.Пр1", -1}};
  for (const auto& c : cases) {
    TParamRef r = st.AcquireMatching(kSigTS, c.stored);
    EXPECT_EQ(r ? st.IndexOf(kSigTS, r.get()) : -1, c.index) << c.stored;
  }
  // First words that are not ASCII: the same rule, character by character.
  st.List(kSigTS).At(2)->SetName("Ячейка5.Вход");
  st.List(kSigTS).At(3)->SetName("Яч.Выход");
  // "Ячейка" matches "Ячейка5" as a prefix, but "Ячейка6" differs at its last character. A lone
  // byte of a broken sequence counts as a character of its own, so "Я\xD1" fails.
  const Case cyrillic[] = {{"Ячейка.Вход", 2}, {"Ячейка5.Вход", 2}, {"Ячейка57.Вход", 2}, {"Я.Вход", 2},
                           {"Ячейкб.Вход", -1}, {"Ячейка6.Вход", -1}, {"Яч.Выход", 3}, {"Ячейка.Выход", 3},
                           {"Я\xD1.Выход", -1}};
  for (const auto& c : cyrillic) {
    TParamRef r = st.AcquireMatching(kSigTS, c.stored);
    EXPECT_EQ(r ? st.IndexOf(kSigTS, r.get()) : -1, c.index) << c.stored;
  }
  // An unresolved name written by name stays in the output table and re-links later.
  TItemFactory f = HolderFactory();
  TDocument a(nullptr, &f);
  AddBoard<TDI32>(a, 3);
  TOutputHolder* o = AddOutput(a);
  // With true, all 32 ТС rows are added even though none is selected.
  o->Out(kSigTS).AddFromList(a.Storage().List(kSigTS), true);
  a.WriteRecords();
  TDocument b(nullptr, &f);
  std::vector<std::uint8_t> img = a.Config().Image();
  ASSERT_TRUE(b.Config().SetImage(img));
  b.ReadRecords(false);
  TNode* board = b.Tree().Root()->Child(1);
  b.Tree().Delete(board);
  b.AfterEdit();
  // The table is written by name, so the unresolved rows keep their names in the image, even with
  // no source present.
  b.WriteRecords();  // written by name even though no source exists
  TDocument c2(nullptr, &f);
  ASSERT_TRUE(c2.Config().SetImage(b.Config().Image()));
  c2.ReadRecords(false);
  auto* oc = static_cast<TOutputHolder*>(c2.ProcNode()->Child(1)->Item());
  ASSERT_EQ(oc->Out(kSigTS).Count(), 32);
  EXPECT_TRUE(oc->Out(kSigTS).At(31)->unresolved);
  EXPECT_EQ(oc->Out(kSigTS).At(31)->Name(), "3_DI32.Пр32");
  // A board at address 3 brings back "3_DI32.Пр32", and the last row relinks to it.
  auto* again = AddBoard<TDI32>(c2, 3);
  c2.AfterEdit();
  EXPECT_EQ(oc->Out(kSigTS).At(31), again->Table(kSigTS)->At(31));
}

TEST(Storage, BlockingSignalsOfCommandsSurviveTheImage) {
  TDocument a;
  a.extendedFormat = true;
  AddBoard<TDI32>(a, 1);
  TDO32* dout = AddBoard<TDO32>(a);
  TParams* tu = dout->Table(kSigTU);
  // The row names its blocking signals by the signals' names. "1_DI32.Пр4" resolves, but "нет
  // такого" does not, so row 5 gets no on-signal, only its off-signal.
  tu->SetBlocking(3, "1_DI32.Пр4", "");
  tu->SetBlocking(5, "нет такого", "1_DI32.Пр1");
  EXPECT_TRUE(tu->At(3)->blockOn);
  EXPECT_FALSE(tu->At(5)->blockOn);
  a.WriteRecords();
  std::size_t at = FindSectionCode(a.Config().Image(), 212);
  // The blocking signals are written as entries 110 and 111 of the ТУ table.
  EXPECT_EQ(EntryKeys(a.Config().Image(), at), (std::vector<int>{48, 15, 41, 110, 111}));

  TDocument b;
  ASSERT_TRUE(b.Config().SetImage(a.Config().Image()));
  b.ReadRecords(false);
  auto* db = static_cast<TDO32*>(b.Tree().Root()->Child(2)->Item());
  auto* di = static_cast<TDI32*>(b.Tree().Root()->Child(1)->Item());
  TParams* tub = db->Table(kSigTU);
  // Пр4 is the fourth row, index 3, of the DI32 table.
  EXPECT_EQ(tub->At(3)->blockOn.get(), di->Table(kSigTS)->At(3));
  EXPECT_EQ(tub->At(3)->blockOff, nullptr);
  EXPECT_EQ(tub->At(5)->blockOff.get(), di->Table(kSigTS)->At(0));
  EXPECT_EQ(b.Dump(), a.Dump());
}

TEST(Storage, LegacyNamesAndCapacity) {
  TRecordedMessages msgs;
  TDocument d(&msgs);
  TStorage& st = d.Storage();
  st.PutLegacyName(10, kSigTI, 2, "ТИ10");
  // An index of -1 or of kMaxRows is outside the table and is ignored. So is any kind other than
  // ТС, ТУ, ТИ and ТР.
  st.PutLegacyName(-1, kSigTI, 2, "x");
  st.PutLegacyName(kMaxRows, kSigTS, 0, "x");
  st.PutLegacyName(3, kSigMTS, 0, "x");  // only ТС, ТУ, ТИ and ТР are kept
  // The count is the highest index stored plus one: index 10 gives 11.
  EXPECT_EQ(st.LegacyCount(kSigTI), 11);
  EXPECT_EQ(st.LegacyName(kSigTI, 10), "ТИ10");
  EXPECT_EQ(st.LegacyWidth(10), 2);
  EXPECT_EQ(st.LegacyCount(kSigTS), 0);
  EXPECT_EQ(st.LegacyCount(kSigMTS), 0);
  st.ClearLegacyNames();
  EXPECT_EQ(st.LegacyCount(kSigTI), 0);

  // More ТС signals than the controller numbers: the rest get no index; said once.
  auto* src = static_cast<TSourceHolder*>(d.Tree().Add(d.ProcNode(), std::make_unique<TSourceHolder>())->Item());
  // The source holds 8000 ТС rows and the seven boards hold 224, 8224 in all. Boards come first,
  // so the source's rows start at 224. Its row 7967 gets 224 + 7967 = 8191, the last index, and
  // its final 32 rows get none.
  src->SetCounts({0, 8000, 0, 0, 0, 0, 0});
  AddBoard<TDI32>(d, 1);
  AddBoard<TDI32>(d, 2);
  AddBoard<TDI32>(d, 4);
  AddBoard<TDI32>(d, 5);
  AddBoard<TDI32>(d, 6);
  AddBoard<TDI32>(d, 7);
  AddBoard<TDI32>(d, 8);
  st.Rebuild();
  EXPECT_EQ(st.List(kSigTS).Count(), kMaxRows);
  EXPECT_EQ(st.IndexOf(kSigTS, src->Src(kSigTS).At(7999)), -1);
  EXPECT_EQ(st.IndexOf(kSigTS, src->Src(kSigTS).At(7967)), kMaxRows - 1);
  ASSERT_EQ(msgs.errors.size(), 1u);
  EXPECT_EQ(msgs.errors[0], "Сигналов ТС больше 8192: 32 последних не получили адреса в контроллере");
}
