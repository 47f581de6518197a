// The words of a MIB module as ASN.1 (X.680) reads them: names, numbers, quoted texts and
// marks, with comments left out. A "--" inside a quoted text is text; a comment runs from
// "--" to the next "--" or the end of its line. Every construct of the reader works on these
// tokens, so a keyword counts only as a whole word outside quoted text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace t32::snmp {

enum class TMibTokenKind : std::uint8_t {
  kName,    // letters, digits, '-' and '_', beginning with a letter (or digits followed by them)
  kNumber,  // decimal digits only
  kText,    // "..." (pos/len include the quotes); may span lines
  kBinary,  // '...'H or '...'B
  kMark,    // "::=", "..", or one other character
};

// The words and marks the reader looks for, found once when a file is split.
enum class TMibKw : std::uint8_t {
  kNone,
  kAssign, kLBrace, kRBrace, kLParen, kRParen, kLBracket, kRBracket, kComma, kSemicolon, kDot,
  DEFINITIONS, BEGIN, END, IMPORTS, EXPORTS, FROM, MACRO, OBJECT, IDENTIFIER, OBJECT_TYPE, OBJECT_IDENTITY, MODULE_IDENTITY, NOTIFICATION_TYPE, OBJECT_GROUP, NOTIFICATION_GROUP, MODULE_COMPLIANCE, AGENT_CAPABILITIES, TRAP_TYPE, TEXTUAL_CONVENTION, SYNTAX, ACCESS, MAX_ACCESS, DESCRIPTION, OBJECTS, SEQUENCE, SET, OF, CHOICE, OCTET, BIT, STRING, SIZE, IMPLICIT, EXPLICIT,
};

struct TMibToken {
  std::uint32_t pos = 0;
  std::uint32_t len = 0;
  std::uint32_t line = 0;  // 1-based line of the token's first character
  TMibTokenKind kind = TMibTokenKind::kMark;
  TMibKw kw = TMibKw::kNone;
};

// A module file split into tokens. Text up to 4 GiB; the reader bounds files far below that.
struct TMibTokens {
  std::string text;
  std::vector<TMibToken> tokens;
  // A quoted text that never closes runs to the end of the file: its opening line, or 0.
  std::uint32_t unclosedLine = 0;

  std::string_view View(std::size_t i) const { return std::string_view(text).substr(tokens[i].pos, tokens[i].len); }
  // The inside of a kText token, lines trimmed and joined by single spaces.
  std::string TextValue(std::size_t i) const;
  // The source from token first to token last (inclusive), every run of spaces, line ends
  // and comments between tokens written as one space.
  std::string Span(std::size_t first, std::size_t last) const;
};

// Splits text into tokens (the text is moved into the result).
TMibTokens LexMib(std::string text);

}  // namespace t32::snmp
