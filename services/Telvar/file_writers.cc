/*
 * Binds Telvar's two log queues to the shared file-append pass: each queue differs only in its
 * texts and error code, and both worker threads run the same loop.
 */
#include "services/Telvar/file_writers.h"

#include "frame/service_hooks.h"
#include "services/putcoord/file_append.h"
#include "services/putcoord/file_append_pass.h"

namespace {

FilePassRule Rule(const char* not_written, const char* bug, int bug_code) {
  FilePassRule rule;
  rule.not_written_text = not_written;
  rule.bug_text = bug;
  rule.bug_code = bug_code;
  rule.print_always = true;
  return rule;
}

// The pass result is dropped, so a failed pass is simply tried again 500 ms later. StopFlag is
// read only between passes, so a running pass finishes first, and format_name must stay valid
// until the loop ends.
DWORD RunPasses(LPVOID format_name, HRESULT (*pass)(LPCWSTR)) {
  while (!StopFlag) {
    pass(static_cast<LPCWSTR>(format_name));
    Sleep(500);
  }
  return 0;
}

}  // namespace

int AppendToFile(const char* path, const char* data, int count, int /*number*/) {
  AppendRule rule;
  rule.print_always = true;
  return AppendToFileCore(path, data, count, rule);
}

HRESULT WriteURLToFile(LPCWSTR format_name) {
  return RunFileAppendPass(format_name, Rule("URL is not write\r\n", "bug in WriteURLToFile\r\n", -28));
}

HRESULT WriteStatusToFile(LPCWSTR format_name) {
  return RunFileAppendPass(format_name, Rule("Packet is not write\r\n", "bug in WriteStatusToFile\r\n", -27));
}

DWORD WINAPI StatusQueueThread(LPVOID format_name) { return RunPasses(format_name, WriteStatusToFile); }
DWORD WINAPI UrlQueueThread(LPVOID format_name) { return RunPasses(format_name, WriteURLToFile); }
