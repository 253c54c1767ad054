/*
 * Packs a body, a label and an optional number into MSMQ message properties and sends them as one
 * message outside any transaction. The property arrays only point at the caller's body and the
 * converted label, so both must stay valid until MQSendMessage returns.
 */
#include "services/Telvar/queue_send.h"

#include <memory>

#include "services/common/text_helpers.h"

HRESULT SendQueueMessage(QUEUEHANDLE queue, const char* body, size_t size, const char* label,
                         const ULONG* app_specific) {
  std::unique_ptr<wchar_t[]> wide_label(AnsiToWide(label && *label ? label : ""));
  if (!wide_label) return MQ_ERROR_INVALID_PARAMETER;
  MSGPROPID ids[4];
  MQPROPVARIANT values[4] = {};
  HRESULT status[4] = {};
  DWORD count = 0;
  ids[count] = PROPID_M_BODY;
  values[count].vt = VT_VECTOR | VT_UI1;
  values[count].caub.cElems = static_cast<ULONG>(size);
  values[count].caub.pElems = reinterpret_cast<UCHAR*>(const_cast<char*>(body));
  ++count;
  ids[count] = PROPID_M_LABEL;
  values[count].vt = VT_LPWSTR;
  values[count].pwszVal = wide_label.get();
  ++count;
  ids[count] = PROPID_M_DELIVERY;
  values[count].vt = VT_UI1;
  values[count].bVal = MQMSG_DELIVERY_RECOVERABLE;
  ++count;
  // count stays 3 without the number, so the fourth slot is then not part of the message.
  if (app_specific) {
    ids[count] = PROPID_M_APPSPECIFIC;
    values[count].vt = VT_UI4;
    values[count].ulVal = *app_specific;
    ++count;
  }
  MQMSGPROPS props = {count, ids, values, status};
  return MQSendMessage(queue, &props, MQ_NO_TRANSACTION);
}
