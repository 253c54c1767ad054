// The frame's message table: string ids and texts that every program
// compiles into its string table, together with its own description text.
//
//   static const KordaStringEntry kStrings[] = {
//       KORDA_FRAME_MESSAGES, {IDS_SERVICE_DESCRIPTION, "KD112 (Trevin-mchs)"}};
//   KORDA_STRING_TABLE(kStrings);
//
// On Windows the program's resource script holds the same table:
//
//   #include "frame/messages.rc"
//   STRINGTABLE BEGIN IDS_SERVICE_DESCRIPTION "KD112 (Trevin-mchs)" END
//
// The texts are the system's own and stay byte for byte as they are.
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

// The texts, shared with the resource script frame/messages.rc.
#define TEXT_SCM_ACCESS_DENIED "Can not open SCM. Access denide."
#define TEXT_SCM_OPEN_FAILED "Can not open SCM. "
#define TEXT_SERVICE_DUP_NAME "Can not create servise. Dup name."
#define TEXT_SERVICE_EXISTS "Can not create service. Service exists."
#define TEXT_SERVICE_CREATE_FAILED "Can not create service."
#define TEXT_SERVICE_OPEN_FAILED "Can not open service."
#define TEXT_DESCRIPTION_LOAD_FAILED "Can not load description."
#define TEXT_SERVICE_KEY_OPEN_FAILED \
  "Can not open key HKLM\\System\\CurrentControlSet\\Services\\MyService."
#define TEXT_DESCRIPTION_WRITE_FAILED "Can not write description."
#define TEXT_SOURCE_KEY_CREATE_FAILED                                                      \
  "Can not create key "                                                                   \
  "HKLM\\System\\CurrentControlSet\\Services\\Eventlog\\Application\\MyServiceEventSource."
#define TEXT_MESSAGE_FILE_WRITE_FAILED "Can not write path to message file in to log key."
#define TEXT_APPLICATION_KEY_OPEN_FAILED \
  "Can not open key HKLM\\System\\CurrentControlSet\\Services\\Eventlog\\Application."
#define TEXT_SOURCE_KEY_DELETE_FAILED                                                      \
  "Can not delete key "                                                                   \
  "HKLM\\System\\CurrentControlSet\\Services\\Eventlog\\Application\\MyServiceEventSource."
#define TEXT_SERVICE_CREATED "Service created."
#define TEXT_SERVICE_DELETED "Service deleted."
#define TEXT_USAGE "Command line keys: /INSTALL, INSTALL-AUTO, /APP, /UNINSTALL ."

#define KORDA_FRAME_MESSAGES                                                                      \
  {IDS_SCM_ACCESS_DENIED, TEXT_SCM_ACCESS_DENIED}, {IDS_SCM_OPEN_FAILED, TEXT_SCM_OPEN_FAILED},   \
      {IDS_SERVICE_DUP_NAME, TEXT_SERVICE_DUP_NAME}, {IDS_SERVICE_EXISTS, TEXT_SERVICE_EXISTS},   \
      {IDS_SERVICE_CREATE_FAILED, TEXT_SERVICE_CREATE_FAILED},                                    \
      {IDS_SERVICE_OPEN_FAILED, TEXT_SERVICE_OPEN_FAILED},                                        \
      {IDS_DESCRIPTION_LOAD_FAILED, TEXT_DESCRIPTION_LOAD_FAILED},                                \
      {IDS_SERVICE_KEY_OPEN_FAILED, TEXT_SERVICE_KEY_OPEN_FAILED},                                \
      {IDS_DESCRIPTION_WRITE_FAILED, TEXT_DESCRIPTION_WRITE_FAILED},                              \
      {IDS_SOURCE_KEY_CREATE_FAILED, TEXT_SOURCE_KEY_CREATE_FAILED},                              \
      {IDS_MESSAGE_FILE_WRITE_FAILED, TEXT_MESSAGE_FILE_WRITE_FAILED},                            \
      {IDS_APPLICATION_KEY_OPEN_FAILED, TEXT_APPLICATION_KEY_OPEN_FAILED},                        \
      {IDS_SOURCE_KEY_DELETE_FAILED, TEXT_SOURCE_KEY_DELETE_FAILED},                              \
      {IDS_SERVICE_CREATED, TEXT_SERVICE_CREATED}, {IDS_SERVICE_DELETED, TEXT_SERVICE_DELETED},   \
      {IDS_USAGE, TEXT_USAGE}
