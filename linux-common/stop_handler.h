// Orderly stop on SIGINT and SIGTERM.
//
// my_stophandler only records the signal. A watcher thread started by
// InstallStopHandler then runs the program's Stop hook in ordinary thread
// context, flushes standard output and ends the process with _exit(1): no
// static destructor runs under threads that are still working.
#pragma once

// The signal handler proper (async-signal-safe).
void my_stophandler(int signal_number);

// Starts the watcher thread and gives SIGINT and SIGTERM to my_stophandler
// (sigaction, empty mask, no flags). 0 on success, -1 otherwise.
int InstallStopHandler();

// Every Linux program ignores SIGPIPE: a peer that closes early must give a
// write error, not end the process.
void IgnoreSigpipe();
