/*
 * Reads the INI file key by key into the one global Settings record and hands the values out
 * through plain accessors. Nothing locks the record, so loadparams has to finish before other
 * threads read it. Values are stored as they are read: after a failure, the keys before the
 * missing one are new and the later ones still hold what they had. NewDbParams copies the
 * connection values into a record of its own, and NewSettingsFileProblem looks at the file itself
 * once a load has failed.
 */
#include "services/KDRadiation/settings.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "frame/safe_number.h"
#include "frame/settings_file.h"
#include "frame/trace_line.h"
#include "platform/win32/win32.h"

namespace {

// The two flags keep their built-in value 1 when their keys are absent.
KDRSETTINGS BuiltInSettings() {
  KDRSETTINGS settings = {};
  settings.IsSleepOperation = 1;
  settings.IsTransaction = 1;
  return settings;
}

}  // namespace

KDRSETTINGS Settings = BuiltInSettings();

namespace {

// The leading ".\" is needed: Windows looks for a bare file name in its own directory, not in the
// working directory.
const char kIni[] = ".\\Global.ini";

// The size comes from the array type, so a longer value is cut to N-1 characters:
// DEVICEWITHOUTPREFIXLEN, with its 10 bytes, keeps 9. A missing or empty key gives false and
// leaves the buffer empty, so the old text is gone even when the read fails.
template <size_t N>
bool Read(const char* section, const char* key, char (&buffer)[N]) {
  return GetPrivateProfileStringA(section, key, "", buffer, N, kIni) > 0;
}

// An absent or empty key returns the current value. That is 1 at first, but after a read that set
// 0 it stays 0. Any number other than 0 becomes 1, so 5 gives 1.
uint8_t Flag(const char* text, uint8_t current) {
  char buffer[kSettingChars];
  if (GetPrivateProfileStringA("OTHER", text, "", buffer, sizeof buffer, kIni) == 0) return current;
  return SafeAtoi(buffer) != 0 ? 1 : 0;
}

// 254 characters and the terminator fill the 255-byte fields exactly; the size N bounds the copy
// as well.
template <size_t N>
void CopyCut(char (&target)[N], const char* text) {
  std::snprintf(target, N, "%.254s", text);
}

}  // namespace

int loadparams() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // The C locale makes the point the decimal sign for atof below. Under a locale with a decimal
  // comma, a GMT of 5.5 would be read as 5.
  std::setlocale(LC_NUMERIC, "C");
  KDRSETTINGS& s = Settings;
  if (!Read("SERVICE", "QUEUEOFREQUESTS", s.QueueOfRequests)) return kNoQueueOfRequests;
  if (!Read("SERVICE", "QUEUEOFLOGS", s.QueueOfLogs)) return kNoQueueOfLogs;
  if (!Read("SERVICE", "QUEUEOFURL", s.QueueOfUrl)) return kNoQueueOfUrl;
  if (!Read("Korda", "SERVERIP", s.ServerIp)) return kNoServerIp;
  if (!Read("Korda", "PORT", s.Port)) return kNoPort;
  s.PortNumber = SafeAtoi(s.Port);
  if (!Read("Korda", "DATABASE", s.Database)) return kNoDatabase;
  if (!Read("Korda", "USER", s.User)) return kNoUser;
  if (!Read("Korda", "PASSWORD", s.Password)) return kNoPassword;
  // The level of the read before: the first read of a process prints nothing.
  TraceLine(s.Debug, "", "%s:%d\n", s.ServerIp, static_cast<int>(s.PortNumber));
  if (!Read("Korda", "TYPE", s.TypeText)) return kNoType;
  s.Type = static_cast<int16_t>(SafeAtoi(s.TypeText));
  if (s.Type != 0 && s.Type != 1) return kNoType;
  if (!Read("Korda", "SCHEME", s.Scheme)) s.Scheme[0] = '\0';
  if (!Read("Korda", "LAYERID", s.LayerIdText)) return kNoLayerId;
  s.LayerId = SafeAtoi(s.LayerIdText);
  if (!Read("OTHER", "DEVICEWITHOUTPREFIXLEN", s.DeviceWithoutPrefixLenText)) return kNoDeviceWithoutPrefixLen;
  s.DeviceWithoutPrefixLen = static_cast<int16_t>(SafeAtoi(s.DeviceWithoutPrefixLenText));
  if (!Read("OTHER", "DEBUG", s.DebugText)) return kNoDebug;
  // Trace lines that test the level follow the new value only from here on; the server line above
  // still used the old one.
  s.Debug = static_cast<int16_t>(SafeAtoi(s.DebugText));
  // Reset first, so a key that was removed since the last read turns worker mode off, unlike the
  // two flags below, which keep their value.
  s.ThreadCount = 0;
  if (Read("OTHER", "THREADCOUNT", s.ThreadCountText)) {
    int count = SafeAtoi(s.ThreadCountText);
    // The cap protects WorkerIndexes, which has 256 entries: 300 becomes 256 and the last index is
    // 255. The count returned here also decides which queue pass RequestPass picks.
    if (count > kMaxWorkerThreads) {
      TraceAlways("", "THREADCOUNT %d is above %d: %d workers are started\n", count, kMaxWorkerThreads,
                  kMaxWorkerThreads);
      count = kMaxWorkerThreads;
    }
    // A negative count such as -3 becomes 0, which means single-consumer mode.
    s.ThreadCount = count > 0 ? count : 0;
  } else {
    s.ThreadCountText[0] = '\0';
  }
  s.IsSleepOperation = Flag("ISSLEEPOPERATION", s.IsSleepOperation);
  s.IsTransaction = Flag("ISTRANSACTION", s.IsTransaction);
  // The codes -9 and -10 are shared: -9 stands for TYPE or FTPIP, -10 for LAYERID or FTPPORT, so
  // the code alone does not name the key.
  if (!Read("FTP_ADDRESS", "FTPIP", s.FtpIp)) return kNoFtpIp;
  if (!Read("FTP_ADDRESS", "FTPPORT", s.FtpPortText)) return kNoFtpPort;
  s.FtpPort = static_cast<uint16_t>(SafeAtoi(s.FtpPortText));
  // From here to PASSWORD the keys are optional: an absent one leaves an empty text and the load
  // goes on.
  if (!Read("FTP_ADDRESS", "FTPDIR", s.FtpDir)) s.FtpDir[0] = '\0';
  if (!Read("FTP_ADDRESS", "FTPFILES", s.FtpFiles)) s.FtpFiles[0] = '\0';
  if (!Read("FTP_ADDRESS", "SAVEDIR", s.SaveDir)) s.SaveDir[0] = '\0';
  if (!Read("FTP_ADDRESS", "USER", s.FtpUser)) s.FtpUser[0] = '\0';
  if (!Read("FTP_ADDRESS", "PASSWORD", s.FtpPassword)) s.FtpPassword[0] = '\0';
  // For the keys from here on only presence is required, so a value of 0 is accepted.
  if (!Read("FTP_ADDRESS", "TIMEOUT", s.TimeoutText)) return kNoTimeout;
  s.Timeout = SafeAtoi(s.TimeoutText);
  if (!Read("FTP_ADDRESS", "LEVEL1", s.Level1Text)) return kNoLevel1;
  s.Level1 = SafeAtoi(s.Level1Text);
  if (!Read("FTP_ADDRESS", "LEVEL2", s.Level2Text)) return kNoLevel2;
  s.Level2 = SafeAtoi(s.Level2Text);
  if (!Read("FTP_ADDRESS", "GMT", s.GmtText)) return kNoGmt;
  // GMT is kept as a double so that offsets with a part of an hour, such as 5.5, survive.
  s.Gmt = std::atof(s.GmtText);
  return kSettingsRead;
}

// The caller owns the record. Its texts are copies, so a later loadparams does not change them.
DBPARAMS* NewDbParams() {
  DBPARAMS* params = new (std::nothrow) DBPARAMS();
  if (!params) return nullptr;
  CopyCut(params->server, Settings.ServerIp);
  params->port = static_cast<uint16_t>(Settings.PortNumber);
  params->type = Settings.Type;
  CopyCut(params->user, Settings.User);
  CopyCut(params->password, Settings.Password);
  CopyCut(params->database, Settings.Database);
  CopyCut(params->schema, Settings.Scheme);
  return params;
}

// The text accessors return pointers into the live record, not copies: the next loadparams
// overwrites what they point to.
const char* GetQueueOfRequests() { return Settings.QueueOfRequests; }
const char* GetQueueOfLogs() { return Settings.QueueOfLogs; }
const char* GetQueueOfUrl() { return Settings.QueueOfUrl; }
const char* GetServerIp() { return Settings.ServerIp; }
int GetPort() { return Settings.PortNumber; }
const char* GetDatabase() { return Settings.Database; }
const char* GetUser() { return Settings.User; }
const char* GetPassword() { return Settings.Password; }
int GetDbType() { return Settings.Type; }
const char* GetScheme() { return Settings.Scheme; }
int GetLayerId() { return Settings.LayerId; }
int GetDeviceWithoutPrefixLen() { return Settings.DeviceWithoutPrefixLen; }
int GetDebugLevel() { return Settings.Debug; }
int GetThreadCount() { return Settings.ThreadCount; }
bool IsSleepOperation() { return Settings.IsSleepOperation > 0; }
bool IsTransaction() { return Settings.IsTransaction > 0; }
const char* GetFtpIp() { return Settings.FtpIp; }
uint16_t GetFtpPort() { return Settings.FtpPort; }
const char* GetFtpDir() { return Settings.FtpDir; }
const char* GetFtpFiles() { return Settings.FtpFiles; }
const char* GetSaveDir() { return Settings.SaveDir; }
const char* GetFtpUser() { return Settings.FtpUser; }
const char* GetFtpPassword() { return Settings.FtpPassword; }
int GetTimeout() { return Settings.Timeout; }
int GetLevel1() { return Settings.Level1; }
int GetLevel2() { return Settings.Level2; }
double GetGmt() { return Settings.Gmt; }

std::string NewSettingsFileProblem() {
  // Never destroyed: a run may still read the settings while the process ends.
  static SettingsFileCheck* check = new SettingsFileCheck(kIni, {"SERVICE", "Korda", "OTHER", "FTP_ADDRESS"});
  // The one check object is kept across calls, which lets it remember the problem it reported
  // last. Its list names the four sections loadparams reads, so a new section there has to be
  // added here too.
  return check->NewProblem();
}
