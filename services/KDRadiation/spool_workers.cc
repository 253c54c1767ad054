#include "services/KDRadiation/spool_workers.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "frame/directory.h"
#include "frame/failure_notice.h"
#include "frame/host_probe.h"
#include "frame/service_hooks.h"
#include "frame/trace_line.h"
#include "services/KDRadiation/request_queue.h"
#include "services/KDRadiation/settings.h"
#include "services/common/text_helpers.h"

namespace {

constexpr int kProbeSeconds = 5;
constexpr DWORD kIdleMs = 1000;
// Worker indexes are one byte.
constexpr int kWorkerIndexes = 256;
// FILETIME counts 100 ns from 1601; the difference to 1970 in seconds.
constexpr int64_t kFileTimeTo1970 = 11644473600LL;

int64_t ModifiedSeconds(const char* path) {
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path, &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FindClose(find);
  uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
  if (ticks == 0) return 0;
  return static_cast<int64_t>(ticks / 10000000ULL) - kFileTimeTo1970;
}

void ConnectWorker(const DBPARAMS& params, OdbcConnection& connection, int& state) {
  static FailureNotice& notice = *new FailureNotice;  // why the database refuses the workers, once per way
  if (!hostconnect_resolving(params.server, params.port, kProbeSeconds)) {
    // No connect is tried, so this is the connect's failure.
    std::string line = DatabaseProbeNotice(notice, params.server, params.port, params.database);
    if (!line.empty()) TraceAlways("", "%s", line.c_str());
    return;
  }
  const bool connected = connection.Connect(params.server, params.database, params.user, params.password,
                                            params.port, params.type) == 0;
  std::string line =
      DatabaseConnectNotice(notice, connection, connected, params.server, params.port, params.database);
  if (!line.empty()) TraceAlways("", "%s", line.c_str());
  if (connected) {
    state = 0;
  } else {
    connection.Disconnect();
    state = -1;
  }
}

// One auto-reset event per worker index, made when first asked for; null
// when it cannot be made (the worker then looks once a second).
HANDLE WakeEvent(int index) {
  static std::atomic<HANDLE> events[kWorkerIndexes] = {};
  if (index < 0 || index >= kWorkerIndexes) return nullptr;
  HANDLE event = events[index].load(std::memory_order_acquire);
  if (event) return event;
  HANDLE made = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!made) return nullptr;
  if (events[index].compare_exchange_strong(event, made, std::memory_order_acq_rel)) return made;
  CloseHandle(made);  // another thread made it first
  return event;
}

// The pause after a pass: none after one that handled files and failed none
// (more may wait); up to a second, ended by a new spool file, after an empty
// one; a full second after a failed one, so that a file that fails is tried
// again once a second.
void PauseAfterPass(int index, int last, const SpoolPassCount& count) {
  if (last == 0 && count.handled > 0 && count.failed == 0) return;
  HANDLE wake = last == 0 && count.failed == 0 ? WakeEvent(index) : nullptr;
  if (wake) {
    WaitForSingleObject(wake, kIdleMs);
  } else {
    Sleep(kIdleMs);
  }
}

struct PassContext {
  OdbcConnection* connection;
  SpoolPassCount* count;
};

// ProcessSpoolFile, counted: it sets the flag to 0 (handled) or 1 (not), or
// leaves it (a file that could not be opened), and the walk goes on with
// the flag as it left it. A handled file that is still there could not be
// deleted: it counts as failed, so that the worker does not write it again
// and again without a pause.
void CountedSpoolFile(const char* path, void* pass, int value, char* break_flag) {
  auto* context = static_cast<PassContext*>(pass);
  const char before = break_flag[0];
  constexpr char kUntouched = 2;
  break_flag[0] = kUntouched;
  ProcessSpoolFile(path, context->connection, value, break_flag);
  if (break_flag[0] == 0 && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
    ++context->count->handled;
  } else if (break_flag[0] != kUntouched) {
    ++context->count->failed;
  }
  if (break_flag[0] == kUntouched) break_flag[0] = before;
}

}  // namespace

void WakeSpoolWorker(int index) {
  if (HANDLE wake = WakeEvent(index)) SetEvent(wake);
}

DWORD WINAPI WorkerThread(LPVOID parameter) {
  const int index = parameter ? *static_cast<const uint8_t*>(parameter) : 0;
  DBPARAMS* params = NewDbParams();
  if (!params) return 0;
  OdbcConnection connection;
  int last = -1;
  int state = -1;
  while (!StopFlag) {
    if (last != 0) ConnectWorker(*params, connection, state);
    SpoolPassCount count;
    last = state == 0 ? ProcessMessageFiles(index, &connection, &count) : -1;
    if (last != 0 && state != -1) {
      connection.Disconnect();
      state = -1;
    }
    PauseAfterPass(index, last, count);
  }
  connection.Disconnect();
  delete params;
  return 0;
}

int ProcessMessageFiles(int index, OdbcConnection* connection, SpoolPassCount* count) {
  char pattern[MAX_PATH];
  std::snprintf(pattern, sizeof pattern, "%s\\%d\\*%s", "new_messages", index, ".xmlb");
  char break_flag[2] = {0, 0};
  SpoolPassCount local;
  PassContext context{connection, count ? count : &local};
  WalkDirectory(pattern, CountedSpoolFile, 1, &context, 0, break_flag);
  return break_flag[0] ? -1 : 0;
}

void ProcessSpoolFile(const char* path, void* connection, int, char* break_flag) {
  int64_t modified = 0;
  std::string label;
  char* body = ReadSpoolFile(path, &modified, &label);
  if (!body) return;
  std::string reason;
  int result = ProcessFileMessage(body, modified, label, static_cast<OdbcConnection*>(connection), &reason);
  delete[] body;
  // A message that can never be written must not hold the worker: it is set
  // aside and the pass goes on as if it was handled.
  if (result == kFileMessageRejected && !MoveSpoolFileToRejected(path, label, reason).empty()) {
    if (break_flag) break_flag[0] = 0;
  } else if (result == 0) {
    DeleteFileA(path);
    if (break_flag) break_flag[0] = 0;
  } else if (break_flag) {
    break_flag[0] = 1;
  }
}

char* ReadSpoolFile(const char* path, int64_t* modified, std::string* label) {
  if (modified) *modified = 0;
  if (label) label->clear();
  if (!path) return nullptr;
  FILE* file = std::fopen(korda::NativePath(path).c_str(), "rb");
  if (!file) return nullptr;
  std::vector<std::string> pieces = SplitString(path, "##@");
  if (pieces.size() > 1 && label) {
    size_t slash = pieces[0].find_last_of("\\/");
    *label = slash == std::string::npos ? pieces[0] : pieces[0].substr(slash + 1);
  }
  char* buffer = nullptr;
  long length = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length >= 0 && std::fseek(file, 0, SEEK_SET) == 0) {
    buffer = new (std::nothrow) char[static_cast<size_t>(length) + 1]();
    if (buffer && std::fread(buffer, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
      delete[] buffer;
      buffer = nullptr;
    }
  }
  std::fclose(file);
  if (!buffer) {
    // Kept for the next pass: a read error must not lose the message.
    TraceLine(GetDebugLevel(), "", "Spool file '%s' is not read\r\n", path);
    return nullptr;
  }
  if (modified) *modified = ModifiedSeconds(path);
  return buffer;
}

int ProcessFileMessage(const char* body, int64_t modified, const std::string& label, OdbcConnection* connection,
                       std::string* reason) {
  if (!body || modified == 0) return 0;
  wchar_t* wide = label.empty() ? nullptr : AnsiToWide(label.c_str());
  int result = ProcessQueuedMessage(body, wide, kNoTimeOffset, kNoTimeOffset, connection, reason);
  delete[] wide;
  if (result == kQueuedMessageRejected) return kFileMessageRejected;
  return result == 1 ? 0 : -1;
}
