// SNMP polling port and its agents: signal names from tags, the ТИ and link-status tables,
// duplication and renumbering, sections 134 and 232 written by hand, save/reopen/save and
// damaged agent records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "model/document.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/rawsection.h"
#include "model/signal_holders.h"
#include "ports/image_sections.h"
#include "ports/port_menu.h"
#include "ports/port_snmp.h"
#include "ports/register.h"
#include "project/json.h"

using namespace t32;
using t32test::TBytes;

namespace {

// msgs is declared before d, so it exists before the document is given its address.
struct TSnmpDoc {
  TRecordedMessages msgs;
  TDocument d{&msgs, &PortsFactory()};
  // Each call adds another SNMP port through the menu entry for code 134, so every test calls it
  // once per document.
  TPortSNMP* Port() { return dynamic_cast<TPortSNMP*>(AddPortFromMenu(d, 134)->Item()); }
};

// Collects DefaultName() of each row in order. A null table gives an empty list.
std::vector<std::string> Names(const TParams* t) {
  std::vector<std::string> out;
  for (int i = 0; t && i < t->Count(); ++i) out.push_back(t->At(i)->DefaultName());
  return out;
}

// Each pick's identifier is 1.3.6.1.2.1.2.2.1.10 followed by the pick's position counted from 1,
// so repeated names still get distinct identifiers.
std::vector<TSnmpTagPick> Picks(const std::vector<std::string>& names) {
  std::vector<TSnmpTagPick> p;
  for (std::size_t i = 0; i < names.size(); ++i)
    p.push_back({names[i], snmp::MakeSnmpOid({1, 3, 6, 1, 2, 1, 2, 2, 1, 10, static_cast<std::uint32_t>(i + 1)})});
  return p;
}

// A tag entry as the record holds it: name length, name, identifier length, identifier.
void PutTag(std::vector<std::uint8_t>& rec, const std::string& name, const std::vector<std::uint8_t>& oid) {
  // Both lengths are single bytes, so callers keep names and identifiers under 256 bytes.
  rec.push_back(static_cast<std::uint8_t>(name.size()));
  rec.insert(rec.end(), name.begin(), name.end());
  rec.push_back(static_cast<std::uint8_t>(oid.size()));
  rec.insert(rec.end(), oid.begin(), oid.end());
}

// The head is 16 bytes: two zero bytes, the four address octets, six fixed bytes, then the tag
// count as 32-bit little-endian. A count of -1 goes in as FF FF FF FF. Tags start at offset 16.
std::vector<std::uint8_t> RecordHead(std::array<std::uint8_t, 4> ip, std::int32_t count) {
  std::vector<std::uint8_t> r = {0, 0, ip[0], ip[1], ip[2], ip[3], 0xA1, 0x00, 0x03, 0x00, 0x0A, 0x00};
  for (int i = 0; i < 4; ++i) r.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(count) >> (8 * i)));
  return r;
}

// Opens an agent section and leaves it open. An announced value of all ones means "use the
// record's real size". Any other value is written as given, which is how tests make the length
// entry disagree with the record.
void AgentSection(TBytes& r, const std::string& place, const std::vector<std::uint8_t>& rec, std::uint8_t version = 1,
                  std::uint32_t announced = 0xFFFFFFFF) {
  r.Sec(232).Ent(48, {version}).Ent(77, t32test::NameField(place));
  r.Ent(60, t32test::Le32(announced == 0xFFFFFFFF ? static_cast<std::uint32_t>(rec.size()) : announced)).Ent(102, rec);
}

// Port 3 with one agent at 10.0.0.7 ("Шкаф"), an empty record: the agent has no ТИ table.
TBytes PortWithEmptyAgent(std::uint8_t portVersion = 1) {
  TBytes r = t32test::ProcessorAndIp(2);
  // Key 1 gives port number 3, key 24 the poll period 250 and key 57 the reply wait 900, as the
  // hand-made test reads back.
  r.Sec(134).Ent(48, {portVersion}).Ent(1, {3}).Ent(72, {1}).Ent(24, t32test::Le16(250)).Ent(57, t32test::Le16(900));
  r.Ent(20, {1});
  t32test::SourceTable(r, 211, {"3_Порт.связь_7_RTU_Шкаф"});
  // A zero tag count, so the record is the 16-byte head alone.
  AgentSection(r, "Шкаф", RecordHead({10, 0, 0, 7}, 0));
  r.End();  // agent
  r.End();  // port
  return r;
}

}  // namespace

// --- rebuilding an agent --------------------------------------------------------------------
TEST(SnmpAgent, TagNamesBecomeUniqueSignalNames) {
  struct Case {
    std::vector<std::string> tags, rows;
  } cases[] = {
      {{"if.x", "if_x"}, {"if_x", "if_x_повтор1"}},
      {{"ifInOctets[1]", "ifInOctets[1]", "ifInOctets[1]"}, {"ifInOctets[1]", "ifInOctets[1]_повтор1", "ifInOctets[1]_повтор2"}},
      // A made name that is itself taken gets a further suffix instead of a duplicate row.
      {{"a_повтор1", "a", "a"}, {"a_повтор1", "a", "a_повтор2"}},
      {{"a", "a", "a_повтор1"}, {"a", "a_повтор1", "a_повтор1_повтор2"}},
  };
  // "." becomes "_", so if.x and if_x collide. Repeats take _повтор1, then _повтор2. In the last
  // case the second "a" has already taken a_повтор1, so the third tag's own name is taken, and its
  // further suffix is numbered 2, not 1.
  for (const Case& c : cases) {
    TSnmpDoc m;
    // A fresh document for every case, so names never carry over. The new agent is 0_RTU on port
    // 1.
    TSNMP* a = m.Port()->AddAgent();
    ASSERT_TRUE(a->SetTags(Picks(c.tags)));
    a->UpdateStatusTable();
    std::vector<std::string> want;
    for (const auto& s : c.rows) want.push_back("1_Порт.0_RTU." + s);
    // Failures are labelled with the case's first tag.
    EXPECT_EQ(Names(a->TiTable()), want) << c.tags[0];
  }
}

TEST(SnmpAgent, TablesFollowTagsAddressAndPlace) {
  TSnmpDoc m;
  TPortSNMP* port = m.Port();
  port->SetPortNumber(3);
  EXPECT_EQ(port->Caption(), "3_Порт SNMP");
  // The port's image is 0 with no agents and becomes 2 once it has one.
  EXPECT_EQ(port->node->image, 0);
  TSNMP* a = port->AddAgent();
  EXPECT_EQ(a->Caption(), "0_RTU");  // 192.168.1.0
  EXPECT_EQ(a->TiTable(), nullptr);
  EXPECT_EQ(a->node->image, 0);
  EXPECT_EQ(port->node->image, 2);
  const std::uint8_t ip[4] = {10, 0, 0, 7};
  a->SetAddress(ip);
  EXPECT_EQ(a->Caption(), "7_RTU");  // at once, before any rebuild
  a->SetPlace("Шкаф");
  ASSERT_TRUE(a->SetTags(Picks({"sysUpTime"})));
  a->UpdateStatusTable();
  ASSERT_NE(a->TiTable(), nullptr);
  // Once built, the ТИ table becomes the agent's first child.
  EXPECT_EQ(a->node->Child(0)->Item(), a->TiTable());  // first child
  EXPECT_EQ(a->node->image, 28);
  EXPECT_EQ(Names(a->TiTable()), (std::vector<std::string>{"3_Порт.7_RTU.sysUpTime"}));
  // A row made from a tag has a value width of 4.
  EXPECT_EQ(a->TiTable()->At(0)->valueWidth, 4);
  // The link row ends with the place, _Шкаф.
  EXPECT_EQ(Names(port->LinkTable()), (std::vector<std::string>{"3_Порт.связь_7_RTU_Шкаф"}));

  // The last tag gone: the table goes too.
  ASSERT_TRUE(a->SetTags({}));
  // With no tags, the rebuild removes the ТИ table and the agent's image returns to 0.
  a->UpdateStatusTable();
  EXPECT_EQ(a->TiTable(), nullptr);
  EXPECT_EQ(a->node->image, 0);

  // Renumbering the port renames the agent's signals and the link rows.
  ASSERT_TRUE(a->SetTags(Picks({"x"})));
  a->UpdateStatusTable();
  // Renumbering takes effect without another UpdateStatusTable, for the ТИ rows and the link rows
  // alike.
  port->SetPortNumber(5);
  EXPECT_EQ(Names(a->TiTable()), (std::vector<std::string>{"5_Порт.7_RTU.x"}));
  EXPECT_EQ(Names(port->LinkTable()), (std::vector<std::string>{"5_Порт.связь_7_RTU_Шкаф"}));
}

TEST(SnmpAgent, DuplicateCopiesRecordAndRowsButNotThePlace) {
  TSnmpDoc m;
  TPortSNMP* port = m.Port();
  TSNMP* a = port->AddAgent();
  const std::uint8_t ip[4] = {10, 1, 2, 9};
  a->SetAddress(ip);
  // A non-default port, so the copy can be checked to carry it.
  a->dev.Port = 1161;
  a->SetPlace("Щит");
  ASSERT_TRUE(a->SetTags(Picks({"a", "b"})));
  a->UpdateStatusTable();
  a->TiTable()->At(1)->gain = 2.5f;
  a->TiTable()->At(1)->group = "Г1";
  port->DuplicateChild(a);
  ASSERT_EQ(port->Devices().size(), 2u);
  auto* b = dynamic_cast<TSNMP*>(port->Devices()[1]);
  ASSERT_NE(b, nullptr);
  // The copy keeps the address, so two agents now share 9_RTU.
  EXPECT_EQ(b->Caption(), "9_RTU");
  EXPECT_EQ(b->place, "");
  EXPECT_EQ(b->dev.Port, 1161);
  // The record bytes are copied whole; only the place is left behind.
  EXPECT_EQ(b->Record(), a->Record());
  ASSERT_NE(b->TiTable(), nullptr);
  // Row edits (gain and group) reach the copy's table.
  EXPECT_EQ(b->TiTable()->At(1)->gain, 2.5f);
  EXPECT_EQ(b->TiTable()->At(1)->group, "Г1");
  // There are two link rows for the same address, and only the source's row has the place suffix.
  EXPECT_EQ(Names(port->LinkTable()), (std::vector<std::string>{"1_Порт.связь_9_RTU_Щит", "1_Порт.связь_9_RTU"}));
}

TEST(SnmpAgent, TagLimitsRefuseOrSkipWithAMessage) {
  TSnmpDoc m;
  TSNMP* a = m.Port()->AddAgent();
  ASSERT_TRUE(a->SetTags(Picks({"keep"})));
  // kMaxTags+1 picks are refused as a whole: SetTags returns false, the one existing tag stays,
  // and a single message is raised.
  std::vector<TSnmpTagPick> many(TSNMP::kMaxTags + 1, TSnmpTagPick{"t", snmp::MakeSnmpOid({1, 3, 6})});
  EXPECT_FALSE(a->SetTags(many));
  EXPECT_EQ(a->dev.Tags.Count(), 1u);  // unchanged
  EXPECT_EQ(m.msgs.errors.size(), 1u);

  // Twenty arcs of 65535 need far more than 32 octets.
  snmp::TSnmpOid longOid = snmp::MakeSnmpOid({1, 3});
  // 1.3 packs into one octet, and each 65535 needs three octets (16 bits at seven per octet). The
  // identifier is therefore 1 + 18 × 3 = 55 octets.
  for (int i = 0; i < 18; ++i) longOid.Append(65535);
  m.msgs.errors.clear();
  std::string longName(80, 'n');
  // SetTags succeeds here: the oversize tag is skipped with a message naming it, and the
  // 80-character name is cut to 63 characters.
  ASSERT_TRUE(a->SetTags({{"big", longOid}, {longName, snmp::MakeSnmpOid({1, 3, 6, 1})}}));
  ASSERT_EQ(a->dev.Tags.Count(), 1u);
  EXPECT_EQ(a->dev.Tags.Items[0]->Name, std::string(63, 'n'));
  ASSERT_EQ(m.msgs.errors.size(), 1u);
  EXPECT_NE(m.msgs.errors[0].find("big"), std::string::npos);
}

// --- image ------------------------------------------------------------------------------------
TEST(SnmpImage, HandMadePortReadsAndWritesBackIdentically) {
  TSnmpDoc m;
  TBytes r = PortWithEmptyAgent();
  ASSERT_TRUE(t32test::Read(m.d, r));
  // A well-formed hand-made port reads without any message.
  EXPECT_TRUE(m.msgs.errors.empty());
  auto* port = dynamic_cast<TPortSNMP*>(m.d.ProcNode()->Child(1)->Item());
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->number, 3);
  EXPECT_EQ(port->pollPeriod, 250);  // kept as read: no editor
  EXPECT_EQ(port->replyWait, 900);
  ASSERT_EQ(port->Devices().size(), 1u);
  auto* a = dynamic_cast<TSNMP*>(port->Devices()[0]);
  EXPECT_EQ(a->Caption(), "7_RTU");
  EXPECT_EQ(a->place, "Шкаф");
  EXPECT_EQ(a->TiTable(), nullptr);
  std::vector<std::uint8_t> img = t32test::Written(m.d);
  EXPECT_EQ(t32test::SectionBytes(img, 134), t32test::SectionBytes(r.Image(), 134));
  std::size_t at = t32test::FindSectionCode(img, 134);
  // The writer must give the entries in the order they were read, both for the port and for the
  // agent section found after it.
  EXPECT_EQ(t32test::EntryKeys(img, at), (std::vector<int>{48, 1, 72, 24, 57, 20}));
  EXPECT_EQ(t32test::EntryKeys(img, t32test::FindSectionCode(img, 232, at)), (std::vector<int>{48, 77, 60, 102}));
}

TEST(SnmpImage, AgentWithTwoTagsByHandThenSaveReopenSave) {
  // The count of 2 matches the two tags that follow.
  std::vector<std::uint8_t> rec = RecordHead({192, 168, 5, 20}, 2);
  PutTag(rec, "sysDescr", {0x2B, 6, 1, 2, 1, 1, 1, 0});
  PutTag(rec, "ifInOctets[2]", {0x2B, 6, 1, 2, 1, 2, 2, 1, 10, 2});
  TBytes r = t32test::ProcessorAndIp(2);
  r.Sec(134).Ent(48, {1}).Ent(1, {1}).Ent(72, {1}).Ent(24, t32test::Le16(200)).Ent(57, t32test::Le16(500)).Ent(20, {1});
  AgentSection(r, "", rec);
  r.End();
  r.End();
  TSnmpDoc m;
  ASSERT_TRUE(t32test::Read(m.d, r));
  EXPECT_TRUE(m.msgs.errors.empty());
  auto* port = dynamic_cast<TPortSNMP*>(m.d.ProcNode()->Child(1)->Item());
  ASSERT_NE(port, nullptr);
  auto* a = dynamic_cast<TSNMP*>(port->Devices().at(0));
  ASSERT_EQ(a->dev.Tags.Count(), 2u);
  snmp::TSnmpOid oid;
  ASSERT_TRUE(a->dev.Tags.Items[1]->GetOid(oid));
  EXPECT_EQ(snmp::SnmpOidToString(oid), "1.3.6.1.2.1.2.2.1.10.2");
  // The last octet 20 names the agent, and each tag name becomes a ТИ row in record order.
  EXPECT_EQ(Names(a->TiTable()), (std::vector<std::string>{"1_Порт.20_RTU.sysDescr", "1_Порт.20_RTU.ifInOctets[2]"}));
  // No place was given, so the link row has no suffix.
  EXPECT_EQ(Names(port->LinkTable()), (std::vector<std::string>{"1_Порт.связь_20_RTU"}));
  // The record is kept byte for byte as it was read.
  EXPECT_EQ(a->Record(), rec);

  // A table edit, so the round trip also covers what lives outside the record.
  a->TiTable()->At(0)->gain = 0.5f;
  std::vector<std::uint8_t> first = t32test::Written(m.d);
  std::string dump = m.d.Dump();
  // The dump shows each tag with its identifier as dotted text.
  EXPECT_NE(dump.find("tag ifInOctets[2] = 1.3.6.1.2.1.2.2.1.10.2"), std::string::npos);
  TSnmpDoc again;
  ASSERT_TRUE(again.d.Config().SetImage(first));
  again.d.ReadRecords(false);
  EXPECT_TRUE(again.msgs.errors.empty());
  EXPECT_EQ(t32test::Written(again.d), first);
  EXPECT_EQ(again.d.Dump(), dump);
}

TEST(SnmpImage, NewerLayoutStopsWithMessage) {
  {
    TSnmpDoc m;
    // A port section whose key 48 is 2 is kept, with one message.
    ASSERT_TRUE(t32test::Read(m.d, PortWithEmptyAgent(2)));
    EXPECT_TRUE(t32test::OneMessageSaying(m.msgs.errors, kKeptSectionsMessage, {"Новая версия SNMP"}));
  }
  TBytes r;
  // A lone agent section, loaded straight through LoadFromImage from the start of the data of a
  // bare TConfig.
  AgentSection(r, "", RecordHead({1, 2, 3, 4}, 0), 2);
  r.End();
  TConfig c;
  ASSERT_TRUE(c.SetImage(r.Image()));
  c.Pos = TConfig::kDataStart;
  TSnmpDoc m;
  TSNMP* a = m.Port()->AddAgent();
  a->LoadFromImage(c);
  ASSERT_EQ(m.msgs.errors.size(), 1u);
  // rfind(text, 0) == 0 checks that the message starts with the text.
  EXPECT_EQ(m.msgs.errors[0].rfind("Новая версия RTU", 0), 0u);
  // The address was not taken from the newer record, so the caption stays at the new agent's
  // 0_RTU.
  EXPECT_EQ(a->Caption(), "0_RTU");
}

TEST(SnmpImage, DamagedRecordsGiveAMessageAndKeepWhatWasRead) {
  // A head announcing two tags, followed by one valid tag. Most cases then add the second.
  auto good = [] {
    std::vector<std::uint8_t> rec = RecordHead({10, 0, 0, 3}, 2);
    PutTag(rec, "ok", {0x2B, 6, 1});
    return rec;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> rec;
    std::uint32_t announced;
    std::size_t tagsKept;
  };
  std::vector<Case> cases;
  {
    auto rec = good();
    // An identifier length byte of 200 with 200 octets: the first tag survives and the second is
    // refused.
    PutTag(rec, "bad", std::vector<std::uint8_t>(200, 1));  // OidLength 200
    cases.push_back({"oid length 200", rec, 0xFFFFFFFF, 1});
  }
  {
    auto rec = RecordHead({10, 0, 0, 3}, -1);
    cases.push_back({"count -1", rec, 0xFFFFFFFF, 0});
  }
  {
    auto rec = RecordHead({10, 0, 0, 3}, 1000000);
    PutTag(rec, "ok", {0x2B, 6, 1});
    cases.push_back({"count 10^6", rec, 0xFFFFFFFF, 0});  // refused before any tag is read
  }
  {
    auto rec = good();
    // A 64-character name, one more than the 63 a tag can hold.
    PutTag(rec, std::string(64, 'x'), {0x2B});
    cases.push_back({"name of 64", rec, 0xFFFFFFFF, 1});
  }
  {
    auto rec = good();
    PutTag(rec, "cut", {0x2B, 6, 1});
    // The tag entry "ok" takes 1 + 2 + 1 + 3 = 7 bytes, so a length of 16 + 7 = 23 covers the head
    // and the first tag only, and one tag is kept. A length past the bytes yields both tags and no
    // message.
    cases.push_back({"length key beyond the entry", rec, 5000000, 2});
    cases.push_back({"length key short of the entry", rec, 16 + 7, 1});
  }
  for (const Case& k : cases) {
    TBytes r = t32test::ProcessorAndIp(2);
    r.Sec(134).Ent(48, {1}).Ent(1, {1}).Ent(72, {1}).Ent(24, t32test::Le16(200)).Ent(57, t32test::Le16(500)).Ent(20, {1});
    AgentSection(r, "", k.rec, 1, k.announced);
    r.End();
    r.End();
    TSnmpDoc m;
    ASSERT_TRUE(t32test::Read(m.d, r));
    auto* port = dynamic_cast<TPortSNMP*>(m.d.ProcNode()->Child(1)->Item());
    ASSERT_NE(port, nullptr) << k.what;
    auto* a = dynamic_cast<TSNMP*>(port->Devices().at(0));
    // The head is read whatever happens to the tags, so every case names the agent 3_RTU.
    EXPECT_EQ(a->Caption(), "3_RTU") << k.what;
    EXPECT_EQ(a->dev.Tags.Count(), k.tagsKept) << k.what;
    if (k.tagsKept == 2) {
      EXPECT_TRUE(m.msgs.errors.empty()) << k.what;
    } else {
      ASSERT_EQ(m.msgs.errors.size(), 1u) << k.what;
      // The message names the agent by its address.
      EXPECT_NE(m.msgs.errors[0].find("10.0.0.3"), std::string::npos) << k.what;
    }
  }
}

// --- JSON ---------------------------------------------------------------------------------------
TEST(SnmpJson, AgentRecordAsPartsRoundTripsAndEditsReachTheImage) {
  TSnmpDoc m;
  TPortSNMP* port = m.Port();
  TSNMP* a = port->AddAgent();
  ASSERT_TRUE(a->SetTags(Picks({"ifInOctets[1]", "Счётчик"})));
  a->UpdateStatusTable();
  TSNMP* b = port->AddAgent();
  // Identifier octets that end inside an arc cannot be shown as text: that record stays hex.
  snmp::TSNMP_Tag& odd = b->dev.Tags.Add();
  odd.Name = "odd";
  odd.OidBytes[0] = 0x2B;
  odd.OidBytes[1] = 0x86;
  odd.OidLength = 2;
  b->UpdateStatusTable();
  std::string json = ExportJson(m.d, TCpu::Cpu927);
  std::vector<std::uint8_t> first = t32test::Written(m.d);
  std::string dump = m.d.Dump();
  // Agent a's first identifier is shown as dotted text.
  EXPECT_NE(json.find("\"oid\": \"1.3.6.1.2.1.2.2.1.10.1\""), std::string::npos);
  EXPECT_NE(json.find("\"name\": \"Счётчик\""), std::string::npos);
  // Agent b's record is shown as hex. It begins with the two zero bytes and the new agent's
  // default address, 192.168.1.0.
  EXPECT_NE(json.find("\"hex\": \"00 00 C0 A8 01 00"), std::string::npos);

  TSnmpDoc again;
  TCpu cpu{};
  std::string err;
  ASSERT_TRUE(ImportJson(again.d, json, &cpu, &err)) << err;
  // extendedFormat is copied from the source document before writing, so both images are written
  // with the same setting.
  again.d.extendedFormat = m.d.extendedFormat;
  std::vector<std::uint8_t> second = t32test::Written(again.d);
  EXPECT_EQ(second, first);
  EXPECT_EQ(again.d.Dump(), dump);

  // An edited OID (longer than before) reaches the image, and the length entry follows.
  std::string edited = json;
  std::size_t at = edited.find("1.3.6.1.2.1.2.2.1.10.1");
  // The old identifier is 22 characters long. find takes its first place in the text, which is
  // agent a's first tag.
  edited.replace(at, 22, "1.3.6.1.4.1.2021.10.1.3.1");
  TSnmpDoc third;
  ASSERT_TRUE(ImportJson(third.d, edited, &cpu, &err)) << err;
  // The longer identifier imports without any message.
  EXPECT_TRUE(third.msgs.errors.empty());
  auto* p3 = dynamic_cast<TPortSNMP*>(third.d.ProcNode()->Child(1)->Item());
  ASSERT_NE(p3, nullptr);
  auto* a3 = dynamic_cast<TSNMP*>(p3->Devices().at(0));
  ASSERT_EQ(a3->dev.Tags.Count(), 2u);
  snmp::TSnmpOid oid;
  ASSERT_TRUE(a3->dev.Tags.Items[0]->GetOid(oid));
  EXPECT_EQ(snmp::SnmpOidToString(oid), "1.3.6.1.4.1.2021.10.1.3.1");

  // A bad OID is refused with the key named.
  std::string bad = json;
  bad.replace(bad.find("1.3.6.1.2.1.2.2.1.10.1"), 22, "1..3");
  TSnmpDoc fourth;
  EXPECT_FALSE(ImportJson(fourth.d, bad, &cpu, &err));
  // The error names the OID key.
  EXPECT_NE(err.find("OID"), std::string::npos);
}

// Every agent record goes through JSON and back to the same bytes: a tag whose identifier has
// one arc (no octets), the longest identifier a tag holds, reserved octets that are set.
// What the record cannot hold is refused with a message, never changed or dropped.
TEST(SnmpJson, AgentRecordsRoundTripWholeAndInvalidOnesAreRefused) {
  using nlohmann::ordered_json;
  TSnmpDoc m;
  TPortSNMP* port = m.Port();
  TSNMP* a = port->AddAgent();
  snmp::TSnmpOid longest = snmp::MakeSnmpOid({1, 3});
  // 1.3 packs into one octet and each arc from 1 to 31 into one more, giving 32 octets, the most a
  // tag holds.
  for (int i = 0; i < 31; ++i) longest.Append(static_cast<std::uint32_t>(i + 1));  // 1 + 31 octets
  // A single-arc identifier has no octets. 2.999.3 is accepted because a first arc of 2 allows any
  // second arc.
  ASSERT_TRUE(a->SetTags({{"one", snmp::MakeSnmpOid({1})}, {"longest", longest}, {"joint", snmp::MakeSnmpOid({2, 999, 3})}}));
  ASSERT_EQ(a->dev.Tags.Items[0]->OidLength, 0);
  ASSERT_EQ(a->dev.Tags.Items[1]->OidLength, 32);
  a->dev.Reserved[0] = 0x12;
  a->dev.Reserved[1] = 0x34;
  a->UpdateStatusTable();
  std::string json = ExportJson(m.d, TCpu::Cpu927);
  std::vector<std::uint8_t> first = t32test::Written(m.d);
  ordered_json root = ordered_json::parse(json);
  // The agent entry, wherever the port put it.
  std::function<ordered_json*(ordered_json&)> agentOf = [&](ordered_json& s) -> ordered_json* {
    if (s.contains("entries"))
      for (auto& e : s["entries"])
        if (e["key"] == 102) return &e;
    if (s.contains("children"))
      for (auto& c : s["children"])
        if (ordered_json* e = agentOf(c)) return e;
    return nullptr;
  };
  auto agentIn = [&](ordered_json& r) -> ordered_json* {
    for (auto& s : r["sections"])
      if (ordered_json* e = agentOf(s)) return e;
    return nullptr;
  };
  ordered_json* agent = agentIn(root);
  ASSERT_NE(agent, nullptr);
  ASSERT_TRUE(agent->contains("agent")) << agent->dump();
  EXPECT_EQ((*agent)["agent"]["reserved"], ordered_json::array({0x12, 0x34}));
  // The single-arc identifier is exported as an empty string.
  EXPECT_EQ((*agent)["agent"]["tags"][0]["oid"], "");
  EXPECT_EQ((*agent)["agent"]["tags"][1]["oid"], snmp::SnmpOidToString(longest));

  TSnmpDoc again;
  TCpu cpu{};
  std::string err;
  ASSERT_TRUE(ImportJson(again.d, json, &cpu, &err)) << err;
  again.d.extendedFormat = m.d.extendedFormat;
  EXPECT_EQ(t32test::Written(again.d), first);
  EXPECT_TRUE(again.msgs.errors.empty());

  // Identifiers a tag cannot hold as written.
  std::string longer = snmp::SnmpOidToString(longest) + ".1";  // 33 octets
  // Each is refused: a first arc above 2; a second arc of 40 or more under 0 or 1; an empty arc; a
  // stray dot; a letter; an arc of 2^32, which exceeds 32 bits; and 33 octets, one over the limit.
  for (const char* oid : {"3.1", "1.40", "0.40.1", "1..3", "1.3.", ".1", "1.3.x", "1.4294967296", longer.c_str()}) {
    SCOPED_TRACE(oid);
    ordered_json edited = root;
    (*agentIn(edited))["agent"]["tags"][2]["oid"] = oid;
    TSnmpDoc d;
    EXPECT_FALSE(ImportJson(d.d, edited.dump(), &cpu, &err));
    EXPECT_NE(err.find("неверный OID тега joint"), std::string::npos) << err;
  }
  // "2.999.3" and "" are fine.
  EXPECT_EQ((*agent)["agent"]["tags"][2]["oid"], "2.999.3");

  // A record given as bytes must read whole and agree with its length entry.
  std::vector<std::uint8_t> rec = a->Record();
  // Writes bytes as upper-case two-digit hex separated by single spaces, the form the export uses.
  // buf holds a space, two digits and the terminator.
  auto hex = [](const std::vector<std::uint8_t>& b) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
      std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
      s += buf;
    }
    return s;
  };
  struct TBad {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  // Three damaged records: three bytes cut from the end, one extra zero byte after it, and a first
  // tag name length of 64.
  std::vector<std::uint8_t> cut(rec.begin(), rec.end() - 3), extra = rec, hugeName = rec;
  extra.push_back(0);
  hugeName[16] = 64;  // the first tag's name length
  for (const TBad& b : {TBad{"cut short", cut, "повреждена"}, TBad{"bytes after it", extra, "повреждена"},
                        TBad{"name of 64", hugeName, "повреждена"}}) {
    SCOPED_TRACE(b.what);
    ordered_json edited = root;
    ordered_json* e = agentIn(edited);
    e->erase("agent");
    (*e)["hex"] = hex(b.bytes);
    TSnmpDoc d;
    EXPECT_FALSE(ImportJson(d.d, edited.dump(), &cpu, &err));
    EXPECT_NE(err.find(b.error), std::string::npos) << err;
  }
  {
    ordered_json edited = root;
    ordered_json* e = agentIn(edited);
    e->erase("agent");
    (*e)["hex"] = hex(rec);
    TSnmpDoc whole;
    ASSERT_TRUE(ImportJson(whole.d, edited.dump(), &cpu, &err)) << err;  // the same record as bytes
    whole.d.extendedFormat = m.d.extendedFormat;
    EXPECT_EQ(t32test::Written(whole.d), first);
    // The length entry before it (key 60) says less than the record holds.
    std::function<void(ordered_json&)> shorten = [&](ordered_json& s) {
      if (s.contains("entries"))
        for (auto& x : s["entries"])
          if (x["key"] == 60 && x.contains("u32")) x["u32"] = rec.size() - 1;
      if (s.contains("children"))
        for (auto& c : s["children"]) shorten(c);
    };
    for (auto& s : edited["sections"]) shorten(s);
    TSnmpDoc d;
    EXPECT_FALSE(ImportJson(d.d, edited.dump(), &cpu, &err));
    // The refusal names the agent record's length.
    EXPECT_NE(err.find("длина записи агента SNMP"), std::string::npos) << err;
  }
}
