// The two EGTS packets the converter sends (an authorisation packet for a
// new terminal, a teledata packet per position) and the checks and time
// conversion around them.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "egts/egts.h"
#include "services/putcoord/put_coord.h"
#include "services/Telvar/egts_connection.h"

// One whole transport packet, ready to send.
struct PACKETDATA {
  std::vector<uint8_t> bytes;
  uint32_t count() const { return static_cast<uint32_t>(bytes.size()); }
};

// The terminal id of an EGTS id text: blanks trimmed, the signs
// ! ' " / % ^ * ( ) + , - . ? & : ; =, blanks, Latin letters and the
// windows-1251 letters 0xC0-0xFF deleted, the last id_length characters
// kept when at least that many are left, then the leading digits' value (0
// without a leading digit). Leading digits whose value 32 bits cannot hold
// (above 4294967295) give the value of their last 9 digits; *cut, when
// given, says whether that happened.
uint32_t DeriveTerminalId(const std::string& egts_id, uint16_t id_length, bool* cut = nullptr);

// The authorisation packet of a terminal (PID 1, one record RN 1 of the
// authentication service with TERM_IDENTITY: TID, HDID and the first 15
// bytes of egts_id as IMEI). *tid gets the terminal id once it is derived.
// An id cut to fit the TID is said on the console, once per id.
// Null for a null record or connection or a packet that could not be made.
std::unique_ptr<PACKETDATA> BuildAuthPacket(const std::string& egts_id, const COORDRECORD* record,
                                            const EGTSCONNECTION* connection, uint16_t hdid,
                                            uint16_t id_length, uint32_t* tid);

// The teledata packet of one position: one record (RN record_number, OID
// terminal_id) of the teledata service with POS_DATA, one ABS_DIG_SENS_DATA
// per digital input, one ABS_AN_SENS_DATA per analog input and one
// AD_SENSORS_DATA per digital output 0-7. now is the NTM's time when the
// record has no usable time. Null for a null record or connection.
std::unique_ptr<PACKETDATA> BuildTeledataPacket(const COORDRECORD* record, const EGTSCONNECTION* connection,
                                                uint16_t record_number, uint32_t terminal_id,
                                                time_t now = time(nullptr));

// Checks the frame-data checksum of a packet whose header was decoded from
// the same bytes: 0 when it matches, 131 for no bytes, 139 for FDL 0 or a
// packet shorter than its header, frame data and checksum say, 138 when the
// checksum differs.
uint8_t CheckDataCrc(const uint8_t* bytes, uint32_t count, const EGTS::Transport_Header& header);

// The record's time fields read as local time of this computer (daylight
// saving as the machine decides) plus the offsets; -1 when the fields are
// not a time the conversion takes.
int64_t MakeOffsetTime(const COORDRECORD& record, int16_t hours, int16_t minutes);
