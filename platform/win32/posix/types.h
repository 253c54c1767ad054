// Base types, calling-convention macros and small constants of the Windows
// API, as the POSIX stand-in defines them. Widths follow the Windows LLP64
// model where program code can tell: DWORD/UINT/LONG are 32 bits. wchar_t is
// 4 bytes here; nothing in the layer assumes 2 bytes per wide character.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// unixODBC's <sqltypes.h> defines some Windows names itself (DWORD, WORD,
// BOOL as a macro, HWND, LPSTR, WCHAR as a 2-byte type, ULONG as a 64-bit
// type ...). Taking it first means one set of definitions whichever of
// win32.h and <sql.h> a file includes first; the names where our choice
// differs (WCHAR, LPWSTR, LPCWSTR, ULONG) are then renamed by macro below, so
// ODBC's own SQLWCHAR keeps the 2-byte width the driver manager expects.
#if __has_include(<sqltypes.h>)
#include <sqltypes.h>
#endif

#define WINAPI
#define APIENTRY
#define WINBASEAPI
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef FAR
#define FAR
#endif
#define NEAR
#define VOID void
#define CONST const

typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int INT;
typedef char CHAR;
typedef short SHORT;
typedef unsigned short USHORT;
typedef unsigned char UCHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef intptr_t LONG_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
#ifndef BOOL
typedef int BOOL;  // <sqltypes.h> makes it a macro for int: the same type
#endif
typedef BYTE BOOLEAN;

typedef uint32_t korda_ULONG;
#define ULONG korda_ULONG
typedef ULONG* PULONG;
#define WCHAR wchar_t
typedef wchar_t* korda_LPWSTR;
typedef const wchar_t* korda_LPCWSTR;
#define LPWSTR korda_LPWSTR
#define LPCWSTR korda_LPCWSTR
typedef wchar_t* PWSTR;
typedef const wchar_t* PCWSTR;

typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* PVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef char* PSTR;
typedef const char* PCSTR;
typedef char* LPCH;
typedef BYTE* LPBYTE;
typedef BYTE* PBYTE;
typedef BOOL* LPBOOL;
typedef BOOL* PBOOL;
typedef WORD* LPWORD;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef LONG* LPLONG;
typedef LONG* PLONG;
typedef UINT* PUINT;
typedef INT* LPINT;

typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
typedef HANDLE* PHANDLE;
typedef void* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef void* HWND;
typedef void* HLOCAL;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define MAKEWORD(lo, hi) ((WORD)(((BYTE)((lo) & 0xff)) | ((WORD)((BYTE)((hi) & 0xff))) << 8))
#define MAKELONG(lo, hi) ((LONG)(((WORD)((lo) & 0xffff)) | ((DWORD)((WORD)((hi) & 0xffff))) << 16))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4, "32-bit Windows integers");
static_assert(sizeof(WORD) == 2 && sizeof(BYTE) == 1, "Windows small integers");

// ODBC's SQLDriverConnect takes a window; services have none.
inline HWND GetDesktopWindow() { return nullptr; }
