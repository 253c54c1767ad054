// One pass of a file-append queue: every message at the head names a file
// by its label and carries text to add at its end. The pass that both
// services' WriteURLToFile and WriteStatusToFile share; the rule holds what
// differs between the programs.
#pragma once

#include "platform/win32/win32.h"
#include "services/putcoord/file_append.h"

struct FilePassRule {
  // Printed when an order could not be written (null: nothing).
  const char* not_written_text = nullptr;
  // Printed when the pass fails unexpectedly; the pass then returns
  // bug_code.
  const char* bug_text = nullptr;
  int bug_code = -28;
  // KDRadiation prints its lines only when its debug level is above 0,
  // Telvar always; the same rule goes to the append routine.
  bool print_always = false;
};

// An order that could not be written stays at the head for this many
// passes in a row; then it is taken off, with a line and an error event.
constexpr int kFileOrderAttempts = 10;

// Opens the queue for receiving, looks at the message under a new cursor
// and, while messages come, appends each body (up to its first zero byte,
// read whole whatever its size) to the file its label names and takes the
// message off. An order not written ends the pass and stays at the head.
// Orders with an empty body, or a label that is empty or holds a control
// character, are taken off with a line. Returns 0 after a pass (or the
// failing close's code), the failing call's code when the queue, the cursor
// or the first look fails (MQ_ERROR_IO_TIMEOUT for an empty queue),
// MQ_ERROR_INVALID_PARAMETER for a null format name, bug_code after an
// unexpected failure.
HRESULT RunFileAppendPass(LPCWSTR format_name, const FilePassRule& rule);
