// Housekeeping of ./logs.
#include "linux-common/log_cleaner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "linux-common/guarded.h"
#include "linux-common/program_hooks.h"

// Makes one pass over ./logs and removes entries whose modification time is older than the number
// of days the program's hook returns. Without a hook, or with 0 days, nothing is removed.
void ReadDirLog() {
  dirent** entries = nullptr;
  int count = scandir("logs", &entries, nullptr, alphasort);
  if (count < 0) {
    perror("scandirlogs");
    return;
  }
  const ProgramHooks& hooks = GetProgramHooks();
  const int64_t days = hooks.delete_old_logs_in_days != nullptr ? hooks.delete_old_logs_in_days() : 0;
  // Declared outside the guarded work so that, after an exception, the last loop frees the entries
  // from the interrupted one on, and none twice.
  int i = 0;
  RunGuarded([&] {
    for (; i < count; ++i) {
      const char* name = entries[i]->d_name;
      // The length test also keeps "." and ".." out.
      if (strlen(name) > 5 && days > 0) {
        std::string path = std::string("logs") + "/" + name;
        struct stat st {};
        // A time in the future is not old: the difference is negative.
        if (stat(path.c_str(), &st) == 0 && difftime(time(nullptr), st.st_mtime) > days * 86400.0) {
          if (remove(path.c_str()) == 0 && hooks.log != nullptr) {
            hooks.log("%s [%s]  - old age!\n", "Remove file", path.c_str());
          }
        }
      }
      free(entries[i]);
      usleep(250);
    }
  });
  for (; i < count; ++i) free(entries[i]);
  free(entries);
}

// Thread body: the stop request is checked only between passes, so stopping can take the rest of a
// pass plus the two-second sleep.
void* WorkWithLogs(void*) {
  while (!StopRequested()) {
    ReadDirLog();
    sleep(2);
  }
  return nullptr;
}
