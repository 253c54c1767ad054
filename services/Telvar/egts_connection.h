// The sender's connection to the EGTS server for one cycle, and the copy of
// the server settings the cycle works with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

// One cycle's connection. The answer bytes that arrived after the packet an
// exchange ended on stay in `pending` for the next exchange on the same
// connection: the server's stream is cut into packets by their lengths,
// never by reads.
struct EGTSCONNECTION {
  SOCKET socket = INVALID_SOCKET;
  uint16_t packet_number = 0;  // 1 once connected: PID and authorisation RN
  int32_t debug_level = 0;     // DEBUG, copied in when the cycle starts
  std::vector<uint8_t> pending;
};

// The settings one cycle works with, copied from Global.ini's values when
// the cycle starts. USER and PASSWORD are carried but no packet sends them.
struct EGTSSETTINGS {
  std::string server_ip;
  uint16_t port = 0;
  std::string user, password;
  uint16_t hdid = 0;
  uint16_t file_comparer = 0;
  int16_t device_without_prefix_len = 0;
  int32_t timeout_ms = 0;
  int8_t gmt_hour = 0, gmt_minute = 0;
};
