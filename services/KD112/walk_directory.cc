/*
 * Adapts the frame's four-argument file callback to AlarmFileCallback: WalkDirectory packs
 * callback and user into a local Walk, which Forward unpacks for each path; a null callback
 * returns 0 before any walk.
 */
#include "services/KD112/walk_directory.h"

#include "frame/directory.h"

namespace {

struct Walk {
  AlarmFileCallback callback;
  void* user;
};

void Forward(const char* fullPath, void* context, int, char*) {
  const Walk* walk = static_cast<const Walk*>(context);
  walk->callback(fullPath, walk->user);
}

}  // namespace

int WalkDirectory(const char* pattern, AlarmFileCallback callback, int recurse, void* user) {
  if (!callback) return 0;
  Walk walk = {callback, user};
  return WalkDirectory(pattern, Forward, recurse, &walk, 0, nullptr);
}
