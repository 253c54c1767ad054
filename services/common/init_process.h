// The start-up step of the geo-layer service, which the school bridge
// service runs too: seeds the random generator, tries the Russian locale
// and reads the settings with the linking program's own loadparams.
#pragma once

#include <string>

// The settings reader of the program that links this library: 0, or the
// negative code of the first required key that is missing.
int loadparams();

// The linking program's line on what is wrong with its settings file after
// a failed loadparams, "" when there is nothing new to say (defined by
// TavrelVostan and PelmarkService, in their settings.cc).
std::string NewSettingsFileProblem();

// Seeds the random generator with the current time, makes (and drops) a
// locale object for "Russian_Russia.1251" without changing the process's
// locale, calls loadparams and prints "error code = %d\n" when it gives
// anything but 0, then NewSettingsFileProblem's line when it has one;
// returns loadparams' result. A machine without the locale reads its
// settings all the same.
int InitProcess();
