#include "services/KD112/settings.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "frame/directory.h"
#include "frame/safe_number.h"
#include "frame/settings_file.h"

KD112SETTINGS Settings;

namespace {

const char kSetupIni[] = ".\\Setup.ini";
// Larger than any value a key of Setup.ini should have: a value that fills
// it is said as at least this long.
const DWORD kWholeValue = 32768;

// The keys the last loadparams cut, as their lines; and those said already.
std::vector<std::string> cut_lines;
std::set<std::string> said_cuts;

// Reads one key into its buffer, cut to it; a value longer than the buffer
// holds is noted by its key and length, never its text. false when it gave
// no characters; *cut (may be null) says whether it was cut.
template <size_t N>
bool Read(const char* section, const char* key, char (&buffer)[N], bool* cut = nullptr) {
  std::vector<char> whole(kWholeValue);
  DWORD length = GetPrivateProfileStringA(section, key, "", whole.data(), kWholeValue, kSetupIni);
  bool too_long = length > N - 1;
  if (cut) *cut = too_long;
  if (too_long) {
    char line[256];
    std::snprintf(line, sizeof line, "Setting [%s] %s is %s%lu characters long: only its first %lu are read", section,
                  key, length >= kWholeValue - 1 ? "at least " : "", static_cast<unsigned long>(length),
                  static_cast<unsigned long>(N - 1));
    cut_lines.push_back(line);
    length = N - 1;
  }
  std::memcpy(buffer, whole.data(), length);
  buffer[length] = '\0';
  return length > 0;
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
  cut_lines.clear();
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
  Read("SENDER", "ENDPOINT", s.ENDPOINT, &s.ENDPOINTCUT);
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

std::vector<std::string> NewCutSettingLines() {
  std::vector<std::string> lines;
  for (const std::string& line : cut_lines)
    if (said_cuts.insert(line).second) lines.push_back(line);
  return lines;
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
