// One passport row of the source table, named by the statement's column
// aliases and in the order the statement reads them. A local object of the
// pass, reset before each row.
#pragma once

#include <cstdint>
#include <string>

// Carries one source row from ReadRow through CleanRow to BuildPassportDocument. The initialisers
// are what a NULL or unreadable column leaves behind, because ReadRow assigns DEPARTMENTDATA()
// first and then stores only values that arrived; a missing count and a real zero therefore look
// alike. The column and key tables reach members through pointers to members, so renaming or
// retyping one means changing those tables too.
struct DEPARTMENTDATA {
  int32_t id_ext = 0;
  int32_t Address = 0;
  std::string name, property_form, phone;
  int32_t humans_count = 0;
  // HandOver passes updated on as the passport's update date only when it has at least 2
  // characters.
  std::string director_position, director_name, director_phone, built_year, updated, source;
  int32_t personal_count = 0, recumbent_count = 0, children_count = 0, others_count = 0;
  std::string electricity_source, electricity_supplier, fire_alarm_type;
  int32_t fire_triggered_wire_count = 0, fire_triggered_wire_count_false = 0;
  int32_t fire_triggered_wireless_count = 0, fire_triggered_wireless_count_false = 0;
  int32_t fire_triggered_radio_count = 0, fire_triggered_radio_count_false = 0;
  // recnum has no key in the document; HandOver copies it into the PASSPORTUPDATE beside the text.
  int32_t capacity = 0, recnum = 0, floors = 0;
  std::string id_trevin, org_form, entity_address, last_repair, building_state, fence, door, security,
      surveillance, auto_fire_alarm, security_alarm, police_call_button, warning_system, fire_water_ext,
      fire_guard_link, fire_guard_phone_link;
  int32_t fire_troubles_count = 0;
  std::string evac_routes_state, provision_masks, provision_stretchers, comment, house;
  int32_t total_capacity = 0, is_new = 0;
  float fire_station_dist = 0.0f;
  std::string others_comment, fire_station_area, electricity_reserve, warning_system_type, fire_water_int,
      fire_guard_link_type;
  int32_t area_cod = 0;
  std::string fire_station_in_time;
  int32_t touch = 0, photo_bid = 0;
  std::string address_string;
  int32_t stretchers_count = 0, wheelchair_count = 0;
  std::string cd_director;
  int32_t buildings_count = 0;
  std::string date_new;
  int32_t humans_total = 0;
};
