// surgard112's start-up, settings loading and orderly stop.
#pragma once

// The whole program: 0 after an orderly end of main, -1 when the settings
// cannot be loaded, -100 / -200 when an exception ended start-up. A stop
// signal ends the process with status 1 from Stop's thread.
int RunSurgard112();

// 0, -5 PORT or IP of [MAIN] cannot be used (checked before anything is
// made), -1 no log channel, -2 Setup.ini missing or malformed, -3 the code
// table could not be read, -4 no data folder, -10 / -20 an exception.
int loadparams();

// Stop flag, 2 s of grace, listening socket closed, final log line, log
// released, final message. Runs once; the caller then ends the process.
void Stop();
