/*
 * Fills the shared Settings record from an INI file and hands its values to the rest of the
 * program. loadparams reads key after key and stops at the first required one that gives no text,
 * so it has to run before the accessors return anything useful. ListenPortUsable judges the port
 * as it was written, while IsSchemaName and ProductTable deal with the schema name that ends up in
 * SQL statements.
 */
#include "services/TavrelVostan/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frame/common.h"
#include "frame/settings_file.h"
#include "services/TavrelVostan/object_cache.h"
#include "services/common/text_helpers.h"

// Static storage starts zeroed, so before the first load each text is "" and each number 0.
TAVRELVOSTANSETTINGS Settings;

namespace {

const char kSetupIni[] = ".\\Setup.ini";

// One key into its buffer; false when the read gave no character.
bool Read(const char* section, const char* key, char (&buffer)[255]) {
  // The default is "", so a missing key and an empty one both return 0 characters. Longer values
  // are cut to 254 characters plus the terminator.
  return GetPrivateProfileStringA(section, key, "", buffer, sizeof buffer, kSetupIni) > 0;
}

// present separates a missing key from a written 0. It only says that text was there, not that the
// text is a number.
int32_t ReadNumber(const char* section, const char* key, bool* present) {
  char text[255];
  *present = Read(section, key, text);
  return SafeAtoi(text);
}

void AddEverViewLayers(const char* text) {
  for (const std::string& piece : SplitString(text, ",")) {
    if (piece.empty()) continue;
    long id = SafeAtol(piece.c_str());
    // Checked before the cast, which would turn -1 into a huge unsigned id.
    if (id > 0) glayerids.insert(static_cast<uint64_t>(id));
  }
}

}  // namespace

// On an early return, the fields already read keep their new values and most later ones keep what
// they held before.
int loadparams() {
  TAVRELVOSTANSETTINGS& s = Settings;
  bool present = false;
  // The poller sleeps this period whatever stops the reading below: a key
  // never read must not make it spin.
  if (s.TIMEOUTINSECONDS < 1) s.TIMEOUTINSECONDS = 10;
  s.PORT = 0;  // a reading that stops before PORT leaves none
  s.PORTTEXT[0] = '\0';
  if (!Read("SERVICE", "INNER_NAME", s.INNER_NAME)) return -1;
  if (!Read("SERVICE", "DISPLAY_NAME", s.DISPLAY_NAME)) return -2;
  if (!Read("SERVICE", "EVENT_SOURCE", s.EVENT_SOURCE)) return -3;
  Read("SENDER", "ENDPOINT", s.ENDPOINT);
  s.DBGLEVEL = static_cast<uint16_t>(ReadNumber("MAIN", "DBGLEVEL", &present));
  if (!present) return -4;
  if (s.DBGLEVEL == 5 && !DirectoryExists("dump")) CreateDirectoryA("dump", nullptr);
  if (!Read("READDATABASE", "KDSERVER", s.KDSERVER)) return -5;
  s.KDPORT = static_cast<uint16_t>(ReadNumber("READDATABASE", "KDPORT", &present));
  if (!present) return -6;
  s.TYPE = static_cast<uint16_t>(ReadNumber("READDATABASE", "TYPE", &present));
  if (!present) return -7;
  s.TIMEOUTINSECONDS = ReadNumber("READDATABASE", "TIMEOUTINSECONDS", &present);
  // Raised before the presence check, so the return of -8 also leaves a period of 10.
  if (s.TIMEOUTINSECONDS < 1) s.TIMEOUTINSECONDS = 10;
  if (!present) return -8;
  if (!Read("READDATABASE", "KDDATABASE", s.KDDATABASE)) return -9;
  Read("READDATABASE", "AUTHUSERNAME", s.AUTHUSERNAME);
  Read("READDATABASE", "AUTHUSERPASSWORD", s.AUTHUSERPASSWORD);
  Read("READDATABASE", "KDSCHEMA", s.KDSCHEMA);
  if (!Read("LISTEN_ADDRESS", "PORT", s.PORTTEXT)) return -10;
  s.PORT = static_cast<uint16_t>(SafeAtoi(s.PORTTEXT));
  if (!Read("LISTEN_ADDRESS", "SERVER", s.SERVER)) return -11;
  Read("LISTEN_ADDRESS", "ICONSURL", s.ICONSURL);
  s.TTLOBJECTINDAYS = ReadNumber("READDATABASE", "TTLOBJECTINDAYS", &present);
  if (!present) return -13;
  if (Read("READDATABASE", "EVERVIEWLAYERSID", s.EVERVIEWLAYERSID)) AddEverViewLayers(s.EVERVIEWLAYERSID);
  // From here on present is ignored: these keys are optional and a missing one doesn't fail the
  // load.
  s.ADDMINUTES = ReadNumber("LISTEN_ADDRESS", "ADDMINUTES", &present);
  std::string listen = std::string(s.SERVER) + ":" + std::to_string(static_cast<int>(s.PORT));
  // At most 254 + 1 + 5 characters, which fits LISTEN.
  std::snprintf(s.LISTEN, sizeof s.LISTEN, "%s", listen.c_str());
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  Read("LISTEN_ADDRESS", "SCHOOLSERVER", s.SCHOOLSERVER);
  Read("LISTEN_ADDRESS", "PERIODSCHOOLPATH1", s.PERIODSCHOOLPATH1);
  Read("LISTEN_ADDRESS", "PERIODSCHOOLPATH2", s.PERIODSCHOOLPATH2);
  s.SCHOOLPORT = static_cast<uint16_t>(ReadNumber("LISTEN_ADDRESS", "SCHOOLPORT", &present));
  s.RECEIVETIMEOUT = ReadNumber("LISTEN_ADDRESS", "RECEIVETIMEOUT", &present);
  s.CONNECTTIMEOUT = ReadNumber("LISTEN_ADDRESS", "CONNECTTIMEOUT", &present);
  s.SENDTIMEOUT = ReadNumber("LISTEN_ADDRESS", "SENDTIMEOUT", &present);
  s.ADDMINUTESTOSCHOOL = ReadNumber("LISTEN_ADDRESS", "ADDMINUTESTOSCHOOL", &present);
  return 0;
}

bool ListenPortUsable() {
  const char* text = Settings.PORTTEXT;
  if (text[0] == '\0') return true;  // not read: nothing to listen on (the listener says so)
  // Works on the text because the 16-bit PORT would hold 70000 as 4464. The character after the
  // leading digits must be the terminator, which refuses "80a" and "-1"; the limit of five digits
  // keeps atol in range.
  size_t digits = std::strspn(text, "0123456789");
  return digits > 0 && digits <= 5 && text[digits] == '\0' && std::atol(text) >= 1 && std::atol(text) <= 65535;
}

// The returned pointer refers to Settings itself, so another loadparams changes the text behind
// it.
const char* GetIconsUrl() { return Settings.ICONSURL; }
const char* GetListenAddress() { return Settings.LISTEN; }
uint16_t GetListenPort() { return Settings.PORT; }
int32_t GetAddSeconds() { return Settings.ADDMINUTES * 60; }
int32_t GetSchoolAddSeconds() { return Settings.ADDMINUTESTOSCHOOL * 60; }

bool IsSchemaName(const char* name) {
  if (!name) return false;
  if (name[0] == '\0') return true;
  // An unquoted name takes only letters, digits and underscores, so "x;drop" fails at the
  // semicolon.
  if (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') {
    for (const char* c = name; *c; ++c)
      if (!(std::isalnum(static_cast<unsigned char>(*c)) || *c == '_')) return false;
    return true;
  }
  size_t length = std::strlen(name);
  // Three characters is the shortest quoted name: two quotes around one character.
  if (length < 3 || name[0] != '"' || name[length - 1] != '"') return false;
  for (size_t i = 1; i + 1 < length; ++i)
    if (name[i] == '"' || name[i] == ';' || name[i] == ' ' || static_cast<unsigned char>(name[i]) < 32) return false;
  return true;
}

// The schema goes in as written, with any quotes of its own, so it must have passed IsSchemaName
// first. Schema geo and table Layers give geo."Layers"; the quotes keep the capitals, which
// PostgreSQL would otherwise fold to lower case.
std::string ProductTable(const char* schema, const char* table) {
  std::string quoted = std::string("\"") + table + "\"";
  if (!schema || !*schema) return quoted;
  return std::string(schema) + "." + quoted;
}

// All calls share one checker, which lets it compare a problem with the one said last. SENDER
// isn't in its list, as the only key read from it is optional.
std::string NewSettingsFileProblem() {
  // Never destroyed: a run may still read the settings while the process ends.
  static SettingsFileCheck* check = new SettingsFileCheck(kSetupIni, {"SERVICE", "MAIN", "READDATABASE", "LISTEN_ADDRESS"});
  return check->NewProblem();
}
