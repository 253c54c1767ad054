// The PutCoord message: the SOAP text of one object position with its
// inputs, the record it is built from, the record it is read into, and the
// reply to it. Texts are windows-1251 bytes; every text these routines hand
// out is released with free().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/putcoord/port_list.h"

struct ANALOGVALUE {
  int32_t num;
  double val;
};

struct PORTDATAX {
  int32_t port;
  std::string recvd;
};

// The outgoing record of one message.
struct PUTCOORDMSG {
  char ObjectID[128];
  int32_t hour, minute, second, year, month, day;
  float lon, lat, alt;
  int32_t speed;
  int16_t dir;
  int8_t valid, motion, online;
  std::vector<int32_t> DigI;
  std::vector<int32_t> DigO;
  std::vector<ANALOGVALUE> AnalogI;
  std::vector<PORTDATAX> PortData;
};

// The record a PutCoord text is read into (full mode). In its lists a
// node's port is the input or analog number, its value 1.0 for a digital
// input or output and the analog value for AnalogI, its key the entry's
// number within its list from 0.
struct COORDRECORD {
  char ObjectID[101] = {};
  int32_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint16_t milliseconds = 0;
  double lon = 0, lat = 0, alt = 0;
  int16_t speed = 0;
  int16_t dir = 0;
  uint8_t valid = 0;
  int32_t motion = 0;
  uint8_t dist = 0;
  uint8_t online = 0;
  double mileage = 0;
  PORTLIST DigI;
  PORTLIST DigO;
  PORTLIST AnalogI;
};

// The PutCoord text of the record (CRLF lines, exact blanks and number
// forms; ObjectID and PortData texts XML-escaped). Traced when the debug
// level is above 1. Null for a null record or when memory runs out.
char* BuildPutCoord(const PUTCOORDMSG* message);

// The reply to a PutCoord request: success with the ObjectID (escaped) when
// fault is 0 and code is 0, else a fault whose text the flag and the code
// choose ("Another problem !", "Problem with memory! [code]" for a negative
// code, "Problem with connection to base!" for 7777777, "Problem with write
// to base!"). A zero-filled buffer of at least 1025 bytes, never cut; null
// for a null ObjectID or when memory runs out.
char* BuildPutCoordResponse(int fault, const char* object_id, int code);

// The text with & < > " and ' written as XML entities, without the control
// characters XML 1.0 does not allow (tab, LF and CR stay).
std::string EscapeXml(const std::string& text);
