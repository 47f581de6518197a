// Reads the statements of one MIB module file into a catalogue: one method per construct of
// the module language, each starting at the construct's first token and leaving the cursor
// after it. A construct that cannot be read is reported with its file and line and reading
// goes on with the next statement, so a module is never cut short in silence. Identifiers
// are resolved when a module ends, its own definitions and its IMPORTS first.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "snmp/mib.h"
#include "snmp/mib_lexer.h"

namespace t32::snmp {

// An object identifier value as written: "{ parent arc name(arc) ... }". Names are views
// into the module's text.
struct TMibValue {
  std::string_view parent;     // empty when the first component is a number
  std::uint32_t root = 0;      // that number, or the one in "iso(1)"
  bool rootNumbered = false;   // the first component carried a number
  std::vector<std::uint32_t> arcs;
  // Named arcs ("org(3)") and how many arcs of `arcs` lead to each.
  std::vector<std::pair<std::string_view, std::size_t>> named;
  std::uint32_t line = 0;
};

// A definition that receives an identifier once its module has been read. Its arcs are
// arcCount numbers from arcFrom in its module's arc pool.
struct TMibDefinition {
  enum class TState : std::uint8_t { kOpen, kBusy, kDone, kFailed };
  std::string_view name, parent;
  std::uint32_t root = 0;
  std::uint32_t line = 0;
  std::uint32_t arcFrom = 0, arcCount = 0;
  bool rootNumbered = false;
  bool implicit = false;  // named by an arc of another value ("org(3)")
  TState state = TState::kOpen;
  TSNMPObject* object = nullptr;
  TSNMPGroup* group = nullptr;
  const TSnmpOid* oid = nullptr;  // in the catalogue's dictionary, once resolved
};

// One module (from "NAME DEFINITIONS ::= BEGIN" to "END") as read in this load.
struct TMibScope {
  std::shared_ptr<const TMibTokens> tokens;  // what the names view
  std::string name;
  std::string path;
  std::vector<TMibDefinition> defs;
  std::vector<std::uint32_t> arcs;
  std::unordered_map<std::string_view, std::size_t> byName;  // exact name -> first definition
  // Descriptor -> the module it is imported from (nullptr when that was not read).
  std::unordered_map<std::string_view, TMibScope*> imports;
  std::vector<std::pair<TSNMPObject*, std::size_t>> objects;  // OBJECT-TYPEs and their definitions
  std::vector<TSNMPSequence*> sequences;
};

class TMibParser {
 public:
  TMibParser(TMibCatalogue& cat, std::shared_ptr<const TMibTokens> tokens, std::string path, int depth);

  // The whole file: module headers and statements to the end; a module left open at the end
  // of the file ends there.
  void File();

  // Constructs. Statement recognises one at the cursor (or steps over one token).
  void Statement();
  void ModuleHeader();
  void Imports();
  void Exports();
  void Macro();
  void ObjectIdentifier();
  void ObjectType();
  void ObjectGroup();
  void IdentifierMacro();  // MODULE-IDENTITY, OBJECT-IDENTITY, NOTIFICATION-*, MODULE-COMPLIANCE, AGENT-CAPABILITIES
  void TrapType();
  void TypeAssignment();
  void Sequence(const std::string& name);
  // A type ("Counter32", "INTEGER { a(1) }", "SEQUENCE OF X", "OCTET STRING (SIZE (4))", ...);
  // its first and last token. False (cursor where it stopped) when none stands here.
  bool Type(std::size_t* first = nullptr, std::size_t* last = nullptr);
  // "{ parent arcs }". False (cursor where it stopped) when none stands here.
  bool Value(TMibValue& v);
  // Resolves the module's identifiers, ties tables, entries and sequences, lists objects.
  void EndModule();

  std::size_t Pos() const { return pos_; }

 private:
  using K = TMibKw;
  bool Is(std::size_t i, TMibKw kw) const { return i < n_ && t_.tokens[i].kw == kw; }
  bool IsName(std::size_t i) const { return i < n_ && t_.tokens[i].kind == TMibTokenKind::kName; }
  std::uint32_t Line(std::size_t i) const { return i < n_ ? t_.tokens[i].line : (n_ ? t_.tokens[n_ - 1].line : 1); }
  std::string Word(std::size_t i) const { return std::string(t_.View(i)); }
  bool IsMacroKeyword(std::size_t i) const;
  // Where the statement that a token of a construct's body belongs to begins, or 0 when the
  // token is no statement's.
  std::size_t StatementAt(std::size_t i) const;
  bool SkipBalanced();  // at "{" or "(": past the matching close
  template <class TClause>
  bool Clauses(std::size_t start, TClause&& clause);  // to "::="
  bool Number(std::size_t i, std::uint32_t& v) const;
  void Fail(std::uint32_t line);
  void Fail(const TMibScope& s, std::uint32_t line);
  void Warn(const TMibScope& s, std::uint32_t line, const std::string& text);
  enum class TParent { kFound, kFailed, kUnknown };
  TMibScope& Scope();
  void AddDefinition(std::string_view name, const TMibValue& v, TSNMPObject* o, TSNMPGroup* g);
  bool ResolveDefinition(TMibScope& s, std::size_t i, int depth);
  TParent ParentOid(TMibScope& s, std::string_view name, std::uint32_t line, const TSnmpOid*& out, int depth);

  TMibCatalogue& cat_;
  std::shared_ptr<const TMibTokens> tokens_;
  const TMibTokens& t_;
  const std::size_t n_;
  std::string path_;
  int depth_;
  std::size_t pos_ = 0;
  TMibScope* scope_ = nullptr;
  TSNMPObjList* module_ = nullptr;
  TMibValue value_;  // the value being read (its lists keep their room)
};

}  // namespace t32::snmp
