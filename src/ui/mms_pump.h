// Runs an MMS client while a window needs it: at once whenever the client's socket is ready
// (an answer arrived, a connection completed, output can go on), so a browse goes as fast as
// the server answers, and every 20 ms for the client's timers.
#pragma once
#include <QObject>
#include <QTimer>
#include <memory>

class QSocketNotifier;

namespace t32 {
class TMMSobject;
}

namespace t32::ui {

class TMmsPump : public QObject {
 public:
  explicit TMmsPump(QObject* parent = nullptr);
  ~TMmsPump() override;
  void SetClient(TMMSobject* client);
  void Start();
  void Stop();
  bool Running() const { return timer_.isActive(); }

 private:
  void Tick();
  // Watches the socket the client has now, for what it waits on.
  void Arm();
  void Disarm();

  TMMSobject* client_ = nullptr;
  QTimer timer_;
  std::unique_ptr<QSocketNotifier> read_, write_;
  int fd_ = -1;
};

}  // namespace t32::ui
