#include "services/putcoord/file_append_pass.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "frame/service_eventlog.h"
#include "frame/text_conversion.h"
#include "services/common/shared_hooks.h"

namespace {

constexpr DWORD kBodyBuffer = 8192;
constexpr DWORD kLabelBuffer = 256;

// The properties of one message as the pass reads them.
class Message {
 public:
  Message() : body_(kBodyBuffer) {}

  // Peek (MQ_ACTION_PEEK_CURRENT) or receive (MQ_ACTION_RECEIVE) under the
  // cursor. A body larger than the buffer gets a buffer of its size and a
  // second look.
  HRESULT Read(QUEUEHANDLE queue, HANDLE cursor, DWORD action) {
    HRESULT result = ReadOnce(queue, cursor, action);
    if (result == MQ_ERROR_BUFFER_OVERFLOW && body_size_ > body_.size()) {
      body_.assign(body_size_, 0);
      result = ReadOnce(queue, cursor, action);
    }
    return result;
  }

  // The text to append: up to the first zero byte, never beyond the body.
  size_t TextLength() const {
    size_t size = body_size_ < body_.size() ? body_size_ : body_.size();
    const void* zero = std::memchr(body_.data(), 0, size);
    return zero ? static_cast<size_t>(static_cast<const char*>(zero) - body_.data()) : size;
  }
  const char* Text() const { return body_.data(); }
  DWORD BodySize() const { return body_size_; }

  // The label as a path: empty when there is none or it holds a control
  // character (never a file name on Windows).
  std::string Path() const {
    if (label_length_ == 0 || label_[0] == L'\0') return std::string();
    for (const wchar_t* c = label_; *c; ++c) {
      if (*c < 32 || *c == 127) return std::string();
    }
    char* ansi = WideToAnsi(label_);
    std::string path = ansi ? ansi : "";
    delete[] ansi;
    return path;
  }
  // The label for a line that names it, control characters shown as '?'.
  std::string ShownLabel() const {
    std::wstring shown = label_;
    for (wchar_t& c : shown) {
      if (c < 32 || c == 127) c = L'?';
    }
    char* ansi = WideToAnsi(shown.c_str());
    std::string text = ansi ? ansi : "";
    delete[] ansi;
    return text;
  }

  // A fingerprint that tells whether the head is still the same order.
  std::string Identity() const {
    uint64_t hash = 1469598103934665603ull;
    size_t size = body_size_ < body_.size() ? body_size_ : body_.size();
    for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(body_[i])) * 1099511628211ull;
    std::string id(reinterpret_cast<const char*>(label_), std::wcslen(label_) * sizeof(wchar_t));
    return id + "/" + std::to_string(body_size_) + "/" + std::to_string(hash);
  }

 private:
  HRESULT ReadOnce(QUEUEHANDLE queue, HANDLE cursor, DWORD action) {
    std::fill(body_.begin(), body_.end(), 0);
    std::memset(label_, 0, sizeof label_);
    body_size_ = 0;
    // The label length is in and out: each call starts from the buffer size.
    label_length_ = kLabelBuffer;
    MSGPROPID ids[4] = {PROPID_M_BODY, PROPID_M_BODY_SIZE, PROPID_M_LABEL_LEN, PROPID_M_LABEL};
    MQPROPVARIANT values[4] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    values[0].caub.cElems = static_cast<ULONG>(body_.size());
    values[0].caub.pElems = reinterpret_cast<UCHAR*>(body_.data());
    values[1].vt = VT_UI4;
    values[2].vt = VT_UI4;
    values[2].ulVal = label_length_;
    values[3].vt = VT_LPWSTR;
    values[3].pwszVal = label_;
    MQMSGPROPS props = {};
    props.cProp = 4;
    props.aPropID = ids;
    props.aPropVar = values;
    props.aStatus = nullptr;
    HRESULT result = MQReceiveMessage(queue, 0, action, &props, nullptr, nullptr, cursor, MQ_NO_TRANSACTION);
    body_size_ = values[1].ulVal;
    label_length_ = values[2].ulVal;
    label_[kLabelBuffer - 1] = L'\0';
    return result;
  }

  std::vector<char> body_;
  DWORD body_size_ = 0;
  DWORD label_length_ = 0;
  wchar_t label_[kLabelBuffer];
};

// Failed writes of the order at the head of each queue, across passes.
struct HeadFailures {
  std::string identity;
  int count = 0;
};
std::mutex failures_lock;
std::map<std::wstring, HeadFailures>& Failures() {
  static auto* failures = new std::map<std::wstring, HeadFailures>();  // outlives the threads
  return *failures;
}

int CountFailure(LPCWSTR queue, const std::string& identity) {
  std::lock_guard<std::mutex> hold(failures_lock);
  HeadFailures& head = Failures()[queue];
  if (head.identity != identity) head = HeadFailures{identity, 0};
  return ++head.count;
}

void ForgetFailures(LPCWSTR queue) {
  std::lock_guard<std::mutex> hold(failures_lock);
  Failures().erase(queue);
}

void PrintByRule(const FilePassRule& rule, const char* text) {
  if (text && (rule.print_always || SharedDebugLevel() > 0)) SharedPrint("", "%s", text);
}

// An order taken off without being written: a line whatever the debug level
// and, in service mode, an error event, so nothing disappears unseen.
void ReportDropped(const std::string& path, DWORD bytes, const char* why) {
  char text[1024];
  std::snprintf(text, sizeof text, "File order for '%.700s' (%u bytes) taken off the queue: %s\r\n", path.c_str(),
                static_cast<unsigned>(bytes), why);
  SharedPrint("", "%s", text);
  ReportEventError(text, 0);
}

HRESULT Pass(LPCWSTR format_name, const FilePassRule& rule) {
  QUEUEHANDLE queue = nullptr;
  HRESULT result = MQOpenQueue(format_name, MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue);
  if (FAILED(result)) return result;
  HANDLE cursor = nullptr;
  result = MQCreateCursor(queue, &cursor);
  if (FAILED(result)) {
    MQCloseQueue(queue);
    return result;
  }
  Message message;
  result = message.Read(queue, cursor, MQ_ACTION_PEEK_CURRENT);
  if (FAILED(result)) {
    MQCloseCursor(cursor);
    MQCloseQueue(queue);
    return result;
  }
  AppendRule append_rule;
  append_rule.print_always = rule.print_always;
  for (;;) {
    std::string path = message.Path();
    size_t length = message.TextLength();
    bool take_off = false;
    if (path.empty()) {
      ReportDropped(message.ShownLabel(), message.BodySize(), "its label is not a file path");
      take_off = true;
    } else if (length == 0) {
      ReportDropped(path, message.BodySize(), "its body is empty");
      take_off = true;
    } else if (AppendToFileCore(path.c_str(), message.Text(), static_cast<int>(length), append_rule) == 0) {
      take_off = true;
    } else {
      PrintByRule(rule, rule.not_written_text);
      if (CountFailure(format_name, message.Identity()) < kFileOrderAttempts) break;
      ReportDropped(path, message.BodySize(), "it could not be written 10 times in a row");
      take_off = true;
    }
    if (take_off) {
      ForgetFailures(format_name);
      if (FAILED(message.Read(queue, cursor, MQ_ACTION_RECEIVE))) break;
      if (FAILED(message.Read(queue, cursor, MQ_ACTION_PEEK_CURRENT))) break;
    }
  }
  HRESULT closed = MQCloseCursor(cursor);
  HRESULT queue_closed = MQCloseQueue(queue);
  if (FAILED(closed)) return closed;
  return FAILED(queue_closed) ? queue_closed : 0;
}

}  // namespace

HRESULT RunFileAppendPass(LPCWSTR format_name, const FilePassRule& rule) {
  if (!format_name) return MQ_ERROR_INVALID_PARAMETER;
  try {
    return Pass(format_name, rule);
  } catch (...) {
    PrintByRule(rule, rule.bug_text);
    return rule.bug_code;
  }
}
