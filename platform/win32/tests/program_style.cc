// Program-style use of the layer: no #ifdef for the platform.
#include "program_style.h"

#include <stdio.h>
#include <string.h>

// On Windows <sql.h> needs the Windows headers first.
#include "platform/win32/win32.h"

#include <sql.h>
#include <sqlext.h>

namespace {

const KordaStringEntry kStrings[] = {
    {51, "Service created."},
    {53, "Command line keys: /INSTALL, INSTALL-AUTO, /APP, /UNINSTALL ."},
};
KORDA_STRING_TABLE(kStrings);

CRITICAL_SECTION TraceLock;
HANDLE StopEvent = NULL;
LONG volatile PausedFlag = 0;
LONG volatile Passes = 0;

DWORD WINAPI Worker(LPVOID parameter) {
  (void)parameter;
  while (WaitForSingleObject(StopEvent, 10) == WAIT_TIMEOUT) {
    EnterCriticalSection(&TraceLock);
    InterlockedIncrement(&Passes);
    LeaveCriticalSection(&TraceLock);
  }
  return 7;
}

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
  ov.Offset = 0xFFFFFFFF;
  ov.OffsetHigh = 0xFFFFFFFF;
  ov.hEvent = done;
  DWORD written = 0;
  if (!WriteFile(file, line, (DWORD)strlen(line), &written, &ov)) {
    if (GetLastError() != ERROR_IO_PENDING) return 2;
    WaitForSingleObject(done, INFINITE);
  }
  if (!GetOverlappedResult(file, &ov, &written, FALSE) || written != strlen(line)) return 3;
  CloseHandle(done);
  CloseHandle(file);
  file = CreateFileA(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 4;
  FILETIME created;
  SYSTEMTIME when;
  BOOL ok = GetFileTime(file, &created, NULL, NULL) && FileTimeToSystemTime(&created, &when);
  CloseHandle(file);
  if (!ok || when.wYear < 2000) return 5;
  return DeleteFileA(path) ? 0 : 6;
}

}  // namespace

int RunProgramStyle(const char* folder, const char* ini_file) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) return 1;

  InitializeCriticalSectionAndSpinCount(&TraceLock, 1000);
  StopEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (StopEvent == NULL) return 2;
  DWORD id = 0;
  HANDLE worker = CreateThread(NULL, 0, Worker, NULL, 0, &id);
  if (worker == NULL) return 3;
  InterlockedExchange(&PausedFlag, 1);
  if (SuspendThread(worker) == (DWORD)-1) return 4;
  if (ResumeThread(worker) != 1) return 5;
  InterlockedExchange(&PausedFlag, 0);
  Sleep(30);
  SetEvent(StopEvent);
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
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  if (files == 0) return 9;
  if (GetFileAttributesA(folder) == INVALID_FILE_ATTRIBUTES) return 10;

  char value[256];
  GetPrivateProfileStringA("SERVICE", "INNER_NAME", "", value, sizeof(value), ini_file);
  if (strcmp(value, "KordaTest") != 0) return 11;
  if (GetPrivateProfileIntA("SERVICE", "PERIOD", 5, ini_file) != 30) return 12;

  const WCHAR* key = L"/INSTALL";
  if (lstrcmpiW(key, L"/install") != 0) return 13;
  int needed = WideCharToMultiByte(CP_ACP, 0, key, -1, NULL, 0, NULL, NULL);
  if (needed != 9) return 14;
  WCHAR wide[32];
  if (MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 32) != 4) return 15;

  setlocale(LC_ALL, "Russian");
  setlocale(LC_NUMERIC, "C");
  std::locale russian = korda::MakeLocale("Russian_Russia.1251");
  (void)russian;

  char exe[MAX_PATH];
  if (GetModuleFileNameA(NULL, exe, MAX_PATH) == 0) return 16;
  SYSTEMTIME now;
  GetSystemTime(&now);
  if (now.wYear < 2000) return 17;
  DWORD start = GetTickCount();
  if (GetTickCount() - start > 10000) return 18;

  char text[256];
  if (LoadStringA(GetModuleHandleA(NULL), 99999, text, 256) != 0) return 19;
  if (LoadStringA(GetModuleHandleA(NULL), 51, text, 256) != 16 || strcmp(text, "Service created.") != 0) return 20;

  SQLHENV env = SQL_NULL_HENV;
  (void)env;
  HWND desktop = GetDesktopWindow();
  (void)desktop;

  NonBlockingProbe("127.0.0.1", 9);
  WSACleanup();

  if (AppendLine(folder, "program_style.log", "appended\r\n") != 0) return 21;
  TIME_ZONE_INFORMATION zone;
  if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 22;
  if (zone.Bias < -14 * 60 || zone.Bias > 12 * 60) return 23;
  return 0;
}
