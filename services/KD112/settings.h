// KD112's settings (".\Setup.ini") and the globals the frame and the workers
// share. Written only by loadparams, before any worker of a run starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

struct KD112SETTINGS {
  char INNER_NAME[255];
  char DISPLAY_NAME[255];
  char EVENT_SOURCE[255];
  uint16_t DBGLEVEL;
  int32_t READTIMEOUT;
  char TREVINMCHSSERVER[255];
  uint16_t TREVINMCHSPORT;
  char TREVINMCHSDATABASE[255];
  char AUTHUSERNAME[255];
  char AUTHUSERPASSWORD[255];
  char JDOMAIN[255];
  char ALARMFIELD[255];
  char ENDPOINT[255];
  bool ENDPOINTCUT;  // ENDPOINT was longer than its buffer and is cut
  int32_t RECEIVETIMEOUT;
  int32_t CONNECTTIMEOUT;
  int32_t SENDTIMEOUT;
  char CARDTYPE[255];
  char KDSERVER[255];
  uint16_t KDPORT;
  int16_t TYPE;
  char KDDATABASE[255];
  char KDAUTHUSERNAME[255];
  char KDAUTHUSERPASSWORD[255];
  char KDSCHEMA[255];
  int32_t LAYERID;
};

extern KD112SETTINGS Settings;

// Reads ".\Setup.ini" in the order of its keys; 0, or the code of the first
// required key that is missing or empty (-1 to -8, -17 to -24), or -22 for a
// TYPE other than 0 (SQL Server) and 1 (PostgreSQL), with which no alarm
// could ever be looked up. DBGLEVEL 5 also creates the folder "dump".
int loadparams();

// The lines that say which settings the last loadparams cut to their
// buffers ("Setting [<section>] <key> is <n> characters long: only its first
// 254 are read"), each said once per process: those not returned before.
std::vector<std::string> NewCutSettingLines();

// After a failed loadparams: the line that says what is wrong with
// .\Setup.ini itself (missing, unreadable, or without one of the sections
// SERVICE, MAIN, SENDER, KordaDB), when it is not the one said last; "" otherwise.
std::string NewSettingsFileProblem();

// ALARMFIELD as a plain column name: a letter or "_", then letters, digits
// or "_".
bool IsPlainColumnName(const char* name);
// KDSCHEMA empty, a plain name, or a double-quoted name without quotes,
// semicolons or blanks inside.
bool IsSchemaName(const char* name);
// The product table name with the schema in front: "<schema>."<table>"", or
// only "<table>" (quoted) when the schema is empty.
std::string ProductTable(const char* schema, const char* table);

char* GetSchemaName();
