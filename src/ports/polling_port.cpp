#include "ports/polling_port.h"

#include "model/boards.h"
#include "model/config.h"
#include "model/document.h"
#include "model/messages.h"
#include "model/params.h"
#include "model/rawsection.h"
#include "model/storage.h"

namespace t32 {

const char* const TPollingPort::kTooManyDevices = "В порту не может быть больше 255 устройств.";

std::string TPolledDevice::LinkStatusName() const {
  std::string s = "связь_" + Caption();
  if (!place.empty()) s += "_" + place;
  return s;
}

TPollingPort* TPolledDevice::Port() const {
  return node && node->Parent() ? dynamic_cast<TPollingPort*>(node->Parent()->Item()) : nullptr;
}

void TPolledDevice::RequestPortRebuild() const {
  if (TPollingPort* p = Port()) p->UpdateStatusTable();
}

// ---------------------------------------------------------------------------------------
std::string TPollingPort::PortName() const { return std::to_string(number) + "_Порт"; }

TParams* TPollingPort::LinkTable() const {
  if (!node || node->ChildCount() == 0) return nullptr;
  auto* t = dynamic_cast<TParams*>(node->Child(0)->Item());
  return t && t->Type() == kSigTS ? t : nullptr;
}

std::vector<TPolledDevice*> TPollingPort::Devices() const {
  std::vector<TPolledDevice*> out;
  if (!node) return out;
  out.reserve(static_cast<std::size_t>(node->ChildCount()));
  for (int i = 0; i < node->ChildCount(); ++i)
    if (auto* d = dynamic_cast<TPolledDevice*>(node->Child(i)->Item())) out.push_back(d);
  return out;
}

int TPollingPort::DeviceCountNow() const { return static_cast<int>(Devices().size()); }

bool TPollingPort::CanAddDevice() const {
  if (DeviceCountNow() < kMaxDevices) return true;
  Messages().ShowError(kTooManyDevices);
  return false;
}

bool TPollingPort::Exists(const TItem* except, const std::function<bool(const TPolledDevice&)>& same) const {
  for (TPolledDevice* d : Devices())
    if (d != except && same(*d)) return true;
  return false;
}

void TPollingPort::RenameDevices() {
  const std::string pn = PortName();
  for (TPolledDevice* d : Devices())
    if (d->portName != pn) {
      d->portName = pn;
      d->UpdateStatusTable();
    }
}

void TPollingPort::RecountChildren() {
  TRebuildSuspension hold(this);  // one link-table rebuild at the end
  RenameDevices();
  SyncDeviceCount();
}

void TPollingPort::CountFields(TFieldVisitor& v, bool withChannel) {
  SyncDeviceCount();
  v.U8({"deviceCount", 20}, deviceCount);
  if (!withChannel) return;
  BindingField(v);
}

void TPollingPort::PutDeviceCount(TConfig& c) {
  SyncDeviceCount();
  c.PutU8(20, deviceCount);
}

void TPollingPort::ResumeRebuild() {
  if (suspended_ > 0 && --suspended_ == 0) UpdateStatusTable();
}

void TPollingPort::SetPortNumber(int n) {
  if (n < 1 || n > 255) return;
  number = static_cast<std::uint8_t>(n);
  UpdateNode();
  TRebuildSuspension hold(this);
  RenameDevices();
}

void TPollingPort::RefreshLinkTable() {
  if (!node) return;
  std::vector<TPolledDevice*> devs = Devices();
  TParams* t = LinkTable();
  TTree* tree = node->Tree();
  if (devs.empty()) {
    if (t) tree->Delete(t->node);
    return;
  }
  if (!t) {
    auto p = MakeParams(kSigTS, kRoleSource);
    p->owner = this;
    t = p.get();
    TNode* n = tree->Add(node, std::move(p), 0);
    n->expanded = true;
  }
  std::vector<std::string> names;
  names.reserve(devs.size());
  for (TPolledDevice* d : devs) names.push_back(d->LinkStatusName());
  t->BuildFromList(names, 0, PortName());
}

void TPollingPort::UpdateStatusTable() {
  if (RebuildSuspended()) return;
  RefreshLinkTable();
  SyncDeviceCount();
  if (TDocument* d = Doc()) d->Storage().Rebuild();
}

void TPollingPort::EnumerateSignals(TStorageLists& lists) {
  if (TParams* t = LinkTable()) lists.Append(t);
  for (TPolledDevice* d : Devices()) d->EnumerateSignals(lists);
}

void TPollingPort::AfterLoad() {
  for (TPolledDevice* d : Devices()) d->AfterLoad();
}

void TPollingPort::WriteChildren(TConfig& c) {
  TParams* link = LinkTable();
  if (link) link->SaveToImage(c);
  // Devices and the sections kept among them in their places (those kept past the count
  // last); a device or section kept as it stood goes back unchanged.
  int n = 0;
  for (TItem* child : WriteOrder()) {
    if (child == link) continue;
    if (dynamic_cast<TPolledDevice*>(child) && n++ >= kMaxDevices) continue;
    child->SaveSection(c);
  }
}

namespace {
// Writes the port's fields: key 30 only while the port is bound to a board channel (a port on
// the processor or unbound has none), and the port's hand-written keys just before key 20.
class TPortKeyWriter : public TImageWriter {
 public:
  TPortKeyWriter(TConfig& c, const TPollingPort& port, const std::function<void()>& extra)
      : TImageWriter(c), port_(port), extra_(extra) {}
  void U8(const TField& f, std::uint8_t& v) override {
    if (f.key == 30 && !(port_.boundChannel && !port_.BoundToProcessor())) return;
    if (f.key == 20) extra_();
    TImageWriter::U8(f, v);
  }

 private:
  const TPollingPort& port_;
  const std::function<void()>& extra_;
};

// Whether Fields() declares key 30: the port can sit on a board channel.
class TChannelProbe : public TFieldVisitor {
 public:
  bool found = false;
  void U8(const TField& f, std::uint8_t&) override { found = found || f.key == 30; }
  void U16(const TField&, std::uint16_t&) override {}
  void U32(const TField&, std::uint32_t&) override {}
  void I32(const TField&, std::int32_t&) override {}
  void F32(const TField&, float&) override {}
  void Text(const TField&, std::string&) override {}
  void Ip(const TField&, std::uint32_t&) override {}
  void Bytes(const TField&, void*, std::size_t) override {}
  bool Reading() const override { return false; }
};
}  // namespace

void TPollingPort::SaveToImage(TConfig& c) {
  std::int32_t at = c.Pos;
  c.BeginSection(static_cast<std::uint16_t>(SectionCode()));
  c.PutU8(48, version);
  const std::function<void()> extra = [&] { PutExtraKeys(c); };
  TPortKeyWriter w(c, *this, extra);
  Fields(w);
  WriteChildren(c);
  c.EndSection(at);
}

void TPollingPort::LoadFromImage(TConfig& c) {
  if (!EnterSection(c, SectionCode())) return;
  ReadSection(c);
}

void TPollingPort::ReadSection(TConfig& c) {
  TImageReader r(c);
  Fields(r);  // key 20 lands in deviceCount
  const std::uint8_t announced = deviceCount;
  ReadExtraKeys(c);
  TChannelProbe probe;
  Fields(probe);
  std::uint8_t ch = 0;
  if (probe.found && c.GetU8(30, ch)) BindByAddress(ch);
  UpdateNode();
  LoadChildren(c, announced, DeviceCode(), [this] { return MakeDevice(); });
}

void TPollingPort::ReadShortKeys(TConfig& c) { c.GetShortEntry(1, 1, &number); }

void TPollingPort::LoadFromShortImage(TConfig& c) {
  if (c.NextShortSection() != (SectionCode() & 0xFF)) return;
  if (!CheckVersion(c, true)) return;
  ReadShortKeys(c);
  std::uint8_t n = 0, ch = 0;
  c.GetShortEntry(20, 1, &n);
  if (c.GetShortEntry(30, 1, &ch)) BindByAddress(ch);
  UpdateNode();
  LoadChildren(c, n, DeviceCode(), [this] { return MakeDevice(); }, true);
}

TPolledDevice* TPollingPort::AppendDevice(std::unique_ptr<TPolledDevice> dev) {
  if (!node || DeviceCountNow() >= kMaxDevices) return nullptr;
  dev->portName = PortName();
  TPolledDevice* d = dev.get();
  node->Tree()->Add(node, std::move(dev));
  return d;
}

void TPollingPort::LoadChildren(TConfig& c, int announced, int deviceCode,
                                const std::function<std::unique_ptr<TPolledDevice>()>& make, bool shortRecords) {
  TRebuildSuspension hold(this);
  if (shortRecords) {
    // Older images: the devices are the sections that follow the port's entries. The
    // caller's mark (the port's head) is kept for its own skip.
    const std::int32_t callerMark = c.Mark;
    const std::int32_t resume = c.Pos;
    c.SkipShortSection();
    const std::int32_t callerEnd = c.Pos;
    c.Pos = resume;
    std::int32_t lastHead = -1;
    for (int i = 0; i < announced && c.Pos < c.End(); ++i) {
      const std::int32_t save = c.Pos;
      if (c.NextShortSection() != deviceCode) {
        c.Pos = save;
        break;
      }
      const std::int32_t head = c.Pos - 4;
      TPolledDevice* d = AppendDevice(make());
      if (!d) break;
      c.Pos = head;
      d->LoadFromShortImage(c);
      c.Mark = head;
      c.SkipShortSection();
      lastHead = head;
    }
    // Device sections that follow the port's own section (rather than stand inside it) are
    // passed over by the caller's skip too, so they are not read again as ports.
    c.Mark = lastHead >= callerEnd ? lastHead : callerMark;
    return;
  }
  TChildReader rd(c);
  if (announced > 0 && rd.Peek() == 211) {
    // The table comes first so that its rows keep their settings when the devices' names
    // are laid over them at the end.
    auto p = MakeParams(kSigTS, kRoleSource);
    p->owner = this;
    TParams* t = p.get();
    TNode* n = node->Tree()->Add(node, std::move(p), 0);
    n->expanded = true;
    t->Build(announced, PortName());  // one row per announced device, named by the image
    rd.Load(t);
  }
  // Every further section: a device while the count lasts; anything else (another code, a
  // device past the count or past the most a port holds) is kept as it stood in its place,
  // neither counted nor given a status row.
  int taken = 0;
  for (int code = rd.Peek(); code >= 0; code = rd.Peek()) {
    if (code == deviceCode && taken < announced) {
      if (TPolledDevice* d = AppendDevice(make())) {
        rd.Load(d);
        ++taken;
        continue;
      }
    }
    const std::int32_t at = c.FindSection();
    std::string why;
    if (code != deviceCode)
      why = "раздел кода " + std::to_string(code) + " не является устройством этого порта";
    else
      why = "устройство сверх числа " + std::to_string(announced) + ", записанного в порту";
    TNode* kept = KeepRawSection(*node->Tree(), node, c, at, why);
    if (kept && code == deviceCode) static_cast<TRawSection*>(kept->Item())->counted = false;
    c.Pos = c.SectionEnd(at);
  }
  // Each row's default name comes from its device, so that the rebuild at the end keeps the
  // rows (and the names the user gave them).
  if (TParams* t = LinkTable()) {
    std::vector<TPolledDevice*> devs = Devices();
    const std::string pn = PortName();
    for (int i = 0; i < t->Count() && i < static_cast<int>(devs.size()); ++i)
      if (TParam* r = t->At(i)) {
        r->SetDefaultName(pn + "." + devs[static_cast<std::size_t>(i)]->LinkStatusName());
        r->prefix = pn;
      }
  }
  node->expanded = true;
}

namespace {
TParams* TableOf(const TItem& dev, int kind) {
  if (!dev.node) return nullptr;
  for (int i = 0; i < dev.node->ChildCount(); ++i)
    if (auto* t = dynamic_cast<TParams*>(dev.node->Child(i)->Item()); t && t->Type() == kind) return t;
  return nullptr;
}
}  // namespace

void TPollingPort::DuplicateChild(TItem* child) {
  auto* src = dynamic_cast<TPolledDevice*>(child);
  if (!src || !src->node || src->node->Parent() != node) return;
  std::unique_ptr<TPolledDevice> made = MakeNewDevice();
  if (!made || std::string(made->ClassName()) != src->ClassName()) return;
  if (!src->DuplicateAllowed() || !CanAddDevice()) return;
  TRebuildSuspension hold(this);
  TPolledDevice* d = AppendDevice(std::move(made));
  if (!d) return;
  d->TakeDuplicateOf(*src);
  d->UpdateStatusTable();
  for (int kind = kSigTS; kind <= kSigMTS; ++kind) {
    TParams* a = TableOf(*src, kind);
    TParams* b = TableOf(*d, kind);
    if (!a || !b) continue;
    if (d->DuplicateTakesRowNames())
      for (int i = 0; i < a->Count() && i < b->Count(); ++i)
        if (TParam *r = a->At(i), *w = b->At(i); r && w) {
          // The copy's rows were built under its own prefix.
          const std::string prefix = w->prefix;
          w->tsKind = r->tsKind;
          w->SetDefaultName(prefix + "." + r->DefaultSuffix());
          w->SetName(r->Name().empty() ? std::string() : prefix + "." + r->Suffix());
        }
    if (kind == kSigTI) b->CopyTiSettingsFrom(*a);
  }
}

}  // namespace t32
