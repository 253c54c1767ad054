#include "services/KD112/settings.h"

#include <cctype>
#include <cstring>

#include "frame/directory.h"
#include "frame/safe_number.h"
#include "frame/settings_file.h"

KD112SETTINGS Settings;

namespace {

const char kSetupIni[] = ".\\Setup.ini";

// Reads one key into its buffer; false when it gave no characters.
bool Read(const char* section, const char* key, char (&buffer)[255]) {
  return GetPrivateProfileStringA(section, key, "", buffer, sizeof buffer, kSetupIni) > 0;
}

int ReadNumber(const char* section, const char* key, bool* present) {
  char text[255];
  *present = Read(section, key, text);
  return SafeAtoi(text);
}

}  // namespace

int loadparams() {
  KD112SETTINGS& s = Settings;
  bool present = false;
  if (!Read("SERVICE", "INNER_NAME", s.INNER_NAME)) return -1;
  if (!Read("SERVICE", "DISPLAY_NAME", s.DISPLAY_NAME)) return -2;
  if (!Read("SERVICE", "EVENT_SOURCE", s.EVENT_SOURCE)) return -3;
  s.DBGLEVEL = static_cast<uint16_t>(ReadNumber("MAIN", "DBGLEVEL", &present));
  if (!present) return -4;
  if (s.DBGLEVEL == 5 && !DirectoryExists("dump")) CreateDirectoryA("dump", nullptr);
  s.READTIMEOUT = ReadNumber("MAIN", "READTIMEOUT", &present);
  if (!present) return -5;
  if (!Read("MAIN", "TREVINMCHSSERVER", s.TREVINMCHSSERVER)) return -6;
  s.TREVINMCHSPORT = static_cast<uint16_t>(ReadNumber("MAIN", "TREVINMCHSPORT", &present));
  if (!present) return -7;
  if (!Read("MAIN", "TREVINMCHSDATABASE", s.TREVINMCHSDATABASE)) return -8;
  Read("MAIN", "AUTHUSERNAME", s.AUTHUSERNAME);
  Read("MAIN", "AUTHUSERPASSWORD", s.AUTHUSERPASSWORD);
  Read("MAIN", "JDOMAIN", s.JDOMAIN);
  Read("MAIN", "ALARMFIELD", s.ALARMFIELD);
  Read("SENDER", "ENDPOINT", s.ENDPOINT);
  s.RECEIVETIMEOUT = ReadNumber("SENDER", "RECEIVETIMEOUT", &present);
  if (!present) return -17;
  s.CONNECTTIMEOUT = ReadNumber("SENDER", "CONNECTTIMEOUT", &present);
  if (!present) return -18;
  s.SENDTIMEOUT = ReadNumber("SENDER", "SENDTIMEOUT", &present);
  if (!present) return -19;
  Read("SENDER", "CARDTYPE", s.CARDTYPE);
  if (!Read("KordaDB", "KDSERVER", s.KDSERVER)) return -20;
  s.KDPORT = static_cast<uint16_t>(ReadNumber("KordaDB", "KDPORT", &present));
  if (!present) return -21;
  s.TYPE = static_cast<int16_t>(ReadNumber("KordaDB", "TYPE", &present));
  // Any other kind would finish every alarm without a card.
  if (!present || (s.TYPE != 0 && s.TYPE != 1)) return -22;
  if (!Read("KordaDB", "KDDATABASE", s.KDDATABASE)) return -23;
  Read("KordaDB", "KDAUTHUSERNAME", s.KDAUTHUSERNAME);
  Read("KordaDB", "KDAUTHUSERPASSWORD", s.KDAUTHUSERPASSWORD);
  Read("KordaDB", "KDSCHEMA", s.KDSCHEMA);
  s.LAYERID = ReadNumber("KordaDB", "LAYERID", &present);
  if (!present) return -24;
  return 0;
}

bool IsPlainColumnName(const char* name) {
  if (!name || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (const char* c = name; *c; ++c)
    if (!(std::isalnum(static_cast<unsigned char>(*c)) || *c == '_')) return false;
  return true;
}

bool IsSchemaName(const char* name) {
  if (!name) return false;
  if (name[0] == '\0' || IsPlainColumnName(name)) return true;
  size_t length = std::strlen(name);
  if (length < 3 || name[0] != '"' || name[length - 1] != '"') return false;
  for (size_t i = 1; i + 1 < length; ++i)
    if (name[i] == '"' || name[i] == ';' || name[i] == ' ' || static_cast<unsigned char>(name[i]) < 32) return false;
  return true;
}

std::string ProductTable(const char* schema, const char* table) {
  std::string quoted = std::string("\"") + table + "\"";
  if (!schema || !*schema) return quoted;
  return std::string(schema) + "." + quoted;
}

char* GetSchemaName() { return Settings.KDSCHEMA; }

std::string NewSettingsFileProblem() {
  // Never destroyed: a run may still read the settings while the process ends.
  static SettingsFileCheck* check = new SettingsFileCheck(kSetupIni, {"SERVICE", "MAIN", "SENDER", "KordaDB"});
  return check->NewProblem();
}
