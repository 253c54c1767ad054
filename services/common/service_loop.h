// The run loop and the service names that KDRadiation and Telvar share.
// Each program defines the frame's RunService hook as a call of
// RunServiceLoop and registers its own run routine in its SharedHooks.
#pragma once

// INNER_NAME, DISPLAY_NAME and EVENT_SOURCE of section SERVICE (at most 254
// characters each), what GetServiceName and GetDisplayName return.
extern char ServiceInnerName[255];
extern char ServiceDisplayName[255];
extern char ServiceEventSource[255];

// Reads the three names from .\Global.ini of the working directory (empty
// when missing) and returns 1.
int ReadServiceNames();

// While StopFlag is 0: appends the local time as
// "DD.MM.YYYY hh:mm:ss.mmm\n" to start.rst in the working directory, prints
// that line and "start service" to the console and calls the registered run
// routine. After a run that returned while StopFlag is still 0 it waits 5 s
// (ending at once when StopFlag is set), so a run that fails at once costs
// one line every 5 s. Returns StopFlag.
int RunServiceLoop();
