/*
 * Reads the program's settings file into TAppSettings, falling back to a default for any missing
 * or out-of-range value, and writes the same keys back at close. The whole parsed file is kept as
 * UTF-8 text in rawText; Save, ReadString, Raw and UpdateRaw each parse that text anew, so
 * sections the struct does not model survive a load and save. A file that exists but fails to load
 * sets loadError, and Save then leaves it untouched. SettingsPath picks where the file lives and
 * DataFolder places the grid data folder beside it.
 */
#include "ui/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "model/ini.h"

namespace t32::ui {

namespace {
const char* kComKey = "СОМ_N";  // the letters С, О, М are Cyrillic in the file
}

void TAppSettings::Load(const QString& path, const QString& programDir) {
  TIniFile ini;
  std::string why;
  loadError.clear();
  // A missing file is not an error: the defaults are used, loadError stays empty and Save will
  // create the file.
  if (!ini.Load(path.toStdString(), &why) && QFileInfo::exists(path))
    loadError = "Файл настроек " + path.toStdString() + " не прочитан (" + why +
                "): взяты значения по умолчанию, файл не будет перезаписан.";
  rawText = ini.SerializeUtf8();
  auto num = [&](const char* s, const char* k, long long def) { return ini.ReadInteger(s, k, def); };
  int top = static_cast<int>(num("Form", "Top", 174));
  int left = static_cast<int>(num("Form", "Left", 303));
  int height = static_cast<int>(num("Form", "Height", 446));
  int width = static_cast<int>(num("Form", "Width", 657));
  // A damaged file must not give an unusable window.
  if (width < 200 || width > 20000) width = 657;
  if (height < 150 || height > 20000) height = 446;
  if (left < -10000 || left > 20000) left = 303;
  if (top < -10000 || top > 20000) top = 174;
  geometry = QRect(left, top, width, height);
  // Any Mode other than 1 means the serial link.
  linkMode = num("Link", "Mode", 0) == 1 ? 1 : 0;
  long long com = num("Link", kComKey, 1);
  // A stored 0 or 9 becomes 1.
  comPort = (com < 1 || com > 8) ? 1 : static_cast<int>(com);
  selfIp = ini.ReadString("Link", "SelfIP", "00.00.00.00");
  destIp = ini.ReadString("Link", "DestIP", "00.00.00.00");
  serialDevice = ini.ReadString("Link", "SerialDevice", "");
  // A value outside min..65535 becomes 208; LocalPort allows 0 (any free port) while RemotePort
  // does not, so a stored remote 0 becomes 208.
  auto port = [&](const char* k, long long min) {
    long long v = num("Link", k, 208);
    return static_cast<int>(v < min || v > 65535 ? 208 : v);
  };
  localPort = port("LocalPort", 0);
  remotePort = port("RemotePort", 1);
  QString dir = QDir(programDir).absolutePath() + "/";
  progRtu = QString::fromStdString(ini.ReadString("Progs", "ProgRTU", (dir + "TVR32.bin").toStdString()));
  dataAuto = QString::fromStdString(ini.ReadString("Progs", "DataAuto", (dir + "Auto.shm").toStdString()));
}

// Sees the file as loaded plus UpdateRaw's changes, not field edits made since Load, because those
// reach the text only in Save.
std::string TAppSettings::ReadString(const std::string& section, const std::string& key) const {
  TIniFile ini;
  ini.ParseUtf8(rawText);
  return ini.ReadString(section, key);
}

TIniFile TAppSettings::Raw() const {
  TIniFile ini;
  ini.ParseUtf8(rawText);
  return ini;
}

// Only rawText changes; the typed fields keep their values.
void TAppSettings::UpdateRaw(const std::function<void(TIniFile&)>& change) {
  TIniFile ini = Raw();
  change(ini);
  rawText = ini.SerializeUtf8();
}

bool TAppSettings::Save(const QString& path, std::string* error) const {
  if (!loadError.empty()) return true;  // what the user has there is kept
  TIniFile ini;
  // Starting from the kept text writes back every section and key the fields do not cover.
  ini.ParseUtf8(rawText);
  ini.WriteInteger("Form", "Top", geometry.top());
  ini.WriteInteger("Form", "Left", geometry.left());
  ini.WriteInteger("Form", "Height", geometry.height());
  ini.WriteInteger("Form", "Width", geometry.width());
  ini.WriteInteger("Link", "Mode", linkMode);
  ini.WriteInteger("Link", kComKey, comPort);
  ini.WriteString("Link", "SelfIP", selfIp);
  ini.WriteString("Link", "DestIP", destIp);
  // The extra link keys stay out of the file while they hold their defaults.
  if (!serialDevice.empty() || ini.HasKey("Link", "SerialDevice")) ini.WriteString("Link", "SerialDevice", serialDevice);
  if (localPort != 208 || ini.HasKey("Link", "LocalPort")) ini.WriteInteger("Link", "LocalPort", localPort);
  if (remotePort != 208 || ini.HasKey("Link", "RemotePort")) ini.WriteInteger("Link", "RemotePort", remotePort);
  ini.WriteString("Progs", "ProgRTU", progRtu.toStdString());
  ini.WriteString("Progs", "DataAuto", dataAuto.toStdString());
  // The configuration folder may not exist yet.
  QDir().mkpath(QFileInfo(path).absolutePath());
  return ini.Save(path.toStdString(), error, true);
}

QString SettingsPath(const QString& programDir) {
  QFileInfo dir(programDir);
  QString beside = QDir(programDir).filePath("Tavrik32.ini");
  QFileInfo file(beside);
  // The program folder is used only if it is writable and the file there is absent or writable.
  if (dir.isDir() && dir.isWritable() && (!file.exists() || file.isWritable())) return beside;
  QString cfg = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (cfg.isEmpty()) cfg = QDir::homePath() + "/.config";
  return cfg + "/tavrik32/Tavrik32.ini";
}

QString DataFolder(const QString& programDir) {
  return QFileInfo(SettingsPath(programDir)).absolutePath() + "/Data";
}

}  // namespace t32::ui
