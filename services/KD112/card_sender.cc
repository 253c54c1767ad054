#include "services/KD112/card_sender.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "frame/directory.h"
#include "frame/failure_notice.h"
#include "frame/host_probe.h"
#include "frame/odbc_connection.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "frame/utc_time.h"
#include "services/KD112/alarm_file.h"
#include "services/KD112/alarm_text.h"
#include "services/KD112/geo_stamp.h"
#include "services/KD112/integration_proxy.h"
#include "services/KD112/settings.h"
#include "services/common/cp1251_to_utf8.h"
#include "services/common/local_time.h"
#include "services/common/text_helpers.h"
#include "services/common/xml_text.h"

namespace {

const char kTag[] = "Korda : ";
// windows-1251: "Сработала сигнализация на объекте: ", "по портам", "Тревин-ZIZ".
const char kIncidentPrefix[] =
    "\xD1\xF0\xE0\xE1\xEE\xF2\xE0\xEB\xE0 \xF1\xE8\xE3\xED\xE0\xEB\xE8\xE7\xE0\xF6\xE8\xFF \xED\xE0 "
    "\xEE\xE1\xFA\xE5\xEA\xF2\xE5: ";
const char kPortWord[] = "\xEF\xEE \xEF\xEE\xF0\xF2\xE0\xEC";
const char kCreator[] = "\xD2\xF0\xE5\xE2\xE8\xED-ZIZ";
const size_t kDescriptionChars = 7999;

std::string Format(const char* format, double value) {
  char text[128];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void EnsureFolder(const std::string& folder) {
  if (!DirectoryExists(folder)) CreateDirectoryA(folder.c_str(), nullptr);
}

std::string WithoutControls(const std::string& text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 32) out += c;
  return out;
}

void WriteArchiveCopy(const ALARMRECORD& record, const char* path, int64_t created) {
  std::string file = path;
  size_t slash = file.find_last_of('\\');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  TIMEPARTS day = BreakDownUtc(created);
  if (day.year == 0) return;
  std::string folder = "archive\\" + std::to_string(day.year);
  EnsureFolder(folder);
  folder += "\\" + std::to_string(day.month);
  EnsureFolder(folder);
  folder += "\\" + std::to_string(day.day);
  EnsureFolder(folder);
  // The id comes from the 112 service: only a number may become part of a
  // file name.
  std::string id = ArchiveCardId(record.CARDID);
  if (id.empty() && !record.CARDID.empty())
    TraceAlways(kTag, "Card id [%s] is no number: left out of the archive name\n",
                WithoutControls(record.CARDID).c_str());
  ALARMRECORD copy = record;
  copy.CARDID = WithoutControls(record.CARDID);
  WriteAlarmFile(copy, (folder + "\\" + file + id).c_str());
}

// A text of the node on one line, at most 200 characters.
std::string OneLine(const char* text) {
  std::string line;
  for (const char* p = text ? text : ""; *p && line.size() < 200; ++p)
    line += static_cast<unsigned char>(*p) < 32 ? ' ' : *p;
  return line;
}

}  // namespace

const char kEndpointWithheld[] =
    "(ENDPOINT withheld: its host cannot be told from its user and password; write \"@\" in them as %40)";
const char kCutEndpointWithheld[] = "(ENDPOINT withheld: it is longer than the 254 characters read of it)";

// The engine reads a user and password from the text between "scheme://"
// (or the start, when no "//" follows the first ':') and the first '@'
// after it, and the host from the text after that '@'. When another '@'
// follows, the host it reads may be part of a password written with a bare
// '@', and what comes after part of one written with '/' ahead of it: then
// nothing of the endpoint is shown. So is one without a user (":pw@"),
// whose whole text the engine leaves as its host. A cut endpoint may have
// lost the '@' that ends its password, or a second one: never shown.
std::string EndpointShown(const char* endpoint, bool cut) {
  if (cut) return kCutEndpointWithheld;
  const std::string url = endpoint ? endpoint : "";
  const size_t colon = url.find(':');
  const size_t start = colon != std::string::npos && url.compare(colon + 1, 2, "//") == 0 ? colon + 3 : 0;
  const size_t at = url.find('@', start);
  if (at == std::string::npos) return url;
  if (at == start || url[start] == ':' || url.find('@', at + 1) != std::string::npos) return kEndpointWithheld;
  return url.substr(0, start) + url.substr(at + 1);
}

namespace {

// Why a call gave no card id, and its key (the same way of failing, the
// same key).
void CardRefusal(int rc, integrationSoapProxy& proxy, const _ns2__cardKDChangedResponse& response,
                 std::string& reason, std::string& key) {
  if (rc != SOAP_OK) {
    std::string fault = OneLine(proxy.soap_fault_string());
    key = "call " + std::to_string(rc) + " " + fault;
    reason = "call failed [" + std::to_string(rc) + "]";
    if (!fault.empty()) {
      reason += ": " + fault;
    } else if (proxy.errnum) {
      reason += ": " + OneLine(std::strerror(proxy.errnum));
    }
    return;
  }
  key = "answer " + response.errorCode;
  reason = "the answer carries no nEmergencyCardId (errorCode " + OneLine(response.errorCode.c_str()) +
           (response.errorMessage ? ": " + OneLine(response.errorMessage->c_str()) : std::string()) + ")";
}

// Whether the node takes cards, said once per way it refuses them and once
// when it takes them again; the card workers share it.
void SayNode(bool taken, const std::string& reason, const std::string& key) {
  static FailureNotice& notice = *new FailureNotice;  // never destroyed: threads may print at exit
  const std::string node = EndpointShown(Settings.ENDPOINT, Settings.ENDPOINTCUT);
  if (taken) {
    if (notice.Worked()) TraceAlways(kTag, "112 node %s takes cards again\n", node.c_str());
  } else if (notice.Failed(key)) {
    TraceAlways(kTag, "112 node %s does not take cards: %s\n", node.c_str(), reason.c_str());
  }
}

// Why the product database refuses, once per way of refusing, its host's
// silence included; the card workers share it.
FailureNotice& DatabaseNotice() {
  static FailureNotice& notice = *new FailureNotice;  // never destroyed: threads may print at exit
  return notice;
}

void SayDatabase(const OdbcConnection& db, bool connected) {
  const KD112SETTINGS& s = Settings;
  std::string line = DatabaseConnectNotice(DatabaseNotice(), db, connected, s.KDSERVER, s.KDPORT, s.KDDATABASE);
  if (!line.empty()) TraceAlways(kTag, "%s", line.c_str());
}

void SayHostSilent() {
  const KD112SETTINGS& s = Settings;
  std::string line = DatabaseProbeNotice(DatabaseNotice(), s.KDSERVER, s.KDPORT, s.KDDATABASE);
  if (!line.empty()) TraceAlways(kTag, "%s", line.c_str());
}

}  // namespace

std::string GeoObjectLookupStatement(int kind, const char* schema, int layer) {
  if (kind != 0 && kind != 1) return std::string();
  return "Select \"UTCLastUpdate\" as dd,\"Id\",\"Description\",\"Latitude\",\"Longitude\" from " +
         ProductTable(schema, "GeoObjects") + " where \"OriginId\" = " +
         (kind == 0 ? "CAST(? as varchar(255))" : "CAST(? as text)") + " and \"LayerId\" = " + std::to_string(layer);
}

std::string ArchiveCardId(const std::string& card_id) {
  if (card_id.empty() || card_id.size() > 20) return std::string();
  for (char c : card_id)
    if (c < '0' || c > '9') return std::string();
  return card_id;
}

std::string IncidentDescription(const std::string& name, const std::string& descr, std::string description) {
  Trim(description);
  description = RemoveDescriptionCharacters(description);
  Trim(description);
  return kIncidentPrefix + name + kPortWord + descr + "\n" + description;
}

int TimeoutSeconds(int milliseconds) {
  if (milliseconds <= 0) return 30;
  return milliseconds < 1000 ? 1 : milliseconds / 1000;
}

namespace {
// The whole answer, not only each read, must come within RECEIVETIMEOUT.
int AnswerTimeoutMs(int receive_timeout) { return receive_timeout > 0 ? receive_timeout : 30000; }
}  // namespace

unsigned CardCallLimitMs() {
  const KD112SETTINGS& s = Settings;
  return static_cast<unsigned>(TimeoutSeconds(s.CONNECTTIMEOUT) + TimeoutSeconds(s.SENDTIMEOUT)) * 1000u +
         static_cast<unsigned>(AnswerTimeoutMs(s.RECEIVETIMEOUT));
}

int SendCardto112(ALARMRECORD* record, const char* path) {
  try {
    const KD112SETTINGS& s = Settings;
    if (!record) return -1;
    if (record->DTREG.empty()) return -2;
    // The schema goes into the statements.
    if (!IsSchemaName(s.KDSCHEMA)) {
      TraceAlways(kTag, "KDSCHEMA [%s] is no schema name: no object is looked up\n", s.KDSCHEMA);
      return -5;
    }
    if (!hostconnect_resolving(s.KDSERVER, s.KDPORT, 2)) {
      TraceLine(s.DBGLEVEL, kTag, "Not connect with server [%s:%d]!\n", s.KDSERVER, s.KDPORT);
      SayHostSilent();
      return -3;
    }
    OdbcConnection db;
    if (db.Connect(s.KDSERVER, s.KDDATABASE, s.KDAUTHUSERNAME, s.KDAUTHUSERPASSWORD, s.KDPORT, s.TYPE) != 0) {
      TraceLine(s.DBGLEVEL, kTag, "Not connect with database Korda DB [%s]!\n", s.KDDATABASE);
      SayDatabase(db, false);
      db.Disconnect();
      return -4;
    }
    SayDatabase(db, true);

    std::string jid = record->JID;
    SQLLEN jid_length = SQL_NTS;
    SQLBindParameter(db.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, const_cast<char*>(jid.c_str()),
                     static_cast<SQLLEN>(jid.size()), &jid_length);
    std::string lookup = GeoObjectLookupStatement(s.TYPE, s.KDSCHEMA, s.LAYERID);
    if (lookup.empty() || !db.Execute(lookup.c_str())) {
      // Not "no such object": the alarm is tried again.
      TraceAlways(kTag, "Lookup of [%s] failed\n", record->JID.c_str());
      db.PrintDiagnostics("lookup", db.stmt, SQL_HANDLE_STMT);
      db.Disconnect();
      return -5;
    }
    int rows = 0;
    int64_t row_id = 0;
    char dd[128] = {0};
    std::string description;
    while (FetchHasRow(SQLFetch(db.stmt))) {
      rows++;
      SQLLEN indicator = 0;
      char text[128] = {0};
      if (SqlSucceeded(SQLGetData(db.stmt, 1, SQL_C_CHAR, text, sizeof text, &indicator)) &&
          indicator != SQL_NULL_DATA)
        std::memcpy(dd, text, sizeof dd);
      SQLINTEGER id = 0;
      if (SqlSucceeded(SQLGetData(db.stmt, 2, SQL_C_SLONG, &id, 0, &indicator)) && indicator != SQL_NULL_DATA)
        row_id = id;
      std::string buffer(8000, '\0');
      if (SqlSucceeded(SQLGetData(db.stmt, 3, SQL_C_CHAR, &buffer[0], 8000, &indicator)) &&
          indicator != SQL_NULL_DATA)
        description = std::string(buffer.c_str()).substr(0, kDescriptionChars);
      double latitude = 0, longitude = 0;
      if (!SqlSucceeded(SQLGetData(db.stmt, 4, SQL_C_DOUBLE, &latitude, 0, &indicator)) || indicator == SQL_NULL_DATA)
        latitude = 0;
      if (!SqlSucceeded(SQLGetData(db.stmt, 5, SQL_C_DOUBLE, &longitude, 0, &indicator)) ||
          indicator == SQL_NULL_DATA)
        longitude = 0;
      record->LNG = longitude;
      record->LAT = latitude;
      TraceAlways("child: ", "%s [%ld]\n", dd, static_cast<long>(row_id));
    }
    SQLCloseCursor(db.stmt);
    SQLFreeStmt(db.stmt, SQL_RESET_PARAMS);
    if (rows == 0) {
      db.Disconnect();
      // A cut JID finds nothing because it is cut: the alarm is not done.
      return record->JIDCUT ? -7 : 0;
    }

    int result = -3;
    integrationSoapProxy proxy;
    proxy.recv_timeout = TimeoutSeconds(s.RECEIVETIMEOUT);
    proxy.answer_timeout_ms = AnswerTimeoutMs(s.RECEIVETIMEOUT);
    proxy.send_timeout = TimeoutSeconds(s.SENDTIMEOUT);
    proxy.connect_timeout = TimeoutSeconds(s.CONNECTTIMEOUT);
    TIME_ZONE_INFORMATION zone;
    std::memset(&zone, 0, sizeof zone);
    GetTimeZoneInformation(&zone);

    _ns2__cardKDChangedRequest request;
    _ns2__cardKDChangedResponse response;
    request.dtCreate = static_cast<time_t>(LocalTimeToEpoch(record->DTREG.c_str(), static_cast<int16_t>(-zone.Bias)));
    std::string call_type = Cp1251ToUtf8(s.CARDTYPE);
    request.nCallTypeId = &call_type;
    request.strCreator = Cp1251ToUtf8(kCreator);
    // The alarm database's and the product database's texts may hold
    // control characters that no XML may carry: a strict 112 service would
    // refuse every attempt.
    std::string location = XmlAllowedUtf8(Cp1251ToUtf8(record->NAME.c_str()));
    request.strAdditionalLocationInfo = &location;
    std::string incident =
        XmlAllowedUtf8(Cp1251ToUtf8(IncidentDescription(record->NAME, record->DESCR, description).c_str()));
    request.strIncidentDescription = &incident;
    std::string latitude, longitude;
    if (record->LAT != 0 || record->LNG != 0) {
      latitude = Format("%.5f", record->LAT);
      longitude = Format("%.5f", record->LNG);
      request.geoLatitude = &latitude;
      request.geoLongitude = &longitude;
    }
    std::string object_id = std::to_string(record->PID);
    request.nObjectId = &object_id;

    // A stop waits for the cards being sent, but starts none: this one goes
    // at the next start.
    if (StopFlag) {
      db.Disconnect();
      return -8;
    }
    const int rc = proxy.cardKDChanged(s.ENDPOINT, nullptr, &request, response);
    if (response.nEmergencyCardId) {
      SayNode(true, "", "");
    } else {
      std::string reason, key;
      CardRefusal(rc, proxy, response, reason, key);
      SayNode(false, reason, key);
    }

    SYSTEMTIME card_time;
    std::memset(&card_time, 0, sizeof card_time);
    if (response.nEmergencyCardId) {
      GetSystemTime(&card_time);
      record->CARDID = *response.nEmergencyCardId;
      result = 0;
    } else {
      record->CARDID.clear();
    }
    EnsureFolder("archive");
    if (path) WriteArchiveCopy(*record, path, request.dtCreate);
    UpdateGeoObject(record->JID.c_str(), record->DTREG.c_str(), db.stmt, static_cast<int32_t>(row_id), card_time);
    db.Disconnect();
    proxy.destroy();
    return result;
  } catch (...) {
    return -6;
  }
}
