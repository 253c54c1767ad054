/*
 * Fills the global Settings from the ini file and gathers the record numbers of the load file.
 * loadparams reads key by key into the fixed buffers and stops at the first required key without a
 * value, so the return code names that key. LoadRecordNumbers takes its path from Settings and
 * therefore needs loadparams to have run.
 */
#include "services/KDOmrekService/settings.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/safe_number.h"
#include "frame/settings_file.h"
#include "platform/win32/portable.h"
#include "platform/win32/win32.h"

OMREKSETTINGS Settings;
std::set<int32_t> RecordNumbers;

namespace {

// The leading ".\" matters: Windows looks for a bare file name in its own directory, not in the
// current one.
const char kSetupFile[] = ".\\Setup.ini";

void ReadSetting(const char* section, const char* key, char* value) {
  // The size passed counts the terminator, so a value keeps at most 254 characters. A missing key
  // gives the empty default.
  GetPrivateProfileStringA(section, key, "", value, kSettingChars - 1, kSetupFile);
}

// Reads a required key; false when it is missing or empty.
bool ReadRequired(const char* section, const char* key, char* value) {
  ReadSetting(section, key, value);
  return value[0] != '\0';
}

}  // namespace

// Fields are written directly as they are read: after a failure those before the failing key hold
// new values and the later ones keep what they had.
int loadparams() {
  OMREKSETTINGS& s = Settings;
  char number[kSettingChars];
  if (!ReadRequired("SERVICE", "INNER_NAME", s.ServiceName)) return -1;
  if (!ReadRequired("SERVICE", "DISPLAY_NAME", s.DisplayName)) return -2;
  if (!ReadRequired("SERVICE", "EVENT_SOURCE", s.EventSource)) return -3;
  if (!ReadRequired("MAIN", "DBGLEVEL", number)) return -4;
  s.DbgLevel = static_cast<int16_t>(SafeAtoi(number));
  // When the folder already exists the call fails, and that result is ignored.
  if (s.DbgLevel == 5) CreateDirectoryA("dump", nullptr);
  if (!ReadRequired("MAIN", "READTIMEOUT", number)) return -5;
  s.ReadTimeout = SafeAtoi(number);
  if (!ReadRequired("MAIN", "TREVINOMREKSERVER", s.TrevinOmrekServer)) return -6;
  if (!ReadRequired("MAIN", "TREVINOMREKPORT", number)) return -7;
  s.TrevinOmrekPort = static_cast<uint16_t>(SafeAtoi(number));
  if (!ReadRequired("MAIN", "TREVINOMREKDATABASE", s.TrevinOmrekDatabase)) return -8;
  // Keys read with ReadSetting are optional: an absent one leaves an empty text and reading goes
  // on.
  ReadSetting("MAIN", "AUTHUSERNAME", s.AuthUserName);
  ReadSetting("MAIN", "AUTHUSERPASSWORD", s.AuthUserPassword);
  if (!ReadRequired("MAIN", "USELOADFILE", number)) return -9;
  s.UseLoadFile = SafeAtoi(number);
  ReadSetting("MAIN", "LOADFILE", s.LoadFile);
  if (!ReadRequired("SENDER", "KDSERVER", s.KdServer)) return -10;
  if (!ReadRequired("SENDER", "KDPORT", number)) return -11;
  s.KdPort = static_cast<uint16_t>(SafeAtoi(number));
  if (!ReadRequired("SENDER", "TYPE", number)) return -12;
  s.KdType = SafeAtoi(number);
  if (!ReadRequired("SENDER", "KDDATABASE", s.KdDatabase)) return -13;
  ReadSetting("SENDER", "KDAUTHUSERNAME", s.KdAuthUserName);
  ReadSetting("SENDER", "KDAUTHUSERPASSWORD", s.KdAuthUserPassword);
  ReadSetting("SENDER", "KDSCHEMA", s.KdSchema);
  if (!ReadRequired("SENDER", "LAYERID", number)) return -14;
  s.LayerId = SafeAtoi(number);
  return 0;
}

void LoadRecordNumbers() {
  FILE* file = std::fopen(korda::NativePath(Settings.LoadFile).c_str(), "r");
  if (!file) return;
  char line[1024];
  while (std::fgets(line, sizeof line, file)) {
    try {
      // A number already in the set changes nothing, so reading the same file again is harmless.
      RecordNumbers.insert(SafeAtoi(line));
    } catch (...) {
      // No memory for this number: the line is skipped.
    }
  }
  std::fclose(file);
}

std::string NewSettingsFileProblem() {
  // Never destroyed: a run may still read the settings while the process ends.
  static SettingsFileCheck* check = new SettingsFileCheck(kSetupFile, {"SERVICE", "MAIN", "SENDER"});
  return check->NewProblem();
}
