// A small stand-in for the P7 tracing kit that the Linux programs log through.
//
// It writes one text line per trace call into text files under the folder that
// the client's option text names (/P7.Dir), starts a new file every roll
// period (/P7.Roll, e.g. "1mn"), and formats each line as /P7.Format says:
//   %cn channel name   %tf date and time "DD.MM.YYYY HH:MM:SS.mmm"
//   %lv level name     %ms the message (printf-formatted, one line end added)
// Other options (/P7.Pool, /P7.Files, /P7.Eto, /P7.Sink) are accepted; only the
// FileTxt sink exists.
//
// Usage, as the programs do it:
//   P7_Set_Crash_Handler();
//   IP7_Client* client = P7_Create_Client("/P7.Format=\"{%cn} [%tf] %lv %ms\" ...");
//   IP7_Trace* trace = P7_Create_Trace(client, "Trace channel 1");
//   trace->Register_Thread("Application", 0);
//   IP7_Trace::hModule module = nullptr;
//   trace->Register_Module("Main", &module);
//   P7_Trace_Embedded(trace, 0, P7_TRACE_LEVEL_INFO, module, format, &args);
//   trace->Unregister_Thread(0); trace->Release(); client->Flush(); client->Release();
//
// Every call is safe from many threads at once. A released object stays in
// memory as an inert object (calls on it do nothing), so a thread that still
// holds the pointer while another releases it does not crash.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>

enum P7TraceLevel : int {
  P7_TRACE_LEVEL_TRACE = 0,
  P7_TRACE_LEVEL_DEBUG = 1,
  P7_TRACE_LEVEL_INFO = 2,
  P7_TRACE_LEVEL_WARNING = 3,
  P7_TRACE_LEVEL_ERROR = 4,
  P7_TRACE_LEVEL_CRITICAL = 5,
};

class IP7_Client {
 public:
  virtual int32_t Add_Ref() = 0;
  virtual int32_t Release() = 0;
  // Writes buffered lines to their file.
  virtual bool Flush() = 0;

 protected:
  virtual ~IP7_Client() = default;
};

class IP7_Trace {
 public:
  using hModule = void*;

  virtual int32_t Add_Ref() = 0;
  virtual int32_t Release() = 0;
  // Thread and module names have no visible effect: the line formats the
  // programs use print neither.
  virtual bool Register_Thread(const char* name, uint32_t thread_id) = 0;
  virtual bool Unregister_Thread(uint32_t thread_id) = 0;
  virtual bool Register_Module(const char* name, hModule* module) = 0;

 protected:
  virtual ~IP7_Trace() = default;
};

// Installs nothing: a signal handler here would stand in the way of the
// sanitizers and of death tests; lines are flushed as they are written.
void P7_Set_Crash_Handler();

// A client for the option text, or null when the text names no folder, a
// sink other than FileTxt, or an unreadable roll period, or when the folder
// cannot be made. The folder is made readable by its owner only.
IP7_Client* P7_Create_Client(const char* options);

// A trace channel on client (which it keeps referenced), or null.
IP7_Trace* P7_Create_Trace(IP7_Client* client, const char* channel_name);

// One line at level with the printf-style format and *args. False (and no
// line) for a null or released trace. args is left untouched for the caller.
bool P7_Trace_Embedded(IP7_Trace* trace, uint16_t trace_id, int level, IP7_Trace::hModule module,
                       const char* format, va_list* args);

// The clock behind the time stamps and the file roll; tests replace it.
// nullptr restores the system clock (CLOCK_REALTIME).
using P7ClockFunction = timespec (*)();
void P7_Set_Clock(P7ClockFunction clock);
