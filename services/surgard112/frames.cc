#include "frames.h"

#include <cstdio>
#include <cstring>

#include "cid_codes.h"
#include "linux-common/helpers.h"
#include "object_directory.h"
#include "program_log.h"
#include "settings.h"
#include "spool_file.h"
#include "terminals.h"

namespace {

// The fixed bytes of an event kind: '5' at 0, a blank at 4, DC4 at dc4.
bool IsEvent(const char* buf, int64_t len, int64_t dc4) {
  return buf && len >= dc4 + 1 && buf[0] == '5' && buf[4] == ' ' && buf[dc4] == kDC4;
}

enum class Width { kSimple, kV4, kIMEI };

struct EventKind {
  bool (*recognise)(const char*, int64_t);
  std::unique_ptr<MF> (*parse)(const char*, int64_t);
  const char* logText;
};

// Event kinds in recognition order; a buffer several match is parsed by the
// last of them.
const EventKind kEventKinds[] = {
    {IsSurgardSimple, ParseSurgardSimple, "surgard simple"},
    {IsSurgardSimpleWithTime, ParseSurgardSimpleWithTime, "surgard simple with time"},
    {IsSurgardV4, ParseSurgardV4, "surgard V4"},
    {IsSurgardV4WithTime, ParseSurgardV4WithTime, "surgard V4 with time"},
    {IsSurgardIMEI, ParseSurgardIMEI, "surgard IMEI"},
    {IsSurgardIMEIWithTime, ParseSurgardIMEIWithTime, "surgard IMEI with time"},
};

const ALARM_DATA* FindCode(const std::string& key) {
  auto it = Ademco_CID_Codes.find(key);
  return it == Ademco_CID_Codes.end() ? nullptr : &it->second;
}

void AddLine(std::string& d, const char* caption, const char* value) {
  if (value) d.append(caption).append(": ").append(value).append("\n");
}

// The description lines of GetMessage; xyz is the event's line when the
// frame has an event code (null: none).
std::string Describe(const char* account, const std::string* xyz, const char* receiver,
                     const char* line, const char* group, const char* zone) {
  std::string d;
  if (account) {
    std::string address = GetAddressObjectID(account);
    if (!address.empty()) d += address + "\n";
  }
  if (xyz) d += *xyz + "\n";
  AddLine(d, gp.SLAVENUMBERTEXT, receiver);
  AddLine(d, gp.SLAVEINCOMELINENUMBERTEXT, line);
  AddLine(d, gp.GROUPTEXT, group);
  AddLine(d, gp.ZONENUMBERTEXT, zone);
  return d;
}

std::unique_ptr<MF> ParseFields(const char* buf, int64_t len, Width width, bool withTime) {
  if (!buf || len < 1) return nullptr;
  // sscanf needs a terminated text; the frame itself is not.
  std::string text(buf, static_cast<size_t>(len));
  char rr[3] = "", l[2] = "", proto[3] = "", account[17] = "", q[2] = "", code[4] = "",
       group[3] = "", zone[4] = "";
  char hh[3] = "", mi[3] = "", ss[3] = "", dd[3] = "", mo[3] = "";
  const char* pattern = nullptr;
  switch (width) {
    case Width::kSimple:
      pattern = withTime ? "%2s%1s %2s%4s%1s%3s%2s%3s%2s:%2s:%2s-%2s/%2s"
                         : "%2s%1s %2s%4s%1s%3s%2s%3s";
      break;
    case Width::kV4:
      pattern = withTime ? "%2s%1s %2s%8s%1s%3s%2s%3s%2s:%2s:%2s-%2s/%2s"
                         : "%2s%1s %2s%8s%1s%3s%2s%3s";
      break;
    case Width::kIMEI:
      pattern = withTime ? "%2s%1s %2s%16s%1s%3s%2s%3s%2s:%2s:%2s-%2s/%2s"
                         : "%2s%1s %2s%16s%1s%3s%2s%3s";
      break;
  }
  // The pattern is one of the constant texts above, never outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  sscanf(text.c_str() + 1, pattern, rr, l, proto, account, q, code, group,
         zone, hh, mi, ss, dd, mo);
#pragma GCC diagnostic pop
  auto mf = std::make_unique<MF>();
  mf->account = account;
  // The event text is looked up once: an unknown code logs one line.
  std::string xyz = GetXYZ(code, q);
  mf->known = !xyz.empty();
  mf->description = Describe(account, &xyz, rr, l, group, zone);
  mf->qualifier = q;
  mf->eventTime = withTime ? GetMessageTime(hh, mi, ss, dd, mo) : 0;
  return mf;
}

bool Contains(const std::string& s, const char* any) {
  return s.find_first_of(any) != std::string::npos;
}

std::string UnknownCodeText(const char* code, const char* qualifier) {
  return std::string(gp.UNKNOWNCODETEXT) + ": " + (qualifier ? qualifier : "") + "\n" + code;
}

// The last event kind that matches, or null.
const EventKind* LastEventKind(const char* buf, int64_t len, bool logKinds) {
  const EventKind* last = nullptr;
  for (const EventKind& kind : kEventKinds) {
    if (!kind.recognise(buf, len)) continue;
    if (logKinds) MyLogFunction("%s:[%s]\n", "Protocol", kind.logText);
    last = &kind;
  }
  return last;
}

}  // namespace

bool IsSurgardHeartBeat(const char* buf, int64_t len) {
  return buf && len >= 21 && buf[0] == '1' && buf[4] == ' ' && buf[15] == '@' && buf[20] == kDC4;
}
bool IsSurgardSimple(const char* buf, int64_t len) { return IsEvent(buf, len, 20); }
bool IsSurgardSimpleWithTime(const char* buf, int64_t len) { return IsEvent(buf, len, 34); }
bool IsSurgardV4(const char* buf, int64_t len) { return IsEvent(buf, len, 24); }
bool IsSurgardV4WithTime(const char* buf, int64_t len) { return IsEvent(buf, len, 38); }
bool IsSurgardIMEI(const char* buf, int64_t len) { return IsEvent(buf, len, 32); }
bool IsSurgardIMEIWithTime(const char* buf, int64_t len) { return IsEvent(buf, len, 46); }

int VerifyData(const char* buf, int64_t len) {
  if (!buf) return -1;
  if (len < 1) return -2;
  if (IsSurgardHeartBeat(buf, len)) return 0;
  for (const EventKind& kind : kEventKinds)
    if (kind.recognise(buf, len)) return 0;
  return -3;
}

std::unique_ptr<MF> ParseSurgardSimple(const char* buf, int64_t len) {
  return ParseFields(buf, len, Width::kSimple, false);
}
std::unique_ptr<MF> ParseSurgardSimpleWithTime(const char* buf, int64_t len) {
  return ParseFields(buf, len, Width::kSimple, true);
}
std::unique_ptr<MF> ParseSurgardV4(const char* buf, int64_t len) {
  return ParseFields(buf, len, Width::kV4, false);
}
std::unique_ptr<MF> ParseSurgardV4WithTime(const char* buf, int64_t len) {
  return ParseFields(buf, len, Width::kV4, true);
}
std::unique_ptr<MF> ParseSurgardIMEI(const char* buf, int64_t len) {
  return ParseFields(buf, len, Width::kIMEI, false);
}
std::unique_ptr<MF> ParseSurgardIMEIWithTime(const char* buf, int64_t len) {
  return ParseFields(buf, len, Width::kIMEI, true);
}

int CheckVocabularyData(const char* buf, int64_t len) {
  if (!buf || len < 1) return -2;
  const EventKind* kind = LastEventKind(buf, len, false);
  if (!kind) return 0;
  std::unique_ptr<MF> mf = kind->parse(buf, len);
  if (gp.USEALARMVOCABULARY == 1 && mf && !mf->known) return -1;
  return 0;
}

int ParseData(const char* buf, int64_t len, bool save, std::unique_ptr<MF>* out) {
  if (VerifyData(buf, len) != 0) return -10;
  if (save) {
    if (IsSurgardHeartBeat(buf, len)) return 0;
    return SaveSpoolFile(buf, static_cast<size_t>(len));
  }
  if (IsSurgardHeartBeat(buf, len)) {
    MyLogFunction("%s:[%s]\n", "Protocol", "surgard heartbeat");
    return 2;
  }
  const EventKind* kind = LastEventKind(buf, len, true);
  std::unique_ptr<MF> mf = kind ? kind->parse(buf, len) : nullptr;
  if (!mf) return -1;
  auto record = MakeTerminal(mf->account, mf->eventTime);
  if (!HasTerminal(mf->account))
    AppendTerminal(std::move(record));
  else
    UpdateTerminal(std::move(record));
  if (out) *out = std::move(mf);
  return 0;
}

std::string GetXYZ(const char* code, const char* qualifier) {
  if (!code || !*code) return "";
  if (gp.USEALARMVOCABULARY == 0) return UnknownCodeText(code, qualifier);
  std::string q = qualifier ? qualifier : "";
  if (Contains(q, "Rr")) q = "3";
  if (Contains(q, "Ee")) q = "1";
  if (Contains(q, "Ss")) q = "6";
  auto entry = FindCode(std::string(code) + "_" + q);
  if (entry) return entry->relay == 1 ? entry->eventText : "";
  entry = FindCode(code);
  if (entry) {
    if (entry->relay != 1) return "";
    std::string word;
    if (Contains(q, "Rr3")) word = gp.RESTORETEXT;
    if (Contains(q, "Ee1")) word = gp.ALARMTEXT;
    if (Contains(q, "Ss6")) word = gp.REPORTTEXT;
    return word + "\n" + entry->eventText;
  }
  MyLogFunction("%s", UnknownCodeText(code, qualifier).c_str());
  return "";
}

std::string GetMessage(const char* account, const char* receiver, const char* line,
                       const char* qualifier, const char* code, const char* group,
                       const char* zone) {
  if (!code) return Describe(account, nullptr, receiver, line, group, zone);
  std::string xyz = GetXYZ(code, qualifier);
  return Describe(account, &xyz, receiver, line, group, zone);
}

int64_t GetMessageTimeAt(const char* hh, const char* mm, const char* ss, const char* DD,
                         const char* MM, time_t now) {
  tm current{};
  if (!localtime_r(&now, &current)) return 0;
  tm t{};
  t.tm_sec = GetIntValue(ss);
  t.tm_min = GetIntValue(mm);
  t.tm_hour = GetIntValue(hh);
  t.tm_mday = GetIntValue(DD);
  t.tm_mon = GetIntValue(MM) - 1;
  t.tm_year = current.tm_year;
  t.tm_isdst = -1;
  tm probe = t;
  time_t result = mktime(&probe);
  // Frames carry no year. One that would lie more than half a year ahead was
  // sent last year (31 December, read on 1 January); a receiver clock a bit
  // ahead of ours stays in this year.
  constexpr time_t kHalfYear = 183 * 86400;
  if (result != static_cast<time_t>(-1) && result - now > kHalfYear) {
    t.tm_year -= 1;
    result = mktime(&t);
  }
  return result == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(result);
}

int64_t GetMessageTime(const char* hh, const char* mm, const char* ss, const char* DD,
                       const char* MM) {
  return GetMessageTimeAt(hh, mm, ss, DD, MM, time(nullptr));
}

std::string GetAddressObjectID(const char* account) {
  if (!account) return "";
  const INFO_DATA* entry = GetInfoText(account);
  if (!entry) return "";
  std::string lines;
  if (entry->address1[0]) lines += std::string(entry->address1) + "\n";
  if (entry->address2[0]) lines += std::string(entry->address2) + "\n";
  return lines;
}
