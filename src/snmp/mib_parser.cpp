// The statement reader of MIB modules (see mib_parser.h).
#include "snmp/mib_parser.h"

#include <algorithm>

namespace t32::snmp {

namespace {

// A module reached at depth 63 may not import further, so a chain of distinct modules cannot grow
// the call stack without bound.
constexpr int kMaxImportDepth = 64;
// Forward references followed in one chain; far beyond any real module's.
constexpr int kMaxChain = 400;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string ToUpper(std::string s) {
  for (auto& c : s) c = Upper(c);
  return s;
}

// Case-insensitive substring search that tries every start position. A needle longer than the
// haystack finds nothing.
std::size_t IFind(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (IEquals(hay.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

// Checks are ordered like this so the numeric SNMP types are found in every spelling. Only
// the type's name counts, not its named values or its range.
const char* const kNumericNames[] = {"Integer", "Unsigned", "IPaddress", "Counter", "Gauge32", "TimeTicks", "InterfaceIndex"};

// Judges only the type name before any "{" or "(". E.g. "INTEGER { up(1) }" is judged by "INTEGER
// " and matches, while "OCTET STRING (SIZE(4))" is judged by "OCTET STRING " and does not.
bool IsNumericSyntax(std::string_view syntax) {
  std::size_t cut = syntax.find_first_of("{(");
  if (cut != std::string_view::npos) syntax = syntax.substr(0, cut);
  for (const char* n : kNumericNames)
    if (IFind(syntax, n) != std::string_view::npos) return true;
  // SMIv1 "Gauge" is the same wire type as Gauge32: the controller reads it as a number.
  std::size_t p = IFind(syntax, "Gauge");
  if (p != std::string_view::npos) {
    // Gauge counts only as a whole word: "GaugeValue" or "Gauge-X" is not numeric, while "Gauge"
    // at the end or before a space is.
    std::size_t e = p + 5;
    if (e == syntax.size() || !((syntax[e] >= 'A' && syntax[e] <= 'Z') || (syntax[e] >= 'a' && syntax[e] <= 'z') || syntax[e] == '-'))
      return true;
  }
  return false;
}

// Exact lower-case comparison. ObjectType lowers ACCESS values first, so "Read-Only" passes.
bool IsReadable(const std::string& access) {
  return access == "read-only" || access == "read-write" || access == "read-create";
}

}  // namespace

// t_ is a reference into the shared tokens, which tokens_ keeps alive. Scopes made here hold the
// same pointer, so name views into the text outlive the parser.
TMibParser::TMibParser(TMibCatalogue& cat, std::shared_ptr<const TMibTokens> tokens, std::string path, int depth)
    : cat_(cat), tokens_(std::move(tokens)), t_(*tokens_), n_(t_.tokens.size()), path_(std::move(path)), depth_(depth) {}

// Errors go through the catalogue's OnMibError, with the file path and a 1-based line.
void TMibParser::Fail(std::uint32_t line) { cat_.Error("----- ошибка: " + path_ + " строка " + std::to_string(line)); }

void TMibParser::Fail(const TMibScope& s, std::uint32_t line) {
  cat_.Error("----- ошибка: " + s.path + " строка " + std::to_string(line));
}

void TMibParser::Warn(const TMibScope& s, std::uint32_t line, const std::string& text) {
  cat_.Error("----- внимание: " + s.path + " строка " + std::to_string(line) + ": " + text);
}

bool TMibParser::IsMacroKeyword(std::size_t i) const {
  if (i >= n_) return false;
  switch (t_.tokens[i].kw) {
    case K::OBJECT_TYPE: case K::OBJECT_IDENTITY: case K::MODULE_IDENTITY: case K::NOTIFICATION_TYPE: case K::OBJECT_GROUP:
    case K::NOTIFICATION_GROUP: case K::MODULE_COMPLIANCE: case K::AGENT_CAPABILITIES: case K::TRAP_TYPE: case K::MACRO:
      return true;
    default:
      return false;
  }
}

// Returns the index at which a statement that includes token i begins, or 0 for none, so callers
// compare the result with their own start. E.g. with i on the OBJECT-TYPE of "sysDescr
// OBJECT-TYPE" it returns i-1, and on DEFINITIONS it returns the token before it.
std::size_t TMibParser::StatementAt(std::size_t i) const {
  if (i >= 1 && IsMacroKeyword(i) && IsName(i - 1)) return i - 1;
  if (i >= 3 && Is(i, K::kAssign) && Is(i - 1, K::IDENTIFIER) && Is(i - 2, K::OBJECT) && IsName(i - 3)) return i - 3;
  if (Is(i, K::IMPORTS) || Is(i, K::END) || (Is(i, K::DEFINITIONS) && i >= 1)) return Is(i, K::DEFINITIONS) ? i - 1 : i;
  return 0;
}

// Created on the first definition or import and owned by the catalogue. It gets the path and
// tokens, so the name views stored in it stay valid after this parser ends.
TMibScope& TMibParser::Scope() {
  if (!scope_) {
    cat_.scopes_.push_back(std::make_unique<TMibScope>());
    scope_ = cat_.scopes_.back().get();
    scope_->path = path_;
    scope_->tokens = tokens_;
  }
  return *scope_;
}

// Accumulates in 64 bits and refuses anything above 4294967295, e.g. "4294967296" fails.
bool TMibParser::Number(std::size_t i, std::uint32_t& v) const {
  if (i >= n_ || t_.tokens[i].kind != TMibTokenKind::kNumber) return false;
  std::uint64_t n = 0;
  for (char c : t_.View(i)) {
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 0xFFFFFFFFu) return false;
  }
  v = static_cast<std::uint32_t>(n);
  return true;
}

// pos_ on "{" means braces; anything else means parentheses. Only the chosen kind is counted, so
// "{ a(1) }" closes on its own brace. On success pos_ is just past the closing bracket.
bool TMibParser::SkipBalanced() {
  const std::size_t start = pos_;
  const bool brace = Is(pos_, K::kLBrace);
  const TMibKw open = brace ? K::kLBrace : K::kLParen, close = brace ? K::kRBrace : K::kRParen;
  int depth = 0;
  for (; pos_ < n_; ++pos_) {
    if (Is(pos_, open)) {
      ++depth;
    } else if (Is(pos_, close)) {
      if (--depth == 0) {
        ++pos_;
        return true;
      }
    } else if (std::size_t s = StatementAt(pos_); s > start) {
      // A statement inside brackets: they never closed. Read on from that statement.
      pos_ = s;
      return false;
    }
  }
  // The tokens ended inside the brackets; pos_ is left at the end.
  return false;
}

// Reads modules one after another until the tokens run out; one file may hold several, each opened
// by "Name DEFINITIONS".
void TMibParser::File() {
  if (t_.unclosedLine) Fail(t_.unclosedLine);  // the rest of the file is one text
  while (pos_ < n_) {
    if (IsName(pos_) && Is(pos_ + 1, K::DEFINITIONS))
      ModuleHeader();
    else
      Statement();
  }
  // A module without END is still closed, so its definitions are resolved and listed.
  if (scope_) EndModule();
}

void TMibParser::Statement() {
  const std::size_t i = pos_;
  if (Is(i, K::IMPORTS)) return Imports();
  if (Is(i, K::EXPORTS)) return Exports();
  if (Is(i, K::END)) {
    ++pos_;
    if (scope_) EndModule();
    return;
  }
  // A name two tokens before MACRO is not read as a definition; it is passed over one token at a
  // time.
  if (IsName(i) && !Is(i + 2, K::MACRO)) {
    if (Is(i + 1, K::MACRO)) return Macro();
    if (Is(i + 1, K::OBJECT) && Is(i + 2, K::IDENTIFIER) && Is(i + 3, K::kAssign)) return ObjectIdentifier();
    if (Is(i + 1, K::OBJECT_TYPE)) return ObjectType();
    if (Is(i + 1, K::OBJECT_GROUP)) return ObjectGroup();
    if (Is(i + 1, K::TRAP_TYPE)) return TrapType();
    if (IsMacroKeyword(i + 1)) return IdentifierMacro();
    // Checked last, after every macro form, so any other "Name ::=" is a type or value assignment.
    if (Is(i + 1, K::kAssign)) return TypeAssignment();
  }
  ++pos_;  // nothing this reader takes from here
}

void TMibParser::ModuleHeader() {
  // A second module header closes the previous module first, as END would.
  if (scope_) EndModule();
  Scope().name = Word(pos_);
  // Registered by upper-case name, so IMPORTS ... FROM finds it whatever the case.
  cat_.scopeByName_[ToUpper(scope_->name)] = scope_;
  module_ = nullptr;
  // Past the name and DEFINITIONS. BEGIN is looked for in the next eight tokens; if it is absent,
  // the header's remaining tokens are read as statements.
  pos_ += 2;
  // "DEFINITIONS [tags] ::= BEGIN"
  for (std::size_t k = pos_; k < n_ && k < pos_ + 8; ++k)
    if (Is(k, K::BEGIN)) {
      pos_ = k + 1;
      break;
    }
}

// Collects imported names up to each "FROM Module", reads that module unless one of that name (any
// case) was already read in this load, and maps each name to that module's scope, or to nullptr
// when it has none.
void TMibParser::Imports() {
  const std::size_t start = pos_++;
  std::vector<std::string_view> pending;
  while (pos_ < n_) {
    if (Is(pos_, K::kSemicolon)) {
      ++pos_;
      return;
    }
    if (Is(pos_, K::FROM) && IsName(pos_ + 1)) {
      std::string m = Word(pos_ + 1);
      std::uint32_t line = Line(pos_ + 1);
      pos_ += 2;
      std::string_view mv = t_.View(pos_ - 1);
      if (Is(pos_, K::kLBrace)) SkipBalanced();  // an identifier of the module named after it
      bool seen = false;
      for (const auto& pm : cat_.ParsedModules)
        if (IEquals(pm, m)) seen = true;
      if (!seen) {
        // Recorded before parsing, so a module that imports back into this one is not read again
        // and cycles end.
        cat_.ParsedModules.push_back(m);
        if (depth_ + 1 >= kMaxImportDepth)
          Fail(line);  // imports nested beyond any real module's: refuse to go deeper
        else
          cat_.ParseModule(m, false, depth_ + 1);
      }
      auto found = cat_.scopeByName_.find(ToUpper(std::string(mv)));
      TMibScope* from = found == cat_.scopeByName_.end() ? nullptr : found->second;
      // A nullptr source makes ParentOid skip the import and fall back to the whole dictionary.
      for (std::string_view sym : pending) Scope().imports.emplace(sym, from);
      pending.clear();
      continue;
    }
    // A definition before any ";": the list was never closed.
    if ((IsName(pos_) && Is(pos_ + 1, K::kAssign)) || (StatementAt(pos_) > start && !IsMacroKeyword(pos_))) {
      // The error names the IMPORTS line. A macro keyword in the list, such as OBJECT-TYPE, is
      // taken as an imported name and not as a new statement.
      Fail(Line(start));
      if (std::size_t s = StatementAt(pos_); s > start) pos_ = s;
      return;
    }
    if (IsName(pos_)) pending.push_back(t_.View(pos_));
    ++pos_;
  }
  // The file ended before the closing ";".
  Fail(Line(start));
}

// Skips the export list to ";". A statement start on the way means the ";" is missing, and reading
// resumes at that statement.
void TMibParser::Exports() {
  const std::size_t start = pos_;
  while (pos_ < n_ && !Is(pos_, K::kSemicolon)) {
    if (std::size_t s = StatementAt(pos_); s > start) {
      Fail(Line(start));
      pos_ = s;
      return;
    }
    ++pos_;
  }
  if (pos_ >= n_) Fail(Line(start));
  ++pos_;
}

// Skips the macro's body through its END, so that END does not close the module.
void TMibParser::Macro() {
  const std::size_t start = pos_;
  pos_ += 2;
  while (pos_ < n_ && !Is(pos_, K::END)) ++pos_;
  if (pos_ >= n_) Fail(Line(start));
  ++pos_;
}

// Arcs go into the scope's shared pool, and each definition keeps only its slice (arcFrom,
// arcCount). E.g. "{ iso org(3) dod(6) 1 }" gives parent iso and arcs 3 6 1, and also defines org
// as arc 3 and dod as arcs 3 6, both under iso.
void TMibParser::AddDefinition(std::string_view name, const TMibValue& v, TSNMPObject* o, TSNMPGroup* g) {
  TMibScope& s = Scope();
  const auto from = static_cast<std::uint32_t>(s.arcs.size());
  s.arcs.insert(s.arcs.end(), v.arcs.begin(), v.arcs.end());
  auto make = [&](std::string_view n, std::size_t count) {
    TMibDefinition d;
    d.name = n;
    d.parent = v.parent;
    d.root = v.root;
    d.rootNumbered = v.rootNumbered;
    d.line = v.line;
    d.arcFrom = from;
    d.arcCount = static_cast<std::uint32_t>(count);
    return d;
  };
  // "org(3)" inside a value names that arc, as if it were defined on its own.
  for (const auto& [arcName, count] : v.named) {
    // A named arc whose name this module already defines, really or by an earlier arc, is not
    // added again.
    if (s.byName.count(arcName)) continue;
    s.byName.emplace(arcName, s.defs.size());
    s.defs.push_back(make(arcName, count));
    s.defs.back().implicit = true;
  }
  TMibDefinition d = make(name, v.arcs.size());
  d.object = o;
  d.group = g;
  // The first definition of a name counts; one made by a named arc gives way to a real one.
  auto [it, fresh] = s.byName.emplace(name, s.defs.size());
  // A second real definition of a name is still stored and resolved, but byName keeps pointing at
  // the first.
  if (!fresh && s.defs[it->second].implicit) it->second = s.defs.size();
  // The definition index lets EndModule check whether the object's identifier resolved.
  if (o) s.objects.emplace_back(o, s.defs.size());
  s.defs.push_back(d);
}

// Reads "{ ... }" into v and leaves pos_ after "}". The first element is the root: a number, or a
// name with or without "(n)". E.g. "{ 1 3 6 }" gives root 1 and arcs 3 6. Empty braces, a start
// other than "{", any other token, or the end of the file give false.
bool TMibParser::Value(TMibValue& v) {
  v.parent = {};
  v.root = 0;
  v.rootNumbered = false;
  v.arcs.clear();
  v.named.clear();
  v.line = Line(pos_);
  if (!Is(pos_, K::kLBrace)) return false;
  ++pos_;
  for (bool first = true; pos_ < n_; first = false) {
    std::uint32_t num = 0;
    if (Is(pos_, K::kRBrace)) {
      ++pos_;
      return !first;
    }
    if (t_.tokens[pos_].kind == TMibTokenKind::kNumber) {
      // A number above 32 bits fails the whole value.
      if (!Number(pos_, num)) return false;
      ++pos_;
      if (first) {
        v.root = num;
        v.rootNumbered = true;
      } else {
        v.arcs.push_back(num);
      }
    } else if (IsName(pos_)) {
      std::string_view name = t_.View(pos_++);
      bool numbered = false;
      // A name carries a number only in the exact form "name(n)".
      if (Is(pos_, K::kLParen) && pos_ + 2 < n_ && Is(pos_ + 2, K::kRParen)) {
        if (!Number(pos_ + 1, num)) return false;
        numbered = true;
        pos_ += 3;
      }
      if (first) {
        v.parent = name;
        v.root = num;
        v.rootNumbered = numbered;
      } else if (numbered) {
        v.arcs.push_back(num);
        v.named.emplace_back(name, v.arcs.size());
      }
      // A later name without a number adds no arc.
    } else {
      return false;
    }
  }
  return false;
}

// Reads one ASN.1 type, including any trailing constraints, and leaves pos_ after it. first and
// last receive the span of its tokens, e.g. "INTEGER (0..100)" spans INTEGER to ")".
bool TMibParser::Type(std::size_t* first, std::size_t* last) {
  const std::size_t start = pos_;
  auto fail = [] { return false; };
  if (Is(pos_, K::kLBracket)) {
    while (pos_ < n_ && !Is(pos_, K::kRBracket) && !Is(pos_, K::kAssign)) ++pos_;
    if (!Is(pos_, K::kRBracket)) return fail();
    ++pos_;
  }
  if (Is(pos_, K::IMPLICIT) || Is(pos_, K::EXPLICIT)) ++pos_;
  if (Is(pos_, K::SEQUENCE) || Is(pos_, K::SET)) {
    ++pos_;
    if (Is(pos_, K::kLBrace)) {
      if (!SkipBalanced()) return fail();
    } else {
      if (Is(pos_, K::SIZE)) ++pos_;
      while (Is(pos_, K::kLParen))
        if (!SkipBalanced()) return fail();
      if (!Is(pos_, K::OF)) return fail();
      ++pos_;
      // The element type, e.g. IfEntry in "SEQUENCE OF IfEntry", is read recursively.
      if (!Type()) return fail();
    }
  } else if (Is(pos_, K::CHOICE)) {
    ++pos_;
    if (!Is(pos_, K::kLBrace) || !SkipBalanced()) return fail();
  } else if (Is(pos_, K::OBJECT) && Is(pos_ + 1, K::IDENTIFIER)) {
    pos_ += 2;
  } else if ((Is(pos_, K::OCTET) || Is(pos_, K::BIT)) && Is(pos_ + 1, K::STRING)) {
    pos_ += 2;
  } else if (IsName(pos_) && !IsMacroKeyword(pos_)) {
    ++pos_;
    if (Is(pos_, K::kDot) && IsName(pos_ + 1)) pos_ += 2;  // Module.Type
    if (Is(pos_, K::kLBrace) && !SkipBalanced()) return fail();
  } else {
    return fail();
  }
  while (Is(pos_, K::kLParen))
    if (!SkipBalanced()) return fail();
  if (first) *first = start;
  if (last) *last = pos_ - 1;
  return true;
}

// Steps through a macro's clauses up to "::=", offering each position to clause first; a clause
// returns true only after consuming its tokens. Unclaimed bracket groups are skipped whole, and
// other tokens one at a time. True leaves pos_ just past "::=".
template <class TClause>
bool TMibParser::Clauses(std::size_t start, TClause&& clause) {
  while (pos_ < n_) {
    if (Is(pos_, K::kAssign)) {
      ++pos_;
      return true;
    }
    if (std::size_t s = StatementAt(pos_); s > start) {
      // The next definition begins before this one's "::=": it has none.
      Fail(Line(start));
      pos_ = s;
      return false;
    }
    if (clause()) continue;
    if (Is(pos_, K::kLBrace) || Is(pos_, K::kLParen)) {
      if (!SkipBalanced()) {
        Fail(Line(start));
        return false;
      }
      continue;
    }
    ++pos_;
  }
  // When an unclosed text swallowed the rest of the file, File has already reported its line, so
  // no second error is added.
  if (!t_.unclosedLine) Fail(Line(start));  // the file ends inside the definition
  return false;
}

void TMibParser::ObjectIdentifier() {
  std::string_view name = t_.View(pos_);
  pos_ += 4;
  if (!Value(value_)) return Fail(value_.line);
  AddDefinition(name, value_, nullptr, nullptr);
}

void TMibParser::ObjectType() {
  const std::size_t start = pos_;
  // Owned by the catalogue even if its value fails. Such an object never enters the scope's object
  // list and so is never listed.
  cat_.Objects.push_back(std::make_unique<TSNMPObject>());
  TSNMPObject* o = cat_.Objects.back().get();
  o->Name = Word(pos_);
  o->ModuleObjects = module_;
  pos_ += 2;
  bool ok = Clauses(start, [&] {
    if (Is(pos_, K::SYNTAX)) {
      ++pos_;
      std::size_t f = 0, l = 0;
      // A table's SYNTAX is "SEQUENCE OF Entry". Its Syntax keeps only the entry type name (the
      // type's last token), while other objects keep the whole type text.
      const bool table = Is(pos_, K::SEQUENCE) && Is(pos_ + 1, K::OF);
      if (!Type(&f, &l)) return false;
      o->Syntax = table ? Word(l) : t_.Span(f, l);
      if (table) {
        cat_.EntryTypes.emplace_back(ToUpper(o->Syntax), o);
        o->IsTable = true;
        o->RowCount = 1;
      }
      return true;
    }
    if ((Is(pos_, K::ACCESS) || Is(pos_, K::MAX_ACCESS)) && IsName(pos_ + 1)) {
      o->Access = Word(pos_ + 1);
      // Lowered so that IsReadable matches any spelling of case.
      for (auto& c : o->Access) c = Lower(c);
      o->Readable = IsReadable(o->Access);
      pos_ += 2;
      return true;
    }
    if (Is(pos_, K::DESCRIPTION) && pos_ + 1 < n_ && t_.tokens[pos_ + 1].kind == TMibTokenKind::kText) {
      o->Description = t_.TextValue(pos_ + 1);
      pos_ += 2;
      return true;
    }
    return false;
  });
  if (!ok) return;
  if (!Value(value_)) return Fail(value_.line);
  AddDefinition(t_.View(start), value_, o, nullptr);
}

void TMibParser::ObjectGroup() {
  const std::size_t start = pos_;
  cat_.Groups.Items.push_back(std::make_unique<TSNMPGroup>());
  TSNMPGroup* g = cat_.Groups.Items.back().get();
  g->Name = Word(pos_);
  g->ModuleObjects = module_;
  pos_ += 2;
  bool ok = Clauses(start, [&] {
    if (Is(pos_, K::OBJECTS) && Is(pos_ + 1, K::kLBrace)) {
      pos_ += 2;
      // Names and commas are read up to "}"; any other token ends the list there.
      for (; pos_ < n_ && !Is(pos_, K::kRBrace); ++pos_) {
        if (IsName(pos_)) g->Members.push_back({Word(pos_), nullptr});
        else if (!Is(pos_, K::kComma)) break;
      }
      if (Is(pos_, K::kRBrace)) ++pos_;
      else Fail(Line(pos_));  // the list never closes: go on from where it stopped
      return true;
    }
    if (Is(pos_, K::DESCRIPTION) && pos_ + 1 < n_ && t_.tokens[pos_ + 1].kind == TMibTokenKind::kText) {
      g->Description = t_.TextValue(pos_ + 1);
      pos_ += 2;
      return true;
    }
    return false;
  });
  if (!ok) return;
  if (!Value(value_)) return Fail(value_.line);
  AddDefinition(t_.View(start), value_, nullptr, g);
}

// Any other macro with an identifier value, such as OBJECT-IDENTITY or NOTIFICATION-TYPE. Its
// clauses are skipped unread, and its value then defines the name.
void TMibParser::IdentifierMacro() {
  const std::size_t start = pos_;
  std::string_view name = t_.View(pos_);
  const bool identity = Is(pos_ + 1, K::MODULE_IDENTITY);
  pos_ += 2;
  if (!Clauses(start, [] { return false; })) return;
  if (!Value(value_)) return Fail(value_.line);
  AddDefinition(name, value_, nullptr, nullptr);
  if (identity) {
    // A MODULE-IDENTITY opens the list that later objects of this module go to. The list is held
    // on the heap, so module_ stays valid as Modules grows.
    cat_.Modules.Items.push_back({std::string(name), std::make_unique<TSNMPObjList>()});
    module_ = cat_.Modules.Items.back().Objects.get();
    cat_.Message("Модуль: " + std::string(name));
  }
}

// A TRAP-TYPE's value is a plain number, so it defines no identifier and adds nothing.
void TMibParser::TrapType() {
  const std::size_t start = pos_;
  pos_ += 2;
  if (!Clauses(start, [] { return false; })) return;
  if (pos_ < n_ && t_.tokens[pos_].kind == TMibTokenKind::kNumber) ++pos_;  // a trap's number, no identifier
}

void TMibParser::TypeAssignment() {
  const std::size_t start = pos_;
  std::string name = Word(pos_);
  pos_ += 2;
  if (Is(pos_, K::TEXTUAL_CONVENTION)) {
    ++pos_;
    // Clauses up to SYNTAX, the last one.
    while (pos_ < n_ && !Is(pos_, K::SYNTAX)) {
      // A "::=" or a new statement before SYNTAX ends the convention with an error. At a bare
      // "::=", reading resumes there.
      if (std::size_t s = StatementAt(pos_); s > start || Is(pos_, K::kAssign)) {
        Fail(Line(start));
        pos_ = s > start ? s : pos_;
        return;
      }
      if ((Is(pos_, K::kLBrace) || Is(pos_, K::kLParen)) && !SkipBalanced()) return Fail(Line(start));
      // Not stepped over when a skipped bracket group ends right at SYNTAX.
      if (!Is(pos_, K::SYNTAX)) ++pos_;
    }
    ++pos_;
    if (!Type()) Fail(Line(start));
    return;
  }
  if (Is(pos_, K::SEQUENCE) && Is(pos_ + 1, K::kLBrace)) return Sequence(name);
  Type();  // any other type: read past it; a value assignment is stepped over token by token
}

// Columns are "name Type" pairs separated by commas, and each Object stays null until Resolve. An
// unclosed list keeps the columns read so far and reports the line where reading stopped.
void TMibParser::Sequence(const std::string& name) {
  const std::size_t start = pos_;
  pos_ += 2;
  auto seq = std::make_unique<TSNMPSequence>();
  seq->Name = name;
  seq->ModuleObjects = module_;
  bool closed = false;
  while (pos_ < n_) {
    if (Is(pos_, K::kRBrace)) {
      ++pos_;
      closed = true;
      break;
    }
    if (Is(pos_, K::kComma)) {
      ++pos_;
      continue;
    }
    if (!IsName(pos_)) break;
    std::string column = Word(pos_++);
    if (!Type()) break;
    seq->Columns.push_back({std::move(column), nullptr});
  }
  if (!closed) {
    Fail(Line(pos_ < n_ ? pos_ : start));
    if (std::size_t s = StatementAt(pos_); s > start) pos_ = s;
  }
  Scope().sequences.push_back(seq.get());
  cat_.Sequences.Items.push_back(std::move(seq));
}

// Looks the parent up in this module, then in the module it was imported from, then among all
// identifiers resolved so far by exact name, and last without case, with a warning. Resolving a
// local or imported parent may recurse through ResolveDefinition.
TMibParser::TParent TMibParser::ParentOid(TMibScope& s, std::string_view name, std::uint32_t line, const TSnmpOid*& out,
                                          int depth) {
  auto from = [&](TMibScope& m, std::size_t i) {
    if (ResolveDefinition(m, i, depth + 1)) {
      out = m.defs[i].oid;
      return TParent::kFound;
    }
    // A parent that failed has been reported; one still being resolved is a loop.
    return m.defs[i].state == TMibDefinition::TState::kFailed ? TParent::kFailed : TParent::kUnknown;
  };
  if (auto it = s.byName.find(name); it != s.byName.end()) return from(s, it->second);
  if (auto im = s.imports.find(name); im != s.imports.end() && im->second && im->second != &s)
    if (auto it = im->second->byName.find(name); it != im->second->byName.end()) {
      TParent r = from(*im->second, it->second);
      // A loop on the imported side falls through to the dictionary instead of failing at once.
      if (r != TParent::kUnknown) return r;
    }
  // Not defined here nor where the module says: any module read so far, by exact name.
  if ((out = cat_.OidDictionary.FindExact(name))) return TParent::kFound;
  if (const auto* e = cat_.OidDictionary.FindEntry(name)) {
    Warn(s, line, std::string(name) + " не определено, взято " + e->first + " (имя отличается регистром букв)");
    out = &e->second;
    return TParent::kFound;
  }
  return TParent::kUnknown;
}

// States move from Open to Busy to Done or Failed; meeting Busy again is a loop and gives false.
// E.g. "ifTable ::= { interfaces 2 }", with interfaces at 1.3.6.1.2.1.2, gives 1.3.6.1.2.1.2.2.
bool TMibParser::ResolveDefinition(TMibScope& s, std::size_t i, int depth) {
  using TState = TMibDefinition::TState;
  if (s.defs[i].state == TState::kDone) return true;
  // A chain deeper than kMaxChain leaves the definition Open, so a later pass from EndModule may
  // still resolve it.
  if (s.defs[i].state != TState::kOpen || depth > kMaxChain) return false;
  s.defs[i].state = TState::kBusy;
  const TMibDefinition& v = s.defs[i];  // (no definition is added while resolving)
  TSnmpOid oid;
  const TSnmpOid* parent = nullptr;
  TParent found = TParent::kFound;
  // An empty parent means the value began with a number.
  if (!v.parent.empty()) found = ParentOid(s, v.parent, v.line, parent, depth);
  if (found == TParent::kFound && parent) {
    oid = *parent;
  } else if (v.parent.empty() || (found == TParent::kUnknown && v.rootNumbered)) {
    // A root named with its number ("iso(1)") stands for that number when the name is unknown.
    oid.Append(v.root);
    found = TParent::kFound;
  }
  bool ok = found == TParent::kFound;
  for (std::size_t k = 0; ok && k < v.arcCount; ++k) ok = oid.Append(s.arcs[v.arcFrom + k]);
  TMibDefinition& d = s.defs[i];
  if (!ok) {
    d.state = TState::kFailed;
    // A failed parent was reported when it failed, so only the first break in a chain prints an
    // error.
    if (found != TParent::kFailed) Fail(s, v.line);
    return false;
  }
  d.state = TState::kDone;
  cat_.OidDictionary.Add(std::string(d.name), oid);
  // Points into the dictionary's deque, which keeps its elements in place as more are added, until
  // the dictionary is reset.
  d.oid = &cat_.OidDictionary.Items().back().second;
  if (d.object) d.object->Oid = std::move(oid);
  else if (d.group) d.group->Oid = std::move(oid);
  return true;
}

void TMibParser::EndModule() {
  TMibScope& s = *scope_;
  // Every definition is resolved once the module has been read, so forward references inside it
  // are followed through ParentOid.
  for (std::size_t i = 0; i < s.defs.size(); ++i) ResolveDefinition(s, i, 0);

  // A table's entry: the object of this module whose SYNTAX is the table's entry type, else
  // one named like it (any case), else one of an earlier module.
  auto entryOf = [&](TSNMPObject* table) -> TSNMPObject* {
    // Compared with the table's entry type name, e.g. a table with Syntax "IfEntry" takes the
    // object whose SYNTAX text is exactly "IfEntry".
    for (auto& [o, d] : s.objects)
      if (!o->IsTable && !o->IsEntry && o->Syntax == table->Syntax) return o;
    for (auto& [o, d] : s.objects)
      if (!o->IsTable && !o->IsEntry && IEquals(o->Name, table->Syntax)) return o;
    return nullptr;
  };
  for (auto& [o, d] : s.objects) {
    // Each table gets at most one entry, and an object already marked as an entry is no candidate
    // for later tables.
    if (!o->IsTable || o->Entry) continue;
    if (TSNMPObject* e = entryOf(o)) {
      e->IsEntry = true;
      o->Entry = e;
      cat_.Entries.Items.push_back(e);
    }
  }
  for (TSNMPSequence* q : s.sequences) {
    TSNMPObject* found = nullptr;
    for (auto& [o, d] : s.objects)
      if (o->IsEntry && !o->Sequence && o->Syntax == q->Name) {
        found = o;
        break;
      }
    // Otherwise, any entry in the catalogue not yet linked to a sequence whose type matches the
    // sequence name in any case.
    if (!found)
      for (TSNMPObject* e : cat_.Entries.Items)
        if (!e->Sequence && IEquals(e->Syntax, q->Name)) {
          found = e;
          break;
        }
    if (found) found->Sequence = q;
  }
  for (auto& [o, d] : s.objects) {
    // Set after entries are marked, so tables and entries are never numeric.
    o->Numeric = !o->IsTable && !o->IsEntry && IsNumericSyntax(o->Syntax);
    // Objects whose identifier did not resolve are not offered, and neither are entries
    // themselves.
    if (s.defs[d].state != TMibDefinition::TState::kDone || o->IsEntry) continue;
    // Tables are listed whatever their access. Other objects are listed only when readable and
    // numeric, in their module's list or in LooseObjects.
    if (o->IsTable || (o->Readable && o->Numeric)) (o->ModuleObjects ? o->ModuleObjects : &cat_.LooseObjects)->Items.push_back(o);
  }
  // Cleared so that the next header or definition starts a new scope.
  scope_ = nullptr;
  module_ = nullptr;
}

}  // namespace t32::snmp
