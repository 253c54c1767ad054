#include "services/common/init_process.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <locale>
#include <string>

#include "platform/win32/portable.h"

int InitProcess() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // Gives the classic locale where the Russian one is missing, never an
  // exception: such a machine must still start.
  std::locale russian = korda::MakeLocale("Russian_Russia.1251");
  (void)russian;
  int result = loadparams();
  if (result != 0) {
    std::printf("error code = %d\n", result);
    std::string problem = NewSettingsFileProblem();
    if (!problem.empty()) std::printf("%s\n", problem.c_str());
  }
  return result;
}
