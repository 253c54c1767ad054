// KDRadiation's three queues and its request queue: the sending side (the
// FTP thread queues each measurement's PutCoord text), the reading of one
// queued text into the database, and the two ways of emptying the queue:
// single-consumer mode (THREADCOUNT 0) and worker mode, which parks each
// message as a spool file for one of the numbered workers.
#pragma once

#include <cstdint>
#include <string>

#include "frame/odbc_connection.h"
#include "platform/win32/win32.h"

constexpr int kQueuePathChars = 1024;
constexpr int kFormatNameChars = 2048;

// Set by RunService (".\private$\<name>") and CreateQueues.
extern wchar_t RequestQueuePath[kQueuePathChars];
extern wchar_t LogsQueuePath[kQueuePathChars];
extern wchar_t UrlQueuePath[kQueuePathChars];
extern wchar_t RequestQueueFormat[kFormatNameChars];
extern wchar_t LogsQueueFormat[kFormatNameChars];
extern wchar_t UrlQueueFormat[kFormatNameChars];

// ".\private$\<name>" of a queue name of the settings; false when the name
// cannot be converted or does not fit.
bool FormQueuePath(const char* name, wchar_t* path);

// Creates (or finds) the three queues and opens each for sending. 0, or
// -1/-2 the request queue not created/opened, -3/-4 the logs queue, -5/-6
// the URL queue.
int CreateQueues();
// Closes the open send handles; the result of the last close.
HRESULT CloseQueues();

// Queues a PutCoord text (label "RAD", recoverable). 0 sent (also when the
// request queue is not open: nothing is sent then), -1 null text or a text
// that is no PutCoord envelope, -2 the send failed.
int SendRequestToQueue(const char* text);

// Writes one queued text: 1 handled (written, or dropped as a bad packet:
// no "Envelope>", not well-formed, or an envelope without the PutCoord
// element path), kQueuedMessageRejected (a message that can never be
// written: a record without a readable time in range, or values the
// database refused as such, SQLSTATE class 22 or 23; *reason, when given,
// says which), -2 not handled (the write failed otherwise, a lost
// connection or a time-out: the message stays), -1 null text, -4
// connection missing or not open.
constexpr int kQueuedMessageRejected = -5;
// The offsets the two consumers read a queued time with: the file reader
// has moved it by GMT already, and a time is moved once.
constexpr int8_t kNoTimeOffset = 0;
int ProcessQueuedMessage(const char* text, const wchar_t* label, int8_t hour_offset, int8_t minute_offset,
                         OdbcConnection* connection, std::string* reason = nullptr);

// Moves a worker's spool file of a rejected message into the rejected
// folder beside new_messages ("rejected\<label>_<UTC time>_<sequence>.xmlb",
// the content unchanged) with one line at any debug level; the new name,
// empty when it could not be moved (the file stays).
std::string MoveSpoolFileToRejected(const char* path, const std::string& label, const std::string& reason);

// Worker mode: one pass that spools the messages at the head to the
// workers' folders in turn (counter mod THREADCOUNT, from 1), each received
// off the queue only once its spool file is complete. Ends only on a queue
// error or a spool file that could not be written; -26 after an exception.
HRESULT VerifyingAcknowledgment(LPCWSTR format_name);
// Single-consumer mode: one pass with one database connection that writes
// the messages in queue order and removes each one only once it was
// handled (an empty body is taken off with one line; a rejected message
// once its body is in the rejected folder, with one line at any debug
// level); -26 after an exception.
HRESULT VerifyingAcknowledgment2(LPCWSTR format_name);

// The label part of a spool file name: letters, digits, "_" and "-" of the
// label, any other character "_", at most 64 characters.
std::string SpoolLabel(const wchar_t* label);
// The folder of worker index: "new_messages\<index>".
std::string SpoolFolder(int index);
