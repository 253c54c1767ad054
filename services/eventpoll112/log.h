// eventpoll112's log channel (the tracing kit's text files under logs/).
#pragma once

// Opens the channel: 0, or -1 when the client, -2 when the trace channel
// cannot be created (after releasing what was made).
int prepareLog();

// One log line, printf-style; callers put the line end themselves. Outside
// texts always go in as arguments, never as the format. Does nothing before
// prepareLog and after clearlogmemory.
void MyLogFunction(const char* format, ...) __attribute__((format(printf, 1, 2)));
