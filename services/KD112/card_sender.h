// The card of one alarm: the geo-object lookup in KD112's layer, the
// cardKDChanged call, the archive copy and the stamp.
#pragma once

#include <string>

#include "services/KD112/alarm_record.h"

// 0: a card id came back, or the layer holds no object of the alarm's JID
// (the alarm is done); -1 no record; -2 empty DTREG; -3 the product
// database's host did not answer, or no card id came back; -4 the connect
// failed; -5 the lookup statement failed or KDSCHEMA is of the wrong form
// (the alarm is tried again); -6 an exception; -7 the layer holds no object
// of a JID that the file reader cut (JIDCUT); -8 the service is stopping and
// the card was not sent (nothing archived or stamped). record's LNG, LAT and
// CARDID are set on the way; path (may be null) names the alarm file to
// archive.
int SendCardto112(ALARMRECORD* record, const char* path);

// The longest one call of the node may take, in ms: its connect, send and
// answer time-outs as the call takes them from the settings.
unsigned CardCallLimitMs();

// The lookup statement for kind (0 SQL Server, 1 PostgreSQL); empty for
// another kind.
std::string GeoObjectLookupStatement(int kind, const char* schema, int layer);

// The archive file name part for a card id: the id when it is 1 to 20
// decimal digits, else empty.
std::string ArchiveCardId(const std::string& card_id);

// The incident description (windows-1251) of a card.
std::string IncidentDescription(const std::string& name, const std::string& descr, std::string description);

// A time-out setting in milliseconds as the engine's whole seconds: 1 to
// 999 ms give 1 s, 0 or below 30 s (never no time-out).
int TimeoutSeconds(int milliseconds);

// ENDPOINT as the console shows it: the engine's own reading of it without
// the user and password it takes from it, or kEndpointWithheld when those
// cannot be told apart from the host. cut: the setting was longer than its
// buffer, so what followed the kept part is unknown: always withheld.
std::string EndpointShown(const char* endpoint, bool cut = false);
extern const char kEndpointWithheld[];
extern const char kCutEndpointWithheld[];
