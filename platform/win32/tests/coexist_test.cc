// The layer builds next to the system's ODBC and gSOAP headers in either
// include order (the other translation units of this test), and its type
// widths are the Windows ones.
#include <gtest/gtest.h>

#include "platform/win32/win32.h"

int SqlFirstDriverConnectShape();
int Win32FirstSelectShape();
int SoapAfterWin32();
int SoapBeforeWin32();

TEST(Coexist, EveryIncludeOrderBuildsAndAgrees) {
  EXPECT_EQ(SqlFirstDriverConnectShape(), 6);
  EXPECT_EQ(Win32FirstSelectShape(), 1 + 10 + 64);
  EXPECT_EQ(SoapAfterWin32(), 0);
  EXPECT_EQ(SoapBeforeWin32(), 2);
}

TEST(Coexist, TypeWidthsAreWindowsOnes) {
  EXPECT_EQ(sizeof(DWORD), 4u);
  EXPECT_EQ(sizeof(LONG), 4u);
  EXPECT_EQ(sizeof(UINT), 4u);
  EXPECT_EQ(sizeof(WORD), 2u);
  EXPECT_EQ(sizeof(BYTE), 1u);
  EXPECT_EQ(sizeof(WCHAR), sizeof(wchar_t));
  EXPECT_EQ(sizeof(HANDLE), sizeof(void*));
  EXPECT_EQ(MAX_PATH, 260);
  EXPECT_EQ(WAIT_TIMEOUT, 258u);
  EXPECT_EQ(WAIT_FAILED, 0xFFFFFFFFu);
  EXPECT_EQ(INFINITE, 0xFFFFFFFFu);
  EXPECT_EQ(MAKEWORD(1, 1), 0x0101);
  LONG negative = -1;
  EXPECT_LT(negative, 0);  // a LONG holds Windows' 32-bit signed values
  EXPECT_EQ((DWORD)negative, 0xFFFFFFFFu);
}
