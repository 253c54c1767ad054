// The generated binding and the Windows stand-in build together in one
// translation unit in either order (with the runtime's definitions).
#include <gtest/gtest.h>

int Win32BeforeBinding();
int BindingBeforeWin32();

TEST(GeoIncludeOrder, BothOrdersCompileAndAgree) {
  EXPECT_EQ(Win32BeforeBinding(), 38);
  EXPECT_EQ(BindingBeforeWin32(), 41);
}
