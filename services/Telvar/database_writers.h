// Telvar's two database workers: the heartbeat, which keeps the
// "Protocol_EGTS" row of CurrentOperations up to date with the sender's two
// times, and the vehicles writer, which adds newly registered object ids to
// Cars. Both do nothing while KDSERVER is empty; each pass probes the host,
// connects, works and disconnects.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32/win32.h"

// The heartbeat's statements for a database TYPE (0 SQL Server, 1
// PostgreSQL); empty for any other TYPE, which has none.
std::string CurrentOperationsSelectText(int type, const std::string& schema);
std::string CurrentOperationsUpdateText(int type, const std::string& schema);
// The guarded insert of `ids` object ids into Cars (each id bound twice);
// TYPE 0 joins up to CarsBatchLimit ids into one batch, TYPE 1 and 2 take
// one id per statement. Empty for any other TYPE.
std::string CarsInsertText(int type, std::size_t ids);
// Ids per statement: 500 on TYPE 0 (1,000 parameters, below SQL Server's
// 2,100), 1 on TYPE 1 and 2, 0 for a TYPE without statement.
std::size_t CarsBatchLimit(int type);
// "%04u-%02u-%02u %02u:%02u:%02u.%03u".
std::string DatabaseTimeText(const SYSTEMTIME& time);

// One heartbeat pass: nothing before the sender's first exchange.
void UpdateCurrentOperations();
// One vehicles pass: the ids of the id queue leave it only once the
// statement that carries them succeeded.
void AddCar();

// Slot 4 and 5's routines: a pass every 30 s and every 5 s until StopFlag.
DWORD WINAPI WorkWithCurrentOperations(LPVOID);
DWORD WINAPI CarsThread(LPVOID);
