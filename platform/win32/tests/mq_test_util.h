// Small helpers over the queue calls for the queue tests and their helper
// program: the property arrays are built as the programs build them.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace korda::test::mq {

inline std::wstring PathName(const std::string& name) { return L".\\private$\\" + std::wstring(name.begin(), name.end()); }

// MQCreateQueue with the path and a label; the format name on success.
inline HRESULT Create(const std::wstring& path, std::wstring* format_name = nullptr) {
  QUEUEPROPID ids[2] = {PROPID_Q_PATHNAME, PROPID_Q_LABEL};
  MQPROPVARIANT vars[2];
  vars[0].vt = VT_LPWSTR;
  vars[0].pwszVal = const_cast<LPWSTR>(path.c_str());
  vars[1].vt = VT_LPWSTR;
  vars[1].pwszVal = const_cast<LPWSTR>(L".\\SOAPServerMessages");
  MQQUEUEPROPS props = {2, ids, vars, nullptr};
  WCHAR buffer[2048];
  DWORD length = 2048;
  HRESULT hr = MQCreateQueue(nullptr, &props, buffer, &length);
  if (format_name != nullptr && SUCCEEDED(hr)) *format_name = buffer;
  return hr;
}

inline std::wstring FormatName(const std::wstring& path) {
  WCHAR buffer[2048];
  DWORD length = 2048;
  if (MQPathNameToFormatName(path.c_str(), buffer, &length) != MQ_OK) return L"";
  return buffer;
}

// Opened through its format name, as the programs do; *result tells the
// first call that failed.
inline QUEUEHANDLE Open(const std::wstring& path, DWORD access, HRESULT* result = nullptr) {
  QUEUEHANDLE h = nullptr;
  WCHAR format_name[2048];
  DWORD length = 2048;
  HRESULT hr = MQPathNameToFormatName(path.c_str(), format_name, &length);
  if (hr == MQ_OK) hr = MQOpenQueue(format_name, access, MQ_DENY_NONE, &h);
  if (result != nullptr) *result = hr;
  return hr == MQ_OK ? h : nullptr;
}

// A recoverable send of body with an optional label and application number.
inline HRESULT Send(QUEUEHANDLE h, const std::string& body, const wchar_t* label = L"RAD", ULONG app = 0,
                    bool with_app = false) {
  MSGPROPID ids[4];
  MQPROPVARIANT vars[4];
  HRESULT status[4];
  DWORD n = 0;
  ids[n] = PROPID_M_BODY;
  vars[n].vt = VT_VECTOR | VT_UI1;
  vars[n].caub.cElems = (ULONG)body.size();
  vars[n].caub.pElems = (UCHAR*)body.data();
  ++n;
  if (label != nullptr) {
    ids[n] = PROPID_M_LABEL;
    vars[n].vt = VT_LPWSTR;
    vars[n].pwszVal = const_cast<LPWSTR>(label);
    ++n;
  }
  ids[n] = PROPID_M_DELIVERY;
  vars[n].vt = VT_UI1;
  vars[n].bVal = MQMSG_DELIVERY_RECOVERABLE;
  ++n;
  if (with_app) {
    ids[n] = PROPID_M_APPSPECIFIC;
    vars[n].vt = VT_UI4;
    vars[n].ulVal = app;
    ++n;
  }
  MQMSGPROPS props = {n, ids, vars, status};
  return MQSendMessage(h, &props, MQ_NO_TRANSACTION);
}

struct Taken {
  HRESULT hr = 0;
  std::string body;
  std::wstring label;
  ULONG label_len = 0, body_size = 0, app = 0;
};

// Peek or receive (at the head, or at cursor) with the programs' property
// set: body buffer, label length in/out, label buffer, body size, number.
inline Taken Take(QUEUEHANDLE h, DWORD action, HANDLE cursor = nullptr, ULONG body_capacity = 8192,
                  ULONG label_capacity = 250, DWORD timeout = 0) {
  std::vector<UCHAR> body(body_capacity + 1);
  std::vector<WCHAR> label(label_capacity + 1, L'#');
  MSGPROPID ids[5] = {PROPID_M_BODY, PROPID_M_LABEL_LEN, PROPID_M_LABEL, PROPID_M_BODY_SIZE, PROPID_M_APPSPECIFIC};
  MQPROPVARIANT vars[5];
  vars[0].vt = VT_VECTOR | VT_UI1;
  vars[0].caub.cElems = body_capacity;
  vars[0].caub.pElems = body.data();
  vars[1].vt = VT_UI4;
  vars[1].ulVal = label_capacity;
  vars[2].vt = VT_LPWSTR;
  vars[2].pwszVal = label.data();
  vars[3].vt = VT_NULL;
  vars[4].vt = VT_NULL;
  MQMSGPROPS props = {5, ids, vars, nullptr};
  Taken t;
  t.hr = MQReceiveMessage(h, timeout, action, &props, nullptr, nullptr, cursor, MQ_NO_TRANSACTION);
  t.label_len = vars[1].ulVal;
  t.body_size = vars[3].vt == VT_UI4 ? vars[3].ulVal : 0xFFFFFFFF;
  if (t.hr == MQ_OK) {
    t.body.assign((const char*)body.data(), t.body_size);
    if (t.label_len > 0) t.label = label.data();
    t.app = vars[4].ulVal;
  }
  return t;
}

// A small tmpfs of the test's own at `path` (a folder it makes), unmounted
// and removed at the end; ok() false (with why()) where mounting is not
// allowed. Fill() takes every free block but `leave` bytes, Room() gives
// them back.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, const std::string& size) : path_(path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      why_ = std::string("mkdir: ") + strerror(errno);
      return;
    }
    std::string options = "size=" + size + ",mode=0700";
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs (") + strerror(errno) + "): needs root or CAP_SYS_ADMIN";
      rmdir(path.c_str());
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return path_; }
  unsigned long long Free() const {
    struct statvfs st;
    if (statvfs(path_.c_str(), &st) != 0) return 0;
    return (unsigned long long)st.f_bavail * st.f_frsize;
  }
  void Fill(unsigned long long leave = 0) {
    std::string filler = path_ + "/filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    std::string block(4096, 'f');
    while (Free() > leave) {
      if (write(fd, block.data(), block.size()) <= 0) break;
    }
    close(fd);
  }
  void Room() { unlink((path_ + "/filler").c_str()); }

 private:
  std::string path_, why_;
  bool mounted_ = false;
};

// What this process writes on stderr while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& file) : file_(file) {
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { Stop(); }
  void Stop() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  // The lines that contain `part`.
  std::vector<std::string> Lines(const std::string& part) {
    fflush(stderr);
    std::vector<std::string> lines;
    FILE* f = fopen(file_.c_str(), "r");
    if (f == nullptr) return lines;
    char line[4096];
    while (fgets(line, sizeof(line), f)) {
      if (strstr(line, part.c_str()) != nullptr) lines.push_back(line);
    }
    fclose(f);
    return lines;
  }

 private:
  std::string file_;
  int saved_ = -1;
};

}  // namespace korda::test::mq
