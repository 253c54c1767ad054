// The layer's table of Windows constants: names, types and values only.
// The stand-in declares each constant from its row (posix/<area>.h expands
// its area's list with KORDA_WIN32_DECLARE_CONSTANT), and the Windows
// compile check (tests/constant_check.cc) asserts that the real headers
// give every name the same value. A constant that program code uses gets a
// row here, never a #define of its own.
//
// A row is X(name, type, value). A list whose names are the enumerators of
// one Windows enumeration can be expanded inside an enum with
// KORDA_WIN32_ENUMERATOR instead.
#pragma once

#define KORDA_WIN32_DECLARE_CONSTANT(name, type, value) inline constexpr type name = static_cast<type>(value);
#define KORDA_WIN32_ENUMERATOR(name, type, value) name = value,

// Files: attributes, moves, CreateFileA's access, sharing, disposition and flags.
#define KORDA_WIN32_FILE_CONSTANTS(X)                \
  X(FILE_ATTRIBUTE_READONLY, DWORD, 0x00000001)      \
  X(FILE_ATTRIBUTE_HIDDEN, DWORD, 0x00000002)        \
  X(FILE_ATTRIBUTE_SYSTEM, DWORD, 0x00000004)        \
  X(FILE_ATTRIBUTE_DIRECTORY, DWORD, 0x00000010)     \
  X(FILE_ATTRIBUTE_ARCHIVE, DWORD, 0x00000020)       \
  X(FILE_ATTRIBUTE_NORMAL, DWORD, 0x00000080)        \
  X(INVALID_FILE_ATTRIBUTES, DWORD, 0xFFFFFFFF)      \
  X(MOVEFILE_REPLACE_EXISTING, DWORD, 0x00000001)    \
  X(MOVEFILE_COPY_ALLOWED, DWORD, 0x00000002)        \
  X(MOVEFILE_WRITE_THROUGH, DWORD, 0x00000008)       \
  X(GENERIC_READ, DWORD, 0x80000000)                 \
  X(GENERIC_WRITE, DWORD, 0x40000000)                \
  X(FILE_SHARE_READ, DWORD, 0x00000001)              \
  X(FILE_SHARE_WRITE, DWORD, 0x00000002)             \
  X(FILE_SHARE_DELETE, DWORD, 0x00000004)            \
  X(CREATE_NEW, DWORD, 1)                            \
  X(OPEN_EXISTING, DWORD, 3)                         \
  X(OPEN_ALWAYS, DWORD, 4)                           \
  X(FILE_FLAG_OVERLAPPED, DWORD, 0x40000000)

// GetTimeZoneInformation's results.
#define KORDA_WIN32_TIME_ZONE_CONSTANTS(X) \
  X(TIME_ZONE_ID_UNKNOWN, DWORD, 0)        \
  X(TIME_ZONE_ID_STANDARD, DWORD, 1)       \
  X(TIME_ZONE_ID_DAYLIGHT, DWORD, 2)       \
  X(TIME_ZONE_ID_INVALID, DWORD, 0xFFFFFFFF)

// Every list, for the compile check. A new area's list joins here.
#define KORDA_WIN32_CONSTANTS(X)  \
  KORDA_WIN32_FILE_CONSTANTS(X)   \
  KORDA_WIN32_TIME_ZONE_CONSTANTS(X)
