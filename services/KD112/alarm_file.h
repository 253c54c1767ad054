// Alarm files: one ALARMRECORD as an INI text in windows-1251 with LF line
// ends, in the spool folders savealarms, workalarms (and expired, damaged)
// or as an archive copy.
#pragma once

#include <memory>
#include <string>

#include "services/KD112/alarm_record.h"

// Without a path: a new file in savealarms named Md5Hex(MakeRandomName(128))
// + ".alm", written under a temporary name and moved into place without
// replacing anything and through to disk, so no reader ever sees half a file
// and no alarm overwrites another (a taken name draws a new one). With a
// path: that file, replaced whole. Creates savealarms when missing. 1 when
// written, 0 when created but not written, -1 when it could not be created.
int WriteAlarmFile(const ALARMRECORD& record, const char* path = nullptr);

// The record of an alarm file; null when PID, JID or DTREG is missing or
// empty. CARDID is not read. Every field is kept up to 1024 characters (the
// poller writes at most 1023); a longer JID is cut there and JIDCUT set.
std::unique_ptr<ALARMRECORD> ReadAlarmFile(const char* path);

// n random letters and digits and a terminating zero into buffer.
void MakeRandomName(char* buffer, int n);

// The text of an alarm file for record.
std::string AlarmFileText(const ALARMRECORD& record);
