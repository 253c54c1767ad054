/*
 * Writes a school's people into its geo-object row in the product database, as an XML document in
 * windows-1251. UpdateGeoObject takes over a task, copies the school's OriginId from the shared
 * gloaddata under SchoolsLock, looks the row up, and builds the document and rewrites the row by
 * Id only if the lookup returned something. SchoolStatementText puts the schema setting into the
 * SQL as it stands, so IsValidSchemaSetting has to accept the setting before such a text is run.
 * The connect and probe notices share one FailureNotice, which lets them tell an outage once
 * between them.
 */
#include "services/PelmarkService/geo_object_writer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <sstream>

#include "frame/failure_notice.h"
#include "frame/odbc_connection.h"
#include "frame/trace_line.h"
#include "frame/utc_time.h"
#include "services/PelmarkService/settings.h"
#include "services/common/xml_text.h"

namespace {

// "Дата обновления" and "Всего человек" in windows-1251.
const char kUpdateCaption[] = "\xC4\xE0\xF2\xE0 \xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xFF";
const char kCountCaption[] = "\xC2\xF1\xE5\xE3\xEE \xF7\xE5\xEB\xEE\xE2\xE5\xEA";

// pugixml copies the strings, so callers may pass temporaries. Attributes print in the order they
// are appended: name, code, then whatever the caller adds.
pugi::xml_node AddKey(pugi::xml_node info, const std::string& name, const std::string& code) {
  pugi::xml_node key = info.append_child("key");
  key.append_attribute("name") = name.c_str();
  key.append_attribute("code") = code.c_str();
  return key;
}

std::string Number(int value) { return std::to_string(value); }

// Whole seconds only, unlike UpdateTimeNow, which adds milliseconds.
std::string PassTimeText(int64_t pass_time) {
  TIMEPARTS t = BreakDownUtc(pass_time);
  char text[64];
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", t.year, t.month, t.day, t.hour, t.min, t.sec);
  return text;
}

// Fixed ranges and not isalpha, whose answer follows the locale and could let windows-1251 letters
// through.
bool IsPlainNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
// Digits and '$' count only after the first character: "kd_2" is a plain name, "2kd" is not.
bool IsPlainNameChar(char c) { return IsPlainNameStart(c) || (c >= '0' && c <= '9') || c == '$'; }

// Schema "kd" gives kd."GeoObjects"; a null or empty one gives "GeoObjects" without a dot. The
// schema is not quoted here, so a name that needs quotes must bring them in the setting.
std::string TableName(const char* schema, const char* table) {
  std::string quoted = std::string("\"") + table + "\"";
  if (!schema || !*schema) return quoted;  // the connection's default schema
  return std::string(schema) + "." + quoted;
}

std::string UpdateTimeNow() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  char text[64];
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

// pugixml hands its output over in pieces, and each is appended. SchoolDocument also adds its own
// tags straight to text between prints.
struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// ODBC takes a non-const pointer even for text it only reads. The result points into the string,
// which must outlive the call.
SQLCHAR* Sql(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

}  // namespace

std::string SchoolDocument(int amount, PERSONMAP persons, bool use_count, const std::string& update_text) {
  // One key at a time: each is printed as the whole document would print
  // it and then dropped, and every description's people go once printed,
  // so a large school is never held as persons, tree and text at once.
  StringWriter writer;
  // At most this much (every byte of a text escaped as "&quot;"): the text
  // never moves while it grows, and pages it does not reach are never used.
  size_t room = 1024 + 6 * update_text.size();
  for (const auto& status : persons) {
    for (const auto& description : status.second) {
      size_t group = status.first.size() + description.first.size();
      room += 128 + 6 * group;  // its count key
      // "&quot;" is six characters, hence 6 per byte; the 128 is for tags, attribute names,
      // numbers and the time. A group of 8 bytes and a name of 20 reserve 128 + 6 * 28 = 296.
      for (const PEOPLE& person : description.second) room += 128 + 6 * (group + person.name.size());
    }
  }
  writer.text.reserve(room);
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "WINDOWS-1251";
  declaration.append_attribute("standalone") = "yes";
  // UTF-8 output writes the windows-1251 bytes as they are.
  declaration.print(writer, "  ", pugi::format_default, pugi::encoding_utf8, 0);
  writer.text += "<data>\n  <info>\n";
  // These two nodes only serve as a parent for the keys and are never printed; their tags are
  // added to the text by hand, before and after the keys.
  pugi::xml_node info = doc.append_child("data").append_child("info");
  // Depth 2 indents a key by four blanks, to fit under the hand-written info tag. The node is
  // removed afterwards, so its handle must not be used again.
  auto print = [&](pugi::xml_node key) {
    key.print(writer, "  ", pugi::format_default, pugi::encoding_utf8, 2);
    info.remove_child(key);
  };
  pugi::xml_node update = AddKey(info, kUpdateCaption, "Update");
  update.text() = update_text.c_str();
  print(update);
  pugi::xml_node count = AddKey(info, kCountCaption, "People_count");
  count.text() = Number(amount).c_str();
  print(count);
  int status_number = 0;
  // erase returns the next element, so the loop moves on and frees the finished status in one
  // step; the two inner loops do the same.
  for (auto status = persons.begin(); status != persons.end(); status = persons.erase(status)) {
    ++status_number;
    int description_number = 0;
    for (auto description = status->second.begin(); description != status->second.end();
         description = status->second.erase(description)) {
      ++description_number;
      std::string group = status->first + "_" + description->first;
      // Both numbers start at 1, and the description number starts again for each status. The
      // third person in the second description of the first status gets code "p_1_2_3". The codes
      // are positions, so they shift when people come or go.
      std::string numbers = Number(status_number) + "_" + Number(description_number);
      if (use_count) {
        pugi::xml_node part = AddKey(info, group, "part_" + numbers);
        // The size has to be read here, before the loop below empties the list.
        part.text() = Number(static_cast<int>(description->second.size())).c_str();
        print(part);
      }
      int person_number = 0;
      for (auto person = description->second.begin(); person != description->second.end();
           person = description->second.erase(person)) {
        ++person_number;
        pugi::xml_node key = AddKey(info, group + "_" + Number(person_number), "p_" + numbers + "_" + Number(person_number));
        key.append_attribute("lastutc") = PassTimeText(person->passTime).c_str();
        key.text() = person->name.c_str();
        print(key);
      }
    }
  }
  writer.text += "  </info>\n</data>\n";
  // text is a member and not a local variable, so without std::move the return would copy the
  // whole document.
  return std::move(writer.text);
}

bool IsValidSchemaSetting(const char* schema) {
  if (!schema) return false;
  size_t length = std::strlen(schema);
  if (length == 0) return true;
  if (schema[0] == '"') {
    // A length under 3 rules out a lone quote and an empty pair of quotes.
    if (length < 3 || schema[length - 1] != '"') return false;
    for (size_t i = 1; i + 1 < length; ++i) {
      // Unsigned, because with a signed char the letters above 0x7F would be negative and fail the
      // test for control characters.
      unsigned char c = static_cast<unsigned char>(schema[i]);
      if (c == '"' || c == ';' || c == ' ' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
  }
  if (!IsPlainNameStart(schema[0])) return false;
  for (size_t i = 1; i < length; ++i)
    if (!IsPlainNameChar(schema[i])) return false;
  return true;
}

// The schema is not checked here: callers do that with IsValidSchemaSetting before they run the
// text. Values go in as parameters; only the schema and the layer number become part of the text.
std::string SchoolStatementText(SchoolStatement which, int type, const char* schema, int layer_id) {
  if (type != kOdbcSqlServer && type != kOdbcPostgres) return std::string();
  const bool sqlserver = type == kOdbcSqlServer;
  const std::string cast = sqlserver ? "CAST(? as varchar(255))" : "CAST(? as text)";
  // Goes only in front of the statements that write times, so that SQL Server reads the
  // year-month-day text alike in any session language.
  const std::string dateformat = sqlserver ? "set dateformat YMD " : "";
  switch (which) {
    case kFindGeoObject:
      // UpdateGeoObject reads the columns by position, 1 for the time and 2 for the Id, so their
      // order matters.
      return "Select \"UTCLastUpdate\" as dd,\"Id\" from " + TableName(schema, "GeoObjects") +
             " where \"OriginId\" = " + cast + " and \"LayerId\" = " + Number(layer_id);
    case kRewriteGeoObject:
      // The parameters are bound by number: time, document, Id. A change of order here needs the
      // same change in UpdateGeoObject.
      return dateformat + "UPDATE " + TableName(schema, "GeoObjects") +
             " SET \"UTCLastUpdate\"=?,\"OriginData\"=? where \"Id\"=?";
    case kFindOperation:
      return "Select \"ReceiveTimeUTC\",\"SavedTimeUTC\"  from " + TableName(schema, "CurrentOperations") +
             " where \"Operation\" = " + cast;
    case kStampOperation:
      return dateformat + "UPDATE " + TableName(schema, "CurrentOperations") +
             " SET \"ReceiveTimeUTC\"=?,\"SavedTimeUTC\"=? where \"Operation\" = " + cast;
  }
  return std::string();
}

namespace {

FailureNotice& ProductDatabaseNotice() {
  // Made on first use and never deleted, so a thread still running at exit does not meet a
  // destroyed object.
  static FailureNotice* notice = new FailureNotice;
  return *notice;
}

}  // namespace

void SayProductDatabase(const OdbcConnection& db, bool connected) {
  const PELMARKSETTINGS& s = Settings;
  std::string line =
      DatabaseConnectNotice(ProductDatabaseNotice(), db, connected, s.KdServer, s.KdPort, s.KdDatabase);
  // An empty line means there is nothing new to tell. TraceAlways takes no debug level, so the
  // notice does not depend on DbgLevel.
  if (!line.empty()) TraceAlways("server", "%s", line.c_str());
}

void SayProductDatabaseUnanswered() {
  const PELMARKSETTINGS& s = Settings;
  // The writer connects without the probe: its refusal, when it has one,
  // already says this outage.
  std::string line =
      DatabaseProbeNoticeBesideConnects(ProductDatabaseNotice(), s.KdServer, s.KdPort, s.KdDatabase);
  if (!line.empty()) TraceAlways("server", "%s", line.c_str());
}

void UpdateGeoObject(SCHOOLTASK* parameter) {
  // From here the task is freed on every way out, early returns included.
  std::unique_ptr<SCHOOLTASK> task(parameter);
  if (!task) return;
  const PELMARKSETTINGS& s = Settings;
  // Taken once, so the document's Update key and the "UTCLastUpdate" column hold the same text.
  std::string update_text = UpdateTimeNow();
  std::string origin_id;
  // The lock is held only for copying the id, so a slow database does not hold up other threads
  // that need the school maps.
  EnterCriticalSection(&SchoolsLock);
  // An exception that got past LeaveCriticalSection would leave SchoolsLock held for good, so it
  // is caught here.
  try {
    auto load = gloaddata.find(task->id);
    if (load != gloaddata.end()) origin_id = load->second.originId;
  } catch (...) {
    origin_id.clear();  // no memory for the copy: nothing is written
  }
  LeaveCriticalSection(&SchoolsLock);
  // A school that is not in gloaddata, or has no OriginId there, ends here without a connection.
  if (origin_id.empty()) return;

  std::string lookup = SchoolStatementText(kFindGeoObject, s.KdType, s.KdSchema, s.LayerId);
  if (lookup.empty()) return;  // a product database of another kind is never written
  if (!IsValidSchemaSetting(s.KdSchema)) {
    TraceLine(s.DbgLevel, "server", "KDSCHEMA '%s' is not a schema name: nothing is written\n", s.KdSchema);
    return;
  }
  OdbcConnection db;
  if (db.Connect(s.KdServer, s.KdDatabase, s.KdAuthUserName, s.KdAuthUserPassword, s.KdPort, s.KdType) != 0) {
    TraceLine(s.DbgLevel, "server", "Not connect with database !\n");
    // Called before Disconnect, while db is still as the failed connect left it.
    SayProductDatabase(db, false);
    db.Disconnect();
    return;
  }
  SayProductDatabase(db, true);
  TraceLine(s.DbgLevel, "server", "Connection with database  is good!\n");

  // The binding stores addresses and reads them at execution, so this length and origin_id must
  // live until SQLExecDirect.
  SQLLEN origin_length = SQL_NTS;
  SQLBindParameter(db.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0,
                   const_cast<char*>(origin_id.c_str()), 0, &origin_length);
  int rows = 0;
  SQLINTEGER id = 0;
  if (SqlSucceeded(SQLExecDirect(db.stmt, Sql(lookup), SQL_NTS))) {
    // Every row is traced, but id keeps only the last: if Ids 7 and 9 come back in that order, 9
    // is rewritten and 7 is left alone.
    while (FetchHasRow(SQLFetch(db.stmt))) {
      char dd[128] = {0};
      SQLLEN dd_length = 0, id_length = 0;
      SQLGetData(db.stmt, 1, SQL_C_CHAR, dd, sizeof dd, &dd_length);
      if (dd_length == SQL_NULL_DATA) dd[0] = '\0';
      SQLGetData(db.stmt, 2, SQL_C_SLONG, &id, 0, &id_length);
      ++rows;
      TraceAlways("childthread", "%s [%ld]\n", dd, static_cast<long>(id));
    }
  } else if (s.DbgLevel >= 5) {
    db.PrintDiagnostics("lookup", db.stmt, SQL_HANDLE_STMT);
  }
  // The same statement handle runs the update next, so the cursor is closed and the old parameter
  // dropped before three new ones are bound.
  SQLCloseCursor(db.stmt);
  SQLFreeStmt(db.stmt, SQL_RESET_PARAMS);
  if (rows == 0) return;  // db disconnects on destruction

  // The count and people that the thread's own parse took; they are used
  // up by the document.
  std::string document = ProductDatabaseText(
      SchoolDocument(task->school.amount, std::move(task->school.persons), s.UseCount != 0, update_text));
  std::string rewrite = SchoolStatementText(kRewriteGeoObject, s.KdType, s.KdSchema, s.LayerId);
  // The document's length is given outright and not found from a terminator. These variables, like
  // id, are read through their addresses during execution.
  SQLLEN time_length = SQL_NTS, document_length = static_cast<SQLLEN>(document.size()), id_length = 0;
  SQLBindParameter(db.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 32, 0,
                   const_cast<char*>(update_text.c_str()), 0, &time_length);
  SQLBindParameter(db.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, document.size(), 0,
                   const_cast<char*>(document.c_str()), document_length, &document_length);
  SQLBindParameter(db.stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &id_length);
  SQLRETURN rc = SQLExecDirect(db.stmt, Sql(rewrite), SQL_NTS);
  // Before the diagnostics are read out: the line takes the first state.
  if (rc == SQL_NO_DATA) {
    // An update that matches no row gives SQL_NO_DATA, for example when the object was deleted
    // after the lookup; it is reported apart from a failed statement.
    TraceLine(s.DbgLevel, "server", "geo-object [%ld] of school [%d] is not rewritten\n", static_cast<long>(id),
              task->id);
  } else if (!SqlSucceeded(rc)) {
    TraceLine(s.DbgLevel, "server", "%s (school [%d])\n", GeoObjectWriteFailure("update", origin_id, db.stmt).c_str(),
              task->id);
  }
  if (s.DbgLevel >= 5) db.PrintDiagnostics("update", db.stmt, SQL_HANDLE_STMT);
  SQLCloseCursor(db.stmt);
  SQLFreeStmt(db.stmt, SQL_RESET_PARAMS);
  db.Disconnect();
}
