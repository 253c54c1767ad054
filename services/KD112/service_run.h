// KD112's run, stop, pause and continue routines and the process set-up.
#pragma once

// Seeds the random names, reads the settings; the result of loadparams.
int InitProcess();

// "/stop": asks the service manager to stop the installed service named
// INNER_NAME and says what came of it; a console run ("/app") is no service
// and is not stopped. The exit status: 0 when no such service runs
// afterwards, 1 when it could not be stopped.
int StopServiceCommand();
