// The connection list of Telvar's HTTP intake: one record per listening
// URL, read from the sections of a settings file whose names begin with
// HTTP_CONNECTION.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"
#include "services/putcoord/port_list.h"

struct HTTPCONNECTION {
  DWORD AuthType;           // 0 none, 1 Basic, 2 Digest
  char* AuthName;           // the one accepted user name
  char* Realm;              // Digest realm
  char* Password;           // the one accepted password
  char* Opaque;             // opaque value of the Digest challenge; empty: the listener's default
  int32_t Debug;            // per-URL trace level
  char* LogFile;            // path of this URL's request log
  BYTE ChangePrefix;        // non-zero: the request's queue label is Prefix
  char Prefix[21];          // queue label, at most 20 characters
  int32_t TruncateLogSizeKB;  // carried with every log entry; limits nothing
  wchar_t* URL;             // the URL prefix the listener registers
  // Whether the AuthType value was one the reader knows: empty, "0", "1"
  // or "2". Any other value reads as 0 (open); the listener must not
  // register such a URL, so that a typo never opens a protected one.
  BYTE AuthTypeKnown;
};

// Reads every section head of the file (any line holding "HTTP_CONNECTION",
// commented ones too; lines are read 254 characters at a time) into a new
// list stored into *list: items keyed 0, 1, ... in file order, each with its
// HTTPCONNECTION attached. Returns the number read (with none, nothing is
// stored), -1 for a null path or list pointer, -2 when the file cannot be
// opened.
int ReadConnections(const char* path, PORTLIST** list);

// Reads the section that the head line names ("HTTP_CONNECTION" and the
// suffix after it) into a new record stored into *connection; nothing for a
// null line or path, a line without a section name, or no memory. Values
// are read up to 254 characters; a missing key gives "" or 0.
void ReadConnectionSettings(const char* line, HTTPCONNECTION** connection, const char* path);

// Telvar's connection list, read at the start of each listener run and
// freed (and cleared) at its end.
extern PORTLIST* ConnectionList;

// The record keyed index in ConnectionList; null for a negative index, no
// list, an empty list or no such key.
HTTPCONNECTION* GetConnection(int index);

// Frees every record of the list (texts with free()), forgets the Digest
// nonces issued for them, and deletes the list. A null list is ignored.
void FreeConnections(PORTLIST* list);
void FreeConnection(HTTPCONNECTION* connection);
