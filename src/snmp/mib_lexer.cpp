// The MIB tokenizer (see mib_lexer.h).
#include "snmp/mib_lexer.h"

#include <utility>

namespace t32::snmp {

namespace {

// ASCII-only classes; bytes of other encodings are neither letters nor digits and each becomes a
// one-character mark.
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// NUL counts as space, so a stray zero byte produces no token.
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == 0; }

std::string_view TrimView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsSpace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsSpace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Marks are included because push also classifies kMark tokens. ".." has no entry and stays kNone.
const std::pair<std::string_view, TMibKw> kKeywords[] = {
    {"::=", TMibKw::kAssign},
    {"{", TMibKw::kLBrace},
    {"}", TMibKw::kRBrace},
    {"(", TMibKw::kLParen},
    {")", TMibKw::kRParen},
    {"[", TMibKw::kLBracket},
    {"]", TMibKw::kRBracket},
    {",", TMibKw::kComma},
    {";", TMibKw::kSemicolon},
    {".", TMibKw::kDot},
    {"DEFINITIONS", TMibKw::DEFINITIONS},
    {"BEGIN", TMibKw::BEGIN},
    {"END", TMibKw::END},
    {"IMPORTS", TMibKw::IMPORTS},
    {"EXPORTS", TMibKw::EXPORTS},
    {"FROM", TMibKw::FROM},
    {"MACRO", TMibKw::MACRO},
    {"OBJECT", TMibKw::OBJECT},
    {"IDENTIFIER", TMibKw::IDENTIFIER},
    {"OBJECT-TYPE", TMibKw::OBJECT_TYPE},
    {"OBJECT-IDENTITY", TMibKw::OBJECT_IDENTITY},
    {"MODULE-IDENTITY", TMibKw::MODULE_IDENTITY},
    {"NOTIFICATION-TYPE", TMibKw::NOTIFICATION_TYPE},
    {"OBJECT-GROUP", TMibKw::OBJECT_GROUP},
    {"NOTIFICATION-GROUP", TMibKw::NOTIFICATION_GROUP},
    {"MODULE-COMPLIANCE", TMibKw::MODULE_COMPLIANCE},
    {"AGENT-CAPABILITIES", TMibKw::AGENT_CAPABILITIES},
    {"TRAP-TYPE", TMibKw::TRAP_TYPE},
    {"TEXTUAL-CONVENTION", TMibKw::TEXTUAL_CONVENTION},
    {"SYNTAX", TMibKw::SYNTAX},
    {"ACCESS", TMibKw::ACCESS},
    {"MAX-ACCESS", TMibKw::MAX_ACCESS},
    {"DESCRIPTION", TMibKw::DESCRIPTION},
    {"OBJECTS", TMibKw::OBJECTS},
    {"SEQUENCE", TMibKw::SEQUENCE},
    {"SET", TMibKw::SET},
    {"OF", TMibKw::OF},
    {"CHOICE", TMibKw::CHOICE},
    {"OCTET", TMibKw::OCTET},
    {"BIT", TMibKw::BIT},
    {"STRING", TMibKw::STRING},
    {"SIZE", TMibKw::SIZE},
    {"IMPLICIT", TMibKw::IMPLICIT},
    {"EXPLICIT", TMibKw::EXPLICIT},
};

TMibKw KeywordOf(std::string_view w) {
  // Few enough to look up by length first.
  for (const auto& [k, id] : kKeywords)
    if (k.size() == w.size() && k == w) return id;
  return TMibKw::kNone;
}

}  // namespace

// Drops the opening quote, and the closing one unless this is an unclosed text at the file's end.
// E.g. the text "  up<newline>   and down " gives "up and down".
std::string TMibTokens::TextValue(std::size_t i) const {
  std::string_view v = View(i);
  if (!v.empty()) v.remove_prefix(1);
  if (!v.empty() && v.back() == '"' && !(unclosedLine && i + 1 == tokens.size())) v.remove_suffix(1);
  if (v.find('\n') == std::string_view::npos) return std::string(TrimView(v));
  std::string out;
  out.reserve(v.size());
  for (std::size_t p = 0;;) {
    std::size_t e = v.find('\n', p);
    std::string_view seg = v.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p);
    // Each later line is preceded by one space and trimmed, so indentation inside the quotes
    // disappears.
    if (p) out += ' ';
    out += TrimView(seg);
    if (e == std::string_view::npos) break;
    p = e + 1;
  }
  return out;
}

std::string TMibTokens::Span(std::size_t first, std::size_t last) const {
  std::string out;
  for (std::size_t i = first; i <= last && i < tokens.size(); ++i) {
    // A space is written only where the source had a gap, so "INTEGER (0..10)" comes back exactly,
    // with no spaces inside the parentheses.
    if (i > first && tokens[i].pos > tokens[i - 1].pos + tokens[i - 1].len) out += ' ';
    out += View(i);
  }
  return out;
}

TMibTokens LexMib(std::string text) {
  TMibTokens r;
  r.text = std::move(text);
  const std::string& s = r.text;
  const std::size_t n = s.size();
  // Roughly one token per six bytes, only to limit reallocation.
  r.tokens.reserve(n / 6);
  std::uint32_t line = 1;
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto push = [&](std::size_t pos, std::size_t len, std::uint32_t ln, TMibTokenKind k) {
    // The whole token must match a keyword, so "OBJECT-TYPES" stays a plain name and digits never
    // become a keyword.
    TMibKw kw = k == TMibTokenKind::kName || k == TMibTokenKind::kMark ? KeywordOf(std::string_view(s).substr(pos, len))
                                                                       : TMibKw::kNone;
    r.tokens.push_back({static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(len), ln, k, kw});
  };
  for (std::size_t i = 0; i < n;) {
    unsigned char c = u(i);
    // Newlines are counted here and inside quoted texts. A comment stops before its newline, so
    // this branch still counts that newline.
    if (c == '\n') {
      ++line;
      ++i;
    } else if (IsSpace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      // A comment ends at the next "--" or at the end of the line.
      i += 2;
      while (i < n && s[i] != '\n' && !(s[i] == '-' && i + 1 < n && s[i + 1] == '-')) ++i;
      // A comment closed by "--" lets tokens resume on the same line, e.g. "-- a -- b" yields the
      // name b.
      if (i < n && s[i] == '-') i += 2;
    } else if (c == '"') {
      std::size_t start = i;
      std::uint32_t startLine = line;
      ++i;
      while (i < n && s[i] != '"') {
        if (s[i] == '\n') ++line;
        ++i;
      }
      // An unclosed text runs to the end of the file and records its opening line, which File
      // reports and TextValue uses.
      if (i < n) {
        ++i;
      } else {
        r.unclosedLine = startLine;
      }
      push(start, i - start, startLine, TMibTokenKind::kText);
    } else if (c == '\'') {
      // '0A'H or '0101'B; the closing quote must come before the end of the line.
      std::size_t e = i + 1;
      while (e < n && s[e] != '\'' && s[e] != '\n') ++e;
      // Without a closing quote on the same line, the apostrophe alone becomes a mark and scanning
      // restarts after it.
      if (e < n && s[e] == '\'') {
        ++e;
        // The radix letter is optional, so '01' alone also forms a kBinary token.
        if (e < n && (s[e] == 'H' || s[e] == 'h' || s[e] == 'B' || s[e] == 'b')) ++e;
        push(i, e - i, line, TMibTokenKind::kBinary);
        i = e;
      } else {
        push(i, 1, line, TMibTokenKind::kMark);
        ++i;
      }
    } else if (IsLetter(c) || IsDigit(c)) {
      std::size_t start = i;
      // Stays true while only digits have been seen, so "3com" becomes a name and "123" a number.
      bool digits = true;
      while (i < n) {
        unsigned char d = u(i);
        if (IsDigit(d)) {
        } else if (IsLetter(d) || d == '_') {
          digits = false;
        } else if (d == '-' && !(i + 1 < n && s[i + 1] == '-')) {
          // A hyphen belongs to a name ("read-only"), never to a number ("-1" after "..").
          if (digits) break;
        } else {
          break;
        }
        ++i;
      }
      // A name does not end in a hyphen: "a-" followed by a space leaves the hyphen a mark.
      while (i > start + 1 && s[i - 1] == '-') --i;
      push(start, i - start, line, digits ? TMibTokenKind::kNumber : TMibTokenKind::kName);
    } else if (c == ':' && i + 2 < n && s[i + 1] == ':' && s[i + 2] == '=') {
      push(i, 3, line, TMibTokenKind::kMark);
      i += 3;
    } else if (c == '.' && i + 1 < n && s[i + 1] == '.') {
      push(i, 2, line, TMibTokenKind::kMark);
      i += 2;
    } else {
      // Any other character, including a lone ':' or '-', is a one-character mark.
      push(i, 1, line, TMibTokenKind::kMark);
      ++i;
    }
  }
  return r;
}

}  // namespace t32::snmp
