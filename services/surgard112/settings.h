// surgard112's settings block, filled once from Setup.ini at start-up and
// only read afterwards.
#pragma once

#include <cstdint>

#include "linux-common/sender_client.h"

// One 112 node ([NODE112_n]) is a SENDERCLIENT, passed by value to the card
// sender; surgard112 leaves its CARDTYPE, CREATOR and sender_number unset.
constexpr int kNodeCount = 4;

struct GLOBAL_PARAMS {
  // [SERVICE]: accepted for the shared file layout, read by nothing.
  char INNER_NAME[256];
  char DISPLAY_NAME[256];
  char EVENT_SOURCE[256];
  SENDERCLIENT nodes[kNodeCount];  // [NODE112_1] .. [NODE112_4]
  // [MAIN]
  int32_t READTIMEOUT;  // milliseconds
  uint16_t PORT;
  char IP[256];
  uint16_t DBGLEVEL;
  char CREATOR[256];
  char GROUPTEXT[256];
  char ZONENUMBERTEXT[256];
  char SLAVENUMBERTEXT[256];
  char SLAVEINCOMELINENUMBERTEXT[256];
  int64_t DELETEOLDLOGSINDAYS;
  int32_t THREADCOUNT;
  // [FILTER]
  int64_t DELETEOLDFILESINDAYS;
  int32_t OBJECTALARMINTERVALINSECONDS;
  int32_t SAVELASTALARMOFOBJECTINBUFFER;
  int32_t USEALARMVOCABULARY;
  // [MAIN]
  char BEFOREOBJECT[256];
  char AFTEROBJECT[256];
  int32_t ADDMINUTES;
  int32_t CARDTYPE;
  int32_t CHECKHOSTINSECONDS;
  char RESTORETEXT[256];
  char ALARMTEXT[256];
  char REPORTTEXT[256];
  char UNKNOWNCODETEXT[256];
  // [MAIN] ALLOWEDRECEIVERS: the peers whose frames are taken, as dotted
  // IPv4 addresses separated by blanks or commas, or "*" for any peer.
  // Empty: loopback peers only. Frames become emergency cards, so a peer
  // must be named before it is heard.
  char ALLOWEDRECEIVERS[1025];
  // [MAIN] PORT as written ("" when absent), for the check before listening.
  char PORTTEXT[256];
};

extern GLOBAL_PARAMS gp;

// The first listening setting that cannot be used, or null: "PORT" when it
// is not a number from 1 to 65535 (absent, 0, "abc", 70000), "IP" when it
// is neither empty, nor holds "0.0.0.0", nor is a dotted IPv4 address. The
// program must not listen elsewhere than it was told.
const char* UnusableListenSetting();

// The INI parser's callback for one key; always 1 (unknown sections and keys
// are no error).
int inihandler(void* user, const char* section, const char* name, const char* value);
