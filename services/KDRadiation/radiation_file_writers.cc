#include "services/KDRadiation/radiation_file_writers.h"

#include "services/KDRadiation/file_append.h"

int AppendToFile(const char* path, const char* data, int count) {
  return AppendToFileCore(path, data, count, AppendRule{});
}
