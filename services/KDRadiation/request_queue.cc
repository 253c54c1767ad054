/*
 * Moves PutCoord messages through MSMQ: SendRequestToQueue checks a text and puts it on the
 * request queue, and two kinds of pass take messages off a queue. SpoolPass copies bodies into
 * worker folders as files, while SinglePass writes them to the database through
 * ProcessQueuedMessage. Both peek first and receive only once a message is dealt with, so one that
 * could not be handled stays queued. The sending handles and format names are shared globals:
 * CreateQueues fills them from the paths, which must be set before, and CloseQueues closes the
 * handles.
 */
#include "services/KDRadiation/request_queue.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <new>
#include <vector>

#include "frame/directory.h"
#include "frame/failure_notice.h"
#include "frame/http_auth.h"
#include "frame/md5.h"
#include "frame/service_hooks.h"
#include "frame/text_conversion.h"
#include "frame/trace_line.h"
#include "frame/utc_time.h"
#include "services/KDRadiation/coord_record.h"
#include "services/KDRadiation/geo_writer.h"
#include "services/KDRadiation/radiation_queue.h"
#include "services/KDRadiation/settings.h"
#include "services/KDRadiation/spool_workers.h"
#include "services/common/text_helpers.h"
#include "services/putcoord/put_coord_reader.h"

wchar_t RequestQueuePath[kQueuePathChars];
wchar_t LogsQueuePath[kQueuePathChars];
wchar_t UrlQueuePath[kQueuePathChars];
wchar_t RequestQueueFormat[kFormatNameChars];
wchar_t LogsQueueFormat[kFormatNameChars];
wchar_t UrlQueueFormat[kFormatNameChars];

namespace {

QUEUEHANDLE RequestQueue = nullptr;
QUEUEHANDLE LogsQueue = nullptr;
QUEUEHANDLE UrlQueue = nullptr;

constexpr DWORD kLabelChars = 250;
// ProcessQueuedMessage also assigns this itself when a body has no "Envelope>", so such a text
// takes the same way as one the reader reports with this code.
constexpr int kBadPacket = -3;
constexpr HRESULT kBugResult = -26;
// Keeps file names bounded: with a 64-character label the longest rejected name is 9 + 64 + 1 + 16
// + 1 + 10 + 5 = 106 characters, within RejectedName's 160.
constexpr size_t kSpoolLabelChars = 64;
constexpr char kSpoolRoot[] = "new_messages";
constexpr char kRejectedRoot[] = "rejected";

// The properties of the message under a look: body (sized from the
// message's own body size when it does not fit) and label.
class QueuedMessage {
 public:
  // The extra byte is for the terminating zero; it also means body_ is never empty, so body_[0]
  // can be read even with a buffer of 0.
  explicit QueuedMessage(size_t buffer) : body_(buffer + 1, 0) {}

  // Peek (MQ_ACTION_PEEK_CURRENT) or receive (MQ_ACTION_RECEIVE) at the
  // head (cursor null) or under the cursor.
  HRESULT Read(QUEUEHANDLE queue, HANDLE cursor, DWORD action) {
    HRESULT result = ReadOnce(queue, cursor, action);
    // The failed call still reports the real body size. With a 4096-byte buffer a body of 10000
    // bytes fails once, body_ grows to 10001 and the second look fits. There is one retry only;
    // its result stands.
    if (result == MQ_ERROR_BUFFER_OVERFLOW && body_size_ + 1 > body_.size()) {
      body_.assign(static_cast<size_t>(body_size_) + 1, 0);
      result = ReadOnce(queue, cursor, action);
    }
    // A failed look, a time-out included, must not leave a partial body behind that Empty() would
    // take for a message.
    if (FAILED(result)) Clear();
    return result;
  }
  // Empties the body only: the grown buffer is kept for the next message, and the label stays
  // until the next look.
  void Clear() {
    body_size_ = 0;
    body_[0] = '\0';
  }
  // The body as text: up to its first zero byte, never past its size.
  const char* Text() const { return body_.data(); }
  // A body with a zero byte inside counts only up to that byte, and this is the length that spool
  // and rejected files are written with.
  size_t TextLength() const { return std::strlen(body_.data()); }
  bool Empty() const { return body_[0] == '\0'; }
  const wchar_t* Label() const { return label_; }

 private:
  HRESULT ReadOnce(QUEUEHANDLE queue, HANDLE cursor, DWORD action) {
    std::fill(body_.begin(), body_.end(), 0);
    std::memset(label_, 0, sizeof label_);
    body_size_ = 0;
    MSGPROPID ids[4] = {PROPID_M_BODY, PROPID_M_BODY_SIZE, PROPID_M_LABEL_LEN, PROPID_M_LABEL};
    MQPROPVARIANT values[4] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    values[0].caub.cElems = static_cast<ULONG>(body_.size() - 1);  // room for the terminating zero
    values[0].caub.pElems = reinterpret_cast<UCHAR*>(body_.data());
    values[1].vt = VT_UI4;
    values[2].vt = VT_UI4;
    values[2].ulVal = kLabelChars;  // in and out: every look starts from the buffer size
    values[3].vt = VT_LPWSTR;
    values[3].pwszVal = label_;
    MQMSGPROPS props = {};
    props.cProp = 4;
    props.aPropID = ids;
    props.aPropVar = values;
    props.aStatus = nullptr;
    // The time-out of 0 makes the call return at once: an empty queue gives MQ_ERROR_IO_TIMEOUT,
    // which the passes treat as "nothing yet" and poll again.
    HRESULT result = MQReceiveMessage(queue, 0, action, &props, nullptr, nullptr, cursor, MQ_NO_TRANSACTION);
    body_size_ = values[1].ulVal;
    // On an overflow the reported size exceeds the buffer, so the zero goes to the last byte
    // instead: size 10000 in a 4096-byte buffer ends at index 4096.
    size_t end = body_size_ < body_.size() - 1 ? body_size_ : body_.size() - 1;
    body_[end] = '\0';
    label_[kLabelChars] = L'\0';
    return result;
  }

  std::vector<char> body_;
  DWORD body_size_ = 0;
  wchar_t label_[kLabelChars + 1];
};

// Creates the queue if need be and opens it for sending. create_failed is printed as plain text,
// but open_failed is itself the format string and must take exactly one unsigned value.
int OpenForSending(const wchar_t* path, wchar_t* format, QUEUEHANDLE* handle, const char* create_failed, int create_code,
                   const char* open_failed, int open_code) {
  DWORD length = kFormatNameChars;
  HRESULT result = CreateQueue(path, nullptr, format, &length);
  // A queue left from an earlier run is the normal case, not a failure; the format name from
  // CreateQueue is used either way.
  if (result != 0 && result != MQ_ERROR_QUEUE_EXISTS) {
    TraceLine(GetDebugLevel(), "", "%s", create_failed);
    return create_code;
  }
  result = MQOpenQueue(format, MQ_SEND_ACCESS, MQ_DENY_NONE, handle);
  if (FAILED(result)) {
    // The handle is set to null after a failed open because CloseQueues closes whatever is not
    // null.
    TraceLine(GetDebugLevel(), "", open_failed, static_cast<unsigned>(result));
    *handle = nullptr;
    return open_code;
  }
  return 0;
}

std::string RandomPart() {
  char part[9];
  RandomAlnumString(part, 8);
  return part;
}

// Writes the body under a temporary name and moves it into place, so a
// worker never sees a spool file that is not whole. False when any byte
// could not be written (the temporary file is removed).
bool WriteSpoolFile(int worker, const std::string& label, const char* body, size_t length) {
  const std::string folder = SpoolFolder(worker);
  // CreateDirectoryA makes only the last level of a path, so the root has to exist before the
  // worker's folder.
  if (!DirectoryExists(kSpoolRoot)) CreateDirectoryA(kSpoolRoot, nullptr);
  if (!DirectoryExists(folder)) CreateDirectoryA(folder.c_str(), nullptr);
  const std::string digest = Md5Hex(std::string(body, length));
  const std::string temporary = folder + "\\~" + digest + RandomPart() + ".part";
  FILE* file = std::fopen(korda::NativePath(temporary).c_str(), "w+b");
  if (!file) {
    TraceLine(GetDebugLevel(), "", "Spool file '%s' is not created\r\n", temporary.c_str());
    return false;
  }
  // The call stands before "&& written" in the next two lines so that flush and close run even
  // after a short write; a failure of any of the three discards the file.
  bool written = std::fwrite(body, 1, length, file) == length;
  written = std::fflush(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (written) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name, so no spool file is
    // overwritten. Each attempt draws a new random part; an error other than a taken name ends the
    // loop, as another name would not help.
    for (int attempt = 0; attempt < 10; ++attempt) {
      const std::string name = folder + "\\" + label + "##@" + digest + RandomPart() + ".xmlb";
      if (MoveFileExA(temporary.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
      if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
    }
  }
  TraceLine(GetDebugLevel(), "", "Spool file '%s' is not written\r\n", temporary.c_str());
  DeleteFileA(temporary.c_str());
  return false;
}

// "rejected\<label>_<UTC time>_<sequence>.xmlb"; the sequence counts the
// messages set aside by this process.
std::string RejectedName(const std::string& label, unsigned sequence) {
  // The label goes into the name as it is, so callers pass it through SpoolLabel first; an empty
  // one becomes "none".
  TIMEPARTS now = BreakDownUtc(static_cast<int64_t>(std::time(nullptr)));
  char name[160];
  std::snprintf(name, sizeof name, "%s\\%s_%04d%02d%02dT%02d%02d%02dZ_%06u.xmlb", kRejectedRoot,
                label.empty() ? "none" : label.c_str(), now.year, now.month, now.day, now.hour, now.min, now.sec,
                sequence);
  return name;
}

// Moves from (a complete file) to a free name of the rejected folder; the
// name taken, empty when the move failed.
std::string MoveToRejected(const std::string& from, const std::string& label) {
  // Shared by all threads of the process and restarted at 1 with it; the time in the name sets
  // runs apart. Every attempt takes a fresh number, so gaps in the sequence are normal.
  static std::atomic<unsigned> sequence{0};
  if (!DirectoryExists(kRejectedRoot)) CreateDirectoryA(kRejectedRoot, nullptr);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = RejectedName(label, ++sequence);
    if (MoveFileExA(from.c_str(), name.c_str(), MOVEFILE_WRITE_THROUGH)) return name;
    if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return std::string();
}

void TraceRejected(const std::string& label, const std::string& name, const std::string& reason) {
  TraceAlways("", "Message %s set aside as %s: %s\r\n", label.c_str(), name.c_str(), reason.c_str());
}

// Single-consumer mode: the body of a message the database can never take
// goes to the rejected folder as it came. False when it could not be
// written (the message stays on the queue).
bool RejectMessage(const std::string& label, const char* body, size_t length, const std::string& reason) {
  if (!DirectoryExists(kRejectedRoot)) CreateDirectoryA(kRejectedRoot, nullptr);
  const std::string temporary = std::string(kRejectedRoot) + "\\~" + RandomPart() + ".part";
  FILE* file = std::fopen(korda::NativePath(temporary).c_str(), "w+b");
  // Each of the three steps tests file first, since a failed open leaves it null; an opened file
  // is closed even when the write was short.
  bool written = file && std::fwrite(body, 1, length, file) == length;
  written = file && std::fflush(file) == 0 && written;
  written = file && std::fclose(file) == 0 && written;
  const std::string name = written ? MoveToRejected(temporary, label) : std::string();
  if (name.empty()) {
    TraceAlways("", "Message %s is not set aside (%s): kept on the queue\r\n", label.c_str(), reason.c_str());
    // Removes the temporary file after a failed write or move; when it was never created the call
    // simply fails.
    DeleteFileA(temporary.c_str());
    return false;
  }
  TraceRejected(label, name, reason);
  return true;
}

// Copies messages from the head of the queue into spool files, handing them to the workers in
// turn.
HRESULT SpoolPass(LPCWSTR format_name) {
  QUEUEHANDLE queue = nullptr;
  HRESULT result = MQOpenQueue(format_name, MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue);
  if (FAILED(result)) {
    TraceLine(GetDebugLevel(), "", "VerifyingAcknowledgment-1...\n");
    return result;
  }
  QueuedMessage message(4096);
  uint8_t counter = 0;
  // At least 1, because the worker is found by a division remainder.
  const int workers = GetThreadCount() > 0 ? GetThreadCount() : 1;
  for (;;) {
    result = message.Read(queue, nullptr, MQ_ACTION_PEEK_CURRENT);
    // Stopping is looked at only when the queue is empty, so waiting messages are spooled first.
    // The pass then returns MQ_ERROR_IO_TIMEOUT, not 0.
    if (result == MQ_ERROR_IO_TIMEOUT) {
      // The stop flag ends the pass here; the stop routine no longer has to.
      if (StopFlag) break;
      Sleep(10);
      continue;
    }
    if (FAILED(result)) break;
    if (message.Empty()) {
      TraceLine(GetDebugLevel(), "", "A message with an empty body is taken off\r\n");
    } else {
      // With 3 workers the messages go to folders 1, 2, 0, 1 and so on. The counter wraps from 255
      // to 0, and both give remainder 0, so worker 0 then gets two in a row.
      ++counter;
      const int worker = counter % workers;
      // The file must be in place before the worker is woken and before the message is received: a
      // stop in between can spool a message twice but does not lose it.
      if (!WriteSpoolFile(worker, SpoolLabel(message.Label()), message.Text(), message.TextLength())) break;
      WakeSpoolWorker(worker);
    }
    result = message.Read(queue, nullptr, MQ_ACTION_RECEIVE);
    if (result == MQ_ERROR_IO_TIMEOUT) {
      Sleep(10);
      continue;
    }
    if (FAILED(result)) break;
  }
  MQCloseQueue(queue);
  return result;
}

// Writes messages to the database one by one on this thread, over a connection that lasts for the
// pass.
HRESULT SinglePass(LPCWSTR format_name) {
  QUEUEHANDLE queue = nullptr;
  HRESULT result = MQOpenQueue(format_name, MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue);
  if (FAILED(result)) {
    std::printf("VerifyingAcknowledgment-1...\n");
    return result;
  }
  HANDLE cursor = nullptr;
  result = MQCreateCursor(queue, &cursor);
  if (FAILED(result)) {
    MQCloseQueue(queue);
    return result;
  }
  QueuedMessage message(8192);
  // Looked at before connecting: on an empty queue the pass returns MQ_ERROR_IO_TIMEOUT here and
  // never opens a database connection.
  result = message.Read(queue, cursor, MQ_ACTION_PEEK_CURRENT);
  if (FAILED(result)) {
    MQCloseCursor(cursor);
    MQCloseQueue(queue);
    return result;
  }
  DBPARAMS* params = NewDbParams();
  OdbcConnection connection;
  // Static, so it remembers across passes what was already reported; allocated and never deleted,
  // so it is not destroyed at exit either.
  static FailureNotice& notice = *new FailureNotice;  // why the main database refuses, once per way
  const bool connected = params && connection.Connect(params->server, params->database, params->user,
                                                      params->password, params->port, params->type) == 0;
  // Built while params and the connection still hold the outcome of the attempt; both branches
  // below release params, the failing one at once.
  std::string line = params ? DatabaseConnectNotice(notice, connection, connected, params->server,
                                                    params->port, params->database)
                            : std::string();
  if (!connected) {
    delete params;
    connection.Disconnect();
    MQCloseCursor(cursor);
    MQCloseQueue(queue);
    std::printf("Not connect to main database!\r\n");
    std::fflush(stdout);
    if (!line.empty()) TraceAlways("", "%s", line.c_str());
    // Slows down a caller that starts the pass again straight away. The message was only peeked
    // at, so it is still on the queue.
    Sleep(1000);
    return MQ_ERROR_INVALID_PARAMETER;
  }
  std::printf("All connections were to establish\r\n");
  std::fflush(stdout);
  if (!line.empty()) TraceAlways("", "%s", line.c_str());
  for (;;) {
    // Tested before each message, so unlike SpoolPass a stop leaves the remaining messages on the
    // queue; the result is then 0.
    if (StopFlag) {
      result = 0;
      break;
    }
    // result is that of the last look: a message under the cursor or none.
    if (SUCCEEDED(result)) {
      if (message.Empty()) {
        TraceLine(GetDebugLevel(), "", "A message with an empty body is taken off\r\n");
      } else {
        std::string reason;
        int handled = ProcessQueuedMessage(message.Text(), message.Label(), kNoTimeOffset, kNoTimeOffset,
                                           &connection, &reason);
        // A refused message counts as handled only once its body is saved. If saving fails,
        // handled keeps kQueuedMessageRejected, the pass ends below and the message stays queued.
        if (handled == kQueuedMessageRejected &&
            RejectMessage(SpoolLabel(message.Label()), message.Text(), message.TextLength(), reason)) {
          handled = 1;
        }
        if (handled != 1) {
          message.Clear();
          std::printf("Packet is not read [%d]\r\n", handled);
          std::fflush(stdout);
          // The handler's code becomes the pass's result, for example -2 for a write worth another
          // try or -4 for a lost connection.
          result = handled;
          break;
        }
      }
      message.Clear();
      // Takes off the message the last peek saw. Peeking at the current position does not move the
      // cursor, while receiving leaves it at the next message, which the peek at the loop's end
      // then reads.
      result = message.Read(queue, cursor, MQ_ACTION_RECEIVE);
      message.Clear();
      if (result == MQ_ERROR_IO_TIMEOUT) {
        Sleep(10);
      } else if (FAILED(result)) {
        break;
      }
    } else {
      // The last look found nothing; waiting here makes the pass poll about every 10 ms.
      Sleep(10);
    }
    result = message.Read(queue, cursor, MQ_ACTION_PEEK_CURRENT);
    if (FAILED(result) && result != MQ_ERROR_IO_TIMEOUT) break;
  }
  delete params;
  connection.Disconnect();
  MQCloseCursor(cursor);
  MQCloseQueue(queue);
  return result;
}

}  // namespace

// Builds the path of a private queue on this machine: "orders" gives ".\private$\orders". The path
// buffer must hold kQueuePathChars characters; swprintf returns a negative value when the text
// does not fit, which gives false.
bool FormQueuePath(const char* name, wchar_t* path) {
  wchar_t* wide = AnsiToWide(name);
  if (!wide) return false;
  int written = std::swprintf(path, kQueuePathChars, L".\\private$\\%ls", wide);
  delete[] wide;
  return written > 0;
}

// Opens request, logs and URL queue in this order and stops at the first failure. The code tells
// the step: odd for creating, even for opening, so -4 is the logs queue not opened. Handles opened
// before the failure stay open until CloseQueues.
int CreateQueues() {
  int result = OpenForSending(RequestQueuePath, RequestQueueFormat, &RequestQueue, "Creating a Queue failed\n", -1,
                              "\nOpening a Queue1 failed %08x\n", -2);
  if (result != 0) return result;
  result = OpenForSending(LogsQueuePath, LogsQueueFormat, &LogsQueue, "\nCreating a Queue2 failed\n", -3,
                          "\nOpening a Queue2 failed %08x\n", -4);
  if (result != 0) return result;
  return OpenForSending(UrlQueuePath, UrlQueueFormat, &UrlQueue, "\nCreating a Queue3 failed!\n", -5,
                        "\nOpening a Queue3 failed %08x\n", -6);
}

HRESULT CloseQueues() {
  HRESULT result = 0;
  for (QUEUEHANDLE* handle : {&RequestQueue, &LogsQueue, &UrlQueue}) {
    if (*handle) {
      // The result is that of the last handle closed. Handles are nulled afterwards, so a second
      // call closes nothing and returns 0.
      result = MQCloseQueue(*handle);
      *handle = nullptr;
    }
  }
  return result;
}

int SendRequestToQueue(const char* text) {
  if (!text) return -1;
  char* object_id = nullptr;
  // A dry run of the reader, without connection or offsets: a text it refuses gives -1, which
  // ProcessRadiationFile skips, while -2 makes it keep the whole file for another try. object_id
  // is malloc memory and is freed on every path.
  if (ParsePutCoord(text, &object_id, nullptr, 0, 0, 0, nullptr) != 0) {
    std::free(object_id);
    return -1;
  }
  if (!RequestQueue) {
    std::free(object_id);
    return 0;
  }
  HRESULT result = 0;
  try {
    wchar_t label[] = L"RAD";
    MSGPROPID ids[3] = {PROPID_M_BODY, PROPID_M_LABEL, PROPID_M_DELIVERY};
    MQPROPVARIANT values[3] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    // Sent without the terminating zero; QueuedMessage adds its own on reading.
    values[0].caub.cElems = static_cast<ULONG>(std::strlen(text));
    values[0].caub.pElems = reinterpret_cast<UCHAR*>(const_cast<char*>(text));
    values[1].vt = VT_LPWSTR;
    values[1].pwszVal = label;
    values[2].vt = VT_UI1;
    // Recoverable messages are stored on disk, so they survive a restart of the queue service; the
    // default express ones would not.
    values[2].bVal = MQMSG_DELIVERY_RECOVERABLE;
    MQMSGPROPS props = {};
    props.cProp = 3;
    props.aPropID = ids;
    props.aPropVar = values;
    props.aStatus = nullptr;
    result = MQSendMessage(RequestQueue, &props, MQ_NO_TRANSACTION);
    if (GetDebugLevel() >= 3 && object_id) {
      if (result != 0) {
        TraceAlways("", "ErrorCode=%.8X [%s]\r\n", static_cast<unsigned>(result), object_id);
      } else {
        TraceAlways("", "Response = [%s]\r\n", object_id);
      }
    }
  } catch (...) {
    // As an HRESULT, -1 has the failure bit set, so an exception also ends as -2.
    result = -1;
  }
  std::free(object_id);
  return FAILED(result) ? -2 : 0;
}

// Returns 1 when the message can leave the queue, kQueuedMessageRejected when its data can never
// be stored, -2 when it should be tried again, -1 for a null text and -4 without a connection.
int ProcessQueuedMessage(const char* text, const wchar_t* label, int8_t hour_offset, int8_t minute_offset,
                         OdbcConnection* connection, std::string* reason) {
  if (!text) return -1;
  if (!connection || !connection->connected) return -4;
  char* label_text = label ? WideToAnsi(label) : nullptr;
  const char* end = std::strstr(text, "Envelope>");
  // Keeps the text up to and including the first "Envelope>" (9 characters), so bytes after a
  // closing tag do not reach the reader.
  std::string copy = end ? std::string(text, static_cast<size_t>(end - text) + 9) : std::string();
  char* object_id = nullptr;
  int16_t status = -1;
  int written = 0;
  // Cleared so that the check below sees only an error raised by this message, not one left from
  // an earlier message on the same connection.
  connection->failedState[0] = '\0';
  connection->failedText[0] = '\0';
  int inner = copy.empty() ? kBadPacket
                           : ParsePutCoordWriting(copy.c_str(), &object_id, &status, hour_offset, minute_offset,
                                                  connection, &written);
  // A well-formed envelope without the PutCoord path can never be written.
  bool bad_packet = inner == kBadPacket || (inner == -1 && status == -1);
  // Nor can a record without a time, or one whose values the database
  // refuses as such; a lost connection or a time-out is tried again.
  std::string refused;
  // Here the reading itself went well and written holds why storing failed. Only a bad time or a
  // data fault fills refused; other failures fall through to -2.
  if (inner == kPutCoordHandOverFailed) {
    if (written == kCoordBadTime) {
      refused = "the record's time could not be read or is out of range";
    } else if ((written == kGeoUpdateFailed || written == kGeoLookupFailed) &&
               IsDataFault(connection->failedState)) {
      refused = std::string("SQLSTATE ") + connection->failedState + ", " + connection->failedText;
    }
  }
  const char* id = object_id ? object_id : "";
  if (label_text && label_text[0]) {
    TraceLine(GetDebugLevel(), "\n result", "[%s_%s] = %d\r\n", label_text, id, inner);
  } else {
    TraceLine(GetDebugLevel(), "\n result", "[%s] = %d\r\n", id, inner);
  }
  delete[] label_text;
  std::free(object_id);
  if (bad_packet) TraceLine(GetDebugLevel(), "", "BAD PACKET\r\n");
  if (!refused.empty()) {
    if (reason) *reason = refused;
    return kQueuedMessageRejected;
  }
  // A bad packet counts as done: kept on the queue, it would fail on each try and hold up the
  // messages behind it.
  return inner == 0 || bad_packet ? 1 : -2;
}

// Sets a spool file aside under a cleaned label, while the trace line shows the label as given. An
// empty return means the file was not moved, or path was null.
std::string MoveSpoolFileToRejected(const char* path, const std::string& label, const std::string& reason) {
  std::wstring wide(label.begin(), label.end());  // bytes as they are: only plain ones are kept
  const std::string name = path ? MoveToRejected(path, SpoolLabel(wide.c_str())) : std::string();
  if (name.empty()) {
    TraceAlways("", "Spool file '%s' is not set aside (%s)\r\n", path ? path : "", reason.c_str());
  } else {
    TraceRejected(label, name, reason);
  }
  return name;
}

HRESULT VerifyingAcknowledgment(LPCWSTR format_name) {
  if (!format_name) return MQ_ERROR_INVALID_PARAMETER;
  try {
    // The catch turns an exception, such as failed memory allocation, into kBugResult, so it does
    // not reach the caller.
    return SpoolPass(format_name);
  } catch (...) {
    TraceLine(GetDebugLevel(), "", "bug in VerifyingAcknowledgment\r\n");
    return kBugResult;
  }
}

HRESULT VerifyingAcknowledgment2(LPCWSTR format_name) {
  if (!format_name) return MQ_ERROR_INVALID_PARAMETER;
  try {
    return SinglePass(format_name);
  } catch (...) {
    std::printf("bug in VerifyingAcknowledgment2\r\n");
    return kBugResult;
  }
}

// Makes a label fit for a file name: letters, digits, "_" and "-" stay, other characters become
// "_", so L"a b/c" gives "a_b_c". A null label gives an empty text. As "#" is replaced too, the
// first "##@" in a spool file's name marks where the label ends.
std::string SpoolLabel(const wchar_t* label) {
  std::string out;
  for (const wchar_t* c = label; c && *c && out.size() < kSpoolLabelChars; ++c) {
    bool plain = (*c >= L'a' && *c <= L'z') || (*c >= L'A' && *c <= L'Z') || (*c >= L'0' && *c <= L'9') ||
                 *c == L'_' || *c == L'-';
    out += plain ? static_cast<char>(*c) : '_';
  }
  return out;
}

// Relative to the working directory; indexes run from 0, matching the remainder that SpoolPass
// computes.
std::string SpoolFolder(int index) { return std::string(kSpoolRoot) + "\\" + std::to_string(index); }
