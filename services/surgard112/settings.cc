/*
 * Turns the key and value pairs of an INI file into the fields of the global settings block, then
 * judges whether the listening settings can be used. inihandler gets one pair at a time and routes
 * it by section to a helper, which matches the key and writes straight into gp; a key that comes
 * twice overwrites its earlier value. UnusableListenSetting reads what the parse left in gp, so
 * its answer counts only once the parse is over.
 */
#include "settings.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "linux-common/helpers.h"

// Static storage starts zeroed, so a text setting of this block that the INI file lacks stays ""
// and a number stays 0.
GLOBAL_PARAMS gp;

namespace {

// Copies value into a fixed field, cut to fit and always terminated.
template <size_t N>
void SetText(char (&field)[N], const char* value) {
  snprintf(field, N, "%s", value);
}

// Exact match, case included: "port" is not "PORT".
bool Is(const char* a, const char* b) { return strcmp(a, b) == 0; }

// "NODE112_1" .. "NODE112_4" give 0..3; anything else -1.
int NodeIndex(const char* section) {
  static const char kPrefix[] = "NODE112_";
  if (strncmp(section, kPrefix, sizeof kPrefix - 1) != 0) return -1;
  const char* n = section + sizeof kPrefix - 1;
  // The order matters: for a bare "NODE112_" n[0] is the terminator and fails the first test, so
  // n[1] is not read. "NODE112_10" fails on n[1].
  if (n[0] < '1' || n[0] > '4' || n[1] != '\0') return -1;
  return n[0] - '1';
}

void NodeKey(SENDERCLIENT& node, const char* name, const char* value) {
  int number = GetIntValue(value);
  if (Is(name, "SERVERADDRESS")) SetText(node.SERVERADDRESS, value);
  else if (Is(name, "SERVERPORT")) node.SERVERPORT = static_cast<uint16_t>(number);
  else if (Is(name, "AUTHUSERNAME")) SetText(node.AUTHUSERNAME, value);
  else if (Is(name, "AUTHUSERPASSWORD")) SetText(node.AUTHUSERPASSWORD, value);
  else if (Is(name, "REQUEST")) SetText(node.REQUEST, value);
  else if (Is(name, "RECEIVETIMEOUT")) node.RECEIVETIMEOUT = number;
  else if (Is(name, "CONNECTTIMEOUT")) node.CONNECTTIMEOUT = number;
  else if (Is(name, "SENDTIMEOUT")) node.SENDTIMEOUT = number;
  else if (Is(name, "USESSL")) node.USESSL = number != 0;
  else if (Is(name, "PEMCACERTIFICATE")) SetText(node.PEMCACERTIFICATE, value);
  else if (Is(name, "PEMCLIENTCERTIFICATE")) SetText(node.PEMCLIENTCERTIFICATE, value);
}

void MainKey(const char* name, const char* value) {
  int number = GetIntValue(value);
  // A char* no longer carries its array's size, so SetText cannot take it and the loop below has
  // to state the width itself.
  struct Text {
    const char* key;
    char* field;
  };
  const Text texts[] = {
      {"CREATOR", gp.CREATOR},
      {"GROUPTEXT", gp.GROUPTEXT},
      {"ZONENUMBERTEXT", gp.ZONENUMBERTEXT},
      {"SLAVENUMBERTEXT", gp.SLAVENUMBERTEXT},
      {"RESTORETEXT", gp.RESTORETEXT},
      {"ALARMTEXT", gp.ALARMTEXT},
      {"REPORTTEXT", gp.REPORTTEXT},
      {"SLAVEINCOMELINENUMBERTEXT", gp.SLAVEINCOMELINENUMBERTEXT},
      {"UNKNOWNCODETEXT", gp.UNKNOWNCODETEXT},
      {"IP", gp.IP},
      {"BEFOREOBJECT", gp.BEFOREOBJECT},
      {"AFTEROBJECT", gp.AFTEROBJECT},
  };
  for (const Text& t : texts) {
    if (Is(name, t.key)) {
      snprintf(t.field, 256, "%s", value);  // every one of these fields is 256 wide
      return;
    }
  }
  // Kept out of the table because this field is 1025 wide, not 256.
  if (Is(name, "ALLOWEDRECEIVERS")) SetText(gp.ALLOWEDRECEIVERS, value);
  else if (Is(name, "DBGLEVEL")) gp.DBGLEVEL = static_cast<uint16_t>(number);
  else if (Is(name, "READTIMEOUT")) gp.READTIMEOUT = number;
  else if (Is(name, "CHECKHOSTINSECONDS")) gp.CHECKHOSTINSECONDS = number;
  else if (Is(name, "DELETEOLDLOGSINDAYS")) gp.DELETEOLDLOGSINDAYS = number;
  else if (Is(name, "PORT")) {
    // The cast keeps only the low 16 bits: 70000 would become 4464, a valid port nobody asked for.
    // The text is therefore stored too, and UnusableListenSetting judges that.
    gp.PORT = static_cast<uint16_t>(number);
    SetText(gp.PORTTEXT, value);
  }
  else if (Is(name, "THREADCOUNT")) gp.THREADCOUNT = number;
  else if (Is(name, "ADDMINUTES")) gp.ADDMINUTES = number;
  else if (Is(name, "CARDTYPE")) gp.CARDTYPE = number;
}

void FilterKey(const char* name, const char* value) {
  int number = GetIntValue(value);
  if (Is(name, "OBJECTALARMINTERVALINSECONDS")) gp.OBJECTALARMINTERVALINSECONDS = number;
  else if (Is(name, "DELETEOLDFILESINDAYS")) gp.DELETEOLDFILESINDAYS = number;
  else if (Is(name, "SAVELASTALARMOFOBJECTINBUFFER")) gp.SAVELASTALARMOFOBJECTINBUFFER = number;
  else if (Is(name, "USEALARMVOCABULARY")) gp.USEALARMVOCABULARY = number;
}

}  // namespace

const char* UnusableListenSetting() {
  const char* port = gp.PORTTEXT;
  size_t digits = strspn(port, "0123456789");
  // The digit limit is tested before atol, so atol sees five digits at most and cannot overflow.
  // "80a" stops the digit run at 2 and is refused.
  if (port[0] == '\0' || port[digits] != '\0' || digits > 5 || atol(port) < 1 || atol(port) > 65535) return "PORT";
  in_addr address{};
  // Only the return value of inet_pton counts here; the parsed address is dropped.
  if (gp.IP[0] != '\0' && !strstr(gp.IP, "0.0.0.0") && inet_pton(AF_INET, gp.IP, &address) != 1) return "IP";
  return nullptr;
}

int inihandler(void*, const char* section, const char* name, const char* value) {
  if (!section || !name || !value) return 1;
  if (Is(section, "SERVICE")) {
    if (Is(name, "INNER_NAME")) SetText(gp.INNER_NAME, value);
    else if (Is(name, "DISPLAY_NAME")) SetText(gp.DISPLAY_NAME, value);
    else if (Is(name, "EVENT_SOURCE")) SetText(gp.EVENT_SOURCE, value);
  } else if (Is(section, "MAIN")) {
    MainKey(name, value);
  } else if (Is(section, "FILTER")) {
    FilterKey(name, value);
  } else if (int n = NodeIndex(section); n >= 0) {
    NodeKey(gp.nodes[n], name, value);
  }
  return 1;
}
