// KDRadiation's queue pieces against the layer's queues: queue creation and
// the two file-append passes, with orders sent by another process (the
// queue tool) into a state folder of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/service_hooks.h"
#include "platform/win32/win32.h"
#include "services/common/helpers.h"
#include "services/KDRadiation/radiation_file_writers.h"
#include "services/KDRadiation/radiation_queue.h"
#include "services/common/shared_hooks.h"
#include "tests/support/testsupport.h"

// The frame's event source, which the passes report dropped orders to.
const char* GetEventSourceName() { return "KDRadiationTest"; }

namespace {

std::string printed;
int level = 0;

class QueueTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    old_cwd_ = here;
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    printed.clear();
    level = 0;
    SharedHooks hooks;
    hooks.debug_level = [] { return level; };
    hooks.print_line = [](const char* tag, const char* text) { printed += std::string(tag) + text; };
    SetSharedHooks(hooks);
  }
  void TearDown() override {
    SetSharedHooks(SharedHooks());
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    unsetenv("KORDA_WINPORT_FAULTS");
    unsetenv("KORDA_WINPORT_ROOT");
  }

  // Creates the queue NAME and returns its format name.
  std::wstring Create(const std::string& name) {
    std::wstring path = L".\\private$\\" + std::wstring(name.begin(), name.end());
    wchar_t format_name[2048] = {};
    DWORD length = 2048;
    HRESULT result = CreateQueue(path.c_str(), nullptr, format_name, &length);
    EXPECT_TRUE(result == 0 || result == MQ_ERROR_QUEUE_EXISTS) << std::hex << result;
    return format_name;
  }

  // Sends one order from another process, as the services' senders do.
  void Send(const std::string& queue, const std::string& label, const std::string& body) {
    static int n = 0;
    std::string body_file = root_.File("body" + std::to_string(n++));
    korda::test::WriteFile(body_file, body);
    const char* tool = std::getenv("KORDA_MQ");
    ASSERT_NE(tool, nullptr);
    korda::test::ProcessResult sent = korda::test::RunProgram(
        tool, {"send", queue, "--label", label, "--body-file", body_file}, work_.path(), std::chrono::seconds(60),
        {"KORDA_WINPORT_ROOT=" + root_.path()});
    ASSERT_EQ(sent.exit_status, 0) << sent.err;
  }

  std::string File(const std::string& name) { return korda::test::ReadFile(work_.File(name)); }

  korda::test::TempDir root_;
  korda::test::TempDir work_;
  std::string old_cwd_;
};

TEST_F(QueueTest, CreateQueue) {
  std::wstring path = L".\\private$\\kdr_create";
  wchar_t format_name[2048] = {};
  DWORD length = 2048;
  ASSERT_EQ(CreateQueue(path.c_str(), nullptr, format_name, &length), 0);
  std::wstring expected = L"DIRECT=OS:" + path;
  EXPECT_EQ(std::wstring(format_name), expected);
  EXPECT_EQ(length, expected.size() + 1);  // with the terminating zero

  wchar_t again[2048] = {};
  length = 2048;
  EXPECT_EQ(CreateQueue(path.c_str(), nullptr, again, &length), MQ_ERROR_QUEUE_EXISTS);
  EXPECT_EQ(std::wstring(again), expected);

  // Created, but the caller's buffer cannot take the format name.
  wchar_t short_buffer[8] = {};
  length = 8;
  EXPECT_EQ(CreateQueue(L".\\private$\\kdr_short", nullptr, short_buffer, &length), 0);
  EXPECT_EQ(printed, "The queue was created, but its format name cannot be returned.\n");
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(short_buffer[0], L'\0');

  EXPECT_EQ(CreateQueue(nullptr, nullptr, format_name, &length), MQ_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateQueue(path.c_str(), nullptr, nullptr, &length), MQ_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateQueue(path.c_str(), nullptr, format_name, nullptr), MQ_ERROR_INVALID_PARAMETER);

  setenv("KORDA_WINPORT_FAULTS", "MQCreateQueue@kdr_refused=0xC00E0027", 1);
  length = 2048;
  EXPECT_EQ(CreateQueue(L".\\private$\\kdr_refused", nullptr, format_name, &length),
            static_cast<HRESULT>(MQ_ERROR_INSUFFICIENT_RESOURCES));
}

TEST_F(QueueTest, OrdersAreAppendedInQueueOrder) {
  std::wstring queue = Create("kdr_logs");
  Send("kdr_logs", "a.txt", "first ");
  Send("kdr_logs", "b.txt", "other");
  Send("kdr_logs", "a.txt", "second");
  std::string big(20 * 1024, 'z');
  big.back() = '!';
  Send("kdr_logs", "big.txt", big);
  std::string exact(8192, 'e');  // fills the buffer: no zero byte behind it
  Send("kdr_logs", "exact.txt", exact);
  Send("kdr_logs", "cut.txt", std::string("up to\0not this", 14));
  EXPECT_EQ(WriteStatusToFile(queue.c_str()), 0);
  EXPECT_EQ(File("a.txt"), "first second");
  EXPECT_EQ(File("b.txt"), "other");
  EXPECT_EQ(File("big.txt"), big);
  EXPECT_EQ(File("exact.txt"), exact);
  EXPECT_EQ(File("cut.txt"), "up to");
  // Everything was taken off.
  EXPECT_EQ(WriteStatusToFile(queue.c_str()), static_cast<HRESULT>(MQ_ERROR_IO_TIMEOUT));
  EXPECT_EQ(printed, "");
}

TEST_F(QueueTest, AnUnwritableOrderIsTakenOffAtTheTenthPass) {
  std::wstring queue = Create("kdr_url");
  Send("kdr_url", "missing\\u.txt", "lost?");
  Send("kdr_url", "u.txt", "behind");
  for (int pass = 1; pass < 10; ++pass) {
    EXPECT_EQ(WriteURLToFile(queue.c_str()), 0);
    EXPECT_FALSE(FileExists(work_.File("u.txt").c_str())) << pass;  // it waits behind the head
  }
  EXPECT_EQ(printed, "");  // debug level 0
  EXPECT_EQ(WriteURLToFile(queue.c_str()), 0);
  EXPECT_NE(printed.find("'missing\\u.txt' (5 bytes) taken off the queue"), std::string::npos) << printed;
  EXPECT_EQ(File("u.txt"), "behind");
  EXPECT_EQ(WriteURLToFile(queue.c_str()), static_cast<HRESULT>(MQ_ERROR_IO_TIMEOUT));

  // At a debug level above 0 every failed pass says so.
  level = 1;
  printed.clear();
  Send("kdr_url", "missing\\v.txt", "x");
  EXPECT_EQ(WriteURLToFile(queue.c_str()), 0);
  EXPECT_EQ(printed, "File 'missing\\v.txt' is not opened! [3][4]\r\nURL is not write\r\n");
}

TEST_F(QueueTest, StatusWriterPrintsNoLineForAnOrderNotWritten) {
  std::wstring queue = Create("kdr_status");
  level = 1;
  Send("kdr_status", "missing\\s.txt", "x");
  EXPECT_EQ(WriteStatusToFile(queue.c_str()), 0);
  EXPECT_EQ(printed, "File 'missing\\s.txt' is not opened! [3][4]\r\n");
}

TEST_F(QueueTest, UnusableOrdersAreTakenOffAtOnce) {
  std::wstring queue = Create("kdr_bad");
  Send("kdr_bad", "bad\x01name.txt", "x");
  Send("kdr_bad", "empty.txt", "");
  Send("kdr_bad", "", "no label");
  Send("kdr_bad", "good.txt", "kept");
  EXPECT_EQ(WriteStatusToFile(queue.c_str()), 0);
  EXPECT_EQ(File("good.txt"), "kept");
  EXPECT_FALSE(FileExists(work_.File("empty.txt").c_str()));
  EXPECT_NE(printed.find("'bad?name.txt' (1 bytes) taken off the queue: its label is not a file path"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("'empty.txt' (0 bytes) taken off the queue: its body is empty"), std::string::npos);
  EXPECT_NE(printed.find("'' (8 bytes) taken off the queue: its label is not a file path"), std::string::npos);
  EXPECT_EQ(WriteStatusToFile(queue.c_str()), static_cast<HRESULT>(MQ_ERROR_IO_TIMEOUT));
}

TEST_F(QueueTest, FailedWriteKeepsTheOrder) {
  std::wstring queue = Create("kdr_full");
  Send("kdr_full", "full.txt", "once");
  setenv("KORDA_WINPORT_FAULTS", "WriteFile@full.txt=112,count=1", 1);
  EXPECT_EQ(WriteStatusToFile(queue.c_str()), 0);
  EXPECT_EQ(File("full.txt"), "");  // opened (and so created), not written
  EXPECT_EQ(WriteStatusToFile(queue.c_str()), 0);
  EXPECT_EQ(File("full.txt"), "once");
}

TEST_F(QueueTest, PassResults) {
  EXPECT_EQ(WriteURLToFile(nullptr), static_cast<HRESULT>(MQ_ERROR_INVALID_PARAMETER));
  std::wstring queue = Create("kdr_empty");
  EXPECT_EQ(WriteURLToFile(queue.c_str()), static_cast<HRESULT>(MQ_ERROR_IO_TIMEOUT));
  EXPECT_TRUE(FAILED(WriteURLToFile(L"DIRECT=OS:.\\private$\\kdr_never_made")));
}

}  // namespace
