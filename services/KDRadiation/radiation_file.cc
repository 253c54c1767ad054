#include "services/KDRadiation/radiation_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "frame/directory.h"
#include "frame/trace_line.h"
#include "frame/utc_time.h"
#include "platform/win32/win32.h"
#include "services/putcoord/escaped_text.h"
#include "services/putcoord/put_coord.h"
#include "services/KDRadiation/request_queue.h"
#include "services/KDRadiation/settings.h"

namespace {

constexpr char kLocalityFields[] = "FIELD_LIST LOCALITY_CODE, LOCALITY_NAME, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA";
constexpr char kMeasurementFields[] = "FIELD_LIST LOCALITY_CODE, VALUE, BEGIN, END, REMARKS";
constexpr char kPositionedFields[] =
    "FIELD_LIST LOCALITY_CODE, LONGITUDE, LATITUDE, HEIGHT_ABOVE_SEA, VALUE, BEGIN, END, REMARKS";
constexpr int kLineSize = 4096;  // at most 4095 bytes a line; longer lines come in pieces

// The parts of SplitEscaped, released when they go out of scope.
class Parts {
 public:
  Parts(const char* text, char delimiter) : parts_(SplitEscaped(text, delimiter, &last_)) {}
  ~Parts() {
    if (!parts_) return;
    for (char** part = parts_; *part; ++part) std::free(*part);
    std::free(parts_);
  }
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  bool ok() const { return parts_ != nullptr; }
  int count() const { return parts_ ? last_ + 1 : 0; }
  const char* operator[](int i) const { return i < count() ? parts_[i] : ""; }

 private:
  int last_ = 0;
  char** parts_;
};

template <size_t N>
void CopyCut(char (&target)[N], const char* text) {
  std::snprintf(target, N, "%s", text);
}

// Position 1 carries the letter in front of the degrees.
double Degrees(const char* field) {
  std::string text = field;
  if (text.size() > 1) text[1] = ' ';
  return std::atof(text.c_str());
}

// The T and the Z of "YYYY-MM-DDThh:mmZ" after the blank that follows the comma.
int ParseTimeField(DATETIMEREC* record, const char* field, double gmt_hours) {
  std::string text = field;
  if (text.size() > 11) text[11] = ' ';
  if (text.size() > 17) text[17] = ' ';
  return ParseRadiationTime(record, text.c_str(), true, gmt_hours);
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int64_t* month, int64_t* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = year_of_era + era * 400 + (*month <= 2);
}

// The locality a measurement belongs to: the one whose code is its own;
// only when none is, the first in file order whose code its code contains
// (a locality with an empty code takes what no other does). RU12 listed
// before RU123 must not take RU123's values.
LOCALITY* OwnLocality(std::vector<LOCALITY>& localities, const char* code) {
  for (LOCALITY& locality : localities) {
    if (std::strcmp(code, locality.code) == 0) return &locality;
  }
  for (LOCALITY& locality : localities) {
    if (std::strstr(code, locality.code)) return &locality;
  }
  return nullptr;
}

// The range a time value of the service's platform holds.
constexpr int64_t kFirstSecond = 0;                           // 1970-01-01 00:00:00
constexpr int64_t kLastSecond = 32535215999;                  // 3000-12-31 23:59:59

}  // namespace

int ParseRadiationTime(DATETIMEREC* record, const char* text, bool shift, double gmt_hours) {
  if (!record) return -3;
  *record = DATETIMEREC();
  Parts fields(text, ' ');
  if (!fields.ok()) return -1;
  if (fields.count() < 2) return -2;

  int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
  {
    Parts date(fields[1], '-');
    year = std::atoi(date[0]);
    month = std::atoi(date[1]);
    day = std::atoi(date[2]);
  }
  {
    Parts time(fields[2], ':');
    hours = std::atoi(time[0]);
    minutes = std::atoi(time[1]);
    seconds = std::atoi(time[2]);
  }
  record->year = static_cast<uint16_t>(year);
  record->month = static_cast<uint8_t>(month);
  record->day = static_cast<uint8_t>(day);
  record->hours = static_cast<uint8_t>(hours);
  record->minutes = static_cast<uint8_t>(minutes);
  record->seconds = static_cast<uint8_t>(seconds);
  if (!shift) return 0;

  // A clock time that cannot be (minute 61) stays as read, so that its
  // message is refused downstream whatever GMT is.
  if (minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return 0;

  // UTC arithmetic on the fields, so the machine's zone and its daylight
  // saving never move the clock time. Out-of-range months, days and hours
  // carry over as a calendar conversion does.
  const int64_t months = static_cast<int64_t>(year) * 12 + (month - 1);
  const int64_t month_start_year = months >= 0 ? months / 12 : (months - 11) / 12;
  const int64_t days = DaysFromCivil(month_start_year, months - month_start_year * 12 + 1, 1) + (day - 1);
  const int64_t value = days * 86400 + static_cast<int64_t>(hours) * 3600 + static_cast<int64_t>(minutes) * 60 + seconds;
  if (value < kFirstSecond || value > kLastSecond) return 0;
  const double shift_seconds = 3600 * gmt_hours;
  if (!(std::fabs(shift_seconds) <= static_cast<double>(kLastSecond))) return 0;
  // The whole time moves, minutes too: GMT -2.5 takes 01:15 to 22:45.
  const int64_t moved = value + static_cast<int64_t>(shift_seconds);
  if (moved < kFirstSecond || moved > kLastSecond) return 0;

  int64_t moved_year = 0, moved_month = 0, moved_day = 0;
  const int64_t moved_days = moved / 86400;
  const int64_t second_of_day = moved - moved_days * 86400;
  CivilFromDays(moved_days, &moved_year, &moved_month, &moved_day);
  record->year = static_cast<uint16_t>(moved_year);
  record->month = static_cast<uint8_t>(moved_month);
  record->day = static_cast<uint8_t>(moved_day);
  record->hours = static_cast<uint8_t>(second_of_day / 3600);
  record->minutes = static_cast<uint8_t>(second_of_day / 60 % 60);
  record->seconds = static_cast<uint8_t>(second_of_day % 60);
  return 0;
}

int ParseLocalityLine(const char* line, LOCALITY* locality) {
  if (!line) return -1;
  if (!locality) return -2;
  Parts fields(line, ',');
  if (!fields.ok()) return -3;
  if (fields.count() < 5) return -4;
  CopyCut(locality->code, fields[0]);
  CopyCut(locality->name, fields[1]);
  locality->longitude = Degrees(fields[2]);
  locality->latitude = Degrees(fields[3]);
  locality->height = static_cast<float>(std::atof(fields[4]));
  return 0;
}

int ParseDataLine(const char* line, DATA* data, double gmt_hours) {
  if (!line) return -1;
  if (!data) return -2;
  Parts fields(line, ',');
  if (!fields.ok()) return -3;
  if (fields.count() < 4) return -4;
  CopyCut(data->code, fields[0]);
  data->value = std::atof(fields[1]);
  ParseTimeField(&data->begin, fields[2], gmt_hours);
  ParseTimeField(&data->end, fields[3], gmt_hours);
  CopyCut(data->remarks, fields[4]);
  return 0;
}

int ParseDefaultLine(const char* line, char* text) {
  if (!line) return -1;
  if (!text) return -2;
  text[0] = '\0';
  Parts words(line, ' ');
  if (!words.ok()) return 0;
  std::string word = words[words.count() - 1];
  const size_t semicolon = word.find(';');
  if (semicolon != std::string::npos) word.resize(semicolon);
  std::snprintf(text, 50, "%s", word.c_str());
  return 0;
}

int ReadRadiationFile(const char* path, std::vector<LOCALITY>* localities, double gmt_hours) {
  if (!path) return -1;
  if (!localities) return -2;
  FILE* file = std::fopen(korda::NativePath(path).c_str(), "rb");
  if (!file) return -3;

  enum State {
    kBefore = 0,
    kLocalities = 1,      // BEGIN_LOCALITY seen
    kLocalityLines = 2,   // its field list seen
    kAfterLocalities = 3,
    kRadiological = 4,
    kMeasurementList = 5,
    kDefaults = 6,
    kSampleType = 7,
    kNuclide = 8,
    kUnit = 9,
    kMeasurements = 10,
    kPositioned = 11,     // a measurement block with positions: not read
  };
  int state = kBefore;
  char sample_type[50] = {}, nuclide[50] = {}, unit[50] = {};
  char line[kLineSize];
  while (std::fgets(line, sizeof line, file)) {
    auto has = [&line](const char* word) { return std::strstr(line, word) != nullptr; };
    if (has("BEGIN_LOCALITY")) {
      state = kLocalities;
      continue;
    }
    if (has("END_LOCALITY")) {
      state = kAfterLocalities;
      continue;
    }
    if (state == kLocalities && has(kLocalityFields)) {
      state = kLocalityLines;
      continue;
    }
    if (state == kLocalityLines) {
      LOCALITY locality;
      if (ParseLocalityLine(line, &locality) == 0) localities->push_back(std::move(locality));
      // the same line goes on to the rules after this one
    }
    if (state == kAfterLocalities && has("BEGIN_RADIOLOGICAL")) {
      state = kRadiological;
      continue;
    }
    if (has("END_RADIOLOGICAL")) break;
    if (state == kRadiological && has(kMeasurementFields)) {
      state = kMeasurementList;
    } else if (state == kMeasurementList && has("BEGIN_DEFAULT")) {
      state = kDefaults;
    } else if (state == kDefaults && has("SAMPLE_TYPE")) {
      state = kSampleType;
      sample_type[0] = nuclide[0] = unit[0] = '\0';
      ParseDefaultLine(line, sample_type);
    } else if (state == kSampleType && has("NUCLIDE")) {
      state = kNuclide;
      ParseDefaultLine(line, nuclide);
    } else if (state == kNuclide && has("UNIT")) {
      state = kUnit;
      ParseDefaultLine(line, unit);
    } else if (state == kUnit) {
      if (has("END_DEFAULT")) state = kMeasurements;
    } else if (state == kMeasurements && has(kPositionedFields)) {
      state = kPositioned;
    } else if (state == kMeasurements) {
      DATA data;
      if (ParseDataLine(line, &data, gmt_hours) != 0) continue;
      LOCALITY* owner = OwnLocality(*localities, data.code);
      if (!owner) continue;
      CopyCut(owner->sample_type, sample_type);
      CopyCut(owner->nuclide, nuclide);
      CopyCut(owner->unit, unit);
      owner->measurements.push_back(data);
    }
  }
  std::fclose(file);
  return 0;
}

namespace {

void MakeFolder(const std::string& path) {
  if (!DirectoryExists(path)) CreateDirectoryA(path.c_str(), nullptr);
}

// v cut toward zero, held within the 32-bit range.
int32_t Speed(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// value x 100 as a person reads the decimal text: 0.29 x 100 is
// 28.999999999999996 in binary, which would cut to 28 and miss a level of
// 29. The representation error is rounded away at 1e-6.
double Hundredths(double value) {
  const double v = value * 100;
  const double millionths = v * 1e6;
  if (!(std::fabs(millionths) < 9.0e15)) return v;  // beyond the rounding's reach, or not a number
  return std::round(millionths) / 1e6;
}

PUTCOORDMSG Message(const LOCALITY& locality, const DATA& data) {
  PUTCOORDMSG message{};
  CopyCut(message.ObjectID, locality.code);
  message.lon = static_cast<float>(locality.longitude);
  message.lat = static_cast<float>(locality.latitude);
  message.alt = locality.height;
  const double v = Hundredths(data.value);
  message.speed = Speed(v);
  message.year = data.begin.year;
  message.month = data.begin.month;
  message.day = data.begin.day;
  message.hour = data.begin.hours;
  message.minute = data.begin.minutes;
  message.second = data.begin.seconds;
  message.dir = 0;
  message.valid = 1;
  message.motion = 0;
  message.online = 0;
  // The stored value comes from this one's text ("%.7f"), which was right
  // before too: it stays the product as computed.
  message.AnalogI.push_back(ANALOGVALUE{1, data.value * 100});
  if (v > GetLevel1() && v < GetLevel2()) message.DigI.push_back(1);
  if (v >= GetLevel2()) message.DigI.push_back(2);
  return message;
}

// A file that gave no message leaves the server; its bytes stay here, so
// that an operator can see why and upload it again once mended.
constexpr char kUnusableFolder[] = "unusable";

// The longest name of one file, in bytes: NAME_MAX of the file systems
// here, and NTFS's 255 characters (one byte each in windows-1251).
constexpr size_t kNameMaxBytes = 255;
// The most a kept name adds to the server's: "YYYYMMDDThhmmssZ", "_99" and
// "_"; the copy's "~<name>.part" adds less.
constexpr size_t kKeptNameAdds = 16 + 3 + 1;

// "unusable\<UTC time>_<name>" (a sequence after the time when that is
// taken): the name the copy was kept under, empty when it could not be
// kept whole. A name too long to take the additions is cut at its start,
// so that its end (the extension) stays.
std::string KeepUnusable(const char* path, const std::string& name) {
  MakeFolder(kUnusableFolder);
  const size_t room = kNameMaxBytes - kKeptNameAdds;
  const std::string end = name.size() > room ? name.substr(name.size() - room) : name;
  const std::string part = std::string(kUnusableFolder) + "\\~" + end + ".part";
  if (!CopyFileA(path, part.c_str(), FALSE)) return std::string();
  const TIMEPARTS now = BreakDownUtc(static_cast<int64_t>(std::time(nullptr)));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02dZ", now.year, now.month, now.day, now.hour,
                  now.min, now.sec);
    std::string kept = std::string(kUnusableFolder) + "\\" + stamp;
    if (attempt > 0) kept += "_" + std::to_string(attempt);
    kept += "_" + end;
    if (MoveFileExA(part.c_str(), kept.c_str(), MOVEFILE_WRITE_THROUGH)) return kept;
    if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  DeleteFileA(part.c_str());
  return std::string();
}

}  // namespace

int ProcessRadiationFile(const char* path, const char* root) {
  if (!path) return 0;
  std::vector<LOCALITY> localities;
  int read = ReadRadiationFile(path, &localities, GetGmt());
  // Not opened: kept on the server and fetched again, never deleted unread.
  if (read == -3) return -1;
  if (read != 0) return 0;
  const char* slash = std::strrchr(path, '\\');
  const char* forward = std::strrchr(path, '/');
  if (forward && (!slash || forward > slash)) slash = forward;
  const std::string name = slash ? slash + 1 : path;
  // An empty root is the working directory: never the root of the drive.
  const std::string base = root ? (root[0] ? root : ".") : "";

  int result = 0;
  bool failed = false;
  std::string archive;
  for (LOCALITY& locality : localities) {
    for (const DATA& data : locality.measurements) {
      if (root) {
        char part[16];
        std::string folder = base;
        MakeFolder(folder);
        std::snprintf(part, sizeof part, "%.4d", data.begin.year);
        folder += std::string("\\") + part;
        MakeFolder(folder);
        std::snprintf(part, sizeof part, "%.2d", data.begin.month);
        folder += std::string("\\") + part;
        MakeFolder(folder);
        std::snprintf(part, sizeof part, "%.2d", data.begin.day);
        folder += std::string("\\") + part;
        MakeFolder(folder);
        archive = folder + "\\" + name;
      }
      PUTCOORDMSG message = Message(locality, data);
      char* text = BuildPutCoord(&message);
      if (!text) continue;
      int sent = SendRequestToQueue(text);
      if (sent >= 0) {
        result = 1;
      } else if (sent == -2) {
        failed = true;
      } else {
        TraceAlways("", "Measurement of '%s' in '%s' is refused by the queue check: skipped\n", locality.code,
                    name.c_str());
      }
      std::free(text);
    }
    locality.measurements.clear();
  }
  if (!archive.empty() && !DirectoryExists(archive)) CopyFileA(path, archive.c_str(), TRUE);
  if (failed) return -1;
  if (result == 0) {
    const std::string kept = KeepUnusable(path, name);
    if (kept.empty()) {
      TraceAlways("", "File '%s' gives no measurement and no copy of it can be kept: left on the server\n",
                  name.c_str());
      return -1;
    }
    TraceAlways("", "File '%s' gives no measurement: kept as %s\n", name.c_str(), kept.c_str());
  }
  return result;
}
