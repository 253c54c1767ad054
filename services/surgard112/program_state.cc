/*
 * Holds the single definition of the stop flag, which starts false.
 */
#include "program_state.h"

std::atomic<bool> terminated{false};
