// The XML reader: tree shape, lookups, encodings, errors with their place, deep nesting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/cp1251.h"
#include "xml/xml.h"

using namespace t32;

namespace {

// Every element below `n` as "name(attr=value,...)[children]" in document order.
std::string Shape(TXMLNode n) {
  // Shape builds the string recursively: the name, then the attributes in stored order inside
  // parentheses, then each child's own Shape inside brackets, separated by spaces. For <a
  // x="1"><b/><c/></a> this gives "a(x=1)[b c]", and a bare <b/> gives just "b".
  std::string s(n.Name());
  auto attrs = n.Attributes();
  if (!attrs.empty()) {
    s += "(";
    for (std::size_t i = 0; i < attrs.size(); ++i)
      s += (i ? "," : "") + std::string(attrs[i].first) + "=" + std::string(attrs[i].second);
    s += ")";
  }
  auto kids = n.Children();
  if (!kids.empty()) {
    s += "[";
    for (std::size_t i = 0; i < kids.size(); ++i) s += (i ? " " : "") + Shape(kids[i]);
    s += "]";
  }
  return s;
}

// Utf16 decodes one-, two- and three-byte UTF-8 sequences and writes each code point as one 16-bit
// unit. The optional mark U+FEFF comes first, so the parser can also be tested without it.
std::string Utf16(std::string_view utf8, bool big, bool bom) {
  std::string out;
  // Writes one 16-bit unit as two bytes, high byte first when big is set, otherwise low byte
  // first; 0xFEFF becomes FE FF big-endian and FF FE little-endian.
  auto put = [&](unsigned u) {
    out += static_cast<char>(big ? u >> 8 : u & 0xFF);
    out += static_cast<char>(big ? u & 0xFF : u >> 8);
  };
  if (bom) put(0xFEFF);
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char b = utf8[i];
    unsigned c;
    // Example of the two-byte branch: 'П' is D0 9F, so (0xD0 & 0x1F) << 6 = 0x400, plus 0x9F &
    // 0x3F = 0x1F, which gives U+041F.
    if (b < 0x80) { c = b; i += 1; }
    else if ((b & 0xE0) == 0xC0) { c = (b & 0x1F) << 6 | (utf8[i + 1] & 0x3F); i += 2; }
    else { c = (b & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F); i += 3; }
    put(c);
  }
  return out;
}

}  // namespace

// Prolog, comments, DOCTYPE, CDATA and loose text are not elements, so they leave no trace in
// Shape. Entity and character references are decoded in attribute values, and a newline inside a
// value comes back as a space.
TEST(Xml, StandardMarkupGivesTheElementTree) {
  struct Case { const char* xml; const char* shape; } cases[] = {
      {"<a x=\"one two\" y='3'/>", "a(x=one two,y=3)"},
      {"<?xml version=\"1.0\"?><!-- note --><a><!-- inner --><b/></a>", "a[b]"},
      {"<a><b/><c/></a>", "a[b c]"},
      {"<a n = \"v\"  m\t=\t'w'/>", "a(n=v,m=w)"},
      {"<a v=\"&lt;&amp;&gt;&quot;&apos;&#65;&#x42;\"/>", "a(v=<&>\"'AB)"},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a><![CDATA[<b/>]]><c/></a>", "a[c]"},
      {"<a>words between tags<b/>more</a>", "a[b]"},
      {"<a v=\"line1\nline2\"/>", "a(v=line1 line2)"},
  };
  for (const Case& c : cases) {
    TXMLDocument doc;
    // On failure the message shows the input and the parser's own description.
    EXPECT_TRUE(doc.Parse(c.xml)) << c.xml << ": " << doc.Error().description;
    EXPECT_EQ(Shape(doc.DocumentElement()), c.shape) << c.xml;
  }
}

TEST(Xml, LookupsIgnoreCaseTrimAndTakeTheFirstMatch) {
  TXMLDocument doc;
  // Group carries both NAME and name. A case-blind lookup returns the first of them, with spaces
  // trimmed ("  g1 " gives "g1"). An empty attribute gives "", which differs from the nullopt of a
  // missing one.
  ASSERT_TRUE(doc.Parse("<Root><Group NAME=\"  g1 \" name=\"second\" empty=\"\">"
                        "<Item id=\"1\"/></Group><group name=\"g2\"><ITEM id=\"2\"/></group></Root>"));
  // Root is a nameless node above the document element, so searching from it can also match the
  // top element.
  TXMLNode root = doc.Root();
  EXPECT_TRUE(root.Name().empty());
  TXMLNode g = root.FindElement("group");
  ASSERT_TRUE(g);
  EXPECT_EQ(g.Name(), "Group");
  EXPECT_EQ(g.Attribute("name"), "g1");
  EXPECT_EQ(g.Attribute("EMPTY"), "");
  EXPECT_EQ(g.Attribute("missing"), std::nullopt);
  // Depth first: the item inside the first group comes before the second group.
  EXPECT_EQ(root.FindElement("item").Attribute("id"), "1");
  EXPECT_EQ(g.NextSibling().FindElement("Item").Attribute("id"), "2");
  // A search starts at the node itself and never leaves its subtree.
  EXPECT_EQ(g.FindElement("GROUP"), g);
  EXPECT_FALSE(g.FindElement("Root"));
  // A default-made node is empty; searching it returns another empty node and does not fail.
  EXPECT_FALSE(TXMLNode().FindElement("x"));
  // Cyrillic names compare without case as well.
  TXMLDocument cyr;
  ASSERT_TRUE(cyr.Parse("<Станция Имя=\"x\"/>"));
  EXPECT_EQ(cyr.Root().FindElement("СТАНЦИЯ").Attribute("имя"), "x");
}

TEST(Xml, ElementsKnowTheirLineAndTextIsAvailable) {
  TXMLDocument doc;
  ASSERT_TRUE(doc.Parse("<?xml version=\"1.0\"?>\r\n<a>\r\n  <b\r\n x=\"1\">text<![CDATA[ & more]]></b>\n<c/></a>"));
  TXMLNode a = doc.DocumentElement();
  EXPECT_EQ(a.Line(), 2);
  EXPECT_EQ(a.FindElement("b").Line(), 3);
  EXPECT_EQ(a.FindElement("c").Line(), 5);
  // Text joins the character data and the CDATA content of the element.
  EXPECT_EQ(a.FindElement("b").Text(), "text & more");
}

// The byte-order mark wins over the prolog, the prolog's name wins over guessing (in any case, and
// CP1251 is accepted as windows-1251), and us-ascii is reported as UTF-8. The last case has
// neither mark nor encoding name, yet it is still found to be UTF-16LE.
TEST(Xml, EncodingIsChosenByMarkThenPrologThenValidity) {
  const std::string utf8 = "<a n=\"Подстанция\"/>";
  // cp holds the same text as windows-1251 bytes, which are not valid UTF-8, so the bare cp case
  // can only be read by falling back.
  const std::string cp = Utf8ToCp1251(utf8);
  struct Case { std::string bytes; const char* encoding; } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + cp, "windows-1251"},
      {"<?xml version='1.0' encoding = 'CP1251' ?>" + cp, "windows-1251"},
      {cp, "windows-1251"},  // no prolog, not valid UTF-8
      {utf8, "UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8, "UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"us-ascii\"?>" + utf8, "UTF-8"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + utf8, "UTF-8"},  // mark wins
      {Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + utf8, false, true), "UTF-16LE"},
      {Utf16(utf8, true, true), "UTF-16BE"},
      {Utf16("<?xml version=\"1.0\"?>" + utf8, false, false), "UTF-16LE"},
  };
  for (const Case& c : cases) {
    TXMLDocument doc;
    ASSERT_TRUE(doc.Parse(c.bytes)) << c.encoding << ": " << doc.Error().description;
    EXPECT_EQ(doc.Encoding(), c.encoding);
    EXPECT_EQ(doc.Root().FindElement("a").Attribute("n"), "Подстанция") << c.encoding;
  }
}

TEST(Xml, FaultsSayWhereAndWhy) {
  // A line of 0 means no place is checked, and a null description accepts any non-empty text.
  // "just text, no markup" is 20 characters, so the fault sits at column 21, just past the end. In
  // the UTF-8 case, `<a n="` is 6 characters, so the bad byte is at column 7. In the NUL case, "
  // <b/>" is 5 characters, so the NUL is at column 6.
  struct Case { std::string bytes; int line, column; const char* description; } cases[] = {
      {"", 1, 1, "в файле нет ни одного элемента"},
      {"just text, no markup", 1, 21, "в файле нет ни одного элемента"},
      {"<a>\n<b>\n</a>", 3, 3, "конечный тег не соответствует начальному"},
      {"<a>\n<b x=\"1\">\n", 3, 1, "файл оборван: не все элементы закрыты"},
      {"<a>\n  <b x=\"1></a>", 2, 0, nullptr},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>", 0, 0,
       "кодировка «Shift_JIS» не поддерживается (допустимы windows-1251, utf-8, us-ascii, UTF-16)"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a n=\"\xCF\xF1\"/>", 2, 7,
       "недопустимая последовательность байтов UTF-8"},
      {std::string("<a>\n <b/>\0</a>", 14), 2, 6, "недопустимый символ с кодом 0"},
      {std::string("\xFF\xFE<\x00\x00\xD8>\x00", 8), 1, 2, "недопустимый символ в кодировке UTF-16LE"},
  };
  for (const Case& c : cases) {
    TXMLDocument doc;
    EXPECT_FALSE(doc.Parse(c.bytes)) << c.bytes;
    if (c.description) {
      EXPECT_EQ(doc.Error().description, c.description) << c.bytes;
    }
    EXPECT_FALSE(doc.Error().description.empty());
    // A column of 0 checks the line alone.
    if (!c.line) continue;
    EXPECT_EQ(doc.Error().line, c.line) << c.bytes;
    if (c.column) {
      EXPECT_EQ(doc.Error().column, c.column) << c.bytes;
    }
  }
}

// Large files are read in pieces: characters of two to four bytes cross the pieces' edges,
// and what lies far into the file is still checked and placed by line.
TEST(Xml, LargeFilesAreCheckedAndPlacedThroughout) {
  // Each value is 40 three-byte characters, two two-byte letters and one four-byte character: 43
  // characters in 128 bytes. Long runs of mixed widths then cross the edges of the pieces.
  const std::string value = [] {
    std::string v;
    for (int i = 0; i < 40; ++i) v += "\u20AC";  // three bytes each
    return v + "Пп\U0001D11E";
  }();
  const int lines = 2000;
  auto text = [&](int at, std::string_view insert, bool declared) {
    std::string t = declared ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n" : "<?xml version=\"1.0\"?>\n<a>\n";
    for (int i = 0; i < lines; ++i) {
      t += "<e v=\"" + value + "\"/>";
      if (i == at) t += insert;
      t += "\n";
    }
    return t + "</a>\n";
  };
  {
    TXMLDocument doc;
    ASSERT_TRUE(doc.Parse(text(-1, "", false))) << doc.Error().description;
    EXPECT_EQ(doc.Encoding(), "UTF-8");
    std::vector<TXMLNode> es = doc.DocumentElement().Children();
    ASSERT_EQ(es.size(), static_cast<std::size_t>(lines));
    EXPECT_EQ(es.back().Line(), lines + 2);
    EXPECT_EQ(es.back().Attribute("v"), value);
  }
  // Line 1502 is the 1500th <e>; its column counts characters.
  const int column = static_cast<int>(Utf8Length("<e v=\"" + value + "\"/>")) + 1;
  struct Case { std::string bytes; const char* description; } faults[] = {
      {text(1499, "\xFF", true), "недопустимая последовательность байтов UTF-8"},
      {text(1499, std::string(1, '\0'), false), "недопустимый символ с кодом 0"},
  };
  for (const Case& c : faults) {
    TXMLDocument doc;
    EXPECT_FALSE(doc.Parse(c.bytes));
    EXPECT_EQ(doc.Error().description, c.description);
    EXPECT_EQ(doc.Error().line, 1502);
    EXPECT_EQ(doc.Error().column, column);
  }
  // Not UTF-8 and not declared: the file is read as windows-1251.
  TXMLDocument doc;
  // The stray byte lies about 1500 lines in, yet it still decides the encoding when none is
  // declared.
  ASSERT_TRUE(doc.Parse(text(1499, "\xFF", false))) << doc.Error().description;
  EXPECT_EQ(doc.Encoding(), "windows-1251");
}

TEST(Xml, AFailedParseKeepsTheTreeSoFar) {
  TXMLDocument doc;
  // The input ends inside <d. The complete <b> and the still-open <c> both stay in the tree.
  EXPECT_FALSE(doc.Parse("<a><b x=\"1\"/><c><d"));
  EXPECT_EQ(doc.Root().FindElement("b").Attribute("x"), "1");
  EXPECT_TRUE(doc.Root().FindElement("c"));
}

TEST(Xml, DeepNestingNeitherCrashesNorRecurses) {
  const int depth = 200000;
  std::string open, close;
  for (int i = 0; i < depth; ++i) open += "<e>";
  for (int i = 0; i < depth; ++i) close += "</e>";
  {
    TXMLDocument doc;
    ASSERT_TRUE(doc.Parse(open + "<last k=\"v\"/>" + close));
    EXPECT_EQ(doc.Root().FindElement("LAST").Attribute("k"), "v");
    EXPECT_FALSE(doc.Root().FindElement("absent"));
  }
  TXMLDocument cut;
  // Only start tags are given, so input ends with all 200000 elements open.
  EXPECT_FALSE(cut.Parse(open));
  EXPECT_EQ(cut.Error().description, "файл оборван: не все элементы закрыты");
  // Reparsing the same document object drops the previous tree.
  EXPECT_TRUE(cut.Parse("<x/>"));
  EXPECT_EQ(cut.DocumentElement().Name(), "x");
}
