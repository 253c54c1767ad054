// The passport writer: puts one passport into the document of the geo-object
// of the configured layer whose origin id is the passport's record number,
// when its update date differs from the stored one. It never inserts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

// One passport for the writer. Allocated with new by the pass; the writer
// owns it from then on and deletes it on every path.
struct PASSPORTUPDATE {
  std::string document;     // the passport document text
  int32_t recnum = 0;       // the geo-object's origin id
  bool has_update_date = false;
  std::string update_date;  // UTC "YYYY-MM-DD hh:mm:ss" when has_update_date
};

// The writer routine (parameter: a PASSPORTUPDATE*); returns 0 on every path.
DWORD WINAPI UpdateGeoObject(LPVOID parameter);

// KDSCHEMA as the statements may hold it: empty, a plain name (a letter or
// "_", then letters, digits or "_") or a double-quoted name without quotes,
// semicolons, blanks or control characters inside.
bool IsValidSchemaSetting(const char* schema);
// schema + ".\"GeoObjects\"", or "\"GeoObjects\"" for an empty schema.
std::string GeoObjectsTableName(const char* schema);

// The lookup by origin id for the product database's TYPE (0 SQL Server, 1
// PostgreSQL); empty for any other TYPE.
std::string BuildLookupStatement(int type, const char* schema, int layer_id);
// The update of the date and the document, of the document alone or of the
// date alone; TYPE 0 puts the date-format batch in front when a date is bound.
std::string BuildUpdateStatement(int type, const char* schema, bool with_date, bool with_document);

// Whether the passport must be written over the stored "dd": when the new
// passport has no update date, when dd is null, empty or not a time, or when
// the two times differ (both read to the second; a fraction after the
// seconds is ignored, so a SQL Server "dd" with ".000" matches its date).
bool PassportChanged(const char* stored_dd, const char* update_date);
