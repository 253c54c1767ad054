// The alarm poller: reads the flagged objects of the alarm database, spools
// each as an alarm file and resets the flags of the rows it spooled.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "services/KD112/alarm_record.h"

// The thread routine: ReadAlarmObjects, then READTIMEOUT ms (3000 when it is
// 0 or below), until StopFlag is set. A pass begun before the stop runs to
// its end (its files written and its flags reset); none begins after it.
DWORD WINAPI PollThread(LPVOID);

// Whether a pass of PollThread is running. Takes no lock (the stop check
// calls it on the control handler's thread); after setting StopFlag, a
// caller fences (seq_cst) before asking, so that a pass about to begin
// either shows here or does not begin.
bool PollPassInProgress();
// The longest a pass may take, in ms: the probe, the login time-out, the
// query time-out of its two statements, and its files.
unsigned PollPassLimitMs();

// One pass: 0 when it ran (also when its statements failed), -1 when the
// database host did not answer the probe, -2 when the connect failed.
int ReadAlarmObjects();

// The pass's statements. field is ALARMFIELD (checked by the caller), limit
// the row limit format of the dialect.
std::string AlarmSelectStatement(const char* field, const char* limit, int rows);
std::string AlarmResetStatement(const char* field, const std::vector<int>& ids);

// The poll pause for READTIMEOUT.
int PollPause(int read_timeout);
