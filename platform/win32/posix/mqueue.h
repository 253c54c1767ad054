// Message queues: durable private queues (".\private$\NAME") kept under the
// layer's state folder and shared by every process of the user. Messages
// are kept in send order; each is received by exactly one receiver; a send
// returns once the message is on disk. See platform/win32/README.md for the
// storage and the rules.
#pragma once

#include "platform/win32/constants.h"
#include "platform/win32/posix/files.h"
#include "platform/win32/posix/types.h"

#ifndef KORDA_WIN32_HRESULT_DEFINED
#define KORDA_WIN32_HRESULT_DEFINED
typedef LONG HRESULT;
#endif
#ifndef SUCCEEDED
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#endif
#ifndef FAILED
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif

typedef HANDLE QUEUEHANDLE;
typedef ULONG PROPID;
typedef PROPID QUEUEPROPID;
typedef PROPID MSGPROPID;
typedef unsigned short VARTYPE;
typedef void* PSECURITY_DESCRIPTOR;
struct ITransaction;  // transactions are not part of the layer: always MQ_NO_TRANSACTION

KORDA_WIN32_MQ_CONSTANTS(KORDA_WIN32_DECLARE_CONSTANT)

typedef struct tagCAUB {
  ULONG cElems;
  UCHAR* pElems;
} CAUB;

// The members program code sets and reads; vt tells which one is meant.
typedef struct tagMQPROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    UCHAR bVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    LPWSTR pwszVal;
    CAUB caub;
  };
} MQPROPVARIANT;

typedef struct tagMQQUEUEPROPS {
  DWORD cProp;
  QUEUEPROPID* aPropID;
  MQPROPVARIANT* aPropVar;
  HRESULT* aStatus;
} MQQUEUEPROPS;

typedef struct tagMQMSGPROPS {
  DWORD cProp;
  MSGPROPID* aPropID;
  MQPROPVARIANT* aPropVar;
  HRESULT* aStatus;
} MQMSGPROPS;

typedef void(APIENTRY* PMQRECEIVECALLBACK)(HRESULT status, QUEUEHANDLE source, DWORD timeout, DWORD action,
                                           MQMSGPROPS* message_props, LPOVERLAPPED overlapped, HANDLE cursor);

// Format names are opaque texts ("DIRECT=OS:.\private$\name"). Lengths are
// in wide characters with the terminating zero; a short buffer gets the
// length needed.
HRESULT APIENTRY MQCreateQueue(PSECURITY_DESCRIPTOR security, MQQUEUEPROPS* queue_props, LPWSTR format_name,
                               LPDWORD format_name_length);
HRESULT APIENTRY MQPathNameToFormatName(LPCWSTR path_name, LPWSTR format_name, LPDWORD format_name_length);
HRESULT APIENTRY MQDeleteQueue(LPCWSTR format_name);
HRESULT APIENTRY MQOpenQueue(LPCWSTR format_name, DWORD access, DWORD share_mode, QUEUEHANDLE* queue);
HRESULT APIENTRY MQCloseQueue(QUEUEHANDLE queue);
// Body (VT_VECTOR | VT_UI1, at most 4 MB), label (VT_LPWSTR, at most 249
// characters), delivery (VT_UI1) and application number (VT_UI4).
HRESULT APIENTRY MQSendMessage(QUEUEHANDLE queue, MQMSGPROPS* message_props, ITransaction* transaction);
HRESULT APIENTRY MQCreateCursor(QUEUEHANDLE queue, PHANDLE cursor);
HRESULT APIENTRY MQCloseCursor(HANDLE cursor);
// Peek (MQ_ACTION_PEEK_CURRENT) or receive (MQ_ACTION_RECEIVE) the message
// at the head, or under `cursor` when one is given. A time-out of 0 never
// waits. No overlapped record, callback or transaction.
HRESULT APIENTRY MQReceiveMessage(QUEUEHANDLE queue, DWORD timeout, DWORD action, MQMSGPROPS* message_props,
                                  LPOVERLAPPED overlapped, PMQRECEIVECALLBACK callback, HANDLE cursor,
                                  ITransaction* transaction);
