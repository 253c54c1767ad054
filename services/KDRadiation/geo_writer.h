// The geo-object writer of the radiation service: the document of one
// measurement (its time and value) written into the service's geo-object of
// the measuring point. No row is ever inserted.
#pragma once

#include <string>

#include "frame/odbc_connection.h"
#include "services/putcoord/put_coord.h"

constexpr int kGeoNoConnection = -1;
constexpr int kGeoNoDocument = -2;
constexpr int kGeoLookupFailed = -3;
constexpr int kGeoUpdateFailed = -4;

// The update time "YYYY-MM-DD hh:mm:ss.mmm" of the record.
std::string GeoUpdateTime(const COORDRECORD& record);
// The measured value of the record: its first AnalogI value (the value
// times 100) cut toward zero, or its speed as an unsigned 16-bit number
// when it has no AnalogI entry.
long long GeoValue(const COORDRECORD& record);
// The geo-object document (windows-1251, two-blank indent, no BOM).
std::string GeoDocument(const COORDRECORD& record);
// The statement texts for TYPE 0 (SQL Server) and 1 (PostgreSQL); any
// other TYPE gives an empty lookup.
std::string GeoLookupText(int type, const char* scheme, int layer);
std::string GeoUpdateText(int type, const char* scheme);

// Finds the geo-objects of object_id in the layer (LAYERID), traces each
// ("child: " "%s [%ld]"), and rewrites the last one fetched. 0 after the
// lookup (also when no row was found, with one line naming the station and
// the layer), 0 for a null or empty id or a null
// record; -1 null connection; -2 no document; -3 the lookup failed; -4 the
// update failed. A failure leaves the message for another try.
int UpdateGeoObject(const char* object_id, const COORDRECORD* record, OdbcConnection* connection);

// The text, empty for null.
std::string StringFromCStr(const char* text);
