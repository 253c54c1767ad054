// The one header program code includes for the Windows API. On Windows it
// is the real system headers; elsewhere it is the POSIX stand-in of the
// subset the programs call, with the same names, types, constants and
// signatures. Program code has no #ifdef for the platform; this file does.
#pragma once

#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winsvc.h>
#include <http.h>
#include <wininet.h>
#include <mq.h>

#else

#include "platform/win32/posix/types.h"
#include "platform/win32/posix/errors.h"
#include "platform/win32/posix/handles.h"
#include "platform/win32/posix/threads.h"
#include "platform/win32/posix/sync.h"
#include "platform/win32/posix/systemtime.h"
#include "platform/win32/posix/files.h"
#include "platform/win32/posix/codepage.h"
#include "platform/win32/posix/locales.h"
#include "platform/win32/posix/ini.h"
#include "platform/win32/posix/resources.h"
#include "platform/win32/posix/winsock.h"

// Areas that join the layer later; each header stands alone.
#if __has_include("platform/win32/posix/service.h")
#include "platform/win32/posix/service.h"
#endif
#if __has_include("platform/win32/posix/registry.h")
#include "platform/win32/posix/registry.h"
#endif
#if __has_include("platform/win32/posix/eventlog.h")
#include "platform/win32/posix/eventlog.h"
#endif
#if __has_include("platform/win32/posix/mqueue.h")
#include "platform/win32/posix/mqueue.h"
#endif
#if __has_include("platform/win32/posix/http_server.h")
#include "platform/win32/posix/http_server.h"
#endif
#if __has_include("platform/win32/posix/wininet.h")
#include "platform/win32/posix/wininet.h"
#endif

#endif

#include "platform/win32/portable.h"
