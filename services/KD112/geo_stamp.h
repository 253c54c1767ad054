// The stamp of a geo-object after a card attempt, and KD112's heartbeat row
// "cardKDChanged" in CurrentOperations.
#pragma once

#include <string>

#include "platform/win32/win32.h"

#include <sql.h>
#include <sqlext.h>

// Replaces the row's document with the one-key document of dtreg, sets its
// update time to dtreg, and when the heartbeat row exists sets its receive
// time to dtreg and its save time to card_time (NULL when year, month and
// day are all 0). Nothing for a null jid or dtreg, a row id of 0 or a
// KDSCHEMA of the wrong form; statement results are not reported.
void UpdateGeoObject(const char* jid, const char* dtreg, SQLHSTMT stmt, int32_t row_id, const SYSTEMTIME& card_time);

// The document: declaration 1.0 / WINDOWS-1251 / standalone, data/info/key
// (name "Дата обновления", code "Update") with dtreg as text, indented by
// two blanks.
std::string GeoDocument(const char* dtreg);

// The statements for kind (0 SQL Server, 1 PostgreSQL) and schema.
std::string GeoObjectUpdateStatement(int kind, const char* schema);
std::string HeartbeatSelectStatement(int kind, const char* schema);    // empty for another kind
std::string HeartbeatUpdateStatement(int kind, const char* schema);    // empty for another kind
