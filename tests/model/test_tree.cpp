// The item tree: display order, binding ports to board channels, counts in the processor.
#include <gtest/gtest.h>

#include "model/config.h"
#include "model/controller.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/port_ip.h"

using namespace t32;

namespace {

// A block placed straight under the root; its icon index 5 is the image the board shows while one
// of its channels is bound.
class TBoard : public TBlock {
 public:
  TBoard() { name = "Б"; iconIndex = 5; }
  const char* ClassName() const override { return "TBoard"; }
  int SectionCode() const override { return 77; }
};

// A board channel whose address is stored as its number, cut to eight bits by the cast; RS232, its
// only interface, is also in the test port's mask.
class TChannel : public TBlock {
 public:
  explicit TChannel(int addr) { name = "RS232"; number = static_cast<uint8_t>(addr); interfaces = kIfRS232; iconIndex = 2; }
  const char* ClassName() const override { return "TChannel"; }
  int SectionCode() const override { return 200; }
};

// Both fixture ports are of this type with number 1; icon index 2 is the image a port shows once
// bound.
class TTestPort : public TPort {
 public:
  TTestPort() { name = "П"; number = 1; interfaces = kIfRS232 | kIfRS485; iconIndex = 2; }
  const char* ClassName() const override { return "TTestPort"; }
  int SectionCode() const override { return 101; }
};

// Builds the same layout for every test: a board holding channels 21 (ch1) and 22 (ch2) under the
// root, and two ports under the processor node.
struct Fixture {
  TRecordedMessages msgs;
  TDocument doc{&msgs};
  TNode* board = nullptr;
  TNode* ch1 = nullptr;
  TNode* ch2 = nullptr;
  TNode* port = nullptr;
  TNode* port2 = nullptr;
  Fixture() {
    board = doc.Tree().Add(doc.Tree().Root(), std::make_unique<TBoard>());
    ch1 = doc.Tree().Add(board, std::make_unique<TChannel>(21));
    ch2 = doc.Tree().Add(board, std::make_unique<TChannel>(22));
    port = doc.Tree().Add(doc.ProcNode(), std::make_unique<TTestPort>());
    port2 = doc.Tree().Add(doc.ProcNode(), std::make_unique<TTestPort>());
  }
  // Unchecked static casts: P must only get port nodes, and B only board or channel nodes.
  TPort* P(TNode* n) { return static_cast<TPort*>(n->Item()); }
  TBlock* B(TNode* n) { return static_cast<TBlock*>(n->Item()); }
};

}  // namespace

TEST(Tree, DisplayOrderAndCaptions) {
  Fixture f;
  // Eight entries for five added nodes and three from the document; the ports come before the
  // board, so the board sits at 5 and its channels at 6 and 7, the numbering AbsoluteIndex and
  // NodeAt share.
  auto order = f.doc.Tree().DisplayOrder();
  ASSERT_EQ(order.size(), 8u);
  EXPECT_EQ(order[3], f.port);  // processor's children come before the boards
  EXPECT_EQ(order[5], f.board);
  EXPECT_EQ(order[6], f.ch1);
  EXPECT_EQ(f.doc.Tree().AbsoluteIndex(f.ch2), 7);
  EXPECT_EQ(f.doc.Tree().NodeAt(5), f.board);
  // A caption joins the item's number, a type word and its name; the board keeps number 0, while
  // the port was given 1.
  EXPECT_EQ(f.board->caption, "0_Плата Б");
  EXPECT_EQ(f.port->caption, "1_Порт П");
  // ch1 sits under the board, which sits under the root, so the root counts as level 0.
  EXPECT_EQ(f.ch1->Level(), 2);
}

TEST(Tree, BindingOffersFreeChannelsAndRefusesTakenOnes) {
  Fixture f;
  auto list = f.P(f.port)->Interfaces();
  // Entry 0 stands for no channel; the free channels follow in tree order, so index 1 is ch1 and
  // index 2 is ch2.
  ASSERT_EQ(list.size(), 3u);  // empty entry + two channels
  EXPECT_EQ(list[0].block, nullptr);
  f.P(f.port)->SelectInterface(list, 1);
  EXPECT_EQ(f.P(f.port)->boundChannel, f.B(f.ch1));
  EXPECT_EQ(f.B(f.ch1)->boundPort, f.P(f.port));
  EXPECT_EQ(f.board->image, 5);  // a bound child channel shows the board's icon
  // The second port is not offered the taken channel, and forcing the bind fails.
  auto list2 = f.P(f.port2)->Interfaces();
  // Only the empty entry and ch2 remain, because ch1 is held by the first port.
  EXPECT_EQ(list2.size(), 2u);
  EXPECT_FALSE(f.B(f.ch1)->Bind(f.P(f.port2)));
  // Back to "not bound": the board's icon returns to 0.
  f.P(f.port)->SelectInterface(f.P(f.port)->Interfaces(), 0);
  EXPECT_EQ(f.B(f.ch1)->boundPort, nullptr);
  EXPECT_EQ(f.board->image, 0);
}

TEST(Tree, DeletingABoundBoardOrPortReleasesThePartner) {
  Fixture f;
  f.P(f.port)->SelectInterface(f.P(f.port)->Interfaces(), 2);
  ASSERT_EQ(f.B(f.ch2)->boundPort, f.P(f.port));
  // Deleting the board takes its channels with it, so the port bound to ch2 loses both its channel
  // and its bound icon.
  f.doc.Tree().Delete(f.board);
  EXPECT_EQ(f.P(f.port)->boundChannel, nullptr);
  EXPECT_EQ(f.port->image, 0);

  // A fresh fixture, because the first one's board is gone; this time the port side is deleted.
  Fixture g;
  g.P(g.port)->SelectInterface(g.P(g.port)->Interfaces(), 1);
  g.doc.Tree().Delete(g.port);
  EXPECT_EQ(g.B(g.ch1)->boundPort, nullptr);
}

TEST(Tree, ShowBoundSelectsThePartnerAndBindByAddressFindsIt) {
  Fixture f;
  // 22 is matched against the channel numbers, so port2 binds ch2 and shows its own icon index 2.
  f.P(f.port2)->BindByAddress(22);
  EXPECT_EQ(f.P(f.port2)->boundChannel, f.B(f.ch2));
  EXPECT_EQ(f.port2->image, 2);
  // Each ShowBound records its partner's node in msgs.selected, in call order.
  f.P(f.port2)->ShowBound();
  f.B(f.ch2)->ShowBound();
  ASSERT_EQ(f.msgs.selected.size(), 2u);
  EXPECT_EQ(f.msgs.selected[0], f.ch2);
  EXPECT_EQ(f.msgs.selected[1], f.port2);
  f.P(f.port)->BindByAddress(99);  // no such channel: stays unbound
  EXPECT_EQ(f.P(f.port)->boundChannel, nullptr);
}

TEST(Tree, ProcessorCountsBoardsAndPorts) {
  // A document without the fixture, so only these boards and ports are present when the records
  // are written.
  TDocument d;
  for (int i = 0; i < 3; ++i) d.Tree().Add(d.Tree().Root(), std::make_unique<TBoard>());
  for (int i = 0; i < 4; ++i) d.Tree().Add(d.ProcNode(), std::make_unique<TTestPort>());
  d.WriteRecords();
  TConfig& c = d.Config();
  // Rewinds to the first section before reading it; entry 2 then holds the four ports, and entry 3
  // is expected to be 5 with three boards added.
  c.Pos = TConfig::kDataStart;
  ASSERT_EQ(c.NextSection(), 0);
  uint8_t k2 = 0, k3 = 0;
  c.GetU8(2, k2);
  c.GetU8(3, k3);
  EXPECT_EQ(k2, 4);
  EXPECT_EQ(k3, 5);
}

TEST(Tree, MoveKeepsSubtreeAndRefusesCycles) {
  Fixture f;
  f.doc.Tree().Move(f.port2, f.doc.ProcNode(), 1);
  EXPECT_EQ(f.doc.ProcNode()->Child(1), f.port2);
  f.doc.Tree().Move(f.board, f.ch1, 0);  // into its own child: refused
  EXPECT_EQ(f.board->Parent(), f.doc.Tree().Root());
}

// Positions and sibling steps are kept by the tree itself: after inserts at the front and in
// the middle, deletes and moves within and between parents every node still names its place.
TEST(Tree, PositionsFollowInsertDeleteAndMove) {
  Fixture f;
  TTree& t = f.doc.Tree();
  TNode* root = t.Root();
  std::vector<TNode*> added;
  // Odd steps insert at index 0 and even steps pass -1, so new boards land on both sides of the
  // earlier ones before one more goes in at index 3.
  for (int i = 0; i < 6; ++i) added.push_back(t.Add(root, std::make_unique<TBoard>(), i % 2 ? 0 : -1));
  t.Add(root, std::make_unique<TBoard>(), 3);
  // Deleting from the middle and then moving between parents and within the root shift the indices
  // of the later siblings.
  t.Delete(added[2]);
  t.Move(root->Child(1), f.doc.ProcNode(), 0);
  t.Move(root->Child(root->ChildCount() - 1), root, 1);
  t.Move(f.port2, root, 2);
  // For each node other than the root, Child(Index()) must return the node itself and the sibling
  // links must match the neighbours by index, so at each end Child(-1) or Child(count) must agree
  // with the missing sibling.
  t.ForEach([](TNode* n) {
    TNode* p = n->Parent();
    if (!p) {
      EXPECT_EQ(n->Index(), 0);
      return;
    }
    ASSERT_EQ(p->Child(n->Index()), n);
    EXPECT_EQ(n->PrevSibling(), p->Child(n->Index() - 1));
    EXPECT_EQ(n->NextSibling(), p->Child(n->Index() + 1));
  });
}

TEST(Controller, OverviewListsAddressesIrqsAndPorts) {
  Fixture f;
  // Address 3 puts the board in address row 3, and the text of its IRQ row starts with that
  // address.
  f.B(f.board)->SetAddress(3);
  f.B(f.board)->irq = 5;
  f.P(f.port)->SelectInterface(f.P(f.port)->Interfaces(), 1);
  TController* c = f.doc.Controller();
  auto rows = c->AddressRows();
  EXPECT_EQ(rows[3].text, "Б  ");
  ASSERT_EQ(rows[3].items.size(), 1u);
  EXPECT_EQ(c->IrqRows()[2].text, "3_Б  ");
  // One row per port: the bound first port carries ch1's caption, and the unbound second port has
  // no channel item.
  auto ports = c->PortRows();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].channel, f.ch1->caption);
  EXPECT_EQ(ports[1].channelItem, nullptr);
}
