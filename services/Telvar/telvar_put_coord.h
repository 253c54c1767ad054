// Telvar's reading of a PutCoord text: the shared reader with Telvar's
// keywords (mileage among them), the ObjectID as written, its local-time
// reader, and in full mode the hand-over to the EGTS exchange.
#pragma once

#include <cstdint>

#include "services/putcoord/put_coord_reader.h"
#include "services/Telvar/egts_connection.h"

// Reads "%4d-%2d-%2dT%2d:%2d:%2dZ", adds the offsets and converts the
// fields as local standard time of this computer (overflowing fields carry
// over), then breaks the instant down again as local time into the
// record's fields; milliseconds stay 0. A text without a number, fields
// the conversion refuses, or an instant before 1970-01-01 or after
// 3000-12-31 (UTC) leave the record's time as it was.
void ParseCoordTime(const char* text, COORDRECORD& record, int8_t hour_offset, int8_t minute_offset);

// Check mode (full false: settings, label and connection may be null) or
// full mode, which hands the record to SendCoordToEgts. Results as
// ReadPutCoord gives them: 0, -1, -3 (not XML), 999999 (not handled by the
// exchange). *object_id as ReadPutCoord hands it out (released with free()).
int ParsePutCoord(const char* text, char** object_id, int16_t* status, int8_t hour_offset, int8_t minute_offset,
                  bool full, const EGTSSETTINGS* settings, const char* label, EGTSCONNECTION* connection,
                  uint16_t record_number);

// The EGTS id of a position: with a label, the label followed by the
// ObjectID cut to its last id_length characters (8 when id_length is
// negative; not cut when it is 0), or, when the ObjectID is shorter than
// id_length, the part after its last "/" or "\" (unless that is its last
// character); without a label the ObjectID.
std::string FormEgtsId(const std::string& object_id, const std::string& label, int16_t id_length);

// Forms the EGTS id and runs TryProcessEgts; -1 for a null record.
int SendCoordToEgts(COORDRECORD* record, const EGTSSETTINGS* settings, const char* label, int8_t hour_offset,
                    int8_t minute_offset, EGTSCONNECTION* connection, uint16_t record_number);
