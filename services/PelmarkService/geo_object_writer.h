// The school's geo-object document and its writer, and the texts of the
// four statements of the product database (the heartbeat's included).
#pragma once

#include <string>

#include "services/PelmarkService/school_data.h"

// The document of a school: the Update and People_count keys, then per
// status and description (byte order) an optional count key and the person
// keys. windows-1251 text, indented with two blanks, no byte-order mark.
// The people are used up while the text grows (pass a copy to keep them).
std::string SchoolDocument(int amount, PERSONMAP persons, bool use_count, const std::string& update_text);

// True for an empty KDSCHEMA, a plain name or a double-quoted name without
// quotes, semicolons or blanks inside: only such a setting is put in front
// of the table names.
bool IsValidSchemaSetting(const char* schema);

enum SchoolStatement { kFindGeoObject, kRewriteGeoObject, kFindOperation, kStampOperation };
// The statement text for the database kind (0 SQL Server, 1 PostgreSQL);
// empty for any other kind.
std::string SchoolStatementText(SchoolStatement which, int type, const char* schema, int layer_id);

// Finds the school's geo-object by its LOADFILE OriginId in layer LAYERID
// and rewrites its document and update time; frees the task.
void UpdateGeoObject(SCHOOLTASK* task);

class OdbcConnection;
// After a connect to the product database: once per way it refuses, the
// driver's reason; once when it connects again. The writer and the
// heartbeat share it.
void SayProductDatabase(const OdbcConnection& db, bool connected);
// The same for the heartbeat's probe of the database's port, which failed,
// unless the writer's failing connect already says the outage.
void SayProductDatabaseUnanswered();
