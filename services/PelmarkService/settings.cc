/*
 * Reads .\Setup.ini straight into the global Settings, key by key in a fixed order, and stops with
 * a negative code at the first required key that is missing or empty. A failed load therefore
 * leaves the settings before that key already replaced and those after it as they were. loadparams
 * is the entry that also catches exceptions; NewSettingsFileProblem is for the caller that got a
 * failure and wants to know about the file itself.
 */
#include "services/PelmarkService/settings.h"

#include "frame/safe_number.h"
#include "frame/settings_file.h"
#include "platform/win32/win32.h"

PELMARKSETTINGS Settings;

namespace {

const char kSetupFile[] = ".\\Setup.ini";

void ReadSetting(const char* section, const char* key, char* value) {
  // The empty default makes a missing key look like an empty one. The size passed is 255 and
  // includes the end, so a longer value is cut to 254 characters.
  GetPrivateProfileStringA(section, key, "", value, kSettingChars - 1, kSetupFile);
}

// Reads a required key; false when it is missing or empty.
bool ReadRequired(const char* section, const char* key, char* value) {
  ReadSetting(section, key, value);
  return value[0] != '\0';
}

int ReadAll() {
  PELMARKSETTINGS& s = Settings;
  // One buffer serves the numeric keys in turn; each text is converted before the next read
  // overwrites it.
  char number[kSettingChars];
  if (!ReadRequired("SERVICE", "INNER_NAME", s.ServiceName)) return -1;
  if (!ReadRequired("SERVICE", "DISPLAY_NAME", s.DisplayName)) return -2;
  if (!ReadRequired("SERVICE", "EVENT_SOURCE", s.EventSource)) return -3;
  if (!ReadRequired("MAIN", "DBGLEVEL", number)) return -4;
  // The cast keeps the low 16 bits: a result of 65541 would be stored as 5.
  s.DbgLevel = static_cast<uint16_t>(SafeAtoi(number));
  if (s.DbgLevel == 5) CreateDirectoryA("dump", nullptr);
  if (!ReadRequired("MAIN", "READTIMEOUT", number)) return -5;
  s.ReadTimeout = SafeAtoi(number);
  if (!ReadRequired("MAIN", "SCHOOLSERVER", s.SchoolServer)) return -6;
  if (!ReadRequired("MAIN", "SCHOOLPORT", number)) return -7;
  s.SchoolPort = static_cast<uint16_t>(SafeAtoi(number));
  if (!ReadRequired("MAIN", "LISTSCHOOLPATH", s.ListSchoolPath)) return -8;
  if (!ReadRequired("MAIN", "INFOSCHOOLPATH", s.InfoSchoolPath)) return -9;
  // Optional keys: a missing one leaves its field empty and the load goes on.
  ReadSetting("MAIN", "PERIODSCHOOLPATH1", s.PeriodSchoolPath1);
  ReadSetting("MAIN", "PERIODSCHOOLPATH2", s.PeriodSchoolPath2);
  ReadSetting("MAIN", "USERNAME", s.UserName);
  ReadSetting("MAIN", "USERPASSWORD", s.UserPassword);
  if (!ReadRequired("MAIN", "USELOADFILE", number)) return -9;
  s.UseLoadFile = static_cast<uint16_t>(SafeAtoi(number));
  if (!ReadRequired("MAIN", "RECEIVETIMEOUT", number)) return -10;
  s.ReceiveTimeout = SafeAtoi(number);
  if (!ReadRequired("MAIN", "CONNECTTIMEOUT", number)) return -11;
  s.ConnectTimeout = SafeAtoi(number);
  if (!ReadRequired("MAIN", "SENDTIMEOUT", number)) return -12;
  s.SendTimeout = SafeAtoi(number);
  ReadSetting("MAIN", "USESSL", number);
  s.UseSsl = static_cast<uint16_t>(SafeAtoi(number));
  ReadSetting("MAIN", "USECOUNT", number);
  s.UseCount = static_cast<uint16_t>(SafeAtoi(number));
  ReadSetting("MAIN", "LOADFILE", s.LoadFile);
  ReadSetting("MAIN", "CLIENTSERTIFICATE", s.ClientCertificate);
  if (!ReadRequired("SENDER", "KDSERVER", s.KdServer)) return -13;
  if (!ReadRequired("SENDER", "KDPORT", number)) return -14;
  s.KdPort = static_cast<uint16_t>(SafeAtoi(number));
  if (!ReadRequired("SENDER", "TYPE", number)) return -15;
  s.KdType = static_cast<uint16_t>(SafeAtoi(number));
  if (!ReadRequired("SENDER", "KDDATABASE", s.KdDatabase)) return -16;
  ReadSetting("SENDER", "KDAUTHUSERNAME", s.KdAuthUserName);
  ReadSetting("SENDER", "KDAUTHUSERPASSWORD", s.KdAuthUserPassword);
  ReadSetting("SENDER", "KDSCHEMA", s.KdSchema);
  if (!ReadRequired("SENDER", "LAYERID", number)) return -14;
  s.LayerId = SafeAtoi(number);
  return 0;
}

}  // namespace

int loadparams() {
  try {
    return ReadAll();
  } catch (...) {
    return -1;
  }
}

// One check object lives across the calls and so can remember the problem it reported last; a new
// one per call would repeat the same line.
std::string NewSettingsFileProblem() {
  // Never destroyed: a run may still read the settings while the process ends.
  static SettingsFileCheck* check = new SettingsFileCheck(kSetupFile, {"SERVICE", "MAIN", "SENDER"});
  return check->NewProblem();
}
