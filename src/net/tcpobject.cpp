// Non-blocking TCP client: connect with a time limit, retry, send queue, receive hand-off.
#include "net/tcpobject.h"

#include <cerrno>
#include <cstring>

namespace t32 {

// Truncates toward zero, so a span of 2.9 s gives 2; a `since` that is not before `now` gives 0.
std::int64_t WholeSeconds(TTime since, TTime now) {
  if (now <= since) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
}

TTCPObject::~TTCPObject() = default;

int TTCPObject::Fd() const { return socket_.IsOpen() ? static_cast<int>(socket_.Handle()) : -1; }

short TTCPObject::PollEvents() const {
  if (!socket_.IsOpen()) return 0;
  // A non-blocking connect finishes by becoming writable, so only write readiness is watched until
  // then.
  if (state_ == kConnecting) return platform::kSocketWrite;
  if (state_ == kConnected)
    return static_cast<short>(platform::kSocketRead | (outPos_ < out_.size() ? platform::kSocketWrite : 0));
  return 0;
}

void TTCPObject::SetState(int state) {
  state_ = state;
  stateChanged_ = now_;
}

void TTCPObject::Open() {
  // Stamped before the address check, so Tick's retry timer restarts even when no attempt could be
  // made.
  lastAttempt_ = now_;
  // A last octet of 0 means no address is set, so no socket is opened and the state stays as it
  // was.
  if (RemoteAddress[3] == 0) return;
  if (socket_.IsOpen()) Close();
  out_.clear();
  outPos_ = 0;
  int err = 0;
  if (socket_.Connect(RemoteAddress, RemotePort, err)) {
    errorCode_ = 0;
    // Completion (even an immediate one) is picked up by the next Tick, like a notification.
    SetState(kConnecting);
  } else {
    errorCode_ = err;
    SetState(kFailed);
  }
}

void TTCPObject::Close() {
  socket_.Close();
  out_.clear();
  outPos_ = 0;
  SetState(kClosed);
}

void TTCPObject::Connected() {
  SetState(kConnected);
  connectedAt_ = now_;
}

void TTCPObject::Disconnect(int) { Close(); }

void TTCPObject::Receive(const std::uint8_t*, std::size_t) {}

bool TTCPObject::Transmit(const std::uint8_t* data, std::size_t length) {
  if (state_ != kConnected || !socket_.IsOpen()) return false;
  if (length == 0) return true;
  std::size_t sent = 0;
  // Direct sending happens only when the queue is empty; otherwise the bytes go behind the queued
  // ones, so the order on the wire stays the same.
  if (outPos_ >= out_.size()) {
    while (sent < length) {
      long n = socket_.Send(data + sent, length - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n == platform::TTcpSocket::kWouldBlock) break;
      return false;
    }
    if (sent == length) return true;
    // The queue is fully drained here, so it restarts at index 0 before the unsent rest is added.
    out_.clear();
    outPos_ = 0;
  }
  // Counts the queued bytes not yet sent plus the new rest. With 4,194,000 bytes waiting, 500 more
  // exceed the 4,194,304 limit and nothing is queued.
  if (out_.size() - outPos_ + (length - sent) > kMaxPendingOutput) return false;
  out_.insert(out_.end(), data + sent, data + length);
  return true;
}

void TTCPObject::FlushOutput() {
  while (socket_.IsOpen() && outPos_ < out_.size()) {
    long n = socket_.Send(out_.data() + outPos_, out_.size() - outPos_);
    if (n > 0) {
      outPos_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n == platform::TTcpSocket::kWouldBlock) return;
    Disconnect(4);
    return;
  }
  // Once everything is sent, the buffer is emptied so it does not keep growing.
  if (outPos_ >= out_.size()) {
    out_.clear();
    outPos_ = 0;
  }
}

void TTCPObject::ServiceSocket() {
  if (!socket_.IsOpen()) return;
  if (state_ == kConnecting) {
    int err = 0;
    int r = socket_.ConnectResult(err);
    // 0 means the connect is still pending; Tick's ConnectTimeout check ends it if it never
    // completes.
    if (r == 0) return;
    if (r > 0) {
      Connected();
    } else {
      socket_.Close();
      errorCode_ = err;
      SetState(kFailed);
    }
    return;
  }
  if (state_ != kConnected) return;
  // Queued output is flushed before reading; a failed send disconnects, which ends the read loop
  // below.
  FlushOutput();
  // Read what is waiting, in pieces of at most kReceiveChunk, but not forever in one tick.
  static thread_local std::uint8_t buffer[kReceiveChunk];
  // At most 64 × 64000 = 4,096,000 bytes are read per call. The state check stops the loop when
  // Receive or Disconnect has closed the connection.
  for (int round = 0; round < 64 && socket_.IsOpen() && state_ == kConnected; ++round) {
    long n = socket_.Receive(buffer, sizeof buffer);
    if (n > 0) {
      Receive(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == platform::TTcpSocket::kWouldBlock) break;
    // 0 = orderly close by the peer; anything else = reset or error.
    Disconnect(4);
    break;
  }
}

void TTCPObject::Tick(TTime now) {
  now_ = now;
  // Events are served first, so a connect that completes in this tick is seen before the time-out
  // check.
  ServiceSocket();
  switch (state_) {
    case kClosed:
    case kFailed:
      // A zero lastAttempt_ means no attempt was ever made, so the first Tick opens at once.
      // Otherwise, with RetryInterval 0, a retry needs at least 1 whole second.
      if (WholeSeconds(lastAttempt_, now_) > RetryInterval || lastAttempt_ == TTime{}) Open();
      break;
    case kConnecting:
      // With ConnectTimeout 10, the attempt fails only once 11 whole seconds have passed.
      if (WholeSeconds(lastAttempt_, now_) > ConnectTimeout) {
        socket_.Close();
        errorCode_ = kConnectTimeoutError;
        SetState(kFailed);
      }
      break;
    default:
      break;
  }
}

}  // namespace t32
