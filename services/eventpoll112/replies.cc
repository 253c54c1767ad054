#include "replies.h"

#include "card_sender.h"
#include "codes.h"
#include "globals.h"
#include "json_elements.h"
#include "json_scan.h"
#include "linux-common/guarded.h"
#include "linux-common/helpers.h"
#include "linux-common/hostconnect.h"
#include "log.h"
#include "object_polls.h"
#include "params.h"
#include "records.h"
#include "spool_files.h"
#include "spool_reader.h"
#include "terminals.h"

#include <jansson.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

struct JsonFree {
  void operator()(json_t* j) const { json_decref(j); }
};

// A member's text when it is a string with at least one character.
const char* NonEmptyString(json_t* obj, const char* key) {
  json_t* v = json_object_get(obj, key);
  if (!json_is_string(v)) return nullptr;
  const char* s = json_string_value(v);
  return *s ? s : nullptr;
}

template <size_t N>
void TakeString(char (&field)[N], json_t* obj, const char* key) {
  if (const char* s = NonEmptyString(obj, key)) CopyField(field, s);
}

// Active unless the state, lower-cased, contains "not"; an empty state is inactive.
bool IsActiveState(const char* state) {
  if (!state || !*state) return false;
  std::string lower = state;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("not") == std::string::npos;
}

void LogReason(json_t* obj) {
  if (const char* reason = NonEmptyString(obj, "reason")) {
    MyLogFunction("Error code = %s.\n", GetTextCode(error_codes, reason).c_str());
  }
}

// What of an element the program uses: an event's members, or a passport
// with its pictures and persons (at most kMaxPassportListEntries of each
// kept); the rest of it is only checked.
const JsonShape kValue;
const JsonShape kState{nullptr, 0, nullptr, true};
const JsonShape::Member kPictureMembers[] = {{"pic_id", &kValue}, {"url", &kValue}, {"text", &kValue}};
const JsonShape kPicture = JsonObjectShape(kPictureMembers);
const JsonShape kPictures{nullptr, 0, &kPicture, false, kMaxPassportListEntries};
const JsonShape::Member kPersonMembers[] = {{"pers_id", &kValue},    {"full_name", &kValue},
                                            {"home_phone", &kValue}, {"work_phone", &kValue},
                                            {"mobile_phone", &kValue}, {"position", &kValue}};
const JsonShape kPerson = JsonObjectShape(kPersonMembers);
const JsonShape kPersons{nullptr, 0, &kPerson, false, kMaxPassportListEntries};
const JsonShape::Member kPassportMembers[] = {
    {"object_id", &kValue}, {"update_date", &kValue}, {"object_state", &kState}, {"name", &kValue},
    {"addr", &kValue},      {"longitude", &kValue},   {"latitude", &kValue},     {"type", &kValue},
    {"phone", &kValue},     {"pictures", &kPictures}, {"resp_persons", &kPersons}};
const JsonShape kPassport = JsonObjectShape(kPassportMembers);
const JsonShape::Member kElementMembers[] = {
    {"passport", &kPassport}, {"object_id", &kValue}, {"inc_counter", &kValue},
    {"update_date", &kValue}, {"event_date", &kValue}, {"object_state", &kState},
    {"alarm", &kValue},       {"status", &kValue},     {"reason", &kValue}};
const JsonShape kElement = JsonObjectShape(kElementMembers);
const JsonShape::Member kAnswerMembers[] = {{"reason", &kValue}};
const JsonShape kAnswer = JsonObjectShape(kAnswerMembers);

List* ReadPictures(json_t* arr) {
  if (!json_is_array(arr) || json_array_size(arr) == 0) return nullptr;
  List* list = new List;
  for (size_t i = 0; i < json_array_size(arr); ++i) {
    json_t* e = json_array_get(arr, i);
    if (!json_is_object(e)) continue;
    PICTURE_DATA* p = new PICTURE_DATA{};
    TakeString(p->pic_id, e, "pic_id");
    TakeString(p->url, e, "url");
    TakeString(p->text, e, "text");
    list->addToList(Data{0, 0, i, 0, p});
  }
  return list;
}

List* ReadPersons(json_t* arr) {
  if (!json_is_array(arr) || json_array_size(arr) == 0) return nullptr;
  List* list = new List;
  for (size_t i = 0; i < json_array_size(arr); ++i) {
    json_t* e = json_array_get(arr, i);
    PERSON_DATA* p = new PERSON_DATA{};
    if (json_is_object(e)) {
      TakeString(p->pers_id, e, "pers_id");
      TakeString(p->full_name, e, "full_name");
      TakeString(p->home_phone, e, "home_phone");
      TakeString(p->work_phone, e, "work_phone");
      TakeString(p->mobile_phone, e, "mobile_phone");
      TakeString(p->position, e, "position");
    }
    list->addToList(Data{0, 0, i, 0, p});
  }
  return list;
}

// A passport into a new record: 0, or the code of the first required member
// that is missing or of the wrong type, or -16 for a list over its cap
// (longArray: what the element's reading cut; the line names it).
int ReadPassport(json_t* passport, const JsonLongArray& longArray, int64_t sender, OBJECT_DATA** out) {
  std::unique_ptr<OBJECT_DATA, void (*)(OBJECT_DATA*)> rec(NewObjectData(), DeleteTerminal);
  json_t* v = json_object_get(passport, "object_id");
  if (!json_is_string(v)) return -6;
  CopyField(rec->object_id, json_string_value(v));
  v = json_object_get(passport, "update_date");
  if (!json_is_number(v)) return -8;
  rec->update_date = json_is_integer(v) ? json_integer_value(v) : 0;
  v = json_object_get(passport, "object_state");
  if (!json_is_string(v)) return -10;
  rec->active = IsActiveState(json_string_value(v));
  v = json_object_get(passport, "name");
  if (!json_is_string(v)) return -12;
  CopyField(rec->name, json_string_value(v));
  v = json_object_get(passport, "addr");
  if (!json_is_string(v)) return -14;
  CopyField(rec->addr, json_string_value(v));

  v = json_object_get(passport, "longitude");
  if (json_is_string(v)) rec->longitude = GetDoubleValue(json_string_value(v));
  v = json_object_get(passport, "latitude");
  if (json_is_string(v)) rec->latitude = GetDoubleValue(json_string_value(v));
  v = json_object_get(passport, "type");
  if (json_is_string(v)) CopyField(rec->type, json_string_value(v));
  v = json_object_get(passport, "phone");
  if (json_is_string(v)) CopyField(rec->phone, json_string_value(v));
  if (longArray.shape) {  // only the two lists have a cap
    MyLogFunction("%lld) The passport of object [%s] holds %zu %s, more than %zu: refused!\n",
                  static_cast<long long>(sender), rec->object_id, longArray.count,
                  longArray.shape == &kPictures ? "pictures" : "resp_persons", kMaxPassportListEntries);
    return -16;
  }
  rec->pictures = ReadPictures(json_object_get(passport, "pictures"));
  rec->resp_persons = ReadPersons(json_object_get(passport, "resp_persons"));
  *out = rec.release();
  return 0;
}

void ReadEvent(json_t* e, EVENT* ev) {
  memset(ev, 0, sizeof *ev);
  TakeString(ev->object_id, e, "object_id");
  TakeString(ev->inc_counter, e, "inc_counter");
  TakeString(ev->update_date, e, "update_date");
  TakeString(ev->event_date, e, "event_date");
  ev->active = IsActiveState(NonEmptyString(e, "object_state"));
  TakeString(ev->alarm, e, "alarm");
  TakeString(ev->status, e, "status");
}

// Where a text comes from: memory, or an open spool file.
struct Source {
  const char* text = nullptr;
  FILE* file = nullptr;
};

std::unique_ptr<JsonElements> Elements(const Source& src) {
  if (!src.file) return std::make_unique<JsonElements>(src.text);
  rewind(src.file);
  return std::make_unique<JsonElements>(src.file);
}

// A text whose root is no array: -2 when it is no JSON at all (or its root
// no object), else -3 (its reason logged). Checked in place: such a text can
// be as large as any answer. What follows the root is not read.
int NotAnArray(const Source& src) {
  std::string whole;
  const char* text = src.text;
  size_t size = text ? strlen(text) : 0;
  if (src.file) {
    // Spool files are written as arrays only; another one is read whole
    // (its size, not a tree of it).
    if (fseek(src.file, 0, SEEK_END) == 0) {
      long end = ftell(src.file);
      if (end > 0) whole.reserve(static_cast<size_t>(end));
    }
    rewind(src.file);
    char piece[64 * 1024];
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, src.file)) > 0) whole.append(piece, got);
    whole.resize(strlen(whole.c_str()));
    text = whole.c_str();
    size = whole.size();
  }
  size_t at = 0;
  while (at < size && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  if (at == size || text[at] != '{') return -2;
  std::unique_ptr<json_t, JsonFree> root(ReadJsonValue(text + at, size - at, kAnswer, false));
  if (!root) return -2;
  LogReason(root.get());
  return -3;
}

json_t* ParseElement(const char* data, size_t size, JsonLongArray* longArray) {
  return ReadJsonValue(data, size, kElement, true, longArray);
}

// The first pass: nothing of a text is used unless all of it is JSON.
// 0 with the number of elements, or the result for the whole text.
int CountElements(const Source& src, size_t* n) {
  std::unique_ptr<JsonElements> elements = Elements(src);
  if (!elements->OpensArray()) return NotAnArray(src);
  *n = 0;
  for (;;) {
    const char* data = nullptr;
    size_t size = 0;
    JsonElements::Step step = elements->Next(&data, &size);
    if (step == JsonElements::Step::kEnd) return 0;
    if (step == JsonElements::Step::kInvalid) return -2;
    if (!IsJsonValue(data, size)) return -2;
    ++*n;
  }
}

// What an answer held: its elements, and how many of them were passports read.
struct Counted {
  size_t elements = 0;
  size_t passports = 0;
};

int Parse(const Source& src, int64_t sender, const char* opname, bool fromFile, int position,
          const char* posPath, Counted* tally = nullptr) {
  if (!src.text && !src.file) return -1;
  // Every card of one spool file goes through one proxy.
  CardSessionPtr session;
  if (fromFile) session = NewCardSession();

  // Element by element, twice (check, then use), each checked in place and
  // used as the few members the program reads: memory follows the answer's
  // text, not a tree of it.
  size_t n = 0;
  if (int r = CountElements(src, &n); r != 0) return r;
  if (tally) tally->elements = n;
  size_t start = 0;
  if (fromFile) {
    if (position < 0) position = 0;
    if (static_cast<size_t>(position) >= n) return 10;
    start = static_cast<size_t>(position);
  } else if (n == 0) {
    return 0;
  }
  const bool events = opname && strstr(opname, "GetEvents");
  int counted = 0;
  char lastCounter[128] = "";

  std::unique_ptr<JsonElements> elements = Elements(src);
  elements->OpensArray();
  for (size_t i = 0; i < n; ++i) {
    const char* data = nullptr;
    size_t size = 0;
    // The check pass saw the same text; a file that changed since is refused.
    if (elements->Next(&data, &size) != JsonElements::Step::kElement) return -2;
    if (i < start) continue;
    JsonLongArray longArray;
    std::unique_ptr<json_t, JsonFree> element(ParseElement(data, size, &longArray));
    if (!element) return -2;
    json_t* e = element.get();
    if (!json_is_object(e)) return -4;
    if (json_t* passport = json_object_get(e, "passport")) {
      OBJECT_DATA* rec = nullptr;
      int r = ReadPassport(passport, longArray, sender, &rec);
      if (r != 0) return r;
      // Both re-check under mtx; the choice is only which rule applies.
      if (HasTerminal(rec->object_id)) {
        UpdateTerminal(rec);
      } else {
        AppendTerminal(rec);
      }
      if (tally) ++tally->passports;
    } else if (events) {
      EVENT ev;
      ReadEvent(e, &ev);
      if (!fromFile) {
        ++counted;
        CopyField(lastCounter, ev.inc_counter);
      } else {
        int step = FileEventStep(session.get(), &ev, static_cast<int>(i + 1), static_cast<int>(n), sender,
                                 posPath);
        if (step != kEventStepNext) return step;
      }
    }
    LogReason(e);
  }
  if (fromFile) return 0;
  if (events && counted > 0) {
    if (SaveJSON(src.text, lastCounter, sender) == 1) SaveCounterToFile(lastCounter, sender);
  }
  return 0;
}

// Puts the events that wait for their objects behind the events that can go
// (see PutWaitingEventsLast). Only the run of plain events from position on
// is reordered: an element of another kind, and all behind it, keep their
// place after the waiting events, as before. Once an event of an object
// waits, its later events in the block wait too, whatever the object map
// says by the time the pass reaches them: an object's cards keep the order
// of its events. The block then holds the objects of every event left in it
// that cannot go now (HoldObjects).
int Reorder(FILE* file, const char* path, int64_t sender, size_t position, const char* posPath) {
  if (!StartData || terminated) return 0;
  Source src;
  src.file = file;
  std::vector<bool> waits;               // per event of the run
  std::unordered_set<std::string> held;  // objects of the events that cannot go now
  std::vector<std::string> goesLater;    // objects of the events that go ahead of waiting ones
  bool waiting = false, goesBehind = false, inRun = true;
  {
    std::unique_ptr<JsonElements> elements = Elements(src);
    if (!elements->OpensArray()) return -2;
    for (size_t i = 0;; ++i) {
      const char* data = nullptr;
      size_t size = 0;
      JsonElements::Step step = elements->Next(&data, &size);
      if (step == JsonElements::Step::kEnd) break;
      if (step != JsonElements::Step::kElement) return -2;
      if (i < position) continue;
      JsonLongArray longArray;
      std::unique_ptr<json_t, JsonFree> e(ParseElement(data, size, &longArray));
      const bool event = e && json_is_object(e.get()) && !json_object_get(e.get(), "passport");
      EVENT ev;
      if (event) ReadEvent(e.get(), &ev);
      if (!inRun || !event) {
        // Behind the run nothing moves: its events go only after the waiting
        // ones. An element that is no object stops the block for good, so
        // what lies behind it holds nothing back.
        if (!e || !json_is_object(e.get())) break;
        inRun = false;
        if (event) held.insert(ev.object_id);
        continue;
      }
      const bool w = held.count(ev.object_id) != 0 || EventWaitsForItsObject(&ev, sender, posPath);
      if (w) {
        held.insert(ev.object_id);
      } else if (waiting) {
        goesLater.push_back(ev.object_id);
      }
      waits.push_back(w);
      waiting = waiting || w;
      goesBehind = goesBehind || (waiting && !w);
    }
  }
  const std::string block = posPath ? posPath : "";
  if (!goesBehind) {
    HoldObjects(sender, block, std::vector<std::string>(held.begin(), held.end()));
    return 0;
  }
  const size_t end = position + waits.size();
  // Two readings: the handled events and those that go, then those that
  // wait and the rest. Each element is copied as it stands.
  auto write = [&](const SpoolPut& put) {
    bool first = true;
    for (int reading = 0; reading < 2; ++reading) {
      std::unique_ptr<JsonElements> elements = Elements(src);
      if (!elements->OpensArray()) return false;
      for (size_t i = 0;; ++i) {
        const char* data = nullptr;
        size_t size = 0;
        JsonElements::Step step = elements->Next(&data, &size);
        if (step == JsonElements::Step::kEnd) break;
        if (step != JsonElements::Step::kElement) return false;
        const bool waits_i = i >= position && i < end && waits[i - position];
        const bool take = reading == 0 ? i < position || (i < end && !waits_i) : i >= end || waits_i;
        if (!take) continue;
        if (!put(first ? "[" : ",", 1) || !put(data, size)) return false;
        first = false;
      }
    }
    return first ? put("[]", 2) : put("]", 1);
  };
  const int result = ReplaceSpoolFile(path, write) == 1 ? 1 : -1;
  // Not moved: those events stay behind the waiting ones.
  if (result != 1) held.insert(goesLater.begin(), goesLater.end());
  HoldObjects(sender, block, std::vector<std::string>(held.begin(), held.end()));
  return result;
}

}  // namespace

int ParseJSONObjects(const char* text, int64_t sender, const char* opname, bool fromFile, int position,
                     const char* posPath, const char* /*spoolPath*/) {
  Source src;
  src.text = text;
  return RunGuarded([&] { return Parse(src, sender, opname, fromFile, position, posPath); }, -10, -20);
}

int ParseSpoolFile(FILE* file, int64_t sender, int position, const char* posPath) {
  Source src;
  src.file = file;
  return RunGuarded([&] { return Parse(src, sender, "GetEvents", true, position, posPath); }, -10, -20);
}

int ParsePollAnswer(const char* text, int64_t sender, const char* opname, bool* objectList) {
  Source src;
  src.text = text;
  Counted tally;
  int r = RunGuarded([&] { return Parse(src, sender, opname, false, 0, nullptr, &tally); }, -10, -20);
  if (objectList) *objectList = r == 0 && tally.passports == tally.elements;
  return r;
}

int PutWaitingEventsLast(FILE* file, const char* path, int64_t sender, int position, const char* posPath) {
  if (!file || !path) return -1;
  return RunGuarded(
      [&] { return Reorder(file, path, sender, static_cast<size_t>(std::max(position, 0)), posPath); }, -10, -20);
}

void ShowData(const char* text, int64_t sender, const char* opname) {
  ParseJSONObjects(text, sender, opname, false, 0, nullptr, nullptr);
}
