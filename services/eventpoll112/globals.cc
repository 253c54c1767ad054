/*
 * Defines the program-wide flags, pointers and settings that other files share.
 */
#include "globals.h"

#include "params.h"

std::atomic<bool> terminated{false};
std::atomic<bool> StartData{false};
List* sendersout = nullptr;
INIReader* reader = nullptr;
GLOBAL_PARAMS gp;
