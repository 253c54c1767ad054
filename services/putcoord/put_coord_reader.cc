/*
 * Parses a PutCoord text with pugixml and finds its message element by a fixed path. It copies out
 * the ObjectID and, in full mode, lets RecordReader fill a COORDRECORD from the attributes before
 * the caller's hand_over gets it. The record lives only for the call, so hand_over must copy
 * whatever it wants to keep. The numeric helpers turn attribute texts into field values and clamp
 * the narrow ones.
 */
#include "services/putcoord/put_coord_reader.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/safe_number.h"
#include "services/common/text_helpers.h"
#include "services/common/xml_text.h"

namespace {

const char* KeywordText(CoordKeyword keyword) {
  switch (keyword) {
    case CoordKeyword::kTime: return "time";
    case CoordKeyword::kLon: return "lon";
    case CoordKeyword::kLat: return "lat";
    case CoordKeyword::kAlt: return "alt";
    case CoordKeyword::kSpeed: return "speed";
    case CoordKeyword::kDir: return "dir";
    case CoordKeyword::kValid: return "valid";
    case CoordKeyword::kMotion: return "motion";
    case CoordKeyword::kMileage: return "mileage";
    case CoordKeyword::kDist: return "dist";
    case CoordKeyword::kOnline: return "online";
    case CoordKeyword::kInpnum: return "inpnum";
    case CoordKeyword::kOutnum: return "outnum";
    case CoordKeyword::kNum: return "num";
    case CoordKeyword::kVal: return "val";
  }
  return "";
}

std::string CleanObjectId(const char* value, const char* removed) {
  std::string id = value ? value : "";
  if (!removed) return id;
  std::string kept;
  kept.reserve(id.size());
  for (char c : id) {
    // strchr also finds the terminator of removed, hence the separate test that keeps a zero byte.
    // With "-" removed, "AB-12" becomes "AB12".
    if (!std::strchr(removed, c) || c == '\0') kept += c;
  }
  Trim(kept);
  return kept;
}

// The walk of full mode over every attribute of every child element.
class RecordReader {
 public:
  RecordReader(COORDRECORD& record, const PutCoordReading& reading, int8_t hour_offset, int8_t minute_offset)
      : record_(record), reading_(reading), hour_offset_(hour_offset), minute_offset_(minute_offset) {}

  // Visits direct children only, whatever their element names; attributes of deeper elements are
  // not read. If a plain field such as lon occurs twice, the later value stays.
  void Read(const pugi::xml_node& put_coord) {
    for (pugi::xml_node element = put_coord.first_child(); element; element = element.next_sibling()) {
      if (element.type() != pugi::node_element) continue;
      for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
           attribute = attribute.next_attribute()) {
        const char* name = attribute.name();
        for (size_t i = 0; i < reading_.keyword_count; ++i) {
          if (std::strstr(name, KeywordText(reading_.keywords[i]))) {
            Take(reading_.keywords[i], attribute.value());
            // Stops at the first match, so one attribute fills at most one field.
            break;
          }
        }
      }
    }
  }

 private:
  void Take(CoordKeyword keyword, const char* value) {
    PORTITEM item;
    switch (keyword) {
      case CoordKeyword::kTime:
        if (reading_.read_time) reading_.read_time(value, record_, hour_offset_, minute_offset_);
        break;
      case CoordKeyword::kLon: record_.lon = CoordDouble(value); break;
      case CoordKeyword::kLat: record_.lat = CoordDouble(value); break;
      case CoordKeyword::kAlt: record_.alt = CoordDouble(value); break;
      case CoordKeyword::kSpeed: record_.speed = CoordShort(value); break;
      case CoordKeyword::kDir: record_.dir = CoordShort(value); break;
      case CoordKeyword::kValid: record_.valid = CoordByte(value); break;
      case CoordKeyword::kMotion: record_.motion = SafeAtoi(value); break;
      case CoordKeyword::kMileage: record_.mileage = CoordDouble(value); break;
      case CoordKeyword::kDist: record_.dist = CoordByte(value); break;
      case CoordKeyword::kOnline: record_.online = CoordByte(value); break;
      case CoordKeyword::kInpnum:
      case CoordKeyword::kOutnum: {
        PORTLIST& list = keyword == CoordKeyword::kInpnum ? record_.DigI : record_.DigO;
        item.port = SafeAtoi(value);
        item.value = 1.0;
        // The count before the Add serves as the key, which numbers the entries 0, 1, 2 in text
        // order.
        item.key = list.GetCount();
        list.Add(item);
        break;
      }
      // An analog entry needs two attributes, so num is held until a val completes it; num must
      // therefore come first. For num 3 followed by val 1.5, the first entry gets port 3, value
      // 1.5 and key 0.
      case CoordKeyword::kNum:
        pending_number_ = SafeAtoi(value);
        pending_key_ = num_count_++;
        pending_ = true;
        break;
      case CoordKeyword::kVal:
        // A val with no num waiting is dropped, and clearing pending_ below keeps one num from
        // serving two values.
        if (!pending_) break;
        item.port = pending_number_;
        item.value = CoordDouble(value);
        item.key = pending_key_;
        record_.AnalogI.Add(item);
        pending_ = false;
        break;
    }
  }

  COORDRECORD& record_;
  const PutCoordReading& reading_;
  int8_t hour_offset_;
  int8_t minute_offset_;
  // State of the num and val pairing; it carries over from one attribute to the next, and across
  // elements.
  bool pending_ = false;
  int32_t pending_number_ = 0;
  int32_t pending_key_ = 0;
  int32_t num_count_ = 0;
};

}  // namespace

double CoordDouble(const char* text) {
  if (!text) return 0;
  return std::strtod(text, nullptr);
}

// Truncates before the range tests, so 12.9 gives 12 and 40000 gives 32767. strtod can also return
// NaN, which passes both comparisons and must be caught before the cast.
int16_t CoordShort(const char* text) {
  double value = std::trunc(CoordDouble(text));
  if (std::isnan(value)) return 0;
  if (value < -32768.0) return -32768;
  if (value > 32767.0) return 32767;
  return static_cast<int16_t>(value);
}

// Clamps before narrowing: 300 gives 255 where a bare cast would wrap to 44.
uint8_t CoordByte(const char* text) {
  int value = SafeAtoi(text);
  if (value < 0) return 0;
  if (value > 255) return 255;
  return static_cast<uint8_t>(value);
}

int ReadPutCoord(const char* text, char** object_id, int16_t* status, int8_t hour_offset, int8_t minute_offset,
                 bool full, const PutCoordReading& reading) {
  // *object_id must be null on entry, so a text the caller still owns is not overwritten and
  // leaked.
  if (!text || !object_id || *object_id) return -1;
  *object_id = nullptr;
  // Tested before parsing, so full mode does no work for a record that could not be delivered.
  // Check mode needs neither member.
  if (full && (!reading.can_hand_over || !reading.hand_over)) return -1;

  COORDRECORD record;
  int16_t envelope = -1;
  char* id_text = nullptr;
  int result = 0;

  // References to characters no XML may carry go before the parse: "&#0;"
  // would cut the ObjectID there, "&#1;" put a character into the reply
  // that its client's parser refuses.
  const std::string allowed = WithoutForbiddenReferences(text);
  pugi::xml_document document;
  if (!document.load_string(allowed.c_str())) {
    result = kPutCoordNotXml;
  } else {
    // In pugixml a child of a missing node is again an empty node, so the chain needs no test at
    // each step. Names are compared as written, prefix included.
    pugi::xml_node put_coord = document.child("soapenv:Envelope").child("soapenv:Body").child("ws:PutCoord");
    if (put_coord) {
      envelope = 0;
      pugi::xml_node id = put_coord.child("ObjectID");
      if (id) {
        std::string cleaned = CleanObjectId(id.text().get(), reading.object_id_removed);
        id_text = static_cast<char*>(std::calloc(cleaned.size() + 2, 1));
        if (id_text) {
          std::memcpy(id_text, cleaned.data(), cleaned.size());
          // The record takes at most 100 characters, while the caller's text stays whole: an ID of
          // 130 characters is cut only in the record.
          std::snprintf(record.ObjectID, sizeof record.ObjectID, "%.100s", id_text);
        }
      }
      if (full) RecordReader(record, reading, hour_offset, minute_offset).Read(put_coord);
    }
    if (envelope == -1) {
      // Tested before the hand-over, so a well-formed text without the message element does not
      // reach hand_over.
      result = -1;
    } else if (full && reading.hand_over(record, reading.context) != 0) {
      result = kPutCoordHandOverFailed;
    }
  }

  // Ownership of id_text passes to the caller only on success; otherwise it is freed here and
  // *object_id stays null.
  if (result == 0) {
    *object_id = id_text;
  } else {
    std::free(id_text);
  }
  // Separate from the result: a failed hand-over returns 999999 with a status of 0, because the
  // envelope was found.
  if (status) *status = envelope;
  return result;
}
