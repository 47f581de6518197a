// The MIB reader: its line rules on tiny modules, hostile files, and real modules of Debian
// checked against Net-SNMP's snmptranslate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "snmp/mib.h"
#include "snmp/mib_lexer.h"
#include "snmp/mib_parser.h"

using namespace t32::snmp;
namespace fs = std::filesystem;

namespace {

// A scratch folder from mkdtemp, removed recursively on destruction with any error ignored. Write
// works in binary mode, so NUL and CR bytes reach the file unchanged, and it returns the file
// path.
class TTempDir {
 public:
  TTempDir() {
    char tmpl[] = "/tmp/t32mibXXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TTempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// One catalogue, with its messages and errors collected into vectors. SystemMibFolders is off, so
// imports are looked for only beside the file and in ExtraMibFolders.
struct TLoad {
  TMibCatalogue cat;
  std::vector<std::string> messages, errors;
  bool ok = false;
  TLoad() {
    cat.SystemMibFolders = false;
    cat.OnMibMessage = [this](const std::string& s) { messages.push_back(s); };
    cat.OnMibError = [this](const std::string& s) { errors.push_back(s); };
  }
  // A linear search over every object read, by exact name. The first match wins, and nullptr means
  // there is none.
  const TSNMPObject* Object(const std::string& name) const {
    for (const auto& o : cat.Objects)
      if (o->Name == name) return o.get();
    return nullptr;
  }
  // The identifier of any named node as dotted text, or "-" when the dictionary has no such name.
  std::string Oid(const std::string& name) const {
    const TSnmpOid* o = cat.OidDictionary.Find(name);
    return o ? SnmpOidToString(*o) : "-";
  }
  // Names of the listed objects of the first module (or the loose ones), in order.
  std::string Listed() const {
    // When no module identity was read, the loose objects are listed instead of a module's
    // objects.
    const TSNMPObjList& l = cat.Modules.Items.empty() ? cat.LooseObjects : *cat.Modules.Items[0].Objects;
    std::string s;
    for (auto* o : l.Items) s += (s.empty() ? "" : " ") + o->Name;
    return s;
  }
  // Column names of the seq-th SEQUENCE read, or empty when fewer sequences exist.
  std::string Columns(std::size_t seq = 0) const {
    std::string s;
    if (seq < cat.Sequences.Items.size())
      for (auto& c : cat.Sequences.Items[seq]->Columns) s += (s.empty() ? "" : " ") + c.Name;
    return s;
  }
};

const char* kHead =
    "TEST-MIB DEFINITIONS ::= BEGIN\n"
    "internet OBJECT IDENTIFIER ::= { iso org(3) dod(6) 1 }\n"
    "test OBJECT IDENTIFIER ::= { internet 99 }\n";

// A seven-line OBJECT-TYPE below test with the given arc, whose description is "About <name>.".
std::string Scalar(const std::string& name, const std::string& syntax, const std::string& access, int arc) {
  return "  " + name + " OBJECT-TYPE\n    SYNTAX " + syntax + "\n    MAX-ACCESS " + access +
         "\n    STATUS current\n    DESCRIPTION\n      \"About " + name + ".\"\n    ::= { test " + std::to_string(arc) + " }\n";
}

}  // namespace

// Tokens as X.680 reads them: comments end at "--" or the line's end, quoted text is text.
TEST(MibLexer, StringsCommentsAndNames) {
  // In "-- c --" the second "--" closes the comment, so "d" survives, and "-- e" ends at the line
  // break. "x-" splits into "x" and "-", "-1" gives "-" and "1", and the last quoted text stays
  // open to the end.
  TMibTokens t = LexMib("a-b -- c -- d ::= \"x -- y\nz\" -- e\n'0A'H read-only 1..10 x- -1 \"open\n");
  std::vector<std::string> words;
  for (std::size_t i = 0; i < t.tokens.size(); ++i) words.emplace_back(t.View(i));
  EXPECT_EQ(words, (std::vector<std::string>{"a-b", "d", "::=", "\"x -- y\nz\"", "'0A'H", "read-only", "1", "..", "10", "x", "-",
                                             "-", "1", "\"open\n"}));
  EXPECT_EQ(t.tokens[2].kw, TMibKw::kAssign);
  EXPECT_EQ(t.tokens[4].line, 3u);  // the text spans a line
  EXPECT_EQ(t.tokens[4].kind, TMibTokenKind::kBinary);
  // Each line break inside text becomes one space in its value, so "x -- y\nz" reads as "x -- y
  // z".
  EXPECT_EQ(t.TextValue(3), "x -- y z");
  EXPECT_EQ(t.unclosedLine, 3u);
  EXPECT_EQ(t.TextValue(13), "open ");
  // A keyword is a whole word: neither part of a name nor inside text.
  TMibTokens k = LexMib("vacmAccessEntry ACCESS MAX-ACCESS \"ACCESS\" SYNTAXx");
  EXPECT_EQ(k.tokens[0].kw, TMibKw::kNone);
  EXPECT_EQ(k.tokens[1].kw, TMibKw::ACCESS);
  EXPECT_EQ(k.tokens[2].kw, TMibKw::MAX_ACCESS);
  EXPECT_EQ(k.tokens[3].kw, TMibKw::kNone);
  EXPECT_EQ(k.tokens[4].kw, TMibKw::kNone);
  // Span joins tokens 0 and 1 with a single space, however many blank lines lie between them.
  EXPECT_EQ(LexMib("a\n\n  b").Span(0, 1), "a b");
}

// The constructs on their own: a type and a value, read from the first token on.
TEST(MibParser, TypesAndValuesAlone) {
  // end is the number of tokens Type consumes. "INTEGER { up(1), down(2) }" is INTEGER, {, up, (,
  // 1, ), the comma, down, (, 2, ), and } — 12 tokens — which leaves "next" at position 12.
  struct TCase {
    const char* text;
    bool ok;
    std::size_t end;  // tokens read
  } types[] = {
      {"Counter32 next", true, 1},
      {"INTEGER { up(1), down(2) } next", true, 12},
      {"OCTET STRING (SIZE (0..255)) next", true, 10},
      {"SEQUENCE OF IfEntry next", true, 3},
      {"[APPLICATION 1] IMPLICIT INTEGER (0..4294967295) x", true, 11},
      {"CHOICE { a INTEGER, b OCTET STRING } x", true, 9},
      {"OBJECT IDENTIFIER x", true, 2},
      {"INTEGER { a(1) x OBJECT-TYPE", false, 0},
      {"::= x", false, 0},
  };
  for (const auto& c : types) {
    SCOPED_TRACE(c.text);
    TMibCatalogue cat;
    TMibParser p(cat, std::make_shared<const TMibTokens>(LexMib(c.text)), "t", 0);
    // 99 marks an index Type never wrote. On success first must be 0 and last must be end - 1, the
    // type's final token.
    std::size_t first = 99, last = 99;
    EXPECT_EQ(p.Type(&first, &last), c.ok);
    if (c.ok) {
      EXPECT_EQ(p.Pos(), c.end);
      EXPECT_EQ(first, 0u);
      EXPECT_EQ(last, c.end - 1);
    }
  }
  // Value splits a braced identifier into a named parent and numeric arcs. "{ iso org(3) dod(6) 1
  // }" gives iso and 3, 6, 1, with a named arc counted by its number. 4294967295 still fits in 32
  // bits and one more fails, and the parent is checked even when Value fails.
  struct TValue {
    const char* text;
    bool ok;
    const char* parent;
    std::vector<std::uint32_t> arcs;
  } values[] = {
      {"{ iso org(3) dod(6) 1 }", true, "iso", {3, 6, 1}},
      {"{ 0 0 }", true, "", {0}},
      {"{ iso(1) }", true, "iso", {}},
      {"{ test\n 4294967295 }", true, "test", {4294967295u}},
      {"{ test 4294967296 }", false, "test", {}},
      {"{ }", false, "", {}},
      {"{ test 1", false, "test", {1}},
      {"test 1", false, "", {}},
  };
  for (const auto& c : values) {
    SCOPED_TRACE(c.text);
    TMibCatalogue cat;
    TMibParser p(cat, std::make_shared<const TMibTokens>(LexMib(c.text)), "t", 0);
    TMibValue v;
    EXPECT_EQ(p.Value(v), c.ok);
    EXPECT_EQ(v.parent, c.parent);
    if (c.ok) {
      EXPECT_EQ(v.arcs, c.arcs);
    }
  }
}

// The reader's rules, each on a module of a few lines. check() sees the load.
TEST(MibReader, LineRulesOnTinyModules) {
  // check runs on the finished load. LoadMib must return true even when the module reports errors.
  struct TCase {
    const char* what;
    std::string text;
    std::function<void(const TLoad&)> check;
  };
  std::vector<TCase> cases = {
      {"internet from named arcs", kHead, [](const TLoad& l) {
         EXPECT_EQ(l.Oid("internet"), "1.3.6.1");
         EXPECT_EQ(l.Oid("ISO"), "1");  // lookups ignore case
         EXPECT_TRUE(l.errors.empty());
       }},
      {"comments", std::string(kHead) + "-- a OBJECT IDENTIFIER ::= { test 1 }\nb OBJECT IDENTIFIER ::= { test 2 } -- { test 3 }\n",
       [](const TLoad& l) {
         EXPECT_EQ(l.Oid("a"), "-");
         EXPECT_EQ(l.Oid("b"), "1.3.6.1.99.2");
       }},
      {"a definition whatever its layout",
       std::string(kHead) + "x\n OBJECT-TYPE\n SYNTAX Counter32\n ACCESS read-only\n ::= { test 1 }\n" +
           "\tsysName OBJECT-TYPE -- the tab is a space\n SYNTAX Counter32\n ACCESS read-only\n ::= { test 2 }\n",
       [](const TLoad& l) {
         // x's name stands on its own line before OBJECT-TYPE, and a tab precedes sysName. Both
         // still start a definition with the right identifier.
         ASSERT_NE(l.Object("x"), nullptr);
         EXPECT_EQ(SnmpOidToString(l.Object("x")->Oid), "1.3.6.1.99.1");
         ASSERT_NE(l.Object("sysName"), nullptr);
         EXPECT_EQ(SnmpOidToString(l.Object("sysName")->Oid), "1.3.6.1.99.2");
       }},
      {"listing: readable numbers only",
       std::string(kHead) + Scalar("cnt", "Counter32", "read-only", 1) + Scalar("txt", "DisplayString", "read-only", 2) +
           Scalar("st", "INTEGER { up(1), down(2) }", "read-write", 3) + Scalar("wo", "Integer32", "not-accessible", 4) +
           Scalar("g1", "Gauge", "read-only", 5) + Scalar("g2", "Gauge32", "read-only", 6) + Scalar("ip", "IpAddress", "read-only", 7),
       [](const TLoad& l) {
         // Gauge of SMIv1 is the wire type of Gauge32 and is listed like it.
         EXPECT_EQ(l.Listed(), "cnt st g1 g2 ip");
         // Objects left out of the listing, such as txt (a DisplayString) and wo (not-accessible),
         // still keep their syntax, access and description.
         EXPECT_EQ(l.Object("txt")->Syntax, "DisplayString");
         EXPECT_EQ(l.Object("st")->Access, "read-write");
         EXPECT_EQ(l.Object("cnt")->Description, "About cnt.");
       }},
      {"table, entry and sequence",
       std::string(kHead) +
           "  ifTable OBJECT-TYPE\n    SYNTAX SEQUENCE OF IfEntry\n    MAX-ACCESS not-accessible\n    ::= { test 2 }\n"
           "  ifEntry OBJECT-TYPE\n    SYNTAX IfEntry\n    MAX-ACCESS not-accessible\n    ::= { ifTable 1 }\n"
           "IfEntry ::=\n    SEQUENCE {\n        ifIndex InterfaceIndex,\n        ifDescr DisplayString,\n"
           "        ifInOctets Counter32, ifOutOctets Counter32,\n        ifSpeed\nGauge32\n    }\n" +
           Scalar("ifIndex", "InterfaceIndex", "read-only", 21) + Scalar("ifDescr", "DisplayString", "read-only", 22) +
           Scalar("ifInOctets", "Counter32", "read-only", 23) + Scalar("ifOutOctets", "Counter32", "read-only", 24) +
           Scalar("ifSpeed", "Gauge32", "read-only", 25) + Scalar("sysUp", "TimeTicks", "read-only", 3),
       [](const TLoad& l) {
         // The table keeps its entry type name as its syntax and has one entry row, linked to
         // ifEntry and, through it, to the SEQUENCE.
         const TSNMPObject* t = l.Object("ifTable");
         ASSERT_NE(t, nullptr);
         EXPECT_TRUE(t->IsTable);
         EXPECT_EQ(t->Syntax, "IfEntry");
         EXPECT_EQ(t->RowCount, 1);
         ASSERT_EQ(t->Entry, l.Object("ifEntry"));
         EXPECT_TRUE(t->Entry->IsEntry);
         ASSERT_NE(t->Entry->Sequence, nullptr);
         // ifDescr is no number; ifOutOctets shares a line with ifInOctets; ifSpeed's type on
         // its own line still makes a column.
         EXPECT_EQ(l.Columns(), "ifIndex ifInOctets ifOutOctets ifSpeed");
         EXPECT_EQ(l.Listed(), "ifTable sysUp");  // columns are no scalars any more
       }},
      {"undefined parent: reported at its line, the rest of the module read",
       std::string(kHead) + Scalar("a", "Counter32", "read-only", 1) + "b OBJECT IDENTIFIER ::= { nowhere 1 }\n" +
           Scalar("c", "Counter32", "read-only", 3),
       [](const TLoad& l) {
         ASSERT_FALSE(l.errors.empty());
         EXPECT_TRUE(l.errors[0].ends_with(" строка 11")) << l.errors[0];
         EXPECT_EQ(l.errors[0].rfind("----- ошибка: ", 0), 0u);
         EXPECT_EQ(l.Listed(), "a c");
       }},
      {"forward reference within the module",
       "TEST-MIB DEFINITIONS ::= BEGIN\ntestMib MODULE-IDENTITY\n  LAST-UPDATED \"x\"\n  DESCRIPTION \"d ::= { no }\"\n"
       "  ::= { test 1 }\ntest OBJECT IDENTIFIER ::= { iso 3 6 1 99 }\n" + Scalar("a", "Counter32", "read-only", 2),
       [](const TLoad& l) {
         // test is defined after testMib uses it, and "::= { no }" inside the DESCRIPTION text is
         // not a value. The module takes the name of its MODULE-IDENTITY, testMib, not TEST-MIB.
         EXPECT_TRUE(l.errors.empty());
         EXPECT_EQ(l.Oid("testMib"), "1.3.6.1.99.1");
         ASSERT_EQ(l.cat.Modules.Items.size(), 1u);
         EXPECT_EQ(l.cat.Modules.Items[0].Name, "testMib");
         EXPECT_EQ(l.Listed(), "a");
         EXPECT_NE(std::find(l.messages.begin(), l.messages.end(), "Модуль: testMib"), l.messages.end());
       }},
      {"no module identity: loose objects", std::string(kHead) + Scalar("a", "Counter32", "read-only", 1),
       [](const TLoad& l) {
         // Without a MODULE-IDENTITY no module exists: a goes into LooseObjects and has no module
         // list.
         EXPECT_TRUE(l.cat.Modules.Items.empty());
         ASSERT_EQ(l.cat.LooseObjects.Items.size(), 1u);
         EXPECT_EQ(l.Object("a")->ModuleObjects, nullptr);
       }},
      {"textual conventions and traps are skipped whole",
       std::string(kHead) +
           "AutonomousType ::= TEXTUAL-CONVENTION\n  STATUS current\n  DESCRIPTION \"SYNTAX here is text ::= {\"\n"
           "  SYNTAX OBJECT IDENTIFIER\n\nStatus ::= TEXTUAL-CONVENTION\n  STATUS current\n  SYNTAX INTEGER\n   { on(1),\n off(2) }\n"
           "after OBJECT IDENTIFIER ::= { test 5 }\n"
           "  boot TRAP-TYPE\n    ENTERPRISE test\n    VARIABLES { a }\n    ::= 0\n"
           "ObjectName ::=\n    OBJECT IDENTIFIER\nlast OBJECT IDENTIFIER ::= { 0 0 }\n",
       [](const TLoad& l) {
         // The textual conventions, the enumeration spread over lines, the TRAP-TYPE and the plain
         // type assignment are all passed over without error, and the definitions after each still
         // get their values.
         EXPECT_TRUE(l.errors.empty());
         EXPECT_EQ(l.Oid("after"), "1.3.6.1.99.5");
         EXPECT_EQ(l.Oid("last"), "0.0");
       }},
      {"groups take what no table took",
       std::string(kHead) + Scalar("a", "Counter32", "read-only", 1) + Scalar("b", "Counter32", "read-only", 2) +
           "  g1 OBJECT-GROUP\n    OBJECTS { a,\n              b ,, nope }\n    STATUS current\n    ::= { test 10 }\n"
           "  g2 OBJECT-GROUP\n    OBJECTS { a }\n    ::= { test 11 }\n",
       [](const TLoad& l) {
         // g1 keeps a and b, while the empty item between the commas and the undefined "nope" add
         // no member. g2 names only a, which g1 already holds, so g2 stays empty, and with both
         // scalars in g1 no loose object remains.
         ASSERT_EQ(l.cat.Groups.Items.size(), 2u);
         auto& g1 = *l.cat.Groups.Items[0];
         ASSERT_EQ(g1.Members.size(), 2u);
         EXPECT_EQ(g1.Members[0].Name, "a");
         EXPECT_EQ(g1.Members[1].Object, l.Object("b"));
         EXPECT_EQ(SnmpOidToString(g1.Oid), "1.3.6.1.99.10");
         EXPECT_TRUE(l.cat.Groups.Items[1]->Members.empty());
         EXPECT_TRUE(l.cat.LooseObjects.Items.empty());
       }},
      {"big arcs", std::string(kHead) + "e OBJECT IDENTIFIER ::= { test 4294967295 mib-2(1) }\n"
                                         "f OBJECT IDENTIFIER ::= { test 4294967296 }\n",
       [](const TLoad& l) {
         // The largest 32-bit arc passes. One more drops f with exactly one error.
         EXPECT_EQ(l.Oid("e"), "1.3.6.1.99.4294967295.1");
         EXPECT_EQ(l.Oid("f"), "-");
         EXPECT_EQ(l.errors.size(), 1u);
       }},
      {"a definition without \"::=\" does not take the next one's value",
       std::string(kHead) + "  a OBJECT-TYPE\n SYNTAX Counter32\n ACCESS read-only\n DESCRIPTION \"no value\"\n" +
           Scalar("b", "Counter32", "read-only", 2),
       [](const TLoad& l) {
         // a gets one error, reported at its own first line, 4. It does not take "::= { test 2 }",
         // which stays with b.
         ASSERT_EQ(l.errors.size(), 1u);
         EXPECT_TRUE(l.errors[0].ends_with(" строка 4")) << l.errors[0];
         EXPECT_EQ(l.Listed(), "b");
         EXPECT_EQ(l.Oid("b"), "1.3.6.1.99.2");
       }},
      {"unclosed description", std::string(kHead) + "  a OBJECT-TYPE\n SYNTAX Counter32\n DESCRIPTION \"never\n closes\n",
       [](const TLoad& l) {
         // The unclosed text gives one error. What was read, with line breaks as spaces, is still
         // kept as the description.
         EXPECT_EQ(l.errors.size(), 1u);
         EXPECT_EQ(l.Object("a")->Description, "never closes ");
       }},
  };
  // Each case gets a new folder and a new catalogue.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    TLoad l;
    l.ok = l.cat.LoadMib(dir.Write("TEST-MIB", c.text));
    EXPECT_TRUE(l.ok);
    c.check(l);
  }
}

TEST(MibReader, ImportsFindModulesOnceAndSurviveCycles) {
  TTempDir dir, lib;
  const std::string base = "BASE DEFINITIONS ::= BEGIN\nbase OBJECT IDENTIFIER ::= { iso 3 6 1 4 1 }\nEND\n";
  // lib is reached only through ExtraMibFolders, and the file is still found although its name
  // differs from BASE in case and suffix.
  lib.Write("base.MY", base);  // found in another folder, whatever the case of its name
  dir.Write("A-MIB.txt", "A-MIB DEFINITIONS ::= BEGIN\nIMPORTS base FROM BASE\n  top FROM TOP-MIB;\n"
                         "a OBJECT IDENTIFIER ::= { base 1 }\nEND\n");
  dir.Write("B-MIB.mib", "B-MIB DEFINITIONS ::= BEGIN\nIMPORTS\n  base\n    FROM BASE;\nb OBJECT IDENTIFIER ::= { base 2 }\nEND\n");
  std::string top = dir.Write("TOP-MIB", "TOP-MIB DEFINITIONS ::= BEGIN\nIMPORTS x FROM A-MIB\n y FROM B-MIB\n"
                                         " z FROM MISSING-MIB;\ntop OBJECT IDENTIFIER ::= { base 3 }\nEND\n");
  TLoad l;
  l.cat.ExtraMibFolders = {lib.Path()};
  // TOP-MIB imports A-MIB and B-MIB, both import BASE, and A-MIB imports TOP-MIB back, closing a
  // cycle that the load must leave.
  ASSERT_TRUE(l.cat.LoadMib(top));
  EXPECT_EQ(l.Oid("a"), "1.3.6.1.4.1.1");
  EXPECT_EQ(l.Oid("b"), "1.3.6.1.4.1.2");
  EXPECT_EQ(l.Oid("top"), "1.3.6.1.4.1.3");
  // BASE read once although two modules import it; TOP-MIB read again through A-MIB.
  EXPECT_EQ(std::count(l.messages.begin(), l.messages.end(), "BASE"), 1);
  EXPECT_EQ(std::count(l.messages.begin(), l.messages.end(), "TOP-MIB"), 1);
  // MISSING-MIB is on the list although its file was never found. Its one error ends with the path
  // tried, using the .my suffix.
  EXPECT_EQ(l.cat.ParsedModules, (std::vector<std::string>{"A-MIB", "BASE", "TOP-MIB", "B-MIB", "MISSING-MIB"}));
  ASSERT_EQ(l.errors.size(), 1u);
  EXPECT_EQ(l.errors[0].rfind("----- ошибка: ", 0), 0u);
  EXPECT_NE(l.errors[0].find("MISSING-MIB"), std::string::npos);
  EXPECT_TRUE(l.errors[0].ends_with("/MISSING-MIB.my файл не найден ")) << l.errors[0];

  TLoad none;
  // A missing top file makes LoadMib return false with exactly one error.
  EXPECT_FALSE(none.cat.LoadMib(dir.Path() + "/NO-SUCH-MIB"));
  ASSERT_EQ(none.errors.size(), 1u);
  EXPECT_NE(none.errors[0].find(" файл не найден "), std::string::npos);
}

TEST(MibReader, HostileFilesEndInMessagesNotHangs) {
  TTempDir dir;
  std::string binary;
  // 70000 generated bytes that form no module text.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  // Copied with an explicit length of 37 so that the NUL after "a" stays in.
  std::string nul = std::string(kHead) + std::string("a\0b OBJECT IDENTIFIER ::= { test 1 }\n", 37);
  // An arc two million digits long, far beyond 32 bits.
  std::string longLine = std::string(kHead) + "x OBJECT IDENTIFIER ::= { test " + std::string(2000000, '1') + " }\n";
  // 200 arcs after test, more than the catalogue keeps for one identifier.
  std::string deep = std::string(kHead) + "x OBJECT IDENTIFIER ::= { test" + std::string(300, ' ') + [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += " 1";
    return s;
  }() + " }\n";
  // SELF imports itself twice, the second time with its name in another case.
  std::string self = "SELF DEFINITIONS ::= BEGIN\nIMPORTS a FROM SELF;\nIMPORTS b FROM self\n;\nEND\n";
  // Constructs that never end, over many lines: each must be read in one pass.
  std::string lines200k;
  for (int i = 0; i < 200000; ++i) lines200k += "a\n";
  std::string blank200k(200000, '\n');
  std::string seqOpen = std::string(kHead) + "X ::= SEQUENCE {\n" + lines200k;
  std::string membersOpen = std::string(kHead) + "  g OBJECT-GROUP\n OBJECTS {\n" + lines200k;
  std::string tcBlanks = std::string(kHead) + "T ::= TEXTUAL-CONVENTION\n SYNTAX INTEGER\n" + blank200k + "{ a(1) }\n";
  std::string macroOpen = std::string(kHead) + "X MACRO ::=\n" + lines200k;
  // Each text must load to its end with LoadMib returning true. This includes the empty file and a
  // bare "IMPORTS FROM", each written over the same file name.
  for (const auto& text : {binary, nul, longLine, deep, self, std::string(), std::string("IMPORTS FROM"), seqOpen, membersOpen,
                           tcBlanks, macroOpen}) {
    TLoad l;
    EXPECT_TRUE(l.cat.LoadMib(dir.Write("SELF", text)));
  }
  TLoad l;
  // The texts are loaded again to check results: the long number yields exactly one error and no
  // x.
  l.cat.LoadMib(dir.Write("SELF", longLine));
  EXPECT_EQ(l.Oid("x"), "-");  // a number beyond 32 bits is refused, not wrapped
  EXPECT_EQ(l.errors.size(), 1u);
  TLoad d;
  d.cat.LoadMib(dir.Write("SELF", deep));
  EXPECT_EQ(d.Oid("x"), "-");  // more arcs than the catalogue keeps
}

// The layouts that a reader of lines gets wrong, each in a tiny module, with the identifiers
// Net-SNMP gives them (checked against snmptranslate as well when it is installed).
const char* kRuleMib =
    "RULE-MIB DEFINITIONS ::= BEGIN\n"
    "rule OBJECT IDENTIFIER ::= { iso 3 6 1 4 1 99999 }\n"
    "\n"
    "strA OBJECT-TYPE\n"
    "    SYNTAX Counter32\n"
    "    MAX-ACCESS read-only\n"
    "    STATUS current\n"
    "    DESCRIPTION \"Counts packets -- all of them. See the description of strB.\"\n"
    "    REFERENCE \"RFC 0000 -- no\n"
    "       description here\"\n"
    "    ::= { rule 1 }\n"
    "\n"
    "strB OBJECT-TYPE\n"
    "    SYNTAX Counter32\n"
    "    MAX-ACCESS read-only\n"
    "    STATUS current\n"
    "    DESCRIPTION \"The\n"
    "     -- a line that looks like a comment\n"
    "     DESCRIPTION of strB ::= { rule 7 }\"\n"
    "    ::= { rule 2 }\n"
    "\n"
    "nextLine OBJECT-TYPE\n"
    "    SYNTAX Counter32\n"
    "    MAX-ACCESS read-only\n"
    "    STATUS current\n"
    "    DESCRIPTION \"Its value is on the next line.\"\n"
    "    ::=\n"
    "    { rule 3 }\n"
    "\n"
    "twoLines OBJECT IDENTIFIER ::= { rule\n"
    "    4 }\n"
    "\n"
    "pauseTable OBJECT-TYPE\n"
    "    SYNTAX SEQUENCE OF PauseEntry\n"
    "    MAX-ACCESS not-accessible\n"
    "    STATUS current\n"
    "    DESCRIPTION \"t\"\n"
    "    ::= { rule 5 }\n"
    "\n"
    "pauseEntry OBJECT-TYPE\n"
    "    SYNTAX PauseEntry\n"
    "    MAX-ACCESS not-accessible\n"
    "    STATUS current\n"
    "    DESCRIPTION \"e\"\n"
    "    INDEX { pauseIndex }\n"
    "    ::= { pauseTable 1 }\n"
    "\n"
    "PauseEntry ::=\n"
    "\n"
    "    SEQUENCE {\n"
    "        pauseIndex Counter32, pauseFrames\n"
    "            Counter32\n"
    "    }\n"
    "\n"
    "pauseIndex OBJECT-TYPE\n"
    "    SYNTAX Counter32\n"
    "    MAX-ACCESS read-only\n"
    "    STATUS current\n"
    "    DESCRIPTION \"i\"\n"
    "    ::= { pauseEntry 1 }\n"
    "\n"
    "pauseFrames OBJECT-TYPE\n"
    "    SYNTAX Counter32\n"
    "    MAX-ACCESS read-only\n"
    "    STATUS current\n"
    "    DESCRIPTION \"f\"\n"
    "    ::= { pauseEntry 2 }\n"
    "\n"
    "vacmAccessTable OBJECT-TYPE\n"
    "    SYNTAX SEQUENCE OF VacmAccessEntry\n"
    "    MAX-ACCESS not-accessible\n"
    "    STATUS current\n"
    "    DESCRIPTION \"t\"\n"
    "    ::= { rule 6 }\n"
    "\n"
    "vacmAccessEntry OBJECT-TYPE\n"
    "    SYNTAX VacmAccessEntry\n"
    "    MAX-ACCESS not-accessible\n"
    "    STATUS current\n"
    "    DESCRIPTION \"e\"\n"
    "    INDEX { vacmAccessHits }\n"
    "    ::= { vacmAccessTable 1 }\n"
    "\n"
    "VacmAccessEntry ::= SEQUENCE { vacmAccessHits Counter32 }\n"
    "\n"
    "vacmAccessHits OBJECT-TYPE\n"
    "    SYNTAX Counter32\n"
    "    MAX-ACCESS read-only\n"
    "    STATUS current\n"
    "    DESCRIPTION \"h\"\n"
    "    ::= { vacmAccessEntry 1 }\n"
    "\n"
    "vPNTunnelTable OBJECT IDENTIFIER ::= { rule 30 }\n"
    "vpnTunnelTable OBJECT IDENTIFIER ::= { rule 31 }\n"
    "caseColumn OBJECT-TYPE\n"
    "    SYNTAX Counter32\n"
    "    MAX-ACCESS read-only\n"
    "    STATUS current\n"
    "    DESCRIPTION \"c\"\n"
    "    ::= { vpnTunnelTable 1 }\n"
    "\n"
    "END\n";
// Both this module and RULE-TWO-MIB define shared. RULE-TWO-MIB imports only base, so its
// ownShared must hang under its own shared at 1.3.6.1.4.1.99998.11.20.1.
const char* kRuleBaseMib =
    "RULE-BASE-MIB DEFINITIONS ::= BEGIN\n"
    "rule OBJECT IDENTIFIER ::= { iso 3 6 1 4 1 99998 }\n"
    "shared OBJECT IDENTIFIER ::= { rule 10 }\n"
    "base OBJECT IDENTIFIER ::= { rule 11 }\n"
    "END\n";
const char* kRuleTwoMib =
    "RULE-TWO-MIB DEFINITIONS ::= BEGIN\n"
    "IMPORTS\n"
    "        base FROM RULE-BASE-MIB;\n"
    "shared OBJECT IDENTIFIER ::= { base 20 }\n"
    "ownShared OBJECT-TYPE\n"
    "    SYNTAX Counter32\n"
    "    MAX-ACCESS read-only\n"
    "    STATUS current\n"
    "    DESCRIPTION \"s\"\n"
    "    ::= { shared 1 }\n"
    "END\n";

// snmptranslate -Tz of one module in folder dir: name -> identifiers (a name may repeat).
std::multimap<std::string, std::string> NetSnmpOids(const std::string& dir, const std::string& module) {
  std::multimap<std::string, std::string> r;
  std::string cmd = "snmptranslate -M " + dir + " -m " + module + " -Tz 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  // If the command cannot be started, the map stays empty.
  if (!p) return r;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string line = buf;
    std::size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1), q3 = line.find('"', q2 + 1), q4 = line.find('"', q3 + 1);
    if (q4 != std::string::npos) r.emplace(line.substr(q1 + 1, q2 - q1 - 1), line.substr(q3 + 1, q4 - q3 - 1));
  }
  ::pclose(p);
  return r;
}

// True only when `snmptranslate -V` runs and exits with status 0.
bool HaveSnmptranslate() { return ::system("snmptranslate -V >/dev/null 2>&1") == 0; }

TEST(MibReader, LayoutsGiveNetSnmpIdentifiers) {
  TTempDir dir;
  dir.Write("RULE-MIB", kRuleMib);
  dir.Write("RULE-BASE-MIB", kRuleBaseMib);
  dir.Write("RULE-TWO-MIB", kRuleTwoMib);
  const std::string r = "1.3.6.1.4.1.99999.", b = "1.3.6.1.4.1.99998.";
  struct TCase {
    const char* module;
    std::vector<std::pair<std::string, std::string>> oids;  // object -> identifier
  } cases[] = {
      {"RULE-MIB",
       {{"strA", r + "1"},  // "--" and "description" inside quoted text
        {"strB", r + "2"},  // "-- ..." line and "::= { rule 7 }" inside DESCRIPTION
        {"nextLine", r + "3"},  // value on the line after "::="
        {"pauseTable", r + "5"},  // blank line between "PauseEntry ::=" and "SEQUENCE {"
        {"pauseEntry", r + "5.1"},
        {"pauseIndex", r + "5.1.1"},
        {"pauseFrames", r + "5.1.2"},  // column and its type on two lines, after another on the same line
        {"vacmAccessTable", r + "6"},  // "ACCESS" inside a name is no keyword
        {"vacmAccessEntry", r + "6.1"},
        {"vacmAccessHits", r + "6.1.1"},
        {"caseColumn", r + "31.1"}}},  // vpnTunnelTable, not vPNTunnelTable
      {"RULE-TWO-MIB", {{"ownShared", b + "11.20.1"}}},  // its own "shared", not RULE-BASE-MIB's
  };
  // Without snmptranslate only the expected identifiers are checked. With it, the first identifier
  // it gives for each name must match as well.
  const bool netSnmp = HaveSnmptranslate();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    TLoad l;
    ASSERT_TRUE(l.cat.LoadMib(dir.Path() + "/" + c.module));
    // The message is built only on failure, when errors[0] exists.
    EXPECT_TRUE(l.errors.empty()) << l.errors[0];
    auto net = netSnmp ? NetSnmpOids(dir.Path(), c.module) : std::multimap<std::string, std::string>{};
    for (const auto& [name, oid] : c.oids) {
      const TSNMPObject* o = l.Object(name);
      ASSERT_NE(o, nullptr) << name;
      EXPECT_EQ(SnmpOidToString(o->Oid), oid) << name;
      if (netSnmp) {
        auto range = net.equal_range(name);
        ASSERT_NE(range.first, range.second) << name;
        EXPECT_EQ(range.first->second, oid) << name << " (snmptranslate)";
      }
    }
  }
  TLoad l;
  ASSERT_TRUE(l.cat.LoadMib(dir.Path() + "/RULE-MIB"));
  EXPECT_EQ(l.Oid("twoLines"), r + "4");  // a value over two lines
  EXPECT_EQ(l.Object("strA")->Description, "Counts packets -- all of them. See the description of strB.");
  EXPECT_EQ(l.Object("strB")->Description, "The -- a line that looks like a comment DESCRIPTION of strB ::= { rule 7 }");
  EXPECT_EQ(l.Object("vacmAccessHits")->Access, "read-only");
  // Tables keep their columns; no column stays behind as a scalar.
  EXPECT_EQ(l.Listed(), "strA strB nextLine pauseTable vacmAccessTable caseColumn");
  // The sequences come in file order, PauseEntry then VacmAccessEntry, and vacmAccessTable's entry
  // points to the second one.
  ASSERT_EQ(l.cat.Sequences.Items.size(), 2u);
  EXPECT_EQ(l.Columns(0), "pauseIndex pauseFrames");
  EXPECT_EQ(l.Columns(1), "vacmAccessHits");
  EXPECT_EQ(l.Object("vacmAccessTable")->Entry->Sequence, l.cat.Sequences.Items[1].get());
}

// A name found only in another case is taken as the last resort, and said so.
TEST(MibReader, NameInAnotherCaseIsReported) {
  TTempDir dir;
  TLoad l;
  ASSERT_TRUE(l.cat.LoadMib(dir.Write("TEST-MIB", std::string(kHead) + "onlyCase OBJECT IDENTIFIER ::= { test 40 }\n"
                                                              "\nloose OBJECT IDENTIFIER ::= { ONLYCASE 1 }\n")));
  EXPECT_EQ(l.Oid("loose"), "1.3.6.1.99.40.1");
  ASSERT_EQ(l.errors.size(), 1u);
  EXPECT_EQ(l.errors[0], "----- внимание: " + dir.Path() + "/TEST-MIB строка 6: ONLYCASE не определено, взято onlyCase "
                         "(имя отличается регистром букв)");
}

// One node of snmptranslate -Tp: its name, identifier, access flags and type.
struct TNetNode {
  // type is the plain type under its SYNTAX name, or the textual convention from a following line.
  // readable holds when the four flag characters contain R.
  std::string name, oid, type;
  bool readable = false;
  bool object = false;  // an OBJECT-TYPE (it has access flags)
};

// snmptranslate -Tp of every module in the folders: the tree with depth given by the column
// of "+--"; a node's type is its textual convention when it names one.
std::vector<TNetNode> NetSnmpTree(const std::string& dirs) {
  // Each output line containing "+--" is a node. Any other line is searched for "Textual
  // Convention: ", and the rest of that line becomes the type of the node before it.
  std::vector<TNetNode> nodes;
  std::string cmd = "snmptranslate -M " + dirs + " -m ALL -Tp 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return nodes;
  std::vector<std::string> stack;  // identifier of each depth
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    std::size_t plus = line.find("+--");
    if (plus == std::string::npos) {
      std::size_t tc = line.find("Textual Convention: ");
      if (tc != std::string::npos && !nodes.empty()) nodes.back().type = line.substr(tc + 20);
      continue;
    }
    // Depth is the column of "+--" divided by 3, so "+--" at column 6 is depth 2. stack is cut to
    // the identifiers at depths 0 and 1, the node's identifier is stack[1], a dot and its arc, and
    // that identifier is pushed.
    std::size_t depth = plus / 3;
    std::size_t open = line.rfind('('), close = line.rfind(')');
    if (open == std::string::npos || close < open) continue;
    std::size_t start = line.rfind(' ', open);
    // The name starts after the last space before "(", or right after "+--" when no space lies
    // between them.
    start = start == std::string::npos || start < plus + 3 ? plus + 3 : start + 1;
    TNetNode n;
    n.name = line.substr(start, open - start);
    std::string arc = line.substr(open + 1, close - open - 1);
    stack.resize(depth);
    n.oid = depth ? stack[depth - 1] + "." + arc : arc;
    stack.push_back(n.oid);
    // A space right after "+--" marks an OBJECT-TYPE. The next four characters are its access
    // flags, and the word starting at plus + 9 is its type, renamed from short forms such as
    // "Counter" to SYNTAX names such as "Counter32".
    if (line.compare(plus + 3, 1, " ") == 0 && line.size() > plus + 8) {
      std::string flags = line.substr(plus + 4, 4);
      n.object = true;
      n.readable = flags.find('R') != std::string::npos;
      std::size_t t = plus + 9, te = line.find(' ', t);
      // The plain types as a SYNTAX clause names them.
      static const std::map<std::string, std::string> kTypes = {
          {"Counter", "Counter32"}, {"Gauge", "Gauge32"}, {"Unsigned", "Unsigned32"}, {"IpAddr", "IpAddress"},
          {"EnumVal", "INTEGER"}, {"NetAddr", "NetworkAddress"}};
      n.type = line.substr(t, te == std::string::npos ? std::string::npos : te - t);
      if (auto it = kTypes.find(n.type); it != kTypes.end()) n.type = it->second;
    }
    nodes.push_back(std::move(n));
  }
  ::pclose(p);
  return nodes;
}

// Every module Debian ships (Net-SNMP's own and the IETF ones of erlang-snmp) against
// Net-SNMP reading them all: every object the reader lists has snmptranslate's identifier,
// every readable numeric object snmptranslate knows is listed, and no module stops early
// without a message.
TEST(MibReader, DebianModulesAgreeWithSnmptranslate) {
  const std::string sys = "/usr/share/snmp/mibs";
  std::string erl;
  std::error_code ec;
  // Keeps the mibs folder of the last matching snmp-* folder the iteration reaches. A missing lib
  // folder sets ec, and the loop ends at once.
  for (fs::directory_iterator d("/usr/lib/erlang/lib", ec), end; !ec && d != end; d.increment(ec))
    if (d->path().filename().string().rfind("snmp-", 0) == 0 && fs::is_directory(d->path() / "mibs")) erl = (d->path() / "mibs").string();
  if (erl.empty() || !fs::exists(sys + "/UCD-SNMP-MIB.txt") || !HaveSnmptranslate())
    GTEST_SKIP() << "needs snmp, libsnmp-base and the MIBs of erlang-snmp (scripts/setup)";

  // The folders are joined with ':' as -M takes them. More than 500 nodes shows that snmptranslate
  // read the modules.
  std::vector<TNetNode> tree = NetSnmpTree(sys + ":" + erl + ":" + erl + "/v1");
  ASSERT_GT(tree.size(), 500u);
  std::set<std::pair<std::string, std::string>> known;  // (name, identifier) of every node
  for (const auto& n : tree) known.emplace(n.name, n.oid);

  std::vector<std::string> files;
  for (const auto& dir : {sys, erl, erl + "/v1"})
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && (e.path().extension() == ".txt" || e.path().extension() == ".mib")) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  // At least 33 module files across the three folders.
  ASSERT_GE(files.size(), 13u + 20u);

  std::set<std::pair<std::string, std::string>> listed;  // over every load
  std::set<std::string> parsed;                          // every OBJECT-TYPE read
  std::size_t compared = 0, disagreements = 0;
  bool hcnumMissing = false;
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    TLoad l;
    // System folders are on and the erlang folders are added, so imports resolve across all three
    // folders.
    l.cat.SystemMibFolders = true;
    l.cat.ExtraMibFolders = {erl, erl + "/v1"};
    ASSERT_TRUE(l.cat.LoadMib(file));
    for (const auto& e : l.errors) {
      // A module read to its end says nothing; the only faults here are imports that no
      // installed package ships.
      EXPECT_NE(e.find(" файл не найден "), std::string::npos) << e;
      // At least one module must report HCNUM-TC as missing; this is checked after the loop.
      if (e.find("HCNUM-TC") != std::string::npos) hcnumMissing = true;
    }
    for (const auto& o : l.cat.Objects) parsed.insert(o->Name);
    // Counts each compared object and fails for any (name, identifier) pair missing from
    // snmptranslate's tree. Every pair seen is kept in listed across all loads.
    auto check = [&](const TSNMPObject& o) {
      std::string oid = SnmpOidToString(o.Oid);
      ++compared;
      if (!known.count({o.Name, oid})) {
        ++disagreements;
        ADD_FAILURE() << o.Name << " " << oid << " is not what snmptranslate gives";
      }
      listed.emplace(o.Name, oid);
    };
    // Walks a list, checking each object, a table's entry, and every column of the entry's
    // SEQUENCE.
    auto checkList = [&](const TSNMPObjList& list) {
      for (const TSNMPObject* o : list.Items) {
        check(*o);
        if (o->Entry) {
          check(*o->Entry);
          if (o->Entry->Sequence)
            for (const auto& c : o->Entry->Sequence->Columns) check(*c.Object);
        }
      }
    };
    for (const auto& m : l.cat.Modules.Items) checkList(*m.Objects);
    checkList(l.cat.LooseObjects);
    for (const auto& g : l.cat.Groups.Items)
      for (const auto& m : g->Members) check(*m.Object);
  }
  EXPECT_TRUE(hcnumMissing);
  std::size_t numeric = 0;
  for (const auto& n : tree) {
    // Every OBJECT-TYPE in snmptranslate's tree must have been read by name in some load. The
    // readable ones with a numeric type must also be listed with the same identifier.
    if (!n.object) continue;
    EXPECT_TRUE(parsed.count(n.name)) << n.name << " " << n.oid << " was never read";
    // Readable and numeric by the reader's rule on the type snmptranslate names.
    if (!n.readable) continue;
    std::string type = n.type;
    // The type is lowercased and matched by substring. "Counter32", "Gauge32" and "Unsigned32"
    // therefore count as numeric, as does a textual convention whose name contains one of these
    // words.
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool isNumeric = false;
    for (const char* t : {"integer", "unsigned", "ipaddress", "counter", "gauge", "timeticks", "interfaceindex"})
      if (type.find(t) != std::string::npos) isNumeric = true;
    if (!isNumeric) continue;
    ++numeric;
    EXPECT_TRUE(listed.count({n.name, n.oid})) << n.name << " " << n.oid << " (" << n.type << ") is not listed";
  }
  // Objects from every kind of source: SMIv2 scalars, SMIv1 ones, table columns whose type
  // sits on its own line in the SEQUENCE, and enterprise objects.
  for (const char* name : {"sysUpTime", "ifNumber", "ifInOctets", "logMatchIndex", "laLoadInt", "snmpInPkts", "memTotalReal"})
    EXPECT_TRUE(listed.count({name, [&] {
                  // Each sample name must be listed with snmptranslate's identifier. A name
                  // missing from the tree yields an empty identifier, and the check then fails.
                  for (const auto& n : tree)
                    if (n.name == name) return n.oid;
                  return std::string();
                }()}))
        << name;
  // Prints the totals, so a run shows how many objects were compared and how many disagreed.
  std::printf("modules %zu, objects compared %zu (readable numeric objects of snmptranslate %zu), disagreements: %zu\n",
              files.size(), compared, numeric, disagreements);
  // More than 300 readable numeric objects shows that the comparison covered most of the shipped
  // modules.
  EXPECT_GT(numeric, 300u);
}
