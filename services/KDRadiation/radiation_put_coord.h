// KDRadiation's side of the PutCoord reading: its time reader and its
// reading parameters. Kept out of kdradiation_shared: Telvar defines a
// ParseCoordTime of its own.
#pragma once

#include <cstdint>

#include "services/putcoord/put_coord_reader.h"

// The bytes KDRadiation deletes from an ObjectID before trimming it.
extern const char kRadiationObjectIdRemoved[];

// Reads "YYYY-MM-DDThh:mm:ss" as UTC, adds the offsets and breaks the sum
// down as UTC into the record's time fields; a text that cannot be read
// (fewer than six numbers, a field out of its range), a year before 1970,
// or a sum before 1970-01-01 or after 3000-12-31 (which the Windows runtime
// cannot break down) leaves them as they are. Milliseconds come from the
// part after "." up to "Z" (above 999, also negative: 999); without a
// fraction 0.
void ParseCoordTime(const char* text, COORDRECORD& record, int8_t hour_offset, int8_t minute_offset);

// KDRadiation's reading: keywords time, lon, lat, alt, speed, dir, valid,
// motion, dist, online, inpnum, outnum, num, val; the ObjectID cleaned;
// ParseCoordTime; full mode hands the record to hand_over with context.
PutCoordReading RadiationPutCoordReading(bool can_hand_over, int (*hand_over)(COORDRECORD&, void*), void* context);
