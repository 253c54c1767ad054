// KDRadiation's reading of a queued PutCoord text and the hand-over of the
// read record to its geo-object writer.
#pragma once

#include <cstdint>
#include <string>

#include "frame/odbc_connection.h"
#include "services/putcoord/put_coord.h"

// Check mode (mode 0): the envelope path and the cleaned ObjectID. Full
// mode (any other mode): the record, then WriteCoordRecord on connection.
// 0 success (*object_id gets the ObjectID text, free() it; null without an
// ObjectID element), -1 failure (also a missing or closed connection in full
// mode), -3 not well-formed XML, 999999 the write failed.
int ParsePutCoord(const char* text, char** object_id, int16_t* status, int8_t hour_offset, int8_t minute_offset,
                  int mode, OdbcConnection* connection);

// Full mode, as ParsePutCoord, with the write's own result in *written:
// WriteCoordRecord's (0 also when nothing was handed over).
int ParsePutCoordWriting(const char* text, char** object_id, int16_t* status, int8_t hour_offset,
                         int8_t minute_offset, OdbcConnection* connection, int* written);

// WriteCoordRecord's result for a record whose time could not be read or
// was out of range (its time fields are still all zero): nothing is sent.
constexpr int kCoordBadTime = -5;

// The geo-object key of an ObjectID with DEVICEWITHOUTPREFIXLEN n (a
// negative n counts as 8): what follows the last "/" or "\" of an id
// shorter than n with one before its end, the last n characters of a
// longer id (n not 0), else the whole id; trimmed, then cleaned of
// ! ' " / % ^ * ( ) + , - . ? & : ; = and blanks.
std::string GeoObjectKey(const char* object_id, int n);

// UpdateGeoObject with the record's key; -1 for a null record or a
// missing or closed connection, kCoordBadTime for a record with a key and
// no time.
int WriteCoordRecord(COORDRECORD* record, OdbcConnection* connection);
