// SOAP message logs of a gSOAP context, kept in a plugin so that the files
// follow the context (and are closed with it).
#pragma once

struct soap;

// Opens (appends to) the three logs; a null path turns one off. The sent log
// shows "Authorization: *****" in place of the credentials. -1 when a file
// cannot be opened.
int AttachSoapMessageLogs(struct soap* soap, const char* recv_path, const char* sent_path,
                          const char* trace_path);

// One line in the trace log, when there is one.
void SoapTraceLog(struct soap* soap, const char* format, ...) __attribute__((format(printf, 2, 3)));
