// Object passports and events as the event servers send them.
#pragma once

#include "list.h"

#include <atomic>
#include <cstdint>

struct PICTURE_DATA {
  char pic_id[33];
  char url[513];
  char text[256];
};

struct PERSON_DATA {
  char pers_id[33];
  char full_name[256];
  char home_phone[256];
  char work_phone[256];
  char mobile_phone[256];
  char position[256];
};

// One object of the object map. The record owns both lists and their records.
struct OBJECT_DATA {
  char object_id[256];
  int64_t update_date;
  bool active;
  // Event time of the object's last card; written under amtx, read without.
  std::atomic<int64_t> lastCardTime;
  char name[513];
  char addr[513];
  char type[256];
  double longitude;
  double latitude;
  char phone[256];
  List* pictures;      // of PICTURE_DATA, or null
  List* resp_persons;  // of PERSON_DATA, or null
};

struct EVENT {
  char object_id[256];
  char inc_counter[256];
  char update_date[256];
  char event_date[256];
  bool active;
  char alarm[256];
  char status[256];
};

// A new all-empty record (the only way records are made).
OBJECT_DATA* NewObjectData();
