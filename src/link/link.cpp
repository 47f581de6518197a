#include "link/link.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "model/messages.h"
#include "platform/socket.h"

namespace t32::link {

const char* const kTextSendFailed = "Ошибка при передаче запроса.";
const char* const kTextNoAnswer = "Нет ответа.";
const char* const kTextBadSum = " Ошибка контрольной суммы ответа.";
const char* const kTextCancelled = "Обмен с контроллером прерван.";
const char* const kTextLinkBusy = "Обмен с контроллером уже идёт. Дождитесь окончания команды.";

TLink::TLink(TMessages& messages) : messages_(messages) {}

TLink::~TLink() { CloseLink(); }

void TLink::Configure(const TLinkSettings& s) { settings_ = s; }

std::unique_ptr<TTransport> TLink::MakeTransport(std::string& error) const {
  if (settings_.kind == TLinkKind::kSerial) {
    std::string path;
    if (!SerialDevicePath(settings_, path, error)) return nullptr;
    return MakeSerialTransport(path, settings_.timeouts);
  }
  return MakeUdpTransport(ResolveOwnAddress(settings_.ownIp), settings_.localPort, settings_.controllerIp,
                          settings_.remotePort, settings_.timeouts, settings_.commandLine);
}

bool TLink::OpenLink(std::string* reason) {
  CloseLink();
  owed_ = 0;
  std::string error;
  auto t = MakeTransport(error);
  if (t && t->Open(error)) {
    transport_ = std::move(t);
    return true;
  }
  if (reason) *reason = error;
  return false;
}

void TLink::CloseLink() {
  if (transport_) transport_->Close();
  transport_.reset();
  owed_ = 0;
}

bool TLink::DrainLateAnswers() {
  std::uint8_t scratch[kFrameBufferSize];
  while (owed_ > 0) {
    // Each owed answer is waited for as long as an answer would be; one that does not come
    // by then is taken as lost.
    long got = transport_->Receive(scratch, sizeof scratch, kReadThreadRequest, &cancel_);
    if (got < 0 || cancelled_) return false;
    if (got == 0) {
      owed_ = 0;
      break;
    }
    --owed_;
  }
  return true;
}

bool TLink::IsOpen() const { return transport_ && transport_->IsOpen(); }

void TLink::Fail(const std::string& text) {
  lastFailure_ = text;
  if (errorsShown_) messages_.ShowError(text);
}

bool TLink::Exchange(int mode, std::size_t expectedLength) {
  std::unique_lock<std::mutex> lock(exchangeMutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // Not our buffers to touch: another exchange is using them.
    lastFailure_ = kTextLinkBusy;
    return false;
  }
  sent_ = false;
  lastFailure_.clear();
  std::memset(response_, 0, sizeof response_);
  responseLength_ = 0;
  if (!IsOpen()) {
    Fail(kTextSendFailed);
    return false;
  }
  std::size_t size = SealFrame(request_);
  if (!DrainLateAnswers()) {
    Fail(kTextCancelled);
    return false;
  }
  transport_->DiscardInput();
  if (!transport_->Send(request_, size)) {
    Fail(kTextSendFailed);
    return false;
  }
  sent_ = true;
  if (mode == kNoAnswer) return false;
  std::size_t want = mode == kReader ? kReadThreadRequest : expectedLength;
  long got = transport_->Receive(response_, sizeof response_, want, &cancel_);
  if (got < 0 || cancelled_) {
    Fail(kTextCancelled);
    return false;
  }
  responseLength_ = std::size_t(got);
  if (got == 0) {
    // Bounded: a line that keeps losing answers costs one extra wait per request, not more.
    owed_ = std::min(owed_ + 1, 2);
    Fail(kTextNoAnswer);
    return false;
  }
  // A frame cut short (its length byte announces more than came) cannot carry a valid check
  // byte either; both are reported the same way.
  if (CheckFrame(response_, responseLength_) != TFrameStatus::kOk) {
    Fail(kTextBadSum);
    return false;
  }
  return true;
}

void TLink::Cancel() {
  cancelled_ = true;
  cancel_.Signal();
}

void TLink::ResetCancel() {
  cancel_.Reset();
  cancelled_ = false;
}

void TLink::Pause(int ms) {
  if (ms <= 0 || cancelled_) return;
  cancel_.Wait(ms);
}

bool TLink::TestLink(std::string* reason) {
  if (IsOpen()) return true;
  bool ok = OpenLink(reason);
  CloseLink();
  return ok;
}

std::vector<std::uint32_t> TLink::LocalAddresses() {
  std::vector<std::uint32_t> adapters, loopback;
  for (const auto& i : platform::Ipv4Interfaces()) {
    auto& to = i.loopback ? loopback : adapters;
    if (std::find(to.begin(), to.end(), i.address) == to.end()) to.push_back(i.address);
  }
  adapters.insert(adapters.end(), loopback.begin(), loopback.end());
  return adapters;
}

std::uint32_t TLink::ResolveOwnAddress(std::uint32_t configured) {
  auto list = LocalAddresses();
  if (list.empty() || std::find(list.begin(), list.end(), configured) != list.end()) return configured;
  return list.front();
}

void TLink::ForgetControllerAddress() {
  if (settings_.kind != TLinkKind::kUdp) return;
  std::uint32_t ip = settings_.controllerIp;
  // Nothing to forget for "any", broadcast or loopback addresses.
  if (ip == 0 || ip == 0xFFFFFFFFu || (ip >> 24) == 127) return;
  std::set<std::string> names;
  for (const auto& i : platform::Ipv4Interfaces())
    if (!i.loopback) names.insert(i.name);
  for (const auto& name : names) platform::ForgetNeighbour(name, ip);
}

}  // namespace t32::link
