// Program-style use of the layer: no #ifdef for the platform.
#include "program_style.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

// On Windows <sql.h> needs the Windows headers first.
#include "platform/win32/win32.h"

#include <sql.h>
#include <sqlext.h>

namespace {

// Exercises threads, files, sockets, HTTP, message queues, FTP and locks through plain Win32
// calls, reporting failed checks as small step numbers. RunProgramStyle drives the bulk of it in a
// fixed order: it starts and stops Worker, checks files, settings and text conversion, then calls
// NonBlockingProbe, ServeOneRequest, AppendLine and QueueRoundTrip. The two socket helpers depend
// on the Winsock start at its top, so they run before its cleanup. Worker reads the event and lock
// at namespace scope, which must exist before the thread starts. FtpPassStyle and
// SlimLockAndTimeStyle are separate entry points that share none of this state.
const KordaStringEntry kStrings[] = {
    {51, "Service created."},
    {53, "Command line keys: /INSTALL, INSTALL-AUTO, /APP, /UNINSTALL ."},
};
KORDA_STRING_TABLE(kStrings);

CRITICAL_SECTION TraceLock;
HANDLE StopEvent = NULL;
LONG volatile PausedFlag = 0;
LONG volatile Passes = 0;

// The 10 ms wait is both the pace of the loop and its stop check: a timeout means another pass,
// and any other result, a failed wait included, ends the thread.
DWORD WINAPI Worker(LPVOID parameter) {
  (void)parameter;
  while (WaitForSingleObject(StopEvent, 10) == WAIT_TIMEOUT) {
    EnterCriticalSection(&TraceLock);
    InterlockedIncrement(&Passes);
    LeaveCriticalSection(&TraceLock);
  }
  // RunProgramStyle compares the thread's exit code with this 7, which shows that the thread left
  // through its own return.
  return 7;
}

// Starts a connect that does not block, then lets select wait up to one second for the outcome.
// True means the connection was made; the socket is closed on every path, so nothing stays
// connected.
bool NonBlockingProbe(const char* address, unsigned short port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  u_long mode = 1;
  if (ioctlsocket(s, FIONBIO, &mode) != 0) {
    closesocket(s);
    return false;
  }
  SOCKADDR_IN target;
  memset(&target, 0, sizeof(target));
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = inet_addr(address);
  if (connect(s, (SOCKADDR*)&target, sizeof(target)) == 0) {
    closesocket(s);
    return true;
  }
  // WSAEWOULDBLOCK only says that the connect is still under way; any other error is final.
  if (WSAGetLastError() != WSAEWOULDBLOCK) {
    closesocket(s);
    return false;
  }
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval limit = {1, 0};
  // Winsock ignores the first argument of select. It reports a finished connect in the write set
  // and a failed one in the except set, so both are watched; a result of 0 means the second ran
  // out.
  int ready = select(0, NULL, &writable, &failed, &limit);
  bool ok = ready > 0 && FD_ISSET(s, &writable) && !FD_ISSET(s, &failed);
  DWORD receive_timeout = 500;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&receive_timeout, sizeof(receive_timeout));
  closesocket(s);
  return ok;
}

// An overlapped append as the writers do it, then the creation time of the
// file through an exclusive open.
int AppendLine(const char* folder, const char* name, const char* line) {
  char path[MAX_PATH];
  snprintf(path, sizeof(path), "%s\\%s", folder, name);
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                            FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  HANDLE done = CreateEventA(NULL, TRUE, FALSE, NULL);
  OVERLAPPED ov;
  memset(&ov, 0, sizeof(ov));
  // An offset with all bits set in both halves tells WriteFile to write at the end of the file,
  // whatever its current length.
  ov.Offset = 0xFFFFFFFF;
  ov.OffsetHigh = 0xFFFFFFFF;
  ov.hEvent = done;
  DWORD written = 0;
  // On an overlapped handle a FALSE return with ERROR_IO_PENDING is no failure: the write goes on,
  // and the event is signalled at its end. Until then ov and the line's buffer must stay alive.
  if (!WriteFile(file, line, (DWORD)strlen(line), &written, &ov)) {
    if (GetLastError() != ERROR_IO_PENDING) return 2;
    WaitForSingleObject(done, INFINITE);
  }
  // The byte count is taken from here for both paths, whether the write ended at once or was
  // pending; a short write counts as a failure.
  if (!GetOverlappedResult(file, &ov, &written, FALSE) || written != strlen(line)) return 3;
  CloseHandle(done);
  CloseHandle(file);
  // Share mode 0 asks for sole use of the file, so the open would fail with a sharing violation if
  // the first handle were still open.
  file = CreateFileA(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 4;
  FILETIME created;
  SYSTEMTIME when;
  BOOL ok = GetFileTime(file, &created, NULL, NULL) && FileTimeToSystemTime(&created, &when);
  CloseHandle(file);
  if (!ok || when.wYear < 2000) return 5;
  return DeleteFileA(path) ? 0 : 6;
}


// An HTTP request to ourselves through the HTTP Server API, with the buffer
// handling of the intake: a first buffer of 2520 bytes, grown on
// ERROR_MORE_DATA and asked again with the request's id.
int ServeOneRequest() {
  HTTPAPI_VERSION version = HTTPAPI_VERSION_1;
  if (HttpInitialize(version, HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, NULL) != NO_ERROR) return 1;
  HANDLE queue = NULL;
  if (HttpCreateHttpHandle(&queue, 0) != NO_ERROR) return 2;
  WCHAR url[64];
  unsigned short port = 0;
  // Binding to port 0 lets the system pick a free port, which getsockname then reports. The port
  // is released before HttpAddUrl claims it, so another process can take it in between; hence up
  // to ten attempts, each with a new port.
  for (int attempt = 0; attempt < 10 && port == 0; ++attempt) {
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKADDR_IN any;
    memset(&any, 0, sizeof(any));
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = inet_addr("127.0.0.1");
    socklen_t length = sizeof(any);  // int on Windows
    bind(probe, (SOCKADDR*)&any, sizeof(any));
    getsockname(probe, (SOCKADDR*)&any, &length);
    closesocket(probe);
    swprintf(url, 64, L"http://localhost:%u/style/", (unsigned)ntohs(any.sin_port));
    if (HttpAddUrl(queue, url, NULL) == NO_ERROR) port = ntohs(any.sin_port);
  }
  if (port == 0) return 3;
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKADDR_IN target;
  memset(&target, 0, sizeof(target));
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (connect(client, (SOCKADDR*)&target, sizeof(target)) != 0) return 4;
  char head[4096];
  // The width 3000 pads the 7 with 2999 zeros. The URL alone is then longer than the 2520-byte
  // first buffer, which forces the ERROR_MORE_DATA path, while the whole head still fits in 4096
  // bytes.
  snprintf(head, sizeof(head), "POST /style/%03000d HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic eDp5\r\n"
           "Content-Length: 4\r\n\r\nbody", 7);
  send(client, head, (int)strlen(head), 0);

  ULONG size = 2520;
  PHTTP_REQUEST request = (PHTTP_REQUEST)malloc(size);
  HTTP_REQUEST_ID id;
  // A null id asks for the next new request. After ERROR_MORE_DATA the loop must ask with the id
  // of the request it has already begun to read.
  HTTP_SET_NULL_ID(&id);
  ULONG result;
  for (;;) {
    ULONG bytes = 0;
    result = HttpReceiveHttpRequest(queue, id, 0, request, size, &bytes, NULL);
    if (result != ERROR_MORE_DATA) break;
    // The id has to be copied out before the buffer that holds it is freed; bytes now holds the
    // size the request needs.
    id = request->RequestId;
    free(request);
    size = bytes;
    request = (PHTTP_REQUEST)malloc(size);
  }
  // A size still at 2520 means that the buffer never grew, so the growth path was not exercised
  // and the step fails.
  if (result != NO_ERROR || size == 2520) return 5;
  // The receive was made with flags 0, which leaves the body out of the request buffer; the flag
  // says it must be fetched separately.
  if (request->Verb != HttpVerbPOST || !(request->Flags & HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS)) return 6;
  if (wcsstr(request->CookedUrl.pFullUrl, L"http://localhost:") != request->CookedUrl.pFullUrl) return 7;
  const HTTP_KNOWN_HEADER& auth = request->Headers.KnownHeaders[HttpHeaderAuthorization];
  if (auth.RawValueLength != 10 || strcmp(auth.pRawValue, "Basic eDp5") != 0) return 8;
  if (((SOCKADDR_IN*)request->Address.pRemoteAddress)->sin_family != AF_INET) return 9;
  char body[8192];
  DWORD total = 0;
  for (;;) {
    ULONG got = 0;
    result = HttpReceiveRequestEntityBody(queue, request->RequestId, 0, body + total, sizeof(body) - total, &got, NULL);
    // The count is added before the result is looked at, so bytes delivered along with the
    // end-of-data result are not lost.
    total += got;
    if (result == ERROR_HANDLE_EOF) break;
    if (result != NO_ERROR) return 10;
  }
  if (total != 4) return 11;

  HTTP_RESPONSE response;
  memset(&response, 0, sizeof(response));
  response.StatusCode = 401;
  response.pReason = "Authentication Required";
  // The lengths in the response are byte counts without a terminating zero: 9 for text/html, 18
  // for the realm header and 6 for the body.
  response.ReasonLength = (USHORT)strlen(response.pReason);
  response.Headers.KnownHeaders[HttpHeaderContentType].pRawValue = "text/html";
  response.Headers.KnownHeaders[HttpHeaderContentType].RawValueLength = 9;
  response.Headers.KnownHeaders[HttpHeaderWwwAuthenticate].pRawValue = "Basic realm=\"test\"";
  response.Headers.KnownHeaders[HttpHeaderWwwAuthenticate].RawValueLength = 18;
  HTTP_DATA_CHUNK chunk;
  chunk.DataChunkType = HttpDataChunkFromMemory;
  chunk.FromMemory.pBuffer = (PVOID) "denied";
  chunk.FromMemory.BufferLength = 6;
  response.EntityChunkCount = 1;
  response.pEntityChunks = &chunk;
  ULONG sent = 0;
  if (HttpSendHttpResponse(queue, request->RequestId, 0, &response, NULL, &sent, NULL, 0, NULL, NULL) != NO_ERROR)
    return 12;
  // The request is freed only here because the response call above still reads its id, and auth
  // refers into the same buffer.
  free(request);
  char reply[1024];
  // One byte is held back for the zero written at reply[got]. The 38 characters compared below are
  // the whole status line with its line end.
  int got = recv(client, reply, sizeof(reply) - 1, 0);
  closesocket(client);
  if (got <= 0) return 13;
  reply[got] = 0;
  if (strncmp(reply, "HTTP/1.1 401 Authentication Required\r\n", 38) != 0) return 14;
  HttpRemoveUrl(queue, url);
  CloseHandle(queue);
  HttpTerminate(HTTP_INITIALIZE_SERVER, NULL);
  return 0;
}

// A queue's life as the services lead it: create or find it, send a
// recoverable message, read it back at a cursor, remove it, delete the queue.
int QueueRoundTrip(const WCHAR* path) {
  QUEUEPROPID queue_ids[2] = {PROPID_Q_PATHNAME, PROPID_Q_LABEL};
  MQPROPVARIANT queue_vars[2];
  queue_vars[0].vt = VT_LPWSTR;
  queue_vars[0].pwszVal = (LPWSTR)path;
  queue_vars[1].vt = VT_LPWSTR;
  queue_vars[1].pwszVal = (LPWSTR)L".\\SOAPServerMessages";
  MQQUEUEPROPS queue_props = {2, queue_ids, queue_vars, NULL};
  WCHAR format_name[2048];
  DWORD length = 2048;
  HRESULT hr = MQCreateQueue(NULL, &queue_props, format_name, &length);
  if (hr == MQ_ERROR_QUEUE_EXISTS) {
    // length is both input and output, so it is set back to the full capacity before the second
    // call uses the buffer.
    length = 2048;
    hr = MQPathNameToFormatName(path, format_name, &length);
  }
  if (FAILED(hr)) return 1;
  QUEUEHANDLE queue = NULL;
  if (MQOpenQueue(format_name, MQ_SEND_ACCESS | MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue) != MQ_OK) return 2;

  char text[] = "<PutCoord/>";
  MSGPROPID send_ids[4] = {PROPID_M_BODY, PROPID_M_LABEL, PROPID_M_DELIVERY, PROPID_M_APPSPECIFIC};
  MQPROPVARIANT send_vars[4];
  send_vars[0].vt = VT_VECTOR | VT_UI1;
  send_vars[0].caub.cElems = (ULONG)strlen(text);
  send_vars[0].caub.pElems = (UCHAR*)text;
  send_vars[1].vt = VT_LPWSTR;
  send_vars[1].pwszVal = (LPWSTR)L"RAD";
  send_vars[2].vt = VT_UI1;
  send_vars[2].bVal = MQMSG_DELIVERY_RECOVERABLE;
  send_vars[3].vt = VT_UI4;
  send_vars[3].ulVal = 1024;
  MQMSGPROPS send_props = {4, send_ids, send_vars, NULL};
  if (FAILED(MQSendMessage(queue, &send_props, MQ_NO_TRANSACTION))) return 3;

  HANDLE cursor = NULL;
  if (MQCreateCursor(queue, &cursor) != MQ_OK) return 4;
  UCHAR body[8192];
  WCHAR label[256];
  MSGPROPID ids[5] = {PROPID_M_BODY, PROPID_M_LABEL_LEN, PROPID_M_LABEL, PROPID_M_BODY_SIZE, PROPID_M_APPSPECIFIC};
  MQPROPVARIANT vars[5];
  vars[0].vt = VT_VECTOR | VT_UI1;
  vars[0].caub.cElems = sizeof(body);
  vars[0].caub.pElems = body;
  vars[1].vt = VT_UI4;
  // The label length goes in as the buffer's capacity in characters and comes back as the label's
  // length with its zero: 250 in, 4 out for RAD. It must therefore be set again before each
  // receive.
  vars[1].ulVal = 250;
  vars[2].vt = VT_LPWSTR;
  vars[2].pwszVal = label;
  // Body size and application value are pure outputs; the call fills in their type and value.
  vars[3].vt = VT_NULL;
  vars[4].vt = VT_NULL;
  MQMSGPROPS props = {5, ids, vars, NULL};
  // The peek leaves the message in the queue, the receive below removes it at the cursor, and the
  // second peek must then time out at once because its timeout is 0.
  hr = MQReceiveMessage(queue, 0, MQ_ACTION_PEEK_CURRENT, &props, NULL, NULL, cursor, NULL);
  if (hr != MQ_OK || vars[3].ulVal != strlen(text) || vars[4].ulVal != 1024 || vars[1].ulVal != 4) return 5;
  vars[1].ulVal = 250;
  if (MQReceiveMessage(queue, 0, MQ_ACTION_RECEIVE, &props, NULL, NULL, cursor, NULL) != MQ_OK) return 6;
  vars[1].ulVal = 250;
  if (MQReceiveMessage(queue, 0, MQ_ACTION_PEEK_CURRENT, &props, NULL, NULL, cursor, NULL) != MQ_ERROR_IO_TIMEOUT)
    return 7;
  MQCloseCursor(cursor);
  MQCloseQueue(queue);
  return MQDeleteQueue(format_name) == MQ_OK ? 0 : 8;
}

}  // namespace

// The returned numbers are labels rather than positions: 24, for instance, is checked before 21.
int RunProgramStyle(const char* folder, const char* ini_file) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) return 1;

  InitializeCriticalSectionAndSpinCount(&TraceLock, 1000);
  // Manual reset, so the event stays signalled once set and Worker sees it even if it is not
  // waiting at that moment.
  StopEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (StopEvent == NULL) return 2;
  DWORD id = 0;
  HANDLE worker = CreateThread(NULL, 0, Worker, NULL, 0, &id);
  if (worker == NULL) return 3;
  InterlockedExchange(&PausedFlag, 1);
  if (SuspendThread(worker) == (DWORD)-1) return 4;
  // ResumeThread returns the suspend count from before the call. Exactly 1 means that the single
  // suspension above was in force and that the thread now runs again.
  if (ResumeThread(worker) != 1) return 5;
  InterlockedExchange(&PausedFlag, 0);
  Sleep(30);
  SetEvent(StopEvent);
  // The thread must have ended before its event and lock are taken away below, since each of its
  // passes uses them.
  if (WaitForSingleObject(worker, INFINITE) != WAIT_OBJECT_0) return 6;
  DWORD code = 0;
  if (!GetExitCodeThread(worker, &code) || code != 7) return 7;
  CloseHandle(worker);
  CloseHandle(StopEvent);
  DeleteCriticalSection(&TraceLock);
  DeleteCriticalSection(&TraceLock);

  char pattern[MAX_PATH];
  snprintf(pattern, sizeof(pattern), "%s\\*.*", folder);
  char full[MAX_PATH];
  LPSTR file_part = NULL;
  if (GetFullPathNameA(pattern, MAX_PATH, full, &file_part) == 0) return 8;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(pattern, &found);
  int files = 0;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      // Directories, among them the dot entries, are not counted, so the folder needs at least one
      // plain file for the step to pass.
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  if (files == 0) return 9;
  if (GetFileAttributesA(folder) == INVALID_FILE_ATTRIBUTES) return 10;

  char value[256];
  GetPrivateProfileStringA("SERVICE", "INNER_NAME", "", value, sizeof(value), ini_file);
  if (strcmp(value, "KordaTest") != 0) return 11;
  // The default of 5 differs from the expected 30, so a missing key fails the step instead of
  // passing unnoticed.
  if (GetPrivateProfileIntA("SERVICE", "PERIOD", 5, ini_file) != 30) return 12;

  const WCHAR* key = L"/INSTALL";
  if (lstrcmpiW(key, L"/install") != 0) return 13;
  // With a length of -1 the terminating zero is converted and counted too: 8 characters give 9
  // here, and abc gives 4 below.
  int needed = WideCharToMultiByte(CP_ACP, 0, key, -1, NULL, 0, NULL, NULL);
  if (needed != 9) return 14;
  WCHAR wide[32];
  if (MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 32) != 4) return 15;

  setlocale(LC_ALL, "Russian");
  // Numbers go back to the C locale, so that the decimal point stays a point under the Russian
  // settings.
  setlocale(LC_NUMERIC, "C");
  std::locale russian = korda::MakeLocale("Russian_Russia.1251");
  (void)russian;

  char exe[MAX_PATH];
  if (GetModuleFileNameA(NULL, exe, MAX_PATH) == 0) return 16;
  SYSTEMTIME now;
  GetSystemTime(&now);
  if (now.wYear < 2000) return 17;
  DWORD start = GetTickCount();
  // Unsigned subtraction gives the right span even if the counter wraps: from 0xFFFFFFF0 to 0x10
  // is 32 ms.
  if (GetTickCount() - start > 10000) return 18;

  char text[256];
  if (LoadStringA(GetModuleHandleA(NULL), 99999, text, 256) != 0) return 19;
  if (LoadStringA(GetModuleHandleA(NULL), 51, text, 256) != 16 || strcmp(text, "Service created.") != 0) return 20;

  SQLHENV env = SQL_NULL_HENV;
  (void)env;
  HWND desktop = GetDesktopWindow();
  (void)desktop;

  // The result is not used, so the step passes whether or not something listens on that port.
  NonBlockingProbe("127.0.0.1", 9);
  if (ServeOneRequest() != 0) return 24;
  WSACleanup();

  if (AppendLine(folder, "program_style.log", "appended\r\n") != 0) return 21;
  TIME_ZONE_INFORMATION zone;
  if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 22;
  // Bias is UTC minus local time in minutes, so zones east of Greenwich are negative: UTC+14 gives
  // -840 and UTC-12 gives 720.
  if (zone.Bias < -14 * 60 || zone.Bias > 12 * 60) return 23;
  if (QueueRoundTrip(L".\\private$\\korda_program_style") != 0) return 25;
  return 0;
}

// A file is deleted on the server only after its fetch succeeded, so a failed one stays there for
// a later pass. A listing that finds nothing returns 0, not -1.
int FtpPassStyle(const char* server, unsigned short port, const char* mask, const char* local_folder) {
  HINTERNET internet = InternetOpenA("KordaTest", INTERNET_OPEN_TYPE_PRECONFIG, NULL, NULL, 0);
  if (internet == NULL) return -1;
  DWORD timeout = 5000;
  InternetSetOption(internet, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
  HINTERNET connection = InternetConnect(internet, server, port, "", "", INTERNET_SERVICE_FTP,
                                         INTERNET_FLAG_PASSIVE, 0);
  if (connection == NULL) {
    // Closing the handle can change the last error, so it is saved first and put back for the
    // caller.
    DWORD error = GetLastError();
    InternetCloseHandle(internet);
    SetLastError(error);
    return -1;
  }
  int count = 0;
  WIN32_FIND_DATAA found;
  HINTERNET find = FtpFindFirstFile(connection, mask, &found, INTERNET_FLAG_NO_CACHE_WRITE, 0);
  if (find != NULL) {
    do {
      // In a do-while loop, continue jumps to the condition, so the next entry is still fetched.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      char local[512], remote[512];
      snprintf(local, sizeof(local), "%s\\%s", local_folder, found.cFileName);
      snprintf(remote, sizeof(remote), "%s", found.cFileName);
      // FALSE lets the fetch overwrite a local file of the same name.
      if (!FtpGetFileA(connection, remote, local, FALSE, 0, FTP_TRANSFER_TYPE_UNKNOWN, 0)) continue;
      ++count;
      FtpDeleteFileA(connection, remote);
    } while (InternetFindNextFile(find, &found));
    InternetCloseHandle(find);
  }
  InternetCloseHandle(connection);
  InternetCloseHandle(internet);
  return count;
}

namespace {
SRWLOCK StyleLock = SRWLOCK_INIT;
}  // namespace

int SlimLockAndTimeStyle() {
  AcquireSRWLockShared(&StyleLock);
  // Shared holds can coexist, but both must be released before the exclusive acquire, which would
  // otherwise wait forever on its own thread.
  AcquireSRWLockShared(&StyleLock);
  ReleaseSRWLockShared(&StyleLock);
  ReleaseSRWLockShared(&StyleLock);
  AcquireSRWLockExclusive(&StyleLock);
  ReleaseSRWLockExclusive(&StyleLock);
  SRWLOCK other;
  InitializeSRWLock(&other);
  AcquireSRWLockExclusive(&other);
  ReleaseSRWLockExclusive(&other);

  time_t t = 86400 + 3661;  // 1970-01-02 01:01:01 UTC
  struct tm broken;
  if (gmtime_s(&broken, &t) != 0) return 1;
  if (broken.tm_mday != 2 || broken.tm_hour != 1 || broken.tm_min != 1 || broken.tm_sec != 1) return 2;
  // Only success is checked, because the local fields depend on the machine's time zone.
  if (localtime_s(&broken, &t) != 0) return 3;
  // A null result buffer must be reported through a nonzero return.
  if (gmtime_s(NULL, &t) == 0) return 4;

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) return 5;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 6;
  int on = 1;
  if (setsockopt(s, SOL_SOCKET, korda::ListenAddressReuseOption(), (const char*)&on, sizeof(on)) != 0) return 7;
  closesocket(s);
  if (korda::NoSignalSendFlag() < 0) return 8;
  return 0;
}
