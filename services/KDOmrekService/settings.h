// The program's settings (Setup.ini in the current directory) and the set
// of record numbers that restricts a pass.
#pragma once

#include <cstdint>
#include <set>
#include <string>

constexpr int kSettingChars = 256;  // buffers of 255 characters and the end

struct OMREKSETTINGS {
  char ServiceName[kSettingChars];
  char DisplayName[kSettingChars];
  char EventSource[kSettingChars];
  int16_t DbgLevel;
  int ReadTimeout;  // ms between two passes; 0 means 50
  char TrevinOmrekServer[kSettingChars];
  uint16_t TrevinOmrekPort;
  char TrevinOmrekDatabase[kSettingChars];
  char AuthUserName[kSettingChars];
  char AuthUserPassword[kSettingChars];
  int UseLoadFile;  // 1: only the record numbers of LoadFile
  char LoadFile[kSettingChars];
  char KdServer[kSettingChars];
  uint16_t KdPort;
  int KdType;  // 0 SQL Server, 1 PostgreSQL
  char KdDatabase[kSettingChars];
  char KdAuthUserName[kSettingChars];
  char KdAuthUserPassword[kSettingChars];
  char KdSchema[kSettingChars];
  int LayerId;
};

// Written by loadparams (the entry routine, then RunService before any
// worker starts); read only afterwards.
extern OMREKSETTINGS Settings;

// Reads .\Setup.ini into Settings; 0, or the negative code of the first
// required key that is missing or empty (-1 INNER_NAME ... -14 LAYERID),
// which ends the reading. DBGLEVEL exactly 5 creates the folder "dump".
int loadparams();

// After a failed loadparams: the line that says what is wrong with
// .\Setup.ini itself (missing, unreadable, or without one of the sections
// SERVICE, MAIN, SENDER), when it is not the one said last; "" otherwise.
std::string NewSettingsFileProblem();

// Record numbers of LOADFILE, gathered over the life of the process (never
// emptied: a number taken out of the file stays). Touched by the poll
// thread alone.
extern std::set<int32_t> RecordNumbers;
// Adds the numbers of the LOADFILE file, one a line (SafeAtoi rules: a line
// without a number counts as 0; lines are read 1023 characters at a time).
// A file that cannot be opened leaves the set as it is.
void LoadRecordNumbers();
