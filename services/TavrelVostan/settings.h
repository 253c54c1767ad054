// TavrelVostan's settings (".\Setup.ini") and the accessors the workers read
// them through. Written only by loadparams, before any worker of a run
// starts; only read afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

struct TAVRELVOSTANSETTINGS {
  char INNER_NAME[255];
  char DISPLAY_NAME[255];
  char EVENT_SOURCE[255];
  char ENDPOINT[255];  // read, not used
  uint16_t DBGLEVEL;
  char KDSERVER[255];
  uint16_t KDPORT;
  uint16_t TYPE;  // 0 SQL Server, 1 PostgreSQL
  int32_t TIMEOUTINSECONDS;  // poller period; below 1 it becomes 10, also when never read
  char KDDATABASE[255];
  char AUTHUSERNAME[255];
  char AUTHUSERPASSWORD[255];
  char KDSCHEMA[255];
  uint16_t PORT;
  char SERVER[255];  // listen text only
  char ICONSURL[255];
  int32_t TTLOBJECTINDAYS;
  char EVERVIEWLAYERSID[255];
  int32_t ADDMINUTES;
  char SCHOOLSERVER[255];
  char PERIODSCHOOLPATH1[255];
  char PERIODSCHOOLPATH2[255];
  uint16_t SCHOOLPORT;
  int32_t RECEIVETIMEOUT;
  int32_t CONNECTTIMEOUT;
  int32_t SENDTIMEOUT;
  int32_t ADDMINUTESTOSCHOOL;
  char LISTEN[600];  // "%s:%d" of SERVER and PORT
  char PORTTEXT[255];  // PORT as written ("" when the reading stopped before it)
};

extern TAVRELVOSTANSETTINGS Settings;

// Reads ".\Setup.ini" in the order of its keys: 0, or the code of the first
// required key that is missing or empty (-1 to -11, -13). EVERVIEWLAYERSID
// only adds to glayerids; DBGLEVEL 5 also creates the folder "dump". A
// period below 1 becomes 10 whatever key stopped the reading.
int loadparams();

// After a failed loadparams: the line that says what is wrong with
// .\Setup.ini itself (missing, unreadable, or without one of the sections
// SERVICE, MAIN, READDATABASE, LISTEN_ADDRESS), when it is not the one said last; "" otherwise.
std::string NewSettingsFileProblem();

// False when PORT was read and is not a number from 1 to 65535 ("abc", 0,
// 70000): the program must not listen elsewhere than it was told.
bool ListenPortUsable();

const char* GetIconsUrl();
const char* GetListenAddress();
uint16_t GetListenPort();
int32_t GetAddSeconds();        // ADDMINUTES x 60
int32_t GetSchoolAddSeconds();  // ADDMINUTESTOSCHOOL x 60

// KDSCHEMA empty, a plain name, or a double-quoted name without quotes,
// semicolons or blanks inside: the setting is pasted into statements.
bool IsSchemaName(const char* name);
// "<schema>."<table>"", or only ""<table>"" when the schema is empty.
std::string ProductTable(const char* schema, const char* table);
