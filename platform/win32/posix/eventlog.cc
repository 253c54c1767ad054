// Event log over an append-only file of the store (format in eventlog.h).
#include "platform/win32/posix/eventlog.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/store.h"

namespace {

namespace store = korda::win32::store;

// What a source handle stands for: just the name, which ReportEventA puts into each line.
struct EventSource : korda::win32::KernelObject {
  std::string name;
};

// Keeps an event on one line and its fields separable by tabs. The backslash is doubled so that a
// real tab (\t) and a backslash followed by t (\\t) stay distinct. Null gives an empty field.
std::string Escape(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += *p;
    }
  }
  return out;
}

// Milliseconds are cut, not rounded: 999999 microseconds give 999, so the field keeps its three
// digits.
std::string UtcNow() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm t;
  gmtime_r(&tv.tv_sec, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

}  // namespace

HANDLE WINAPI RegisterEventSourceA(LPCSTR server, LPCSTR source) {
  if (server && *server) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint32_t injected;
  if (korda::win32::faults::Injected("RegisterEventSourceA", source, &injected)) {
    SetLastError(injected);
    return nullptr;
  }
  auto s = std::make_shared<EventSource>();
  s->name = source;
  HANDLE h = korda::win32::AddHandle(s);
  // On failure the last error is left as AddHandle set it.
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL WINAPI DeregisterEventSource(HANDLE source) {
  // The typed lookup comes first, so a handle of another kind is not removed here.
  if (!korda::win32::FindHandleAs<EventSource>(source)) return FALSE;
  korda::win32::RemoveHandle(source);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI ReportEventA(HANDLE source, WORD type, WORD category, DWORD event_id, PSID, WORD num_strings,
                         DWORD, LPCSTR* strings, LPVOID) {
  auto s = korda::win32::FindHandleAs<EventSource>(source);
  if (!s) return FALSE;
  if (num_strings > 0 && !strings) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string line = UtcNow() + "\t" + Escape(s->name.c_str()) + "\t" + std::to_string(type) + "\t" +
                     std::to_string(category) + "\t" + std::to_string(event_id);
  // A null string still adds its tab, so a line has five fields plus num_strings.
  for (WORD i = 0; i < num_strings; ++i) line += "\t" + Escape(strings[i]);
  std::string folder = store::Root() + "/eventlog";
  // The result is not checked here; without the folder the append below fails, and every failed
  // append is reported as ERROR_DISK_FULL.
  store::MakeDirs(folder);
  if (!store::AppendLine(folder + "/Application.log", line)) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
