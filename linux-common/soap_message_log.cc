// SOAP message logs through the context's send and receive hooks (Debian's
// release library has no working soap_set_*_logfile).
#include "linux-common/soap_message_log.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "linux-common/helpers.h"
#include "stdsoap2.h"

namespace {

// Wraps a gSOAP context's send, receive and post callbacks so that the bytes passing through them
// are also appended to log files. CreatePlugin saves the callbacks it finds and puts the Logging
// functions in their place; each of these finds its MessageLogs through this id and then calls the
// saved callback. LoggingPost marks the start of an HTTP head, which LogSent masks line by line
// before it logs the body as it is. AttachSoapMessageLogs opens the files and registers the plugin
// when the context has none.
const char kPluginId[] = "korda-message-log";

struct MessageLogs {
  FILE* recv = nullptr;
  FILE* sent = nullptr;
  FILE* trace = nullptr;
  int (*fsend)(struct soap*, const char*, size_t) = nullptr;
  size_t (*frecv)(struct soap*, char*, size_t) = nullptr;
  int (*fpost)(struct soap*, const char*, const char*, int, const char*, const char*, ULONG64) = nullptr;
  // The sent log reads the HTTP head line by line to mask credentials.
  bool in_head = false;
  std::string line;
};

MessageLogs* Find(struct soap* soap) {
  return static_cast<MessageLogs*>(soap_lookup_plugin(soap, kPluginId));
}

FILE* OpenPrivate(const char* path) {
  if (path == nullptr) return nullptr;
  // Mode 0600 lets only the owner read a newly created log; an existing file keeps its mode and
  // its earlier content.
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "a");
  if (file == nullptr) close(fd);
  return file;
}

void CloseAll(MessageLogs* logs) {
  for (FILE** f : {&logs->recv, &logs->sent, &logs->trace}) {
    if (*f != nullptr) fclose(*f);
    *f = nullptr;
  }
}

void WriteHeadLine(MessageLogs* logs, const std::string& line) {
  static const char kAuthorization[] = "Authorization:";
  // The header name matches in any letter case; sizeof minus 1 leaves out the ending zero, so 14
  // characters are compared.
  if (strncasecmp(line.c_str(), kAuthorization, sizeof kAuthorization - 1) == 0) {
    fputs("Authorization: *****\r\n", logs->sent);
  } else {
    fwrite(line.data(), 1, line.size(), logs->sent);
  }
}

void LogSent(MessageLogs* logs, const char* data, size_t length) {
  size_t i = 0;
  while (i < length && logs->in_head) {
    char c = data[i++];
    // A head line may be split over two sends: "Authoriz" waits here until "ation: x" and its line
    // end arrive, so the name is checked whole.
    logs->line += c;
    if (c != '\n') continue;
    WriteHeadLine(logs, logs->line);
    if (logs->line == "\r\n" || logs->line == "\n") logs->in_head = false;
    logs->line.clear();
  }
  if (i < length) fwrite(data + i, 1, length - i, logs->sent);
  fflush(logs->sent);
}

int LoggingSend(struct soap* soap, const char* data, size_t length) {
  MessageLogs* logs = Find(soap);
  if (logs == nullptr || logs->fsend == nullptr) return SOAP_EOF;
  // Logged before sending, so data whose send then fails is in the log too.
  if (logs->sent != nullptr) LogSent(logs, data, length);
  return logs->fsend(soap, data, length);
}

size_t LoggingRecv(struct soap* soap, char* data, size_t length) {
  MessageLogs* logs = Find(soap);
  if (logs == nullptr || logs->frecv == nullptr) return 0;
  size_t n = logs->frecv(soap, data, length);
  if (logs->recv != nullptr && n > 0) {
    fwrite(data, 1, n, logs->recv);
    fflush(logs->recv);
  }
  return n;
}

int LoggingPost(struct soap* soap, const char* endpoint, const char* host, int port, const char* path,
                const char* action, ULONG64 count) {
  MessageLogs* logs = Find(soap);
  if (logs == nullptr || logs->fpost == nullptr) return SOAP_EOF;
  // Every request begins with its HTTP head.
  logs->in_head = true;
  // Drops a partial head line left by a request that broke off, which would otherwise join this
  // one's first line.
  logs->line.clear();
  return logs->fpost(soap, endpoint, host, port, path, action, count);
}

void DeletePlugin(struct soap*, struct soap_plugin* plugin) {
  auto* logs = static_cast<MessageLogs*>(plugin->data);
  CloseAll(logs);
  delete logs;
  plugin->data = nullptr;
}

// A copied context forwards through the same hooks but logs nothing.
int CopyPlugin(struct soap*, struct soap_plugin* dst, struct soap_plugin* src) {
  auto* from = static_cast<MessageLogs*>(src->data);
  // The copy gets its own MessageLogs with null files, so deleting both contexts' plugins cannot
  // close one FILE twice.
  auto* logs = new MessageLogs();
  logs->fsend = from->fsend;
  logs->frecv = from->frecv;
  logs->fpost = from->fpost;
  dst->data = logs;
  return SOAP_OK;
}

int CreatePlugin(struct soap* soap, struct soap_plugin* plugin, void*) {
  auto* logs = new MessageLogs();
  logs->fsend = soap->fsend;
  logs->frecv = soap->frecv;
  logs->fpost = soap->fpost;
  plugin->id = kPluginId;
  plugin->data = logs;
  plugin->fcopy = CopyPlugin;
  plugin->fdelete = DeletePlugin;
  soap->fsend = LoggingSend;
  soap->frecv = LoggingRecv;
  soap->fpost = LoggingPost;
  return SOAP_OK;
}

}  // namespace

int AttachSoapMessageLogs(struct soap* soap, const char* recv_path, const char* sent_path,
                          const char* trace_path) {
  MessageLogs* logs = Find(soap);
  // Registers only once per context: a second CreatePlugin would save LoggingSend as its own
  // target, and each send would call itself without end.
  if (logs == nullptr) {
    if (recv_path == nullptr && sent_path == nullptr && trace_path == nullptr) return 0;
    if (soap_register_plugin(soap, CreatePlugin) != SOAP_OK) return -1;
    logs = Find(soap);
    if (logs == nullptr) return -1;
  }
  // A repeated call replaces all three logs; with three null paths logging stops while the
  // wrappers keep forwarding.
  CloseAll(logs);
  logs->recv = OpenPrivate(recv_path);
  logs->sent = OpenPrivate(sent_path);
  logs->trace = OpenPrivate(trace_path);
  // A null path counts as success. After a failed open the other logs stay open and in use,
  // although the result is -1.
  bool ok = (recv_path == nullptr || logs->recv != nullptr) &&
            (sent_path == nullptr || logs->sent != nullptr) &&
            (trace_path == nullptr || logs->trace != nullptr);
  return ok ? 0 : -1;
}

void SoapTraceLog(struct soap* soap, const char* format, ...) {
  MessageLogs* logs = Find(soap);
  if (logs == nullptr || logs->trace == nullptr) return;
  fprintf(logs->trace, "%s ", GetDateTime().c_str());
  va_list args;
  va_start(args, format);
  vfprintf(logs->trace, format, args);
  va_end(args);
  fputc('\n', logs->trace);
  fflush(logs->trace);
}
