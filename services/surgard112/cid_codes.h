// The Contact-ID code table: which events are relayed and with what text.
// Filled once at start-up, read-only while the receiver and readers run.
#pragma once

#include <map>
#include <string>

struct ALARM_DATA {
  std::string eventText;
  int relay = 0;  // 1: the event is relayed
};

// Lower-case key ("401_1", "407") to entry; the first line for a key wins.
extern std::map<std::string, ALARM_DATA> Ademco_CID_Codes;

constexpr const char kCidCodesFile[] = "ademco_cid_codes.txc";

// Fills the table from the file: 1 when reading ended normally (also when the
// file cannot be opened: the table stays empty), 0 when it broke off.
int LoadAdemcoCodes(const char* path = kCidCodesFile);

void ClearCID();
