#include "model/item.h"

#include <algorithm>

#include "model/config.h"
#include "model/cp1251.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/rawsection.h"

namespace t32 {

TItem::~TItem() = default;

TDocument* TItem::Doc() const { return node && node->Tree() ? node->Tree()->Doc() : nullptr; }

TMessages& TItem::Messages() const {
  static TRecordedMessages silent;
  TDocument* d = Doc();
  return d ? d->Messages() : silent;
}

std::string TItem::Caption() const { return node ? node->caption : name; }

std::vector<TItem*> TItem::ChildItems() const {
  std::vector<TItem*> out;
  if (node)
    for (int i = 0; i < node->ChildCount(); ++i) out.push_back(node->Child(i)->Item());
  return out;
}

void TItem::Create(TNode* n) {
  node = n;
  n->image = n->selectedImage = -1;
  n->stateIndex = -1;
  UpdateNode();
}

std::vector<std::string> TItem::SignalAddressTexts(int kind, int count) const {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) out.push_back(SignalAddressText(i, kind));
  return out;
}

void TItem::UpdateNode() {
  if (node) node->SetCaption(name);
}

const char* const TItem::kDamagedEntry = "повреждена запись раздела";

bool TItem::CheckVersion(const TConfig& c, bool shortRecords) {
  std::uint8_t v = 0;
  // A long section that is a bare head has no key 48: the entries behind it are its parent's.
  bool found = shortRecords ? c.GetShortEntry(48, 1, &v) : c.SectionEnd(c.Pos - 8) > c.Pos && c.GetEntry(48, 1, &v);
  if (found && v > KnownVersion()) {
    // Long records: the section head stands just before Pos (every reader checks the
    // version right after entering its section). Short records cannot be written back.
    if (!shortRecords)
      KeepAsRead(c, c.Pos - 8, "Новая версия " + name);
    else
      NoteOnRead("Новая версия " + name, false);
    return false;
  }
  // An entry whose head cannot be read ends the walk over the section's entries: the keys
  // behind it would read as absent and be written back as defaults. The whole section stays.
  if (!shortRecords && !c.EntriesSound(c.Pos)) {
    KeepAsRead(c, c.Pos - 8, kDamagedEntry);
    return false;
  }
  return true;
}

void TItem::KeepAsRead(const TConfig& c, std::int32_t head, const std::string& reason) {
  keptSection = c.SectionBytes(head);
  if (keptSection.empty()) return;
  keptReason = reason;
  NoteOnRead(reason + ": раздел сохраняется без изменений и не редактируется");
}

void TItem::NoteOnRead(const std::string& what, bool kept) const {
  if (TDocument* d = Doc())
    d->Note(this, what, kept);
  else
    Messages().ShowError(what);
}

void TItem::SaveSection(TConfig& c) {
  if (!keptSection.empty()) {
    WriteKept(c);
    return;
  }
  const std::int32_t start = c.Pos;
  std::string outer = std::move(c.writingItem);
  c.writingItem = "«" + Caption() + "»";
  SaveToImage(c);
  c.writingItem = std::move(outer);
  if (!unknownKeys.empty()) PutUnknownKeys(c, start);
}

namespace {

// What a text field is, in the words of the editor forms.
std::string FieldWhat(const TField& f) {
  if (f.caption) return f.caption;
  static const std::pair<const char*, const char*> kKnown[] = {
      {"place", "место установки"},         {"type", "тип устройства"},
      {"password", "пароль"},               {"clockString", "строка часов"},
      {"sysLogString", "строка системного журнала"}, {"alarmLogString", "строка журнала аварий"},
      {"name", "название"}};
  for (const auto& [id, what] : kKnown)
    if (std::string_view(f.id) == id) return what;
  return std::string("поле ") + f.id;
}

// Collects the written text fields cp1251 cannot hold.
class TTextCheck : public TWrittenTextVisitor {
 public:
  TTextCheck(std::string who, std::vector<std::string>& out) : who_(std::move(who)), out_(out) {}

 private:
  void WrittenText(const TField& f, std::string& v) override {
    if (!FitsCp1251(v)) out_.push_back(Cp1251Refusal(who_ + ", " + FieldWhat(f), v));
  }

  std::string who_;
  std::vector<std::string>& out_;
};

}  // namespace

std::vector<std::string> TItem::TextsOutsideCp1251() {
  std::vector<std::string> out;
  const std::string who = "«" + Caption() + "»";
  // A kept section is written back as it was read: its texts are the file's own bytes.
  if (!keptSection.empty()) return out;
  TTextCheck check(who, out);
  Fields(check);
  std::vector<std::pair<std::string, std::string>> texts;
  HandWrittenTexts(texts);
  for (const auto& [what, text] : texts)
    if (!FitsCp1251(text)) out.push_back(Cp1251Refusal(who + ", " + what, text));
  return out;
}

void TItem::PutUnknownKeys(TConfig& c, std::int32_t start) {
  const auto& img = c.Image();
  auto at = [&](std::size_t i) { return static_cast<std::size_t>(img[i]); };
  if (c.Pos - start < 8 || at(start) != 0xF1 || at(start + 1) != 0xFF) return;
  if (static_cast<int>(at(start + 2) | (at(start + 3) << 8)) != SectionCode()) return;
  for (const TUnknownKeys& u : unknownKeys) {
    // Behind the entry of the key it followed (the first own entry when it came first, the
    // last own entry when that key is no longer written); a key written now is not doubled.
    std::int32_t p = start + 8, pos = u.after < 0 ? p : -1, last = p;
    bool written = false;
    const int key = u.bytes.size() >= 4 ? (u.bytes[2] | (u.bytes[3] << 8)) : -1;
    while (p + 8 <= c.Pos && at(static_cast<std::size_t>(p)) == 0xF2 && at(static_cast<std::size_t>(p) + 1) == 0xFF) {
      const std::size_t i = static_cast<std::size_t>(p);
      const int k = static_cast<int>(at(i + 2) | (at(i + 3) << 8));
      const std::int32_t len = static_cast<std::int32_t>(at(i + 4) | (at(i + 5) << 8) | (at(i + 6) << 16) | (at(i + 7) << 24));
      if (len < 8) return;
      p += len;
      last = p;
      if (k == u.after && pos < 0) pos = p;
      if (k == key) written = true;
    }
    if (written) continue;
    c.InsertBytes(pos < 0 ? last : pos, u.bytes);
  }
  const std::uint32_t len = static_cast<std::uint32_t>(c.Pos - start);
  std::vector<std::uint8_t>& m = c.MutableImage();
  for (int i = 0; i < 4; ++i) m[static_cast<std::size_t>(start) + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (8 * i));
}

void TItem::WriteKept(TConfig& c) { c.PutBytes(keptSection); }

bool TItem::ReadOnly() const {
  if (!keptSection.empty()) return true;
  // Only sections nest: the processor's ports are sections of their own beside it.
  for (const TNode* n = node ? node->Parent() : nullptr; n && n->Item(); n = n->Parent()) {
    if (n->Item()->SectionCode() < 0 || n->Item()->SectionCode() == 0) break;
    if (!n->Item()->keptSection.empty()) return true;
  }
  return false;
}

bool TItem::EnterSection(TConfig& c, int code) {
  if (c.NextSection() != code) return false;
  return CheckVersion(c);
}

void TItem::LoadChild(TConfig& c, TItem* child) {
  std::int32_t at = c.FindSection();
  if (at < 0) {
    c.Pos = c.End();
    return;
  }
  LoadSectionAt(c, child, at);
  c.Pos = c.SectionEnd(at);
}

void TItem::LoadSectionAt(TConfig& c, TItem* item, std::int32_t at) {
  std::vector<std::uint16_t> asked;
  TConfig::TKeyProbe before = c.SetKeyProbe({at + 8, &asked});
  item->LoadFromImage(c);
  c.SetKeyProbe(before);
  item->unknownKeys.clear();
  if (!item->keptSection.empty() || item->SectionCode() < 0) return;
  // The section's own entries, where they stand in the image (no copy of the section).
  const std::vector<std::uint8_t>& sec = c.Image();
  const std::size_t head = static_cast<std::size_t>(at), end = static_cast<std::size_t>(c.SectionEnd(at));
  if (head + 8 > end || (sec[head + 2] | (sec[head + 3] << 8)) != item->SectionCode()) return;
  std::sort(asked.begin(), asked.end());
  int anchor = -1;
  for (std::size_t p = head + 8; p + 8 <= end && sec[p] == 0xF2 && sec[p + 1] == 0xFF;) {
    const int key = sec[p + 2] | (sec[p + 3] << 8);
    const std::size_t len = sec[p + 4] | (sec[p + 5] << 8) | (sec[p + 6] << 16) | (std::size_t(sec[p + 7]) << 24);
    if (len < 8 || p + len > end) break;
    if (std::binary_search(asked.begin(), asked.end(), static_cast<std::uint16_t>(key))) {
      anchor = key;
    } else {
      if (item->unknownKeys.empty() || item->unknownKeys.back().after != anchor) item->unknownKeys.push_back({anchor, {}});
      auto& b = item->unknownKeys.back().bytes;
      b.insert(b.end(), sec.begin() + static_cast<long>(p), sec.begin() + static_cast<long>(p + len));
    }
    p += len;
  }
  // Not said: a key the item writes without reading it back (a count, say) looks the same here;
  // such keys are simply not doubled when written (PutUnknownKeys).
}

void TItem::WriteChildren(TConfig& c) {
  for (TItem* child : WriteOrder()) child->SaveSection(c);
}

std::vector<TItem*> TItem::WriteOrder() const {
  std::vector<TItem*> all = ChildItems();
  std::stable_partition(all.begin(), all.end(), [](const TItem* i) { return IsCounted(i); });
  return all;
}

void TItem::WriteSection(TConfig& c) {
  std::int32_t s = c.Pos;
  c.BeginSection(static_cast<std::uint16_t>(SectionCode()));
  c.PutU8(48, version);
  TImageWriter w(c);
  Fields(w);
  WriteChildren(c);
  c.EndSection(s);
}

void TItem::SaveToImage(TConfig& c) {
  if (SectionCode() >= 0) WriteSection(c);
}

void TItem::LoadFromImage(TConfig& c) {
  if (SectionCode() < 0 || !EnterSection(c, SectionCode())) return;
  TImageReader r(c);
  Fields(r);
  UpdateNode();
}

void TItem::LoadFromShortImage(TConfig& c) {
  if (SectionCode() < 0) return;
  if (c.NextShortSection() != (SectionCode() & 0xFF)) return;
  CheckVersion(c, true);
}

// ---------------------------------------------------------------------------------------
TBlock::~TBlock() {
  if (boundPort) {
    TPort* p = boundPort;
    boundPort = nullptr;
    p->Unbind();
  }
}

void TBlock::Unbind() {
  if (!boundPort) return;
  boundPort = nullptr;
  // The protocol code belonged to the port that left: the channel's page shows its plain form.
  channelProtocol = 0;
  if (node) node->SetImages(0);
  UpdateParentIcon();
}

void TBlock::ShowBound() {
  if (boundPort && boundPort->node) Messages().SelectNode(boundPort->node);
}

void TBlock::UpdateNode() {
  if (node) node->SetCaption(std::to_string(number) + "_Плата " + name);
}

std::string TBlock::InterfaceText() const { return Caption(); }

void TBlock::ListInterfaces(TPort* port, std::uint16_t kinds, std::vector<TInterfaceEntry>& list) {
  if ((boundPort == nullptr || boundPort == port) && (interfaces & kinds)) list.push_back({InterfaceText(), this});
}

bool TBlock::Bind(TPort* port) {
  if (boundPort) return boundPort == port;
  boundPort = port;
  if (node) node->SetImages(iconIndex);
  UpdateParentIcon();
  return true;
}

void TBlock::SetAddress(int address) {
  number = static_cast<std::uint8_t>(address);
  addressSet.reset();
  addressSet.set(static_cast<std::size_t>(address & 0xFF));
  UpdateNode();
}

void TBlock::UpdateParentIcon() {
  if (!node || node->Level() < 2) return;
  TNode* parent = node->Parent();
  bool any = false;
  for (int i = 0; i < parent->ChildCount(); ++i)
    if (auto* b = dynamic_cast<TBlock*>(parent->Child(i)->Item()); b && b->boundPort) any = true;
  parent->SetImages(any ? parent->Item()->iconIndex : 0);
}

// ---------------------------------------------------------------------------------------
TPort::~TPort() {
  if (boundChannel) {
    TBlock* b = boundChannel;
    boundChannel = nullptr;
    if (b->boundPort == this) b->Unbind();
  }
}

void TPort::Unbind() {
  boundChannel = nullptr;
  if (node) node->SetImages(0);
}

void TPort::ShowBound() {
  if (boundChannel && boundChannel->node) Messages().SelectNode(boundChannel->node);
}

void TPort::UpdateNode() {
  if (node) node->SetCaption(std::to_string(number) + "_Порт " + name);
}

void TPort::AfterLoad() {}

std::vector<TInterfaceEntry> TPort::Interfaces() {
  std::vector<TInterfaceEntry> list{{"", nullptr}};
  TDocument* d = Doc();
  if (!d) return list;
  auto order = d->Tree().DisplayOrder();
  for (std::size_t i = 3; i < order.size(); ++i)
    if (auto* b = dynamic_cast<TBlock*>(order[i]->Item())) b->ListInterfaces(this, interfaces, list);
  return list;
}

void TPort::SelectInterface(const std::vector<TInterfaceEntry>& list, int index) {
  if (node) node->SetImages(0);
  if (boundChannel) {
    TBlock* b = boundChannel;
    boundChannel = nullptr;
    if (b->boundPort == this) b->Unbind();
  }
  if (index > 0 && index < static_cast<int>(list.size()) && list[index].block) {
    if (list[index].block->Bind(this)) {
      boundChannel = list[index].block;
      if (node) node->SetImages(iconIndex);
    }
  }
  BindingChanged();
}

void TPort::BindByAddress(int address) {
  TDocument* d = Doc();
  if (!d) return;
  auto order = d->Tree().DisplayOrder();
  TNode* ip = d->PortIPNode();
  std::size_t start = 0;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] == ip) start = i + 1;
  for (std::size_t i = start; i < order.size(); ++i) {
    auto* b = dynamic_cast<TBlock*>(order[i]->Item());
    // Only a channel of a kind this port accepts carries it: a board that happens to have the
    // same number (a DI32 at that address, say) must not take the port.
    if (b && (b->interfaces & interfaces & (kIfRS232 | kIfRS485 | kIfModem)) != 0 && b->number == address) {
      if (b->Bind(this)) {
        boundChannel = b;
        if (node) node->SetImages(iconIndex);
      }
      return;
    }
  }
}

void TPort::PutBinding(TConfig& c) const {
  if (boundChannel && !BoundToProcessor()) c.PutU8(30, boundChannel->number);
}

void TPort::BindingField(TFieldVisitor& v) const {
  const bool bound = boundChannel && !BoundToProcessor();
  std::uint8_t channel = bound ? boundChannel->number : 0;
  v.U8({"channelAddress", 30, 0, 255, bound}, channel);
}

bool TPort::BoundToProcessor() const {
  TDocument* d = Doc();
  return boundChannel && d && d->ProcNode() && boundChannel->node == d->ProcNode();
}

void TItem::TakeDuplicateOf(TItem& src) {
  TFieldCopy copy;
  src.Fields(copy);
  copy.StartPutting();
  Fields(copy);
  DuplicateExtrasFrom(src);
}

}  // namespace t32
