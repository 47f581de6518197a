// MMS client services over the ISO stack.
#include "iec61850/mmsclient.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/files.h"

namespace t32 {

namespace {

// The pseudo-domain that holds VMD-scope variables. Nodes under a domain of this name are named in
// the vmd-specific form and skipped when types are asked, and references without a domain resolve
// into it.
constexpr const char* kVmdDomain = "LPHD0";

// Which list a GetNameList request fills. It is stored in the request so that OnGetNameList and
// HandleConfirmedError know where a page or a refusal belongs.
enum NameListKind { kListDomains = 1, kListDomainVars = 2, kListVmdLists = 3, kListDomainLists = 4 };
// Browse stages in the order BrowseNext goes through them; each stage that has finished falls
// through to the next.
enum Stage { kStageDomains = 1, kStageVars, kStageTypes, kStageVmdLists, kStageDomainLists, kStageDataSets,
             kStageRcbs, kStageGocbs };

// Copies raw bytes into a string without checking their encoding.
std::string Text(const std::uint8_t* d, std::size_t n) { return std::string(reinterpret_cast<const char*>(d), n); }

// Decodes the contents of an INTEGER whose header has already been read; false when TASNInteger
// rejects them.
bool ReadInt(const std::uint8_t* d, std::size_t n, std::int64_t& v) {
  TASNInteger i(kContext, 0, 0);
  if (!i.DecodeContents(d, n)) return false;
  v = i.Value();
  return true;
}

// Bits of a bitset sent as an n-bit BIT STRING (bit 0 first).
template <std::size_t N> std::unique_ptr<TASNBitString> BitsOf(const std::bitset<N>& b, std::int32_t tag) {
  // Bit i goes into octet i/8, most significant bit first. Example: bits 0 and 2 of a bitset<11>
  // give the octets A0 00.
  std::uint8_t octets[(N + 7) / 8] = {};
  for (std::size_t i = 0; i < N; ++i)
    if (b[i]) octets[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  return std::make_unique<TASNBitString>(kContext, static_cast<int>(N), octets, tag);
}

// Reads the first N bits of a decoded BIT STRING into a bitset, in the same order that BitsOf
// writes them.
template <std::size_t N> void BitsFrom(const TASNBitString& s, std::bitset<N>& b) {
  b.reset();
  for (std::size_t i = 0; i < N; ++i) b[i] = s.Bit(static_cast<int>(i));
}

// Parses an ObjectName element: vmd-specific, domain-specific or association-specific.
bool ParseObjectName(const TBerHeader& h, const std::uint8_t* c, std::string& domain, std::string& item) {
  // Both outputs are cleared first, so a failed parse leaves them empty.
  domain.clear();
  item.clear();
  if (h.tagClass != kContext) return false;
  // Tags 0 and 2 carry the identifier itself, with no domain.
  if (h.tag == 0 || h.tag == 2) {
    item = Text(c, h.length);
    return true;
  }
  if (h.tag != 1) return false;
  // Tag 1 holds two strings in order: the domain, then the item.
  TBerReader r(c, h.length);
  TBerHeader e;
  const std::uint8_t* ec;
  if (!r.Next(e, ec)) return false;
  domain = Text(ec, e.length);
  if (!r.Next(e, ec)) return false;
  item = Text(ec, e.length);
  return true;
}

// Appends the components an AlternateAccess selects, each after a "$" ("$7$cVal$mag$f" for
// element 7 of an array and a component of it). False when it is broken or selects more than
// one element (a range or all of them).
bool AlternateAccessPath(const std::uint8_t* d, std::size_t n, std::string& out, int depth) {
  // Bounds the recursion through nested alternate access.
  if (depth > 16) return false;
  TBerReader r(d, n);
  TBerHeader h;
  const std::uint8_t* c;
  auto index = [&](const std::uint8_t* ic, std::size_t len) {
    std::int64_t i = 0;
    // A negative index is refused; a valid one is appended in decimal, so index 7 adds "$7".
    if (!ReadInt(ic, len, i) || i < 0) return false;
    out += "$" + std::to_string(i);
    return true;
  };
  // Selections in one sequence are appended in order. Example: a named selection "cVal" holding
  // the component "mag" gives "$cVal$mag".
  while (r.Next(h, c)) {
    if (h.tagClass != kContext) return false;
    switch (h.tag) {
      case 0: {  // selectAlternateAccess { accessSelection, alternateAccess }
        TBerReader sel(c, h.length);
        TBerHeader e;
        const std::uint8_t* ec;
        if (!sel.Next(e, ec) || e.tagClass != kContext) return false;
        if (e.tag == 0) out += "$" + Text(ec, e.length);
        else if (e.tag != 1 || !index(ec, e.length)) return false;
        // An optional nested alternate access follows the selection and continues the same path.
        if (sel.Next(e, ec) && !AlternateAccessPath(ec, e.length, out, depth + 1)) return false;
        if (sel.Failed()) return false;
        break;
      }
      case 1:  // selectAccess: component
        out += "$" + Text(c, h.length);
        break;
      case 2:  // selectAccess: index
        if (!index(c, h.length)) return false;
        break;
      case 5: {  // named { [0] componentName, selection }
        TBerReader sel(c, h.length);
        TBerHeader e;
        const std::uint8_t* ec;
        if (!sel.Next(e, ec) || e.tagClass != kContext || e.tag != 0) return false;
        out += "$" + Text(ec, e.length);
        // Everything after the [0] name, up to the end of this element, is the selection, read as
        // a further access path.
        const std::uint8_t* rest = ec + e.length;
        if (!AlternateAccessPath(rest, static_cast<std::size_t>(c + h.length - rest), out, depth + 1)) return false;
        break;
      }
      // Any other choice, such as a range or all elements, selects more than one element and is
      // refused.
      default:
        return false;
    }
  }
  // An empty access yields true and appends nothing.
  return !r.Failed();
}

// The element node right under the outermost array above v (v itself when it is one), or
// nullptr when v lies in no array.
const TMMSvar* ArrayElementOf(const TMMSvar* v) {
  // Walks up to the domain node and overwrites elem at each array it meets, so the last node kept
  // sits under the outermost array. Example: for LLN0$ST$arr$3$stVal, with arr an array, the
  // result is the node "3".
  const TMMSvar* elem = nullptr;
  for (const TMMSvar* p = v; p && p->Parent && !p->Domain; p = p->Parent)
    if (p->Parent->Type == kMmsArray) elem = p;
  return elem;
}

void MakeDirs(const std::string& path) {
  // Creates each prefix that ends at a "/", then the whole path, ignoring errors such as an
  // existing directory: "a/b/c" creates "a", "a/b" and "a/b/c". Starting at 1 keeps a leading "/"
  // from producing an empty prefix.
  for (std::size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') {
      std::error_code ec;
      std::filesystem::create_directory(path.substr(0, i), ec);
    }
}

}  // namespace

TMMSobject::TMMSobject() : root_(std::make_unique<TMMSvar>(0, nullptr)) {
  // The root node stands for the VMD, and domain nodes are its children. The proposed CBB and
  // service bits go into the Initiate request, and ApplyAddress loads the transport settings of
  // the currently selected server.
  root_->Name = dict_.Add("VMD");
  for (int b : {0, 1, 2, 6, 7}) ProposedCBB.set(b);
  for (int s : {0, 1, 4, 5, 6, 7, 11, 12, 13, 72, 73, 74, 78, 79}) ProposedServices.set(s);
  ApplyAddress();
}

TMMSobject::~TMMSobject() {
  // Releases the download file object before the other members; the temporary file is not moved
  // into place here.
  download_.file.reset();
}

const char* TMMSobject::StateCaption(int s) {
  static const char* const k[8] = {"нет соединения ", "инициализация...", "таймаут ", "ошибка ",
                                   "отказ инициализации", "отключено", "сбой связи", "есть связь"};
  // Any value outside 0..7 gives an empty caption.
  return s >= 0 && s < 8 ? k[s] : "";
}

void TMMSobject::ApplyAddress() {
  // active_ selects Reserve, otherwise Main. The chosen server's address, port and timings become
  // the transport settings for the next connect; Tick calls this after switching servers.
  const TServerAddress& a = active_ ? Reserve : Main;
  std::memcpy(RemoteAddress, a.Ip, 4);
  RemotePort = a.Port;
  ConnectTimeout = a.ResponseTimeout;
  RetryInterval = a.ReconnectInterval;
}

void TMMSobject::SetMMSState(int s) {
  // Events fire only on a real change, so repeating the current state is silent.
  if (s == mmsState_) return;
  mmsState_ = s;
  if (Events) Events->StateChanged(s);
}

void TMMSobject::SetBrowseStep(int s) {
  // The same rule applies to the browse step. Handlers set 0 to let BrowseNext send its next
  // request.
  if (s == browseStep_) return;
  browseStep_ = s;
  if (Events) Events->BrowseStepChanged(s);
}

std::string TMMSobject::StatusText() const {
  static const char* const kTcp[7] = {"нет соединения ", "подключение...", "соединение установлено", "", "",
                                      "ошибка подключения", "нет сокета"};
  static const char* const kCotp[4] = {"нет сетевого соединения", "запрос подключения...", "ошибка",
                                       "соединение установлено"};
  static const char* const kSes[5] = {"нет соединения транспортного уровня", "ожидание", "запрос подключения...",
                                      "отказ подключения", "сессия открыта"};
  static const char* const kPres[4] = {"нет соединения ", "запрос подключения...", "отказ подключения",
                                       "соединение установлено"};
  // One line per layer, separated by "\r". Each layer's state indexes its own table, and ACSE
  // shares the presentation captions.
  std::string s = std::string("TCP: ") + kTcp[State()];
  s += std::string("\rCOTP:") + kCotp[CotpState()];
  s += std::string("\rSES: ") + kSes[SessionState()];
  s += std::string("\rPRES:") + kPres[PresentationState()];
  s += std::string("\rACSE:") + kPres[AcseState()];
  s += std::string("\rMMS: ") + StateCaption(mmsState_);
  return s;
}

std::string TMMSobject::ServicesText() const {
  // Lists the services that the server's Initiate response announced, one per line;
  // HandleInitiateResponse fills serverServices_.
  std::string s;
  for (int i = 0; i < 85; ++i)
    if (serverServices_[i]) s += std::string(kServiceNames[i]) + "\n";
  return s;
}

std::string TMMSobject::CbbText() const {
  // Lists the conformance building blocks that the server announced, in the same way.
  std::string s;
  for (int i = 0; i < 11; ++i)
    if (serverCbb_[i]) s += std::string(kCbbNames[i]) + "\n";
  return s;
}

namespace {
std::size_t NodeMemory(const TMMSvar& n) {
  // Estimates the memory held by a node and its subtree: the node, its child pointer array and any
  // value container. Octet buffers longer than 15 bytes add their capacity; shorter ones are not
  // counted separately, the same rule NamesMemory uses for strings.
  std::size_t m = sizeof(TMMSvar) + n.Children.capacity() * sizeof(void*);
  if (n.Value) m += sizeof(TMMSDataContainer) + (n.Value->octets.size() > 15 ? n.Value->octets.capacity() : 0);
  for (const auto& c : n.Children) m += NodeMemory(*c);
  return m;
}
std::size_t NamesMemory(const std::vector<std::string>& v) {
  // Counts the vector's slots, plus the capacity and terminator of each string longer than 15
  // characters.
  std::size_t m = v.capacity() * sizeof(std::string);
  for (const auto& s : v)
    if (s.size() > 15) m += s.capacity() + 1;
  return m;
}
}  // namespace

std::size_t TMMSobject::ModelMemory() const {
  // Sums the tree, the name dictionary, each domain's name lists and each data set's member lists.
  std::size_t m = NodeMemory(*root_) + dict_.MemoryUsed();
  for (const auto& d : domains_) m += sizeof(d) + NamesMemory(d.VarNames) + NamesMemory(d.ListNames);
  for (const auto& ds : dataSets_) m += sizeof(TDataSet) + ds->Members.capacity() * sizeof(void*) + NamesMemory(ds->MemberNames);
  return m;
}

// ---- transport hooks ----

void TMMSobject::Receive(const std::uint8_t* data, std::size_t length) {
  // Each received block adds its length plus 66 to the byte counter. The block also refreshes
  // lastReceive_, which Tick compares with SilenceLimit.
  stats_.Add(TStatHolder::kBytesReceived, static_cast<std::int64_t>(length) + 66);
  lastReceive_ = Now();
  TACSEobject::Receive(data, length);
}

bool TMMSobject::Transmit(const std::uint8_t* data, std::size_t length) {
  // Only blocks the base layer accepted are counted, with the same 66 added as on receive.
  bool ok = TACSEobject::Transmit(data, length);
  if (ok) stats_.Add(TStatHolder::kBytesSent, static_cast<std::int64_t>(length) + 66);
  return ok;
}

void TMMSobject::ProtocolError(const char*) {
  // A structural error from a lower layer is counted and ends the connection at once; StreamError
  // does the same.
  stats_.Add(TStatHolder::kStructureErrors);
  DropConnection();
}

void TMMSobject::StreamError(int) {
  stats_.Add(TStatHolder::kStructureErrors);
  DropConnection();
}

void TMMSobject::ConnectionRefused(const char*) {
  // Only a refusal during initiation changes the MMS state. Tick then tears the transport down
  // once ReconnectInterval has passed.
  if (mmsState_ == kMmsInitiating) SetMMSState(kMmsError);
}

void TMMSobject::DropConnection() {
  // The state goes to idle first, then outstanding requests are freed unanswered and a pending
  // write or directory listing is forgotten. A running download ends as failed, which removes its
  // temporary file. The transport is disconnected only when it is connected or connecting.
  SetMMSState(kMmsIdle);
  ResetCotp();
  FreeOutstanding();
  writeOutstanding_ = false;
  directoryPending_ = false;
  if (download_.active) FinishDownload(false);
  if (State() == kConnected || State() == kConnecting) Disconnect(4);
}

void TMMSobject::Failure() {
  // Marks the failure without dropping the connection here; the next Tick sees kMmsFailure and
  // calls DropConnection.
  stats_.Add(TStatHolder::kStructureErrors);
  SetMMSState(kMmsFailure);
}

// ---- sending ----

bool TMMSobject::SendRequest(std::unique_ptr<TConfirmedServiceRequest> req, std::unique_ptr<TASNobject> service) {
  // Sends one confirmed request and keeps it in outstanding_ until TakeRequest matches its answer
  // by invoke id. Requests go out only while associated, and on any early return both objects are
  // destroyed.
  if (mmsState_ != kMmsAssociated) return false;
  // The next invoke id is taken only after encoding succeeds, so a request too large to encode
  // uses up no id.
  std::uint32_t id = invokeId_ + 1;
  TASNSequence pdu(kContext, 0);
  pdu.Add<TASNInteger>(kUniversal, id, 2);
  // The service tag is remembered so that HandleConfirmedError can tell which kind of request was
  // refused.
  req->Service = service->TagNumber;
  pdu.Add(std::move(service));
  enc_.BeginEncode();
  if (!pdu.Encode(enc_)) return false;  // too large to send: nothing went out
  invokeId_ = id;
  req->InvokeId = id;
  req->Sent = Now();
  // A failed send ends the connection, so no request is left waiting for an answer that cannot
  // come.
  if (!Send(enc_.Data(), enc_.EncodedLength())) {
    stats_.Add(TStatHolder::kSendErrors);
    DropConnection();
    return false;
  }
  stats_.Add(TStatHolder::kRequestsSent);
  outstanding_.push_back(std::move(req));
  stats_.Max(TStatHolder::kMaxQueue, static_cast<std::int64_t>(outstanding_.size()));
  return true;
}

std::unique_ptr<TConfirmedServiceRequest> TMMSobject::TakeRequest(std::uint32_t id) {
  // Searches by invoke id and removes the match from outstanding_, handing ownership to the
  // caller; an unknown id gives nullptr.
  for (auto it = outstanding_.begin(); it != outstanding_.end(); ++it)
    if ((*it)->InvokeId == id) {
      auto r = std::move(*it);
      outstanding_.erase(it);
      return r;
    }
  return nullptr;
}

bool TMMSobject::EncodeInitiateRequest(std::vector<std::uint8_t>& out) const {
  // Builds the Initiate request: the local PDU size, the two outstanding-call limits and the
  // nesting level, then a detail holding 1 and the proposed CBB and service bit strings. Returns
  // false when the request does not fit the 512-byte encoder.
  TASNSequence req(kContext, 8);
  req.Add<TASNInteger>(kContext, LocalDetailCalling, 0);
  req.Add<TASNInteger>(kContext, MaxServOutstandingCalling, 1);
  req.Add<TASNInteger>(kContext, MaxServOutstandingCalled, 2);
  req.Add<TASNInteger>(kContext, NestingLevel, 3);
  auto* detail = req.Add<TASNSequence>(kContext, 4);
  detail->Add<TASNInteger>(kContext, 1, 0);
  detail->Add(BitsOf(ProposedCBB, 1));
  detail->Add(BitsOf(ProposedServices, 2));
  TBerEncoder enc(512);
  if (!req.Encode(enc)) return false;
  out.assign(enc.Data(), enc.Data() + enc.EncodedLength());
  return true;
}

bool TMMSobject::SendInitiate() {
  std::vector<std::uint8_t> pdu;
  // Stamped before sending, so both the initiation timeout and the retry interval in Tick count
  // from this attempt, whether or not it went out.
  lastInitiate_ = Now();
  bool ok = EncodeInitiateRequest(pdu) && Send(pdu.data(), pdu.size());
  if (ok) {
    stats_.Add(TStatHolder::kRequestsSent);
    SetMMSState(kMmsInitiating);
  } else {
    stats_.Add(TStatHolder::kSendErrors);
    // A failed initiate leads Tick to drop the connection on its next run.
    SetMMSState(kMmsFailure);
  }
  return ok;
}

void TMMSobject::AddObjectName(TASNStructured& parent, const TMMSvar* v, std::int32_t tag) {
  // A tag of 0 or more wraps the name in a context element with that tag; a negative tag writes
  // the name straight into parent. VMD variables use the [0] vmd-specific form, and others a [1]
  // sequence of domain and item, e.g. {"LD1", "LLN0$ST$Mod"}.
  TASNStructured* into = &parent;
  if (tag >= 0) into = parent.Add<TASNStructured>(kContext, tag);
  const TMMSvar* dom = v->DomainNode();
  std::string item = v->FullName(dict_);
  if (!dom || dict_[dom->Name] == kVmdDomain) {
    into->Add<TASNVisibleString>(kContext, item, 0);
  } else {
    auto* ds = into->Add<TASNSequence>(kContext, 1);
    ds->Add<TASNVisibleString>(kUniversal, dict_[dom->Name], 26);
    ds->Add<TASNVisibleString>(kUniversal, item, 26);
  }
}

void TMMSobject::AddVariableList(TASNStructured& parent, const std::vector<TMMSvar*>& vars, std::int32_t tag) {
  // One SEQUENCE per variable, in the order of vars; answers come back in the same order.
  auto* list = parent.Add<TASNSequence>(kContext, tag);
  for (TMMSvar* v : vars) {
    auto* entry = list->Add<TASNSequence>(kUniversal, 16);
    const TMMSvar* elem = ArrayElementOf(v);
    if (!elem) {
      AddObjectName(*entry, v, 0);
      continue;
    }
    // A variable inside an array element has no name of its own on the server: the array's
    // name, then [5] alternate access to the element's index and the components below it.
    AddObjectName(*entry, elem->Parent, 0);
    // Example: v is LLN0$ST$arr$3$stVal and elem is the node "3". Then head is LLN0$ST$arr$3, rest
    // is "stVal" and index is 3. Deeper parts stay in one component string, such as "cVal$mag".
    const std::string full = v->FullName(dict_), head = elem->FullName(dict_);
    const std::string rest = full.size() > head.size() ? full.substr(head.size() + 1) : std::string();
    std::int64_t index = 0;
    // The index is read from the element node's name, which BuildType sets to its decimal
    // position; the cap keeps it within 32 bits.
    for (char ch : dict_[elem->Name])
      if (ch >= '0' && ch <= '9' && index < 0x7FFFFFFF) index = index * 10 + (ch - '0');
    auto* alt = entry->Add<TASNSequence>(kContext, 5);
    // A whole element is selected by its index alone; a part of an element by the index followed
    // by the component path.
    if (rest.empty()) {
      alt->Add<TASNUnsigned>(kContext, index, 2);
    } else {
      auto* sel = alt->Add<TASNSequence>(kContext, 0);
      sel->Add<TASNUnsigned>(kContext, index, 1);
      sel->Add<TASNSequence>(kUniversal, 16)->Add<TASNVisibleString>(kContext, rest, 1);
    }
  }
}

// ---- receiving ----

bool TMMSobject::DeliverTSDU(const std::uint8_t*& data, std::size_t& length) {
  // Each unit the ACSE layer delivers is one MMS PDU and is handled here; false is returned either
  // way.
  if (!TACSEobject::DeliverTSDU(data, length)) return false;
  HandlePdu(data, length);
  return false;
}

void TMMSobject::HandlePdu(const std::uint8_t* data, std::size_t length) {
  // Dispatches on the outer context tag. A header that cannot be read counts as a failure. Answers
  // are taken only in the state that expects them and ignored otherwise. The Initiate response
  // receives the whole PDU because its decoder reads its own header.
  TBerHeader h;
  if (!ParseHeader(data, length, h) || h.tagClass != kContext) {
    Failure();
    return;
  }
  const std::uint8_t* c = data + h.headerSize;
  switch (h.tag) {
    case 1:
      if (mmsState_ == kMmsAssociated) HandleConfirmedResponse(c, h.length);
      break;
    case 2:
      if (mmsState_ == kMmsAssociated) HandleConfirmedError(c, h.length);
      break;
    case 3:
      OnUnconfirmed(c, h.length);
      break;
    case 4:
      DropConnection();
      break;
    case 9:
      if (mmsState_ == kMmsInitiating) HandleInitiateResponse(data, length);
      break;
    case 10:
      if (mmsState_ == kMmsInitiating) SetMMSState(kMmsRefused);
      break;
    default:
      break;
  }
}

void TMMSobject::HandleInitiateResponse(const std::uint8_t* data, std::size_t length) {
  // Decodes into a template of the expected fields. A missing or malformed detail, CBB or service
  // string is counted as a structure error and sets kMmsError.
  TASNSequence resp(kContext, 9);
  auto* detailCalled = resp.Add<TASNInteger>(kContext, 0, 0);
  for (int t = 1; t < 4; ++t) resp.Add<TASNInteger>(kContext, 0, t);
  auto* detail = resp.Add<TASNSequence>(kContext, 4);
  detail->Add<TASNInteger>(kContext, 0, 0);
  auto* cbb = detail->Add<TASNBitString>(kContext, 0, nullptr, 1);
  auto* services = detail->Add<TASNBitString>(kContext, 0, nullptr, 2);
  std::size_t used = 0;
  if (!resp.Decode(data, length, used) || !detail->Valid || !cbb->Valid || !services->Valid) {
    stats_.Add(TStatHolder::kStructureErrors);
    SetMMSState(kMmsError);
    return;
  }
  BitsFrom(*cbb, serverCbb_);
  BitsFrom(*services, serverServices_);
  // The PDU size both sides accept: the smaller of the two proposals.
  maxPduSize_ = LocalDetailCalling > 0 ? LocalDetailCalling : 65000;
  // Example: LocalDetailCalling 0 with a server proposing 32000 gives 32000. A server value that
  // is not positive, or not smaller, keeps the local figure.
  if (detailCalled->Valid && detailCalled->Value() > 0 && detailCalled->Value() < maxPduSize_)
    maxPduSize_ = static_cast<std::int32_t>(detailCalled->Value());
  stats_.Add(TStatHolder::kResponses);
  stats_.Add(TStatHolder::kReconnects);
  associatedAt_ = Now();
  lastReceive_ = Now();
  lastStatus_ = Now();
  writeOutstanding_ = false;
  // A browse that was running is abandoned; a loaded model stays.
  if (browsing_) {
    browsing_ = false;
    stage_ = 0;
  }
  SetBrowseStep(0);
  // Data sets that must exist are marked absent until the server confirms them again on this
  // association.
  for (auto& ds : dataSets_)
    if (ds->MustExist) ds->Present = false;
  ResetReports();
  // The state is set last, so StateChanged observers see the association fully prepared.
  SetMMSState(kMmsAssociated);
}

void TMMSobject::HandleConfirmedResponse(const std::uint8_t* d, std::size_t n) {
  // Expects the invoke id as a universal INTEGER, then the service as a context tag below 85;
  // anything else is a failure. An answer whose id is no longer outstanding, such as one freed
  // when the connection went down, is dropped.
  TBerReader r(d, n);
  TBerHeader h, s;
  const std::uint8_t *hc, *sc;
  std::int64_t id = 0;
  if (!r.Next(h, hc) || h.tagClass != kUniversal || h.tag != 2 || !ReadInt(hc, h.length, id) || !r.Next(s, sc) ||
      s.tagClass != kContext || s.tag >= 85) {
    Failure();
    return;
  }
  auto req = TakeRequest(static_cast<std::uint32_t>(id));
  if (!req) return;  // nobody asked: ignored
  stats_.Add(TStatHolder::kResponses);
  bool ok = true;
  switch (s.tag) {
    case 0: {
      TBerReader st(sc, s.length);
      TBerHeader e;
      const std::uint8_t* ec;
      std::int64_t v;
      // Only the first integer of the status answer is kept.
      if (st.Next(e, ec) && ReadInt(ec, e.length, v)) serverStatus_ = v;
      break;
    }
    case 1: ok = OnGetNameList(*req, sc, s.length); break;
    case 4: ok = OnRead(*req, sc, s.length); break;
    case 5: ok = OnWrite(*req, sc, s.length); break;
    case 6: ok = OnGetVarAttributes(*req, sc, s.length); break;
    case 11:
      // A successful DefineDataSet answer means the server now holds the data set.
      if (req->DataSet) req->DataSet->Present = true;
      break;
    case 12: ok = OnGetNamedListAttributes(*req, sc, s.length); break;
    case 72: ok = OnFileOpen(*req, sc, s.length); break;
    case 73: ok = OnFileRead(*req, sc, s.length); break;
    case 74: break;  // file closed
    case 77: ok = OnFileDirectory(*req, sc, s.length); break;
    default: break;
  }
  // A malformed answer both fails the connection and ends any browse with kBrowseFailed.
  if (!ok) {
    Failure();
    if (browsing_) {
      browsing_ = false;
      SetBrowseStep(kBrowseFailed);
    }
  }
}

void TMMSobject::HandleConfirmedError(const std::uint8_t* d, std::size_t n) {
  // Reads [0] the invoke id and [2] the service error. The service error's first element wraps a
  // choice whose tag is the error class and whose value is the code. Other context elements are
  // skipped. An error without an outstanding id or without a class is treated as a failure.
  TBerReader r(d, n);
  TBerHeader h;
  const std::uint8_t* c;
  std::int64_t id = -1, errClass = -1, code = 0;
  while (r.Next(h, c)) {
    if (h.tagClass != kContext) continue;
    if (h.tag == 0) {
      if (!ReadInt(c, h.length, id)) id = -1;
    } else if (h.tag == 2) {
      TBerReader se(c, h.length);
      TBerHeader e;
      const std::uint8_t* ec;
      if (se.Next(e, ec) && e.tag == 0) {
        TBerReader alt(ec, e.length);
        TBerHeader a;
        const std::uint8_t* ac;
        if (alt.Next(a, ac) && a.tag <= 12 && ReadInt(ac, a.length, code)) errClass = a.tag;
      }
    }
  }
  std::unique_ptr<TConfirmedServiceRequest> req;
  if (r.Failed() || id < 0 || errClass < 0 || !(req = TakeRequest(static_cast<std::uint32_t>(id)))) {
    Failure();
    return;
  }
  stats_.Add(TStatHolder::kResponses);
  // A refused step of the browse marks its object done so the browse can go on.
  switch (req->Service) {
    case 1:
      // A refused name list marks its target as loaded with whatever pages arrived before, so the
      // browse moves on.
      if (req->NameListKind == kListDomains) domainsLoaded_ = true;
      if (req->NameListKind == kListDomainVars && req->DomainIndex >= 0 && req->DomainIndex < (int)domains_.size())
        domains_[req->DomainIndex].VarsLoaded = true;
      if (req->NameListKind == kListVmdLists) vmd_.ListsLoaded = true;
      if (req->NameListKind == kListDomainLists && req->DomainIndex >= 0 && req->DomainIndex < (int)domains_.size())
        domains_[req->DomainIndex].ListsLoaded = true;
      break;
    case 4:
      // A read refused as a whole (a response too large for the PDU size, say) is asked
      // again in halves; a single variable keeps the server's reason.
      if (req->Vars.size() > 1) {
        // Example: 5 variables are asked again as 2 and 3, and so on. A variable refused on its
        // own then gets the class and code.
        std::size_t half = req->Vars.size() / 2;
        std::vector<TMMSvar*> a(req->Vars.begin(), req->Vars.begin() + static_cast<long>(half)),
            b(req->Vars.begin() + static_cast<long>(half), req->Vars.end());
        ReadVariables(a);
        ReadVariables(b);
      } else {
        for (TMMSvar* v : req->Vars) {
          v->ReadErrorClass = static_cast<std::int8_t>(errClass);
          // The code is clamped into the range of the int16 field.
          v->ReadErrorCode = static_cast<std::int16_t>(std::clamp<std::int64_t>(code, -1, 32767));
        }
      }
      break;
    case 5:
      writeOutstanding_ = false;
      // Every variable of the refused write gets the same code, through NoteWriteResult and
      // through the event.
      for (TMMSvar* v : req->Vars) {
        NoteWriteResult(v, static_cast<int>(code));
        if (Events) Events->WriteResult(v, static_cast<int>(code));
      }
      break;
    case 11:
      NoteRefused(*req);
      break;
    case 12:
      // Marking the data set as read lets the browse move past it.
      if (req->DataSet) req->DataSet->Read = true;
      break;
    case 72:
    case 73:
      if (download_.active) FinishDownload(false);
      break;
    case 77:
      directoryPending_ = false;
      if (Events) Events->DirectoryComplete(false);
      break;
    default:
      break;
  }
  // A waiting browse step is cleared so that BrowseNext sends the next request.
  if (browsing_ && browseStep_ != 0 && browseStep_ != kBrowseFailed) SetBrowseStep(0);
}

// ---- tick ----

void TMMSobject::Tick(TTime now) {
  // Runs the lower layers first, then the reserve switch, the cleanup after a lost transport and
  // the work of the current MMS state.
  TACSEobject::Tick(now);
  // Failed connect: try the other server once per failed attempt.
  if (State() == kFailed && mmsState_ != kMmsOff && Reserve.IsSet() && switchedFor_ != LastAttempt()) {
    // switchedFor_ remembers which attempt was already handled, so each failed attempt toggles the
    // server exactly once.
    switchedFor_ = LastAttempt();
    active_ ^= 1;
    ApplyAddress();
    if (Events) Events->ActiveServerChanged(active_);
  }
  if (CotpState() != kCotpConnected) {
    // The connection went away under the association: what was waiting for an answer ends
    // now, as failed, instead of waiting for ever.
    if (mmsState_ == kMmsAssociated) {
      FreeOutstanding();
      writeOutstanding_ = false;
      if (directoryPending_) {
        directoryPending_ = false;
        if (Events) Events->DirectoryComplete(false);
      }
      if (download_.active) FinishDownload(false);
    }
    // kMmsOff stays off; every other state waits as idle for a new transport connection.
    if (mmsState_ != kMmsOff) SetMMSState(kMmsIdle);
    return;
  }
  const TServerAddress& a = active_ ? Reserve : Main;
  switch (mmsState_) {
    case kMmsIdle:
    case kMmsTimeout:
      // Initiates at once if none was ever sent (lastInitiate_ still default), otherwise after
      // more than ReconnectInterval whole seconds since the last attempt.
      if (lastInitiate_ == TTime{} || WholeSeconds(lastInitiate_, Now()) > a.ReconnectInterval) SendInitiate();
      break;
    case kMmsError:
    case kMmsRefused:
      // The upper layers refused on this transport connection; a new attempt needs a new one.
      if (WholeSeconds(lastInitiate_, Now()) > a.ReconnectInterval) {
        SetMMSState(kMmsIdle);
        ResetCotp();
        Disconnect(4);
      }
      break;
    case kMmsInitiating:
      if (WholeSeconds(lastInitiate_, Now()) > ConnectTimeout) SetMMSState(kMmsError);
      break;
    case kMmsOff:
      // DropConnection leaves the state idle, so kMmsOff is set again afterwards.
      if (State() == kConnected) DropConnection(), SetMMSState(kMmsOff);
      break;
    case kMmsFailure:
      DropConnection();
      break;
    case kMmsAssociated: {
      stats_.Set(TStatHolder::kUptime, WholeSeconds(associatedAt_, Now()));
      // A single request unanswered for more than ResponseTimeout seconds ends the connection; a
      // value of zero or less turns the check off.
      if (ResponseTimeout > 0)
        for (auto& r : outstanding_)
          if (WholeSeconds(r->Sent, Now()) > ResponseTimeout) {
            stats_.Add(TStatHolder::kTimeouts);
            DropConnection();
            return;
          }
      // Silence is measured in fractional seconds since the last received block.
      if (SilenceLimit > 0 && std::chrono::duration<double>(Now() - lastReceive_).count() > SilenceLimit) {
        stats_.Add(TStatHolder::kTimeouts);
        DropConnection();
        return;
      }
      if (browsing_) {
        // During a browse nothing else is sent, and BrowseNext runs only while no browse step is
        // waiting for an answer.
        if (browseStep_ == 0) BrowseNext();
        return;
      }
      if (reportStep_ != 11 && reportStep_ != 3) ReportTick();
      if (ReadGooseBlocks && gooseStep_ != 2) GooseTick();
      // A status request ([0] true) goes out after kStatusPeriod seconds, but only if the server
      // announced service 0 and no other request is waiting.
      if (serverServices_[0] && outstanding_.empty() && WholeSeconds(lastStatus_, Now()) > kStatusPeriod) {
        lastStatus_ = Now();
        auto req = std::make_unique<TConfirmedServiceRequest>();
        SendRequest(std::move(req), std::make_unique<TASNboolean>(kContext, true, 0));
      }
      break;
    }
    default:
      break;
  }
}

// ---- browse ----

bool TMMSobject::LoadModel() {
  // Starts a browse from scratch: outstanding requests are dropped, the domain and VMD lists are
  // cleared and every data set must be read again. Nothing is sent here; the next Tick calls
  // BrowseNext. False when not associated.
  if (mmsState_ != kMmsAssociated) return false;
  FreeOutstanding();
  writeOutstanding_ = false;
  loaded_ = false;
  domainsLoaded_ = false;
  domains_.clear();
  vmd_ = TMMSdomain{};
  vmd_.VarsLoaded = true;  // VMD-scope variables are not asked
  for (auto& ds : dataSets_) ds->Read = false;
  stage_ = kStageDomains;
  browsing_ = true;
  browseStep_ = 0;
  return true;
}

bool TMMSobject::SendGetNameList(int objectClass, int domainIndex, int kind, const std::string& continueAfter) {
  // Requests one page of names: [0] the object class, [1] the scope (a domain by name, or [0] NULL
  // for the VMD) and [2] the name to continue after. Callers pass class 9 with kListDomains, 0 for
  // domain variables and 2 for lists. Related keeps the continuation so that OnGetNameList can
  // spot a server repeating itself.
  auto body = std::make_unique<TASNSequence>(kContext, 1);
  body->Add<TASNStructured>(kContext, 0)->Add<TASNInteger>(kContext, objectClass, 0);
  auto* scope = body->Add<TASNStructured>(kContext, 1);
  // A domainIndex that is not negative must be a valid index into domains_.
  if (domainIndex >= 0)
    scope->Add<TASNVisibleString>(kContext, domains_[domainIndex].Name, 1);
  else
    scope->Add<TASNnull>(kContext, 0);
  if (!continueAfter.empty()) body->Add<TASNVisibleString>(kContext, continueAfter, 2);
  auto req = std::make_unique<TConfirmedServiceRequest>();
  req->NameListKind = kind;
  req->DomainIndex = domainIndex;
  req->Related = continueAfter;
  return SendRequest(std::move(req), std::move(body));
}

void TMMSobject::BrowseNext() {
  // Sends at most one browse request per call and records its step. The answer's handler sets the
  // step back to 0, and Tick then calls again. A stage with nothing left falls through to the
  // next, so one call can pass several stages.
  switch (stage_) {
    case kStageDomains:
      if (!domainsLoaded_) {
        // If the send fails, the step stays 0 and the same request is tried again on the next
        // Tick.
        if (SendGetNameList(9, -1, kListDomains, "")) SetBrowseStep(1);
        return;
      }
      stage_ = kStageVars;
      [[fallthrough]];
    case kStageVars:
      for (std::size_t i = 0; i < domains_.size(); ++i)
        if (!domains_[i].VarsLoaded) {
          if (SendGetNameList(0, static_cast<int>(i), kListDomainVars, "")) SetBrowseStep(3);
          return;
        }
      // With every domain's variable names in, the tree is rebuilt from those names. Outstanding
      // requests are freed first because their variable lists point into the tree.
      FreeOutstanding();
      RebuildTree();
      stage_ = kStageTypes;
      [[fallthrough]];
    case kStageTypes:
      // Types are asked per logical node of each real domain, one request per call.
      for (auto& dom : root_->Children) {
        if (dict_[dom->Name] == kVmdDomain) continue;
        for (auto& ln : dom->Children)
          if (ln->Type == kMmsNone && !ln->TypeTried) {
            // TypeTried is set before sending, so a node whose request fails or is refused is not
            // asked again.
            ln->TypeTried = true;
            if (GetVariableAttributes(ln.get())) SetBrowseStep(5);
            return;
          }
      }
      stage_ = kStageVmdLists;
      [[fallthrough]];
    case kStageVmdLists:
      if (!vmd_.ListsLoaded) {
        if (SendGetNameList(2, -1, kListVmdLists, "")) SetBrowseStep(6);
        return;
      }
      for (std::size_t i = 0; i < domains_.size(); ++i)
        if (!domains_[i].ListsLoaded) {
          if (SendGetNameList(2, static_cast<int>(i), kListDomainLists, "")) SetBrowseStep(7);
          return;
        }
      // Data sets are rebuilt from the collected list names once the VMD and every domain have
      // been listed.
      RebuildDataSets();
      stage_ = kStageDataSets;
      [[fallthrough]];
    case kStageDataSets:
      for (auto& ds : dataSets_)
        if (!ds->Read && (ds->Present || !ds->MustExist)) {
          ds->Read = true;  // asked once; the answer fills it
          if (GetDataSetMembers(ds.get())) SetBrowseStep(4);
          return;
        }
      // Control blocks are found in the tree under the RP and BR functional constraints, then
      // under GO, and each is read once in turn.
      rcbs_.clear();
      CollectControlBlocks("RP", rcbs_);
      CollectControlBlocks("BR", rcbs_);
      rcbNext_ = 0;
      stage_ = kStageRcbs;
      [[fallthrough]];
    case kStageRcbs:
      if (rcbNext_ < rcbs_.size()) {
        // rcbNext_ advances before the send, so a block whose read does not go out is not tried
        // again.
        if (ReadOne(rcbs_[rcbNext_++])) SetBrowseStep(9);
        return;
      }
      gocbs_.clear();
      CollectControlBlocks("GO", gocbs_);
      gocbNext_ = 0;
      stage_ = kStageGocbs;
      [[fallthrough]];
    case kStageGocbs:
      if (gocbNext_ < gocbs_.size()) {
        if (ReadOne(gocbs_[gocbNext_++])) SetBrowseStep(10);
        return;
      }
      // The browse is complete: the model counts as loaded, the GOOSE list is built from what was
      // read and ModelLoaded fires.
      browsing_ = false;
      loaded_ = true;
      stage_ = 0;
      BuildGooseList();
      SetBrowseStep(0);
      if (Events) Events->ModelLoaded();
      return;
    default:
      browsing_ = false;
      return;
  }
}

void TMMSobject::ForgetNodes(const TMMSvar* subtree) {
  // Removes every pointer into the subtree from data set members, outstanding requests, control
  // block lists, report state and pending writes. It must run before those nodes are freed, as
  // BuildType does.
  for (auto& ds : dataSets_)
    ds->Members.erase(std::remove_if(ds->Members.begin(), ds->Members.end(),
                                     [&](TMMSvar* m) { return m->IsUnder(subtree); }),
                      ds->Members.end());
  for (auto& r : outstanding_)
    r->Vars.erase(std::remove_if(r->Vars.begin(), r->Vars.end(), [&](TMMSvar* m) { return m->IsUnder(subtree); }),
                  r->Vars.end());
  auto drop = [&](std::vector<TMMSvar*>& l) {
    l.erase(std::remove_if(l.begin(), l.end(), [&](TMMSvar* m) { return m->IsUnder(subtree); }), l.end());
  };
  drop(rcbs_);
  drop(gocbs_);
  ForgetReportNodes(subtree);
  writeList_.erase(std::remove_if(writeList_.begin(), writeList_.end(),
                                  [&](const auto& w) { return w.first->IsUnder(subtree); }),
                   writeList_.end());
}

namespace {
// The functional constraint of a node is its own name when it sits directly under a logical
// node and has two letters; below that it is inherited.
void InitNode(TMMSvar& n, const TStrDictionary& dict) {
  TMMSvar* p = n.Parent;
  // Example: in LLN0$ST$Mod, "ST" sits under the logical node LLN0 and takes FC "ST"; "Mod" and
  // everything below it inherit that FC. A logical node itself, directly under a domain, gets none
  // here.
  if (p && p->Parent && p->Parent->Domain) {
    const std::string& s = dict[n.Name];
    if (s.size() == 2) {
      n.FC[0] = s[0];
      n.FC[1] = s[1];
    }
  } else if (p && !p->Domain) {
    n.FC[0] = p->FC[0];
    n.FC[1] = p->FC[1];
  }
}
}  // namespace

void TMMSobject::RebuildTree() {
  // Replaces the whole tree with one built from the collected variable names. Every list that
  // points at nodes is emptied first, so nothing refers to the freed tree.
  DropModelRefs();
  for (auto& ds : dataSets_) ds->Members.clear();
  rcbs_.clear();
  gocbs_.clear();
  writeList_.clear();
  root_->Children.clear();
  // The count includes the root and is checked against kMaxModelNodes as nodes are added.
  nodeCount_ = 1;
  auto addDomain = [&](const TMMSdomain& d) {
    TMMSvar* dom = root_->AddChild(dict_.Add(d.Name));
    dom->Domain = true;
    ++nodeCount_;
    for (const std::string& name : d.VarNames) {
      TMMSvar* at = dom;
      std::size_t i = 0;
      // Splits a name at each "$" and descends, creating missing nodes, so "LLN0$ST$Mod" gives
      // LLN0, then ST under it, then Mod. An empty part (from a doubled or trailing "$") or a part
      // over 64 characters ends that name where it is.
      while (i <= name.size()) {
        std::size_t j = name.find('$', i);
        if (j == std::string::npos) j = name.size();
        std::string_view part(name.data() + i, j - i);
        if (part.empty() || part.size() > 64) break;
        // A part that is not in the dictionary cannot be a child yet, so the child lookup is
        // skipped.
        std::int64_t idx = dict_.Find(part);
        TMMSvar* next = idx >= 0 ? at->FindChild(static_cast<std::uint32_t>(idx)) : nullptr;
        if (!next) {
          // At the node limit, the rest of this domain's names are dropped.
          if (nodeCount_ >= kMaxModelNodes) return;
          next = at->AddChild(dict_.Add(part));
          InitNode(*next, dict_);
          ++nodeCount_;
        }
        at = next;
        i = j + 1;
      }
    }
    // The VMD pseudo-domain is added first and removed again if no variables went into it.
    if (d.Name == kVmdDomain && dom->Children.empty()) {
      root_->Children.pop_back();
      --nodeCount_;
    }
  };
  TMMSdomain vmdPseudo = vmd_;
  vmdPseudo.Name = kVmdDomain;
  addDomain(vmdPseudo);
  for (const auto& d : domains_) addDomain(d);
}

void TMMSobject::RebuildDataSets() {
  // Drops data sets the server alone supplied and keeps those that must exist. It then adds, or
  // marks present, every list name the server reported; VMD lists get an empty domain, and
  // matching is by name and domain.
  DropModelRefs();
  dataSets_.erase(std::remove_if(dataSets_.begin(), dataSets_.end(), [](const auto& d) { return !d->MustExist; }),
                  dataSets_.end());
  auto add = [&](const std::string& domain, const std::string& name) {
    for (auto& d : dataSets_)
      if (d->Name == name && d->Domain == domain) {
        d->Present = true;
        return;
      }
    auto ds = std::make_unique<TDataSet>();
    ds->Name = name;
    ds->Domain = domain;
    ds->Present = true;
    dataSets_.push_back(std::move(ds));
  };
  for (const auto& n : vmd_.ListNames) add("", n);
  for (const auto& d : domains_)
    for (const auto& n : d.ListNames) add(d.Name, n);
}

void TMMSobject::CollectControlBlocks(const char* fc, std::vector<TMMSvar*>& out) {
  // Looks three levels down: domain, logical node, functional constraint. Each child of an FC node
  // named fc is a control block, appended in tree order.
  for (auto& dom : root_->Children)
    for (auto& ln : dom->Children)
      for (auto& f : ln->Children)
        if (dict_[f->Name] == fc)
          for (auto& cb : f->Children) out.push_back(cb.get());
}

// ---- services ----

bool TMMSobject::ReadOne(TMMSvar* v) { return ReadVariables({v}); }

bool TMMSobject::ReadVariables(const std::vector<TMMSvar*>& vars) {
  // Sends a Read whose [1] element lists vars; OnRead matches the answers to vars by position.
  if (mmsState_ != kMmsAssociated || vars.empty()) return false;
  auto body = std::make_unique<TASNSequence>(kContext, 4);
  AddVariableList(*body->Add<TASNStructured>(kContext, 1), vars, 0);
  // A request the server could not take in one PDU goes as two halves (and so on).
  if (vars.size() > 1) {
    enc_.BeginEncode();
    // The request is encoded once to measure it. With 16 bytes of margin over maxPduSize_, a
    // request that is too large is split, e.g. 100 variables as 50 and 50, and a single variable
    // always goes as it is. The second half is sent only if the first one was.
    if (!body->Encode(enc_) || enc_.EncodedLength() + 16 > static_cast<std::size_t>(maxPduSize_)) {
      std::size_t half = vars.size() / 2;
      std::vector<TMMSvar*> a(vars.begin(), vars.begin() + static_cast<long>(half)),
          b(vars.begin() + static_cast<long>(half), vars.end());
      return ReadVariables(a) && ReadVariables(b);
    }
  }
  // Error fields are cleared so that a later answer or refusal fills them fresh.
  for (TMMSvar* v : vars) {
    v->ReadErrorClass = -1;
    v->ReadErrorCode = 0;
  }
  auto req = std::make_unique<TConfirmedServiceRequest>();
  req->Vars = vars;
  return SendRequest(std::move(req), std::move(body));
}

bool TMMSobject::OnRead(TConfirmedServiceRequest& req, const std::uint8_t* d, std::size_t n) {
  // Decodes every [1] list of access results into fifo_, a flat sequence in which each result
  // spans fifo_[pos].span entries, and hands the results to the variables in request order. Fewer
  // results than variables leave the rest untouched. A missing list or a decoding error counts as
  // a failure.
  TBerReader r(d, n);
  TBerHeader h;
  const std::uint8_t* c;
  bool found = false;
  fifo_.clear();
  while (r.Next(h, c))
    if (h.tagClass == kContext && h.tag == 1) {
      if (!DecodeMmsData(c, h.length, fifo_, TimeShiftHours)) return false;
      found = true;
    }
  if (r.Failed() || !found) return false;
  std::size_t pos = 0;
  for (TMMSvar* v : req.Vars) {
    if (pos >= fifo_.size()) break;
    if (fifo_[pos].kind == 0) {
      // The server's reason for this variable (DataAccessError).
      v->ReadErrorClass = kDataAccessErrorClass;
      v->ReadErrorCode = static_cast<std::int16_t>(std::clamp<std::int64_t>(fifo_[pos].integer, -1, 32767));
    }
    if (MatchValue(*v, fifo_, pos) && Events) Events->VariableUpdated(v);
    pos += fifo_[pos].span;  // a failed or mismatched result does not shift the ones after it
  }
  // During the browse, control block reads wait on steps 9 and 10; clearing the step lets
  // BrowseNext go on.
  if (browsing_ && (browseStep_ == 9 || browseStep_ == 10)) SetBrowseStep(0);
  if (Events) Events->Trace("READ");
  return true;
}

// Starts a new batch. The AddWrite functions append a variable with its encoded value, and
// SendWrite sends the whole batch as one Write.
void TMMSobject::BeginWrite() { writeList_.clear(); }

void TMMSobject::AddWriteInteger(TMMSvar* v, std::int64_t x) {
  writeList_.emplace_back(v, std::make_unique<TASNInteger>(kContext, x, 5));
}
void TMMSobject::AddWriteBoolean(TMMSvar* v, bool x) {
  writeList_.emplace_back(v, std::make_unique<TASNboolean>(kContext, x, 3));
}
void TMMSobject::AddWriteBitString(TMMSvar* v, int bits, const std::uint8_t* octets) {
  writeList_.emplace_back(v, std::make_unique<TASNBitString>(kContext, bits, octets, 4));
}
void TMMSobject::AddWriteUnsigned(TMMSvar* v, std::uint64_t x) {
  writeList_.emplace_back(v, std::make_unique<TASNUnsigned>(kContext, static_cast<std::int64_t>(x), 6));
}
void TMMSobject::AddWriteVisibleString(TMMSvar* v, std::string_view s) {
  writeList_.emplace_back(v, std::make_unique<TASNVisibleString>(kContext, s, 10));
}
void TMMSobject::AddWriteMmsString(TMMSvar* v, std::string_view utf8) {
  // An MMS string (Unicode, UTF-8 on the wire) has its own tag; servers refuse it as a
  // visible string.
  writeList_.emplace_back(v, std::make_unique<TASNVisibleString>(kContext, utf8, 16));
}
void TMMSobject::AddWriteOctetString(TMMSvar* v, const std::uint8_t* d, std::size_t n) {
  writeList_.emplace_back(v, std::make_unique<TASNOctetString>(kContext, n, d, 9));
}
void TMMSobject::AddWriteFloat(TMMSvar* v, double x) {
  // A node known to be 32 bits wide gets a single-precision value: servers refuse a value
  // whose format differs from the attribute's.
  std::uint8_t b[9];
  std::size_t n;
  if (v && v->Type == kMmsFloat && v->Size == 32) {
    float f = static_cast<float>(x);
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    // Floating-point data is an octet string: the exponent width (8 for single precision, 11 for
    // double), then the value's bits, most significant first. Example: 1.0 as single precision
    // gives 08 3F 80 00 00.
    b[0] = 8;
    for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<std::uint8_t>(u >> (24 - 8 * i));
    n = 5;
  } else {
    std::uint64_t u;
    std::memcpy(&u, &x, 8);
    b[0] = 11;
    for (int i = 0; i < 8; ++i) b[1 + i] = static_cast<std::uint8_t>(u >> (56 - 8 * i));
    n = 9;
  }
  writeList_.emplace_back(v, std::make_unique<TASNOctetString>(kContext, n, b, 7));
}

bool TMMSobject::AddWriteText(TMMSvar* v, std::string_view text) {
  // Parses the text for the variable's type, as set by BuildType, and queues the value; false
  // queues nothing. Types not handled below, such as structures, are refused.
  std::string t(text);
  char* end = nullptr;
  // errno is cleared so that strtoll and strtoull can report an out-of-range number through it.
  errno = 0;
  switch (v->Type) {
    case kMmsBoolean:
      if (t == "true" || t == "1") AddWriteBoolean(v, true);
      else if (t == "false" || t == "0") AddWriteBoolean(v, false);
      else return false;
      return true;
    case kMmsInteger: {
      long long x = std::strtoll(t.c_str(), &end, 10);
      if (t.empty() || *end || errno) return false;
      AddWriteInteger(v, x);
      return true;
    }
    case kMmsUnsigned: {
      // A leading "-" is refused here because strtoull would accept it and wrap the value.
      if (t.empty() || t[0] == '-') return false;
      unsigned long long x = std::strtoull(t.c_str(), &end, 10);
      if (*end || errno) return false;
      AddWriteUnsigned(v, x);
      return true;
    }
    case kMmsFloat: {
      double x = std::strtod(t.c_str(), &end);
      if (t.empty() || *end || !std::isfinite(x)) return false;
      AddWriteFloat(v, x);
      return true;
    }
    case kMmsVisibleString:
      AddWriteVisibleString(v, t);
      return true;
    case kMmsString:
      AddWriteMmsString(v, t);
      return true;
    case kMmsBitString:
    case kMmsBooleanArray: {
      // Bits are given as "0" and "1" characters, at most 4096 of them; "101" becomes 3 bits in
      // the single octet A0.
      if (t.empty() || t.size() > 4096 || t.find_first_not_of("01") != std::string::npos) return false;
      std::vector<std::uint8_t> o((t.size() + 7) / 8, 0);
      for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i] == '1') o[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
      AddWriteBitString(v, static_cast<int>(t.size()), o.data());
      return true;
    }
    case kMmsOctetString: {
      std::vector<std::uint8_t> o;
      std::string hex;
      // Spaces between hex digits are dropped, so "0A FF" gives two octets. An odd digit count is
      // refused, and an empty text queues an empty octet string.
      for (char ch : t)
        if (ch != ' ') hex += ch;
      if (hex.size() % 2) return false;
      for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned x;
        // Both characters are checked with isxdigit because %2x alone would also read a signed
        // pair such as "-1".
        if (std::sscanf(hex.c_str() + i, "%2x", &x) != 1 || !std::isxdigit((unsigned char)hex[i]) ||
            !std::isxdigit((unsigned char)hex[i + 1]))
          return false;
        o.push_back(static_cast<std::uint8_t>(x));
      }
      AddWriteOctetString(v, o.data(), o.size());
      return true;
    }
    default:
      return false;
  }
}

bool TMMSobject::SendWrite() {
  // Only one Write may be outstanding. The variable list and the data list are built in the same
  // order from writeList_, whose values are moved out. The batch is emptied before sending, so
  // after a failed send it has to be queued again.
  if (mmsState_ != kMmsAssociated || writeList_.empty() || writeOutstanding_) return false;
  std::vector<TMMSvar*> vars;
  auto body = std::make_unique<TASNSequence>(kContext, 5);
  for (auto& w : writeList_) vars.push_back(w.first);
  AddVariableList(*body, vars, 0);
  auto* data = body->Add<TASNSequence>(kContext, 0);
  for (auto& w : writeList_) data->Add(std::move(w.second));
  writeList_.clear();
  auto req = std::make_unique<TConfirmedServiceRequest>();
  req->Vars = vars;
  if (!SendRequest(std::move(req), std::move(body))) return false;
  writeOutstanding_ = true;
  return true;
}

bool TMMSobject::OnWrite(TConfirmedServiceRequest& req, const std::uint8_t* d, std::size_t n) {
  // Matches results to the written variables by position: [0] carries a failure code (-1 when it
  // cannot be read) and [1] is a success, reported as 255. Any other element counts as a failure.
  writeOutstanding_ = false;
  TBerReader r(d, n);
  TBerHeader h;
  const std::uint8_t* c;
  std::size_t i = 0;
  while (r.Next(h, c)) {
    int code = 255;
    if (h.tagClass == kContext && h.tag == 0) {
      std::int64_t v;
      code = ReadInt(c, h.length, v) ? static_cast<int>(v) : -1;
    } else if (!(h.tagClass == kContext && h.tag == 1)) {
      return false;
    }
    if (i < req.Vars.size()) NoteWriteResult(req.Vars[i], code);
    if (i < req.Vars.size() && Events) Events->WriteResult(req.Vars[i], code);
    ++i;
  }
  return !r.Failed();
}

bool TMMSobject::GetVariableAttributes(TMMSvar* v) {
  // Asks the server for the type of one node; OnGetVarAttributes builds the subtree from the
  // answer. The root and domain nodes have no variable name and are refused.
  if (mmsState_ != kMmsAssociated || !v || v->Domain || !v->Parent) return false;
  auto body = std::make_unique<TASNStructured>(kContext, 6);
  AddObjectName(*body, v, 0);
  auto req = std::make_unique<TConfirmedServiceRequest>();
  req->Vars = {v};
  return SendRequest(std::move(req), std::move(body));
}

bool TMMSobject::BuildType(TMMSvar& node, const std::uint8_t* typeSpec, std::size_t length, int depth) {
  TBerHeader h;
  // Type becomes the description's context tag when it is 1..17, otherwise 0. Size is then set,
  // and arrays and structures get children, recursing no deeper than kMaxBerDepth. Node counts are
  // kept in nodeCount_, under the kMaxModelNodes limit.
  if (depth > kMaxBerDepth || !ParseHeader(typeSpec, length, h) || h.tagClass != kContext) return false;
  const std::uint8_t* c = typeSpec + h.headerSize;
  node.Size = 0;
  node.Type = static_cast<std::uint8_t>(h.tag >= 1 && h.tag <= 17 ? h.tag : 0);
  switch (h.tag) {
    case 1: {  // array { [0] packed, [1] numberOfElements, [2] elementType }
      TBerReader r(c, h.length);
      TBerHeader e;
      const std::uint8_t* ec;
      std::int64_t count = 0;
      const std::uint8_t* elem = nullptr;
      std::size_t elemLen = 0;
      while (r.Next(e, ec)) {
        // numberOfElements [1] and the element type [2] may come in either order; [0] is ignored.
        if (e.tag == 1 && !ReadInt(ec, e.length, count)) return false;
        if (e.tag == 2) {
          elem = ec;
          elemLen = e.length;
        }
      }
      if (r.Failed() || !elem || count < 0) return false;
      // Old children are forgotten and uncounted before they are freed, so no list keeps a pointer
      // to them.
      for (auto& old : node.Children) ForgetNodes(old.get()), nodeCount_ -= old->CountNodes();
      node.Children.clear();
      node.Size = static_cast<std::int32_t>(count);
      // Size keeps the server's element count, but at most kMaxArrayElements children are made,
      // named "0", "1" and so on, all built from the same element type.
      std::int64_t make = std::min<std::int64_t>(count, kMaxArrayElements);
      for (std::int64_t i = 0; i < make && nodeCount_ < kMaxModelNodes; ++i) {
        TMMSvar* ch = node.AddChild(dict_.Add(std::to_string(i)));
        InitNode(*ch, dict_);
        ++nodeCount_;
        if (!BuildType(*ch, elem, elemLen, depth + 1)) return false;
      }
      return true;
    }
    case 2: {  // structure { [0] packed, [1] components SEQUENCE OF { [0] name, [1] type } }
      TBerReader r(c, h.length);
      TBerHeader e;
      const std::uint8_t* ec;
      // Old children are set aside and taken back by name, so a node that survives a new type
      // keeps its address and the lists pointing at it stay valid.
      TMMSvarList old;
      old.swap(node.Children);
      bool ok = true;
      while (ok && r.Next(e, ec)) {
        if (e.tag != 1) continue;
        TBerReader comps(ec, e.length);
        TBerHeader comp;
        const std::uint8_t* cc;
        while (ok && comps.Next(comp, cc)) {
          TBerReader f(cc, comp.length);
          TBerHeader fh;
          const std::uint8_t* fc;
          std::string name;
          const std::uint8_t* type = nullptr;
          std::size_t typeLen = 0;
          while (f.Next(fh, fc)) {
            if (fh.tag == 0) name = Text(fc, fh.length);
            if (fh.tag == 1) type = fc, typeLen = fh.length;
          }
          // A component without a type, or with an empty or over-long name, ends the structure as
          // a failure.
          if (f.Failed() || !type || name.empty() || name.size() > 64) {
            ok = false;
            break;
          }
          std::uint32_t idx = dict_.Add(name);
          std::unique_ptr<TMMSvar> child;
          for (auto& o : old)
            if (o && o->Name == idx) {
              child = std::move(o);
              break;
            }
          if (!child) {
            if (nodeCount_ >= kMaxModelNodes) {
              ok = false;
              break;
            }
            child = std::make_unique<TMMSvar>(idx, &node);
            ++nodeCount_;
          }
          node.Children.push_back(std::move(child));
          TMMSvar& ch = *node.Children.back();
          InitNode(ch, dict_);
          ok = BuildType(ch, type, typeLen, depth + 1);
        }
        if (comps.Failed()) ok = false;
      }
      if (r.Failed()) ok = false;
      // Children the new type no longer has are forgotten and uncounted, after a failure as well.
      for (auto& o : old)
        if (o) {
          ForgetNodes(o.get());
          nodeCount_ -= o->CountNodes();
        }
      return ok;
    }
    case 7: {  // floating point { format width, exponent width }
      TBerReader r(c, h.length);
      TBerHeader e;
      const std::uint8_t* ec;
      std::int64_t w = 0;
      // The format width comes first; AddWriteFloat sends single precision when it is 32.
      if (r.Next(e, ec) && ReadInt(ec, e.length, w)) node.Size = static_cast<std::int32_t>(w);
      return true;
    }
    case 4: case 5: case 6: case 9: case 10: case 13: case 16: {
      std::int64_t s = 0;
      // The size is stored as a magnitude, so a negative value gives a positive Size.
      if (h.length && ReadInt(c, h.length, s)) node.Size = static_cast<std::int32_t>(s < 0 ? -s : s);
      return true;
    }
    default:
      return true;
  }
}

bool TMMSobject::OnGetVarAttributes(TConfirmedServiceRequest& req, const std::uint8_t* d, std::size_t n) {
  // Applies the [2] type description to the one node the request asked about; an answer without it
  // counts as a failure.
  TBerReader r(d, n);
  TBerHeader h;
  const std::uint8_t* c;
  bool ok = false;
  while (r.Next(h, c))
    if (h.tagClass == kContext && h.tag == 2 && !req.Vars.empty()) ok = BuildType(*req.Vars[0], c, h.length, 0);
  if (browsing_ && browseStep_ == 5 && ok) SetBrowseStep(0);
  return ok && !r.Failed();
}

bool TMMSobject::OnGetNameList(TConfirmedServiceRequest& req, const std::uint8_t* d, std::size_t n) {
  // Reads [0] the identifier list, skipping names over 255 bytes, and [1] moreFollows. moreFollows
  // counts as true when absent; when present, it is true only as a single non-zero octet.
  TBerReader r(d, n);
  TBerHeader h;
  const std::uint8_t* c;
  std::vector<std::string> names;
  bool more = true, haveList = false;
  while (r.Next(h, c)) {
    if (h.tagClass != kContext) continue;
    if (h.tag == 0) {
      haveList = true;
      TBerReader l(c, h.length);
      TBerHeader e;
      const std::uint8_t* ec;
      while (l.Next(e, ec))
        if (e.length <= 255) names.push_back(Text(ec, e.length));
      if (l.Failed()) return false;
    } else if (h.tag == 1) {
      more = h.length == 1 && c[0] != 0;
    }
  }
  if (r.Failed() || !haveList) return false;
  std::vector<std::string>* list = nullptr;
  TMMSdomain* dom = nullptr;
  // The page goes to the list for the request's kind, and domain names become new entries in
  // domains_. A domain index outside domains_ drops the page.
  switch (req.NameListKind) {
    case kListDomains: list = nullptr; break;
    case kListDomainVars:
    case kListDomainLists:
      if (req.DomainIndex < 0 || req.DomainIndex >= (int)domains_.size()) return true;
      dom = &domains_[req.DomainIndex];
      list = req.NameListKind == kListDomainVars ? &dom->VarNames : &dom->ListNames;
      break;
    case kListVmdLists: list = &vmd_.ListNames; break;
    default: return true;
  }
  std::size_t have = list ? list->size() : domains_.size();
  for (auto& nm : names) {
    // kMaxNames caps each list, counting what earlier pages stored.
    if (have++ >= kMaxNames) break;
    if (list)
      list->push_back(nm);
    else {
      TMMSdomain nd;
      nd.Name = nm;
      domains_.push_back(std::move(nd));
    }
  }
  // Absent moreFollows means more; an empty page or a repeated continuation ends the list, so
  // a server cannot keep the client asking forever.
  if (more && !names.empty() && names.back() != req.Related && have < kMaxNames) {
    int objectClass = req.NameListKind == kListDomains ? 9 : (req.NameListKind == (int)kListDomainVars ? 0 : 2);
    // The next page starts after the last name received. Whether it goes out does not change the
    // result, and the browse step stays set until the last page.
    return SendGetNameList(objectClass, req.DomainIndex, req.NameListKind, names.back()) || true;
  }
  switch (req.NameListKind) {
    case kListDomains: domainsLoaded_ = true; break;
    case kListDomainVars: dom->VarsLoaded = true; break;
    case kListDomainLists: dom->ListsLoaded = true; break;
    case kListVmdLists: vmd_.ListsLoaded = true; break;
  }
  if (browsing_) SetBrowseStep(0);
  return true;
}

TMMSvar* TMMSobject::ResolveName(std::string_view domain, std::string_view item) {
  // Finds a node by domain and "$"-separated item, e.g. ("LD1", "LLN0$ST$Mod"); an empty domain
  // means the VMD pseudo-domain. Any part missing from the dictionary or the tree gives nullptr.
  TMMSvar* at = nullptr;
  std::string_view dname = domain.empty() ? std::string_view(kVmdDomain) : domain;
  std::int64_t di = dict_.Find(dname);
  if (di < 0) return nullptr;
  at = root_->FindChild(static_cast<std::uint32_t>(di));
  std::size_t i = 0;
  while (at && i <= item.size()) {
    std::size_t j = item.find('$', i);
    if (j == std::string_view::npos) j = item.size();
    std::int64_t idx = dict_.Find(item.substr(i, j - i));
    at = idx >= 0 ? at->FindChild(static_cast<std::uint32_t>(idx)) : nullptr;
    i = j + 1;
  }
  return at;
}

TMMSvar* TMMSobject::FindVariable(std::string_view ref) {
  // A reference has the form "domain/item"; without a "/", the item is looked up in the VMD
  // pseudo-domain.
  std::size_t slash = ref.find('/');
  if (slash == std::string_view::npos) return ResolveName("", ref);
  return ResolveName(ref.substr(0, slash), ref.substr(slash + 1));
}

TDataSet* TMMSobject::FindDataSet(std::string_view ref) {
  // Accepts a bare name or "domain/name"; the first data set that matches is returned.
  for (auto& d : dataSets_)
    if (d->Name == ref || d->Domain + "/" + d->Name == ref) return d.get();
  return nullptr;
}

std::string TMMSobject::Reference(const TMMSvar* v) const {
  // Builds the form FindVariable reads back: "domain/item", or the item alone for VMD variables.
  const TMMSvar* dom = v->DomainNode();
  std::string s = v->FullName(dict_);
  if (dom && dict_[dom->Name] != kVmdDomain) s = dict_[dom->Name] + "/" + s;
  return s;
}

bool TMMSobject::GetDataSetMembers(TDataSet* ds) {
  // A data set with no domain, or in the VMD pseudo-domain, is named in the vmd-specific form.
  if (mmsState_ != kMmsAssociated || !ds) return false;
  auto body = std::make_unique<TASNStructured>(kContext, 12);
  if (!ds->Domain.empty() && ds->Domain != kVmdDomain) {
    auto* dn = body->Add<TASNSequence>(kContext, 1);
    dn->Add<TASNVisibleString>(kUniversal, ds->Domain, 26);
    dn->Add<TASNVisibleString>(kUniversal, ds->Name, 26);
  } else {
    body->Add<TASNVisibleString>(kContext, ds->Name, 0);
  }
  auto req = std::make_unique<TConfirmedServiceRequest>();
  req->DataSet = ds;
  return SendRequest(std::move(req), std::move(body));
}

bool TMMSobject::OnGetNamedListAttributes(TConfirmedServiceRequest& req, const std::uint8_t* d, std::size_t n) {
  // Each member is a variable specification: [0] its ObjectName, optionally followed by [5]
  // alternate access that extends the item, e.g. "$3$stVal". Members that cannot be parsed are
  // skipped. Names are kept as "domain/item", without duplicates and up to kMaxNames; only names
  // found in the tree enter Members, so the two lists can differ in length.
  TBerReader r(d, n);
  TBerHeader h;
  const std::uint8_t* c;
  bool haveList = false;
  TDataSet* ds = req.DataSet;
  while (r.Next(h, c)) {
    if (h.tagClass != kContext || h.tag != 1) continue;
    haveList = true;
    TBerReader l(c, h.length);
    TBerHeader e;
    const std::uint8_t* ec;
    while (l.Next(e, ec)) {  // SEQUENCE { [0] name { ObjectName }, [5] alternate access }
      TBerReader vs(ec, e.length);
      TBerHeader f;
      const std::uint8_t* fc;
      if (!vs.Next(f, fc) || f.tag != 0) continue;
      TBerReader on(fc, f.length);
      TBerHeader g;
      const std::uint8_t* gc;
      std::string dom, item;
      if (!on.Next(g, gc) || !ParseObjectName(g, gc, dom, item)) continue;
      // A member that is an array element (or a part of one) names it by alternate access.
      if (vs.Next(f, fc) && f.tagClass == kContext && f.tag == 5 && !AlternateAccessPath(fc, f.length, item, 0)) continue;
      if (!ds) continue;
      std::string ref = (dom.empty() ? std::string() : dom + "/") + item;
      if (std::find(ds->MemberNames.begin(), ds->MemberNames.end(), ref) == ds->MemberNames.end()) {
        if (ds->MemberNames.size() >= kMaxNames) break;
        ds->MemberNames.push_back(ref);
        if (TMMSvar* v = ResolveName(dom, item)) ds->Members.push_back(v);
      }
    }
    if (l.Failed()) return false;
  }
  if (r.Failed() || !haveList) return false;
  if (ds) ds->Read = true;
  if (browsing_ && browseStep_ == 4) SetBrowseStep(0);
  return true;
}

bool TMMSobject::DefineDataSet(TDataSet* ds) {
  // Defines the data set on the server from its resolved members, under the [2] name form. An
  // answer marks it present, and a refusal goes to NoteRefused.
  if (mmsState_ != kMmsAssociated || !ds || ds->Members.empty()) return false;
  auto body = std::make_unique<TASNSequence>(kContext, 11);
  body->Add<TASNVisibleString>(kContext, ds->Name, 2);
  AddVariableList(*body, ds->Members, 0);
  auto req = std::make_unique<TConfirmedServiceRequest>();
  req->DataSet = ds;
  return SendRequest(std::move(req), std::move(body));
}

bool TMMSobject::ListDirectory(std::string_view path) {
  // Only one listing runs at a time. directory_ is emptied here and refilled by OnFileDirectory
  // across continuation pages. An empty path sends no file name.
  if (mmsState_ != kMmsAssociated || directoryPending_) return false;
  directory_.clear();
  auto body = std::make_unique<TASNSequence>(kContext, 77);
  if (!path.empty()) body->Add<TASNSequence>(kContext, 0)->Add<TASNVisibleString>(kUniversal, path, 25);
  auto req = std::make_unique<TConfirmedServiceRequest>();
  req->Related = std::string(path);
  if (!SendRequest(std::move(req), std::move(body))) return false;
  directoryPending_ = true;
  return true;
}

bool TMMSobject::OnFileDirectory(TConfirmedServiceRequest& req, const std::uint8_t* d, std::size_t n) {
  TBerReader r(d, n);
  TBerHeader h;
  const std::uint8_t* c;
  bool more = false, haveList = false;
  // One directory entry: SEQUENCE { [0] file name (GraphicStrings), [1] { [0] size, [1] time } }.
  auto addEntry = [&](const std::uint8_t* ec, std::size_t len) {
    TDirectoryEntry de;
    TBerReader f(ec, len);
    TBerHeader fh;
    const std::uint8_t* fc;
    while (f.Next(fh, fc)) {
      if (fh.tagClass != kContext) continue;
      if (fh.tag == 0) {
        TBerReader names(fc, fh.length);
        TBerHeader nh;
        const std::uint8_t* nc;
        while (names.Next(nh, nc)) de.Name += Text(nc, nh.length);
        if (names.Failed()) return false;
      } else if (fh.tag == 1) {
        TBerReader attrs(fc, fh.length);
        TBerHeader ah;
        const std::uint8_t* ac;
        while (attrs.Next(ah, ac)) {
          std::int64_t v;
          if (ah.tag == 0 && ReadInt(ac, ah.length, v) && v >= 0) de.Size = static_cast<std::uint64_t>(v);
          if (ah.tag == 1) {
            TASNGeneralizedTime t(kContext, 1);
            if (t.DecodeContents(ac, ah.length)) de.Modified = t.DateTime();
          }
        }
      }
    }
    // An entry without a name makes the whole answer malformed. Entries beyond kMaxNames are read
    // but not kept.
    if (f.Failed() || de.Name.empty()) return false;
    if (directory_.size() < kMaxNames) directory_.push_back(std::move(de));
    return true;
  };
  bool bad = false;
  while (!bad && r.Next(h, c)) {
    if (h.tagClass != kContext) continue;
    if (h.tag == 1) more = h.length == 1 && c[0] != 0;
    if (h.tag != 0) continue;
    haveList = true;
    // [0] holds a SEQUENCE OF whose elements are the entries. An entry itself begins with its
    // [0] name, so a list sent without that wrapper is told apart and read as well.
    TBerReader l(c, h.length);
    TBerHeader e;
    const std::uint8_t* ec;
    while (!bad && l.Next(e, ec)) {
      if (e.tagClass != kUniversal || e.tag != 16) {
        bad = true;
        break;
      }
      TBerReader inner(ec, e.length);
      TBerHeader first;
      const std::uint8_t* fc;
      // If the first element inside is itself a SEQUENCE, this element is the wrapper; otherwise
      // it is an entry.
      bool wrapper = inner.Next(first, fc) && first.tagClass == kUniversal && first.tag == 16;
      if (!wrapper) {
        if (e.length && !addEntry(ec, e.length)) bad = true;
        continue;
      }
      TBerReader entries(ec, e.length);
      TBerHeader eh;
      const std::uint8_t* eec;
      while (!bad && entries.Next(eh, eec))
        if (eh.tagClass != kUniversal || eh.tag != 16 || !addEntry(eec, eh.length)) bad = true;
      if (entries.Failed()) bad = true;
    }
    if (l.Failed()) bad = true;
  }
  // A malformed answer ends the listing as failed, and the false return also makes it a protocol
  // failure.
  if (bad || r.Failed() || !haveList) {
    directoryPending_ = false;
    if (Events) Events->DirectoryComplete(false);
    return false;
  }
  // Related holds the path, then "\n" and the name a continuation started after.
  std::size_t cut = req.Related.find('\n');
  std::string path = req.Related.substr(0, cut);
  std::string after = cut == std::string::npos ? std::string() : req.Related.substr(cut + 1);
  // Continues after the last name received, unless the server repeated the previous continuation
  // point or the cap was reached. If the next request cannot be sent, the listing completes with
  // what it has. Example: Related "dir\na.txt" continues in "dir" after "a.txt".
  if (more && !directory_.empty() && directory_.back().Name != after && directory_.size() < kMaxNames) {
    auto body = std::make_unique<TASNSequence>(kContext, 77);
    if (!path.empty()) body->Add<TASNSequence>(kContext, 0)->Add<TASNVisibleString>(kUniversal, path, 25);
    body->Add<TASNSequence>(kContext, 1)->Add<TASNVisibleString>(kUniversal, directory_.back().Name, 25);
    auto next = std::make_unique<TConfirmedServiceRequest>();
    next->Related = path + "\n" + directory_.back().Name;
    if (SendRequest(std::move(next), std::move(body))) return true;
  }
  directoryPending_ = false;
  if (Events) Events->DirectoryComplete(true);
  return true;
}

bool TMMSobject::StartDownload(std::string_view remote) {
  // Sends the open request for the remote file from position 0 and marks the download active; only
  // one download runs at a time. frsm stays -1 until OnFileOpen stores the server's handle.
  if (mmsState_ != kMmsAssociated || download_.active || remote.empty()) return false;
  auto body = std::make_unique<TASNSequence>(kContext, 72);
  body->Add<TASNSequence>(kContext, 0)->Add<TASNVisibleString>(kUniversal, remote, 25);
  body->Add<TASNUnsigned>(kContext, 0, 1);
  auto req = std::make_unique<TConfirmedServiceRequest>();
  req->Related = std::string(remote);
  if (!SendRequest(std::move(req), std::move(body))) return false;
  download_.active = true;
  download_.remote = std::string(remote);
  download_.received = download_.size = 0;
  download_.frsm = -1;
  return true;
}

bool TMMSobject::DownloadFile(std::string_view remote, std::string_view local) {
  std::string target(local);
  // Without a local name, the file goes into DownloadFolder under the last component of the remote
  // path, with "\" read as "/", so "dir\a.cfg" becomes "a.cfg". Empty, "." and ".." names are
  // refused.
  if (target.empty()) {
    std::string name(remote);
    std::replace(name.begin(), name.end(), '\\', '/');
    name = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") return false;
    MakeDirs(DownloadFolder);
    target = DownloadFolder + "/" + name;
  }
  if (!StartDownload(remote)) return false;
  // toMemory and local are set after the request went out but before its answer is handled, and
  // OnFileOpen reads them then.
  download_.toMemory = false;
  download_.local = target;
  return true;
}

bool TMMSobject::DownloadToMemory(std::string_view remote) {
  if (!StartDownload(remote)) return false;
  download_.toMemory = true;
  memData_.clear();
  return true;
}

void TMMSobject::FinishDownload(bool ok) {
  // For a file download, a sync or close error turns ok false, and the temporary file then either
  // replaces the target or is removed. A success reports full progress first, and FileComplete
  // always fires.
  if (download_.file) {
    int e = 0;
    if (!download_.file->Sync(e)) ok = false;
    if (!download_.file->Close(e)) ok = false;
    download_.file.reset();
    // The file arrives beside its target and replaces it only whole: an interrupted download
    // leaves an existing file as it was.
    if (ok && !platform::AtomicReplace(download_.temp, download_.local, e)) ok = false;
    if (!ok) platform::RemoveFile(download_.temp);
    download_.temp.clear();
  }
  download_.active = false;
  if (ok && Events) Events->FileProgress(download_.received, download_.received);
  if (Events) Events->FileComplete(ok);
}

bool TMMSobject::OnFileOpen(TConfirmedServiceRequest&, const std::uint8_t* d, std::size_t n) {
  // Reads [0] the file handle and [1] the attributes, whose [0] is the size. A missing handle, or
  // no active download, is a failure. The data goes to a temporary file beside the target, or into
  // memData_.
  TBerReader r(d, n);
  TBerHeader h;
  const std::uint8_t* c;
  std::int64_t frsm = -1, size = 0;
  while (r.Next(h, c)) {
    if (h.tag == 0 && !ReadInt(c, h.length, frsm)) return false;
    if (h.tag == 1) {
      TBerReader a(c, h.length);
      TBerHeader ah;
      const std::uint8_t* ac;
      while (a.Next(ah, ac))
        if (ah.tag == 0) ReadInt(ac, ah.length, size);
    }
  }
  if (r.Failed() || frsm < 0 || !download_.active) return false;
  download_.frsm = frsm;
  download_.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  if (!download_.toMemory) {
    download_.file = std::make_unique<platform::TFile>();
    int e = 0;
    if (!download_.file->CreateTemporary(download_.local, e)) {
      download_.file.reset();
      download_.temp.clear();
      // The local file cannot be created: close the remote one and report the failure.
      SendRequest(std::make_unique<TConfirmedServiceRequest>(), std::make_unique<TASNInteger>(kContext, frsm, 74));
      FinishDownload(false);
      // Returning true keeps this from counting as a protocol failure; the failure is reported
      // through FileComplete instead.
      return true;
    }
    download_.temp = download_.file->TempPath();
  }
  // The first read request; each answer then asks for the next piece.
  SendRequest(std::make_unique<TConfirmedServiceRequest>(), std::make_unique<TASNInteger>(kContext, frsm, 73));
  return true;
}

bool TMMSobject::OnFileRead(TConfirmedServiceRequest&, const std::uint8_t* d, std::size_t n) {
  // An answer that arrives with no active download is ignored. Otherwise the piece is [0] data and
  // [1] moreFollows, which counts as true when absent.
  if (!download_.active) return true;
  TBerReader r(d, n);
  TBerHeader h;
  const std::uint8_t* c;
  bool more = true, haveData = false;
  const std::uint8_t* data = nullptr;
  std::size_t len = 0;
  while (r.Next(h, c)) {
    if (h.tag == 0) data = c, len = h.length, haveData = true;
    if (h.tag == 1) more = h.length == 1 && c[0] != 0;
  }
  if (r.Failed() || !haveData) {
    FinishDownload(false);
    return false;
  }
  bool ok = true;
  if (download_.toMemory) {
    if (memData_.size() + len > (64u << 20)) ok = false;  // memory downloads are models, never this large
    else memData_.insert(memData_.end(), data, data + len);
  } else if (int e = 0; len && !download_.file->WriteAll(data, len, e)) {
    ok = false;
  }
  // The piece is counted even when storing it failed.
  download_.received += len;
  if (Events) Events->FileProgress(download_.received, download_.size);
  // An empty piece that announces more would never end: treat it as the last one.
  if (ok && more && len > 0) {
    SendRequest(std::make_unique<TConfirmedServiceRequest>(),
                std::make_unique<TASNInteger>(kContext, download_.frsm, 73));
    return true;
  }
  // The remote file is closed whether the download ended well or not.
  SendRequest(std::make_unique<TConfirmedServiceRequest>(), std::make_unique<TASNInteger>(kContext, download_.frsm, 74));
  FinishDownload(ok);
  return true;
}

}  // namespace t32
