// korda_mq: looks into and works on the layer's message queues, in the
// same state folder as the services ($KORDA_WINPORT_ROOT).
//
//   korda_mq list                            queues with message count and body bytes
//   korda_mq show QUEUE [--hex] [--max N]    messages in order: sequence, label,
//                                            application number, size, send time, body
//   korda_mq send QUEUE [--label L] [--appspecific N] [--body-file F]
//                                            one recoverable message (body from F,
//                                            "-" for standard input; empty without)
//   korda_mq purge QUEUE                     receives every message
//   korda_mq delete QUEUE                    deletes the queue with its messages
//
// QUEUE is the queue's name or its path ".\private$\NAME". Exit status 0,
// 1 when a call failed (the call, the queue and the HRESULT are printed), 2
// for a wrong command line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/posix/queue_store.h"
#include "platform/win32/win32.h"

namespace {

namespace mq = korda::win32::mq;

// Returns the wrong-command-line status, so a caller can print the help and leave in one return
// statement.
int Usage() {
  fprintf(stderr,
          "usage: korda_mq list\n"
          "       korda_mq show QUEUE [--hex] [--max N]\n"
          "       korda_mq send QUEUE [--label L] [--appspecific N] [--body-file F]\n"
          "       korda_mq purge QUEUE\n"
          "       korda_mq delete QUEUE\n");
  return 2;
}

// Prints the failure and returns exit status 1, for use as return Failed(...). The code appears as
// eight hex digits, for instance 0xC00E0003.
int Failed(const char* call, const std::string& queue, HRESULT hr) {
  fprintf(stderr, "korda_mq: %s %s failed: 0x%08X\n", call, queue.c_str(), (unsigned)hr);
  return 1;
}

// Converts in two calls: the first, with no buffer, only gives the size. Because the source length
// is -1, that size counts the terminator: "ab" gives 3, and the result is cut back to 2
// characters.
std::wstring Wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  // Zero means the conversion failed. An empty string still gives 1 for its terminator, so it
  // takes the normal way and ends up empty.
  if (n <= 0) return L"";
  std::wstring out((size_t)n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], n);
  // Without this cut the terminator would stay inside the string as an extra character.
  out.resize((size_t)n - 1);
  return out;
}

// The path name for QUEUE given as a name or as a path.
std::wstring PathNameOf(const std::string& queue) {
  // One backslash anywhere makes it a path, so "host\private$\x" goes on unchanged and is judged
  // by the call that receives it.
  if (queue.find('\\') != std::string::npos) return Wide(queue);
  return L".\\private$\\" + Wide(queue);
}

// Appends to body and does not clear it first; the caller hands in an empty string. Reading is
// binary, so line ends and zero bytes stay as they are.
bool ReadBody(const std::string& file, std::string* body) {
  FILE* f = file == "-" ? stdin : fopen(korda::NativePath(file).c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) body->append(buffer, n);
  // fread returns 0 at the end of the file and on an error alike. Only ferror tells them apart,
  // and it must be asked before the file is closed.
  bool ok = !ferror(f);
  if (f != stdin) fclose(f);
  return ok;
}

// Decides whether Show may print a body as text. Bytes from 0x80 up pass, so UTF-8 text stays
// readable; the unsigned type keeps them from comparing as negative. A zero byte fails the test,
// which Show relies on when it prints with %s.
bool Printable(const std::string& body) {
  for (unsigned char c : body) {
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
  }
  return true;
}

int List() {
  printf("%-40s %10s %12s\n", "QUEUE", "MESSAGES", "BYTES");
  for (const std::string& name : mq::QueueNames()) {
    std::unique_ptr<mq::QueueFolder> folder;
    HRESULT hr = mq::QueueFolder::Open(name, &folder);
    // The first queue that cannot be opened ends the listing with status 1; the lines printed
    // before it remain.
    if (hr != MQ_OK) return Failed("open", name, hr);
    size_t count = 0, bytes = 0;
    for (uint64_t sequence : folder->List()) {
      mq::Message m;
      // Any result but kRead leaves the message out of both totals and does not end the listing.
      if (folder->Read(sequence, &m) != mq::QueueFolder::kRead) continue;
      ++count;
      bytes += m.body.size();
    }
    printf("%-40s %10zu %12zu\n", name.c_str(), count, bytes);
  }
  return 0;
}

// Reads the message store directly and receives nothing, so the messages stay in the queue. A
// negative max means no limit.
int Show(const std::string& queue, bool hex, long max) {
  std::string name;
  std::wstring path = PathNameOf(queue);
  // No queue call has run yet, so the HRESULT for a malformed path is supplied here.
  if (!mq::ParsePathName(path.c_str(), &name)) return Failed("show", queue, MQ_ERROR_ILLEGAL_QUEUE_PATHNAME);
  std::unique_ptr<mq::QueueFolder> folder;
  HRESULT hr = mq::QueueFolder::Open(name, &folder);
  if (hr != MQ_OK) return Failed("open", queue, hr);
  long shown = 0;
  for (uint64_t sequence : folder->List()) {
    // Only messages that were really read are counted: with --max 2 a skipped sequence does not
    // use up one of the two. --max 0 prints none.
    if (max >= 0 && shown >= max) break;
    mq::Message m;
    if (folder->Read(sequence, &m) != mq::QueueFolder::kRead) continue;
    ++shown;
    // Starts empty so that a time gmtime_r cannot convert prints as a blank.
    char when[32] = "";
    time_t sent = (time_t)m.sent_time;
    struct tm tm;
    if (gmtime_r(&sent, &tm)) strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S UTC", &tm);
    printf("message %llu\n", (unsigned long long)m.sequence);
    printf("  label       %s\n", m.has_label ? mq::Utf8(m.label.c_str()).c_str() : "(none)");
    printf("  appspecific %u\n", m.app_specific);
    printf("  size        %zu\n", m.body.size());
    printf("  sent        %s\n", when);
    if (hex || !Printable(m.body)) {
      printf("  body (hex)\n");
      // Sixteen bytes to a row, led by the offset in hex: an 18-byte body gives row 00000000 with
      // 16 bytes and row 00000010 with 2. The cast to unsigned char keeps 0xff from printing as
      // ffffffff.
      for (size_t i = 0; i < m.body.size(); i += 16) {
        printf("    %08zx ", i);
        for (size_t j = i; j < i + 16 && j < m.body.size(); ++j) printf(" %02x", (unsigned char)m.body[j]);
        printf("\n");
      }
    } else {
      printf("  body\n%s\n", m.body.c_str());
    }
  }
  return 0;
}

// Returns an open handle that the caller must close with MQCloseQueue. On failure it has already
// printed the error, sets *status to 1 and returns nullptr; on success *status is left alone.
QUEUEHANDLE OpenQueue(const std::string& queue, DWORD access, int* status) {
  std::wstring path = PathNameOf(queue);
  WCHAR format_name[2048];
  DWORD length = 2048;
  HRESULT hr = MQPathNameToFormatName(path.c_str(), format_name, &length);
  if (hr != MQ_OK) {
    *status = Failed("MQPathNameToFormatName", queue, hr);
    return nullptr;
  }
  QUEUEHANDLE h = nullptr;
  hr = MQOpenQueue(format_name, access, MQ_DENY_NONE, &h);
  if (hr != MQ_OK) {
    *status = Failed("MQOpenQueue", queue, hr);
    return nullptr;
  }
  return h;
}

int Send(const std::string& queue, const char* label, const char* app, const char* body_file) {
  std::string body;
  // The body is read before the queue is opened, so an unreadable file ends the command with
  // nothing sent and no handle to close.
  if (body_file != nullptr && !ReadBody(body_file, &body)) {
    fprintf(stderr, "korda_mq: cannot read %s\n", body_file);
    return 1;
  }
  int status = 0;
  QUEUEHANDLE h = OpenQueue(queue, MQ_SEND_ACCESS, &status);
  if (h == nullptr) return status;
  std::wstring wide_label = label ? Wide(label) : L"";
  // Four slots cover the body, label, delivery and application number; n counts those filled, so a
  // send without options uses 2. The entries point into body and wide_label, which must stay
  // unchanged until MQSendMessage returns.
  MSGPROPID ids[4];
  MQPROPVARIANT vars[4];
  DWORD n = 0;
  ids[n] = PROPID_M_BODY;
  vars[n].vt = VT_VECTOR | VT_UI1;
  vars[n].caub.cElems = (ULONG)body.size();
  vars[n].caub.pElems = (UCHAR*)body.data();
  ++n;
  if (label != nullptr) {
    ids[n] = PROPID_M_LABEL;
    vars[n].vt = VT_LPWSTR;
    vars[n].pwszVal = &wide_label[0];
    ++n;
  }
  ids[n] = PROPID_M_DELIVERY;
  vars[n].vt = VT_UI1;
  vars[n].bVal = MQMSG_DELIVERY_RECOVERABLE;
  ++n;
  if (app != nullptr) {
    ids[n] = PROPID_M_APPSPECIFIC;
    vars[n].vt = VT_UI4;
    // Base 0 takes the notation from the prefix: "1024" and "0x400" both give 1024, and a leading
    // 0 means octal.
    vars[n].ulVal = (ULONG)strtoul(app, nullptr, 0);
    ++n;
  }
  MQMSGPROPS props = {n, ids, vars, nullptr};
  HRESULT hr = MQSendMessage(h, &props, MQ_NO_TRANSACTION);
  MQCloseQueue(h);
  return hr == MQ_OK ? 0 : Failed("MQSendMessage", queue, hr);
}

int Purge(const std::string& queue) {
  int status = 0;
  QUEUEHANDLE h = OpenQueue(queue, MQ_RECEIVE_ACCESS, &status);
  if (h == nullptr) return status;
  long purged = 0;
  HRESULT hr;
  // Timeout 0 makes each call return at once, and without properties the message is removed
  // unseen. An empty queue answers MQ_ERROR_IO_TIMEOUT, which is the normal end of this loop; any
  // other code is a failure.
  while ((hr = MQReceiveMessage(h, 0, MQ_ACTION_RECEIVE, nullptr, nullptr, nullptr, nullptr, nullptr)) == MQ_OK)
    ++purged;
  MQCloseQueue(h);
  if (hr != MQ_ERROR_IO_TIMEOUT) return Failed("MQReceiveMessage", queue, hr);
  printf("purged %ld messages\n", purged);
  return 0;
}

// Deleting needs the format name but no open handle. A queue that does not exist already fails in
// the translation, so the error then names MQPathNameToFormatName.
int Delete(const std::string& queue) {
  std::wstring path = PathNameOf(queue);
  WCHAR format_name[2048];
  DWORD length = 2048;
  HRESULT hr = MQPathNameToFormatName(path.c_str(), format_name, &length);
  if (hr != MQ_OK) return Failed("MQPathNameToFormatName", queue, hr);
  hr = MQDeleteQueue(format_name);
  return hr == MQ_OK ? 0 : Failed("MQDeleteQueue", queue, hr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "list") return argc == 2 ? List() : Usage();
  if (argc < 3) return Usage();
  std::string queue = argv[2];
  const char* label = nullptr;
  const char* app = nullptr;
  const char* body_file = nullptr;
  bool hex = false;
  long max = -1;
  // An option is accepted only together with its own command, so "purge Q --hex" ends in the usage
  // text. So does an option that needs a value but stands last, because has_value is then false.
  for (int i = 3; i < argc; ++i) {
    std::string option = argv[i];
    bool has_value = i + 1 < argc;
    if (command == "show" && option == "--hex") {
      hex = true;
    } else if (command == "show" && option == "--max" && has_value) {
      char* end = nullptr;
      max = strtol(argv[++i], &end, 10);
      // strtol leaves end at the first character it could not use: "5x" stops at the x and is
      // refused.
      if (*end != '\0' || max < 0) return Usage();
    } else if (command == "send" && option == "--label" && has_value) {
      label = argv[++i];
    } else if (command == "send" && option == "--appspecific" && has_value) {
      app = argv[++i];
    } else if (command == "send" && option == "--body-file" && has_value) {
      body_file = argv[++i];
    } else {
      return Usage();
    }
  }
  if (command == "show") return Show(queue, hex, max);
  if (command == "send") return Send(queue, label, app, body_file);
  if (command == "purge") return argc == 3 ? Purge(queue) : Usage();
  if (command == "delete") return argc == 3 ? Delete(queue) : Usage();
  return Usage();
}
