// The SCL reader: a hand-written ICD, a generated two-IED SCD and broken files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "iec61850/scl.h"
#include "model/messages.h"

using namespace t32;

namespace {

// Records every error text in arrival order and answers any confirmation with kYes, so a load
// never waits on a question and a test can compare the exact list of errors.
struct TRecorder : TMessages {
  void ShowError(const std::string& t) override { errors.push_back(t); }
  int AskConfirm(const std::string&, bool) override { return kYes; }
  std::vector<std::string> errors;
};

// The hand-written ICD fixture, found under the directory that T32_FIXTURES names; several tests
// load it first to have a known model to replace or keep.
const std::string kSample = std::string(T32_FIXTURES) + "/scl/sample.icd";

// Reads the file's raw bytes; a file that cannot be opened gives an empty string, which the
// bad-files test rules out before cutting the sample in half.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Each test gets one client model and one recorder; the helpers look nodes up by their "$"-joined
// references in that client.
class Scl : public ::testing::Test {
 protected:
  TMMSvar* Var(const std::string& ref) { return client.FindVariable(ref); }
  // Gives 0 both for a childless node and for a missing one, so where existence matters the test
  // checks the node separately first, as with BAY1CTRL/GGIO1.
  std::size_t ChildCount(const std::string& ref) {
    TMMSvar* v = Var(ref);
    return v ? v->Children.size() : 0;
  }
  TMMSobject client;
  TRecorder msgs;
};

}  // namespace

TEST_F(Scl, SampleIcdBuildsTheModel) {
  // Empty braces select no particular IED; with the recorder attached, every error the load
  // reports lands in msgs.errors.
  ASSERT_TRUE(LoadSCL(kSample, client, {}, &msgs));
  EXPECT_TRUE(msgs.errors.empty());
  const auto& dict = client.Dictionary();
  // Nodes and their type tags.
  struct {
    const char* ref;
    int type;  // -1: must be absent
  } nodes[] = {
      {"IED1LD0/XCBR1$ST$Pos$stVal", kMmsBitString},  // Dbpos
      {"IED1LD0/XCBR1$ST$Pos$q", kMmsBitString},
      {"IED1LD0/XCBR1$CO$Pos$Oper$ctlVal", kMmsBoolean},
      {"IED1LD0/XCBR1$CO$Pos$Oper$origin$orIdent", kMmsOctetString},
      {"IED1LD0/XCBR1$CO$Pos$Oper$T", kMmsUtcTime},
      {"IED1LD0/XCBR1$CO$Pos$Oper$Check", kMmsBitString},
      {"IED1LD0/XCBR1$CO$Pos$Oper", kMmsStructure},
      {"IED1LD0/XCBR1$DC$Pos$d", kMmsVisibleString},
      {"IED1LD0/XCBR1$X$Pos$odd", -1},  // a functional constraint of one letter
      {"IED1LD0/MMXU1$MX$PhV$phsA$cVal$mag$f", kMmsFloat},
      {"IED1LD0/MMXU1$CF$PhV$phsB$db", kMmsUnsigned},
      {"IED1LD0/LLN0$ST$Mod$stVal", kMmsInteger},
      {"IED1LD0/LLN0$BR$brcb01$PurgeBuf", kMmsBoolean},  // as servers spell them
      {"IED1LD0/LLN0$BR$brcb03$TimeofEntry", kMmsBinaryTime},
      {"IED1LD0/LLN0$BR$brcb01$PurgeBuff", -1},
      {"IED1LD0/LLN0$BR$brcb01$Owner", -1},  // the IED does not say its blocks have one
      {"IED1LD0/LLN0$SP$SGCB$EditSG", kMmsUnsigned},
      {"IED1LD0/LLN0$BR$brcb04", -1},
      {"IED1LD0/LLN0$RP$urcbA$Resv", kMmsBoolean},
      {"IED1LD0/LLN0$RP$urcbA01", -1},  // not indexed: the bare name
      {"IED1LD0/LLN0$GO$gcb01$DstAddress$APPID", kMmsUnsigned},
      {"IED1LD0/LLN0$GO$gcb01$DstAddress", kMmsStructure},
      {"IED1LD0/LLN0$SP$SGCB$ActSG", kMmsUnsigned},
      {"IED1LD0/LLN0$SP$SGCB$LActTm", kMmsUtcTime},
      {"BAY1CTRL/LLN0$ST$Mod$stVal", kMmsInteger},  // ldName names the domain
      {"IED1CTRL/LLN0", -1},
  };
  // Absent entries use EXPECT and go on to the next entry; present ones use ASSERT_NE, so a
  // missing node stops the test before v->Type is read through a null pointer.
  for (const auto& n : nodes) {
    TMMSvar* v = Var(n.ref);
    if (n.type < 0) {
      EXPECT_EQ(v, nullptr) << n.ref;
      continue;
    }
    ASSERT_NE(v, nullptr) << n.ref;
    EXPECT_EQ(v->Type, n.type) << n.ref;
  }
  EXPECT_EQ(Var("IED1LD0/XCBR1$ST$Pos$stVal")->FunctionalConstraint(), "ST");
  // Each of the three indexed buffered instances gets the same 14 attributes; Owner is not among
  // them, matching the -1 entry above.
  for (const char* b : {"brcb01", "brcb02", "brcb03"})
    EXPECT_EQ(ChildCount(std::string("IED1LD0/LLN0$BR$") + b), 14u) << b;
  EXPECT_EQ(ChildCount("IED1LD0/LLN0$RP$urcbA"), 11u);
  // 9 direct children plus the 4 inside DstAddress, counted as one of the 9, give the 13
  // attributes of the block.
  EXPECT_EQ(ChildCount("IED1LD0/LLN0$GO$gcb01"), 9u);  // DstAddress holds four of the 13
  EXPECT_EQ(ChildCount("IED1LD0/LLN0$GO$gcb01$DstAddress"), 4u);
  EXPECT_EQ(ChildCount("IED1LD0/LLN0$SP$SGCB"), 6u);
  // Child names are dictionary indices; dict turns them back into text, so this checks that the
  // block's first and last attributes, in order, are RptID and ResvTms.
  EXPECT_EQ(dict[Var("IED1LD0/LLN0$BR$brcb01")->Children[0]->Name], "RptID");
  EXPECT_EQ(dict[Var("IED1LD0/LLN0$BR$brcb01")->Children[13]->Name], "ResvTms");
  // An LN holding an SGCB element anywhere gets no children.
  ASSERT_NE(Var("BAY1CTRL/GGIO1"), nullptr);
  // The LN is in the model but its children are not built at all.
  EXPECT_EQ(ChildCount("BAY1CTRL/GGIO1"), 0u);

  // Data set: "." in doName and daName become "$"; the member of a missing LN is dropped.
  TDataSet* ds = client.FindDataSet("IED1LD0/LLN0$DS1");
  ASSERT_NE(ds, nullptr);
  // Expected member references, including phsB, whose path ends at the data object's attribute
  // rather than at a leaf.
  EXPECT_EQ(ds->MemberNames, (std::vector<std::string>{"IED1LD0/XCBR1$ST$Pos$stVal",
                                                       "IED1LD0/MMXU1$MX$PhV$phsA$cVal$mag$f",
                                                       "IED1LD0/MMXU1$MX$PhV$phsB"}));
  // Members holds one resolved node pointer per name in MemberNames, in the same order.
  ASSERT_EQ(ds->Members.size(), 3u);
  // The member points at the model's own node, so reading a member and reading the variable reach
  // the same object.
  EXPECT_EQ(ds->Members[1], Var("IED1LD0/MMXU1$MX$PhV$phsA$cVal$mag$f"));

  // Reports: three instances of brcb, named by their references (the file gives no rptID),
  // and urcbA with the file's rptID.
  const auto& reports = client.Reports().Items;
  // Order is the buffered instances by index, then the unbuffered urcbA.
  ASSERT_EQ(reports.size(), 4u);
  const char* ids[] = {"IED1LD0/LLN0$BR$brcb01", "IED1LD0/LLN0$BR$brcb02", "IED1LD0/LLN0$BR$brcb03", "urcbA"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[i]->RptID, ids[i]);
    EXPECT_EQ(reports[i]->DatSet, "IED1LD0/LLN0$DS1");
    // Only the first three, the brcb instances, are buffered.
    EXPECT_EQ(reports[i]->Buffered, i < 3);
    // Resolving each report's DatSet text gives back the very data set found above.
    EXPECT_EQ(client.ResolveDataSet(reports[i]->DatSet), ds);
  }
  EXPECT_EQ(reports[0]->IntgPd, 5000);
  EXPECT_EQ(reports[0]->BufTm, 100);
  // The file gives urcbA no integrity period, so the client's default of 60000 remains.
  EXPECT_EQ(reports[3]->IntgPd, 60000);  // default kept
  // TrgOps is compared as the whole bit mask taken from the file.
  EXPECT_EQ(reports[3]->TrgOps, 0x5C);

  // GOOSE block with the addressing of its GSE (cbName compared without case).
  ASSERT_EQ(client.GooseBlocks().Count(), 1u);
  const TGCBObject& g = *client.GooseBlocks().Items[0];
  EXPECT_EQ(g.Name, "gcb01");
  EXPECT_EQ(g.GoID, "IED1_GOOSE");
  EXPECT_EQ(g.DataSet, ds);
  // The MAC is kept as six raw bytes taken from the GSE's address.
  EXPECT_EQ(g.Mac, (std::array<std::uint8_t, 6>{0x01, 0x0C, 0xCD, 0x01, 0x00, 0x01}));
  EXPECT_EQ(g.APPID, 0x3001);
  EXPECT_EQ(g.VID, 0x123);
  EXPECT_EQ(g.Priority, 4);

  // Called addressing: selectors are hexadecimal, blanks skipped; the title's arcs are
  // separated by blanks.
  EXPECT_EQ(client.CalledPSEL, 1u);
  // Selectors are checked as integers after hexadecimal parsing, with the file's blanks skipped.
  EXPECT_EQ(client.CalledSSEL, 1u);
  EXPECT_EQ(client.CalledTSAP, 10u);
  // The AP title is stored as an OID and printed dotted for the comparison.
  EXPECT_EQ(OidToString(client.Acse.CalledAPTitle), "1.3.9999.33");
  EXPECT_EQ(client.Acse.CalledAEQualifier, 23);
}

// SclTypeTag maps an SCL basic type name to a tag without regard to case; names with a length
// suffix, as VisString129 and visstring65, share a tag, while a name cut short (VISSTRIN), an
// unknown name or an empty one gives 0.
TEST(SclTypes, BasicTypeTable) {
  struct {
    const char* name;
    int tag;
  } cases[] = {{"BOOLEAN", 3}, {"boolean", 3}, {"INT128", 9},    {"Dbpos", 4},       {"Tcmd", 4},
               {"Unicode255", 16}, {"Check", 4}, {"ObjRef", 10}, {"EntryID", 9},    {"EntryTime", 12},
               {"VisString129", 10}, {"visstring65", 10}, {"VISSTRIN", 0}, {"Struct", 2}, {"Foo", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(SclTypeTag(c.name), c.tag) << c.name;
}

namespace {
// A two-IED SCD whose Communication section lists the second IED first.
std::string TwoIedScd() {
  // One IED with one LDevice "LD0" holding LLN0 of type "T", so its domain is the IED name
  // followed by LD0, as in IEDALD0.
  auto ied = [](const char* name) {
    return std::string("<IED name=\"") + name + "\"><AccessPoint name=\"S1\"><Server><LDevice inst=\"LD0\">"
           "<LN0 lnClass=\"LLN0\" inst=\"\" lnType=\"T\"/></LDevice></Server></AccessPoint></IED>";
  };
  // A ConnectedAP for access point S1 of the named IED, carrying only its PSEL.
  auto ap = [](const char* name, const char* psel) {
    return std::string("<ConnectedAP iedName=\"") + name + "\" apName=\"S1\"><Address><P type=\"OSI-PSEL\">" + psel +
           "</P></Address></ConnectedAP>";
  };
  // IEDB's address comes first and IEDA's second, so a reader that took selectors by position
  // instead of by iedName would give IEDA a PSEL of 2.
  return "<SCL><Communication><SubNetwork name=\"N\">" + ap("IEDB", "00000002") + ap("IEDA", "00000001") +
         "</SubNetwork></Communication>" + ied("IEDA") + ied("IEDB") +
         "<DataTypeTemplates><LNodeType id=\"T\" lnClass=\"LLN0\"><DO name=\"Mod\" type=\"D\"/></LNodeType>"
         "<DOType id=\"D\"><DA name=\"stVal\" bType=\"INT32\" fc=\"ST\"/></DOType></DataTypeTemplates></SCL>";
}
}  // namespace

TEST_F(Scl, EachIedOfAnScdLoadsItsOwnModelAndSelectors) {
  // In the cases, an empty name loads the first IED of the file, IEDA; "iedb" in lower case still
  // selects IEDB.
  std::string scd = TwoIedScd();
  struct {
    const char* ied;
    const char* domain;
    const char* other;
    std::uint32_t psel;
  } cases[] = {{"", "IEDALD0", "IEDBLD0", 1}, {"IEDA", "IEDALD0", "IEDBLD0", 1}, {"iedb", "IEDBLD0", "IEDALD0", 2}};
  // Sections a tool wrapped in an element of its own are found all the same.
  std::string wrapped = scd;
  // Wraps each section in a <Tool> element; each open and close tag occurs exactly once in the
  // generated text, so find always hits the section's own tag.
  for (const char* section : {"Communication", "DataTypeTemplates"}) {
    const std::string open = std::string("<") + section + ">", close = std::string("</") + section + ">";
    wrapped.replace(wrapped.find(open), open.size(), "<Tool>" + open);
    wrapped.replace(wrapped.find(close), close.size(), close + "</Tool>");
  }
  // Both the plain and the wrapped file go through all three cases, six loads in all.
  for (const std::string* file : {&scd, &wrapped})
    for (const auto& c : cases) {
      // A new model for each load, so nothing from an earlier load can satisfy the lookups.
      TMMSobject fresh;
      ASSERT_TRUE(LoadSCLBytes(*file, "x.scd", fresh, c.ied, &msgs)) << c.ied;
      EXPECT_NE(fresh.FindVariable(std::string(c.domain) + "/LLN0$ST$Mod$stVal"), nullptr) << c.ied;
      // Only the selected IED is built: the other IED's LLN0 is absent.
      EXPECT_EQ(fresh.FindVariable(std::string(c.other) + "/LLN0"), nullptr) << c.ied;
      EXPECT_EQ(fresh.CalledPSEL, c.psel) << c.ied;
    }
  std::vector<std::string> names;
  std::string path = ::testing::TempDir() + "two.scd";
  // The temporary stream is flushed and closed at the end of this statement, before ListSCLIeds
  // opens the file.
  std::ofstream(path, std::ios::binary) << scd;
  ASSERT_TRUE(ListSCLIeds(path, names, &msgs));
  // IEDs are listed in the order of their IED elements, not of the Communication section, which
  // lists IEDB first.
  EXPECT_EQ(names, (std::vector<std::string>{"IEDA", "IEDB"}));
  std::remove(path.c_str());
}

TEST_F(Scl, BadFilesEndInAMessageOrAPartialModel) {
  const std::string sample = ReadText(kSample);
  ASSERT_FALSE(sample.empty());
  // One LN0 wrapping 100,000 nested unknown elements; the load must succeed and still build
  // DL/LLN0.
  std::string deep = "<SCL><IED name=\"D\"><Server><LDevice inst=\"L\"><LN0 lnClass=\"LLN0\" inst=\"\" lnType=\"T\">";
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  for (int i = 0; i < 100000; ++i) deep += "</x>";
  deep += "</LN0></LDevice></Server></IED><DataTypeTemplates/></SCL>";
  // Two cycles: DOType "DO" holds an SDO of its own type, and DAType "A" holds a BDA "loop" of its
  // own type.
  const std::string cycle =
      "<SCL><IED name=\"C\"><Server><LDevice inst=\"L\"><LN0 lnClass=\"LLN0\" inst=\"\" lnType=\"T\"/></LDevice>"
      "</Server></IED><DataTypeTemplates><LNodeType id=\"T\"><DO name=\"D\" type=\"DO\"/></LNodeType>"
      "<DOType id=\"DO\"><DA name=\"s\" bType=\"Struct\" type=\"A\" fc=\"ST\"/><DA name=\"v\" bType=\"INT8\" fc=\"ST\"/>"
      "<SDO name=\"self\" type=\"DO\"/></DOType>"
      "<DAType id=\"A\"><BDA name=\"x\" bType=\"INT8\"/><BDA name=\"loop\" bType=\"Struct\" type=\"A\"/></DAType>"
      "</DataTypeTemplates></SCL>";
  // The file name in the messages is the name given to LoadSCLBytes, not a real path.
  const std::string kUnreadable = "Не удалось прочитать файл bad.scd";
  const std::string kNoIed = "В файле bad.scd нет описания IED";
  struct {
    const char* name;
    std::string bytes;
    bool loads;
    std::string message;
    const char* present;  // a node of the new model when it loads
  } cases[] = {
      {"empty", "", false, kUnreadable, nullptr},
      {"not XML", "this is not XML at all", false, kUnreadable, nullptr},
      {"truncated", sample.substr(0, sample.size() / 2), false, kUnreadable, nullptr},
      {"no IED", "<SCL><DataTypeTemplates/></SCL>", false, kNoIed, nullptr},
      {"no Server", "<SCL><IED name=\"A\"/><DataTypeTemplates/></SCL>", false, kNoIed, nullptr},
      {"no templates", "<SCL><IED name=\"A\"><Server/></IED></SCL>", false, kNoIed, nullptr},
      {"named IED absent", sample, false, kNoIed, nullptr},
      {"type cycle", cycle, true, "", "CL/LLN0$ST$D$s$x"},
      {"100,000 nested elements", deep, true, "", "DL/LLN0"},
  };
  // Every case starts from a model loaded from the sample, so a refused file can be shown to leave
  // it in place and an accepted one to replace it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMMSobject fresh;
    ASSERT_TRUE(LoadSCL(kSample, fresh));
    // The recorder is shared across the loop, so the previous case's message must go.
    msgs.errors.clear();
    // Only this case asks for an IED by name, one the sample does not contain.
    const char* ied = std::string(c.name) == "named IED absent" ? "NOPE" : "";
    EXPECT_EQ(LoadSCLBytes(c.bytes, "bad.scd", fresh, ied, &msgs), c.loads);
    if (!c.loads) {
      EXPECT_EQ(msgs.errors, std::vector<std::string>{c.message});
      EXPECT_NE(fresh.FindVariable("IED1LD0/XCBR1$ST$Pos$stVal"), nullptr);  // the old model stays
      // The sample's four report blocks also survive a refused load, not just its variables.
      EXPECT_EQ(fresh.Reports().Count(), 4u);
    } else {
      EXPECT_TRUE(msgs.errors.empty());
      EXPECT_NE(fresh.FindVariable(c.present), nullptr);
      // An accepted file replaces the whole model, so none of the sample's nodes remain.
      EXPECT_EQ(fresh.FindVariable("IED1LD0/XCBR1"), nullptr);
    }
  }
  // The cycle ends its branch; the rest of the type is there.
  TMMSobject c;
  // Loaded without a recorder, so the load reports no errors.
  ASSERT_TRUE(LoadSCLBytes(cycle, "c.scd", c));
  EXPECT_NE(c.FindVariable("CL/LLN0$ST$D$v"), nullptr);
  // The branch that re-enters type A is dropped, while x of the first A level survives.
  EXPECT_EQ(c.FindVariable("CL/LLN0$ST$D$s$loop"), nullptr);
  EXPECT_EQ(c.FindVariable("CL/LLN0$ST$D$self"), nullptr);
  // A missing file.
  msgs.errors.clear();
  // The message carries the path exactly as passed.
  EXPECT_FALSE(LoadSCL("/nonexistent/x.icd", c, {}, &msgs));
  EXPECT_EQ(msgs.errors, std::vector<std::string>{"Не удалось прочитать файл /nonexistent/x.icd"});
}

TEST_F(Scl, TypesNestNoDeeperThanSixteenLevels) {
  // DO "D" -> DAType T1 -> T2 -> ... -> T20, each with a leaf "v" and the next level "n".
  std::string types;
  // Each T_i holds a leaf "v" and, except T20, a struct "n" of type T_(i+1), so the chain is
  // twenty types deep.
  for (int i = 1; i <= 20; ++i)
    types += "<DAType id=\"T" + std::to_string(i) + "\"><BDA name=\"v\" bType=\"INT8\"/>" +
             (i < 20 ? "<BDA name=\"n\" bType=\"Struct\" type=\"T" + std::to_string(i + 1) + "\"/>" : "") + "</DAType>";
  std::string scl = "<SCL><IED name=\"N\"><Server><LDevice inst=\"L\"><LN0 lnClass=\"LLN0\" inst=\"\" lnType=\"L\"/>"
                    "</LDevice></Server></IED><DataTypeTemplates><LNodeType id=\"L\"><DO name=\"D\" type=\"DO\"/>"
                    "</LNodeType><DOType id=\"DO\"><DA name=\"s\" bType=\"Struct\" type=\"T1\" fc=\"ST\"/></DOType>" +
                    types + "</DataTypeTemplates></SCL>";
  ASSERT_TRUE(LoadSCLBytes(scl, "n.scd", client));
  // path(k) reaches the leaf of T_k: path(1) is NL/LLN0$ST$D$s$v, path(3) is NL/LLN0$ST$D$s$n$n$v.
  auto path = [](int levels) {
    std::string p = "NL/LLN0$ST$D$s";
    for (int i = 1; i < levels; ++i) p += "$n";
    return p + "$v";
  };
  // The DO type is one level of the sixteen; the data attribute types take the rest.
  EXPECT_NE(Var(path(15)), nullptr);
  EXPECT_EQ(Var(path(16)), nullptr);
}

TEST_F(Scl, FilesOverTheSizeLimitAreRefused) {
  ASSERT_TRUE(LoadSCL(kSample, client));
  std::string path = ::testing::TempDir() + "huge.scd";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Growing the empty file to one byte over kMaxSclFileSize writes no data; the load must refuse
  // it by its size.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxSclFileSize + 1)), 0);  // sparse
  EXPECT_FALSE(LoadSCL(path, client, {}, &msgs));
  EXPECT_EQ(msgs.errors, std::vector<std::string>{"Не удалось прочитать файл " + path});
  // The refused file leaves the sample's model loaded.
  EXPECT_NE(Var("IED1LD0/XCBR1$ST$Pos$stVal"), nullptr);
  std::remove(path.c_str());
}

TEST_F(Scl, TypesThatFanOutAtEveryLevelStayWithinTheModelLimit) {
  // Eight levels of ten members each: 10^8 attributes if nothing held the expansion.
  std::string types;
  // T1 to T8 each hold ten members m0..m9; those of T1..T7 are structs of the next type and those
  // of T8 are INT8 leaves.
  for (int i = 1; i <= 8; ++i) {
    types += "<DAType id=\"T" + std::to_string(i) + "\">";
    for (int k = 0; k < 10; ++k)
      types += "<BDA name=\"m" + std::to_string(k) + "\" bType=\"" +
               (i < 8 ? "Struct\" type=\"T" + std::to_string(i + 1) : std::string("INT8")) + "\"/>";
    types += "</DAType>";
  }
  std::string lns;
  // Fifty LNs of the same fanning type, GGIO1 to GGIO50, multiply the expansion further.
  for (int i = 1; i <= 50; ++i) lns += "<LN lnClass=\"GGIO\" inst=\"" + std::to_string(i) + "\" lnType=\"L\"/>";
  std::string scl = "<SCL><IED name=\"F\"><Server><LDevice inst=\"L\">" + lns +
                    "</LDevice></Server></IED><DataTypeTemplates><LNodeType id=\"L\"><DO name=\"D\" type=\"DO\"/>"
                    "</LNodeType><DOType id=\"DO\"><DA name=\"s\" bType=\"Struct\" type=\"T1\" fc=\"ST\"/></DOType>" +
                    types + "</DataTypeTemplates></SCL>";
  ASSERT_TRUE(LoadSCLBytes(scl, "f.scd", client));
  // The node counter must equal a recount of the tree, so whatever the limit cuts is left out of
  // both.
  EXPECT_LE(client.NodeCount(), TMMSobject::kMaxModelNodes);
  EXPECT_EQ(client.NodeCount(), client.Root().CountNodes());
  // The first branch is built to its full depth: s, then eight m0 levels down to an INT8 leaf.
  EXPECT_NE(Var("FL/GGIO1$ST$D$s$m0$m0$m0$m0$m0$m0$m0$m0"), nullptr);
}

TEST_F(Scl, ManySiblingsAreFoundByTheirNames) {
  // More logical nodes than a scan of the siblings serves (they are looked up by name), the
  // seventh named twice: its second entry adds to the same node. Loaded twice into one client,
  // the second model replacing the first.
  std::string lns;
  // 200 LNs of type A, then GGIO7 a second time with type B.
  for (int i = 1; i <= 200; ++i) lns += "<LN lnClass=\"GGIO\" inst=\"" + std::to_string(i) + "\" lnType=\"A\"/>";
  lns += "<LN lnClass=\"GGIO\" inst=\"7\" lnType=\"B\"/>";
  const std::string scl = "<SCL><IED name=\"S\"><Server><LDevice inst=\"L\">" + lns +
                          "</LDevice></Server></IED><DataTypeTemplates>"
                          "<LNodeType id=\"A\"><DO name=\"Ind\" type=\"D\"/></LNodeType>"
                          "<LNodeType id=\"B\"><DO name=\"Extra\" type=\"D\"/></LNodeType>"
                          "<DOType id=\"D\"><DA name=\"stVal\" bType=\"BOOLEAN\" fc=\"ST\"/></DOType>"
                          "</DataTypeTemplates></SCL>";
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(LoadSCLBytes(scl, "s.scd", client));
    // A single domain, SL, even on the second round, so the second load replaces the first rather
    // than adding to it.
    ASSERT_EQ(client.Root().Children.size(), 1u);
    // 200 LNs, not 201: the second GGIO7 entry merged into the first.
    EXPECT_EQ(client.Root().Children[0]->Children.size(), 200u);
    EXPECT_NE(Var("SL/GGIO7$ST$Ind$stVal"), nullptr);
    EXPECT_NE(Var("SL/GGIO7$ST$Extra$stVal"), nullptr);
    // The merged GGIO7 holds both Ind and Extra under one ST.
    EXPECT_EQ(ChildCount("SL/GGIO7$ST"), 2u);
    EXPECT_NE(Var("SL/GGIO200$ST$Ind$stVal"), nullptr);
    EXPECT_EQ(Var("SL/GGIO201"), nullptr);
    // Root, domain, 200 x (node, ST, Ind, stVal), Extra and its stVal.
    EXPECT_EQ(client.NodeCount(), 2u + 200 * 4 + 2);
    EXPECT_EQ(client.NodeCount(), client.Root().CountNodes());
  }
}
