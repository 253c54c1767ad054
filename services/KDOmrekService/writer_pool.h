// The writers of the passes: at most kMaxWriters threads, started when
// passports wait and ending when none is left, each running UpdateGeoObject
// (with its own product-database connection) for one passport after the
// other. A pass at 50 ms intervals over a large table would otherwise start
// a thread and a connection per row at every pass.
#pragma once

#include "services/KDOmrekService/passport_writer.h"

constexpr int kMaxWriters = 8;
// Passports waiting for a writer at most; QueuePassport waits for room
// beyond that, so a large table never sits in memory whole.
constexpr int kMaxQueuedPassports = 1024;

// Hands the passport to a writer; the pool owns it from now on. Waits while
// the queue is full.
void QueuePassport(PASSPORTUPDATE* passport);

// Returns once every queued passport has been taken by a writer (some may
// still be writing).
void WaitUntilPassportsTaken();

// For tests and the benchmark: no passport queued and no writer running.
bool WriterPoolIdle();
// The most writers that ran at once since the process started.
int PeakWriters();
