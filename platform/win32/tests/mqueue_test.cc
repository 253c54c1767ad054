// Message queues against the stand-in: create, open, send, peek and receive
// at the head and at cursors, buffers that are too short, delete, handles,
// the storage's modes and names, damaged records, and fault rules.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mq_test_util.h"
#include "platform/win32/win32.h"
#include "testsupport.h"

namespace {

using korda::test::mq::Create;
using korda::test::mq::FormatName;
using korda::test::mq::Open;
using korda::test::mq::PathName;
using korda::test::mq::Send;
using korda::test::mq::Take;
using korda::test::mq::Taken;

// Both access bits on one handle let a test send and then read back without opening the queue
// twice.
const DWORD kBoth = MQ_SEND_ACCESS | MQ_RECEIVE_ACCESS;

// Names come back sorted because readdir gives no order, and callers compare whole lists or index
// into them. Subfolders are listed along with files, and a folder that can't be opened yields an
// empty list, so a missing folder shows up as a failed size check in the caller.
std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own storage root. gtest builds a new fixture object per test, so root_ is
// made before SetUp runs and destroyed after TearDown, and queue names may repeat between tests
// without clashing.
class Queues : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KORDA_WINPORT_ROOT", root_.path().c_str(), 1); }
  // The environment belongs to the whole process, so a fault rule left behind by a test that
  // stopped at a failed ASSERT would otherwise make calls fail in the tests after it.
  void TearDown() override {
    unsetenv("KORDA_WINPORT_FAULTS");
    unsetenv("KORDA_WINPORT_ROOT");
  }
  // Takes the folder name as stored on disk, which can differ from the queue name: the queue
  // "Modes" lies in the folder "modes".
  std::string QueueFolder(const std::string& file_name) { return root_.path() + "/queues/private$/" + file_name; }
  // A fresh queue opened for sending and receiving.
  QUEUEHANDLE Fresh(const std::string& name) {
    // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failure
    // the helper still returns the handle, possibly null. The create must give MQ_OK, so a name
    // already used in the same test fails here.
    EXPECT_EQ(Create(PathName(name)), MQ_OK);
    QUEUEHANDLE h = Open(PathName(name), kBoth);
    EXPECT_NE(h, nullptr);
    return h;
  }
  korda::test::TempDir root_;
};

TEST_F(Queues, CreateCases) {
  std::wstring format_name;
  EXPECT_EQ(Create(L".\\private$\\kdr_requests", &format_name), MQ_OK);
  EXPECT_FALSE(format_name.empty());
  EXPECT_EQ(Create(L".\\PRIVATE$\\KDR_Requests"), MQ_ERROR_QUEUE_EXISTS) << "names ignore case";

  // In turn: no folder part, no private$, a machine name instead of the dot, an empty machine
  // part, an empty queue name, a separator inside the name, a public queue, and the empty string.
  for (const wchar_t* bad : {L"kdr", L".\\kdr", L"host\\private$\\kdr", L"\\private$\\kdr", L".\\private$\\",
                             L".\\private$\\a\\b", L".\\public$\\kdr", L""}) {
    SCOPED_TRACE(std::wstring(bad).size());
    EXPECT_EQ(Create(bad), MQ_ERROR_ILLEGAL_QUEUE_PATHNAME);
  }

  // A short format-name buffer: the queue is made, the length needed is told.
  std::wstring path = L".\\private$\\short";
  QUEUEPROPID ids[1] = {PROPID_Q_PATHNAME};
  MQPROPVARIANT vars[1];
  vars[0].vt = VT_LPWSTR;
  // The property field is a non-const pointer even for input, hence the cast. The string in path
  // must outlive both create calls that use props.
  vars[0].pwszVal = const_cast<LPWSTR>(path.c_str());
  MQQUEUEPROPS props = {1, ids, vars, nullptr};
  WCHAR small[4];
  DWORD length = 4;
  // This result is an information code, not a refusal: the queue exists afterwards, as the lookup
  // below and the second create both show.
  EXPECT_EQ(MQCreateQueue(nullptr, &props, small, &length), MQ_INFORMATION_FORMATNAME_BUFFER_TOO_SMALL);
  std::wstring full = FormatName(path);
  ASSERT_FALSE(full.empty());
  // The length told counts the terminating null, so a name of n characters needs room for n + 1.
  EXPECT_EQ(length, full.size() + 1);
  EXPECT_EQ(MQCreateQueue(nullptr, &props, small, &length), MQ_ERROR_QUEUE_EXISTS);

  // MQPathNameToFormatName: missing queue, short buffer.
  length = 2048;
  WCHAR buffer[2048];
  EXPECT_EQ(MQPathNameToFormatName(L".\\private$\\missing", buffer, &length), MQ_ERROR_QUEUE_NOT_FOUND);
  // The real buffer still has 2048 elements. It is the count passed in that decides, so 3 is
  // refused and replaced by the length needed.
  length = 3;
  EXPECT_EQ(MQPathNameToFormatName(path.c_str(), buffer, &length), MQ_ERROR_FORMATNAME_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, full.size() + 1);
}

// Creating a queue that already exists must fail without touching what is stored, and a message
// must outlive the handle that sent it.
TEST_F(Queues, AnExistingQueueKeepsItsMessages) {
  QUEUEHANDLE h = Fresh("kept");
  ASSERT_EQ(Send(h, "first"), MQ_OK);
  EXPECT_EQ(MQCloseQueue(h), MQ_OK);
  EXPECT_EQ(Create(PathName("kept")), MQ_ERROR_QUEUE_EXISTS);
  h = Open(PathName("kept"), MQ_RECEIVE_ACCESS);
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE).body, "first");
  MQCloseQueue(h);
}

TEST_F(Queues, OpenCases) {
  ASSERT_EQ(Create(PathName("q")), MQ_OK);
  HRESULT hr;
  EXPECT_EQ(Open(PathName("missing"), MQ_SEND_ACCESS, &hr), nullptr);
  EXPECT_EQ(hr, MQ_ERROR_QUEUE_NOT_FOUND);
  // Starts as null, and both opens below are refused: one for a format name of a kind not
  // accepted, the other for an access of 0, which asks for nothing.
  QUEUEHANDLE h = nullptr;
  EXPECT_EQ(MQOpenQueue(L"PRIVATE=1234", MQ_SEND_ACCESS, MQ_DENY_NONE, &h), MQ_ERROR_ILLEGAL_FORMATNAME);
  EXPECT_EQ(MQOpenQueue(FormatName(PathName("q")).c_str(), 0, MQ_DENY_NONE, &h), MQ_ERROR_INVALID_PARAMETER);

  // Each handle does only what it was opened for.
  QUEUEHANDLE sender = Open(PathName("q"), MQ_SEND_ACCESS);
  QUEUEHANDLE receiver = Open(PathName("q"), MQ_RECEIVE_ACCESS);
  QUEUEHANDLE peeker = Open(PathName("q"), MQ_PEEK_ACCESS);
  ASSERT_TRUE(sender && receiver && peeker);
  EXPECT_EQ(Send(sender, "a"), MQ_OK);
  // The refused "b" must not be stored. The reads that follow still find "a" at the head.
  EXPECT_EQ(Send(receiver, "b"), MQ_ERROR_ACCESS_DENIED);
  EXPECT_EQ(Take(sender, MQ_ACTION_PEEK_CURRENT).hr, MQ_ERROR_ACCESS_DENIED);
  EXPECT_EQ(Take(peeker, MQ_ACTION_RECEIVE).hr, MQ_ERROR_ACCESS_DENIED);
  // Peeking leaves the message in place, so the receiver below gets the same "a".
  EXPECT_EQ(Take(peeker, MQ_ACTION_PEEK_CURRENT).body, "a");
  EXPECT_EQ(Take(receiver, MQ_ACTION_RECEIVE).body, "a");
  for (QUEUEHANDLE x : {sender, receiver, peeker}) EXPECT_EQ(MQCloseQueue(x), MQ_OK);

  // A queue folder open to others is not used.
  ASSERT_EQ(chmod(QueueFolder("q").c_str(), 0755), 0);
  EXPECT_EQ(Open(PathName("q"), MQ_SEND_ACCESS, &hr), nullptr);
  EXPECT_EQ(hr, MQ_ERROR_ACCESS_DENIED);
}

// Tests both limits from each side: a label of 249 characters fits and 250 does not, a body of 4 *
// 1024 * 1024 bytes fits and one byte more does not.
TEST_F(Queues, SendLimitsOfLabelAndBody) {
  QUEUEHANDLE h = Fresh("limits");
  std::wstring label249(249, L'L'), label250(250, L'L');
  EXPECT_EQ(Send(h, "x", label249.c_str()), MQ_OK);
  EXPECT_EQ(Send(h, "x", label250.c_str()), MQ_ERROR_LABEL_TOO_LONG);
  std::string body(4 * 1024 * 1024, 'b');
  EXPECT_EQ(Send(h, body, L"big"), MQ_OK);
  EXPECT_EQ(Send(h, body + "b", L"bigger"), MQ_ERROR_INSUFFICIENT_RESOURCES);

  Taken t = Take(h, MQ_ACTION_RECEIVE);
  EXPECT_EQ(t.hr, MQ_OK);
  EXPECT_EQ(t.label, label249);
  // The 249 characters plus the terminating null give 250.
  EXPECT_EQ(t.label_len, 250u);
  // The body buffer is sized to the message, since a shorter one would end in
  // MQ_ERROR_BUFFER_OVERFLOW and leave the message in the queue.
  t = Take(h, MQ_ACTION_RECEIVE, nullptr, (ULONG)body.size());
  EXPECT_EQ(t.hr, MQ_OK);
  EXPECT_EQ(t.body, body);
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE).hr, MQ_ERROR_IO_TIMEOUT) << "the refused sends stored nothing";
  MQCloseQueue(h);
}

// The same cases at the head and at a cursor: empty queue, short body and
// label buffers (the message stays, the sizes are told), label lengths.
TEST_F(Queues, PeekAndReceiveCasesAtTheHeadAndAtACursor) {
  for (bool with_cursor : {false, true}) {
    SCOPED_TRACE(with_cursor ? "at a cursor" : "at the head");
    std::string name = with_cursor ? "cursor" : "head";
    QUEUEHANDLE h = Fresh(name);
    // Stays null in the first round, and a null cursor makes the calls below work on the head of
    // the queue.
    HANDLE cursor = nullptr;
    if (with_cursor) {
      ASSERT_EQ(MQCreateCursor(h, &cursor), MQ_OK);
    }

    EXPECT_EQ(Take(h, MQ_ACTION_PEEK_CURRENT, cursor).hr, MQ_ERROR_IO_TIMEOUT);
    EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE, cursor).hr, MQ_ERROR_IO_TIMEOUT);

    std::string body(100, 'x');
    ASSERT_EQ(Send(h, body, L"RAD", 7, true), MQ_OK);
    ASSERT_EQ(Send(h, "no label", nullptr), MQ_OK);
    ASSERT_EQ(Send(h, "long label", L"Logs\\16_12_2026_.log"), MQ_OK);

    // Receive is tried as well as peek because a receive that fails on a short buffer must not
    // consume the message or move the cursor. Each round would otherwise meet the next message,
    // whose sizes differ.
    for (DWORD action : {MQ_ACTION_PEEK_CURRENT, MQ_ACTION_RECEIVE}) {
      SCOPED_TRACE(action == MQ_ACTION_RECEIVE ? "receive" : "peek");
      // One byte short: the body has 100 bytes and the buffer 99.
      Taken t = Take(h, action, cursor, 99);
      EXPECT_EQ(t.hr, MQ_ERROR_BUFFER_OVERFLOW);
      EXPECT_EQ(t.body_size, 100u) << "the real size is told";
      // The body fits this time, so the label decides: "RAD" needs 3 characters plus the null, and
      // the buffer holds 3.
      t = Take(h, action, cursor, 8192, 3);
      EXPECT_EQ(t.hr, MQ_ERROR_LABEL_BUFFER_TOO_SMALL);
      EXPECT_EQ(t.label_len, 4u);
    }
    Taken t = Take(h, MQ_ACTION_PEEK_CURRENT, cursor, 100, 4);
    EXPECT_EQ(t.hr, MQ_OK) << "buffers of exactly the size fit";
    EXPECT_EQ(t.body, body);
    EXPECT_EQ(t.label, L"RAD");
    EXPECT_EQ(t.label_len, 4u);
    EXPECT_EQ(t.app, 7u);
    EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE, cursor).body, body);

    t = Take(h, MQ_ACTION_RECEIVE, cursor);
    EXPECT_EQ(t.hr, MQ_OK);
    EXPECT_EQ(t.body, "no label");
    EXPECT_EQ(t.label_len, 0u) << "0: sent without a label";

    // The length keeps its in/out meaning: left at 4 from a short label,
    // a longer one does not fit.
    std::vector<WCHAR> label(64);
    UCHAR buffer[64];
    MSGPROPID ids[3] = {PROPID_M_BODY, PROPID_M_LABEL_LEN, PROPID_M_LABEL};
    MQPROPVARIANT vars[3];
    vars[0].vt = VT_VECTOR | VT_UI1;
    vars[0].caub.cElems = sizeof(buffer);
    vars[0].caub.pElems = buffer;
    vars[1].vt = VT_UI4;
    // The array has room for 64 characters, but this value says 4, and the call must go by the
    // value.
    vars[1].ulVal = 4;
    vars[2].vt = VT_LPWSTR;
    vars[2].pwszVal = label.data();
    MQMSGPROPS props = {3, ids, vars, nullptr};
    EXPECT_EQ(MQReceiveMessage(h, 0, MQ_ACTION_PEEK_CURRENT, &props, nullptr, nullptr, cursor, nullptr),
              MQ_ERROR_LABEL_BUFFER_TOO_SMALL);
    // The label has 20 characters, so 21 with the null. The failed peek wrote that into the same
    // field, which is why the receive below succeeds with props unchanged.
    EXPECT_EQ(vars[1].ulVal, 21u);
    EXPECT_EQ(MQReceiveMessage(h, 0, MQ_ACTION_RECEIVE, &props, nullptr, nullptr, cursor, nullptr), MQ_OK);
    EXPECT_EQ(std::wstring(label.data()), L"Logs\\16_12_2026_.log");
    EXPECT_EQ(Take(h, MQ_ACTION_PEEK_CURRENT, cursor).hr, MQ_ERROR_IO_TIMEOUT);

    if (cursor) {
      EXPECT_EQ(MQCloseCursor(cursor), MQ_OK);
    }
    EXPECT_EQ(MQCloseQueue(h), MQ_OK);
  }
}

// Follows one cursor through the queue. Peeks leave it where it is, a receive moves it to the next
// message, and a message taken from under it by another handle is reported instead of skipped.
TEST_F(Queues, CursorsMoveOnSeeLaterMessagesAndNoticeOtherReceivers) {
  QUEUEHANDLE h = Fresh("orders");
  HANDLE cursor = nullptr;
  ASSERT_EQ(MQCreateCursor(h, &cursor), MQ_OK);
  for (const char* body : {"1", "2", "3"}) ASSERT_EQ(Send(h, body), MQ_OK);

  EXPECT_EQ(Take(h, MQ_ACTION_PEEK_CURRENT, cursor).body, "1") << "a new cursor stands on the first message";
  EXPECT_EQ(Take(h, MQ_ACTION_PEEK_CURRENT, cursor).body, "1");
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE, cursor).body, "1");
  EXPECT_EQ(Take(h, MQ_ACTION_PEEK_CURRENT, cursor).body, "2") << "a receive moves the cursor on";

  // Another handle takes the message under the cursor.
  QUEUEHANDLE other = Open(PathName("orders"), MQ_RECEIVE_ACCESS);
  // "1" is already gone, so a receive at the head takes "2", exactly where the cursor of h stands.
  EXPECT_EQ(Take(other, MQ_ACTION_RECEIVE).body, "2");
  EXPECT_EQ(Take(h, MQ_ACTION_PEEK_CURRENT, cursor).hr, MQ_ERROR_MESSAGE_ALREADY_RECEIVED);
  // The peek before this did not move the cursor on to "3". It stays on the lost message, and the
  // test goes on with a new cursor.
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE, cursor).hr, MQ_ERROR_MESSAGE_ALREADY_RECEIVED);
  EXPECT_EQ(MQCloseCursor(cursor), MQ_OK);

  ASSERT_EQ(MQCreateCursor(h, &cursor), MQ_OK);
  // A new cursor starts at the first message still stored, which is now "3".
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE, cursor).body, "3");
  EXPECT_EQ(Take(h, MQ_ACTION_PEEK_CURRENT, cursor).hr, MQ_ERROR_IO_TIMEOUT);
  // At the end, the cursor sees what arrives later, also from another handle.
  ASSERT_EQ(Send(h, "4"), MQ_OK);
  QUEUEHANDLE sender = Open(PathName("orders"), MQ_SEND_ACCESS);
  ASSERT_EQ(Send(sender, "5"), MQ_OK);
  EXPECT_EQ(Take(h, MQ_ACTION_PEEK_CURRENT, cursor).body, "4");
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE, cursor).body, "4");
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE, cursor).body, "5");
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE, cursor).hr, MQ_ERROR_IO_TIMEOUT);
  for (QUEUEHANDLE x : {other, sender, h}) MQCloseQueue(x);
}

TEST_F(Queues, WaitingReceivesTimeOutOrGetTheNextMessage) {
  QUEUEHANDLE h = Fresh("waiting");
  // The last argument is the wait in milliseconds. With nothing sent, the call ends after about 30
  // with the same code that an empty queue gives without waiting.
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE, nullptr, 8192, 250, 30).hr, MQ_ERROR_IO_TIMEOUT);
  QUEUEHANDLE sender = Open(PathName("waiting"), MQ_SEND_ACCESS);
  // Sends through its own handle while the main thread waits without limit. The pause makes it
  // likely that the receive is already waiting, but the expected body is the same if the send
  // comes first.
  std::thread later([&] {
    Sleep(50);
    Send(sender, "late");
  });
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE, nullptr, 8192, 250, INFINITE).body, "late");
  // The thread uses sender, so it has to end before that handle is closed.
  later.join();
  MQCloseQueue(sender);
  MQCloseQueue(h);
}

// Deleting works while handles are open. Those handles then report MQ_ERROR_QUEUE_DELETED, while
// lookups by name report MQ_ERROR_QUEUE_NOT_FOUND.
TEST_F(Queues, DeleteWithOpenHandles) {
  QUEUEHANDLE h = Fresh("gone");
  HANDLE cursor = nullptr;
  ASSERT_EQ(MQCreateCursor(h, &cursor), MQ_OK);
  ASSERT_EQ(Send(h, "lost"), MQ_OK);
  QUEUEHANDLE other = Open(PathName("gone"), MQ_RECEIVE_ACCESS);
  std::wstring format_name = FormatName(PathName("gone"));
  EXPECT_EQ(MQDeleteQueue(format_name.c_str()), MQ_OK);
  EXPECT_EQ(MQDeleteQueue(format_name.c_str()), MQ_ERROR_QUEUE_NOT_FOUND);
  EXPECT_EQ(Send(h, "more"), MQ_ERROR_QUEUE_DELETED);
  EXPECT_EQ(Take(other, MQ_ACTION_PEEK_CURRENT).hr, MQ_ERROR_QUEUE_DELETED);
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE, cursor).hr, MQ_ERROR_QUEUE_DELETED);
  HRESULT hr;
  EXPECT_EQ(Open(PathName("gone"), MQ_SEND_ACCESS, &hr), nullptr);
  EXPECT_EQ(hr, MQ_ERROR_QUEUE_NOT_FOUND);

  // The name is free again: a new, empty queue; old handles stay dead.
  QUEUEHANDLE fresh = Fresh("gone");
  EXPECT_EQ(Take(fresh, MQ_ACTION_PEEK_CURRENT).hr, MQ_ERROR_IO_TIMEOUT);
  // The old handle is tied to the deleted queue and not to its name. If it went by name, this send
  // would land in the new queue.
  EXPECT_EQ(Send(h, "more"), MQ_ERROR_QUEUE_DELETED);
  // Handles of a deleted queue still have to be closed, and closing them succeeds.
  for (QUEUEHANDLE x : {h, other, fresh}) EXPECT_EQ(MQCloseQueue(x), MQ_OK);
}

TEST_F(Queues, StaleNullAndWrongHandles) {
  QUEUEHANDLE h = Fresh("handles");
  HANDLE cursor = nullptr;
  ASSERT_EQ(MQCreateCursor(h, &cursor), MQ_OK);
  ASSERT_EQ(Send(h, "x"), MQ_OK);
  EXPECT_EQ(MQCloseQueue(cursor), MQ_ERROR_INVALID_HANDLE) << "a cursor is no queue";
  EXPECT_EQ(MQCloseCursor(h), MQ_ERROR_INVALID_HANDLE) << "a queue is no cursor";
  // Opened before h is closed, so the queue can still be read at the end of the test.
  QUEUEHANDLE other = Open(PathName("handles"), kBoth);
  EXPECT_EQ(Take(other, MQ_ACTION_PEEK_CURRENT, cursor).hr, MQ_ERROR_INVALID_HANDLE) << "another queue's cursor";

  EXPECT_EQ(MQCloseQueue(h), MQ_OK);
  // Closing the queue made its cursor stale.
  EXPECT_EQ(MQCloseCursor(cursor), MQ_ERROR_INVALID_HANDLE);
  // A live handle of another kind: it is valid for CreateEventA's own family of calls but must be
  // refused by the queue calls.
  HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
  for (QUEUEHANDLE bad : {h, (QUEUEHANDLE) nullptr, (QUEUEHANDLE)INVALID_HANDLE_VALUE, (QUEUEHANDLE)event}) {
    EXPECT_EQ(Send(bad, "x"), MQ_ERROR_INVALID_HANDLE);
    EXPECT_EQ(Take(bad, MQ_ACTION_PEEK_CURRENT).hr, MQ_ERROR_INVALID_HANDLE);
    EXPECT_EQ(MQCreateCursor(bad, &cursor), MQ_ERROR_INVALID_HANDLE);
    EXPECT_EQ(MQCloseQueue(bad), MQ_ERROR_INVALID_HANDLE);
  }
  CloseHandle(event);
  // The message sent through h survives the closing of h.
  EXPECT_EQ(Take(other, MQ_ACTION_RECEIVE).body, "x");
  MQCloseQueue(other);
}

TEST_F(Queues, StorageIsTheOwnersOnlyWhateverTheUmask) {
  // With a umask of 0 nothing is masked out, so the modes checked below must come from the code
  // that creates the folders and files. The umask holds for the whole process and is put back once
  // the storage is written.
  mode_t old = umask(0);
  QUEUEHANDLE h = Fresh("Modes");
  ASSERT_EQ(Send(h, "secret"), MQ_OK);
  umask(old);
  MQCloseQueue(h);
  struct stat st;
  for (std::string folder : {root_.path() + "/queues", root_.path() + "/queues/private$", QueueFolder("modes")}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  std::vector<std::string> files = ListFiles(QueueFolder("modes"));
  EXPECT_GE(files.size(), 3u);  // lock, queue, one message
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ASSERT_EQ(stat((QueueFolder("modes") + "/" + file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(Queues, NamesCannotLeaveTheQueuesFolder) {
  // Names that would change the path if used as they stand: from queues/private$, "../../escape"
  // would end up directly under the root, and "a/b" would make a nested folder.
  for (const char* name : {"..", ".", "../../escape", "a/b", "%2e%2e", "tab\there"}) {
    SCOPED_TRACE(name);
    QUEUEHANDLE h = Fresh(name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Send(h, name), MQ_OK);
    EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE).body, name);
    MQCloseQueue(h);
  }
  // Everything lies in queues/private$, one folder per name.
  std::vector<std::string> top = ListFiles(root_.path());
  EXPECT_EQ(top, (std::vector<std::string>{"queues"}));
  EXPECT_EQ(ListFiles(root_.path() + "/queues"), (std::vector<std::string>{"private$"}));
  // Six names, six folders. In particular ".." and "%2e%2e" must not end up in the same one.
  EXPECT_EQ(ListFiles(root_.path() + "/queues/private$").size(), 6u);
}

// A record whose body or header fails its checksum is set aside, never
// deleted, and blocks none of the records after it, for this handle and
// for a fresh one.
TEST_F(Queues, ADamagedMessageIsMovedAsideAndTheNextOneRead) {
  QUEUEHANDLE h = Fresh("damaged");
  for (const char* body : {"first-body", "second-body", "third-body"}) ASSERT_EQ(Send(h, body), MQ_OK);
  std::vector<std::string> segments;
  for (const std::string& f : ListFiles(QueueFolder("damaged")))
    if (f[0] == 'j') segments.push_back(f);
  // The three messages share one file whose name starts with j, so damage to one record lies right
  // beside the others.
  ASSERT_EQ(segments.size(), 1u);
  std::string segment = QueueFolder("damaged") + "/" + segments[0];
  std::string journal = korda::test::ReadFile(segment);
  size_t first = journal.find("first-body"), second = journal.find("second-body");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  // Offset 3 is the "s" of "first", and flipping 0x20 turns it into "S". The length stays the
  // same, so this record is damaged in its body alone.
  journal[first + 3] ^= 0x20;  // one flipped bit in the first body
  // The second record's length, 32 + 40 + 3 label characters before its body.
  journal[second - 32 - 40 - 12 + 4] ^= 0x01;
  korda::test::WriteFile(segment, journal);

  EXPECT_EQ(Take(h, MQ_ACTION_PEEK_CURRENT).body, "third-body");
  EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE).body, "third-body");
  std::vector<std::string> aside = ListFiles(QueueFolder("damaged") + "/damaged");
  ASSERT_EQ(aside.size(), 2u) << "kept, not deleted";
  // The record with the damaged header is kept under the segment's name plus the offset where it
  // starts, the same 84 bytes before its body. The one with the damaged body is kept under a
  // message name. Sorting puts j before m, which fixes the two indexes.
  EXPECT_EQ(aside[0], "j00000000000000000001." + std::to_string(second - 32 - 40 - 12));
  EXPECT_EQ(aside[1], "m00000000000000000001");
  std::string kept = korda::test::ReadFile(QueueFolder("damaged") + "/damaged/" + aside[1]);
  EXPECT_NE(kept.find("firSt-body"), std::string::npos) << "the record as found";

  ASSERT_EQ(Send(h, "after"), MQ_OK);
  QUEUEHANDLE fresh = Open(PathName("damaged"), MQ_RECEIVE_ACCESS);
  // The damaged records are no obstacle for a handle opened later, and "third-body" was already
  // received, so "after" comes first.
  EXPECT_EQ(Take(fresh, MQ_ACTION_RECEIVE).body, "after");
  EXPECT_EQ(Take(fresh, MQ_ACTION_PEEK_CURRENT).hr, MQ_ERROR_IO_TIMEOUT);
  MQCloseQueue(fresh);
  MQCloseQueue(h);
}

TEST_F(Queues, FaultRulesFailEachCallWithTheChosenCode) {
  // The queue is created and opened before a rule is set, so the calls on h start from a valid
  // handle and the rule alone makes them fail.
  ASSERT_EQ(Create(PathName("kdr_requests")), MQ_OK);
  QUEUEHANDLE h = Open(PathName("kdr_requests"), kBoth);
  HANDLE cursor = nullptr;
  // Pairs a rule with the call it should hit. A rule names the function, the queue after the @,
  // and the code to return.
  struct Case {
    const char* rule;
    std::function<HRESULT()> call;
  } cases[] = {
      {"MQCreateQueue@kdr_other=0xC00E0027", [] { return Create(PathName("kdr_other")); }},
      {"MQPathNameToFormatName@kdr_requests=0xC00E0027",
       [] {
         WCHAR b[64];
         DWORD n = 64;
         return MQPathNameToFormatName(PathName("kdr_requests").c_str(), b, &n);
       }},
      {"MQOpenQueue@kdr_requests=0xC00E0027",
       [] {
         QUEUEHANDLE x = nullptr;
         return MQOpenQueue(L"DIRECT=OS:.\\private$\\kdr_requests", MQ_SEND_ACCESS, MQ_DENY_NONE, &x);
       }},
      {"MQSendMessage@kdr_requests=0xC00E0027", [&] { return Send(h, "x"); }},
      {"MQReceiveMessage@kdr_requests=0xC00E0027", [&] { return Take(h, MQ_ACTION_PEEK_CURRENT).hr; }},
      {"MQCreateCursor@kdr_requests=0xC00E0027", [&] { return MQCreateCursor(h, &cursor); }},
      {"MQDeleteQueue@kdr_requests=0xC00E0027",
       [] { return MQDeleteQueue(L"DIRECT=OS:.\\private$\\kdr_requests"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Replaces the previous rule. Changing the variable between calls is enough, with no need to
    // reopen the queue.
    setenv("KORDA_WINPORT_FAULTS", c.rule, 1);
    EXPECT_EQ(c.call(), (HRESULT)0xC00E0027);
  }
  unsetenv("KORDA_WINPORT_FAULTS");
  // A timeout also shows that the failed delete left the queue alone, since a deleted queue would
  // give MQ_ERROR_QUEUE_DELETED here.
  EXPECT_EQ(Take(h, MQ_ACTION_PEEK_CURRENT).hr, MQ_ERROR_IO_TIMEOUT) << "the failed send stored nothing";

  // count=1 fails exactly one send of several.
  setenv("KORDA_WINPORT_FAULTS", "MQSendMessage@kdr_requests=0xC00E0027,count=1", 1);
  std::vector<HRESULT> results;
  // The bodies are "0" to "3". The first send uses up the count and fails, so "0" is never stored
  // and the receives below begin with "1".
  for (int i = 0; i < 4; ++i) results.push_back(Send(h, std::to_string(i)));
  EXPECT_EQ(results, (std::vector<HRESULT>{(HRESULT)0xC00E0027, MQ_OK, MQ_OK, MQ_OK}));
  unsetenv("KORDA_WINPORT_FAULTS");
  for (const char* body : {"1", "2", "3"}) EXPECT_EQ(Take(h, MQ_ACTION_RECEIVE).body, body);
  MQCloseQueue(h);
}

}  // namespace
