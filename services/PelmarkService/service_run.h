// The program around the passes: the routines the service frame calls
// (frame/service_hooks.h) and the globals it touches.
#pragma once

// The pause of the poll thread after a pass, as the settings give it.
int ReadTimeoutSetting();
