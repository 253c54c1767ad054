// KD112's run, stop, pause and continue routines and the process set-up.
#pragma once

// Seeds the random names, reads the settings; the result of loadparams.
int InitProcess();
