/*
 * Moves queued positions from a Message Queuing queue to the EGTS server over one TCP connection
 * per pass. The thread function repeats passes until StopFlag is set; a pass peeks at a message,
 * connects, hands the text to the putCoord parser, and removes the message once the outcome counts
 * as settled. Peek, send, then receive is the order that keeps an unsettled message in the queue
 * for the next pass. The settings copy and the connection object live for one pass, while
 * RecordCounter runs on across passes.
 */
#include "services/Telvar/egts_sender.h"

#include <cstring>
#include <string>
#include <vector>

#include "frame/service_hooks.h"
#include "frame/text_conversion.h"
#include "services/Telvar/console.h"
#include "services/Telvar/exchange_times.h"
#include "services/Telvar/settings.h"
#include "services/Telvar/telvar_put_coord.h"

// Record number given to the exchange. It moves on after a message has left the queue, so a
// message sent again after a failure carries the same number; as a 16-bit value it goes from 65535
// to 0.
uint16_t RecordCounter = 0;

namespace {

constexpr DWORD kBodyBuffer = 8192;
constexpr DWORD kLabelBuffer = 250;
constexpr int32_t kDefaultTimeoutMs = 10000;

// The message under the cursor: body of any size (the buffer grows to the
// size the queue reports), zero-terminated after its bytes, and label.
class QueuedMessage {
 public:
  QueuedMessage() : body_(kBodyBuffer + 1, 0) {}

  // An overflow leaves the message in the queue and still reports its body size, so a second read
  // can fetch it whole. A 20000-byte body does not fit the initial 8193 bytes: the buffer becomes
  // 20001 and the read is repeated once. The buffer keeps its larger size for later messages.
  HRESULT Read(QUEUEHANDLE queue, HANDLE cursor, DWORD action) {
    HRESULT result = ReadOnce(queue, cursor, action);
    if (result == MQ_ERROR_BUFFER_OVERFLOW && body_size_ + 1 > body_.size()) {
      body_.assign(body_size_ + 1, 0);
      result = ReadOnce(queue, cursor, action);
    }
    return result;
  }
  // The pointer holds until the next Read or Clear, which overwrite the bytes and may move the
  // buffer.
  const char* Body() const { return body_.data(); }
  const wchar_t* Label() const { return label_; }
  void Clear() {
    std::fill(body_.begin(), body_.end(), 0);
    body_size_ = 0;
  }

 private:
  HRESULT ReadOnce(QUEUEHANDLE queue, HANDLE cursor, DWORD action) {
    Clear();
    std::memset(label_, 0, sizeof label_);
    // The label length is in and out: each call starts from the buffer size.
    DWORD label_length = kLabelBuffer;
    MSGPROPID ids[4] = {PROPID_M_BODY, PROPID_M_BODY_SIZE, PROPID_M_LABEL_LEN, PROPID_M_LABEL};
    MQPROPVARIANT values[4] = {};
    values[0].vt = VT_VECTOR | VT_UI1;
    values[0].caub.cElems = static_cast<ULONG>(body_.size() - 1);  // room for the terminator
    values[0].caub.pElems = reinterpret_cast<UCHAR*>(body_.data());
    values[1].vt = VT_UI4;
    values[2].vt = VT_UI4;
    values[2].ulVal = label_length;
    values[3].vt = VT_LPWSTR;
    values[3].pwszVal = label_;
    MQMSGPROPS props = {};
    props.cProp = 4;
    props.aPropID = ids;
    props.aPropVar = values;
    // A time-out of 0 makes the call return at once, with MQ_ERROR_IO_TIMEOUT when no message is
    // there; the wait for new messages is built on that code. Without a transaction, a receive is
    // final.
    HRESULT result = MQReceiveMessage(queue, 0, action, &props, nullptr, nullptr, cursor, MQ_NO_TRANSACTION);
    // Taken even when the call failed, because the retry after an overflow needs this size.
    body_size_ = values[1].ulVal;
    if (body_size_ < body_.size()) body_[body_size_] = '\0';
    body_.back() = '\0';
    label_[kLabelBuffer] = L'\0';
    return result;
  }

  std::vector<char> body_;
  DWORD body_size_ = 0;
  wchar_t label_[kLabelBuffer + 1];
};

// Zero and negative settings become 10 seconds; a socket time-out of 0 would mean waiting without
// limit.
int32_t EffectiveTimeout(int32_t timeout_ms) { return timeout_ms > 0 ? timeout_ms : kDefaultTimeoutMs; }

}  // namespace

// A copy taken once per pass keeps the values the same for the whole connection; changed settings
// take effect with the next one.
EGTSSETTINGS CopyServerSettings() {
  EGTSSETTINGS copy;
  copy.server_ip = Settings.SERVERIP;
  copy.port = static_cast<uint16_t>(Settings.PORT);
  copy.user = Settings.USER;
  copy.password = Settings.PASSWORD;
  copy.hdid = Settings.HDID;
  copy.file_comparer = Settings.FILECOMPARER;
  copy.device_without_prefix_len = static_cast<int16_t>(Settings.DEVICEWITHOUTPREFIXLEN);
  copy.timeout_ms = Settings.TIMEOUT;
  copy.gmt_hour = Settings.GMTHOUR;
  copy.gmt_minute = Settings.GMTMINUTE;
  return copy;
}

// Returns 0, or -1 for a null address, -2 for no socket, -3 for a name that does not resolve, -4
// for a failed or timed-out connect. The connection is written on success alone, and the caller
// then has to close its socket; on failure the socket is closed here. Winsock must already be
// started.
int ConnectToServer(const char* address, uint16_t port, EGTSCONNECTION* connection, int32_t timeout_ms) {
  if (!address) return -1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    ConsolePrint("Socket() error %d\n", WSAGetLastError());
    return -2;
  }
  sockaddr_in server = {};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = inet_addr(address);
  // Text that is not a dotted address is looked up as a host name.
  if (server.sin_addr.s_addr == INADDR_NONE) {
    hostent* host = gethostbyname(address);
    if (!host || !host->h_addr_list || !host->h_addr_list[0]) {
      ConsolePrint("Invalid address %s\n", address);
      closesocket(s);
      return -3;
    }
    std::memcpy(&server.sin_addr, host->h_addr_list[0], sizeof server.sin_addr);
  }
  // A server that never completes the connect must not hold the sender:
  // the connect is non-blocking and waited for with the time-out.
  const int32_t timeout = EffectiveTimeout(timeout_ms);
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
  int result = connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server);
  if (result != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Split into seconds and microseconds: 2500 ms gives 2 and 500000.
    timeval wait = {timeout / 1000, (timeout % 1000) * 1000};
    int ready = select(0, nullptr, &writable, &failed, &wait);
    int error = 0;
    int length = sizeof error;
    if (ready == 0) {
      // A select that runs out of time sets no error code, so one is set for the message below;
      // result stays nonzero and leads to -4.
      WSASetLastError(WSAETIMEDOUT);
    } else if (ready > 0 && getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0) {
      // A refused connect shows in the error set; its code is the socket's
      // pending error, not the connect's "would block".
      if (error == 0 && !FD_ISSET(s, &failed))
        result = 0;
      else
        WSASetLastError(error != 0 ? error : WSAECONNREFUSED);
    }
  }
  if (result != 0) {
    ConsolePrint("Connect error %d\n", WSAGetLastError());
    closesocket(s);
    return -4;
  }
  // Blocking mode has to come back, since the send and receive time-outs set below apply to
  // blocking calls.
  non_blocking = 0;
  ioctlsocket(s, FIONBIO, &non_blocking);
  // Packet numbering starts again with each connection, unlike RecordCounter.
  connection->packet_number = 1;
  DWORD socket_timeout = static_cast<DWORD>(timeout);
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&socket_timeout), sizeof socket_timeout);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&socket_timeout), sizeof socket_timeout);
  connection->socket = s;
  // Answer bytes left from an earlier connection would otherwise be read as the start of this
  // server's first answer.
  connection->pending.clear();
  return 0;
}

// Returns 1 when the message may leave the queue and a negative code when it must stay. A body the
// parser reports as not XML also gives 1, so that it cannot block the messages behind it.
int ProcessQueuedMessage(const char* body, const wchar_t* label, int8_t hour_offset, int8_t minute_offset,
                         const EGTSSETTINGS* settings, EGTSCONNECTION* connection, uint16_t record_number) {
  if (!body) return -1;
  if (!connection) return -50;
  std::string label_text;
  if (label) {
    char* ansi = WideToAnsi(label);
    if (ansi) label_text = ansi;
    delete[] ansi;
  }
  // Cut after the last "Envelope>": the closing tag; an opening tag without
  // attributes is then not taken for the end.
  std::string text = body;
  // The 9 added to the position is the length of "Envelope>": in "</Envelope>xx" it is found at 2,
  // and the first 11 characters are kept. Without a match the parser gets an empty text.
  std::size_t at = text.rfind("Envelope>");
  text = at == std::string::npos ? std::string() : text.substr(0, at + 9);
  char* object_id = nullptr;
  int result = ParsePutCoord(text.c_str(), &object_id, nullptr, hour_offset, minute_offset, true, settings,
                             label_text.c_str(), connection, record_number);
  free(object_id);
  if (result == kPutCoordNotXml) ConsolePrint("BAD PACKET\r\n");
  return result == 0 || result == kPutCoordNotXml ? 1 : -2;
}

// Runs one pass and returns a queue result or one of the small negative codes, which FAILED also
// treats as failures.
HRESULT VerifyingAcknowledgment(LPCWSTR format_name) {
  if (!format_name) return MQ_ERROR_INVALID_PARAMETER;
  // Declared outside the try block so that the handler can close whatever was already open.
  QUEUEHANDLE queue = nullptr;
  HANDLE cursor = nullptr;
  EGTSCONNECTION connection;
  try {
    HRESULT result = MQOpenQueue(format_name, MQ_RECEIVE_ACCESS, MQ_DENY_NONE, &queue);
    if (FAILED(result)) {
      ConsolePrint("VerifyingAcknowledgment-1...\n");
      return result;
    }
    result = MQCreateCursor(queue, &cursor);
    if (FAILED(result)) {
      MQCloseQueue(queue);
      return result;
    }
    QueuedMessage message;
    result = message.Read(queue, cursor, MQ_ACTION_PEEK_CURRENT);
    if (FAILED(result)) {
      // An empty queue costs no connection.
      MQCloseCursor(cursor);
      MQCloseQueue(queue);
      return result;
    }
    connection.debug_level = static_cast<int16_t>(Settings.DEBUG);
    const EGTSSETTINGS settings = CopyServerSettings();
    if (ConnectToServer(settings.server_ip.c_str(), settings.port, &connection, settings.timeout_ms) != 0) {
      MQCloseCursor(cursor);
      MQCloseQueue(queue);
      SetLastExchangeTimeNow();
      return -2;
    }
    int handled = ProcessQueuedMessage(message.Body(), message.Label(), settings.gmt_hour, settings.gmt_minute,
                                       &settings, &connection, RecordCounter);
    message.Clear();
    // The message has only been peeked at, so the next pass starts with it again.
    if (handled != 1) {
      MQCloseCursor(cursor);
      MQCloseQueue(queue);
      closesocket(connection.socket);
      ConsolePrint("First packet is not read [%d]\r\n", handled);
      return handled;
    }
    // At the top of each round the message under the cursor is settled but still queued. The round
    // removes it, then peeks at the next one and sends it.
    for (;;) {
      // If the removal fails, the pass ends before the counter moves, and the message is sent
      // again under its old number.
      if (FAILED(message.Read(queue, cursor, MQ_ACTION_RECEIVE))) break;
      ++RecordCounter;
      HRESULT peek = message.Read(queue, cursor, MQ_ACTION_PEEK_CURRENT);
      // The connection stays open while the queue is empty.
      while (peek == MQ_ERROR_IO_TIMEOUT && !StopFlag) {
        Sleep(50);
        peek = message.Read(queue, cursor, MQ_ACTION_PEEK_CURRENT);
      }
      // A stop request during the wait also ends here, because peek still holds the time-out code,
      // which counts as a failure.
      if (FAILED(peek)) break;
      handled = ProcessQueuedMessage(message.Body(), message.Label(), settings.gmt_hour, settings.gmt_minute,
                                     &settings, &connection, RecordCounter);
      message.Clear();
      if (handled != 1) {
        ConsolePrint("Packet is not send [%d]\r\n", handled);
        // The unsettled message stays queued; leaving the loop closes this connection, and the
        // next pass tries it on a new one.
        break;
      }
    }
    HRESULT closed_cursor = MQCloseCursor(cursor);
    HRESULT closed_queue = MQCloseQueue(queue);
    closesocket(connection.socket);
    return FAILED(closed_cursor) ? closed_cursor : closed_queue;
  } catch (...) {
    ConsolePrint("bug in VerifyingAcknowledgment\r\n");
    if (cursor) MQCloseCursor(cursor);
    if (queue) MQCloseQueue(queue);
    if (connection.socket != INVALID_SOCKET) closesocket(connection.socket);
    return -26;
  }
}

// The format name is read again on each pass, so its memory must stay valid until the thread ends.
// The result of a pass is ignored: after an empty queue, a failed connect or a broken exchange
// alike, the next attempt follows 1.5 seconds later.
DWORD WINAPI RequestQueueThread(LPVOID format_name) {
  while (!StopFlag) {
    VerifyingAcknowledgment(static_cast<LPCWSTR>(format_name));
    Sleep(1000);
    Sleep(500);
  }
  return 0;
}
