// An SCL file and the live server it describes (the test server's twin device): the two
// models agree node for node; reports of same-named control blocks in two logical nodes reach
// their own logical node's values; arrays and array-element data set members are read and
// reported element by element.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "iec61850/mms_test_server.h"
#include "iec61850/mmsclient.h"
#include "iec61850/scl.h"

using namespace t32;
using namespace t32test;
using namespace std::chrono_literals;

namespace {

const std::string kTwin = std::string(T32_FIXTURES) + "/scl/twin.icd";

std::string TwinScl() {
  std::ifstream f(kTwin, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The twin file with an rptID given to the "rcb" blocks of GGIO1 and GGIO2 (none when empty).
std::string TwinSclWithRptIds(const std::string& id1, const std::string& id2) {
  std::string x = TwinScl();
  const std::string tag = "<ReportControl name=\"rcb\"";
  std::size_t at = 0;
  for (const std::string& id : {id1, id2}) {
    at = x.find(tag, at);
    if (!id.empty()) x.insert(at + tag.size(), " rptID=\"" + id + "\"");
    at += tag.size();
  }
  return x;
}

class SclLive : public ::testing::Test {
 protected:
  void SetUp() override { BuildTwinModel(server); }
  void Aim(TMMSobject& c) {
    c.Main.Ip[0] = 127;
    c.Main.Ip[3] = 1;
    c.Main.Port = server.Port();
    c.ApplyAddress();
  }
  template <class F> bool Run(TMMSobject& c, F done, std::chrono::milliseconds limit = 5000ms) {
    auto end = TClock::now() + limit;
    while (TClock::now() < end) {
      server.Poll();
      c.Tick(TClock::now());
      if (done()) return true;
      pollfd p[2] = {{server.Fd(), POLLIN, 0}, {c.Fd(), c.PollEvents(), 0}};
      ::poll(p, c.Fd() >= 0 ? 2 : 1, 2);
    }
    return done();
  }
  bool Associate(TMMSobject& c) {
    Aim(c);
    return Run(c, [&] { return c.MMSState() == TMMSobject::kMmsAssociated; });
  }
  bool Browse(TMMSobject& c) { return Associate(c) && c.LoadModel() && Run(c, [&] { return c.ModelLoaded(); }); }
  // The SCL model, associated with the server and every report of `which` set up.
  bool SetUpReports(TMMSobject& c, const std::string& scl, const std::vector<std::string>& which) {
    if (!LoadSCLBytes(scl, "twin.icd", c) || !Associate(c)) return false;
    std::vector<TMMSReportParam*> on;
    for (auto& r : c.Reports().Items)
      if (std::find(which.begin(), which.end(), r->DatSet) != which.end()) on.push_back(r.get());
    if (on.size() != which.size()) return false;
    c.EnableReports(on, true);
    return Run(c, [&] { return c.ReportStep() == 11; });
  }
  // A report of the block `block` (item under TWINLD) as the server sends it after the client's
  // setup: its RptID (the block's reference when empty) and the fields its OptFlds ask for.
  Bytes ReportOf(const std::string& block, const std::vector<Bytes>& values) {
    SNode* id = server.Find("TWINLD", block + "$RptID");
    SNode* opt = server.Find("TWINLD", block + "$OptFlds");
    SNode* set = server.Find("TWINLD", block + "$DatSet");
    if (!id || !opt || !set) return {};
    std::string rptId = id->value.substr(2);
    if (rptId.empty()) rptId = "TWINLD/" + block;
    auto bit = [&](int i) { return (std::uint8_t(opt->value[3 + i / 8]) >> (7 - i % 8)) & 1; };
    Bytes r = DataVisibleString(rptId) + opt->value;
    if (bit(1)) r += DataUnsigned(1);
    if (bit(4)) r += DataVisibleString(set->value.substr(2));
    if (bit(6)) r += DataBool(false);
    if (bit(7)) r += DataOctets(Bytes(8, 1));
    r += DataBits(int(values.size()), (std::uint64_t(1) << values.size()) - 1);
    for (const Bytes& v : values) r += v;
    return r;
  }
  std::string Text(TMMSobject& c, const char* ref) {
    TMMSvar* v = c.FindVariable(ref);
    return v ? NodeValueText(*v, c.Dictionary()) : "<missing>";
  }
  TTestMmsServer server;
};

// Names, types and array sizes, children in name order (servers and files order them as
// they please); the first difference as text.
std::string Differences(const TMMSvar& a, const TStrDictionary& da, const TMMSvar& b, const TStrDictionary& db,
                        const std::string& path) {
  if (da[a.Name] != db[b.Name]) return path + ": " + da[a.Name] + " / " + db[b.Name];
  const std::string here = path + "/" + da[a.Name];
  // A logical device is no variable: the browse gives it no type, the file reader a structure.
  if (a.Type != b.Type && !(a.Domain && b.Domain)) return here + ": type " + std::to_string(a.Type) + " / " + std::to_string(b.Type);
  if (a.Type == kMmsArray && a.Size != b.Size) return here + ": size " + std::to_string(a.Size) + " / " + std::to_string(b.Size);
  auto sorted = [](const TMMSvar& n, const TStrDictionary& d) {
    std::vector<const TMMSvar*> v;
    for (const auto& c : n.Children) v.push_back(c.get());
    std::sort(v.begin(), v.end(), [&](const TMMSvar* x, const TMMSvar* y) { return d[x->Name] < d[y->Name]; });
    return v;
  };
  auto ca = sorted(a, da), cb = sorted(b, db);
  for (std::size_t i = 0; i < std::max(ca.size(), cb.size()); ++i) {
    if (i >= ca.size()) return here + ": only live has " + db[cb[i]->Name];
    if (i >= cb.size()) return here + ": only SCL has " + da[ca[i]->Name];
    std::string d = Differences(*ca[i], da, *cb[i], db, here);
    if (!d.empty()) return d;
  }
  return {};
}

}  // namespace

TEST_F(SclLive, TheFileModelEqualsTheLiveBrowseNodeForNode) {
  TMMSobject file, live;
  ASSERT_TRUE(LoadSCL(kTwin, file));
  ASSERT_TRUE(Browse(live));
  EXPECT_EQ(Differences(file.Root(), file.Dictionary(), live.Root(), live.Dictionary(), ""), "");
  EXPECT_EQ(file.NodeCount(), live.NodeCount());
  // The data set with an array element as member names the same node both ways.
  for (TMMSobject* c : {&file, &live}) {
    TDataSet* ds = c->FindDataSet("TWINLD/LLN0$HAR");
    ASSERT_NE(ds, nullptr);
    std::vector<std::string> refs;
    for (TMMSvar* m : ds->Members) refs.push_back(c->Reference(m));
    EXPECT_EQ(refs, (std::vector<std::string>{"TWINLD/MHAI1$MX$HA$phsAHar$2$cVal$mag$f", "TWINLD/GGIO1$ST$Vals$v"}));
  }
}

TEST_F(SclLive, SameNamedBlocksOfTwoLogicalNodesReportToTheirOwnValues) {
  struct {
    const char* what;
    const char *id1, *id2;    // rptID attributes of the two blocks
    const char *want1, *want2;  // the reports' RptIDs
  } cases[] = {
      {"no rptID", "", "", "TWINLD/GGIO1$RP$rcb01", "TWINLD/GGIO2$RP$rcb01"},
      {"own rptIDs", "first", "second", "first", "second"},
      {"one rptID for both", "same", "same", "same", "same"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.CloseConnection();
    server.domains.clear();
    server.dataSets.clear();
    BuildTwinModel(server);  // the blocks as nobody has set them up
    TMMSobject client;
    ASSERT_TRUE(SetUpReports(client, TwinSclWithRptIds(c.id1, c.id2), {"TWINLD/GGIO1$DS", "TWINLD/GGIO2$DS"}));
    ASSERT_TRUE(client.Reports().AllActive);
    std::vector<std::string> ids;
    for (auto& r : client.Reports().Items)
      if (r->Enabled) ids.push_back(r->RptID);
    EXPECT_EQ(ids, (std::vector<std::string>{c.want1, c.want2}));
    // GGIO2 reports first: a report routed to the first match would land on GGIO1.
    const auto errors = client.Stats().Get(TStatHolder::kStructureErrors);
    server.SendReport(ReportOf("GGIO2$RP$rcb01", {DataFloat(204), DataBool(true)}));
    server.SendReport(ReportOf("GGIO1$RP$rcb01", {DataFloat(104), DataBool(false)}));
    ASSERT_TRUE(Run(client, [&] { return client.Stats().Get(TStatHolder::kReports) == 2; }));
    EXPECT_EQ(client.Stats().Get(TStatHolder::kStructureErrors), errors);
    EXPECT_EQ(Text(client, "TWINLD/GGIO1$MX$AnIn1$mag$f"), "104");
    EXPECT_EQ(Text(client, "TWINLD/GGIO2$MX$AnIn1$mag$f"), "204");
    EXPECT_EQ(Text(client, "TWINLD/GGIO1$ST$Ind1$stVal"), "false");
    EXPECT_EQ(Text(client, "TWINLD/GGIO2$ST$Ind1$stVal"), "true");
  }
}

TEST_F(SclLive, ArraysAndArrayElementMembersAreReadAndReportedElementByElement) {
  TMMSobject client;
  ASSERT_TRUE(SetUpReports(client, TwinScl(), {"TWINLD/LLN0$HAR"}));
  TMMSvar* arr = client.FindVariable("TWINLD/GGIO1$ST$Vals$v");
  TMMSvar* harmonic = client.FindVariable("TWINLD/MHAI1$MX$HA$phsAHar$2$cVal$mag$f");
  ASSERT_NE(arr, nullptr);
  ASSERT_NE(harmonic, nullptr);
  EXPECT_EQ(arr->Type, kMmsArray);
  EXPECT_EQ(arr->Size, 3);
  EXPECT_EQ(client.FindVariable("TWINLD/MHAI1$MX$HA$phsAHar")->Size, 4);

  // One read of the whole array and of one element's component (asked by alternate access).
  ASSERT_TRUE(Run(client, [&] { return client.OutstandingCount() == 0; }));
  ASSERT_TRUE(client.ReadVariables({arr, harmonic}));
  ASSERT_TRUE(Run(client, [&] { return client.OutstandingCount() == 0; }));
  EXPECT_EQ(NodeValueText(*arr, client.Dictionary()), "(0=11, 1=12, 2=13)");
  EXPECT_EQ(NodeValueText(*harmonic, client.Dictionary()), "2");

  // A report of the data set: the element member, then the array.
  server.SendReport(ReportOf("LLN0$BR$hrcb01", {DataFloat(7.5f), DataArray(DataInteger(21) + DataInteger(22) + DataInteger(23))}));
  ASSERT_TRUE(Run(client, [&] { return client.Stats().Get(TStatHolder::kReports) == 1; }));
  EXPECT_EQ(client.Stats().Get(TStatHolder::kStructureErrors), 0);
  EXPECT_EQ(NodeValueText(*harmonic, client.Dictionary()), "7.5");
  EXPECT_EQ(NodeValueText(*arr, client.Dictionary()), "(0=21, 1=22, 2=23)");
  EXPECT_EQ(Text(client, "TWINLD/MHAI1$MX$HA$phsAHar$1$cVal$mag$f"), "н/д");
}

TEST(SclNames, ReportBlocksHaveAnOwnerOnlyWhereTheIedSaysSo) {
  const std::string base =
      "<SCL><IED name=\"I\">SERVICES<AccessPoint name=\"A\"><Server><LDevice inst=\"L\"><LN0 lnClass=\"LLN0\" "
      "inst=\"\" lnType=\"T\"><ReportControl name=\"b\" buffered=\"true\"/><ReportControl name=\"u\"/></LN0>"
      "</LDevice></Server></AccessPoint></IED><DataTypeTemplates><LNodeType id=\"T\" lnClass=\"LLN0\"/>"
      "</DataTypeTemplates></SCL>";
  struct {
    const char* services;
    bool owner;
  } cases[] = {
      {"", false},
      {"<Services><ReportSettings owner=\"false\"/></Services>", false},
      {"<Services><ReportSettings owner=\"true\"/></Services>", true},
      // An access point's own services say it as well.
      {"<AccessPoint name=\"S\"><Services><ReportSettings owner=\"true\"/></Services></AccessPoint>", true},
  };
  for (const auto& c : cases) {
    std::string x = base;
    x.replace(x.find("SERVICES"), 8, c.services);
    TMMSobject client;
    ASSERT_TRUE(LoadSCLBytes(x, "owner.icd", client)) << c.services;
    for (const char* block : {"IL/LLN0$BR$b01", "IL/LLN0$RP$u01"}) {
      TMMSvar* b = client.FindVariable(block);
      ASSERT_NE(b, nullptr) << block;
      EXPECT_EQ(client.Dictionary()[b->Children.back()->Name] == "Owner", c.owner) << c.services << block;
    }
  }
}
