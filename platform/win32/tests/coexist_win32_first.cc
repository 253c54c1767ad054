// The layer first, then unixODBC's headers.
#include "platform/win32/win32.h"

#include <sql.h>
#include <sqlext.h>

#include <type_traits>

static_assert(std::is_same<DWORD, uint32_t>::value, "DWORD");
static_assert(std::is_same<BOOL, int>::value, "BOOL");
static_assert(std::is_same<WORD, uint16_t>::value, "WORD");
static_assert(std::is_same<WCHAR, wchar_t>::value, "WCHAR");
static_assert(std::is_same<LPCWSTR, const wchar_t*>::value, "LPCWSTR");
static_assert(sizeof(SQLWCHAR) == 2, "ODBC keeps its 2-byte wide character");

// The layer's own set macros must still be in force after the ODBC headers. One stored socket
// gives 1, finding it gives 10, and FD_SETSIZE adds 64: 75 in all.
int Win32FirstSelectShape() {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(3, &set);
  return (int)set.fd_count + (FD_ISSET(3, &set) ? 10 : 0) + FD_SETSIZE;
}
