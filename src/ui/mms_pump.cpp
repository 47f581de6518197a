/*
 * Runs a client from two kinds of wake-up: a 20 ms timer and read/write notifiers on the client's
 * socket. Each wake-up goes through Tick, which runs the client and then calls Arm to re-check the
 * socket and the events the client now waits on. Notifiers exist only while the timer runs and the
 * client has a socket, so Stop and SetClient first drop them.
 */
#include "ui/mms_pump.h"

#include <QSocketNotifier>

#include "iec61850/mmsclient.h"
#include "platform/socket.h"

namespace t32::ui {

TMmsPump::TMmsPump(QObject* parent) : QObject(parent) {
  timer_.setInterval(20);
  connect(&timer_, &QTimer::timeout, this, &TMmsPump::Tick);
}

TMmsPump::~TMmsPump() { Disarm(); }

void TMmsPump::SetClient(TMMSobject* client) {
  Disarm();
  client_ = client;
  if (timer_.isActive()) Arm();
}

void TMmsPump::Start() {
  timer_.start();
  Arm();
}

void TMmsPump::Stop() {
  timer_.stop();
  Disarm();
}

void TMmsPump::Tick() {
  // A wake-up that arrives after Stop does not run the client.
  if (!timer_.isActive()) return;
  if (client_) client_->Tick(TClock::now());
  Arm();
}

void TMmsPump::Arm() {
  // -1 when stopped or without a client, which makes Arm drop the watches.
  const int fd = client_ && timer_.isActive() ? client_->Fd() : -1;
  if (fd != fd_) {
    // The client closed its socket (and may have opened another) inside its tick: the old
    // watch goes before anything waits on it again.
    Disarm();
    fd_ = fd;
    if (fd_ < 0) return;
    read_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    write_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
    connect(read_.get(), &QSocketNotifier::activated, this, &TMmsPump::Tick);
    connect(write_.get(), &QSocketNotifier::activated, this, &TMmsPump::Tick);
  }
  if (fd_ < 0) return;
  const short want = client_->PollEvents();
  read_->setEnabled((want & platform::kSocketRead) != 0);
  write_->setEnabled((want & platform::kSocketWrite) != 0);
}

void TMmsPump::Disarm() {
  read_.reset();
  write_.reset();
  fd_ = -1;
}

}  // namespace t32::ui
