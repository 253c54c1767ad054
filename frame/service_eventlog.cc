/*
 * Keeps one event-source handle for the process and writes events through it; a report made while
 * the handle is null is dropped, so the source has to be opened first, and closing nulls the
 * handle so that a later open registers afresh.
 */
#include "frame/service_eventlog.h"

#include <stdio.h>

#include "frame/service_hooks.h"

HANDLE EventLogHandle = nullptr;

bool OpenServiceEventLog() {
  if (EventLogHandle) return true;
  EventLogHandle = RegisterEventSourceA(nullptr, GetEventSourceName());
  return EventLogHandle != nullptr;
}

void CloseServiceEventLog() {
  if (!EventLogHandle) return;
  DeregisterEventSource(EventLogHandle);
  EventLogHandle = nullptr;
}

void ReportEventSuccess() {
  if (!EventLogHandle) return;
  ReportEventA(EventLogHandle, EVENTLOG_SUCCESS, 0, FRAME_EVENT_SUCCESS, nullptr, 0, 0, nullptr, nullptr);
}

void ReportEventInfo() {
  if (!EventLogHandle) return;
  ReportEventA(EventLogHandle, EVENTLOG_INFORMATION_TYPE, 0, FRAME_EVENT_INFO, nullptr, 0, 0, nullptr,
               nullptr);
}

void ReportEventError(const char* text, DWORD code) {
  if (!EventLogHandle) return;
  char hex[16];
  // Needs at most 11 of the 16 bytes: "0x", eight digits and the zero.
  snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(code));
  LPCSTR strings[2] = {text ? text : "", hex};
  ReportEventA(EventLogHandle, EVENTLOG_ERROR_TYPE, 0, FRAME_EVENT_ERROR, nullptr, 2, 0, strings, nullptr);
}
