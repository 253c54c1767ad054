// The frame's message table: string ids and texts that every program
// compiles into its string table, together with its own description text.
//
//   static const KordaStringEntry kStrings[] = {
//       KORDA_FRAME_MESSAGES, {IDS_SERVICE_DESCRIPTION, "KD112 (Trevin-mchs)"}};
//   KORDA_STRING_TABLE(kStrings);
//
// (On Windows the program's resource script holds the same table.) The
// texts are the system's own and stay byte for byte as they are.
#pragma once

#define IDS_SCM_ACCESS_DENIED 1
#define IDS_SCM_OPEN_FAILED 2
#define IDS_SERVICE_DUP_NAME 3
#define IDS_SERVICE_EXISTS 4
#define IDS_SERVICE_CREATE_FAILED 5
#define IDS_SERVICE_OPEN_FAILED 6
#define IDS_DESCRIPTION_LOAD_FAILED 7
#define IDS_SERVICE_KEY_OPEN_FAILED 8
#define IDS_DESCRIPTION_WRITE_FAILED 9
#define IDS_SOURCE_KEY_CREATE_FAILED 10
#define IDS_MESSAGE_FILE_WRITE_FAILED 11
#define IDS_APPLICATION_KEY_OPEN_FAILED 12
#define IDS_SOURCE_KEY_DELETE_FAILED 13
#define IDS_SERVICE_CREATED 51
#define IDS_SERVICE_DELETED 52
#define IDS_USAGE 53
#define IDS_SERVICE_DESCRIPTION 101

// Texts are loaded into buffers of this many characters.
#define FRAME_MESSAGE_CHARS 256

#define KORDA_FRAME_MESSAGES                                                                       \
  {IDS_SCM_ACCESS_DENIED, "Can not open SCM. Access denide."},                                     \
      {IDS_SCM_OPEN_FAILED, "Can not open SCM. "},                                                 \
      {IDS_SERVICE_DUP_NAME, "Can not create servise. Dup name."},                                 \
      {IDS_SERVICE_EXISTS, "Can not create service. Service exists."},                             \
      {IDS_SERVICE_CREATE_FAILED, "Can not create service."},                                      \
      {IDS_SERVICE_OPEN_FAILED, "Can not open service."},                                          \
      {IDS_DESCRIPTION_LOAD_FAILED, "Can not load description."},                                  \
      {IDS_SERVICE_KEY_OPEN_FAILED,                                                                \
       "Can not open key HKLM\\System\\CurrentControlSet\\Services\\MyService."},                  \
      {IDS_DESCRIPTION_WRITE_FAILED, "Can not write description."},                                \
      {IDS_SOURCE_KEY_CREATE_FAILED,                                                               \
       "Can not create key "                                                                       \
       "HKLM\\System\\CurrentControlSet\\Services\\Eventlog\\Application\\MyServiceEventSource."}, \
      {IDS_MESSAGE_FILE_WRITE_FAILED, "Can not write path to message file in to log key."},        \
      {IDS_APPLICATION_KEY_OPEN_FAILED,                                                            \
       "Can not open key HKLM\\System\\CurrentControlSet\\Services\\Eventlog\\Application."},      \
      {IDS_SOURCE_KEY_DELETE_FAILED,                                                               \
       "Can not delete key "                                                                       \
       "HKLM\\System\\CurrentControlSet\\Services\\Eventlog\\Application\\MyServiceEventSource."}, \
      {IDS_SERVICE_CREATED, "Service created."}, {IDS_SERVICE_DELETED, "Service deleted."},        \
      {IDS_USAGE, "Command line keys: /INSTALL, INSTALL-AUTO, /APP, /UNINSTALL ."}
