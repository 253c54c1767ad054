// eventpoll112's settings: the 112 nodes and global settings from Setup.ini,
// and the polled event servers (senders) from Clients.ini. These records
// share names with surgard112's but not their layout; each program has its own.
#pragma once

#include <cstddef>
#include <cstdint>

// SENDERCLIENT (one 112 node, or one polled event server with its CARDTYPE,
// CREATOR and sender number) is the Linux programs' common record.
#include "linux-common/sender_client.h"

// Zero-filled, then filled from Setup.ini before any thread starts; read-only after.
struct GLOBAL_PARAMS {
  char INNER_NAME[256];
  char DISPLAY_NAME[256];
  char EVENT_SOURCE[256];
  SENDERCLIENT nodes[4];  // NODE112_1 .. NODE112_4
  int32_t READTIMEOUT;             // ms, event poll period
  int32_t READFULLOBJECTSTIMEOUT;  // ms, object poll period
  uint16_t DBGLEVEL;
  int64_t DELETEOLDLOGSINDAYS;
  int32_t THREADCOUNT;
  int32_t ADDMINUTES;
  int32_t CHECKHOSTINSECONDS;
  // [FILTER]
  int64_t DELETEOLDFILESINDAYS;
  int32_t OBJECTALARMINTERVALINSECONDS;
  int32_t IGNORENOTACTIVEOBJECT;
  int32_t SAVELASTALARMOFOBJECTINBUFFER;
  int32_t USEALARMVOCABULARY;
};

extern GLOBAL_PARAMS gp;

// Copies text into a fixed field, cut to fit and always terminated.
template <size_t N>
void CopyField(char (&field)[N], const char* text) {
  size_t i = 0;
  if (text) {
    for (; i + 1 < N && text[i]; ++i) field[i] = text[i];
  }
  field[i] = '\0';
}
