// korda_mq against a test state folder: what it lists, shows, sends,
// purges and deletes, and its exit statuses.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/tests/mq_test_util.h"
#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using namespace std::chrono_literals;

// Gives each test a state folder of its own with one queue in it. The tool runs as a separate
// program while the tests also make queue calls themselves; both work on the same state, so each
// side can check what the other did.
class KordaMq : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before CreateQueue, so that the queue is made in the temporary folder.
    setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
    ASSERT_EQ(CreateQueue(L".\\private$\\KDR_Requests"), MQ_OK);
  }
  void TearDown() override { unsetenv("KORDA_WINPORT_ROOT"); }
  // Returns the result instead of asserting, so that each caller can check it with ASSERT_EQ in
  // its own place. The cast is needed because the property field takes a non-const pointer.
  static HRESULT CreateQueue(const wchar_t* path) {
    QUEUEPROPID ids[1] = {PROPID_Q_PATHNAME};
    MQPROPVARIANT vars[1];
    vars[0].vt = VT_LPWSTR;
    vars[0].pwszVal = const_cast<LPWSTR>(path);
    MQQUEUEPROPS props = {1, ids, vars, nullptr};
    WCHAR format_name[256];
    DWORD length = 256;
    return MQCreateQueue(nullptr, &props, format_name, &length);
  }
  // The path of the tool comes from the environment variable KORDA_MQ, which must be set for the
  // test run. A run may take 60 seconds at most.
  korda::test::ProcessResult Mq(const std::vector<std::string>& args) {
    return korda::test::RunProgram(getenv("KORDA_MQ"), args, work_.path(), 60s);
  }
  // root_ holds the queues. work_ holds input files and is the tool's working folder, so body
  // files do not mix with the stored state.
  korda::test::TempDir root_, work_;
};

TEST_F(KordaMq, SendsShowsListsPurgesAndDeletes) {
  // 13 characters and the line end make 15 bytes, the size expected further down.
  korda::test::WriteFile(work_.File("order.txt"), "appended line\r\n");
  // The queue was created as KDR_Requests. It is addressed in small letters here and in capitals
  // with a full path below, so the test also shows that case does not matter.
  auto r = Mq({"send", "kdr_requests", "--label", "Logs\\16_12_2026_.log", "--appspecific", "1024", "--body-file",
               work_.File("order.txt")});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The length is given explicitly. The byte 0x01 is a control character, so show must print this
  // body in hex without being asked.
  korda::test::WriteFile(work_.File("binary"), std::string("\x01\x02\xff", 3));
  r = Mq({"send", ".\\private$\\KDR_REQUESTS", "--body-file", work_.File("binary")});
  ASSERT_EQ(r.exit_status, 0) << r.err;

  r = Mq({"list"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("kdr_requests"), std::string::npos) << r.out;
  // The blanks on both sides keep a count such as 12 or 20 from matching.
  EXPECT_NE(r.out.find(" 2 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 18\n"), std::string::npos) << "15 + 3 body bytes: " << r.out;

  r = Mq({"show", "kdr_requests"});
  EXPECT_EQ(r.exit_status, 0);
  // The parts come from both messages: the first has a label and a text body, the second has
  // neither, hence "(none)" and the hex bytes.
  for (const char* part : {"label       Logs\\16_12_2026_.log", "appspecific 1024", "size        15",
                           "appended line", "label       (none)", "01 02 ff", " UTC"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << " in\n" << r.out;
  }
  r = Mq({"show", "kdr_requests", "--max", "1", "--hex"});
  // These bytes spell "appended": --hex turns even a readable body into a dump.
  EXPECT_NE(r.out.find("61 70 70 65 6e 64 65 64"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("01 02 ff"), std::string::npos) << "one message only: " << r.out;

  // What the tool sent is what a service receives.
  WCHAR format_name[256];
  DWORD length = 256;
  ASSERT_EQ(MQPathNameToFormatName(L".\\private$\\kdr_requests", format_name, &length), MQ_OK);
  QUEUEHANDLE h = nullptr;
  ASSERT_EQ(MQOpenQueue(format_name, MQ_PEEK_ACCESS, MQ_DENY_NONE, &h), MQ_OK);
  UCHAR body[64];
  WCHAR label[250];
  MSGPROPID ids[4] = {PROPID_M_BODY, PROPID_M_LABEL_LEN, PROPID_M_LABEL, PROPID_M_APPSPECIFIC};
  MQPROPVARIANT vars[4];
  vars[0].vt = VT_VECTOR | VT_UI1;
  vars[0].caub.cElems = sizeof(body);
  vars[0].caub.pElems = body;
  vars[1].vt = VT_UI4;
  // On input the label length says how many characters the label buffer holds; it has to go along
  // with the label property.
  vars[1].ulVal = 250;
  vars[2].vt = VT_LPWSTR;
  vars[2].pwszVal = label;
  // VT_NULL leaves it to the call to set the type and the value, which is read from ulVal
  // afterwards.
  vars[3].vt = VT_NULL;
  MQMSGPROPS props = {4, ids, vars, nullptr};
  // Peeking leaves the message in place, so the purge below must still count 2.
  ASSERT_EQ(MQReceiveMessage(h, 0, MQ_ACTION_PEEK_CURRENT, &props, nullptr, nullptr, nullptr, nullptr), MQ_OK);
  EXPECT_EQ(std::wstring(label), L"Logs\\16_12_2026_.log");
  EXPECT_EQ(vars[3].ulVal, 1024u);
  EXPECT_EQ(std::string((char*)body, 15), "appended line\r\n");
  MQCloseQueue(h);

  r = Mq({"purge", "kdr_requests"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("purged 2 messages"), std::string::npos) << r.out;
  // The purged queue still exists: show succeeds and prints nothing at all.
  r = Mq({"show", "kdr_requests"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");

  r = Mq({"delete", "kdr_requests"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  r = Mq({"list"});
  EXPECT_EQ(r.out.find("kdr_requests"), std::string::npos) << r.out;
}

TEST_F(KordaMq, ListSkipsAFolderWhoseNameIsNoStoredName) {
  // Each name has a percent sign without a usable character behind it: no hex digits, only one
  // digit, or an encoded zero byte. create_directories returns true only when it made the folder,
  // so the assertion also proves that it is new.
  for (const char* hand_made : {"%zz", "tail%4", "nul%00"})
    ASSERT_TRUE(std::filesystem::create_directories(root_.path() + "/queues/private$/" + hand_made)) << hand_made;
  auto r = Mq({"list"});
  // The odd folders only cause messages on the error output; the real queue is still listed and
  // the status stays 0.
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("kdr_requests"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("'%zz' in the state folder is no stored name: skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'tail%4'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'nul%00'"), std::string::npos) << r.err;
}

TEST_F(KordaMq, ExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // An empty text is found in any output, so a case with "" checks the exit status alone.
    const char* message;  // in the error output
  } cases[] = {
      {{"list"}, 0, ""},
      {{}, 2, "usage"},
      {{"frobnicate", "kdr_requests"}, 2, "usage"},
      {{"show"}, 2, "usage"},
      {{"show", "kdr_requests", "--max", "x"}, 2, "usage"},
      {{"send", "kdr_requests", "--label"}, 2, "usage"},
      {{"purge", "kdr_requests", "extra"}, 2, "usage"},
      {{"send", "missing", "--label", "x"}, 1, "korda_mq: MQPathNameToFormatName missing failed: 0xC00E0003"},
      {{"delete", "missing"}, 1, "korda_mq: MQPathNameToFormatName missing failed: 0xC00E0003"},
      {{"show", "host\\private$\\x"}, 1, "0xC00E0014"},
      {{"send", "kdr_requests", "--body-file", "/nonexistent/file"}, 1, "cannot read"},
  };
  for (const Case& c : cases) {
    // Names the command in a failure message; the check is needed because one case has no
    // arguments.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    auto r = Mq(c.args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A fault on the send itself names the call.
  setenv("KORDA_WINPORT_FAULTS", "MQSendMessage@kdr_requests=0xC00E0027", 1);
  // The fault is set for the send call on this queue only. Opening therefore works, and the
  // message must name MQSendMessage.
  auto r = Mq({"send", "kdr_requests"});
  // Cleared before the checks, since TearDown does not do it and later queue calls would see it
  // too.
  unsetenv("KORDA_WINPORT_FAULTS");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("korda_mq: MQSendMessage kdr_requests failed: 0xC00E0027"), std::string::npos) << r.err;
}

// On a full disk the tool ends with the queue error, not a signal: the
// lock file's counters are allocated before they are mapped.
TEST_F(KordaMq, OnAFullDiskSendAndListFailWithInsufficientResources) {
  korda::test::mq::SmallDisk disk(work_.File("disk"), "1m");
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  setenv("KORDA_WINPORT_ROOT", disk.path().c_str(), 1);
  // The queue is made while there is still room, so the errors below come from using it and not
  // from creating it.
  ASSERT_EQ(CreateQueue(L".\\private$\\KDR_Requests"), MQ_OK);
  disk.Fill();
  std::vector<std::string> env = {"KORDA_WINPORT_ROOT=" + disk.path()};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"send", "KDR_Requests"}, std::vector<std::string>{"list"}}) {
    SCOPED_TRACE(args[0]);
    korda::test::ProcessResult r = korda::test::RunProgram(getenv("KORDA_MQ"), args, work_.path(), 60s, env);
    // Writing to a mapped page that the disk cannot back raises SIGBUS, so a signal here would
    // mean the space was not allocated first.
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("0xC00E0027"), std::string::npos) << r.err;
  }
  disk.Room();
  korda::test::ProcessResult list =
      korda::test::RunProgram(getenv("KORDA_MQ"), {"list"}, work_.path(), 60s, env);
  // With room again the same queue must list normally, so the failed runs have left nothing behind
  // that blocks it.
  EXPECT_EQ(list.exit_status, 0) << list.err;
  // Points the environment back to the fixture's folder before the small disk goes out of scope.
  setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1);
}

}  // namespace
