// The commands behind the command-line keys of every program's wmain:
//
//   int wmain(int argc, wchar_t** argv) {
//     try {
//       <program set-up>
//       if (argc < 2) SetCwdToExeFolder();  // a service's settings lie beside it
//       <read the settings>
//       if (argc < 2) {
//         DispatchService();
//         return 1;
//       }
//       if (!lstrcmpiW(argv[1], L"/install")) { if (InstallServiceCommand(0, {kSettings})) AfterInstall(); }
//       else if (!lstrcmpiW(argv[1], L"/app")) { RunService(); return FRAME_APP_RUN_ENDED; }
//       else if (!lstrcmpiW(argv[1], L"/install-auto")) { if (InstallServiceCommand(1, {kSettings})) AfterInstall(); }
//       else if (!lstrcmpiW(argv[1], L"/uninstall")) UninstallServiceCommand();
//       else PrintUsage();
//       return 0;
//     } catch (...) {
//       printf("bug in program\r\n");
//       return -100;
//     }
//   }
//
// where AfterInstall is ReportInstallation below and kSettings the program's
// settings file (".\Setup.ini"). The service manager starts
// a service in another folder (the system's), so a service goes to its own
// folder before it reads its settings; the keys read them from the working
// directory, and "/install" names the file the service will read. Each
// command prints one console line "[<text>] <display name>\r\n" ("/install"
// its settings lines before it, the start report after it).
#pragma once

#include <initializer_list>

#include "platform/win32/win32.h"

// The exit status of "/app" once its run has returned. Nothing but a signal
// ends a console run, so a run that returns could not start (a required
// setting missing, queues or workers it could not set up) or its first
// worker ended by itself: a failure, which a caller must be able to see.
#define FRAME_APP_RUN_ENDED 1

// Creates the service entry, writes its description and registers the
// event-source key, stopping at the first step that fails; then runs the
// uninstall command as a roll-back and prints the failed step's text.
// Prints "Service created." on success.
bool InstallServiceCommand(BYTE auto_start);
// The same, after one line per settings file of the program (as it reads
// them: ".\Setup.ini") that names the file the installed service will read,
// beside the executable, and says whether it is there (settings_file.h
// InstalledSettingsLine). A missing file does not stop the installation:
// the operator may put it there before the service is started again.
bool InstallServiceCommand(BYTE auto_start, std::initializer_list<const char*> settings_files);
// Deletes the service entry and then the event-source key; prints
// "Service deleted." or the failed step's text.
bool UninstallServiceCommand();
// Without a command-line key: hands the service table (the program's
// service name and ServiceMain) to the service manager between the program's
// BeforeServiceDispatch and AfterServiceDispatch hooks; returns when the
// dispatcher does (at once in a console). Each program keeps its own wmain
// around the commands: the keys it takes, its set-up and what a failed step
// prints are its own.
void DispatchService();
// The usage line.
void PrintUsage();
// After a successful install: the success event, then the start of the
// service with its start report.
void ReportInstallation();
// "[<text id>] <display name>\r\n"
void PrintCommandLine(UINT text_id);
