// The program around the passes: process set-up and the routines the
// service frame calls (frame/service_hooks.h).
#pragma once

// Seeds the random generator, reads the settings (loadparams) and prints
// "error code = %d" when that fails; returns loadparams' result.
int InitProcess();
