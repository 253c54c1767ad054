// Code-to-name tables of the protocol. A code outside a table gives the
// table's fallback ("unspecified"; "Unspecified" for result texts).
#pragma once

#include <cstdint>

namespace EGTS {

const char* PacketTypeName(unsigned pt);
const char* PriorityName(unsigned priority);
const char* ServiceTypeName(unsigned service_type);
const char* SubrecordTypeName(unsigned srt);
const char* CommandTypeName(unsigned ct);
const char* ConfirmationCodeName(unsigned cct);
const char* CommandCodeName(unsigned ccd);
const char* ResultCodeText(unsigned code);

}  // namespace EGTS
