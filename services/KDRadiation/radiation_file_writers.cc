/*
 * Binds the shared append routine and queue pass to this service's own rules: each function fills
 * a rule, calls the shared code and hands its result back unchanged.
 */
#include "services/KDRadiation/radiation_file_writers.h"

#include "services/putcoord/file_append.h"
#include "services/putcoord/file_append_pass.h"

int AppendToFile(const char* path, const char* data, int count) {
  return AppendToFileCore(path, data, count, AppendRule{});
}

HRESULT WriteURLToFile(LPCWSTR format_name) {
  FilePassRule rule;
  rule.not_written_text = "URL is not write\r\n";
  rule.bug_text = "bug in WriteURLToFile\r\n";
  rule.bug_code = -28;
  return RunFileAppendPass(format_name, rule);
}

// Sets no not_written_text, unlike the URL pass.
HRESULT WriteStatusToFile(LPCWSTR format_name) {
  FilePassRule rule;
  rule.bug_text = "bug in WriteStatusToFile\r\n";
  rule.bug_code = -28;
  return RunFileAppendPass(format_name, rule);
}
