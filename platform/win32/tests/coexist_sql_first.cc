// unixODBC's headers first, then the layer.
#include <sql.h>
#include <sqlext.h>

#include "platform/win32/win32.h"

#include <type_traits>

static_assert(std::is_same<DWORD, uint32_t>::value, "DWORD");
static_assert(std::is_same<LONG, int32_t>::value, "LONG");
static_assert(std::is_same<WCHAR, wchar_t>::value, "WCHAR");
static_assert(std::is_same<LPWSTR, wchar_t*>::value, "LPWSTR");
static_assert(sizeof(SQLWCHAR) == 2, "ODBC keeps its 2-byte wide character");
static_assert(sizeof(ULONG) == 4, "ULONG");

int SqlFirstDriverConnectShape() {
  // The call shape program code uses: a desktop window and SQLLEN lengths.
  SQLLEN length = SQL_NTS;
  HWND window = GetDesktopWindow();
  DWORD code = ERROR_INVALID_HANDLE;
  return (int)code + (window == nullptr ? 0 : 1) + (int)(length == SQL_NTS ? 0 : 1);
}
