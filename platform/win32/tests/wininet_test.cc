// WinINet handles, options and fault rules: what needs no server.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

// Exercises handle checks, option checks, argument checks and injected faults in the WinINet calls
// with no server listening. The fixture opens a session and an HTTP connect handle under it before
// each body, and closes them child first afterwards. The tests mostly pair a refused call with
// GetLastError, which must be read before another call can replace the code. The environment
// variables it sets are process-wide, so teardown removes them to keep one test's fault rules out
// of the next.
class WinInet : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KORDA_WINPORT_ROOT", state_.path().c_str(), 1);
    // A rule inherited from the shell that started the tests could otherwise make the two opens
    // below fail.
    unsetenv("KORDA_WINPORT_FAULTS");
    session_ = InternetOpenA("KordaTest", INTERNET_OPEN_TYPE_PRECONFIG, NULL, NULL, 0);
    ASSERT_NE(session_, nullptr);
    // Making an HTTP connect handle opens no connection, so nothing has to listen on port 8080.
    http_ = InternetConnectA(session_, "127.0.0.1", 8080, NULL, NULL, INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(http_, nullptr);
  }
  void TearDown() override {
    // Also runs when an ASSERT in SetUp failed. A handle may then still be null, which
    // InternetCloseHandle answers with FALSE.
    InternetCloseHandle(http_);
    InternetCloseHandle(session_);
    unsetenv("KORDA_WINPORT_FAULTS");
    unsetenv("KORDA_WINPORT_ROOT");
  }
  korda::test::TempDir state_;
  HINTERNET session_ = nullptr;
  HINTERNET http_ = nullptr;
};

TEST_F(WinInet, NullClosedAndForeignHandlesFailWithoutHarm) {
  HINTERNET closed = InternetOpenA("x", INTERNET_OPEN_TYPE_DIRECT, NULL, NULL, 0);
  ASSERT_TRUE(InternetCloseHandle(closed));
  HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
  // The three cases are no handle, a WinINet handle already closed, and a live handle that belongs
  // to another API.
  for (HINTERNET bad : {(HINTERNET)NULL, closed, (HINTERNET)event}) {
    SCOPED_TRACE(bad == event ? "event" : bad ? "closed" : "null");
    EXPECT_FALSE(InternetCloseHandle(bad));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(InternetConnectA(bad, "127.0.0.1", 21, NULL, NULL, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    DWORD value = 1000;
    EXPECT_FALSE(InternetSetOptionA(bad, INTERNET_OPTION_CONNECT_TIMEOUT, &value, sizeof(value)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  }
  EXPECT_TRUE(SetEvent(event));  // the foreign handle was left alone
  EXPECT_TRUE(CloseHandle(event));
}

// These handles are live, so the error names the type instead of ERROR_INVALID_HANDLE: FTP calls
// need an FTP connect handle, find-next needs a find handle, and connect needs a session as its
// parent.
TEST_F(WinInet, HandlesOfTheWrongKindAreRefused) {
  WIN32_FIND_DATAA found;
  EXPECT_EQ(FtpFindFirstFileA(http_, "*", &found, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_FALSE(FtpGetFileA(http_, "a", "b", FALSE, 0, 0, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_FALSE(FtpDeleteFileA(session_, "a"));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_FALSE(InternetFindNextFileA(http_, &found));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_EQ(InternetConnectA(http_, "127.0.0.1", 21, NULL, NULL, INTERNET_SERVICE_FTP, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
}

TEST_F(WinInet, OptionsTakeTheThreeTimeOutsAsDwords) {
  DWORD value = 2500;
  for (DWORD option :
       {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT}) {
    EXPECT_TRUE(InternetSetOptionA(session_, option, &value, sizeof(value)));
    EXPECT_TRUE(InternetSetOptionW(http_, option, &value, sizeof(value)));
  }
  // Two bytes cannot hold a DWORD. The null buffer below has the right size, 4, yet gets the same
  // length error.
  EXPECT_FALSE(InternetSetOptionA(session_, INTERNET_OPTION_CONNECT_TIMEOUT, &value, 2));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_BAD_OPTION_LENGTH);
  EXPECT_FALSE(InternetSetOptionA(session_, INTERNET_OPTION_CONNECT_TIMEOUT, NULL, 4));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_BAD_OPTION_LENGTH);
  // Handle, buffer and size are all good here, so only the option number can cause the failure.
  EXPECT_FALSE(InternetSetOptionA(session_, 99, &value, sizeof(value)));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INVALID_OPTION);
}

TEST_F(WinInet, OpenAndConnectRefuseWhatIsNotBuilt) {
  EXPECT_EQ(InternetOpenA("x", 3 /* named proxy */, "proxy:8080", NULL, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(InternetOpenA("x", INTERNET_OPEN_TYPE_PRECONFIG, NULL, NULL, 0x10000000 /* async */), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(InternetConnectA(session_, "127.0.0.1", 70, NULL, NULL, 2 /* gopher */, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // An empty name, or one with a space, user part, path or line break, fails when the handle is
  // made, before any request exists.
  for (const char* host : {"", "a b", "user@host", "host/path", "host\r\n"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(InternetConnectA(session_, host, 80, NULL, NULL, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_NAME_NOT_RESOLVED);
  }
  // Port 0 is valid: in WinINet it asks for the default port of the service.
  HINTERNET wide = InternetConnectW(session_, L"localhost", 0, NULL, NULL, INTERNET_SERVICE_HTTP, 0, 0);
  EXPECT_NE(wide, nullptr);
  EXPECT_TRUE(InternetCloseHandle(wide));
}

TEST_F(WinInet, FaultRulesNameTheCallAndItsSubject) {
  setenv("KORDA_WINPORT_FAULTS", "InternetConnectA@127.0.0.1:4321=12029;InternetOpenW@faulty=8", 1);
  EXPECT_EQ(InternetConnectA(session_, "127.0.0.1", 4321, NULL, NULL, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_CANNOT_CONNECT);
  HINTERNET other = InternetConnectA(session_, "127.0.0.1", 4322, NULL, NULL, INTERNET_SERVICE_HTTP, 0, 0);
  EXPECT_NE(other, nullptr);
  InternetCloseHandle(other);
  EXPECT_EQ(InternetOpenW(L"faulty agent", INTERNET_OPEN_TYPE_PRECONFIG, NULL, NULL, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
  HINTERNET fine = InternetOpenA("faulty agent", INTERNET_OPEN_TYPE_PRECONFIG, NULL, NULL, 0);  // A, not W
  EXPECT_NE(fine, nullptr);
  InternetCloseHandle(fine);
}

}  // namespace

namespace {

TEST_F(WinInet, RequestBeforeItsSendHasOnlyItsMethod) {
  EXPECT_EQ(HttpOpenRequestW(http_, L"POST", L"/x", NULL, NULL, NULL, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // A null verb means GET, as the query below shows.
  HINTERNET request = HttpOpenRequestW(http_, NULL, L"/x", NULL, NULL, NULL, INTERNET_FLAG_KEEP_CONNECTION, 0);
  ASSERT_NE(request, nullptr);
  char method[8];
  // Goes in as the buffer size, 8, and comes back as the text length without its terminator, 3.
  DWORD length = sizeof(method);
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_REQUEST_METHOD | HTTP_QUERY_FLAG_REQUEST_HEADERS, method, &length,
                             NULL));
  EXPECT_EQ(std::string(method), "GET");
  EXPECT_EQ(length, 3u);
  DWORD status = 0;
  // Must be reset: the 3 left by the last query is too small for a DWORD.
  length = sizeof(status);
  // Nothing has been sent, so there is no status yet. The handle's kind is right and only its
  // state is wrong, hence a different error from the session handle below.
  EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  char byte;
  DWORD read = 0;
  EXPECT_FALSE(InternetReadFile(request, &byte, 1, &read));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  EXPECT_EQ(HttpOpenRequestW(session_, NULL, L"/x", NULL, NULL, NULL, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_TRUE(InternetCloseHandle(request));
}

}  // namespace
