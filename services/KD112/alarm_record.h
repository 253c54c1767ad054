// One alarm: written by the poller as an alarm file, read by the spool
// workers, completed with the card id by the card sender.
#pragma once

#include <cstdint>
#include <string>

struct ALARMRECORD {
  int32_t PID = 0;     // the object's id in the alarm database
  std::string JID;     // the object's origin id in the product database
  std::string DTREG;   // registration time, UTC "YYYY-MM-DD hh:mm:ss"
  std::string NAME;    // the object's name
  std::string DESCR;   // the triggered fire ports
  std::string CARDID;  // the 112 service's card id; empty until then
  double LNG = 0;
  double LAT = 0;
  // Set by the file reader when the file's JID was longer than it keeps:
  // no object found for the cut JID does not finish the alarm.
  bool JIDCUT = false;
};
