/*
 * Runs commands on a controller over a TLink: it reads and writes files in fixed-size pieces,
 * reads settings from Boot.ini, sets the clock, restarts the controller and reads values. Each
 * public command first builds a TScope, which claims the busy flag and clears lastError_ and any
 * earlier cancel. When the scope ends, it closes the link unless a live-value session keeps it
 * open. File commands run in a fixed order: name check, login, open link, open disk, pause, find
 * file, then pieces with retries and progress reports. Failures go through Show, which both
 * records the text in lastError_ and displays it.
 */
#include "link/controller.h"
#include "project/cfgfile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "model/cp1251.h"
#include "model/crc32.h"
#include "model/ini.h"
#include "model/memstream.h"
#include "model/messages.h"

namespace t32::link {

const char* const kTextPortInit = "Ошибка при инициализации порта";
const char* const kTextTimeSet = "Время установлено.";
const char* const kTextTimeNotSet = "Ошибка установки времени";
const char* const kTextCommandBusy = "Команда контроллеру уже выполняется. Дождитесь её окончания.";

namespace {
const char* const kTextBadAnswer = "Неверный ответ контроллера.";
const char* const kTextShortPiece = "Контроллер передал неполный сегмент файла.";

// Names go to the controller in cp1251; its file requests carry at most 12 characters (8.3
// names). A longer name is refused: cut short it would name another file.
bool ControllerName(std::string_view utf8, std::string& cp, std::string& error) {
  bool lossless = true;
  cp = Utf8ToCp1251(utf8, &lossless);
  if (!lossless) {
    error = "Имя файла «" + std::string(utf8) + "» содержит символы «" + CharsOutsideCp1251(utf8) +
            "», которых нет в кодировке cp1251 контроллера.";
    return false;
  }
  // The limit counts cp1251 bytes, one per character, so a Cyrillic name is measured by its
  // characters and not by its longer UTF-8 form.
  if (cp.size() <= kMaxNameLength) return true;
  error = "Имя файла «" + std::string(utf8) + "» длиннее " + std::to_string(kMaxNameLength) +
          " символов: контроллер хранит файлы только с такими короткими именами.";
  return false;
}

// Compares case-insensitively by upper-casing both sides. Keys and the "Boot.ini" name match
// whatever letter case the caller uses.
bool SameText(std::string_view a, std::string_view b) { return Utf8Upper(a) == Utf8Upper(b); }

// A failure text composed after a fixed head ("Ошибка чтения файла. "): the transport texts
// may start with a blank, which would double the head's.
std::string Reason(std::uint16_t error, const std::string& failure) {
  // A controller error code takes precedence; the transport text is used only when the controller
  // answered no error.
  if (error) return ErrorText(error);
  std::string r = failure;
  while (!r.empty() && r.front() == ' ') r.erase(r.begin());
  return r;
}
}  // namespace

// Unknown keys get an empty name, so ParseBootIni leaves fileName empty for them.
std::string BootIniDefault(std::string_view key) {
  if (SameText(key, "ConfigFilename")) return "TVR32.cfg";
  if (SameText(key, "AutoFilename")) return "Auto.shm";
  if (SameText(key, "PasswordFileName")) return "Password.ini";
  return {};
}

TBootInfo ParseBootIni(std::string_view bytes, std::string_view key) {
  TIniFile ini;
  ini.Parse(bytes);
  // Sections are searched in the order Sections() gives them, and the first section holding the
  // key wins.
  auto find = [&](std::string_view k, bool& found) {
    for (const auto& s : ini.Sections())
      if (ini.HasKey(s, k)) {
        found = true;
        return ini.ReadString(s, k);
      }
    found = false;
    return std::string();
  };
  TBootInfo info;
  bool found = false;
  // Version, CPU type and minor version are decided where files beside a configuration are
  // read too, so the link and the file commands can never disagree.
  t32::TBootIni boot = t32::ReadBootIniText(std::string(bytes));
  info.lastVersion = boot.lastVersion;
  info.minorVersion = boot.minorVersion;
  // Every CPU value other than Cpu927 is taken as kCpu6358.
  info.cpu = boot.cpu == t32::TCpu::Cpu927 ? TCpuType::kCpu927 : TCpuType::kCpu6358;
  info.fileName = find(key, found);
  // A key that is present but has an empty value also falls back to the default name.
  if (!found || info.fileName.empty()) info.fileName = BootIniDefault(key);
  return info;
}

// Marks a command as running for its lifetime; a second command is refused.
class TController::TScope {
 public:
  // The compare-exchange sets busy_ only if it was false, so two threads can never both run a
  // command. A refused scope leaves lastError_ holding the previous command's text.
  explicit TScope(TController& c) : c_(c) {
    bool expected = false;
    ok_ = c.busy_.compare_exchange_strong(expected, true);
    if (!ok_) {
      c.messages_.ShowError(kTextCommandBusy);
      return;
    }
    c.lastError_.clear();
    // Clears a cancel left over from an earlier command, which would otherwise abort this one at
    // once.
    c.link_.ResetCancel();
  }
  ~TScope() {
    if (!ok_) return;
    // A live-value session keeps the link open across scopes; EndLiveValues clears liveOpen_ so
    // the last scope closes it.
    if (!c_.liveOpen_) c_.link_.CloseLink();
    c_.busy_ = false;
  }
  explicit operator bool() const { return ok_; }

 private:
  TController& c_;
  bool ok_ = false;
};

TController::TController(TLink& link, TMessages& messages) : link_(link), messages_(messages) {}

void TController::Show(const std::string& text) {
  lastError_ = text;
  messages_.ShowError(text);
}

std::string TController::QuestionFor(const char* what) const {
  std::string q = what;
  // On UDP links the controller's IP is added, so the user confirms which controller will be
  // written or restarted.
  if (link_.Settings().kind == TLinkKind::kUdp) q += " c IP адресом \n\n" + U32ToIpText(link_.Settings().controllerIp);
  return q;
}

bool TController::EnsureLogin() {
  if (login_.loggedIn) return true;
  // The provider may fill login_. Success needs both its true return and loggedIn set afterwards.
  // A failed login sets lastError_ without showing anything.
  if (loginProvider_ && loginProvider_(login_) && login_.loggedIn) return true;
  lastError_ = "Вход не выполнен.";
  return false;
}

bool TController::OpenLink() {
  std::string reason;
  if (link_.OpenLink(&reason)) return true;
  std::string text = kTextPortInit;
  if (!reason.empty()) text += "\n" + reason;
  // The error is displayed only when the link shows errors, but lastError_ gets the text either
  // way.
  if (link_.ErrorsShown()) Show(text);
  lastError_ = text;
  return false;
}

bool TController::OpenDisk() {
  BuildOpenDisk(link_.Request(), "C:\\");
  std::uint16_t error = 0;
  bool ok = link_.Exchange(kDirect, kOpenDiskAnswerSize) &&
            ParseErrorAnswer(link_.Response(), link_.ResponseLength(), kCmdOpenDisk, error) && error == 0;
  if (!ok) {
    // On an answered error both messages are shown, the specific one first, and lastError_ ends
    // with the general text.
    if (error) Show("Ошибка открытия диска. " + ErrorText(error));
    Show("Ошибка поиска диска");
  }
  return ok;
}

bool TController::FindFile(const std::string& cpName, std::uint32_t& size, std::uint16_t& error) {
  TQuietLink quiet(link_);
  size = 0;
  error = 0;
  // Two attempts. Failed exchanges and unparsable answers are retried. If both fail or the link is
  // cancelled, the result is false with error still 0.
  for (int attempt = 0; attempt < 2 && !link_.Cancelled(); ++attempt) {
    BuildFindFile(link_.Request(), cpName);
    if (!link_.Exchange(kDirect, kFindAnswerSize)) continue;
    if (!ParseFindAnswer(link_.Response(), link_.ResponseLength(), error, size)) continue;
    return error == 0;  // an answered refusal is final
  }
  return false;
}

bool TController::ReadControllerFile(std::string_view name, std::vector<std::uint8_t>& bytes) {
  TScope scope(*this);
  if (!scope) return false;
  // Split off so that ReadBootIni, which already holds the scope, can read a file; a second TScope
  // would be refused as busy.
  return ReadFileLocked(name, bytes);
}

bool TController::ReadFileLocked(std::string_view name, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::string cpName, nameError;
  if (!ControllerName(name, cpName, nameError)) {
    Show(nameError);
    return false;
  }
  link_.ForgetControllerAddress();
  // Progress(0, 0) is reported before any checks, at the start of the command.
  messages_.Progress(0, 0);
  if (!EnsureLogin()) return false;
  if (!OpenLink()) return false;
  if (!OpenDisk()) return false;
  // Cancel wakes this wait early, and it is skipped when already cancelled.
  link_.Pause(diskPauseMs_);

  std::uint32_t size = 0;
  std::uint16_t error = 0;
  if (!FindFile(cpName, size, error)) {
    // kErrEndOfList is a plain "not found" and gets only the general message.
    if (error != 0 && error != kErrEndOfList) Show("Ошибка поиска файла. " + ErrorText(error));
    if (!SameText(name, "Boot.ini")) {
      Show("Ошибка поиска файла");
    } else {
      // No "Boot.ini": an older controller generation keeps "TavC_TV.cfg" instead.
      std::uint32_t oldSize;
      std::uint16_t oldError;
      Show(FindFile("TavC_TV.cfg", oldSize, oldError) ? "Ошибка. DOS версия контроллера."
                                                      : "Ошибка. Не известный тип контроллера.");
    }
    return false;
  }
  // The size is checked before the buffer is allocated.
  if (size > kMaxControllerFile) {
    Show("Ошибка поиска файла. Размер файла " + std::to_string(size) + " байт больше допустимого.");
    return false;
  }
  bytes.assign(size, 0);
  // Rounds up. For example, size 300 with 128-byte pieces gives 3 pieces and a progress total of
  // 4, the extra step being the search. Size 0 gives no pieces, and an empty vector is returned as
  // success.
  const std::uint32_t pieces = (size + kPieceSize - 1) / kPieceSize;
  messages_.Progress(1, pieces + 1);
  for (std::uint32_t p = 0; p < pieces; ++p) {
    if (!ReadPiece(cpName, p * std::uint32_t(kPieceSize), size, bytes)) return false;
    messages_.Progress(p + 2, pieces + 1);
  }
  return true;
}

bool TController::ReadPiece(const std::string& cpName, std::uint32_t offset, std::uint32_t size,
                            std::vector<std::uint8_t>& out) {
  std::uint16_t error = 0;
  std::string failure;
  bool ok = false;
  {
    TQuietLink quiet(link_);
    // need is the share of this piece that belongs to the file. With size 300 and offset 256, need
    // is 44 and last is true because 256 + 128 > 300. With size 256 and offset 128, 128 + 128 is
    // not greater than 256, so that piece is not last and must be whole.
    const std::uint32_t need = std::min<std::uint32_t>(kPieceSize, size - offset);
    // The sum is taken in 64 bits so that offsets near the 32-bit limit cannot wrap.
    const bool last = std::uint64_t(offset) + kPieceSize > size;
    for (int attempt = 0; attempt < 3 && !link_.Cancelled(); ++attempt) {
      BuildReadPiece(link_.Request(), offset, size, std::uint8_t(kPieceSize), cpName, login_.Credential());
      if (!link_.Exchange(kReader, kPieceSize + 6)) {
        failure = link_.LastFailure();
        continue;
      }
      const std::uint8_t* data = nullptr;
      std::uint8_t count = 0;
      if (!ParseReadAnswer(link_.Response(), link_.ResponseLength(), error, data, count)) {
        failure = kTextBadAnswer;
        continue;
      }
      // An error answered by the controller is final and is not retried.
      if (error) break;
      // A middle piece must be whole. The last piece may come as a full 128 bytes, but it
      // must cover the rest of the file: a shorter one would leave zeros in the file.
      if (count != kPieceSize && !(last && count >= need)) {
        failure = kTextShortPiece;
        continue;
      }
      // Only need bytes are copied, so the padding of a full-sized last piece is dropped.
      std::memcpy(out.data() + offset, data, need);
      ok = true;
      break;
    }
  }
  // failure stays empty only when cancellation stopped the loop before any attempt, hence the
  // cancel text.
  if (!ok) Show("Ошибка чтения файла. " + Reason(error, failure.empty() ? kTextCancelled : failure));
  return ok;
}

bool TController::WriteControllerFile(std::string_view name, const std::vector<std::uint8_t>& bytes) {
  TScope scope(*this);
  if (!scope) return false;
  link_.ForgetControllerAddress();
  messages_.Progress(0, 0);
  // The size is checked before the name and before the user is asked.
  if (bytes.size() > kMaxControllerFile) {
    Show("Файл больше допустимого размера " + std::to_string(kMaxControllerFile) + " байт.");
    return false;
  }
  std::string cpName, nameError;
  if (!ControllerName(name, cpName, nameError)) {
    Show(nameError);
    return false;
  }
  // Any answer other than kYes cancels the write, with only lastError_ set.
  if (messages_.AskConfirm(QuestionFor("Записать в RTU")) != kYes) {
    lastError_ = "Запись отменена.";
    return false;
  }
  if (!EnsureLogin()) return false;
  if (!OpenLink()) return false;
  if (!OpenDisk()) return false;
  link_.Pause(diskPauseMs_);

  const std::uint32_t size = std::uint32_t(bytes.size());
  // One check value is computed over the whole file and sent with every piece.
  const std::uint32_t fileCheck = Crc32NoFinal(bytes.data(), bytes.size());
  // An empty file still goes out as one empty piece, so the controller creates (or empties) it.
  const std::uint32_t pieces = size == 0 ? 1 : (size + kPieceSize - 1) / kPieceSize;
  messages_.Progress(1, pieces + 1);
  std::uint8_t area[kPieceSize];
  for (std::uint32_t p = 0; p < pieces; ++p) {
    const std::uint32_t offset = p * std::uint32_t(kPieceSize);
    const std::uint32_t length = std::min<std::uint32_t>(kPieceSize, size - offset);
    // The data area always carries 128 bytes; past the end of the file they are zero.
    std::memset(area, 0, sizeof area);
    std::memcpy(area, bytes.data() + offset, length);
    std::uint16_t error = 0;
    if (!WritePiece(cpName, offset, size, std::uint8_t(length), area, fileCheck, error)) {
      // Clearing the login makes EnsureLogin call the provider again on the next command.
      if (error == kErrBadPassword) login_.Clear();  // the next command asks again
      return false;
    }
    messages_.Progress(p + 2, pieces + 1);
  }
  return true;
}

bool TController::WritePiece(const std::string& cpName, std::uint32_t offset, std::uint32_t size, std::uint8_t length,
                             const std::uint8_t* data128, std::uint32_t fileCheck, std::uint16_t& error) {
  error = 0;
  std::string failure;
  bool ok = false;
  {
    TQuietLink quiet(link_);
    for (int attempt = 0; attempt < 3 && !link_.Cancelled(); ++attempt) {
      // The flag tells whether a user name is set, and it is passed together with the credential.
      BuildWritePiece(link_.Request(), cpName, offset, size, length, data128, !login_.user.empty(),
                      login_.Credential(), fileCheck);
      if (!link_.Exchange(kReader, kWriteAnswerSize)) {
        failure = link_.LastFailure();
        continue;
      }
      if (!ParseErrorAnswer(link_.Response(), link_.ResponseLength(), kCmdWritePiece, error)) {
        failure = kTextBadAnswer;
        continue;
      }
      // An answered controller error ends the retries just like success does; ok is true only when
      // the error is 0.
      ok = error == 0;
      break;
    }
  }
  if (!ok) Show("Ошибка записи файла. " + Reason(error, failure.empty() ? kTextCancelled : failure));
  return ok;
}

bool TController::ReadBootIni(std::string_view key, TBootInfo& info) {
  TScope scope(*this);
  if (!scope) return false;
  std::vector<std::uint8_t> bytes;
  // The locked variant is used because this scope already holds the busy flag.
  if (!ReadFileLocked("Boot.ini", bytes)) return false;
  info = ParseBootIni(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), key);
  return true;
}

TClockTime TController::LocalClockTime() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  TClockTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  // The milliseconds come from the same now as the seconds, so the two fields agree.
  c.millisecond =
      int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  return c;
}

bool TController::SetClock() { return SetClock(LocalClockTime()); }

bool TController::SetClock(const TClockTime& t) {
  TScope scope(*this);
  if (!scope) return false;
  if (!OpenLink()) return false;
  BuildSetTime(link_.Request(), t);
  // Setting the clock needs neither login nor an open disk.
  bool ok = link_.Exchange(kDirect, kSetTimeAnswerSize) && ParseSetTimeAnswer(link_.Response(), link_.ResponseLength());
  if (!ok) Show(kTextTimeNotSet);
  return ok;
}

bool TController::Restart() {
  TScope scope(*this);
  if (!scope) return false;
  if (messages_.AskConfirm(QuestionFor("Перезапустить RTU")) != kYes) {
    lastError_ = "Перезапуск отменён.";
    return false;
  }
  if (!OpenLink()) return false;
  BuildRestart(link_.Request());
  // Exchange always returns false in kNoAnswer mode, so success is read from Sent().
  link_.Exchange(kNoAnswer, 0);  // the controller restarts without answering
  if (!link_.Sent()) lastError_ = link_.LastFailure();
  return link_.Sent();
}

// Two attempts. A controller error ends them at once. Failures are only recorded in lastError_;
// they are not displayed.
bool TController::ReadValueAttempts(std::uint16_t address, std::uint32_t& value) {
  TQuietLink quiet(link_);
  value = 0;
  for (int attempt = 0; attempt < 2 && !link_.Cancelled(); ++attempt) {
    BuildReadValue(link_.Request(), address);
    if (!link_.Exchange(kDirect, kValueAnswerSize)) {
      lastError_ = link_.LastFailure();
      continue;
    }
    std::uint16_t error = 0;
    std::uint32_t v = 0;
    if (!ParseValueAnswer(link_.Response(), link_.ResponseLength(), error, v)) {
      lastError_ = kTextBadAnswer;
      continue;
    }
    if (error) {
      lastError_ = ErrorText(error);
      return false;
    }
    value = v;
    return true;
  }
  return false;
}

bool TController::ReadValue(std::uint16_t address, std::uint32_t& value) {
  // value is zeroed before the scope, so a refused call also leaves it 0.
  value = 0;
  TScope scope(*this);
  if (!scope) return false;
  if (!OpenLink()) return false;
  return ReadValueAttempts(address, value);
}

bool TController::BeginLiveValues() {
  TScope scope(*this);
  if (!scope) return false;
  // Setting liveOpen_ keeps this scope's destructor from closing the link it just opened.
  liveOpen_ = OpenLink();
  return liveOpen_;
}

bool TController::ReadLiveValue(std::uint16_t address, std::uint32_t& value) {
  value = 0;
  TScope scope(*this);
  if (!scope) return false;
  // Without a session the call fails with lastError_ empty, since the scope just cleared it.
  if (!liveOpen_) return false;
  return ReadValueAttempts(address, value);
}

void TController::EndLiveValues() {
  bool expected = false;
  // Waits out nothing: a live read in progress finishes on its own; closing happens here or
  // when that read's scope ends.
  if (busy_.compare_exchange_strong(expected, true)) {
    liveOpen_ = false;
    link_.CloseLink();
    busy_ = false;
  } else {
    // The running command's scope sees liveOpen_ false when it ends and closes the link.
    liveOpen_ = false;
  }
}

}  // namespace t32::link
