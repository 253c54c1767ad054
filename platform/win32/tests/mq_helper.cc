// A second (third ...) process on the same queues, for the cross-process
// queue tests. The state folder comes from KORDA_WINPORT_ROOT.
//
//   mq_helper send NAME TAG COUNT ACKFILE [BYTES]
//                                          sends "TAG:i" for i < COUNT (padded
//                                          to BYTES); after each send that
//                                          returned success appends "i" to
//                                          ACKFILE
//   mq_helper receive NAME DONEFILE        receives at the head and prints
//                                          each body; ends when the queue is
//                                          empty and DONEFILE exists
//   mq_helper peek-hold NAME READYFILE     peeks the head, creates READYFILE
//                                          and waits to be killed
//   mq_helper receive-ack NAME ACKFILE     receives at the head for ever;
//                                          after each receive that returned
//                                          success appends the body to ACKFILE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "mq_test_util.h"
#include "platform/win32/win32.h"

namespace {

using korda::test::mq::PathName;

bool Exists(const char* path) { return access(path, F_OK) == 0; }

int SendAll(const char* name, const char* tag, int count, const char* ack_file, size_t bytes) {
  QUEUEHANDLE h = korda::test::mq::Open(PathName(name), MQ_SEND_ACCESS);
  if (h == nullptr) return 1;
  int ack = open(ack_file, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (ack < 0) return 1;
  std::wstring label(tag, tag + strlen(tag));
  for (int i = 0; i < count; ++i) {
    std::string body = std::string(tag) + ":" + std::to_string(i);
    if (body.size() < bytes) body.resize(bytes, ' ');
    HRESULT hr = korda::test::mq::Send(h, body, label.c_str());
    if (hr != MQ_OK) {
      fprintf(stderr, "mq_helper: send %d failed: 0x%08X\n", i, (unsigned)hr);
      return 1;
    }
    std::string line = std::to_string(i) + "\n";
    if (write(ack, line.data(), line.size()) != (ssize_t)line.size()) return 1;
  }
  return MQCloseQueue(h) == MQ_OK ? 0 : 1;
}

int ReceiveAll(const char* name, const char* done_file) {
  QUEUEHANDLE h = korda::test::mq::Open(PathName(name), MQ_RECEIVE_ACCESS);
  if (h == nullptr) return 1;
  for (;;) {
    bool done = Exists(done_file);  // looked at before the queue, so nothing sent earlier is missed
    korda::test::mq::Taken t = korda::test::mq::Take(h, MQ_ACTION_RECEIVE);
    if (t.hr == MQ_OK) {
      printf("%s\n", t.body.c_str());
      continue;
    }
    if (t.hr != MQ_ERROR_IO_TIMEOUT) {
      fprintf(stderr, "mq_helper: receive failed: 0x%08X\n", (unsigned)t.hr);
      return 1;
    }
    if (done) break;
    Sleep(1);
  }
  fflush(stdout);
  return MQCloseQueue(h) == MQ_OK ? 0 : 1;
}

int ReceiveAndAcknowledge(const char* name, const char* ack_file) {
  QUEUEHANDLE h = korda::test::mq::Open(PathName(name), MQ_RECEIVE_ACCESS);
  if (h == nullptr) return 1;
  int ack = open(ack_file, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (ack < 0) return 1;
  for (;;) {
    korda::test::mq::Taken t = korda::test::mq::Take(h, MQ_ACTION_RECEIVE, nullptr, 8192, 250, 1000);
    if (t.hr == MQ_ERROR_IO_TIMEOUT) continue;
    if (t.hr != MQ_OK) {
      fprintf(stderr, "mq_helper: receive failed: 0x%08X\n", (unsigned)t.hr);
      return 1;
    }
    std::string line = t.body + "\n";
    if (write(ack, line.data(), line.size()) != (ssize_t)line.size()) return 1;
  }
}

int PeekAndHold(const char* name, const char* ready_file) {
  QUEUEHANDLE h = korda::test::mq::Open(PathName(name), MQ_RECEIVE_ACCESS);
  if (h == nullptr) return 1;
  if (korda::test::mq::Take(h, MQ_ACTION_PEEK_CURRENT).hr != MQ_OK) return 1;
  int fd = open(ready_file, O_WRONLY | O_CREAT, 0600);
  if (fd < 0) return 1;
  close(fd);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "send" && (argc == 6 || argc == 7))
    return SendAll(argv[2], argv[3], atoi(argv[4]), argv[5], argc == 7 ? (size_t)atol(argv[6]) : 0);
  if (command == "receive" && argc == 4) return ReceiveAll(argv[2], argv[3]);
  if (command == "peek-hold" && argc == 4) return PeekAndHold(argv[2], argv[3]);
  if (command == "receive-ack" && argc == 4) return ReceiveAndAcknowledge(argv[2], argv[3]);
  fprintf(stderr,
          "usage: mq_helper send NAME TAG COUNT ACKFILE [BYTES] | receive NAME DONEFILE | peek-hold NAME "
          "READYFILE | receive-ack NAME ACKFILE\n");
  return 2;
}
