// KDRadiation's settings (".\Global.ini" of the working directory), the
// database settings record its database threads copy, and their accessors.
// Written only by loadparams, before any thread of a run starts.
#pragma once

#include <cstdint>
#include <string>

constexpr int kSettingChars = 255;
// The numbered workers get one byte each as their index.
constexpr int kMaxWorkerThreads = 256;

struct KDRSETTINGS {
  char QueueOfRequests[kSettingChars];
  char QueueOfLogs[kSettingChars];
  char QueueOfUrl[kSettingChars];
  char ServerIp[kSettingChars];
  char Port[kSettingChars];
  int32_t PortNumber;
  char Database[kSettingChars];
  char User[kSettingChars];
  char Password[kSettingChars];  // never printed
  char TypeText[kSettingChars];
  int16_t Type;
  char Scheme[kSettingChars];
  char LayerIdText[kSettingChars];
  int32_t LayerId;
  char DeviceWithoutPrefixLenText[10];
  int16_t DeviceWithoutPrefixLen;
  char DebugText[kSettingChars];
  int16_t Debug;
  char ThreadCountText[kSettingChars];
  int32_t ThreadCount;
  uint8_t IsSleepOperation;
  uint8_t IsTransaction;
  char FtpIp[kSettingChars];
  char FtpPortText[kSettingChars];
  uint16_t FtpPort;
  char FtpDir[kSettingChars];
  char FtpFiles[kSettingChars];
  char SaveDir[kSettingChars];
  char FtpUser[kSettingChars];
  char FtpPassword[kSettingChars];  // never printed
  char TimeoutText[kSettingChars];
  int32_t Timeout;
  char Level1Text[kSettingChars];
  int32_t Level1;
  char Level2Text[kSettingChars];
  int32_t Level2;
  char GmtText[kSettingChars];
  double Gmt;
};

extern KDRSETTINGS Settings;

// The codes of loadparams: the first required key that is missing (an
// empty value counts as missing).
enum SettingsCode {
  kSettingsRead = 1,
  kNoQueueOfRequests = -1,
  kNoQueueOfLogs = -2,
  kNoQueueOfUrl = -3,
  kNoServerIp = -4,
  kNoPort = -5,
  kNoDatabase = -6,
  kNoUser = -7,
  kNoPassword = -8,
  kNoType = -9,       // also a TYPE other than 0 and 1
  kNoLayerId = -10,
  kNoFtpIp = -9,
  kNoFtpPort = -10,
  kNoTimeout = -11,
  kNoLevel1 = -12,
  kNoLevel2 = -13,
  kNoGmt = -14,
  kNoDeviceWithoutPrefixLen = -32,
  kNoDebug = -33,
};

// Seeds the random generator, sets the numeric locale to "C" and reads the
// keys in their order from QUEUEOFREQUESTS on: 1, or the code of the first
// required key missing. A TYPE other than 0 (SQL Server) and 1 (PostgreSQL)
// is refused with -9: no measurement could be written, while the FTP side
// would still take every file off the server. THREADCOUNT of 0 or below is
// 0, above 256 it is 256 (with a trace line). After PASSWORD, a debug level
// above 0 from the read before prints "server:port".
int loadparams();

// After a failed loadparams: the line that says what is wrong with
// .\Global.ini itself (missing, unreadable, or without one of the sections
// SERVICE, Korda, OTHER, FTP_ADDRESS), when it is not the one said last; "" otherwise.
std::string NewSettingsFileProblem();

// The database settings a database thread copies; texts at most 254
// characters, zero-terminated.
struct DBPARAMS {
  char server[256];
  uint16_t port;
  int16_t type;
  char user[255];
  char password[255];
  char database[255];
  char schema[255];
};

// A new record filled from the settings (release with delete), or null
// when memory runs out.
DBPARAMS* NewDbParams();

// Accessors.
const char* GetQueueOfRequests();
const char* GetQueueOfLogs();
const char* GetQueueOfUrl();
const char* GetServerIp();
int GetPort();
const char* GetDatabase();
const char* GetUser();
const char* GetPassword();
int GetDbType();
const char* GetScheme();
int GetLayerId();
int GetDeviceWithoutPrefixLen();
int GetDebugLevel();
int GetThreadCount();
bool IsSleepOperation();
bool IsTransaction();
const char* GetFtpIp();
uint16_t GetFtpPort();
const char* GetFtpDir();
const char* GetFtpFiles();
const char* GetSaveDir();
const char* GetFtpUser();
const char* GetFtpPassword();
int GetTimeout();
int GetLevel1();
int GetLevel2();
double GetGmt();
