/*
 * Creates a message queue through MQCreateQueue with two properties, path and label, and receives
 * the format name in a local 2048-character buffer before any of it reaches the caller's.
 */
#include "services/putcoord/queue_create.h"

#include <cwchar>

HRESULT CreateQueueCore(LPCWSTR path, PSECURITY_DESCRIPTOR security, LPWSTR format_name, LPDWORD length,
                        const char* cannot_return_text, void (*print)(const char* text)) {
  if (!path || !format_name || !length) return MQ_ERROR_INVALID_PARAMETER;
  wchar_t label[] = L".\\SOAPServerMessages";
  QUEUEPROPID ids[2] = {PROPID_Q_PATHNAME, PROPID_Q_LABEL};
  MQPROPVARIANT values[2] = {};
  values[0].vt = VT_LPWSTR;
  values[0].pwszVal = const_cast<LPWSTR>(path);
  values[1].vt = VT_LPWSTR;
  values[1].pwszVal = label;
  MQQUEUEPROPS props = {};
  props.cProp = 2;
  props.aPropID = ids;
  props.aPropVar = values;
  props.aStatus = nullptr;

  wchar_t created[2048] = {};
  DWORD created_length = 2048;
  HRESULT result = MQCreateQueue(security, &props, created, &created_length);
  if (result == MQ_ERROR_QUEUE_EXISTS) {
    MQPathNameToFormatName(path, format_name, length);
    return MQ_ERROR_QUEUE_EXISTS;
  }
  // Must follow the exists check, since MQ_ERROR_QUEUE_EXISTS is itself a failure code; success
  // codes other than 0 go on and become 0 once the name is copied.
  if (FAILED(result)) return result;
  if (*length >= created_length && *length > 0) {
    std::wcsncpy(format_name, created, *length - 1);
    format_name[*length - 1] = L'\0';
    *length = created_length;
    return 0;
  }
  if (print && cannot_return_text) print(cannot_return_text);
  return result;
}
