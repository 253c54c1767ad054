// Every row of the layer's constant table holds the value that the Windows
// headers give its name. Compiled by the Windows compile check (against the
// real headers) and by the normal build (against the stand-in, which checks
// that every row is declared); nothing runs.
#include "platform/win32/win32.h"

#include "platform/win32/constants.h"

#define KORDA_WIN32_ASSERT_CONSTANT(name, type, value) \
  static_assert(static_cast<type>(name) == static_cast<type>(value), #name " differs from the Windows value");

KORDA_WIN32_CONSTANTS(KORDA_WIN32_ASSERT_CONSTANT)
