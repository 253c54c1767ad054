// Service Control Manager, manager side: the service database in the
// registry store, run-time records in service_store.
#include "platform/win32/posix/service.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/registry.h"
#include "platform/win32/posix/registry_store.h"
#include "platform/win32/posix/service_store.h"
#include "platform/win32/posix/store.h"
#include "platform/win32/posix/wait.h"

namespace {

namespace regstore = korda::win32::regstore;
namespace scm = korda::win32::scm;
namespace store = korda::win32::store;
namespace faults = korda::win32::faults;

// Manager and service handles share one set, as CloseServiceHandle takes both.
struct ScObject : korda::win32::KernelObject {
  // Tells the two kinds apart; Manager() and Service() test it, so a handle of the wrong kind is
  // refused like an unknown one.
  bool is_service = false;
  std::string name;  // the service's name as created (services only)
  // The access mask exactly as the caller asked for it. Later calls test their own bit: a handle
  // opened with SERVICE_QUERY_STATUS (0x0004) alone makes StartServiceA fail with
  // ERROR_ACCESS_DENIED, as bit 0x0010 is missing.
  DWORD access = 0;
};

// The last error is cleared only when a handle was made; on null it is left as AddHandle left it.
SC_HANDLE AddObject(std::shared_ptr<ScObject> o) {
  HANDLE h = korda::win32::AddHandle(std::move(o));
  if (h) SetLastError(ERROR_SUCCESS);
  return static_cast<SC_HANDLE>(h);
}

// Sets the last error and yields FALSE in one expression, so that a failed check can leave its
// function in a single statement.
BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

SC_HANDLE FailHandle(DWORD code) {
  SetLastError(code);
  return nullptr;
}

// Null for a service handle as well as for one that is no ScObject, so callers answer
// ERROR_INVALID_HANDLE to both. The shared pointer keeps the object alive for the rest of the call
// even if another thread closes the handle meanwhile.
std::shared_ptr<ScObject> Manager(SC_HANDLE h) {
  auto o = korda::win32::FindHandleAs<ScObject>(h);
  return o && !o->is_service ? o : nullptr;
}

std::shared_ptr<ScObject> Service(SC_HANDLE h) {
  auto o = korda::win32::FindHandleAs<ScObject>(h);
  return o && o->is_service ? o : nullptr;
}

// The name under which a service is stored, whatever the case it was asked
// by; empty when there is none. (locked)
std::string FindService(const std::string& name) {
  // An empty name gives the folder of the Services key itself, whose subkeys are the candidates.
  std::string services = scm::ServiceKeyFolder("");
  std::string wanted = store::FileNameFor(name);
  for (const std::string& key : regstore::Subkeys(services)) {
    // The comparison is made on the stored form of the names, and the match is turned back into a
    // name for the caller. Keys without a Type value are passed over by ServiceExists.
    if (key == wanted && scm::ServiceExists(store::NameFromFileName(key)))
      return store::NameFromFileName(key);
  }
  return "";
}

// Accepts 1 to 256 characters without either slash. The name becomes the last part of a registry
// path in ServiceKeyFolder, where a backslash would start a further level.
bool ValidName(const char* name) {
  if (!name || !*name || std::strlen(name) > 256) return false;
  return std::strpbrk(name, "/\\") == nullptr;
}

// Splits the time because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500,000,000
// ns. A signal may end the sleep early, which costs the polling loop in StartServiceA no more than
// an extra round.
void SleepMs(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace

// Serves the local machine only: a machine name that is not empty gets RPC_S_SERVER_UNAVAILABLE. A
// null or empty database means the active one.
SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
  if (machine && *machine) return FailHandle(RPC_S_SERVER_UNAVAILABLE);
  if (database && *database && store::Fold(database) != store::Fold(SERVICES_ACTIVE_DATABASEA))
    return FailHandle(ERROR_DATABASE_DOES_NOT_EXIST);
  uint32_t injected;
  if (faults::Injected("OpenSCManagerA", "", &injected)) return FailHandle(injected);
  auto o = std::make_shared<ScObject>();
  o->access = access;
  return AddObject(o);
}

// Checks the arguments first, then takes the lock, looks for clashes and writes the registry
// values and a new status record. The unnamed parameters (load order group, dependencies,
// password) have no effect. The returned handle carries the access asked for here, not that of the
// manager handle.
SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display_name, DWORD access,
                                DWORD service_type, DWORD start_type, DWORD error_control, LPCSTR binary_path,
                                LPCSTR, LPDWORD tag_id, LPCSTR, LPCSTR account, LPCSTR) {
  auto m = Manager(manager);
  if (!m) return FailHandle(ERROR_INVALID_HANDLE);
  if (!(m->access & SC_MANAGER_CREATE_SERVICE)) return FailHandle(ERROR_ACCESS_DENIED);
  if (!ValidName(name)) return FailHandle(ERROR_INVALID_NAME);
  std::string display = display_name && *display_name ? display_name : name;
  if (display.size() > 256) return FailHandle(ERROR_INVALID_NAME);
  // The interactive flag is masked out before the comparison: 0x110 becomes 0x10 and passes, while
  // the shared-process type 0x20 is refused. Start types run from 0 to 4 and error controls from 0
  // to 3; both are unsigned, so the upper bound is enough. A tag cannot be asked for.
  if ((service_type & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_OWN_PROCESS ||
      start_type > SERVICE_DISABLED || error_control > SERVICE_ERROR_CRITICAL || tag_id)
    return FailHandle(ERROR_INVALID_PARAMETER);
  if (!binary_path || !*binary_path) return FailHandle(ERROR_INVALID_PARAMETER);
  uint32_t injected;
  if (faults::Injected("CreateServiceA", name, &injected)) return FailHandle(injected);

  // Held from the clash checks to the last write, so that two processes creating the same name
  // cannot both find it free.
  store::Lock lock;
  std::string existing = FindService(name);
  if (!existing.empty()) {
    scm::RunStatus st;
    // Refresh does more than read: a service marked for deletion that has stopped is removed here
    // and false comes back. Its name is then free and the creation goes on.
    if (scm::Refresh(existing, &st)) {
      return FailHandle(st.marked_for_delete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
    }
  }
  // A display name may match neither another service's display name nor
  // its name (Windows answers ERROR_DUPLICATE_SERVICE_NAME for both).
  std::string services = scm::ServiceKeyFolder("");
  for (const std::string& key : regstore::Subkeys(services)) {
    std::string other = store::NameFromFileName(key);
    if (!scm::ServiceExists(other)) continue;
    std::string other_display = regstore::GetText(scm::ServiceKeyFolder(other), "DisplayName");
    // Three pairs are compared, as FindService has already settled name against name. With a
    // service Foo displayed as "Foo Agent", a new service displayed as "foo" fails on the second
    // pair and one named "foo agent" on the third.
    if (store::Fold(other_display) == store::Fold(display) || store::Fold(other) == store::Fold(display) ||
        store::Fold(other_display) == store::Fold(name))
      return FailHandle(ERROR_DUPLICATE_SERVICE_NAME);
  }
  std::string folder = scm::ServiceKeyFolder(name);
  // The key may exist even though FindService found nothing, because that search skips keys
  // without a Type value.
  bool created;
  if (!regstore::CreateKey(folder, &created)) return FailHandle(ERROR_ACCESS_DENIED);
  if (!created) return FailHandle(ERROR_SERVICE_EXISTS);  // a key of another kind (Eventlog)
  regstore::SetDword(folder, "ErrorControl", error_control);
  regstore::SetDword(folder, "Start", start_type);
  regstore::SetText(folder, "ImagePath", binary_path, REG_EXPAND_SZ);
  regstore::SetText(folder, "DisplayName", display);
  regstore::SetText(folder, "ObjectName", account && *account ? account : "LocalSystem");
  regstore::SetDword(folder, "Type", service_type);  // last: it makes the key a service
  // A default record and an empty history replace what an earlier service of the same name may
  // have left.
  scm::WriteStatus(name, scm::RunStatus());
  unlink(scm::HistoryPath(name).c_str());

  auto o = std::make_shared<ScObject>();
  o->is_service = true;
  o->name = name;
  o->access = access;
  return AddObject(o);
}

// The handle keeps the stored spelling of the name, not the caller's, so later calls reach the
// same key and records. A service marked for deletion can still be opened while it runs; once it
// has stopped, Refresh removes it and the answer is ERROR_SERVICE_DOES_NOT_EXIST.
SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
  if (!Manager(manager)) return FailHandle(ERROR_INVALID_HANDLE);
  if (!name || !*name) return FailHandle(ERROR_INVALID_NAME);
  uint32_t injected;
  if (faults::Injected("OpenServiceA", name, &injected)) return FailHandle(injected);
  store::Lock lock;
  std::string found = FindService(name);
  scm::RunStatus st;
  if (found.empty() || !scm::Refresh(found, &st)) return FailHandle(ERROR_SERVICE_DOES_NOT_EXIST);
  auto o = std::make_shared<ScObject>();
  o->is_service = true;
  o->name = found;
  o->access = access;
  return AddObject(o);
}

BOOL WINAPI ChangeServiceConfig2A(SC_HANDLE service, DWORD info_level, LPVOID info) {
  auto s = Service(service);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (!(s->access & SERVICE_CHANGE_CONFIG)) return Fail(ERROR_ACCESS_DENIED);
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  store::Lock lock;
  // Tested under the lock, so the service cannot be deleted between this check and the write
  // below.
  if (!scm::ServiceExists(s->name)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  std::string folder = scm::ServiceKeyFolder(s->name);
  switch (info_level) {
    case SERVICE_CONFIG_DESCRIPTION: {
      auto* d = static_cast<SERVICE_DESCRIPTIONA*>(info);
      regstore::SetText(folder, "Description", d->lpDescription ? d->lpDescription : "");
      break;
    }
    case SERVICE_CONFIG_FAILURE_ACTIONS: {
      // Kept as readable text: reset period, reboot message, command, then
      // one "type delay" pair per action.
      auto* fa = static_cast<SERVICE_FAILURE_ACTIONSA*>(info);
      // A count without an array is refused. A count of zero is valid and stores an empty list,
      // which ApplyFailureActions takes as nothing to do.
      if (fa->cActions > 0 && !fa->lpsaActions) return Fail(ERROR_INVALID_PARAMETER);
      // ApplyFailureActions finds "reset=" and "actions=" by their place at the start of a line,
      // so both sides must change together. A reset period of 86400 with a restart after 5000 ms
      // and then no action ends up as reset=86400, reboot=, command= and actions=1/5000,0/0, one
      // to a line.
      std::string text = "reset=" + std::to_string(fa->dwResetPeriod) +
                         "\nreboot=" + (fa->lpRebootMsg ? fa->lpRebootMsg : "") +
                         "\ncommand=" + (fa->lpCommand ? fa->lpCommand : "") + "\nactions=";
      for (DWORD i = 0; i < fa->cActions; ++i) {
        text += (i ? "," : "") + std::to_string(fa->lpsaActions[i].Type) + "/" +
                std::to_string(fa->lpsaActions[i].Delay);
      }
      regstore::SetValue(folder, regstore::Value{"FailureActions", REG_BINARY, text + "\n"});
      break;
    }
    case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: {
      auto* f = static_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(info);
      // Matters only for a service that reports itself stopped with a nonzero exit code; a process
      // that vanishes gets its failure actions whatever this value is.
      regstore::SetDword(folder, "FailureActionsOnNonCrashFailures",
                         f->fFailureActionsOnNonCrashFailures ? 1 : 0);
      break;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Works in two phases. Under the lock it checks the service, resets its record and spawns the
// program; then it polls the record until the new process has connected, stopped, ended or run out
// of time. The caller's argument list is not passed on.
BOOL WINAPI StartServiceA(SC_HANDLE service, DWORD, LPCSTR*) {
  auto s = Service(service);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (!(s->access & SERVICE_START)) return Fail(ERROR_ACCESS_DENIED);
  uint32_t injected;
  if (faults::Injected("StartServiceA", s->name.c_str(), &injected)) return Fail(injected);
  std::string image;
  {
    // Released at the end of this block, before the wait: the new process needs the same lock to
    // record that it has connected.
    store::Lock lock;
    scm::RunStatus st;
    if (!scm::Refresh(s->name, &st)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (st.marked_for_delete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    // Refresh may just have found the old process dead and restarted it through its failure
    // actions. The state is then start-pending and this start is refused as well.
    if (st.status.dwCurrentState != SERVICE_STOPPED) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    std::string folder = scm::ServiceKeyFolder(s->name);
    if (regstore::GetDword(folder, "Start", SERVICE_DEMAND_START) == SERVICE_DISABLED)
      return Fail(ERROR_SERVICE_DISABLED);
    image = regstore::GetText(folder, "ImagePath");
    // Starting from a new record drops the flags and exit codes of the last run. A dispatched flag
    // left over from it would end the wait below at once.
    scm::RunStatus fresh;
    fresh.failures = st.failures;  // counted on until the reset period passes
    fresh.last_failure_ms = st.last_failure_ms;
    st = fresh;
    st.status.dwCurrentState = SERVICE_START_PENDING;
    st.status.dwWaitHint = 2000;
    scm::WriteStatus(s->name, st);
    unlink(scm::HistoryPath(s->name).c_str());
    scm::AppendHistory(s->name, "start");
    // Saved so that a later restart, which may be carried out by some other process, runs with the
    // environment of this start.
    std::vector<std::string> env = scm::CurrentEnvironment();
    scm::RecordEnvironment(s->name, env);
    pid_t pid = 0;
    if (uint32_t err = scm::SpawnService(s->name, image, env, &pid)) {
      // Without this the record would stay start-pending with pid 0, which Refresh does not treat
      // as a dead process, and every later start would be refused.
      scm::WriteStatus(s->name, scm::RunStatus());
      return Fail(err);
    }
    st.pid = pid;
    // The pid is kept together with its start time, because the system may give the same pid to
    // another process later.
    st.pid_start = scm::ProcessStart(pid);
    // ProcessStart returns 0 for a process that is gone. If 0 were stored, a later comparison
    // would be 0 against 0 and the dead process would pass for a live one; 1 makes them differ.
    if (st.pid_start == 0) st.pid_start = 1;  // ended already: Refresh notices it
    scm::WriteStatus(s->name, st);
  }
  // As on Windows, the start returns once the service's dispatcher is
  // connected (ServiceMain is then running), not when the service runs.
  long long deadline = store::MonotonicMs() + 30000;
  for (;;) {
    {
      store::Lock lock;
      if (!scm::ServiceExists(s->name)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
      // ReadStatus is used rather than Refresh, which would treat a program that died before
      // connecting as a crashed service and run its failure actions.
      scm::RunStatus st = scm::ReadStatus(s->name);
      // Connected, or connected and already stopped again (a service that
      // cannot start reports stopped at once): either way it was started.
      if (st.connected || st.dispatched) break;
      // Stopped without ever having connected: another caller's Refresh has already recorded the
      // end of the process.
      if (st.status.dwCurrentState == SERVICE_STOPPED) return Fail(ERROR_SERVICE_REQUEST_TIMEOUT);
      bool ended = scm::ProcessStart(st.pid) != st.pid_start;
      bool late = store::MonotonicMs() > deadline;
      if (ended || late) {
        // A program that ends or never connects is no service: a failed
        // start, not a failure of a running service (no failure actions).
        if (late) kill(st.pid, SIGKILL);
        // When the process has ended and the time is up as well, the end of the process decides
        // the error.
        DWORD error = ended ? ERROR_PROCESS_ABORTED : ERROR_SERVICE_REQUEST_TIMEOUT;
        // The error goes into dwWin32ExitCode, the fourth field. Recording the stopped state lets
        // the next StartServiceA try again.
        st.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, error, 0, 0, 0};
        scm::WriteStatus(s->name, st);
        scm::AppendHistory(s->name, "exited", &st.status);
        return Fail(error);
      }
    }
    korda::win32::SuspensionPoint();
    SleepMs(10);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Maps the control to the right it needs and the accept bit it depends on, checks both and the
// recorded state, then passes it to the service. On success the status comes from the service's
// own reply.
BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  auto s = Service(service);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  // An accept value of 0 means that no bit is checked: interrogate and the user codes go out
  // whatever dwControlsAccepted says.
  DWORD needed = 0, accept = 0;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      needed = SERVICE_STOP;
      accept = SERVICE_ACCEPT_STOP;
      break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      needed = SERVICE_PAUSE_CONTINUE;
      accept = SERVICE_ACCEPT_PAUSE_CONTINUE;
      break;
    case SERVICE_CONTROL_INTERROGATE:
      needed = SERVICE_INTERROGATE;
      break;
    default:
      // Shutdown comes from the system only; user codes are 128..255.
      if (control < 128 || control > 255) return Fail(ERROR_INVALID_PARAMETER);
      needed = SERVICE_USER_DEFINED_CONTROL;
  }
  if (!(s->access & needed)) return Fail(ERROR_ACCESS_DENIED);
  {
    store::Lock lock;
    scm::RunStatus st;
    if (!scm::Refresh(s->name, &st)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    *status = st.status;
    // The recorded status is already copied out, so the caller has it even when this or a later
    // check fails.
    if (st.status.dwCurrentState == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE);
    // Both flags are needed: between connecting and registering a handler, the process has a
    // dispatcher but nothing to run for a control.
    if (!st.connected || !st.handler || st.status.dwCurrentState == SERVICE_STOP_PENDING)
      return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // A starting service takes the controls it has said it accepts (the
    // frame's start-pending reports accept stop); until then, as on Windows,
    // it cannot take one now rather than never.
    if (accept && !(st.status.dwControlsAccepted & accept))
      return Fail(st.status.dwCurrentState == SERVICE_START_PENDING ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL
                                                                    : ERROR_INVALID_SERVICE_CONTROL);
  }
  korda::win32::SuspensionPoint();
  // Sent with the lock released. The handler usually reports through SetServiceStatus, which takes
  // the same lock, so holding it here would stall the handler until the wait for its reply ran
  // out.
  uint32_t err = scm::SendControl(s->name, control, status);
  korda::win32::SuspensionPoint();
  if (err) return Fail(err);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The needed size is stored before the buffer is checked, so a call with a null buffer and size 0
// learns it and gets ERROR_INSUFFICIENT_BUFFER. Refresh makes a process that has died show up as
// stopped.
BOOL WINAPI QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size,
                                 LPDWORD needed) {
  auto s = Service(service);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (level != SC_STATUS_PROCESS_INFO || !needed) return Fail(ERROR_INVALID_PARAMETER);
  if (!(s->access & SERVICE_QUERY_STATUS)) return Fail(ERROR_ACCESS_DENIED);
  *needed = sizeof(SERVICE_STATUS_PROCESS);
  if (!buffer || size < sizeof(SERVICE_STATUS_PROCESS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  store::Lock lock;
  scm::RunStatus st;
  if (!scm::Refresh(s->name, &st)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  SERVICE_STATUS_PROCESS p;
  // SERVICE_STATUS is the exact beginning of SERVICE_STATUS_PROCESS, seven DWORDs in the same
  // order; this copy and the one in QueryServiceStatus rely on that.
  std::memcpy(&p, &st.status, sizeof st.status);
  // A stopped service's record can still hold the pid of its last process, so 0 is reported
  // instead.
  p.dwProcessId = st.status.dwCurrentState == SERVICE_STOPPED ? 0 : static_cast<DWORD>(st.pid);
  p.dwServiceFlags = 0;
  // Copied bytewise, as the caller's byte buffer need not be aligned for the structure.
  std::memcpy(buffer, &p, sizeof p);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  SERVICE_STATUS_PROCESS p;
  DWORD needed;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&p), sizeof p, &needed))
    return FALSE;
  std::memcpy(status, &p, sizeof *status);
  return TRUE;
}

BOOL WINAPI DeleteService(SC_HANDLE service) {
  auto s = Service(service);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  if (!(s->access & DELETE)) return Fail(ERROR_ACCESS_DENIED);
  store::Lock lock;
  scm::RunStatus st;
  // False also when a marked service has stopped and Refresh has just removed it.
  if (!scm::Refresh(s->name, &st)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (st.marked_for_delete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (st.status.dwCurrentState == SERVICE_STOPPED) {
    scm::RemoveService(s->name);
  } else {
    // The key and records stay while the service runs. The first Refresh that sees it stopped,
    // such as the one in SetServiceStatus, removes them.
    st.marked_for_delete = true;
    scm::WriteStatus(s->name, st);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The type check keeps handles of other kinds from being closed here. Closing changes nothing in
// the service database.
BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
  if (!korda::win32::FindHandleAs<ScObject>(handle)) return Fail(ERROR_INVALID_HANDLE);
  korda::win32::RemoveHandle(handle);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
