// The service half of the frame: ServiceMain, the control handler, the
// start-pending status pump and the service initialisation.
#pragma once

#include "platform/win32/win32.h"

// The status record every report sends (own process, accepts stop,
// pause-continue and shutdown) and the handle it is sent with. Changed and
// sent under one lock, as ServiceMain, the pump and the handler all write it.
extern SERVICE_STATUS ServiceStatus;
extern SERVICE_STATUS_HANDLE ServiceStatusHandle;
// The pump's event and thread, null while no pump runs.
extern HANDLE StatusPumpEvent;
extern HANDLE StatusPumpThreadHandle;

// The service-specific exit code reported, with ERROR_SERVICE_SPECIFIC_ERROR,
// when the run routine returns without a stop request (it could not start,
// or its first worker ended by itself) and has set no code of its own. The
// service then stays stopped: the restart actions set at installation are
// for a crash only.
#define FRAME_EXIT_RUN_ENDED 1

// The entry point handed to the dispatcher; the arguments are ignored.
void WINAPI ServiceMain(DWORD argc, LPSTR* argv);
void WINAPI ServiceCtrlHandler(DWORD control);

// Starts the pump for a pending state: after every 1000 ms without
// StopStatusPump it raises the checkpoint and sends the status (wait hint
// 2000 ms). False, with no pump running, when it cannot start.
bool StartStatusPump(DWORD state);
// Ends the pump (waits up to 1000 ms, then terminates it); nothing when
// none runs.
void StopStatusPump();
DWORD WINAPI StatusPumpThread(LPVOID state);

// Working directory to the executable's folder, event source opened,
// StopEvent created. On failure the system error of the failed step is in
// win32_exit_code (specific_exit_code stays 0).
bool InitService(DWORD& win32_exit_code, DWORD& specific_exit_code);
// Working directory to the executable's folder; FALSE when that fails (a
// path of MAX_PATH characters or more, a name the wide form cannot hold),
// and then, once per process, the console line
//   Can not set the working folder to the executable's folder "<folder>" (error <code>): it stays "<current>"
// Also called by a program's entry before it reads a service's settings.
BOOL SetCwdToExeFolder();
// Called by a run routine that returns because it cannot start (a required
// setting missing) with its code: the service-specific exit code a service
// then reports in place of FRAME_EXIT_RUN_ENDED (a negative code as its
// 32-bit two's complement).
void SetRunExitCode(int code);
// For a program whose stop must let the work in hand finish (a card being
// sent, say) before the process ends: set once, before the dispatcher runs.
// A stop or shutdown request then runs StopService and, unless finished
// says so at once, reports SERVICE_STOP_PENDING, and a thread of the frame
// calls finished every 250 ms, raising the check point once a second (wait
// hint FRAME_STOP_WAIT_HINT), until it returns true; then it reports
// stopped, and the process ends. finished keeps its own bound: it returns true once the
// longest that work may take has passed, so that no stop hangs. Without it
// (the default) a stop reports stopped as soon as StopService returns.
void SetStopFinishedCheck(bool (*finished)());
#define FRAME_STOP_WAIT_HINT 5000
void SetServiceStopped(DWORD win32_exit_code, DWORD specific_exit_code);
