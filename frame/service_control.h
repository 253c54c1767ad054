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

// The service-specific exit code reported when the run routine returns
// without a stop request (its first worker ended by itself): a failure, so
// that the restart actions set at installation fire.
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
// Working directory to the executable's folder; FALSE when that fails. Also
// called by a program's entry before it reads a service's settings.
BOOL SetCwdToExeFolder();
void SetServiceStopped(DWORD win32_exit_code, DWORD specific_exit_code);
