// The process entry of a Windows program here: widens argv the way the
// console host would and calls the program's wmain. SIGPIPE is ignored
// first, so a peer that drops a connection gives an error, not an exit, and
// the database's client encoding defaults to the ANSI code page.
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/win32/win32.h"

int wmain(int argc, wchar_t** argv);

namespace {

// Arguments arrive in the locale's multibyte form; UTF-8 when that fails
// (the "C" locale cannot decode bytes above 0x7F), byte for byte as a last
// resort, so that no argument is lost.
std::wstring Widen(const char* text) {
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length > 0) {
    std::wstring wide((size_t)length, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &wide[0], length);
    wide.resize((size_t)length - 1);
    return wide;
  }
  length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide((size_t)(length > 0 ? length : 1), L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
  wide.resize(wide.size() - 1);
  return wide;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // On Windows the PostgreSQL driver talks in the ANSI code page, which the
  // programs' texts are in; here it would take the locale's. So the
  // client encoding is the ANSI code page's (CP_ACP, windows-1251) unless
  // the user set one: PGCLIENTENCODING is kept, and a connection string's
  // own setting (ConnSettings) comes after it.
  const char* encoding = getenv("PGCLIENTENCODING");
  if (!encoding || !*encoding) setenv("PGCLIENTENCODING", "WIN1251", 1);
  // Kept for the life of the process: wmain may hand argv to threads.
  static auto* storage = new std::vector<std::wstring>;
  static auto* pointers = new std::vector<wchar_t*>;
  storage->reserve((size_t)argc);
  for (int i = 0; i < argc; ++i) storage->push_back(Widen(argv[i]));
  for (std::wstring& argument : *storage) pointers->push_back(&argument[0]);
  pointers->push_back(nullptr);
  return wmain(argc, pointers->data());
}
