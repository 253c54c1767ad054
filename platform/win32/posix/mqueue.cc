// The queue calls over the queue folders of queue_store.h. A queue handle
// keeps the listing of its queue and lists the folder again only when the
// queue's change counter moved, so that an empty peek costs no file access.
#include "platform/win32/posix/mqueue.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/posix/errors.h"
#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/handle_table.h"
#include "platform/win32/posix/queue_store.h"
#include "platform/win32/posix/store.h"
#include "platform/win32/posix/wait.h"

namespace korda::win32::mq {
namespace {

// MQOpenQueue refuses any access bit outside this set. The 0x80 bit is accepted there, but alone
// it permits neither a send nor a receive, as those calls test only the other three bits.
constexpr DWORD kKnownAccess = MQ_SEND_ACCESS | MQ_RECEIVE_ACCESS | MQ_PEEK_ACCESS | 0x80 /* MQ_ADMIN_ACCESS */;
// The longest sleep between two looks of a waiting receive. It bounds how late a message from
// another process is noticed, at the price of up to about 100 looks a second per waiting thread.
constexpr DWORD kWaitSliceMs = 10;

class CursorObject;

// The object behind a queue handle. Threads using the same handle share it, so one listing serves
// them all and TakeOnce runs under its mutex. The folder is also called without that mutex, by
// MQSendMessage and by the wait in MQReceiveMessage, so its Append and Changes must stand
// concurrent use.
class QueueObject : public KernelObject {
 public:
  QueueObject(std::unique_ptr<QueueFolder> folder, std::string path_name, DWORD access)
      : folder(std::move(folder)), path_name(std::move(path_name)), access(access) {}

  // Closing a queue makes its cursors stale.
  void OnClose() override {
    std::vector<HANDLE> open_cursors;
    {
      // The handles are swapped out under the lock and closed after it is released. MQCreateCursor
      // tests `closed` under the same lock, so a cursor is either in the list taken here or
      // refused.
      std::lock_guard<std::mutex> lock(mutex);
      closed = true;
      open_cursors.swap(cursors);
    }
    for (HANDLE cursor : open_cursors) {
      if (auto object = RemoveHandle(cursor)) object->OnClose();
    }
  }

  // The queue's messages as last listed; listed again when the queue changed.
  const std::vector<uint64_t>& Listing() {
    // The counter is read before the folder is listed. A change that lands during the listing then
    // leaves listed_changes behind the counter, and the next call lists again; read afterwards,
    // the counter could hide that change for good.
    uint64_t changes = folder->Changes();
    if (!listed || changes != listed_changes) {
      listing = folder->List();
      listed_changes = changes;
      listed = true;
    }
    return listing;
  }
  // Makes the next Listing() read the folder even if the counter has not moved. TakeOnce needs
  // this when a listed message turns out to be unreadable or gone, or it would pick the same one
  // again.
  void Forget() { listed = false; }
  // After this handle's own receive: when nobody else changed the queue
  // meanwhile, the listing stays good without the message.
  void Removed(uint64_t sequence, uint64_t changes_after) {
    // Exactly one step means the only change was our own removal. Listed at counter 7, a removal
    // that returns 8 just drops the sequence; if a send came in between it returns 9, the listing
    // is left as it is and the next Listing() reads the folder.
    if (listed && changes_after == listed_changes + 1) {
      listing.erase(std::remove(listing.begin(), listing.end(), sequence), listing.end());
      listed_changes = changes_after;
    }
  }

  const std::unique_ptr<QueueFolder> folder;
  const std::string path_name;  // fault subject
  const DWORD access;
  std::mutex mutex;  // guards everything below and the state of this queue's cursors
  bool closed = false;
  std::vector<HANDLE> cursors;
  std::vector<uint64_t> listing;
  uint64_t listed_changes = 0;
  bool listed = false;
};

// A new cursor stands before the first message. Once it has seen a message
// it stays on it (`bound`); after a receive it moves to the next one, or,
// at the end, waits for the first message after the one it received.
class CursorObject : public KernelObject {
 public:
  explicit CursorObject(std::weak_ptr<QueueObject> queue) : queue(std::move(queue)) {}
  const std::weak_ptr<QueueObject> queue;
  bool bound = false;     // guarded by the queue's mutex
  // Starts at 0, so an unbound new cursor takes the lowest sequence in the listing.
  uint64_t position = 0;  // the message it is on, or the lowest it may take
};

// Every exit of the public calls goes through here, so that GetLastError agrees with the returned
// code. Information codes are stored too, not only errors.
HRESULT Result(HRESULT hr) {
  SetLastError(hr == MQ_OK ? ERROR_SUCCESS : (DWORD)hr);
  return hr;
}

// Returns true when a fault is injected for this call and subject, with its code in *hr. Otherwise
// *hr is left untouched, so callers must not read it after false.
bool Fault(const char* call, const std::string& subject, HRESULT* hr) {
  uint32_t code = 0;
  if (!faults::Injected(call, subject.c_str(), &code)) return false;
  *hr = (HRESULT)code;
  return true;
}

// *length counts characters with the terminating null, on the way in and out: a name of 20
// characters needs 21. A null `out` asks for the size only and gives too_small, which the caller
// chooses because a short buffer is an error for one call and mere information for another.
HRESULT CopyFormatName(const std::wstring& format_name, LPWSTR out, LPDWORD length, HRESULT too_small) {
  DWORD needed = (DWORD)format_name.size() + 1;
  if (out == nullptr || *length < needed) {
    *length = needed;
    return too_small;
  }
  wmemcpy(out, format_name.c_str(), needed);
  *length = needed;
  return MQ_OK;
}

void SetStatus(MQMSGPROPS* props, DWORD i, HRESULT hr) {
  if (props->aStatus != nullptr) props->aStatus[i] = hr;
}

// What a receive asks for: the index of each property, or -1.
struct Wanted {
  // Signed and wider than needed for an index so that -1 can mean "not asked for". When a property
  // is given twice, the later index wins.
  long body = -1, body_size = -1, label = -1, label_len = -1, app_specific = -1, delivery = -1;
};

// Checks types and pointers before any message is looked at, and fills *w with the indexes the
// later helpers use. It goes through all properties even after a bad one, so that each gets its
// own status. Buffer sizes are left to CheckBuffers, since they depend on the message.
HRESULT CheckReceiveProps(MQMSGPROPS* props, Wanted* w) {
  if (props == nullptr) return MQ_OK;  // a receive that only removes
  if (props->cProp > 0 && (props->aPropID == nullptr || props->aPropVar == nullptr)) return MQ_ERROR_INVALID_PARAMETER;
  HRESULT hr = MQ_OK;
  for (DWORD i = 0; i < props->cProp; ++i) {
    MQPROPVARIANT& v = props->aPropVar[i];
    bool ok = true;
    switch (props->aPropID[i]) {
      case PROPID_M_BODY:
        // A null buffer is allowed with a count of 0: CheckBuffers then lets only an empty body
        // through, and FillProps copies nothing for that one.
        ok = v.vt == (VT_VECTOR | VT_UI1) && (v.caub.pElems != nullptr || v.caub.cElems == 0);
        w->body = i;
        break;
      case PROPID_M_BODY_SIZE:
        // VT_NULL is accepted for properties that are pure output, because the type is set when
        // the value is stored. The label length must be VT_UI4, as its value is also read as the
        // buffer size.
        ok = v.vt == VT_UI4 || v.vt == VT_NULL;
        w->body_size = i;
        break;
      case PROPID_M_LABEL:
        ok = v.vt == VT_LPWSTR && v.pwszVal != nullptr;
        w->label = i;
        break;
      case PROPID_M_LABEL_LEN:
        ok = v.vt == VT_UI4;
        w->label_len = i;
        break;
      case PROPID_M_APPSPECIFIC:
        ok = v.vt == VT_UI4 || v.vt == VT_NULL;
        w->app_specific = i;
        break;
      case PROPID_M_DELIVERY:
        ok = v.vt == VT_UI1 || v.vt == VT_NULL;
        w->delivery = i;
        break;
      default:
        ok = false;
    }
    SetStatus(props, i, ok ? MQ_OK : MQ_ERROR_PROPERTY);
    if (!ok) hr = MQ_ERROR_PROPERTY;
  }
  // The label's buffer size comes with the label.
  if (hr == MQ_OK && w->label >= 0 && w->label_len < 0) return MQ_ERROR_INVALID_PARAMETER;
  return hr;
}

// The lengths a caller learns also when its buffers are short.
void ReportSizes(MQMSGPROPS* props, const Wanted& w, const Message& m) {
  if (w.body_size >= 0) {
    props->aPropVar[w.body_size].vt = VT_UI4;
    props->aPropVar[w.body_size].ulVal = (ULONG)m.body.size();
  }
  // The length includes the terminating null, which keeps two cases apart: 0 means the message has
  // no label, 1 means it has an empty one.
  if (w.label_len >= 0) props->aPropVar[w.label_len].ulVal = m.has_label ? (ULONG)m.label.size() + 1 : 0;
}

// MQ_OK when the caller's buffers hold the message.
HRESULT CheckBuffers(MQMSGPROPS* props, const Wanted& w, const Message& m) {
  if (props == nullptr) return MQ_OK;
  if (w.body >= 0 && props->aPropVar[w.body].caub.cElems < m.body.size()) return MQ_ERROR_BUFFER_OVERFLOW;
  // A label "abc" needs a buffer of 4. A message without a label fits any buffer, even one of size
  // 0. The body is tested first, so its error is the one reported when both are short.
  if (w.label >= 0 && m.has_label && props->aPropVar[w.label_len].ulVal < m.label.size() + 1)
    return MQ_ERROR_LABEL_BUFFER_TOO_SMALL;
  return MQ_OK;
}

// Must follow a successful CheckBuffers on the same message, as nothing here tests the body or
// label against the buffer's size again.
void FillProps(MQMSGPROPS* props, const Wanted& w, const Message& m) {
  if (props == nullptr) return;
  if (w.body >= 0 && !m.body.empty()) memcpy(props->aPropVar[w.body].caub.pElems, m.body.data(), m.body.size());
  if (w.label >= 0) {
    wchar_t* out = props->aPropVar[w.label].pwszVal;
    if (m.has_label) {
      wmemcpy(out, m.label.data(), m.label.size());
      out[m.label.size()] = L'\0';
    } else if (props->aPropVar[w.label_len].ulVal > 0) {
      out[0] = L'\0';
    }
  }
  if (w.app_specific >= 0) {
    props->aPropVar[w.app_specific].vt = VT_UI4;
    props->aPropVar[w.app_specific].ulVal = m.app_specific;
  }
  if (w.delivery >= 0) {
    props->aPropVar[w.delivery].vt = VT_UI1;
    props->aPropVar[w.delivery].bVal = m.delivery;
  }
  // Comes last because it overwrites the label length, which until now still holds the caller's
  // buffer size and is read above.
  ReportSizes(props, w, m);
}

// One look at the queue: MQ_ERROR_IO_TIMEOUT when there is nothing to take.
HRESULT TakeOnce(QueueObject& q, CursorObject* cursor, bool remove, MQMSGPROPS* props, const Wanted& w) {
  std::lock_guard<std::mutex> lock(q.mutex);
  for (;;) {
    if (q.closed) return MQ_ERROR_INVALID_HANDLE;
    if (q.folder->Deleted()) return MQ_ERROR_QUEUE_DELETED;
    const std::vector<uint64_t>& listing = q.Listing();
    uint64_t target;
    if (cursor != nullptr && cursor->bound) {
      // A bound cursor does not slip to another message: if its own has left the queue, the caller
      // is told. The binary searches here rely on the listing being in ascending order.
      if (!std::binary_search(listing.begin(), listing.end(), cursor->position))
        return MQ_ERROR_MESSAGE_ALREADY_RECEIVED;
      target = cursor->position;
    } else {
      uint64_t lowest = cursor != nullptr ? cursor->position : 0;
      auto it = std::lower_bound(listing.begin(), listing.end(), lowest);
      if (it == listing.end()) return MQ_ERROR_IO_TIMEOUT;
      target = *it;
    }
    Message m;
    QueueFolder::ReadResult read = q.folder->Read(target, &m);
    if (read != QueueFolder::kRead) {
      q.Forget();
      if (read == QueueFolder::kGone && cursor != nullptr && cursor->bound) return MQ_ERROR_MESSAGE_ALREADY_RECEIVED;
      continue;  // taken meanwhile, or moved aside: look at the next one
    }
    // The cursor is bound before the buffers are checked, so a caller that gets a size error can
    // enlarge its buffers and find the same message again.
    if (cursor != nullptr) {
      cursor->bound = true;
      cursor->position = target;
    }
    HRESULT fits = CheckBuffers(props, w, m);
    if (fits != MQ_OK) {
      if (props != nullptr) ReportSizes(props, w, m);
      return fits;  // the message stays where it is
    }
    if (remove) {
      uint64_t changes_after = 0;
      // Removal decides who gets the message when several processes have read it. Losing that race
      // discards the copy in `m`; without a cursor the next message is tried, with one the loss is
      // reported.
      if (!q.folder->Remove(target, &changes_after)) {
        q.Forget();
        if (cursor != nullptr) return MQ_ERROR_MESSAGE_ALREADY_RECEIVED;
        continue;  // another receiver was first: the head moved on
      }
      q.Removed(target, changes_after);
      if (cursor != nullptr) {
        // Listing() is asked again since the removal changed it. With 5, 8 and 9 listed, receiving
        // 5 binds the cursor to 8; receiving 9 at the end leaves it unbound at 10, so only later
        // sequences can match.
        const std::vector<uint64_t>& now = q.Listing();
        auto next = std::upper_bound(now.begin(), now.end(), target);
        cursor->bound = next != now.end();
        cursor->position = cursor->bound ? *next : target + 1;
      }
    }
    // The buffers were found large enough before the removal, so a message is not taken from the
    // queue and then refused for lack of space.
    FillProps(props, w, m);
    return MQ_OK;
  }
}

}  // namespace
}  // namespace korda::win32::mq

using korda::win32::mq::CursorObject;
using korda::win32::mq::QueueFolder;
using korda::win32::mq::QueueObject;
using korda::win32::mq::Result;

// Properties other than a path name or a label, or those two with an unsuitable type, do not stop
// the creation: they are marked as ignored and change only the final code. A usable path is
// required.
HRESULT APIENTRY MQCreateQueue(PSECURITY_DESCRIPTOR, MQQUEUEPROPS* queue_props, LPWSTR format_name,
                               LPDWORD format_name_length) {
  if (queue_props == nullptr || format_name_length == nullptr ||
      (queue_props->cProp > 0 && (queue_props->aPropID == nullptr || queue_props->aPropVar == nullptr)))
    return Result(MQ_ERROR_INVALID_PARAMETER);
  const wchar_t* path = nullptr;
  const wchar_t* label = L"";
  bool ignored = false;
  for (DWORD i = 0; i < queue_props->cProp; ++i) {
    const MQPROPVARIANT& v = queue_props->aPropVar[i];
    HRESULT status = MQ_OK;
    if (queue_props->aPropID[i] == PROPID_Q_PATHNAME && v.vt == VT_LPWSTR) {
      path = v.pwszVal;
    } else if (queue_props->aPropID[i] == PROPID_Q_LABEL && v.vt == VT_LPWSTR && v.pwszVal != nullptr) {
      label = v.pwszVal;
    } else {
      status = MQ_INFORMATION_PROPERTY_IGNORED;
      ignored = true;
    }
    if (queue_props->aStatus != nullptr) queue_props->aStatus[i] = status;
  }
  std::string name;
  if (path == nullptr) return Result(MQ_ERROR_INVALID_PARAMETER);
  if (!korda::win32::mq::ParsePathName(path, &name)) return Result(MQ_ERROR_ILLEGAL_QUEUE_PATHNAME);
  std::string path_name = korda::win32::mq::Utf8(path);
  HRESULT hr;
  if (korda::win32::mq::Fault("MQCreateQueue", path_name, &hr)) return Result(hr);
  hr = QueueFolder::Create(name, path_name, korda::win32::mq::Utf8(label));
  if (hr != MQ_OK) return Result(hr);
  // The queue exists by now, so a short name buffer yields an information code. That code also
  // takes precedence over the one for ignored properties.
  hr = korda::win32::mq::CopyFormatName(korda::win32::mq::FormatNameFor(path), format_name, format_name_length,
                                        MQ_INFORMATION_FORMATNAME_BUFFER_TOO_SMALL);
  if (hr == MQ_OK && ignored) hr = MQ_INFORMATION_PROPERTY;
  return Result(hr);
}

HRESULT APIENTRY MQPathNameToFormatName(LPCWSTR path_name, LPWSTR format_name, LPDWORD format_name_length) {
  if (format_name_length == nullptr) return Result(MQ_ERROR_INVALID_PARAMETER);
  std::string name;
  if (!korda::win32::mq::ParsePathName(path_name, &name)) return Result(MQ_ERROR_ILLEGAL_QUEUE_PATHNAME);
  HRESULT hr;
  if (korda::win32::mq::Fault("MQPathNameToFormatName", korda::win32::mq::Utf8(path_name), &hr)) return Result(hr);
  // Opened only to learn whether the queue exists and can be opened; the folder object goes away
  // on return.
  std::unique_ptr<QueueFolder> folder;
  hr = QueueFolder::Open(name, &folder);
  if (hr != MQ_OK) return Result(hr);
  return Result(korda::win32::mq::CopyFormatName(korda::win32::mq::FormatNameFor(path_name), format_name,
                                                 format_name_length, MQ_ERROR_FORMATNAME_BUFFER_TOO_SMALL));
}

// Works on the name, without looking for open handles. A receive on a handle still open finds out
// through Deleted() in TakeOnce.
HRESULT APIENTRY MQDeleteQueue(LPCWSTR format_name) {
  std::string name, path_name;
  if (!korda::win32::mq::ParseFormatName(format_name, &name, &path_name))
    return Result(MQ_ERROR_ILLEGAL_FORMATNAME);
  HRESULT hr;
  if (korda::win32::mq::Fault("MQDeleteQueue", path_name, &hr)) return Result(hr);
  return Result(QueueFolder::Delete(name));
}

HRESULT APIENTRY MQOpenQueue(LPCWSTR format_name, DWORD access, DWORD share_mode, QUEUEHANDLE* queue) {
  if (queue == nullptr) return Result(MQ_ERROR_INVALID_PARAMETER);
  *queue = nullptr;
  // Sharing modes other than MQ_DENY_NONE are refused outright, so a caller cannot believe it has
  // exclusive use.
  if (access == 0 || (access & ~korda::win32::mq::kKnownAccess) || share_mode != MQ_DENY_NONE)
    return Result(MQ_ERROR_INVALID_PARAMETER);
  std::string name, path_name;
  if (!korda::win32::mq::ParseFormatName(format_name, &name, &path_name))
    return Result(MQ_ERROR_ILLEGAL_FORMATNAME);
  HRESULT hr;
  if (korda::win32::mq::Fault("MQOpenQueue", path_name, &hr)) return Result(hr);
  std::unique_ptr<QueueFolder> folder;
  hr = QueueFolder::Open(name, &folder);
  if (hr != MQ_OK) return Result(hr);
  HANDLE handle = korda::win32::AddHandle(std::make_shared<QueueObject>(std::move(folder), path_name, access));
  if (handle == nullptr) return Result(MQ_ERROR_INSUFFICIENT_RESOURCES);
  *queue = handle;
  return Result(MQ_OK);
}

HRESULT APIENTRY MQCloseQueue(QUEUEHANDLE queue) {
  auto q = korda::win32::FindHandleAs<QueueObject>(queue);
  if (!q) return Result(MQ_ERROR_INVALID_HANDLE);
  HRESULT hr;
  if (korda::win32::mq::Fault("MQCloseQueue", q->path_name, &hr)) return Result(hr);
  // `q` keeps the object alive until return, and a receive running in another thread holds its own
  // reference: it sees `closed` at its next look and ends with MQ_ERROR_INVALID_HANDLE. The result
  // is tested because another thread may have removed the handle since it was looked up.
  if (auto object = korda::win32::RemoveHandle(queue)) object->OnClose();
  return Result(MQ_OK);
}

// Builds the whole message from the properties first, and appends it only if every property was
// accepted, so a refused send leaves the queue unchanged.
HRESULT APIENTRY MQSendMessage(QUEUEHANDLE queue, MQMSGPROPS* props, ITransaction* transaction) {
  auto q = korda::win32::FindHandleAs<QueueObject>(queue);
  if (!q) return Result(MQ_ERROR_INVALID_HANDLE);
  if (!(q->access & MQ_SEND_ACCESS)) return Result(MQ_ERROR_ACCESS_DENIED);
  if (props == nullptr || transaction != MQ_NO_TRANSACTION ||
      (props->cProp > 0 && (props->aPropID == nullptr || props->aPropVar == nullptr)))
    return Result(MQ_ERROR_INVALID_PARAMETER);
  korda::win32::mq::Message m;
  m.delivery = MQMSG_DELIVERY_EXPRESS;
  HRESULT hr = MQ_OK;
  for (DWORD i = 0; i < props->cProp; ++i) {
    const MQPROPVARIANT& v = props->aPropVar[i];
    HRESULT status = MQ_OK;
    switch (props->aPropID[i]) {
      case PROPID_M_BODY:
        if (v.vt != (VT_VECTOR | VT_UI1) || (v.caub.pElems == nullptr && v.caub.cElems > 0)) {
          status = MQ_ERROR_PROPERTY;
        } else if (v.caub.cElems > korda::win32::mq::kMaxBody) {
          status = MQ_ERROR_INSUFFICIENT_RESOURCES;
        } else {
          m.body.assign(reinterpret_cast<const char*>(v.caub.pElems), v.caub.cElems);
        }
        break;
      case PROPID_M_LABEL:
        if (v.vt != VT_LPWSTR || v.pwszVal == nullptr) {
          status = MQ_ERROR_PROPERTY;
        } else if (wcslen(v.pwszVal) > korda::win32::mq::kMaxLabel) {
          status = MQ_ERROR_LABEL_TOO_LONG;
        } else {
          // Kept apart from the text so that an empty label survives: the receiver then sees
          // length 1 rather than 0.
          m.has_label = true;
          m.label = v.pwszVal;
        }
        break;
      case PROPID_M_DELIVERY:
        if (v.vt != VT_UI1 || (v.bVal != MQMSG_DELIVERY_EXPRESS && v.bVal != MQMSG_DELIVERY_RECOVERABLE)) {
          status = MQ_ERROR_PROPERTY;
        } else {
          m.delivery = v.bVal;
        }
        break;
      case PROPID_M_APPSPECIFIC:
        if (v.vt != VT_UI4) {
          status = MQ_ERROR_PROPERTY;
        } else {
          m.app_specific = v.ulVal;
        }
        break;
      default:
        status = MQ_ERROR_PROPERTY;
    }
    korda::win32::mq::SetStatus(props, i, status);
    // The first failure becomes the call's result, while the loop goes on to give the remaining
    // properties their status.
    if (status != MQ_OK && hr == MQ_OK) hr = status;
  }
  if (hr != MQ_OK) return Result(hr);
  if (korda::win32::mq::Fault("MQSendMessage", q->path_name, &hr)) return Result(hr);
  m.sent_time = (int64_t)time(nullptr);
  // Express messages are stored the same way: nothing is lost in a crash.
  return Result(q->folder->Append(m));
}

HRESULT APIENTRY MQCreateCursor(QUEUEHANDLE queue, PHANDLE cursor) {
  auto q = korda::win32::FindHandleAs<QueueObject>(queue);
  if (!q) return Result(MQ_ERROR_INVALID_HANDLE);
  if (cursor == nullptr) return Result(MQ_ERROR_INVALID_PARAMETER);
  HRESULT hr;
  if (korda::win32::mq::Fault("MQCreateCursor", q->path_name, &hr)) return Result(hr);
  // Held from the test of `closed` until the handle is listed. Otherwise a close in between would
  // miss the new cursor and leave its handle open.
  std::lock_guard<std::mutex> lock(q->mutex);
  if (q->closed) return Result(MQ_ERROR_INVALID_HANDLE);
  HANDLE handle = korda::win32::AddHandle(std::make_shared<CursorObject>(q));
  if (handle == nullptr) return Result(MQ_ERROR_INSUFFICIENT_RESOURCES);
  q->cursors.push_back(handle);
  *cursor = handle;
  return Result(MQ_OK);
}

HRESULT APIENTRY MQCloseCursor(HANDLE cursor) {
  auto c = korda::win32::FindHandleAs<CursorObject>(cursor);
  if (!c) return Result(MQ_ERROR_INVALID_HANDLE);
  // Null when the queue's object is already gone; the cursor can still be closed then.
  std::shared_ptr<QueueObject> q = c->queue.lock();
  HRESULT hr;
  if (korda::win32::mq::Fault("MQCloseCursor", q ? q->path_name : std::string(), &hr)) return Result(hr);
  if (auto object = korda::win32::RemoveHandle(cursor)) object->OnClose();
  if (q) {
    std::lock_guard<std::mutex> lock(q->mutex);
    // Taken off the list so that closing the queue later does not try to close this handle again.
    // If the queue was closed meanwhile, its list is empty and this does nothing.
    q->cursors.erase(std::remove(q->cursors.begin(), q->cursors.end(), cursor), q->cursors.end());
  }
  return Result(MQ_OK);
}

// Checks everything once, then alternates TakeOnce with short waits until there is a message, an
// error other than the timeout, or the deadline. Asynchronous receives and transactions are
// refused.
HRESULT APIENTRY MQReceiveMessage(QUEUEHANDLE queue, DWORD timeout, DWORD action, MQMSGPROPS* props,
                                  LPOVERLAPPED overlapped, PMQRECEIVECALLBACK callback, HANDLE cursor,
                                  ITransaction* transaction) {
  auto q = korda::win32::FindHandleAs<QueueObject>(queue);
  if (!q) return Result(MQ_ERROR_INVALID_HANDLE);
  std::shared_ptr<CursorObject> c;
  if (cursor != nullptr) {
    c = korda::win32::FindHandleAs<CursorObject>(cursor);
    // Refuses a cursor made on another queue handle, even one for the same queue, because a
    // cursor's state is guarded by the mutex of its own QueueObject.
    if (!c || c->queue.lock() != q) return Result(MQ_ERROR_INVALID_HANDLE);
  }
  if ((action != MQ_ACTION_RECEIVE && action != MQ_ACTION_PEEK_CURRENT) || overlapped != nullptr ||
      callback != nullptr || transaction != MQ_NO_TRANSACTION)
    return Result(MQ_ERROR_INVALID_PARAMETER);
  bool remove = action == MQ_ACTION_RECEIVE;
  // Receiving needs receive access; peeking is content with either receive or peek access.
  if (!(q->access & (remove ? MQ_RECEIVE_ACCESS : MQ_RECEIVE_ACCESS | MQ_PEEK_ACCESS)))
    return Result(MQ_ERROR_ACCESS_DENIED);
  korda::win32::mq::Wanted wanted;
  HRESULT hr = korda::win32::mq::CheckReceiveProps(props, &wanted);
  if (hr != MQ_OK) return Result(hr);
  if (korda::win32::mq::Fault("MQReceiveMessage", q->path_name, &hr)) return Result(hr);

  // An absolute time, so that many short waits do not add up to more than the timeout; -1 stands
  // for no deadline.
  long long deadline = timeout == INFINITE ? -1 : korda::win32::store::MonotonicMs() + timeout;
  for (;;) {
    hr = korda::win32::mq::TakeOnce(*q, c.get(), remove, props, wanted);
    // A timeout of 0 means exactly one look, without waiting.
    if (hr != MQ_ERROR_IO_TIMEOUT || timeout == 0) return Result(hr);
    long long now = korda::win32::store::MonotonicMs();
    if (deadline >= 0 && now >= deadline) return Result(hr);
    // Senders of other processes cannot wake us: look again in a short while.
    DWORD slice = korda::win32::mq::kWaitSliceMs;
    // The last wait is cut to what remains: with 3 ms left it lasts 3 ms, not 10. The test above
    // ensures that the difference is positive.
    if (deadline >= 0) slice = (DWORD)std::min<long long>(slice, deadline - now);
    // A message that arrives between the look and this read is already counted in `seen` and does
    // not end the wait early; the slice running out brings the next look, so it is delayed, not
    // lost.
    uint64_t seen = q->folder->Changes();
    std::unique_lock<std::mutex> lock(korda::win32::WaitMutex());
    korda::win32::WaitUntil(lock, [&] { return q->folder->Changes() != seen; }, slice);
  }
}
