/*
 * Brings up the program's settings in a fixed sequence of steps, stopping at the first that fails
 * and leaving the results in globals such as gp, reader and sendersout. Setup.ini arrives key by
 * key through a callback that routes each key by its section to a small store function.
 * Clients.ini is used in two forms: INIReader parses the text, then a line scan of the file finds
 * the sender headers and looks their values up in the parsed copy. Problems are printed to
 * standard output as well as returned as codes.
 */
#include "settings.h"

#include "codes.h"
#include "globals.h"
#include "linux-common/guarded.h"
#include "linux-common/helpers.h"
#include "linux-common/hostconnect.h"
#include "linux-common/settings_file.h"
#include "log.h"
#include "spool_files.h"

#include <INIReader.h>
#include <ini.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

// Names match by exact case, and an unknown one falls through the chain without effect. USESSL is
// read as a number here, while the sender sections read it with GetBoolean.
void StoreNodeKey(SENDERCLIENT& n, const char* name, const char* value) {
  if (!strcmp(name, "SERVERADDRESS")) CopyField(n.SERVERADDRESS, value);
  else if (!strcmp(name, "REQUEST")) CopyField(n.REQUEST, value);
  else if (!strcmp(name, "AUTHUSERNAME")) CopyField(n.AUTHUSERNAME, value);
  else if (!strcmp(name, "AUTHUSERPASSWORD")) CopyField(n.AUTHUSERPASSWORD, value);
  else if (!strcmp(name, "PEMCACERTIFICATE")) CopyField(n.PEMCACERTIFICATE, value);
  else if (!strcmp(name, "PEMCLIENTCERTIFICATE")) CopyField(n.PEMCLIENTCERTIFICATE, value);
  else if (!strcmp(name, "SERVERPORT")) n.SERVERPORT = static_cast<uint16_t>(GetIntValue(value));
  else if (!strcmp(name, "RECEIVETIMEOUT")) n.RECEIVETIMEOUT = GetIntValue(value);
  else if (!strcmp(name, "CONNECTTIMEOUT")) n.CONNECTTIMEOUT = GetIntValue(value);
  else if (!strcmp(name, "SENDTIMEOUT")) n.SENDTIMEOUT = GetIntValue(value);
  else if (!strcmp(name, "USESSL")) n.USESSL = GetIntValue(value) != 0;
}

// Stores numbers without a range check. A key absent from the file keeps the 0 that
// LoadParamsUnguarded put into gp, and a repeated key takes its later value.
void StoreMainKey(GLOBAL_PARAMS& p, const char* name, const char* value) {
  if (!strcmp(name, "DBGLEVEL")) p.DBGLEVEL = static_cast<uint16_t>(GetIntValue(value));
  else if (!strcmp(name, "ADDMINUTES")) p.ADDMINUTES = GetIntValue(value);
  else if (!strcmp(name, "READTIMEOUT")) p.READTIMEOUT = GetIntValue(value);
  else if (!strcmp(name, "READFULLOBJECTSTIMEOUT")) p.READFULLOBJECTSTIMEOUT = GetIntValue(value);
  else if (!strcmp(name, "DELETEOLDLOGSINDAYS")) p.DELETEOLDLOGSINDAYS = GetIntValue(value);
  else if (!strcmp(name, "THREADCOUNT")) p.THREADCOUNT = GetIntValue(value);
  else if (!strcmp(name, "CHECKHOSTINSECONDS")) p.CHECKHOSTINSECONDS = GetIntValue(value);
}

// The switches among these keys stay integers as written, not reduced to 0 or 1.
void StoreFilterKey(GLOBAL_PARAMS& p, const char* name, const char* value) {
  if (!strcmp(name, "OBJECTALARMINTERVALINSECONDS")) p.OBJECTALARMINTERVALINSECONDS = GetIntValue(value);
  else if (!strcmp(name, "DELETEOLDFILESINDAYS")) p.DELETEOLDFILESINDAYS = GetIntValue(value);
  else if (!strcmp(name, "IGNORENOTACTIVEOBJECT")) p.IGNORENOTACTIVEOBJECT = GetIntValue(value);
  else if (!strcmp(name, "SAVELASTALARMOFOBJECTINBUFFER")) p.SAVELASTALARMOFOBJECTINBUFFER = GetIntValue(value);
  else if (!strcmp(name, "USEALARMVOCABULARY")) p.USEALARMVOCABULARY = GetIntValue(value);
}

void SaySettingsFileProblem(const std::string& problem) {
  if (!problem.empty()) printf("%s\n", problem.c_str());
}

// Creates data/ (0774 under a cleared mask, as the installations expect).
int MakeDataFolder() {
  if (DirectoryExists(kDataDir)) return 0;
  // The mask belongs to the whole process, so it is put back right after mkdir. Under a mask of
  // 022, for example, the folder would get 0754.
  mode_t old = umask(0);
  int r = mkdir(kDataDir, 0774);
  umask(old);
  if (r != 0) {
    printf("Can't create directory '%s'\n", kDataDir);
    // Another process may have created the folder between the check and mkdir; that counts as
    // success.
    return DirectoryExists(kDataDir) ? 0 : -9;
  }
  printf("Created directory '%s'\n", kDataDir);
  return 0;
}

int LoadParamsUnguarded() {
  if (prepareLog() != 0) return -1;

  // Keys missing from Setup.ini are not reported, so they must read as 0 or an empty string.
  memset(&gp, 0, sizeof gp);
  int parse = ParseSettingsFile("Setup.ini", inihandler, &gp);
  // Every result but 0 ends the start here, unlike Clients.ini below, where a positive one only
  // prints a message.
  if (parse != 0) {
    // Before the code's own text, which the next line of main continues.
    SaySettingsFileProblem(DescribeSettingsFile("Setup.ini", parse));
    printf("Bad ini-file!");
    return -2;
  }

  SettingsFileText clients("Clients.ini");
  // The reader keeps its own copy of the values, so it stays usable through the global after the
  // text is gone at the end of this function.
  reader = new INIReader(clients.text().data(), clients.text().size());
  // A malformed line (a positive line number) is said and tolerated; a file
  // that gave nothing to read, or no memory, is not.
  int clients_state = clients.Result(reader->ParseError());
  if (clients_state < 0) {
    SaySettingsFileProblem(DescribeSettingsFile("Clients.ini", clients_state));
    printf("Bad ini-file of clients!");
    return -4;
  }
  if (clients_state > 0) SaySettingsFileProblem(DescribeSettingsFile("Clients.ini", clients_state));
  // Covers the negative failure codes as well as a scan that found no sender.
  if (ReadConnectionsIniFileX("Clients.ini", &sendersout, "SENDER", reader) <= 0) {
    // Asks first whether the file itself explains the empty result; only without such an
    // explanation is the missing section named.
    std::string problem = DescribeSettingsFile("Clients.ini", 0);
    if (problem.empty()) {
      problem = "Settings file \"" + SettingsFilePath("Clients.ini") +
                "\" has no sender section with keys ([SENDER1], [SENDER2], ...)";
    }
    SaySettingsFileProblem(problem);
    printf("Bad ini-file of clients!");
    return -5;
  }

  if (LoadCodes("alarms.txc", alarm_codes, false) != 1) {
    printf("Bad alarm-file!");
    return -6;
  }
  if (LoadCodes("events.txc", event_codes, true) != 1) {
    printf("Bad event-file!");
    return -7;
  }
  if (LoadCodes("errors.txc", error_codes, false) != 1) {
    printf("Bad error-file!");
    return -8;
  }
  return MakeDataFolder();
}

}  // namespace

int inihandler(void* user, const char* section, const char* name, const char* value) {
  auto* p = static_cast<GLOBAL_PARAMS*>(user);
  if (!strcmp(section, "SERVICE")) {
    if (!strcmp(name, "INNER_NAME")) CopyField(p->INNER_NAME, value);
    else if (!strcmp(name, "DISPLAY_NAME")) CopyField(p->DISPLAY_NAME, value);
    else if (!strcmp(name, "EVENT_SOURCE")) CopyField(p->EVENT_SOURCE, value);
  } else if (!strcmp(section, "MAIN")) {
    StoreMainKey(*p, name, value);
  } else if (!strcmp(section, "FILTER")) {
    StoreFilterKey(*p, name, value);
  } else {
    // Section NODE112_1 fills nodes[0] and NODE112_4 fills nodes[3]; NODE112_5 matches nothing and
    // its keys are dropped.
    for (int i = 1; i <= 4; ++i) {
      char node[32];
      snprintf(node, sizeof node, "%s%d", "NODE112_", i);
      if (!strcmp(section, node)) StoreNodeKey(p->nodes[i - 1], name, value);
    }
  }
  // inih treats 0 as an error on that line, which would make an unknown key stop the start.
  return 1;
}

int loadparams() {
  return RunGuarded([&] { return LoadParamsUnguarded(); }, -10, -20);
}

// With the keyword SENDER, the line "[SENDER12]" gives "12". A keyword with nothing behind it
// gives an empty copy, not null.
char* GetParam(const char* text, const char* keyword) {
  if (!text || !keyword) return nullptr;
  const char* p = strstr(text, keyword);
  if (!p) return nullptr;
  p += strlen(keyword);
  // The quote is tested before the bracket, so "[7]" inside quotes gives 7, while a quote behind
  // the bracket ends the value at once and gives an empty copy.
  if (*p == '"') ++p;
  if (*p == '[') ++p;
  size_t n = strcspn(p, "]\",\r\n");
  char* out = static_cast<char*>(malloc(n + 1));
  if (!out) return nullptr;
  memcpy(out, p, n);
  out[n] = '\0';
  return out;
}

SENDERCLIENT* ReadSendersIniBlock(const char* line, const char* /*path*/, INIReader* reader) {
  if (!line || !reader) return nullptr;
  char* param = GetParam(line, "SENDER");
  if (!param) return nullptr;
  // The name is rebuilt from the header: "[SENDER2]" gives section SENDER2 and number 2.
  std::string section = std::string("SENDER") + param;
  int64_t number = GetIntValue(param);
  free(param);
  // Drops lines that merely mention the word, such as a comment, since the text behind it names no
  // section.
  if (!reader->HasSection(section)) return nullptr;

  // Zeroed, so fields not read from the section, such as REQUEST, stay empty. The caller owns the
  // record.
  auto* s = new SENDERCLIENT{};
  CopyField(s->SERVERADDRESS, reader->Get(section, "SERVERADDRESS", "").c_str());
  CopyField(s->AUTHUSERNAME, reader->Get(section, "AUTHUSERNAME", "").c_str());
  CopyField(s->AUTHUSERPASSWORD, reader->Get(section, "AUTHUSERPASSWORD", "").c_str());
  CopyField(s->CREATOR, reader->Get(section, "CREATOR", "").c_str());
  CopyField(s->PEMCLIENTCERTIFICATE, reader->Get(section, "PEMCLIENTCERTIFICATE", "").c_str());
  CopyField(s->PEMCACERTIFICATE, reader->Get(section, "PEMCACERTIFICATE", "").c_str());
  s->CARDTYPE = static_cast<int32_t>(reader->GetInteger(section, "CARDTYPE", 0));
  s->SERVERPORT = static_cast<uint16_t>(reader->GetInteger(section, "SERVERPORT", 0));
  s->RECEIVETIMEOUT = static_cast<int32_t>(reader->GetInteger(section, "RECEIVETIMEOUT", 0));
  s->CONNECTTIMEOUT = static_cast<int32_t>(reader->GetInteger(section, "CONNECTTIMEOUT", 0));
  s->SENDTIMEOUT = static_cast<int32_t>(reader->GetInteger(section, "SENDTIMEOUT", 0));
  s->USESSL = reader->GetBoolean(section, "USESSL", false);
  s->sender_number = number;
  return s;
}

int ReadConnectionsIniFileX(const char* path, List** out, const char* pattern, INIReader* reader) {
  if (!path || !out || !pattern || !reader) return -1;
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path, "rb"), fclose);
  if (!f) return -2;
  List* list = nullptr;
  try {
    list = new List;
    char line[256];
    uint64_t count = 0;
    // Takes at most 254 characters a turn; a longer line continues in the next turn, each piece
    // tested by itself.
    while (fgets(line, 255, f.get())) {
      // The pattern only preselects lines; ReadSendersIniBlock looks for the word SENDER itself.
      if (!strstr(line, pattern)) continue;
      SENDERCLIENT* s = ReadSendersIniBlock(line, path, reader);
      if (!s) continue;
      // Stores the position from 0 and the header's number: SENDER2 followed by SENDER5 become (0,
      // 2) and (1, 5). A header occurring twice adds two records.
      list->addToList(Data{0, 0, count, static_cast<uint64_t>(s->sender_number), s});
      ++count;
    }
    *out = list;
    return static_cast<int>(count);
  } catch (const std::exception& e) {
    printf("%s\n", e.what());
  } catch (...) {
    printf("undefine error !\n");
  }
  // Frees what was collected before the exception; the list is still null if its own creation
  // failed. The caller's pointer is untouched, as it is set only after a full scan.
  ClearSendersMemory(list);
  return -3;
}

void ClearSendersMemory(List* list) {
  if (!list) return;
  try {
    // The records are reached only through the list, so they are deleted before it.
    for (int32_t i = 0; i < list->GetCount(); ++i)
      delete static_cast<SENDERCLIENT*>(list->GetByAbsoluteIndex(i).pointer);
    delete list;
  } catch (const std::exception& e) {
    printf("%s\n", e.what());
  } catch (...) {
    printf("undefine error !\n");
  }
}
