// One exchange with the EGTS server for one queued position: the comparer
// step, the authorisation of a terminal the registry does not know, the
// teledata packet, and the server's answers until the record is settled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/putcoord/put_coord.h"
#include "services/Telvar/egts_connection.h"

// Results of an exchange; only kExchangeHandled lets the message leave
// the queue.
enum : int {
  kExchangeHandled = 0,              // confirmed, refused, or dropped by the comparer
  kExchangeMissingArgument = -2,
  kExchangeNoAuthPacket = -10,       // not built, or failed its own check
  kExchangeNotConfirmed = -150,      // no confirmation came, or a packet was not sent
  kExchangeBadHeader = -151,         // the server sent something that is no transport header
  kExchangeEmptyFrame = -152,        // the server sent a packet without frame data
  kExchangeNoResponse = -200,        // nothing answered at all (registry cleared), or teledata not sent
  kExchangeException = -26,
};

// Checks its arguments (-11 id, -12 record, -13 settings, -14 connection),
// then runs egtsproc; an exception that escapes it gives -100.
int TryProcessEgts(const char* egts_id, COORDRECORD* record, const EGTSSETTINGS* settings, const char* label,
                   EGTSCONNECTION* connection, uint16_t record_number);

// The exchange on connection's socket; the results above. record_number is
// the RN of the teledata record. Answer bytes that follow the packet the
// exchange ended on stay in connection->pending.
int egtsproc(const char* egts_id, COORDRECORD* record, const EGTSSETTINGS* settings, const char* label,
             EGTSCONNECTION* connection, uint16_t record_number);

// Sends every byte, continuing after partial sends; false when the socket
// fails (or takes nothing) first.
bool SendWholePacket(SOCKET socket, const uint8_t* bytes, std::size_t count);
