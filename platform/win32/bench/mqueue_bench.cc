// Queue throughput and the cost of an idle reader, each beside baselines
// measured in the same run on the same disk:
//   sends/s of durable messages    vs. the one-file-per-message form
//                                  (write + fsync + rename + folder fsync)
//                                  and vs. one append + fdatasync per message
//   the same with 8 sending threads on one handle (their syncs shared)
//   receives/s                     vs. unlink + folder fsync
//   CPU of a reader that peeks an empty queue every 10 ms
//                                  vs. the same loop with only the sleep
//
//   win32_mqueue_bench [messages=2000] [peek-seconds=10] [body-bytes=512]
//
// Works in a fresh state folder under /tmp (KORDA_WINPORT_ROOT), removed at
// the end.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double ThreadCpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  fsync(fd);
  close(fd);
}

// The least a durable file-per-message store can do per message.
double BaselineWrites(const std::string& folder, int count, const std::string& body) {
  double start = Now();
  for (int i = 0; i < count; ++i) {
    std::string temp = folder + "/t", target = folder + "/m" + std::to_string(i);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (write(fd, body.data(), body.size()) != (ssize_t)body.size()) abort();
    fsync(fd);
    close(fd);
    rename(temp.c_str(), target.c_str());
    SyncFolder(folder);
  }
  return count / (Now() - start);
}

// One data sync per message, the floor for a send that syncs alone.
double BaselineAppends(const std::string& folder, int count, const std::string& body) {
  int fd = open((folder + "/appended").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  double start = Now();
  for (int i = 0; i < count; ++i) {
    if (write(fd, body.data(), body.size()) != (ssize_t)body.size()) abort();
    fdatasync(fd);
  }
  double rate = count / (Now() - start);
  close(fd);
  return rate;
}

double BaselineRemoves(const std::string& folder, int count) {
  double start = Now();
  for (int i = 0; i < count; ++i) {
    unlink((folder + "/m" + std::to_string(i)).c_str());
    SyncFolder(folder);
  }
  return count / (Now() - start);
}

QUEUEHANDLE OpenQueue(const wchar_t* path, DWORD access) {
  WCHAR format_name[256];
  DWORD length = 256;
  QUEUEHANDLE h = nullptr;
  if (MQPathNameToFormatName(path, format_name, &length) != MQ_OK ||
      MQOpenQueue(format_name, access, MQ_DENY_NONE, &h) != MQ_OK) {
    fprintf(stderr, "cannot open the queue\n");
    exit(1);
  }
  return h;
}

HRESULT Peek(QUEUEHANDLE h, HANDLE cursor, std::vector<UCHAR>& body, bool remove) {
  WCHAR label[256];
  MSGPROPID ids[3] = {PROPID_M_BODY, PROPID_M_LABEL_LEN, PROPID_M_LABEL};
  MQPROPVARIANT vars[3];
  vars[0].vt = VT_VECTOR | VT_UI1;
  vars[0].caub.cElems = (ULONG)body.size();
  vars[0].caub.pElems = body.data();
  vars[1].vt = VT_UI4;
  vars[1].ulVal = 250;
  vars[2].vt = VT_LPWSTR;
  vars[2].pwszVal = label;
  MQMSGPROPS props = {3, ids, vars, nullptr};
  return MQReceiveMessage(h, 0, remove ? MQ_ACTION_RECEIVE : MQ_ACTION_PEEK_CURRENT, &props, nullptr, nullptr,
                          cursor, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int messages = argc > 1 ? atoi(argv[1]) : 2000;
  int peek_seconds = argc > 2 ? atoi(argv[2]) : 10;
  size_t body_bytes = argc > 3 ? (size_t)atol(argv[3]) : 512;
  char root_template[] = "/tmp/korda-mqbench.XXXXXX";
  if (!mkdtemp(root_template)) return 1;
  std::string root = root_template;
  setenv("KORDA_WINPORT_ROOT", root.c_str(), 1);
  std::string baseline_folder = root + "/baseline";
  mkdir(baseline_folder.c_str(), 0700);
  std::string body(body_bytes, 'x');

  const wchar_t* path = L".\\private$\\bench";
  QUEUEPROPID ids[1] = {PROPID_Q_PATHNAME};
  MQPROPVARIANT vars[1];
  vars[0].vt = VT_LPWSTR;
  vars[0].pwszVal = const_cast<LPWSTR>(path);
  MQQUEUEPROPS queue_props = {1, ids, vars, nullptr};
  WCHAR format_name[256];
  DWORD length = 256;
  if (MQCreateQueue(nullptr, &queue_props, format_name, &length) != MQ_OK) return 1;
  QUEUEHANDLE sender = OpenQueue(path, MQ_SEND_ACCESS);
  QUEUEHANDLE receiver = OpenQueue(path, MQ_RECEIVE_ACCESS);

  double baseline_writes = BaselineWrites(baseline_folder, messages, body);
  MSGPROPID send_ids[3] = {PROPID_M_BODY, PROPID_M_LABEL, PROPID_M_DELIVERY};
  MQPROPVARIANT send_vars[3];
  send_vars[0].vt = VT_VECTOR | VT_UI1;
  send_vars[0].caub.cElems = (ULONG)body.size();
  send_vars[0].caub.pElems = (UCHAR*)body.data();
  send_vars[1].vt = VT_LPWSTR;
  send_vars[1].pwszVal = const_cast<LPWSTR>(L"RAD");
  send_vars[2].vt = VT_UI1;
  send_vars[2].bVal = MQMSG_DELIVERY_RECOVERABLE;
  MQMSGPROPS send_props = {3, send_ids, send_vars, nullptr};
  double baseline_appends = BaselineAppends(baseline_folder, messages, body);
  // The first send makes the journal's first segment (4 MB, once per
  // several thousand messages of this size): made before the clock starts.
  if (MQSendMessage(sender, &send_props, MQ_NO_TRANSACTION) != MQ_OK) return 1;
  double start = Now();
  for (int i = 0; i < messages; ++i) {
    if (MQSendMessage(sender, &send_props, MQ_NO_TRANSACTION) != MQ_OK) return 1;
  }
  double sends = messages / (Now() - start);
  printf("sends/s (durable, %zu-byte body):   %9.0f   one-file form %9.0f   ratio %.2f   append+fdatasync %9.0f   "
         "ratio %.2f\n",
         body_bytes, sends, baseline_writes, sends / baseline_writes, baseline_appends, sends / baseline_appends);

  const int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  start = Now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      MQMSGPROPS props = send_props;
      for (int i = 0; i < messages / kThreads; ++i) {
        if (MQSendMessage(sender, &props, MQ_NO_TRANSACTION) != MQ_OK) failed = true;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  if (failed) return 1;
  int threaded = messages / kThreads * kThreads;
  double shared = threaded / (Now() - start);
  printf("sends/s, %d threads on one handle:   %9.0f   one-file form %9.0f   ratio %.2f   append+fdatasync %9.0f   "
         "ratio %.2f\n",
         kThreads, shared, baseline_writes, shared / baseline_writes, baseline_appends, shared / baseline_appends);

  double baseline_removes = BaselineRemoves(baseline_folder, messages);
  std::vector<UCHAR> buffer(8192);
  HANDLE cursor = nullptr;
  MQCreateCursor(receiver, &cursor);
  start = Now();
  for (int i = 0; i < messages + threaded + 1; ++i) {
    // As the readers do it: peek, handle, then receive at the cursor.
    if (Peek(receiver, cursor, buffer, false) != MQ_OK || Peek(receiver, cursor, buffer, true) != MQ_OK) return 1;
  }
  double receives = (messages + threaded + 1) / (Now() - start);
  printf("receives/s (peek + receive):        %9.0f   baseline %9.0f   ratio %.2f\n", receives, baseline_removes,
         receives / baseline_removes);

  int rounds = peek_seconds * 100;
  double cpu = ThreadCpu();
  for (int i = 0; i < rounds; ++i) Sleep(10);
  double baseline_cpu = ThreadCpu() - cpu;
  cpu = ThreadCpu();
  for (int i = 0; i < rounds; ++i) {
    if (Peek(receiver, cursor, buffer, false) != MQ_ERROR_IO_TIMEOUT) return 1;
    Sleep(10);
  }
  double peek_cpu = ThreadCpu() - cpu;
  printf("idle reader, peek every 10 ms for %d s: CPU %.1f ms (%.3f%% of a core)   baseline %.1f ms   ratio %.2f\n",
         peek_seconds, peek_cpu * 1000, peek_cpu * 100 / peek_seconds, baseline_cpu * 1000,
         baseline_cpu > 0 ? peek_cpu / baseline_cpu : 0.0);

  MQCloseCursor(cursor);
  MQCloseQueue(sender);
  MQCloseQueue(receiver);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
