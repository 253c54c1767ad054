// Telvar's settings (".\Global.ini" of the working directory), read by
// loadparams before any worker of a run starts and only read afterwards.
// The service names of section SERVICE are read by ReadServiceNames.
#pragma once

#include <cstdint>
#include <string>

struct TELVARSETTINGS {
  // SERVICE
  char QUEUEOFREQUESTS[255];
  char QUEUEOFLOGS[255];
  char QUEUEOFURL[255];
  // EGTSSERVER
  char SERVERIP[255];
  int32_t PORT;  // the sender takes its low 16 bits
  char USER[255];
  char PASSWORD[255];
  uint16_t HDID;
  uint16_t FILECOMPARER;
  char FILECOMPARERNAME[255];
  // OTHER
  int8_t GMTHOUR;
  int8_t GMTMINUTE;
  int32_t TIMEOUT;  // socket time-out in ms
  uint16_t DEVICEWITHOUTPREFIXLEN;
  uint16_t DEBUG;
  // KordaDB, all optional
  char KDSERVER[255];
  uint16_t KDPORT;
  int16_t TYPE;
  char KDDATABASE[255];
  char KDAUTHUSERNAME[255];
  char KDAUTHUSERPASSWORD[255];
  char KDSCHEMA[255];
};

extern TELVARSETTINGS Settings;

// Reads every key in the order above into Settings (emptied first). 1 when
// every required key has a value, else the code of the first one that is
// missing or empty: QUEUEOFREQUESTS -1, QUEUEOFLOGS -2, QUEUEOFURL -3,
// SERVERIP -4, PORT -5, USER -7, PASSWORD -8, FILECOMPARERNAME -20 (only
// while FILECOMPARER is not 0), GMTHOUR and GMTMINUTE -22, TIMEOUT -23,
// DEVICEWITHOUTPREFIXLEN -32 (read from its first 9 characters), DEBUG -33.
// Numbers are decimal, 0 when empty or not a number.
int loadparams();

// After a failed loadparams: the line that says what is wrong with
// .\Global.ini itself (missing, unreadable, or without one of the sections
// SERVICE, EGTSSERVER, OTHER), when it is not the one said last; "" otherwise.
std::string NewSettingsFileProblem();

// The settings as the other workers take them.
uint16_t GetDebugLevel();
uint16_t GetDeviceWithoutPrefixLen();
uint16_t GetFileComparer();
uint16_t GetHdid();
// FILECOMPARERNAME while FILECOMPARER is not 0, else null.
const char* GetFileComparerName();
