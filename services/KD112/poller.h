// The alarm poller: reads the flagged objects of the alarm database, spools
// each as an alarm file and resets the flags of the rows it spooled.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "services/KD112/alarm_record.h"

// The thread routine: ReadAlarmObjects, then READTIMEOUT ms (3000 when it is
// 0 or below), until StopFlag is set.
DWORD WINAPI PollThread(LPVOID);

// One pass: 0 when it ran (also when its statements failed), -1 when the
// database host did not answer the probe, -2 when the connect failed.
int ReadAlarmObjects();

// The pass's statements. field is ALARMFIELD (checked by the caller), limit
// the row limit format of the dialect.
std::string AlarmSelectStatement(const char* field, const char* limit, int rows);
std::string AlarmResetStatement(const char* field, const std::vector<int>& ids);

// The poll pause for READTIMEOUT.
int PollPause(int read_timeout);
