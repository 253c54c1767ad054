// The program's settings, read from Setup.ini in the current directory.
#pragma once

#include <cstdint>
#include <string>

constexpr int kSettingChars = 256;  // buffers of 255 characters and the end

struct PELMARKSETTINGS {
  char ServiceName[kSettingChars];
  char DisplayName[kSettingChars];
  char EventSource[kSettingChars];
  uint16_t DbgLevel;
  int ReadTimeout;  // ms between two passes; 0 means 50
  char SchoolServer[kSettingChars];
  uint16_t SchoolPort;
  char ListSchoolPath[kSettingChars];
  char InfoSchoolPath[kSettingChars];  // the station id is appended
  char PeriodSchoolPath1[kSettingChars];  // read, not used here
  char PeriodSchoolPath2[kSettingChars];
  char UserName[kSettingChars];
  char UserPassword[kSettingChars];
  uint16_t UseLoadFile;  // required, no effect: LOADFILE is read every pass
  int ReceiveTimeout;    // ms
  int ConnectTimeout;
  int SendTimeout;
  uint16_t UseSsl;
  uint16_t UseCount;
  char LoadFile[kSettingChars];
  char ClientCertificate[kSettingChars];  // read, not used
  char KdServer[kSettingChars];
  uint16_t KdPort;
  uint16_t KdType;  // 0 SQL Server, 1 PostgreSQL
  char KdDatabase[kSettingChars];
  char KdAuthUserName[kSettingChars];
  char KdAuthUserPassword[kSettingChars];
  char KdSchema[kSettingChars];
  int LayerId;
};

// Written by loadparams (the entry routine, then RunService before any
// worker starts); only read afterwards.
extern PELMARKSETTINGS Settings;

// Reads .\Setup.ini into Settings in the order of its keys: 0, or the
// negative code of the first required key that is missing or empty (-1
// INNER_NAME ... -16 KDDATABASE; USELOADFILE gives -9 like INFOSCHOOLPATH
// and LAYERID -14 like KDPORT), -1 after an exception. DBGLEVEL exactly 5
// creates the folder "dump".
int loadparams();

// After a failed loadparams: the line that says what is wrong with
// .\Setup.ini itself (missing, unreadable, or without one of the sections
// SERVICE, MAIN, SENDER), when it is not the one said last; "" otherwise.
std::string NewSettingsFileProblem();
