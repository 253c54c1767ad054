// Start-up settings: Setup.ini into gp, Clients.ini into the sender list.
#pragma once

#include "list.h"
#include "params.h"

class INIReader;

// Loads everything the program needs before its threads start (log channel,
// Setup.ini, Clients.ini, code files, data/): 0, or the code of the first
// failed step: -1 log channel, -2 Setup.ini, -4 Clients.ini missing, a
// folder or unreadable, -5 no sender section, -6/-7/-8 alarm/event/error codes, -9 data/, -10/-20 exceptions.
int loadparams();

// inih's callback for Setup.ini: stores one key into gp (user data); always 1.
int inihandler(void* user, const char* section, const char* name, const char* value);

// Scans path for header lines holding pattern and builds a new List of the
// senders whose section reader has. The number of senders, -1 for a missing
// argument, -2 when the file cannot be opened, -3 when the scan failed.
int ReadConnectionsIniFileX(const char* path, List** out, const char* pattern, INIReader* reader);

// The record of the sender named in one header line, or null (no section).
SENDERCLIENT* ReadSendersIniBlock(const char* line, const char* path, INIReader* reader);

// A new copy (free() it) of the parameter behind the first keyword in text:
// an opening '"' and then an opening '[' skipped, up to ']', '"', ',', CR, LF
// or the end. Null when an argument is missing or the keyword does not occur.
char* GetParam(const char* text, const char* keyword);

// Releases a sender list with its records; null is ignored.
void ClearSendersMemory(List* list);
