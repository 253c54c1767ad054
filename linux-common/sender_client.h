// SENDERCLIENT: the settings of one endpoint, a 112 node ([NODE112_n] of
// Setup.ini) or, in eventpoll112, a polled event server ([SENDER<n>] of
// Clients.ini). surgard112 leaves CARDTYPE, CREATOR and sender_number unset.
#pragma once

#include <cstdint>

struct SENDERCLIENT {
  char SERVERADDRESS[1025];
  char REQUEST[256];
  char AUTHUSERNAME[256];
  char AUTHUSERPASSWORD[256];
  uint16_t SERVERPORT;
  int32_t RECEIVETIMEOUT;  // milliseconds
  int32_t CONNECTTIMEOUT;  // milliseconds
  int32_t CARDTYPE;
  char CREATOR[256];
  int32_t SENDTIMEOUT;  // milliseconds
  bool USESSL;
  char PEMCLIENTCERTIFICATE[256];
  char PEMCACERTIFICATE[256];
  int64_t sender_number;
};
