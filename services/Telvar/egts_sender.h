// The consumer of the request queue: each cycle opens the queue, connects
// to the EGTS server once a message waits, and runs one exchange per
// message; a message leaves the queue only when its exchange handled it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"
#include "services/Telvar/egts_connection.h"

// The RN of the next teledata record. It moves on when a message leaves
// the queue, so a message tried again keeps its number and a removed
// message's number is never used again. Sender thread only.
extern uint16_t RecordCounter;

// The cycle's copy of the settings the sender and the exchange use.
EGTSSETTINGS CopyServerSettings();

// Connects to address:port (a dotted IPv4 address, else the first address
// of the name) within timeout_ms (10 s when 0 or less) and sets the
// socket's receive and send time-outs to the same. 0, -1 null address, -2
// no socket, -3 address neither read nor resolved, -4 connect refused or
// timed out.
int ConnectToServer(const char* address, uint16_t port, EGTSCONNECTION* connection, int32_t timeout_ms);

// One queued message: the body cut after its last "Envelope>", read and
// exchanged. 1 when handled (also a text that is not XML: "BAD PACKET"),
// -2 when not; -1 null body, -50 null connection.
int ProcessQueuedMessage(const char* body, const wchar_t* label, int8_t hour_offset, int8_t minute_offset,
                         const EGTSSETTINGS* settings, EGTSCONNECTION* connection, uint16_t record_number);

// One cycle over the queue (its format name). An MSMQ result, -1, -2 (no
// connection) or -26 (an exception).
HRESULT VerifyingAcknowledgment(LPCWSTR format_name);

// Slot 1's routine: cycles 1.5 s apart until StopFlag is set; argument
// the request queue's format name.
DWORD WINAPI RequestQueueThread(LPVOID format_name);
