/*
 * Loads .\Global.ini into the global Settings and gives other code access to it. loadparams reads
 * the keys in a fixed order and returns at the first required one without a value, which leaves
 * the fields after it zero. The getters read Settings without a lock, so loadparams has to be
 * finished before other threads call them.
 */
#include "services/Telvar/settings.h"

#include <cstring>

#include "frame/safe_number.h"
#include "frame/settings_file.h"
#include "platform/win32/win32.h"

TELVARSETTINGS Settings;

namespace {

const char kGlobalIni[] = ".\\Global.ini";

// Reads one key into its buffer (at most size - 1 characters); false when
// it gave no characters.
bool Read(const char* section, const char* key, char* buffer, DWORD size) {
  // The call returns the number of characters copied, without the terminating zero. With "" as the
  // default, a missing key and an empty one both give 0.
  return GetPrivateProfileStringA(section, key, "", buffer, size, kGlobalIni) > 0;
}

template <size_t N>
bool Read(const char* section, const char* key, char (&buffer)[N]) {
  return Read(section, key, buffer, static_cast<DWORD>(N));
}

// A number setting read from at most size - 1 characters.
int ReadNumber(const char* section, const char* key, bool* present, DWORD size = 255) {
  // size must not exceed this buffer; a caller may pass less to read fewer characters.
  char text[255] = "";
  *present = Read(section, key, text, size);
  return SafeAtoi(text);
}

}  // namespace

int loadparams() {
  TELVARSETTINGS& s = Settings;
  std::memset(&s, 0, sizeof s);
  bool present = false;
  if (!Read("SERVICE", "QUEUEOFREQUESTS", s.QUEUEOFREQUESTS)) return -1;
  if (!Read("SERVICE", "QUEUEOFLOGS", s.QUEUEOFLOGS)) return -2;
  if (!Read("SERVICE", "QUEUEOFURL", s.QUEUEOFURL)) return -3;
  if (!Read("EGTSSERVER", "SERVERIP", s.SERVERIP)) return -4;
  s.PORT = ReadNumber("EGTSSERVER", "PORT", &present);
  if (!present) return -5;
  if (!Read("EGTSSERVER", "USER", s.USER)) return -7;
  if (!Read("EGTSSERVER", "PASSWORD", s.PASSWORD)) return -8;
  // HDID and FILECOMPARER are read without a look at present: a missing key simply counts as 0.
  s.HDID = static_cast<uint16_t>(ReadNumber("EGTSSERVER", "HDID", &present));
  s.FILECOMPARER = static_cast<uint16_t>(ReadNumber("EGTSSERVER", "FILECOMPARER", &present));
  // Needs FILECOMPARER from the line before. The name is read either way, but its absence matters
  // only while the comparer is on.
  if (!Read("EGTSSERVER", "FILECOMPARERNAME", s.FILECOMPARERNAME) && s.FILECOMPARER != 0) return -20;
  // int8_t holds -128 to 127, so a negative offset such as -5 survives the cast.
  s.GMTHOUR = static_cast<int8_t>(ReadNumber("OTHER", "GMTHOUR", &present));
  if (!present) return -22;
  s.GMTMINUTE = static_cast<int8_t>(ReadNumber("OTHER", "GMTMINUTE", &present));
  if (!present) return -22;
  s.TIMEOUT = ReadNumber("OTHER", "TIMEOUT", &present);
  if (!present) return -23;
  s.DEVICEWITHOUTPREFIXLEN = static_cast<uint16_t>(ReadNumber("OTHER", "DEVICEWITHOUTPREFIXLEN", &present, 10));
  if (!present) return -32;
  s.DEBUG = static_cast<uint16_t>(ReadNumber("OTHER", "DEBUG", &present));
  if (!present) return -33;
  // From here on results are ignored: a missing key leaves an empty string or 0, and loadparams
  // still returns 1.
  Read("KordaDB", "KDSERVER", s.KDSERVER);
  s.KDPORT = static_cast<uint16_t>(ReadNumber("KordaDB", "KDPORT", &present));
  s.TYPE = static_cast<int16_t>(ReadNumber("KordaDB", "TYPE", &present));
  Read("KordaDB", "KDDATABASE", s.KDDATABASE);
  Read("KordaDB", "KDAUTHUSERNAME", s.KDAUTHUSERNAME);
  Read("KordaDB", "KDAUTHUSERPASSWORD", s.KDAUTHUSERPASSWORD);
  Read("KordaDB", "KDSCHEMA", s.KDSCHEMA);
  return 1;
}

uint16_t GetDebugLevel() { return Settings.DEBUG; }
uint16_t GetDeviceWithoutPrefixLen() { return Settings.DEVICEWITHOUTPREFIXLEN; }
uint16_t GetFileComparer() { return Settings.FILECOMPARER; }
uint16_t GetHdid() { return Settings.HDID; }
const char* GetFileComparerName() { return Settings.FILECOMPARER != 0 ? Settings.FILECOMPARERNAME : nullptr; }

// One checker serves all calls, because it has to remember which problem it reported last.
std::string NewSettingsFileProblem() {
  // Never destroyed: a run may still read the settings while the process ends.
  static SettingsFileCheck* check = new SettingsFileCheck(kGlobalIni, {"SERVICE", "EGTSSERVER", "OTHER"});
  return check->NewProblem();
}
