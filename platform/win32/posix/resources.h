// String tables and module handles. A program compiles its string table in
// (KORDA_STRING_TABLE, platform/win32/portable.h); LoadStringA reads it.
#pragma once

#include "platform/win32/posix/types.h"

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int buffer_size);
HMODULE GetModuleHandleA(LPCSTR module_name);
HMODULE GetModuleHandleW(LPCWSTR module_name);
