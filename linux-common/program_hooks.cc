// The program's hooks, set once by main before any thread starts.
#include "linux-common/program_hooks.h"

namespace {
ProgramHooks g_hooks;
}

void SetProgramHooks(const ProgramHooks& hooks) { g_hooks = hooks; }

const ProgramHooks& GetProgramHooks() { return g_hooks; }

bool StopRequested() { return g_hooks.terminated != nullptr && g_hooks.terminated->load(); }
