// String tables compiled into the program, read with LoadStringA.
#include <gtest/gtest.h>

#include "platform/win32/win32.h"

namespace {

// Looks up texts by number in a compiled-in table and checks the returned lengths, then checks the
// module handles that such lookups start from.
const KordaStringEntry kTexts[] = {
    {1, "Can not open SCM. Access denide."},
    {53, "Command line keys: /INSTALL, INSTALL-AUTO, /APP, /UNINSTALL ."},
    {101, ""},
};
KORDA_STRING_TABLE(kTexts);

TEST(Resources, LoadStringCopiesTheTextCutToTheBuffer) {
  HINSTANCE instance = GetModuleHandleA(NULL);
  ASSERT_NE(instance, nullptr);
  char buffer[256];
  EXPECT_EQ(LoadStringA(instance, 1, buffer, 256), 32);
  EXPECT_STREQ(buffer, "Can not open SCM. Access denide.");
  // Room for 8 leaves 7 characters and the zero, and the result counts only the characters copied.
  EXPECT_EQ(LoadStringA(instance, 53, buffer, 8), 7);
  EXPECT_STREQ(buffer, "Command");
  EXPECT_EQ(LoadStringA(instance, 7, buffer, 256), 0) << "a missing text";
  EXPECT_EQ(LoadStringA(instance, 101, buffer, 256), 0) << "an empty text loads nothing";
  EXPECT_EQ(LoadStringA(instance, 1, NULL, 0), 0);
}

TEST(Resources, ModuleHandles) {
  EXPECT_NE(GetModuleHandleA(NULL), nullptr);
  EXPECT_EQ(GetModuleHandleA(NULL), GetModuleHandleW(NULL));
  // Only the program itself has a handle here; a named library is reported as not found.
  EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetDesktopWindow(), nullptr);
}

}  // namespace
