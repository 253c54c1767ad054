/*
 * Carries out the install, uninstall and dispatch commands by chaining steps with &&, so the first
 * failure ends the chain. Steps hand back their failure in an int, which is then printed as a
 * string-table id. ReportInstallation starts the service by name, so it belongs after a successful
 * install.
 */
#include "frame/service_commands.h"

#include <stdio.h>

#include "frame/messages.h"
#include "frame/service_control.h"
#include "frame/service_eventlog.h"
#include "frame/service_hooks.h"
#include "frame/service_install.h"
#include "frame/settings_file.h"

void PrintCommandLine(UINT text_id) {
  char text[FRAME_MESSAGE_CHARS];
  // A text that cannot be loaded prints as empty brackets.
  if (LoadStringA(GetModuleHandleA(nullptr), text_id, text, FRAME_MESSAGE_CHARS) == 0) text[0] = '\0';
  printf("[%s] %s\r\n", text, GetDisplayName());
}

void PrintUsage() { PrintCommandLine(IDS_USAGE); }

void DispatchService() {
  BeforeServiceDispatch();
  // The null entry ends the table for the dispatcher.
  SERVICE_TABLE_ENTRYA table[] = {{GetServiceName(), ServiceMain}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherA(table);  // fails at once in a console
  AfterServiceDispatch();
}

bool UninstallServiceCommand() {
  int code = 0;
  // If the entry cannot be deleted, the event-source key is left alone.
  if (DeleteServiceEntry(code) && RemoveEventSourceKey(code)) {
    PrintCommandLine(IDS_SERVICE_DELETED);
    return true;
  }
  PrintCommandLine(static_cast<UINT>(code));
  return false;
}

bool InstallServiceCommand(BYTE auto_start) {
  int code = 0;
  if (CreateServiceEntry(code, auto_start) && WriteServiceDescription(GetModuleHandleA(nullptr), code) &&
      RegisterEventSourceKey(code)) {
    PrintCommandLine(IDS_SERVICE_CREATED);
    return true;
  }
  // The roll-back is the whole uninstall command, so a failure because the
  // service exists removes that service: a second "/install" then succeeds.
  UninstallServiceCommand();
  // The uninstall has its own code, so this still names the install step that failed, after the
  // uninstall's line.
  PrintCommandLine(static_cast<UINT>(code));
  return false;
}

bool InstallServiceCommand(BYTE auto_start, std::initializer_list<const char*> settings_files) {
  for (const char* file : settings_files)
    printf("%s\r\n", InstalledSettingsLine(file, SettingsFileBesideExecutable(file)).c_str());
  return InstallServiceCommand(auto_start);
}

void ReportInstallation() {
  OpenServiceEventLog();
  ReportEventSuccess();
  CloseServiceEventLog();
  StartInstalledService(GetServiceName());
}
