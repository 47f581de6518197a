#include "model/document.h"

#include <algorithm>
#include <unordered_set>

#include "model/config.h"
#include "model/controller.h"
#include "model/factory.h"
#include "model/memstream.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/port_ip.h"
#include "model/rawsection.h"
#include "model/storage.h"

namespace t32 {

TDocument::TDocument(TMessages* msgs, const TItemFactory* factory)
    : messages_(msgs), factory_(factory ? factory : &DefaultFactory()), tree_(this) {
  if (!messages_) {
    ownMessages_ = std::make_unique<TRecordedMessages>();
    messages_ = ownMessages_.get();
  }
  storage_ = std::make_unique<TStorage>(*this);
  MakeFixedNodes();
}

TDocument::~TDocument() {
  // Items unbind and release their signal rows while the storage still exists.
  tree_.Delete(tree_.Root());
}

void TDocument::SetMessages(TMessages* m) {
  if (m) {
    messages_ = m;
  } else {
    if (!ownMessages_) ownMessages_ = std::make_unique<TRecordedMessages>();
    messages_ = ownMessages_.get();
  }
}

void TDocument::MakeFixedNodes() {
  tree_.BeginReset();
  TNode* root = tree_.SetRoot(std::make_unique<TController>());
  TNode* proc = tree_.Add(root, std::make_unique<TProc>());
  tree_.Add(proc, std::make_unique<TPortIP>());
  root->expanded = true;
  proc->expanded = true;
  tree_.EndReset();
}

TNode* TDocument::ProcNode() const { return tree_.Root() ? tree_.Root()->Child(0) : nullptr; }
TNode* TDocument::PortIPNode() const {
  TNode* p = ProcNode();
  return p ? p->Child(0) : nullptr;
}
TController* TDocument::Controller() const {
  return tree_.Root() ? dynamic_cast<TController*>(tree_.Root()->Item()) : nullptr;
}
TProc* TDocument::Proc() const {
  TNode* n = ProcNode();
  return n ? dynamic_cast<TProc*>(n->Item()) : nullptr;
}
TPortIP* TDocument::PortIP() const {
  TNode* n = PortIPNode();
  return n ? dynamic_cast<TPortIP*>(n->Item()) : nullptr;
}

void TDocument::NewConfiguration() {
  tree_.BeginReset();
  storage_->Enable(false);
  storage_->Clear();
  if (TNode* ip = PortIPNode())
    while (ip->ChildCount() > 0) tree_.Delete(ip->Child(ip->ChildCount() - 1));
  if (TNode* proc = ProcNode())
    while (proc->ChildCount() > 1) tree_.Delete(proc->Child(proc->ChildCount() - 1));
  if (TNode* root = tree_.Root())
    while (root->ChildCount() > 1) tree_.Delete(root->Child(root->ChildCount() - 1));
  if (PortIP()) PortIP()->RecountChildren();
  storage_->Enable(true);
  storage_->Rebuild();
  tree_.ForEach([](TNode* n) {
    if (!n->Item()) return;
    n->Item()->SetDefaults();
    n->Item()->keptSection.clear();  // the fixed items start editable again
    n->Item()->unknownKeys.clear();
  });
  tree_.EndReset();
}

std::int32_t TDocument::WriteRecords() {
  config_.BeginWrite();
  // The counted boards and ports first, then those kept past the counts: a board or port added
  // later is counted, so it must stand before them.
  for (TItem* item : tree_.Root()->Item()->WriteOrder()) item->SaveSection(config_);
  for (TItem* item : ProcNode()->Item()->WriteOrder()) item->SaveSection(config_);
  return config_.Pos;
}

void TDocument::ReadRecords(bool shortRecords) {
  TConfig& c = config_;
  pending_.clear();
  notes_.clear();
  reading_ = true;
  tree_.BeginReset();
  storage_->Enable(false);
  if (shortRecords) storage_->ClearLegacyNames();
  TNode* root = tree_.Root();
  TNode* proc = ProcNode();
  TNode* ip = PortIPNode();
  auto mark = [&] { c.MarkSection(); };
  auto skip = [&] { shortRecords ? c.SkipShortSection() : c.SkipSection(); };
  auto next = [&] { return shortRecords ? c.NextShortSection() : c.NextSection(); };
  auto load = [&](TItem* item) {
    if (shortRecords) {
      item->LoadFromShortImage(c);
      return;
    }
    const std::int32_t at = c.FindSection();
    if (at >= 0)
      TItem::LoadSectionAt(c, item, at);
    else
      item->LoadFromImage(c);
  };

  // A section of a class this build does not have is kept as it stood (long records), or
  // counted as lost (short records, which are never written).
  bool dropped = false;
  auto unknown = [&](TNode* parent) {
    if (shortRecords)
      dropped = true;
    else
      KeepRawSection(tree_, parent, c, c.Pos - 8);
  };
  mark();
  load(proc->Item());
  skip();
  for (int i = 1; i < boardCount && c.Pos < c.End(); ++i) {
    mark();
    int code = next();
    if (code == TPortIP::kSectionCode && !shortRecords) {
      c.Pos = c.Mark;  // fewer boards than counted: the IP port is read as such
      break;
    }
    if (code != TConfig::kNoSection) {
      // Whatever stood before the section record, the step ends behind this section: a
      // section is read (or kept) once.
      c.Mark = c.Pos - (shortRecords ? 4 : 8);
      if (auto item = factory_->Make(code, TItemPlace::Board)) {
        c.Pos = c.Mark;  // the item enters its own section
        TNode* n = tree_.Add(root, std::move(item));
        load(n->Item());
      } else {
        unknown(root);
      }
    }
    skip();
  }
  // Long records: sections between the counted boards and the IP port stand past the board
  // count. The controller passes over them; they are kept, not counted, in their place.
  if (!shortRecords) {
    for (std::int32_t at = c.FindSection(); at >= 0; at = c.FindSection()) {
      c.Pos = at;
      if (c.PeekSection() == TPortIP::kSectionCode) break;
      KeepUncounted(root, at, "раздел после последней из " + std::to_string(boardCount) + " плат, которые считает процессор");
      c.Pos = c.SectionEnd(at);
    }
  }
  mark();
  load(ip->Item());
  skip();
  for (int i = 1; i < portCount && c.Pos < c.End(); ++i) {
    mark();
    int code = next();
    if (code != TConfig::kNoSection) {
      c.Mark = c.Pos - (shortRecords ? 4 : 8);
      if (auto item = factory_->Make(code, TItemPlace::Port)) {
        c.Pos = c.Mark;
        TNode* n = tree_.Add(proc, std::move(item));
        load(n->Item());
      } else {
        unknown(proc);
      }
    }
    skip();
  }
  // Long records: whatever follows the counted ports (a count lower than the ports present,
  // or one lost behind a damaged entry of the processor) is kept in place, not counted.
  if (!shortRecords)
    for (std::int32_t at = c.FindSection(); at >= 0; at = c.FindSection()) {
      KeepUncounted(proc, at, "раздел после последнего из " + std::to_string(portCount) + " портов, которые считает процессор");
      c.Pos = c.SectionEnd(at);
    }
  storage_->Enable(true);
  storage_->Rebuild();
  if (!shortRecords) {
    for (int i = 1; i < root->ChildCount(); ++i)
      if (auto* b = dynamic_cast<TBlock*>(root->Child(i)->Item())) b->AfterLoad();
    for (int i = 0; i < proc->ChildCount(); ++i)
      if (auto* p = dynamic_cast<TPort*>(proc->Child(i)->Item())) p->AfterLoad();
    // Tables whose owner did not resolve them itself (rows by name or index, ТУ blocking).
    tree_.ForEach([](TNode* n) {
      if (auto* t = dynamic_cast<TParams*>(n->Item()); t && t->referencesPending) t->ResolveReferences();
    });
  } else {
    for (int i = 0; i < proc->ChildCount(); ++i)
      if (auto* p = dynamic_cast<TPort*>(proc->Child(i)->Item()); p && p->role == 1) p->AfterShortLoad();
  }
  storage_->Rebuild();
  proc->expanded = true;
  tree_.EndReset();
  reading_ = false;
  // Once for the whole image: every item and reason in one message.
  std::unordered_set<const TNode*> alive;
  tree_.ForEach([&](TNode* n) { alive.insert(n); });
  for (TPending& p : pending_) {
    if (p.node && alive.count(p.node)) p.note.where = PathOf(p.node);
    notes_.push_back(std::move(p.note));
  }
  pending_.clear();
  if (dropped) notes_.push_back({"", kDroppedSectionsMessage, false});
  if (!notes_.empty()) messages_->ShowError(NotesText(notes_));
}

void TDocument::KeepUncounted(TNode* parent, std::int32_t at, const std::string& reason) {
  if (TNode* n = KeepRawSection(tree_, parent, config_, at, reason)) static_cast<TRawSection*>(n->Item())->counted = false;
}

std::string TDocument::PathOf(const TNode* n) const {
  // From the board or port down: the controller and the processor add nothing.
  std::vector<const TNode*> chain;
  for (const TNode* p = n; p; p = p->Parent()) chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const TNode* p = *it;
    if (p == tree_.Root() || (p == ProcNode() && p != n)) continue;
    if (!out.empty()) out += " / ";
    out += p->caption;
  }
  return out;
}

void TDocument::Note(const TItem* item, const std::string& what, bool kept) {
  const TNode* n = item ? item->node : nullptr;
  if (!reading_) {
    messages_->ShowError(what);
    return;
  }
  for (const TPending& p : pending_)
    if (p.node == n && p.note.what == what) return;  // said once per item and reason
  pending_.push_back({n, {n ? n->caption : std::string(), what, kept}});
}

std::string TDocument::NotesText(const std::vector<TLoadNote>& notes) {
  if (notes.empty()) return {};
  bool kept = false;
  for (const TLoadNote& n : notes) kept = kept || n.kept;
  std::string out = kept ? kKeptSectionsMessage : kChangedOnReadMessage;
  for (const TLoadNote& n : notes) out += "\n" + (n.where.empty() ? n.what : n.where + ": " + n.what);
  return out;
}

void TDocument::AfterEdit() {
  tree_.ForEach([](TNode* n) {
    if (n->Item()) n->Item()->RecountChildren();
  });
  storage_->Rebuild();
}

namespace {
// The entries an item writes by hand, by their declared names: what the controller gets, read
// back from a scratch writing of the item (its fields are shown by the visitor).
void DumpSlots(TItem& item, const std::string& dot, std::string& out) {
  std::vector<TSlot> slots;
  item.Slots(slots);
  if (slots.empty() || item.SectionCode() < 0) return;
  TConfig scratch;
  scratch.BeginWrite();
  item.SaveToImage(scratch);
  if (!scratch.SetImage(scratch.Image()) || scratch.NextSection() != item.SectionCode()) return;
  for (const TSlot& s : slots) {
    const long size = scratch.EntrySize(static_cast<std::uint16_t>(s.key));
    if (size < 0) continue;  // not written for this item's settings
    std::vector<std::uint8_t> b(static_cast<std::size_t>(size));
    if (size > 0 && !scratch.GetEntry(static_cast<std::uint16_t>(s.key), b.size(), b.data())) continue;
    std::string value;
    std::uint32_t n = 0;
    for (std::size_t i = b.size(); i-- > 0;) n = n << 8 | b[i];
    switch (s.kind) {
      case TFieldKind::U8:
      case TFieldKind::U16:
      case TFieldKind::U32:
        value = b.size() <= 4 ? std::to_string(n) : std::string();
        break;
      case TFieldKind::I32:
        value = b.size() == 4 ? std::to_string(static_cast<std::int32_t>(n)) : std::string();
        break;
      case TFieldKind::Text:
        value = "\"" + TConfig::DecodeText(b.data(), b.size()) + "\"";
        break;
      default:
        break;
    }
    if (value.empty()) {
      // Lists and records: their size and first bytes (the JSON form gives them whole).
      std::string hex = OctetsToHexText(b.data(), std::min<std::size_t>(b.size(), 16));
      if (!hex.empty()) hex.pop_back();
      value = "[" + hex + (b.size() > 16 ? " …" : "") + "] (" + std::to_string(b.size()) + (b.size() == 1 ? " byte)" : " bytes)");
    }
    out += dot;
    out += s.id;
    out += " = ";
    out += value;
    out += "  (key ";
    out += std::to_string(s.key);
    out += ")\n";
  }
}

void DumpNode(const TNode* n, int depth, std::string& out) {
  std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  TItem* item = n->Item();
  out += indent + n->caption + "  [" + item->ClassName();
  if (item->SectionCode() >= 0) out += " " + std::to_string(item->SectionCode());
  out += "]\n";
  const std::string dot = indent + "  . ";
  if (!item->keptSection.empty()) {
    // Kept as it stood: its bytes are what is written; settings shown would be defaults.
    const auto& b = item->keptSection;
    out += dot + "kept section, " + std::to_string(b.size()) + " bytes (not edited by this version)\n";
    if (!item->keptReason.empty()) out += dot + "why: " + item->keptReason + "\n";
    if (!IsCounted(item)) out += dot + "past its parent's count: not counted\n";
    for (std::size_t at = 0; at < b.size(); at += 32) {
      out += dot;
      out += "hex ";
      out += OctetsToHexText(b.data() + at, std::min<std::size_t>(32, b.size() - at));
      out.back() = '\n';  // in place of the last byte's blank
    }
  } else {
    TDumpVisitor v(out, dot);
    item->Fields(v);
    DumpSlots(*item, dot, out);
  }
  if (item->keptSection.empty() || dynamic_cast<const TRawSection*>(item)) item->DumpExtra(out, dot);
  for (int i = 0; i < n->ChildCount(); ++i) DumpNode(n->Child(i), depth + 1, out);
}
}  // namespace

std::string TDocument::Dump() const {
  std::string out;
  if (tree_.Root()) DumpNode(tree_.Root(), 0, out);
  return out;
}

}  // namespace t32
