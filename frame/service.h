// The Windows service frame's spine, as a program includes it: the hooks
// the program defines, the entry commands, ServiceMain and the control
// handler, the installation steps and the event source.
#pragma once

#include "frame/messages.h"
#include "frame/service_commands.h"
#include "frame/service_control.h"
#include "frame/service_eventlog.h"
#include "frame/service_hooks.h"
#include "frame/service_install.h"
