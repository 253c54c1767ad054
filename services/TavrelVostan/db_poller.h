// The thread that fills the geo-object cache from the product database.
#pragma once

#include <string>

#include "platform/win32/win32.h"

// Worker slot 0. Once per period: connect, read every enabled geo-object
// with its layer and icon into the cache, drop the records a complete pass
// no longer returned, rebuild the layer map, disconnect. A pass that
// PostgreSQL fails for a character windows-1251 lacks is read again in UTF-8
// with "?" for such characters. A failed connection is traced and tried
// again after the period; the cache keeps serving the last pass meanwhile.
// Returns 1 once StopFlag is set, -1 when "getdata.sql" cannot be created
// (above debug level 4).
DWORD WINAPI DbPollerThread(LPVOID parameter);

class OdbcConnection;
// After a connect to the product database, by the poller or the spool:
// once per way it refuses, the driver's reason; once when it connects again.
void SayProductDatabase(const OdbcConnection& conn, bool connected);
// The same when the spool's probe of the database host failed, so that no
// connect was tried: said as a failed connect, unless the poller's failing
// connect already says it.
void SayProductDatabaseUnanswered();

// The pass's statement for a schema (empty: table names without schema).
std::string BuildGeoObjectsStatement(const char* schema);
