// Telvar's run: the three private queues, the six fixed workers and the
// routines the service frame calls to stop, pause and continue them.
#pragma once

#include "platform/win32/win32.h"

// Format names are at most 2048 characters.
constexpr DWORD kFormatNameLength = 2048;

// ".\private$\<name>" of QUEUEOFREQUESTS, QUEUEOFLOGS and QUEUEOFURL.
extern wchar_t RequestQueuePathName[512];
extern wchar_t LogQueuePathName[512];
extern wchar_t UrlQueuePathName[512];
extern wchar_t RequestQueueFormatName[kFormatNameLength];
extern wchar_t LogQueueFormatName[kFormatNameLength];
extern wchar_t UrlQueueFormatName[kFormatNameLength];
// The send handles CreateQueues opened (null while closed): the intake sends
// requests, request-log orders and URL-log orders through them.
extern QUEUEHANDLE RequestQueueHandle;
extern QUEUEHANDLE LogQueueHandle;
extern QUEUEHANDLE UrlQueueHandle;

// Slots: 0 HttpServerThread, 1 RequestQueueThread, 2 StatusQueueThread,
// 3 UrlQueueThread, 4 WorkWithCurrentOperations, 5 CarsThread.
constexpr int kWorkerSlots = 6;

namespace telvar {
// One run: Winsock 2.2 (-100 when it cannot start), the settings (their
// code, printed as "%d\r\n", when one is missing), the comparer file, the
// queues and the six workers; waits for the HTTP listener to end. Returns 0
// after the listener ended or the queues could not be set up, with StopFlag
// set, so that the run loop does not start it again.
int RunService();
// Registers Telvar's debug level, console printer and run routine with the
// shared pieces; once, before any thread starts.
void RegisterSharedHooks();
}  // namespace telvar

// Creates or opens the request, request-log and URL-log queues and opens
// each for sending. 0, or -1/-3/-5 when creating the 1st/2nd/3rd failed,
// -2/-4/-6 when opening it failed (each with its console line).
int CreateQueues();
// Creates the private queue at path (label ".\SOAPServerMessages"): 0 when
// created (format name copied, cut to *length and terminated; *length gets
// its length), MQ_ERROR_QUEUE_EXISTS when it existed (format name obtained
// from the path), MQ_ERROR_INVALID_PARAMETER for a missing path, buffer or
// length, any other failure as creating returned it.
HRESULT CreateQueue(LPCWSTR path, PSECURITY_DESCRIPTOR security, LPWSTR format_name, LPDWORD length);

// The routine of a worker slot; null for a slot whose worker this build
// does not have.
LPTHREAD_START_ROUTINE WorkerRoutine(int slot);
