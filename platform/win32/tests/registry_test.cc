// Registry calls over the persistent store, with error injection.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

// Checks the registry calls for names, sizes, access rights, deletion and injected faults. Each
// test gets its own temporary directory as the store, named by an environment variable that SetUp
// sets and TearDown clears. Tests make keys through Create, which hands over an open handle that
// the test must close, then open them again to see what the store kept. The fault variable is
// cleared after each test as well, so that no rule reaches the next one.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1); }
  void TearDown() override {
    unsetenv("KORDA_WINPORT_ROOT");
    unsetenv("KORDA_WINPORT_FAULTS");
  }
  // Opens the key if it exists and creates it with its parents if not; disposition tells which
  // happened. A failure is recorded but does not stop the test, and the returned handle may then
  // be null.
  HKEY Create(const char* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    DWORD d = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &key, &d));
    if (disposition) *disposition = d;
    return key;
  }
  korda::test::TempDir root_;
};

TEST_F(RegistryTest, KeysAndValueNamesIgnoreCaseAndPersist) {
  DWORD disposition = 0;
  HKEY key = Create("System\\CurrentControlSet\\Services\\Demo", &disposition);
  EXPECT_EQ(static_cast<DWORD>(REG_CREATED_NEW_KEY), disposition);
  const char text[] = "Demo service";
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text));
  DWORD number = 4711;
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExA(key, "WaitTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4));
  ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));

  // Another handle, another spelling: the same key, opened from the store.
  HKEY again = Create("SYSTEM\\currentcontrolset\\SERVICES\\demo", &disposition);
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  RegCloseKey(again);
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "system\\CurrentControlSet\\Services\\DEMO", 0,
                                         KEY_QUERY_VALUE, &again));
  char buffer[64] = {};
  DWORD type = 0, size = sizeof buffer;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExA(again, "DESCRIPTION", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ(sizeof text, size);  // the terminating zero is part of the value
  EXPECT_STREQ(text, buffer);
  DWORD read = 0;
  // The size is in and out: it still holds the length of the text just read and must be set to the
  // new buffer's capacity.
  size = sizeof read;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExA(again, "waittime", nullptr, &type, reinterpret_cast<LPBYTE>(&read), &size));
  EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
  EXPECT_EQ(4711u, read);
  RegCloseKey(again);
}

TEST_F(RegistryTest, QueryReportsSizesAndShortBuffers) {
  HKEY key = Create("Software\\Sizes");
  const char text[] = "twelve chars";
  RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
  DWORD size = 0, type = 0;
  // A null buffer asks for the size alone and succeeds: 13 here, 12 characters and the zero.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Text", nullptr, &type, nullptr, &size));
  EXPECT_EQ(sizeof text, size);
  DWORD small = 0;
  size = sizeof small;
  // Four bytes cannot hold 13, so the call fails, yet it still reports the size needed for a
  // second try.
  EXPECT_EQ(ERROR_MORE_DATA,
            RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<LPBYTE>(&small), &size));
  EXPECT_EQ(sizeof text, size);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "TEXT"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "Text", nullptr, &type, nullptr, &size));
  RegCloseKey(key);
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreChecked) {
  // The key is made with full access and closed; the two handles below then carry one right each,
  // so a refusal comes from the handle and not from the key.
  RegCloseKey(Create("Software\\Rights"));
  HKEY reader = nullptr, writer = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Rights", 0, KEY_QUERY_VALUE, &reader));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Rights", 0, KEY_SET_VALUE, &writer));
  DWORD v = 1, size = sizeof v;
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegSetValueExA(reader, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4));
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(writer, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4));
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegQueryValueExA(writer, "V", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &size));
  RegCloseKey(reader);
  RegCloseKey(writer);
}

TEST_F(RegistryTest, DeleteKeyNeedsAnEmptyKeyAndStaleHandlesFail) {
  RegCloseKey(Create("Software\\Parent\\Child"));
  HKEY parent = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Parent", 0, KEY_ALL_ACCESS, &parent));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Nothing"));
  // Parent still holds Child, and a key with subkeys is not deleted.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Parent"));
  HKEY child = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(parent, "CHILD", 0, KEY_ALL_ACCESS, &child));
  // The key goes although a handle to it is open. That handle stays valid for closing, but writing
  // through it reports the deletion.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(parent, "child"));
  DWORD v = 1;
  EXPECT_EQ(ERROR_KEY_DELETED,
            RegSetValueExA(child, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(parent, "Child", 0, KEY_READ, &child));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(parent));
  // A closed handle is refused as invalid, unlike the handle of a deleted key above, which gives
  // ERROR_KEY_DELETED.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(parent));
  EXPECT_EQ(ERROR_INVALID_HANDLE,
            RegSetValueExA(parent, "V", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(nullptr));
}

TEST_F(RegistryTest, InjectedFaultsMatchByFunctionAndSubject) {
  RegCloseKey(Create("System\\CurrentControlSet\\Services\\Demo"));
  // A rule reads function@subject=error, with rules parted by semicolons. Without a subject it
  // hits each call of the function. Names match in either case, and a part of the path is enough:
  // services\demo hits the full Demo path, while Eventlog does not. An error of 0 lets the call
  // succeed, here with a delay.
  struct Case {
    const char* rules;
    LONG open_result;  // opening the Demo key
    LONG set_result;   // writing its Description
  } cases[] = {
      {"RegOpenKeyExA=5", ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {"regopenkeyexa@services\\demo=2", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
      {"RegOpenKeyExA@Eventlog=5", ERROR_SUCCESS, ERROR_SUCCESS},
      {"RegSetValueExA@Description=19", ERROR_SUCCESS, 19},
      {"RegSetValueExA@Other=19;RegOpenKeyExA@Other=5", ERROR_SUCCESS, ERROR_SUCCESS},
      {"RegSetValueExA=0,delay=1", ERROR_SUCCESS, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    // The variable changes between rounds within one process, so the next registry call must
    // already follow the new rules.
    setenv("KORDA_WINPORT_FAULTS", c.rules, 1);
    HKEY key = nullptr;
    LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Demo", 0,
                                KEY_SET_VALUE, &key);
    EXPECT_EQ(c.open_result, opened);
    // Without a handle there is nothing to write to, so set_result is not looked at in rows whose
    // open fails.
    if (opened != ERROR_SUCCESS) continue;
    EXPECT_EQ(c.set_result,
              RegSetValueExA(key, "Description", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2));
    RegCloseKey(key);
  }
  // The same rules work from the store's faults file.
  unsetenv("KORDA_WINPORT_FAULTS");
  // The file lies at the top of the store and holds the same kind of rule; its subject matches a
  // middle part of the path created below.
  korda::test::WriteFile(root_.File("faults"), "RegCreateKeyExA@Application=5\n");
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\Eventlog\\Application\\X", 0,
                                                 nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
}

}  // namespace
