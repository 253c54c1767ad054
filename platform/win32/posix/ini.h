// Settings files with the Windows rules: section and key names compare
// without regard to case, the value is the rest of the line after the first
// '=' with blanks trimmed and one pair of surrounding quotes removed, ';'
// starts a comment only at the start of a line, long lines are kept whole.
#pragma once

#include "platform/win32/posix/types.h"

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                               LPCSTR file_name);
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file_name);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file_name);
