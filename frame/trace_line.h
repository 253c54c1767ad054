// The console trace line of the Windows services: the UTC time, a tag such
// as "Service: ", then the message, printed under the program's TraceLock
// (frame/service_hooks.h), which the program creates before any thread can
// trace and keeps while the process runs.
#pragma once

// Prints whatever the debug level; for the lines a program prints always.
void TraceAlways(const char* tag, const char* format, ...);

// Prints only when level, the program's debug level, is above 0.
void TraceLine(int level, const char* tag, const char* format, ...);

// The database diagnostics printer of the tracing programs: each line as a
// trace line with the tag "database: " (heading) or "database " (record),
// whatever the debug level. Installed with SetOdbcDiagnosticsPrinter before
// the program's threads start.
void TraceOdbcDiagnostics(bool header, const char* line);
