/*
 * Keeps the IEC 61850 device-type library in step with ".ied" files and converts between a device
 * and those files. Reload scans each folder, and the first folder that lists a name owns it; the
 * names stay sorted, with the paths in a parallel vector. IedFileBytes wraps the device's
 * template-form image in a fixed head of text fields, a little-endian total size and a closing
 * 16-bit byte sum. ReadIedBytes checks all of these and test-loads the embedded model before it
 * changes the device. SaveDeviceType, DeleteDeviceType and TRTU61850::ApplyDeviceType drive the
 * dialogs and file work around these functions.
 */
#include "ports/ied_types.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <filesystem>
#include <system_error>

#include "iec61850/mmsclient.h"
#include "model/config.h"
#include "model/cp1251.h"
#include "model/document.h"
#include "model/fileio.h"
#include "model/memstream.h"
#include "model/messages.h"
#include "ports/app_context.h"
#include "ports/port_61850.h"

namespace t32 {

namespace fs = std::filesystem;

namespace {
// Length of the file head. The writer places it after "Data:" at offset 92, and the reader refuses
// files shorter than this plus 16 bytes.
constexpr std::size_t kHead = 144;

// Writes the text left-aligned into a field of `width` bytes, pads it with spaces and drops
// anything past the width.
void PutText(std::vector<std::uint8_t>& img, std::size_t at, std::string_view text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) img[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
}
// Stores v little-endian in four bytes.
void PutLe32(std::vector<std::uint8_t>& img, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) img[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The byte sum of [0, end) cut to 16 bits; a sum of 0x12345 gives 0x2345.
std::uint16_t Sum(const std::vector<std::uint8_t>& img, std::size_t end) {
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < end; ++i) s += img[i];
  return static_cast<std::uint16_t>(s);
}
// The suffix test ignores case, so "relay.IED" matches; a name shorter than four characters never
// matches.
bool EndsWithIed(const std::string& n) {
  if (n.size() < 4) return false;
  std::string ext = n.substr(n.size() - 4);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext == ".ied";
}
}  // namespace

std::vector<std::string> DefaultIedFolders(const std::string& programDir) {
  std::vector<std::string> out;
  // An empty program folder becomes ".", which gives "./IEC61850".
  out.push_back((programDir.empty() ? std::string(".") : programDir) + "/IEC61850");
  out.push_back(InstalledDataFolder(programDir) + "/IEC61850");
  // A non-empty XDG_CONFIG_HOME wins over HOME; when both are unset or empty, only the first two
  // folders are listed.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) out.push_back(std::string(x) + "/tavrik32/IEC61850");
  else if (const char* h = std::getenv("HOME"); h && *h) out.push_back(std::string(h) + "/.config/tavrik32/IEC61850");
  return out;
}

void TIedTypes::Ensure() {
  if (!loaded_) Reload();
}

void TIedTypes::Reload() {
  // Set before scanning, so a folder that cannot be read does not make Ensure scan again.
  loaded_ = true;
  types_.clear();
  paths_.clear();
  for (const std::string& folder : folders) {
    std::error_code ec;
    std::vector<std::pair<std::string, std::string>> found;
    // Any directory error ends the scan of that folder quietly, so a missing folder adds no types.
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      std::string file = it->path().filename().string();
      if (!EndsWithIed(file)) continue;
      found.emplace_back(file.substr(0, file.size() - 4), it->path().string());
    }
    // Sorting by (type, path) decides which file wins when two files give one name, such as
    // "A.ied" and "A.IED": the path that sorts first is added, and Has then skips the other.
    std::sort(found.begin(), found.end());
    for (auto& [type, path] : found)
      if (!Has(type)) Add(type, path);
  }
}

bool TIedTypes::Has(std::string_view type) const { return std::find(types_.begin(), types_.end(), type) != types_.end(); }

std::string TIedTypes::PathOf(std::string_view type) const {
  for (std::size_t i = 0; i < types_.size(); ++i)
    if (types_[i] == type) return paths_[i];
  return {};
}

// Probes each folder by creating and deleting a file. When none can be written, it still returns a
// path in the first folder, or a bare file name when there are no folders.
std::string TIedTypes::WritePath(std::string_view type) const {
  for (const std::string& folder : folders) {
    std::error_code ec;
    fs::create_directories(fs::path(folder), ec);
    // A folder counts as writable when a file can be made in it.
    std::string probe = folder + "/.tavrik32-probe";
    if (std::FILE* f = std::fopen(probe.c_str(), "wb")) {
      std::fclose(f);
      std::remove(probe.c_str());
      return folder + "/" + std::string(type) + ".ied";
    }
  }
  return folders.empty() ? std::string(type) + ".ied" : folders.front() + "/" + std::string(type) + ".ied";
}

// lower_bound keeps types_ sorted and paths_ at the same index. A name that is already listed only
// gets its path replaced.
void TIedTypes::Add(const std::string& type, const std::string& path) {
  auto it = std::lower_bound(types_.begin(), types_.end(), type);
  std::size_t at = static_cast<std::size_t>(it - types_.begin());
  if (it != types_.end() && *it == type) {
    paths_[at] = path;
    return;
  }
  types_.insert(it, type);
  paths_.insert(paths_.begin() + static_cast<long>(at), path);
}

// Erases the same index from both vectors, so they stay parallel.
void TIedTypes::Remove(std::string_view type) {
  for (std::size_t i = 0; i < types_.size(); ++i)
    if (types_[i] == type) {
      types_.erase(types_.begin() + static_cast<long>(i));
      paths_.erase(paths_.begin() + static_cast<long>(i));
      return;
    }
}

bool SafeTypeName(std::string_view name, std::string* why) {
  auto refuse = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (name.empty()) return refuse("Имя типа устройства не задано.");
  // Counts UTF-8 characters, not bytes; bytes of 0x80 and above pass the check below, so Cyrillic
  // names are allowed.
  if (Utf8Length(name) > 64) return refuse("Имя типа устройства длиннее 64 символов.");
  bool bad = name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
             name.find("..") != std::string_view::npos;
  for (char ch : name)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) bad = true;
  if (bad)
    return refuse("Имя типа устройства \"" + std::string(name) +
                  "\" не может быть именем файла: в нём не должно быть \"/\", \"\\\", \"..\" и управляющих символов.");
  return true;
}

// The device writes itself in template form only for this call and is switched back straight
// after, whatever the result.
bool IedFileBytes(TRTU61850& dev, const std::string& fileName, std::vector<std::uint8_t>& out, std::string* error) {
  TConfig c;
  c.BeginWrite();
  dev.templateForm = true;
  dev.SaveToImage(c);
  dev.templateForm = false;
  // The first refusal is reported if there is one; otherwise an overflowed image is reported as
  // too large.
  if (!c.Refusals().empty() || c.Overflowed()) {
    if (error) *error = c.Refusals().empty() ? "Настройка устройства слишком велика." : c.Refusals().front();
    return false;
  }
  // Only the bytes up to Pos are used; the head fields below are written over the first 144 of
  // them.
  std::vector<std::uint8_t> img(c.Image().begin(), c.Image().begin() + c.Pos);
  std::size_t end = img.size();
  // Pads to the next multiple of 16 and adds 16 more. With end = 100, total = 7 × 16 + 16 = 128,
  // so 12 zero bytes come first; with end = 112 the total is 144.
  std::size_t total = (end / 16 + 1) * 16 + 16;  // 1 to 16 zero bytes, then 16 more
  img.resize(total, 0);
  std::memcpy(img.data(), kIedSignature, 14);
  img[14] = 1;
  img[15] = 0;  // neither scrambled nor compressed
  char buf[96];
  std::snprintf(buf, sizeof buf, "Size:%-7d", static_cast<int>(total));
  PutText(img, 16, std::string_view(buf, 12), 12);
  PutLe32(img, 28, static_cast<std::uint32_t>(total));
  bool nameFits = true;
  // The name must convert to cp1251 in full, because the controller reads the header in that
  // encoding.
  std::string file = Utf8ToCp1251(fileName, &nameFits);
  if (!nameFits) {
    if (error)
      *error = "Имя файла «" + fileName + "» содержит символы «" + CharsOutsideCp1251(fileName) +
               "», которых нет в кодировке cp1251 контроллера: выберите другое имя.";
    return false;
  }
  // The 16-byte field keeps "File:" and only the first 11 bytes of the name.
  std::snprintf(buf, sizeof buf, "File:%-16.16s", file.c_str());
  PutText(img, 32, std::string_view(buf, 16), 16);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // "Date:" plus dd.mm.yyyy plus one space fills exactly 16 bytes.
  std::snprintf(buf, sizeof buf, "Date:%02d.%02d.%04d ", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  PutText(img, 48, buf, 16);
  std::snprintf(buf, sizeof buf, "Time:%02d:%02d:%02d   ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  PutText(img, 64, buf, 16);
  PutText(img, 80, "Data:", 12);
  PutLe32(img, 92, kHead);
  PutText(img, 128, "** ConfigData **", 16);
  // The sum covers every byte except the last two and is stored low byte first.
  std::uint16_t sum = Sum(img, total - 2);
  img[total - 2] = static_cast<std::uint8_t>(sum);
  img[total - 1] = static_cast<std::uint8_t>(sum >> 8);
  out = std::move(img);
  return true;
}

bool ReadIedBytes(const std::vector<std::uint8_t>& bytes, TRTU61850& dev, const std::string& displayName,
                  std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = "Файл типа устройства " + displayName + ": " + text;
    return false;
  };
  if (bytes.empty()) return fail("файл пуст.");
  if (bytes.size() > kMaxIedFile) return fail("файл слишком велик.");
  // The size is checked before bytes 28 to 31 are read, and the minimum of 160 bytes keeps total −
  // 2 inside the buffer.
  if (bytes.size() < kHead + 16 || std::memcmp(bytes.data(), kIedSignature, 14) != 0)
    return fail("это не файл типа устройства МЭК-61850.");
  std::uint32_t total = bytes[28] | (bytes[29] << 8) | (bytes[30] << 16) | (std::uint32_t(bytes[31]) << 24);
  // Byte 15 must be 0, as the writer sets it; byte 14 is not checked.
  if (total != bytes.size() || bytes[15] != 0) return fail("файл повреждён или обрезан.");
  std::uint16_t stored = static_cast<std::uint16_t>(bytes[total - 2] | (bytes[total - 1] << 8));
  if (Sum(bytes, total - 2) != stored) return fail("неверная контрольная сумма.");
  TConfig c;
  if (!c.SetImage(bytes)) return fail("файл слишком велик.");
  // Remembered so the device can read the section again from its start once the model has been
  // checked.
  const std::int32_t at = c.Pos;
  if (c.NextSection() != 220) return fail("в нём нет настройки устройства МЭК-61850.");
  std::uint8_t version = 0;
  // A missing version key is refused in the same way as a version newer than the device knows.
  if (!c.GetU8(48, version) || version > dev.KnownVersion()) return fail("настройка записана более новой версией.");
  // The model must load whole before the device takes anything from the file.
  std::uint32_t length = 0;
  c.GetU32(60, length);
  const long have = c.EntrySize(102);
  // A missing entry 102 (size < 0) is accepted only when the declared length is 0; otherwise the
  // length may not exceed the bytes stored.
  if (have < 0 ? length != 0 : length > static_cast<std::uint32_t>(have)) return fail("модель устройства обрезана.");
  if (length > 0) {
    std::vector<std::uint8_t> model(static_cast<std::size_t>(have));
    c.GetEntry(102, model.size(), model.data());
    TMMSobject client;
    TStrDictionary none;
    TMemStream s(model.data(), length);
    // The model is loaded into a throwaway client, so a damaged model fails before the device is
    // touched.
    if (!client.LoadState(s, none)) return fail("модель устройства повреждена.");
  }
  c.Pos = at;
  dev.templateForm = true;
  dev.LoadFromImage(c);
  dev.templateForm = false;
  return true;
}

bool SaveDeviceType(TRTU61850& dev, TIedTypes& types, TMessages& msgs) {
  types.Ensure();
  std::optional<std::string> text = msgs.AskText("Сохранить", "Сохранить настройку блока как :", dev.name);
  if (!text) return false;
  // The answer is cut to 64 characters before the check, so the length refusal cannot occur here.
  std::string type = Utf8Left(*text, 64);
  std::string why;
  if (!SafeTypeName(type, &why)) {
    msgs.ShowError(why);
    return false;
  }
  std::string path = types.PathOf(type);
  // A listed type asks before overwriting; an unlisted one gets a new path from WritePath.
  if (!path.empty() && msgs.AskConfirm("Файл уже существует.\rПереписать настройку?") != kYes) return false;
  if (path.empty()) path = types.WritePath(type);
  const std::string old = dev.name;
  // The device takes the new name before the image is built, because the name is written into the
  // image; it is restored if building or writing fails.
  dev.name = type;
  std::vector<std::uint8_t> bytes;
  std::string error;
  std::string fileName = fs::path(path).filename().string();
  if (!IedFileBytes(dev, fileName, bytes, &error) ||
      !WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &error)) {
    dev.name = old;
    msgs.ShowError(error);
    return false;
  }
  dev.UpdateNode();
  dev.RequestPortRebuild();
  // Lists the new type, or updates the path of an existing one, only after the file has been
  // written.
  types.Add(type, path);
  return true;
}

bool DeleteDeviceType(const std::string& type, TIedTypes& types, TMessages& msgs) {
  types.Ensure();
  std::string path = types.PathOf(type);
  // An unlisted type returns false without asking anything.
  if (path.empty()) return false;
  if (msgs.AskConfirm("Удалить устройство " + type + " из списка ?") != kYes) return false;
  std::error_code ec;
  fs::remove(fs::path(path), ec);
  // A failed removal keeps the type listed.
  if (ec) {
    msgs.ShowError("Файл " + path + " не удалён: " + ec.message());
    return false;
  }
  types.Remove(type);
  return true;
}

// The device's side: the chosen type's file becomes its settings and model.
void TRTU61850::ApplyDeviceType() {
  // With no context, no listed type or a bad file, the settings stay as they were, but newDevice
  // is still cleared and the status table is refreshed.
  TAppContext* ctx = ContextOf(Doc());
  if (ctx) {
    ctx->iedTypes.Ensure();
    std::string path = ctx->iedTypes.PathOf(name);
    if (!path.empty()) {
      std::string data, error;
      if (!ReadWholeFile(path, data, &error, kMaxIedFile)) {
        Messages().ShowError(error);
      } else {
        std::vector<std::uint8_t> bytes(data.begin(), data.end());
        if (!ReadIedBytes(bytes, *this, path, &error)) Messages().ShowError(error);
      }
    }
  }
  newDevice = false;
  UpdateStatusTable();
}

}  // namespace t32
