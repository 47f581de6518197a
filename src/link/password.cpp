/*
 * Turns a cp1251 password into its wire form (what the controller's key file holds and the
 * credential is computed from) and into and out of the salted stored form kept in the settings
 * file. TLogin::Set and AddUserToKeyFile convert UTF-8 input to cp1251 before calling
 * PasswordWireForm. LoadLoginSettings undoes PasswordStoredForm with PasswordFromStoredForm.
 * Section "Key" is read and written through TIniFile.
 */
#include "link/password.h"

#include "model/cp1251.h"
#include "model/crc32.h"
#include "model/ini.h"

#include <filesystem>

namespace t32::link {

// The byte sum, kept to 8 bits, sets both the lead byte and the start of the mask. Each byte j of
// lead + password + 0x40 is XORed with (s + j + 1) & 0x1F. Example for "A" (0x41): s = 0x41, lead
// 0x41, text 0x41 0x41 0x40, masks 2, 3, 4, result 0x43 0x42 0x44.
std::string PasswordWireForm(std::string_view p) {
  unsigned s = 0;
  for (unsigned char c : p) s += c;
  s &= 0xFF;
  std::string text;
  text += char((s & 0x1F) | 0x40);
  text += p;
  text += char(0x40);
  for (std::size_t j = 0; j < text.size(); ++j) text[j] = char((unsigned char)text[j] ^ ((s + j + 1) & 0x1F));
  return text;
}

// The first byte (a + 65) stays unmasked. Decoding masks with a + 65 where this uses a + 1; the
// two differ by 64, a multiple of 32, so the low 5 bits of every mask agree.
std::string PasswordStoredForm(std::string_view p, unsigned a) {
  a %= 31;
  std::string text;
  text += char(a + 65);
  text += p;
  text += char(0x40);
  for (std::size_t i = 2; i <= text.size(); ++i)
    text[i - 1] = char((unsigned char)text[i - 1] ^ ((i * (a + 1)) & 0x1F));
  return text;
}

// Fewer than 2 bytes give an empty password. The loop stops before the last byte, so the trailing
// 0x40 end marker is dropped, not returned.
std::string PasswordFromStoredForm(std::string_view stored) {
  std::string out;
  if (stored.size() < 2) return out;
  unsigned c = (unsigned char)stored[0];
  for (std::size_t i = 2; i <= stored.size() - 1; ++i)
    out += char((unsigned char)stored[i - 1] ^ ((i * c) & 0x1F));
  return out;
}

std::uint32_t CredentialValue(std::string_view user, std::string_view wire) {
  std::string text = std::string(user) + "=";
  if (text.size() > 17) text.resize(17);
  text += wire;
  if (text.size() > 33) text.resize(33);
  return Crc32NoFinal(text.data(), text.size());
}

bool TLogin::Set(std::string_view userUtf8, std::string_view passwordUtf8) {
  bool userFits = true, passwordFits = true;
  std::string u = Utf8ToCp1251(Utf8Left(userUtf8, kMaxUserLength), &userFits);
  std::string p = Utf8ToCp1251(passwordUtf8, &passwordFits);
  // Both conversions run before this check, so a failure changes none of user, wire or loggedIn.
  if (!userFits || !passwordFits) return false;
  user = std::move(u);
  wire = PasswordWireForm(p);
  // Only the finished wire form is cut, so a long password keeps its lead byte but may lose its
  // end byte.
  if (wire.size() > kMaxPasswordLength) wire.resize(kMaxPasswordLength);
  loggedIn = true;
  return true;
}

TLoginSettings LoadLoginSettings(const TIniFile& ini) {
  TLoginSettings s;
  s.userLogin = ini.ReadString("Key", "UserLogin", "admin");
  std::string stored = ini.ReadString("Key", "UserPassword", "");
  // The settings file holds UTF-8 text, so the stored form's bytes are turned back into cp1251
  // before unmasking.
  if (!stored.empty()) s.password = Cp1251ToUtf8(PasswordFromStoredForm(Utf8ToCp1251(stored)));
  s.showPassword = ini.ReadInteger("Key", "ShowPassword", 0) != 0;
  s.savePassword = ini.ReadInteger("Key", "SavePassword", 1) != 0;
  return s;
}

void StoreLoginSettings(TIniFile& ini, const TLoginSettings& s, unsigned salt) {
  if (s.savePassword) {
    ini.WriteString("Key", "UserLogin", s.userLogin);
    ini.WriteString("Key", "UserPassword", Cp1251ToUtf8(PasswordStoredForm(Utf8ToCp1251(s.password), salt)));
  }
  ini.WriteInteger("Key", "ShowPassword", s.showPassword ? 1 : 0);
  ini.WriteInteger("Key", "SavePassword", s.savePassword ? 1 : 0);
}

bool AddUserToKeyFile(const std::string& path, std::string_view userUtf8, std::string_view passwordUtf8,
                      std::string* error) {
  if (!FitsCp1251(userUtf8) || !FitsCp1251(passwordUtf8)) {
    // The controller compares the cp1251 bytes: a "?" in their place would be another password.
    if (error)
      *error = "В имени или пароле есть символы «" + CharsOutsideCp1251(std::string(userUtf8) + std::string(passwordUtf8)) +
               "», которых нет в кодировке cp1251 контроллера: пользователь не добавлен.";
    return false;
  }
  TIniFile ini;
  std::error_code ec;
  // An existing key file is loaded first so its other users are kept. The error-code overload of
  // exists treats a failing check as an absent file instead of throwing.
  if (std::filesystem::exists(path, ec)) ini.Load(path);
  // The key is the user name cut to kMaxUserLength characters; the value is the wire form carried
  // as UTF-8 text.
  ini.WriteString("Users", Utf8Left(userUtf8, kMaxUserLength),
                  Cp1251ToUtf8(PasswordWireForm(Utf8ToCp1251(passwordUtf8))));
  return ini.Save(path, error);
}

}  // namespace t32::link
