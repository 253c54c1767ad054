// The JSON answers and the event spool, in-process in a temp working folder.
#include "card_sender.h"
#include "codes.h"
#include "globals.h"
#include "poller.h"
#include "replies.h"
#include "spool_files.h"
#include "terminals.h"

#include "testsupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

using korda::test::ReadFile;
using korda::test::TempDir;
using korda::test::WriteFile;

namespace {

// The adjacent literals join into one array holding a single passport. It mixes good data with
// odd: the coordinates are strings, pictures ends with the number 7, resp_persons ends with the
// string "x", and the person's name sits under "fullname", which the parser does not read.
const char* kTestServerObjects =
    "[{\"passport\": {\"object_id\": \"1\",\"update_date\": 1529308740,\"object_state\": \"Active\","
    "\"name\": \"Тестовый объект\",\"addr\": \"Ивангород\",\"longitude\": \"34.111\",\"latitude\": \"52.4777\","
    "\"type\": \"Магазин\",\"phone\": \"+7 900\",\"pictures\": [{\"pic_id\": \"2314121\",\"url\": \"http://x/a.jpg\","
    "\"text\": \"Вход\"},7],\"resp_persons\": [{\"pers_id\": \"12\",\"fullname\": \"Иванов\",\"home_phone\": \"1\","
    "\"work_phone\": \"2\",\"mobile_phone\": \"3\",\"position\": \"Директор\"},\"x\"]}}]";

// Adds the array, the passport key and both pairs of braces, so members must be a bare
// comma-separated list without a trailing comma.
std::string Passport(const std::string& members) { return "[{\"passport\": {" + members + "}}]"; }
// Just enough members for a passport to be stored. Tests append further members after a comma,
// even a second object_id; the later one then counts, which is how passports "8" and "10" are made
// from this text in the list cap test.
const std::string kRequired =
    "\"object_id\": \"9\",\"update_date\": 5,\"object_state\": \"Active\",\"name\": \"N\",\"addr\": \"A\"";

// All values are JSON strings, the numeric ones too. The arguments are pasted in unescaped, so a
// quote or backslash in them would break the text.
std::string Event(const std::string& counter, const std::string& object = "1") {
  return "{\"object_id\":\"" + object + "\",\"inc_counter\":\"" + counter +
         "\",\"event_date\":\"1700000000\",\"alarm\":\"501\",\"status\":\"101\"}";
}

// The code under test uses relative names such as data/ and 3_saveinc.dat, so each test runs with
// a fresh temp folder as working directory. That directory and the terminal map belong to the
// whole process, so these tests must not run side by side in threads.
class Replies : public ::testing::Test {
 protected:
  void SetUp() override {
    // getcwd returns the buffer it was given on success and null on failure, so comparing with
    // old_ is the error check. It has to come before chdir, or TearDown would have no way back.
    ASSERT_EQ(getcwd(old_, sizeof old_), old_);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    mkdir("data", 0700);
    ClearTerminals();
    // A global that outlives a test; the test that parses from a file counts on it being false.
    StartData = false;
  }
  void TearDown() override {
    ClearTerminals();
    // Members are destroyed after TearDown, so the process has already left the folder when dir_
    // goes away.
    EXPECT_EQ(chdir(old_), 0);
  }
  // Lists what lies in data/ of the current test folder. Names starting with a dot are passed
  // over, which drops the "." and ".." entries.
  static std::vector<std::string> SpoolFiles() {
    std::vector<std::string> names;
    DIR* d = opendir("data");
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    // readdir gives names in no particular order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }
  static ObjectRef Object(const std::string& id) {
    bool found = false;
    return FindTerminal(id, &found);
  }
  TempDir dir_;
  char old_[4096];
};

TEST_F(Replies, TestServerPassportBecomesAnObject) {
  // The second argument is the number that prefixes the counter and spool file names. False, 0 and
  // two nulls mean the text is a direct answer, not a spool file being worked through from a saved
  // position.
  ASSERT_EQ(ParseJSONObjects(kTestServerObjects, 1, "GetObjects", false, 0, nullptr, nullptr), 0);
  ObjectRef o = Object("1");
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->active);
  EXPECT_EQ(o->update_date, 1529308740);
  EXPECT_DOUBLE_EQ(o->longitude, 34.111);
  EXPECT_DOUBLE_EQ(o->latitude, 52.4777);
  EXPECT_STREQ(o->name, "Тестовый объект");
  EXPECT_STREQ(o->type, "Магазин");
  EXPECT_EQ(o->lastCardTime, 0);
  // Objects only among the pictures; every person element counts.
  ASSERT_TRUE(o->pictures);
  // Of the two array elements, the number 7 makes no picture record.
  EXPECT_EQ(o->pictures->GetCount(), 1);
  ASSERT_TRUE(o->resp_persons);
  ASSERT_EQ(o->resp_persons->GetCount(), 2);
  auto* p = static_cast<PERSON_DATA*>(o->resp_persons->GetByIndex(0).pointer);
  EXPECT_STREQ(p->full_name, "");  // the server says "fullname"
  EXPECT_STREQ(p->position, "Директор");
  // The element "x" still gets a person record, with its fields left empty, so a reader of the
  // list must cope with blank persons.
  EXPECT_STREQ(static_cast<PERSON_DATA*>(o->resp_persons->GetByIndex(1).pointer)->pers_id, "");
  EXPECT_TRUE(SpoolFiles().empty());
}

// Each required member has its own negative result, and a member of the wrong type counts as
// missing: update_date given as "5" returns -8. Problems with the text itself come earlier in the
// range, from -1 for null to -4 for an element that is no object.
TEST_F(Replies, PassportMembersAndTheirResults) {
  struct Case {
    const char* name;
    std::string text;
    int result;
    bool stored;
  } cases[] = {
      {"all required", Passport(kRequired), 0, true},
      {"no object_id", Passport("\"update_date\": 5,\"object_state\": \"a\",\"name\": \"N\",\"addr\": \"A\""), -6, false},
      {"update_date as string", Passport("\"object_id\": \"9\",\"update_date\": \"5\",\"object_state\": \"a\",\"name\": \"N\",\"addr\": \"A\""), -8, false},
      {"no object_state", Passport("\"object_id\": \"9\",\"update_date\": 5,\"name\": \"N\",\"addr\": \"A\""), -10, false},
      {"name a number", Passport("\"object_id\": \"9\",\"update_date\": 5,\"object_state\": \"a\",\"name\": 1,\"addr\": \"A\""), -12, false},
      {"no addr", Passport("\"object_id\": \"9\",\"update_date\": 5,\"object_state\": \"a\",\"name\": \"N\""), -14, false},
      {"element not an object", "[1]", -4, false},
      {"not JSON", "<html>500 Internal Server Error</html>", -2, false},
      {"plain value at the top", "\"text\"", -2, false},
      {"invalid UTF-8", "[{\"passport\": {\"object_id\": \"\xff\"}}]", -2, false},
      {"object root", "{\"a\":1}", -3, false},
      {"empty array", "[]", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, object "9" from the first case would still be there and hide a wrong store in
    // the later ones.
    ClearTerminals();
    EXPECT_EQ(ParseJSONObjects(c.text.c_str(), 1, "GetObjects", false, 0, nullptr, nullptr), c.result);
    EXPECT_EQ(HasTerminal("9"), c.stored);
  }
  EXPECT_EQ(ParseJSONObjects(nullptr, 1, "GetObjects", false, 0, nullptr, nullptr), -1);
}

// The second passport has only object_id, so the check stops at update_date, the first member
// missing, with -8. The third passport is complete but is not reached, while "9" from the first
// stays stored: an answer is not rolled back.
TEST_F(Replies, ABadPassportStopsTheAnswerButKeepsTheObjectsBeforeIt) {
  std::string text = "[{\"passport\": {" + kRequired + "}},{\"passport\": {\"object_id\": \"10\"}},{\"passport\": {" +
                     kRequired + ",\"object_id\": \"11\"}}]";
  EXPECT_EQ(ParseJSONObjects(text.c_str(), 1, "GetObjects", false, 0, nullptr, nullptr), -8);
  EXPECT_TRUE(HasTerminal("9"));
  EXPECT_FALSE(HasTerminal("10"));
  EXPECT_FALSE(HasTerminal("11"));
}

// The states beginning with "not", in whatever case, and the empty one make an object inactive.
// "Inactive" counts as active, so the word is not understood by its meaning.
TEST_F(Replies, ObjectStatesAndOptionalMembers) {
  struct Case {
    const char* state;
    bool active;
  } states[] = {{"Active", true}, {"Not active", false}, {"not_active", false}, {"Inactive", true},
                {"NOT", false},   {"", false}};
  for (const auto& s : states) {
    ClearTerminals();
    // update_date 5.5 passes the required-member check because it is a number, yet it is stored as
    // 0. The coordinates are optional, so a wrong type or an empty string gives 0 without refusing
    // the passport.
    std::string text = Passport("\"object_id\": \"9\",\"update_date\": 5.5,\"object_state\": \"" + std::string(s.state) +
                                "\",\"name\": \"N\",\"addr\": \"A\",\"longitude\": 37.5,\"latitude\": \"\"");
    ASSERT_EQ(ParseJSONObjects(text.c_str(), 1, "GetObjects", false, 0, nullptr, nullptr), 0) << s.state;
    ObjectRef o = Object("9");
    EXPECT_EQ(o->active, s.active) << s.state;
    EXPECT_EQ(o->update_date, 0);  // a number with a fraction
    EXPECT_EQ(o->longitude, 0);    // a number, not a string
    EXPECT_EQ(o->latitude, 0);
    // With no pictures member the pointer stays null instead of pointing to an empty list, so
    // users of the record must test it first.
    EXPECT_EQ(o->pictures, nullptr);
  }
}

// Records are compared by identity here: equal refs mean the stored record was left alone,
// different refs mean a new one took its place.
TEST_F(Replies, UpdateReplacesOnlyWhenUpdateDateChanges) {
  ASSERT_EQ(ParseJSONObjects(Passport(kRequired).c_str(), 1, "GetObjects", false, 0, nullptr, nullptr), 0);
  ObjectRef first = Object("9");
  first->lastCardTime = 77;
  // update_date is still 5, so the stored record stays and the new phone is dropped; a change sent
  // without a new date goes unnoticed.
  std::string same = Passport(kRequired + ",\"phone\": \"new\"");
  ParseJSONObjects(same.c_str(), 1, "GetObjects", false, 0, nullptr, nullptr);
  EXPECT_EQ(Object("9"), first);
  // update_date moves from 5 to 6, so a new record replaces the old one. Its lastCardTime starts
  // again at 0; the 77 is not carried over.
  std::string newer = Passport("\"object_id\": \"9\",\"update_date\": 6,\"object_state\": \"x\",\"name\": \"M\",\"addr\": \"A\"");
  ParseJSONObjects(newer.c_str(), 1, "GetObjects", false, 0, nullptr, nullptr);
  ObjectRef second = Object("9");
  EXPECT_NE(second, first);
  EXPECT_STREQ(second->name, "M");
  EXPECT_EQ(second->lastCardTime, 0);
  // The replaced record lives on for whoever still holds it.
  EXPECT_STREQ(first->name, "N");
  EXPECT_EQ(first->lastCardTime, 77);
}

TEST_F(Replies, UpdateIsSkippedWhileTheMapIsBusy) {
  ParseJSONObjects(Passport(kRequired).c_str(), 1, "GetObjects", false, 0, nullptr, nullptr);
  ObjectRef first = Object("9");
  OBJECT_DATA* rec = NewObjectData();
  strcpy(rec->object_id, "9");
  // The stored date is 5, so 99 would normally cause a replacement. Only the held lock can explain
  // the old record staying.
  rec->update_date = 99;
  {
    // The lock is held by the same thread that calls UpdateTerminal. The call must therefore give
    // up when mtx is taken; waiting for it would hang this test for good.
    std::lock_guard<std::mutex> busy(mtx);
    UpdateTerminal(rec);
  }
  EXPECT_EQ(Object("9"), first);
}

// A block is judged by the counter of its last event, compared with the one saved for that sender.
// Sender 3 goes through three blocks ending in 42, 42 and 43, and only the first and third give a
// file.
TEST_F(Replies, EventBlocksAreSpooledOncePerCounter) {
  std::string a = "[" + Event("41") + "," + Event("42") + "]";
  ASSERT_EQ(ParseJSONObjects(a.c_str(), 3, "GetEvents", false, 0, nullptr, nullptr), 0);
  auto files = SpoolFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadFile("data/" + files[0]), a);  // exactly as received
  // <sender>_s<sequence, 20 digits>_<second>_<16 letters>.json
  EXPECT_TRUE(std::regex_match(files[0], std::regex("3_s0{19}1_[0-9]{10}_[A-Z]{16}\\.json"))) << files[0];
  EXPECT_EQ(ReadFile("3_saveseq.dat"), "1");
  std::string counter = ReadFile("3_saveinc.dat");
  // The counter file has a fixed size of 128 bytes: the two characters of 42 and 126 zero bytes.
  // GetID gives back the text without this padding.
  EXPECT_EQ(counter, std::string("42") + std::string(126, '\0'));

  // The same last counter again: nothing new, even with other events before it.
  std::string b = "[" + Event("40") + "," + Event("42") + "]";
  ParseJSONObjects(b.c_str(), 3, "GetEvents", false, 0, nullptr, nullptr);
  EXPECT_EQ(SpoolFiles().size(), 1u);
  // A new last counter spools the whole block.
  std::string c = "[" + Event("42") + "," + Event("43") + "]";
  ParseJSONObjects(c.c_str(), 3, "GetEvents", false, 0, nullptr, nullptr);
  EXPECT_EQ(SpoolFiles().size(), 2u);
  EXPECT_EQ(GetID(GetClientFileName(3)), "43");
}

TEST_F(Replies, ABigBlockIsSpooledWholeWithItsLastCounter) {
  std::string block = "[";
  // The comma goes before each event but the first. The last counter, 10000, is the one that must
  // end up in the counter file of sender 6.
  for (int i = 1; i <= 10000; ++i) block += (i > 1 ? "," : "") + Event(std::to_string(i));
  block += "]";
  ASSERT_EQ(ParseJSONObjects(block.c_str(), 6, "GetEvents", false, 0, nullptr, nullptr), 0);
  auto files = SpoolFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadFile("data/" + files[0]), block);
  EXPECT_EQ(GetID(GetClientFileName(6)), "10000");
}

// Values far larger as a tree than as text, inside an event or an answer
// that is no array: checked, never built, and the event used as usual.
TEST_F(Replies, ManySmallValuesAndLongStringsInsideAnAnswer) {
  // 300000 empty objects come to about 900 KB of text: two bytes each, plus commas and brackets.
  std::string objects = "[";
  for (int i = 0; i < 300000; ++i) objects += i ? ",{}" : "{}";
  objects += "]";
  const std::string longText(5 * 1000 * 1000, 'a');
  struct Case {
    const char* name;
    std::string text;
    int result;
    const char* counter;  // spooled with this counter; null: nothing spooled
  } cases[] = {
      {"empty objects in an event", "[" + Event("10") + ",{\"inc_counter\":\"11\",\"x\":" + objects + "}]", 0, "11"},
      {"a long string in an event", "[{\"inc_counter\":\"12\",\"x\":\"" + longText + "\"}]", 0, "12"},
      {"a long counter, cut to its field", "[{\"inc_counter\":\"" + longText + "\"}]", 0, "long"},
      {"empty objects in an answer that is no array", "{\"reason\":\"2\",\"x\":" + objects + "}", -3, nullptr},
      {"a bad value deep inside", "[" + Event("13") + ",{\"x\":[" + objects + ",[1,]]}]", -2, nullptr},
      {"a long string not ended", "[{\"inc_counter\":\"14\",\"x\":\"" + longText + "]", -2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Spool files pile up over the cases, so only the difference counts. The saved counter of
    // sender 7 carries over too, which is why each case that should spool ends in a counter not
    // used before.
    size_t before = SpoolFiles().size();
    EXPECT_EQ(ParseJSONObjects(c.text.c_str(), 7, "GetEvents", false, 0, nullptr, nullptr), c.result);
    if (!c.counter) {
      EXPECT_EQ(SpoolFiles().size(), before);
      continue;
    }
    ASSERT_EQ(SpoolFiles().size(), before + 1);
    std::string counter = GetID(GetClientFileName(7));
    // "long" is a marker for the cut text, not a counter that is expected as such. 127 characters
    // remain, leaving one byte of the 128 for the ending zero.
    if (std::string(c.counter) == "long")
      EXPECT_EQ(counter, longText.substr(0, 127));  // the counter file's own size
    else
      EXPECT_EQ(counter, c.counter);
  }
}

// Every element of a passport's lists becomes a record of its own, however
// short its text: a list over the cap refuses the passport as a missing
// member does (the answer ends there, nothing spooled, the counter stays).
TEST_F(Replies, PassportListsAtAndOverTheCap) {
  // Builds an array of n copies of the element; n = 0 would give "[]".
  auto list = [](size_t n, const std::string& element) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += (i ? "," : "") + element;
    return text + "]";
  };
  const std::string person = "{\"pers_id\":\"1\",\"full_name\":\"P\",\"position\":\"G\"}";
  // Sizes and expected counts follow the constant, so changing the cap needs no change here.
  const size_t cap = kMaxPassportListEntries;
  struct Case {
    const char* name;
    const char* member;
    size_t entries;
    std::string element;
    int32_t records;  // made at the cap
  } cases[] = {
      {"empty persons", "resp_persons", cap, "{}", static_cast<int32_t>(cap)},
      {"persons that are no objects", "resp_persons", cap, "1", static_cast<int32_t>(cap)},
      {"full persons", "resp_persons", cap, person, static_cast<int32_t>(cap)},
      {"empty pictures", "pictures", cap, "{}", static_cast<int32_t>(cap)},
      {"pictures that are no objects", "pictures", cap, "1", 0},
  };
  // Raised for each text built, so the first event carries 101 and no block ends in a counter
  // already saved. With a fixed number, later blocks would be skipped as repeats and the file
  // counts would not match.
  int counter = 100;
  for (const char* op : {"GetObjects", "GetEvents"}) {
    const bool events = std::string(op) == "GetEvents";
    for (const auto& c : cases) {
      // Exactly at the cap, one entry over it, and a hundred times the cap; only the first may be
      // accepted.
      for (size_t entries : {c.entries, c.entries + 1, c.entries * 100}) {
        SCOPED_TRACE(std::string(op) + ", " + c.name + ", " + std::to_string(entries));
        ClearTerminals();
        const bool over = entries > cap;
        // Another object before and after; in an event answer an event before.
        const std::string event = Event(std::to_string(++counter));
        std::string text = "[" + std::string(events ? event + "," : "") +
                           "{\"passport\": {" + kRequired + ",\"object_id\": \"8\"}},{\"passport\": {" + kRequired +
                           ",\"" + c.member + "\": " + list(entries, c.element) + "}},{\"passport\": {" + kRequired +
                           ",\"object_id\": \"10\"}}]";
        const size_t spooled = SpoolFiles().size();
        const std::string saved = GetID(GetClientFileName(2));
        // -16 continues the series of results for refused passports. Object "8" comes before the
        // refused one and stays, "10" comes after it and is never stored.
        EXPECT_EQ(ParseJSONObjects(text.c_str(), 2, op, false, 0, nullptr, nullptr), over ? -16 : 0);
        EXPECT_TRUE(HasTerminal("8"));
        EXPECT_EQ(HasTerminal("9"), !over);
        EXPECT_EQ(HasTerminal("10"), !over);
        EXPECT_EQ(SpoolFiles().size(), spooled + (events && !over ? 1 : 0));
        // The passports behind the event do not hide its counter: an accepted block saves it. A
        // refused block leaves the saved counter as it was, so the same events are not marked as
        // received.
        EXPECT_EQ(GetID(GetClientFileName(2)), events && !over ? std::to_string(counter) : saved);
        if (over) continue;
        ObjectRef o = Object("9");
        ASSERT_TRUE(o);
        const List* l = std::string(c.member) == "pictures" ? o->pictures : o->resp_persons;
        ASSERT_TRUE(l);  // a non-empty array gets its list, even with no record in it
        EXPECT_EQ(l->GetCount(), c.records);
      }
    }
  }
}

TEST_F(Replies, ACardNamesThePersonsInTheirOrder) {
  std::string persons;
  for (int i = 0; i < 3; ++i)
    persons += std::string(i ? "," : "") + "{\"full_name\":\"P" + std::to_string(i) + "\",\"position\":\"G\"}";
  std::string text = Passport(kRequired + ",\"resp_persons\": [" + persons + "]");
  ASSERT_EQ(ParseJSONObjects(text.c_str(), 1, "GetObjects", false, 0, nullptr, nullptr), 0);
  EVENT ev{};
  // The event is zeroed, so only the tail of the text with the persons is compared.
  std::string d = BuildDescription(*Object("9"), ev);
  // After the dash and two line breaks each person adds a line break, the name, the position and
  // three more line breaks, in array order. If the dash were missing, find would give npos and
  // substr would throw, failing the test.
  EXPECT_EQ(d.substr(d.find("-\n\n")), "-\n\n\nP0\nG\n\n\n\nP1\nG\n\n\n\nP2\nG\n\n\n");
}

// When the last event has no counter there is nothing to compare with the saved one, yet three
// identical polls must still leave just one file.
TEST_F(Replies, ABlockWithoutCounterIsSpooledOnce) {
  std::string a = "[" + Event("5") + ",{\"object_id\":\"1\",\"event_date\":\"1700000000\"}]";
  for (int poll = 0; poll < 3; ++poll) ParseJSONObjects(a.c_str(), 4, "GetEvents", false, 0, nullptr, nullptr);
  EXPECT_EQ(SpoolFiles().size(), 1u);
  // Also with a counter saved before.
  SaveCounterToFile("4", 4);
  // An empty counter is treated like a missing one. The counter 6 of the event before it is not
  // used instead, so the saved value stays "4".
  std::string b = "[" + Event("6") + ",{\"object_id\":\"1\",\"inc_counter\":\"\"}]";
  for (int poll = 0; poll < 3; ++poll) ParseJSONObjects(b.c_str(), 4, "GetEvents", false, 0, nullptr, nullptr);
  EXPECT_EQ(SpoolFiles().size(), 2u);
  EXPECT_EQ(GetID(GetClientFileName(4)), "4");
}

// A result of 0 does not mean that something was spooled. One bad element keeps the whole block
// out, even with a good event before it, and text behind the first complete value is ignored: "[]
// [...]" counts as an empty list.
TEST_F(Replies, WhatIsNotSpooled) {
  struct Case {
    const char* name;
    std::string text;
    const char* op;
    int result;
  } cases[] = {
      {"objects answer", "[" + Event("1") + "]", "GetObjects", 0},
      {"empty event list", "[]", "GetEvents", 0},
      {"poison element", "[" + Event("1") + ",7]", "GetEvents", -4},
      {"error answer", "{\"reason\":\"2\"}", "GetEvents", -3},
      {"second value behind the first", "[] [" + Event("1") + "]", "GetEvents", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseJSONObjects(c.text.c_str(), 5, c.op, false, 0, nullptr, nullptr), c.result);
    EXPECT_TRUE(SpoolFiles().empty());
  }
  // The text has 9 bytes. The result is 1 although no file appears, so it cannot be taken as proof
  // that one was written.
  EXPECT_EQ(SaveJSON("[{\"a\":1}]", "9", 5), 1);  // under 10 bytes
  EXPECT_TRUE(SpoolFiles().empty());
  EXPECT_EQ(SaveJSON(nullptr, "9", 5), -1);
}

// SetUp leaves StartData false and the terminals empty. Starting at position 1 of 3 then returns 0
// and leaves the position file alone, so the events remain to be done. Position 3 of 3 returns 10,
// nothing left, and so does an empty list at 0.
TEST_F(Replies, FromAFileBeforeObjectsAreKnownNothingIsHandled) {
  std::string text = "[" + Event("1") + "," + Event("2") + "," + Event("3") + "]";
  WriteFile("data/x.json.pos", "1");
  EXPECT_EQ(ParseJSONObjects(text.c_str(), 1, "GetEvents", true, 1, "data/x.json.pos", "data/x.json"), 0);
  EXPECT_EQ(ReadFile("data/x.json.pos"), "1");
  EXPECT_EQ(ParseJSONObjects(text.c_str(), 1, "GetEvents", true, 3, "data/x.json.pos", "data/x.json"), 10);
  EXPECT_EQ(ParseJSONObjects("[]", 1, "GetEvents", true, 0, "data/x.json.pos", "data/x.json"), 10);
}

TEST(SpoolFiles, PositionAndCounterFiles) {
  TempDir dir;
  std::string pos = dir.File("a.json.pos");
  EXPECT_EQ(ReadPosition(pos.c_str()), 0);
  EXPECT_EQ(SavePosition(12, 30, pos.c_str()), 1);
  EXPECT_EQ(ReadFile(pos), "12");
  EXPECT_EQ(ReadPosition(pos.c_str()), 12);
  // Shorter than the text before it: without truncation the file would read "32".
  EXPECT_EQ(SavePosition(3, 30, pos.c_str()), 1);
  EXPECT_EQ(ReadFile(pos), "3");
  // With several lines in the file the last one counts.
  WriteFile(pos, "7\n9");
  EXPECT_EQ(ReadPosition(pos.c_str()), 9);
  EXPECT_EQ(ReadPosition(nullptr), 0);
  EXPECT_EQ(SavePosition(1, 1, nullptr), -1);
  // A path that cannot be opened gives -2, apart from the -1 for a null path.
  EXPECT_EQ(SavePosition(1, 1, dir.File("no/such/dir.pos").c_str()), -2);

  EXPECT_EQ(SaveCounterToFile(nullptr, 1), -1);
  EXPECT_EQ(SaveCounterToFile("", 1), -2);
  EXPECT_EQ(GetClientFileName(3), "3_saveinc.dat");
  EXPECT_EQ(GetID(dir.File("missing")), "");
}

// An empty counter gives an empty body, not an object with an empty member.
TEST(EventBodies, CounterTextIsEscaped) {
  EXPECT_EQ(geteventsinc(""), "");
  EXPECT_EQ(geteventsinc("42"), "{\"inc_counter\":\"42\"}");
  // Unescaped, the quotes in this counter would end the string early and add a member "x" to the
  // request.
  EXPECT_EQ(geteventsinc("4\",\"x\":\"y"), "{\"inc_counter\":\"4\\\",\\\"x\\\":\\\"y\"}");
  EXPECT_EQ(geteventstimeandinc(17, "5"), "{\"events_date\":\"17\",\"inc_counter\":\"5\"}");
  EXPECT_EQ(geteventstime(17), "{\"events_date\":\"17\"}");
}

// Timeouts are divided by 1000 and the fraction is dropped: 120000 gives 120 and 2500 gives 2.
// Where that leaves 0, the object period falls back to 60 but the event period to 1, as with 500
// and 999.
TEST(Periods, PassesBetweenPolls) {
  struct Case {
    int32_t objects, events;
    int objectPeriod, eventPeriod;
  } cases[] = {{500, 0, 60, 1}, {120000, 2500, 120, 2}, {0, 999, 60, 1}, {1000, 1000, 1, 1}};
  for (const auto& c : cases) {
    gp.READFULLOBJECTSTIMEOUT = c.objects;
    gp.READTIMEOUT = c.events;
    EXPECT_EQ(ObjectPeriod(), c.objectPeriod);
    EXPECT_EQ(EventPeriod(), c.eventPeriod);
  }
  // gp is shared by the whole process, so the last case must not reach other tests.
  gp.READFULLOBJECTSTIMEOUT = gp.READTIMEOUT = 0;
}

}  // namespace
