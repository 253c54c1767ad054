// The radiation data file: a block of localities (measuring points with
// code, name and position) and a block of measurements, each naming its
// locality by code. The reader takes a file into LOCALITY records, each
// with its measurements in file order.
#pragma once

#include <cstdint>
#include <vector>

struct DATETIMEREC {
  uint8_t month = 0;
  uint8_t day = 0;
  uint16_t year = 0;
  uint8_t hours = 0, minutes = 0, seconds = 0;
};

// One measurement. Texts are cut so that they stay zero-terminated.
struct DATA {
  char code[50] = {};
  double value = 0;
  DATETIMEREC begin;
  DATETIMEREC end;
  char remarks[50] = {};
};

// One measuring point, with the defaults in force when a measurement of it
// was read.
struct LOCALITY {
  char code[50] = {};
  char name[120] = {};
  double longitude = 0;
  double latitude = 0;
  float height = 0;
  char sample_type[50] = {};
  char nuclide[50] = {};
  char unit[50] = {};
  std::vector<DATA> measurements;
};

// Reads the file at path into localities (appended in file order); the
// measurement times are shifted by gmt_hours. 0 after reading (whatever was
// found), -1 no path, -2 no array, -3 the file cannot be opened.
int ReadRadiationFile(const char* path, std::vector<LOCALITY>* localities, double gmt_hours);

// A locality line: code, name, longitude, latitude, height. 0, -1/-2 for a
// null line or record, -3 when the line cannot be split, -4 when it has
// fewer than five fields.
int ParseLocalityLine(const char* line, LOCALITY* locality);

// A measurement line: code, value, begin, end and optional remarks; the two
// times are shifted by gmt_hours. 0, -1/-2 null, -3 not split, -4 fewer
// than four fields.
int ParseDataLine(const char* line, DATA* data, double gmt_hours);

// The last blank-separated word of line, cut at its first ';', into a
// 50-character text. 0, or -1/-2 for a null line or text.
int ParseDefaultLine(const char* line, char* text);

// A text "<anything> YYYY-MM-DD hh:mm:ss" into record; with shift set the
// time moves by the whole seconds of gmt_hours hours, minutes included
// (a date outside 1970..3000, or a minute or second past 59, stays as
// read). This is the one shift of a measurement's time: the consumers of
// the queue add none. 0, -1 the text cannot be split, -2 it has no blank,
// -3 no record.
int ParseRadiationTime(DATETIMEREC* record, const char* text, bool shift, double gmt_hours);

// Queues one PutCoord message per measurement (SendRequestToQueue) and
// copies the file into root\YYYY\MM\DD\ (the begin date of the last
// measurement; an existing copy is kept; an empty root is the working
// directory, a null root archives nothing). 1 when every message was
// queued, 0 when the file gave none (or a null path), -1 when a send failed
// or the file cannot be opened: the caller then keeps the file for another
// try. A text that the queue's check refuses is skipped with a trace line.
// A file that gave none is copied whole into unusable\ below the working
// directory ("<UTC time>_<name>", a name too long for that cut at its
// start to 235 bytes) with a line naming the copy before 0 is returned; -1
// when that copy cannot be made.
int ProcessRadiationFile(const char* path, const char* root);
