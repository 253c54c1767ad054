// The service manager's records in the store, shared by the manager calls
// (service.cc), the service side (service_dispatcher.cc) and the control
// tool. Internal to the layer. Functions marked "locked" expect the caller
// to hold store::Lock.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/posix/service.h"

namespace korda::win32::scm {

// The registry folder of a service's key (Services\<name>).
std::string ServiceKeyFolder(const std::string& name);
// A key below Services is a service when it carries a Type value. (locked)
bool ServiceExists(const std::string& name);

// Run-time record of one service.
struct RunStatus {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  pid_t pid = 0;
  unsigned long long pid_start = 0;  // the process's start time, against pid reuse
  bool connected = false;            // its dispatcher listens for controls
  bool dispatched = false;           // its dispatcher connected since the last start (stays set)
  bool handler = false;              // its control handler is registered
  bool marked_for_delete = false;
  DWORD failures = 0;             // failures counted for the failure actions
  long long last_failure_ms = 0;  // MonotonicMs of the last one
};

RunStatus ReadStatus(const std::string& name);                   // (locked)
bool WriteStatus(const std::string& name, const RunStatus& st);  // (locked)
// Notices a service process that ended without reporting SERVICE_STOPPED
// (state stopped, exit code ERROR_PROCESS_ABORTED) and removes a service
// marked for deletion once it is stopped. False when the service is gone.
// (locked)
bool Refresh(const std::string& name, RunStatus* st);
// Runs the failure action due for a service that has just stopped with a
// failure: its process ended without reporting SERVICE_STOPPED (crashed),
// or it reported stopped with a non-zero Win32 exit code while
// FailureActionsOnNonCrashFailures is set. Failures are counted until the
// reset period passes without one; past the last action the last repeats.
// Only restarts are carried out. (locked)
void ApplyFailureActions(const std::string& name, RunStatus* st, bool crashed);
// Removes the service's key and records. (locked)
void RemoveService(const std::string& name);

// One line of the service's status history, with the monotonic time first:
//   <ms> <event> [state=.. checkpoint=.. waithint=.. win32=.. specific=.. controls=..]
void AppendHistory(const std::string& name, const std::string& event, const SERVICE_STATUS* status = nullptr);
std::string HistoryPath(const std::string& name);
std::string LogPath(const std::string& name);
std::string ControlPath(const std::string& name);

// The start time of a live (not zombie) process, 0 when there is none.
unsigned long long ProcessStart(pid_t pid);

// The environment a service runs with: the starting caller's, recorded at
// each start (scm/<name>.env, 0600) so that a restart, whichever process
// notices the crash, runs the service as it was started. Without a record
// (a service started by an older layer) the calling process's own.
// (locked)
std::vector<std::string> CurrentEnvironment();
void RecordEnvironment(const std::string& name, const std::vector<std::string>& env);
std::vector<std::string> RecordedEnvironment(const std::string& name);

// Starts the service's image detached (own session, stdin /dev/null,
// output appended to LogPath) with env (the layer's own variables for the
// service replaced). Returns 0 and the pid, or a Windows error. With
// delay_ms the program is started that much later (the restart delay of a
// failure action).
uint32_t SpawnService(const std::string& name, const std::string& image_path,
                      const std::vector<std::string>& env, pid_t* pid, DWORD delay_ms = 0);

// Sends one control code over the service's channel and waits for the
// handler to return; the status it reports comes back in *status. Checks
// nothing about the service's state (the callers do). Returns 0 or a
// Windows error.
uint32_t SendControl(const std::string& name, DWORD control, SERVICE_STATUS* status);

// A local-socket address for path; long paths go through /proc/self/fd of
// the folder, which *dir_fd then holds open (close it after bind/connect).
bool SocketAddress(const std::string& path, sockaddr_un* addr, int* dir_fd);

}  // namespace korda::win32::scm
