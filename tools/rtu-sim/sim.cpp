/*
 * Answers link requests from a folder standing in for the controller's disk. Handle, under one
 * mutex, logs the frame, checks and parses it, numbers the request, and takes a fault from the
 * script or from the random shares. Answer then runs the command, and Handle applies drop or
 * corruption afterwards. Names are matched case-insensitively in the folder, and a write is
 * gathered in uploads_ until complete before being written as a whole. Read-value answers come
 * from fixed values or from time-driven generators.
 */
#include "sim.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <filesystem>

#include "model/cp1251.h"
#include "model/crc32.h"
#include "model/fileio.h"
#include "model/ini.h"
#include "link/password.h"
#include "platform/files.h"

namespace t32::rtusim {

using namespace t32::link;
namespace fs = std::filesystem;

namespace {
// Cap on frames_; when it is reached, Handle drops the oldest frame before logging a new one.
constexpr std::size_t kFrameLog = 4096;
// Operation numbers of file errors, as the controller reports them.
constexpr unsigned kOpOpenRead = 33, kOpReadSegment = 34, kOpSegmentNumber = 35, kOpOpenWrite = 38, kOpWriteSegment = 39,
                   kOpRename = 43;
// File-system error codes, combined with an operation number by FileOpError.
constexpr unsigned kFsParam = 2, kFsInvalidName = 3, kFsNotFound = 9, kFsBadPos = 15, kFsGeneral = 18,
                   kFsDiskFull = 22, kFsData = 25;

// Case-insensitive comparison, so "boot.ini" matches "BOOT.INI".
bool SameName(std::string_view a, std::string_view b) { return Utf8Upper(a) == Utf8Upper(b); }

// Carriage returns are stripped only at the end, which cleans lines split from CRLF text.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return s.substr(b);
}

// A plain 8.3-style name inside the disk folder: no separators, no "." or "..".
bool SafeName(const std::string& utf8) {
  return !utf8.empty() && utf8 != "." && utf8 != ".." && utf8.find('/') == std::string::npos &&
         utf8.find('\\') == std::string::npos && utf8.find('\0') == std::string::npos;
}
}  // namespace

// The seed of 1 matches TFaults' default seed, so random faults repeat from run to run even before
// SetFaults.
TRtuSimulator::TRtuSimulator(std::string folder) : folder_(std::move(folder)), rng_(1) {}

void TRtuSimulator::SetFaults(const TFaults& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = f;
  // Reseeding makes the same seed give the same fault sequence again.
  rng_.seed(f.seed);
}

void TRtuSimulator::ScriptFault(std::uint64_t n, TFaultKind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A later call for the same number replaces the earlier kind; Handle removes the entry once it
  // is used.
  script_[n] = kind;
}

void TRtuSimulator::SetGenerator(std::uint16_t address, const TGenerator& g) {
  std::lock_guard<std::mutex> lock(mutex_);
  generators_[address] = g;
  // An address has one source at a time; SetValue removes the generator in the same way.
  values_.erase(address);
}

std::uint32_t TRtuSimulator::GeneratedValue(const TGenerator& g, double ms) {
  // A period of zero or less is treated as 1 ms, so fmod never divides by zero.
  double period = g.periodMs > 0 ? g.periodMs : 1;
  double phase = std::fmod(ms, period) / period;  // 0 .. 1
  // Step ignores amplitude and offset: 0 in the first half of each period, 1 in the second.
  if (g.wave == TWave::Step) return phase < 0.5 ? 0u : 1u;
  // Example: sine, period 10000, amplitude 1, offset 0, at ms 2500 gives phase 0.25 and sin(pi/2)
  // = 1, so 1.0f. Ramp climbs from offset to offset+amplitude over each period, then falls back.
  double v = g.wave == TWave::Sine ? g.offset + g.amplitude * std::sin(2 * 3.14159265358979323846 * phase)
                                   : g.offset + g.amplitude * phase;
  float f = static_cast<float>(v);
  std::uint32_t bits;
  // The float's bit pattern is returned unchanged as a 32-bit integer.
  std::memcpy(&bits, &f, 4);
  return bits;
}

bool TRtuSimulator::ParseGenerator(const std::string& text, TGenerator& out) {
  TGenerator g;  // what the text leaves out is the default, not what `out` held
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    // Splitting keeps empty parts, so "sine::1" yields an empty period that fails the check below.
    std::size_t c = text.find(':', at);
    parts.push_back(text.substr(at, c == std::string::npos ? std::string::npos : c - at));
    if (c == std::string::npos) break;
    at = c + 1;
  }
  if (parts.size() < 2 || parts.size() > 4) return false;
  if (parts[0] == "sine") g.wave = TWave::Sine;
  else if (parts[0] == "ramp") g.wave = TWave::Ramp;
  else if (parts[0] == "step") g.wave = TWave::Step;
  else return false;
  // parts[1..3] fill period, amplitude and offset in that order; fields left out keep their
  // defaults.
  double* fields[] = {&g.periodMs, &g.amplitude, &g.offset};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    char* end = nullptr;
    double v = std::strtod(parts[i].c_str(), &end);
    // Rejects an empty field, trailing characters after the number, and infinity or NaN.
    if (parts[i].empty() || *end || !std::isfinite(v)) return false;
    *fields[i - 1] = v;
  }
  // Period must lie from 1 ms to 86400000 ms; `out` is untouched on any failure.
  if (g.periodMs < 1 || g.periodMs > 86400000) return false;
  out = g;
  return true;
}

void TRtuSimulator::SetValue(std::uint16_t address, std::uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  generators_.erase(address);
  values_[address] = value;
}

TSimStats TRtuSimulator::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

std::vector<std::vector<std::uint8_t>> TRtuSimulator::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::string TRtuSimulator::FindPath(const std::string& cpName) const {
  // Request names come in CP1251 and are converted so they can be compared with the folder's entry
  // names.
  std::string name = Cp1251ToUtf8(cpName);
  if (!SafeName(name)) return {};
  std::error_code ec;
  // The error_code overloads make a missing folder yield no match instead of an exception; the
  // first matching regular file wins.
  for (const auto& e : fs::directory_iterator(folder_, ec)) {
    if (!e.is_regular_file(ec)) continue;
    if (SameName(e.path().filename().string(), name)) return e.path().string();
  }
  return {};
}

bool TRtuSimulator::CredentialOk(const TRequest& r) const {
  // The password file named by Boot.ini holds user=wire-form lines; without one (or with an
  // empty one) the disk is open to everyone.
  std::string passwordFile = "Password.ini";
  std::string boot = FindPath("Boot.ini");
  if (!boot.empty()) {
    TIniFile ini;
    ini.Load(boot);
    // The first section holding PasswordFileName decides; otherwise the default name stays.
    for (const auto& s : ini.Sections())
      if (ini.HasKey(s, "PasswordFileName")) {
        passwordFile = ini.ReadString(s, "PasswordFileName");
        break;
      }
  }
  std::string path = FindPath(Utf8ToCp1251(passwordFile));
  std::string text;
  // When no password file is found or it cannot be read, every request is accepted.
  if (path.empty() || !ReadWholeFile(path, text, nullptr, 1u << 20)) return true;
  bool anyUser = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = Trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    // Blank lines, section headers and ';' comment lines are skipped.
    if (line.empty() || line[0] == '[' || line[0] == ';') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string user = Trim(line.substr(0, eq)), wire = Trim(line.substr(eq + 1));
    // Both fields are cut to the link's length limits before CredentialValue is computed.
    if (user.size() > kMaxUserLength) user.resize(kMaxUserLength);
    if (wire.size() > kMaxPasswordLength) wire.resize(kMaxPasswordLength);
    anyUser = true;
    // Any matching line accepts the request; a request without a credential never matches.
    if (r.hasCredential && CredentialValue(user, wire) == r.credential) return true;
  }
  // Reaching here, a file with user lines rejects; a file with none accepts.
  return !anyUser;
}

std::uint16_t TRtuSimulator::ReadFile(const TRequest& r, std::vector<std::uint8_t>& data) const {
  // Only the piece asked for is read: a large file costs one short read per piece.
  std::string path = FindPath(r.name);
  platform::TFile file;
  int e = 0;
  // Both a missing name and a failed open are reported as not found.
  if (path.empty() || !file.OpenRead(path, e)) return FileOpError(kOpOpenRead, kFsNotFound);
  platform::TFileStatus st;
  if (!file.Status(st, e) || st.kind != platform::TFileKind::kRegular) return FileOpError(kOpOpenRead, kFsNotFound);
  const std::uint64_t fileSize = st.size;
  // An offset equal to the size is allowed and yields an empty piece.
  if (r.offset > fileSize) return FileOpError(kOpSegmentNumber, kFsBadPos);
  // Example: a 1000-byte file read at offset 900 with pieceLength 200 gives at most 100 bytes, and
  // never more than kPieceSize.
  std::size_t count = std::size_t(std::min<std::uint64_t>({r.pieceLength, kPieceSize, fileSize - r.offset}));
  data.assign(count, 0);
  std::size_t done = 0;
  // ReadAt may return less than asked, so it is repeated until count bytes are read or it returns
  // nothing.
  while (done < count) {
    long n = file.ReadAt(data.data() + done, count - done, r.offset + done, e);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  // A short read gives no partial data, only a data error.
  if (done != count) {
    data.clear();
    return FileOpError(kOpReadSegment, kFsData);
  }
  return 0;
}

std::uint16_t TRtuSimulator::WritePiece(const TRequest& r) {
  std::string name = Cp1251ToUtf8(r.name);
  if (!SafeName(name)) return FileOpError(kOpOpenWrite, kFsInvalidName);
  // The declared total size is checked against diskLimit_ before any data is kept.
  if (r.fileSize > diskLimit_) return FileOpError(kOpOpenWrite, kFsDiskFull);
  // The piece may not claim more bytes than the frame carries.
  if (r.pieceLength > r.dataAvailable) return FileOpError(kOpWriteSegment, kFsParam);
  std::string key = Utf8Upper(name);
  // A piece at offset 0 starts the upload over, discarding earlier pieces for that name.
  if (r.offset == 0) uploads_[key] = TUpload{r.fileSize, {}};
  auto it = uploads_.find(key);
  // Pieces come in order; a repeated piece (its answer was lost) simply replaces itself.
  if (it == uploads_.end() || it->second.size != r.fileSize || r.offset > it->second.data.size())
    return FileOpError(kOpSegmentNumber, kFsBadPos);
  // The piece must end within the declared file size.
  if (std::uint64_t(r.offset) + r.pieceLength > r.fileSize) return FileOpError(kOpWriteSegment, kFsBadPos);
  auto& up = it->second;
  // Truncating to the offset lets a repeated piece overwrite itself: with 400 bytes held, a
  // 200-byte piece at offset 200 leaves 400.
  up.data.resize(r.offset);
  up.data.insert(up.data.end(), r.data, r.data + r.pieceLength);
  // An incomplete upload answers success and waits for more pieces.
  if (up.data.size() < up.size) return 0;
  // The checksum is compared only when the request carries a credential.
  if (r.hasCredential && Crc32NoFinal(up.data.data(), up.data.size()) != r.fileCheck)
    return FileOpError(kOpWriteSegment, kFsData);
  // An existing file with the same name in any case is replaced under its own name; otherwise the
  // file takes the requested name.
  std::string path = FindPath(r.name);
  if (path.empty()) path = (fs::path(folder_) / name).string();
  std::string error;
  if (!WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(up.data.data()), up.data.size()), &error))
    return FileOpError(kOpRename, kFsGeneral);
  return 0;
}

TFaultKind TRtuSimulator::PickFault(std::uint8_t command) {
  // Each share draws its own number in the order drop, corrupt, short, error, so a later share
  // applies only to requests the earlier ones passed over: drop 0.5 and corrupt 0.5 corrupt about
  // a quarter of answers.
  std::uniform_real_distribution<double> u(0.0, 1.0);
  if (faults_.dropShare > 0 && u(rng_) < faults_.dropShare) return TFaultKind::kDrop;
  if (faults_.corruptShare > 0 && u(rng_) < faults_.corruptShare) return TFaultKind::kCorrupt;
  if (command == kCmdReadPiece && faults_.shortShare > 0 && u(rng_) < faults_.shortShare) return TFaultKind::kShort;
  bool errorApplies = faults_.errorCommand ? command == faults_.errorCommand
                                           : (command == kCmdReadPiece || command == kCmdWritePiece);
  // Only a nonzero errorCode enables this; with the default errorShare of 1, every matching
  // command gets the error.
  if (faults_.errorCode && errorApplies && u(rng_) < faults_.errorShare) return TFaultKind::kError;
  return TFaultKind::kNone;
}

std::vector<std::uint8_t> TRtuSimulator::Handle(const std::uint8_t* frame, std::size_t size, int* delayMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The delay is reported even for bad frames, which have no answer to delay.
  if (delayMs) *delayMs = faults_.delayMs;
  if (frames_.size() >= kFrameLog) frames_.erase(frames_.begin());
  frames_.emplace_back(frame, frame + size);
  TRequest r;
  // A bad or unparseable frame is counted and shown to the observer with an empty answer, but
  // takes no request number.
  if (CheckFrame(frame, size) != TFrameStatus::kOk || !ParseRequest(frame, size, r)) {
    ++stats_.badFrames;
    if (observer_) observer_(frames_.back(), {});
    return {};
  }
  // The number is taken before the increment, so the first valid request is 0, as ScriptFault
  // expects.
  std::uint64_t number = stats_.requests++;
  TFaultKind fault;
  // A scripted fault replaces the random choice for that request and is used only once; no random
  // numbers are drawn for it.
  if (auto it = script_.find(number); it != script_.end()) {
    fault = it->second;
    script_.erase(it);
  } else {
    fault = PickFault(r.command);
  }
  std::vector<std::uint8_t> answer = Answer(r, fault);
  // Drop is applied after Answer, so the command still takes effect and only its answer is lost.
  if (!answer.empty() && fault == TFaultKind::kDrop) {
    ++stats_.answersDropped;
    answer.clear();
  }
  // Changes the answer's last byte, so the answer no longer matches what Answer built.
  if (!answer.empty() && fault == TFaultKind::kCorrupt) answer.back() ^= 0x5A;
  if (observer_) observer_(frames_.back(), answer);
  return answer;
}

std::vector<std::uint8_t> TRtuSimulator::Answer(const TRequest& r, TFaultKind fault) {
  std::uint8_t buf[kFrameBufferSize];
  std::size_t n = 0;
  // A kError fault without a configured errorCode answers kErrAccess.
  const std::uint16_t injected = fault == TFaultKind::kError ? (faults_.errorCode ? faults_.errorCode : kErrAccess) : 0;
  switch (r.command) {
    // A restart is counted and gets no answer.
    case kCmdRestart:
      ++stats_.restarts;
      return {};
    case kCmdOpenDisk:
      // Only the name "C:\" in any case opens; anything else is path not found.
      n = BuildErrorAnswer(buf, kCmdOpenDisk, injected ? injected : SameName(r.name, "C:\\") ? 0 : kErrPathNotFound);
      break;
    case kCmdFindFile: {
      std::string path = FindPath(r.name);
      std::error_code ec;
      std::uint64_t size = path.empty() ? 0 : fs::file_size(path, ec);
      // A missing file, or one whose size cannot be read, ends the listing with kErrEndOfList.
      std::uint16_t error = injected ? injected : path.empty() || ec ? kErrEndOfList : 0;
      n = BuildFindAnswer(buf, error, error ? 0 : std::uint32_t(std::min<std::uint64_t>(size, 0xFFFFFFFFu)));
      break;
    }
    case kCmdReadPiece: {
      std::vector<std::uint8_t> data;
      // An injected error takes precedence; otherwise the credential is checked before the file is
      // read.
      std::uint16_t error = injected ? injected : !CredentialOk(r) ? kErrBadPassword : ReadFile(r, data);
      if (error) data.clear();
      // A short fault halves the data, for example 100 bytes become 50; a single byte is left as
      // it is.
      if (fault == TFaultKind::kShort && data.size() > 1) data.resize(data.size() / 2);
      n = BuildReadAnswer(buf, error, data.data(), std::uint8_t(data.size()));
      break;
    }
    case kCmdWritePiece: {
      std::uint16_t error = injected ? injected : !CredentialOk(r) ? kErrBadPassword : WritePiece(r);
      n = BuildErrorAnswer(buf, kCmdWritePiece, error);
      break;
    }
    case kCmdSetTime:
      // The time set is kept in the stats, and the answer confirms it.
      stats_.clockSet = true;
      stats_.clock = r.time;
      n = BuildSetTimeAnswer(buf);
      break;
    case kCmdReadValue: {
      std::uint32_t value = 0;
      if (auto g = generators_.find(r.address); g != generators_.end()) {
        // Generator time is measured from start_, when the simulator was made.
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
        value = GeneratedValue(g->second, ms);
      } else if (auto it = values_.find(r.address); it != values_.end()) {
        value = it->second;
      }
      // An unknown address answers 0; an injected error answers with value 0.
      n = BuildValueAnswer(buf, injected, injected ? 0 : value);
      break;
    }
    // Commands not handled here get no answer.
    default:
      return {};
  }
  return std::vector<std::uint8_t>(buf, buf + n);
}

}  // namespace t32::rtusim
