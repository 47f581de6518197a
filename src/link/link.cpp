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

void TLink::Configure(const TLinkSettings& s) {
  settings_ = s;
  owed_ = 0;
}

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
  std::string error;
  auto t = MakeTransport(error);
  if (t && t->Open(error)) {
    transport_ = std::move(t);
    return true;
  }
  if (reason) *reason = error;
  return false;
}

// Answers still owed are kept across a close and a reopen: the next command on the same line
// would otherwise take them for its own.
void TLink::CloseLink() {
  if (transport_) transport_->Close();
  transport_.reset();
}

int TLink::AnswerWaitMs(std::size_t expected) const {
  const TLinkTimeouts& t = settings_.timeouts;
  if (settings_.kind == TLinkKind::kUdp) return t.udpAnswerMs;
  return t.serialReadBaseMs + t.serialReadPerByteMs * int(expected);
}

bool TLink::IsOpen() const { return transport_ && transport_->IsOpen(); }

void TLink::Fail(const std::string& text) {
  lastFailure_ = text;
  if (errorsShown_) messages_.ShowError(text);
}

namespace {
// Answers owed for longer than this many waits since the last request are taken as lost.
constexpr int kOwedForgetWaits = 16;
// More owed answers than this: the line is too late to be used now.
constexpr int kMaxOwed = 8;
}  // namespace

const char* const kTextLateAnswers =
    "Контроллер отвечает с большим опозданием: ответы на прежние запросы ещё не пришли. "
    "Повторите команду позже.";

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
  const std::size_t size = SealFrame(request_);
  const std::size_t want = mode == kReader ? kReadThreadRequest : expectedLength;
  const auto now = std::chrono::steady_clock::now();
  if (owed_ > 0 && now - lastSend_ > std::chrono::milliseconds(std::int64_t(kOwedForgetWaits) * AnswerWaitMs(want)))
    owed_ = 0;
  // Too many owed: wait for them first (each would need one more equal answer). A line that
  // stays silent that long is not fit to be used now.
  while (owed_ > kMaxOwed) {
    long got = transport_->Receive(response_, sizeof response_, want, &cancel_);
    if (got < 0 || cancelled_) {
      Fail(kTextCancelled);
      return false;
    }
    if (got == 0) {
      Fail(kTextLateAnswers);
      return false;
    }
    --owed_;
  }
  std::memset(response_, 0, sizeof response_);
  // With nothing owed, whatever waits in the input is line noise. Owed answers are kept: each
  // one that comes is counted.
  if (owed_ == 0) transport_->DiscardInput();
  lastSend_ = now;
  if (!transport_->Send(request_, size)) {
    Fail(kTextSendFailed);
    return false;
  }
  sent_ = true;
  if (mode == kNoAnswer) return false;

  // Answers of this exchange's own requests (the same frame sent again) are all good; at most
  // `late` answers of earlier requests may come before or among them. An answer is taken once
  // late + 1 equal ones came.
  int late = owed_;
  int sends = 1, answers = 0;
  std::vector<std::pair<std::vector<std::uint8_t>, int>> votes;
  const char* failure = nullptr;
  for (;;) {
    long got = transport_->Receive(response_, sizeof response_, want, &cancel_);
    if (got < 0 || cancelled_) {
      failure = kTextCancelled;
      break;
    }
    if (got == 0) {
      failure = kTextNoAnswer;
      break;
    }
    ++answers;
    responseLength_ = std::size_t(got);
    // A frame cut short (its length byte announces more than came) cannot carry a valid check
    // byte either; both are reported the same way.
    if (CheckFrame(response_, responseLength_) != TFrameStatus::kOk) {
      // Whatever follows a broken frame may be its rest: start afresh. Owed answers thrown away
      // with it stay counted, which costs confirmations, never a wrong answer.
      transport_->DiscardInput();
      failure = kTextBadSum;
      break;
    }
    if (response_[1] != request_[1]) {
      // Another command's answer: certainly a late one.
      if (late > 0) --late;
      continue;
    }
    if (late == 0) break;
    std::vector<std::uint8_t> frame(response_, response_ + responseLength_);
    auto it = std::find_if(votes.begin(), votes.end(), [&](const auto& v) { return v.first == frame; });
    if (it == votes.end()) it = votes.insert(votes.end(), {std::move(frame), 0});
    if (++it->second > late) break;
    // Not yet sure: ask again. After 2 * late + 1 answers one of them has late + 1 votes.
    lastSend_ = std::chrono::steady_clock::now();
    if (!transport_->Send(request_, size)) {
      failure = kTextSendFailed;
      break;
    }
    ++sends;
  }
  owed_ = std::max(0, owed_ + sends - answers);
  if (failure) {
    if (failure != kTextBadSum) {
      std::memset(response_, 0, sizeof response_);
      responseLength_ = 0;
    }
    Fail(failure);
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
