/*
 * Translates numeric protocol codes into constant texts. Each public function passes its own table
 * and a fallback to the one template Lookup, which scans the table and returns the matching
 * entry's text. The tables are constant and the results point to string constants, so callers
 * neither free them nor lock around a call, and the result is not null.
 */
#include "egts/names.h"

#include <cstddef>

namespace EGTS {
namespace {

// One row of a table. The name is a pointer to a literal, so rows own nothing.
struct CodeName {
  unsigned code;
  const char* name;
};

// Takes the array by reference so that N is deduced: a row added to a table is searched without a
// count to update. The scan is linear and the first match wins, so rows need no sorting, but a
// second row with the same code would be unreachable.
template <std::size_t N>
const char* Lookup(const CodeName (&table)[N], unsigned code, const char* fallback) {
  for (const CodeName& entry : table)
    if (entry.code == code) return entry.name;
  return fallback;
}

// Shared by the functions below except ResultCodeText, which passes its own text.
const char kUnspecified[] = "unspecified";

// Codes from 3 upward give the fallback.
const CodeName kPacketTypes[] = {
    {0, "EGTS_PT_RESPONSE"}, {1, "EGTS_PT_APPDATA"}, {2, "EGTS_PT_SIGNED_APPDATA"}};

// A smaller number means more urgent. In a record the priority is the two bits 4-3 of RFL, so
// these four rows cover what those bits can hold; the caller shifts them down first, for example
// RFL 0x10 is priority 2, "middle".
const CodeName kPriorities[] = {{0, "the highest"}, {1, "high"}, {2, "middle"}, {3, "low"}};

// The same numbers are enumerators in record.h, and DecodeSubrecordData chooses by those, not by
// this table. A row added here changes only the printed name. The numbering has gaps: 3, for
// example, gives the fallback.
const CodeName kServiceTypes[] = {
    {1, "EGTS_AUTH_SERVICE"},      {2, "EGTS_TELEDATA_SERVICE"}, {4, "EGTS_COMMANDS_SERVICE"},
    {9, "EGTS_FIRMWARE_SERVICE"},  {10, "EGTS_ECALL_SERVICE"},   {16, "EGTS_LOGGER_SERVICE"},
    {17, "EGTS_NIP_SERVICE"},      {18, "EGTS_SMS_SERVICE"}};

// Code 22 keeps its last two letters as the windows-1251 capitals TE and A
// (0xD2 0xC0): peers' logs were compared against this text.
const CodeName kSubrecordTypes[] = {
    {0, "EGTS_SR_RESPONSE"},
    {1, "EGTS_SR_TERM_IDENTITY"},
    {2, "EGTS_SR_MODULE_DATA"},
    {3, "EGTS_SR_VEHICLE_DATA"},
    {4, "EGTS_SR_SERV_IDENTITY"},
    {5, "EGTS_SR_DISP_IDENTITY"},
    {6, "EGTS_SR_AUTH_PARAMS"},
    {7, "EGTS_SR_AUTH_INFO"},
    {8, "EGTS_SR_SRV_INFO"},
    {9, "EGTS_SR_RESULT_CODE"},
    {16, "EGTS_SR_POS_DATA"},
    {17, "EGTS_SR_EXT_POS_DATA"},
    {18, "EGTS_SR_AD_SENSORS_DATA"},
    {19, "EGTS_SR_COUNTERS_DATA"},
    {20, "EGTS_SR_ACCEL_DATA"},
    {21, "EGTS_SR_STATE_DATA"},
    {22, "EGTS_SR_LOOPIN_DA\xD2\xC0"},
    {23, "EGTS_SR_ABS_DIG_SENS_DATA"},
    {24, "EGTS_SR_ABS_AN_SENS_DATA"},
    {25, "EGTS_SR_ABS_CNTR_DATA"},
    {26, "EGTS_SR_ABS_LOOPIN_DATA"},
    {27, "EGTS_SR_LIQUID_LEVEL_SENSOR"},
    {28, "EGTS_SR_PASSENGERS_COUNTERS"},
    {33, "EGTS_SR_SERVICE_PART_DATA"},
    {34, "EGTS_SR_SERVICE_FULL_DATA"},
    {40, "EGTS_SR_RAW_MSD_DATA"},
    {50, "EGTS_SR_MSD_DATA"},
    {51, "EGTS_SR_COMMAND_DATA"},
    {56, "EGTS_SR_LOGGER_DATA"},
    {57, "EGTS_SR_WRAPPED_DATA"},
    {62, "EGTS_SR_ECALL_TRACK_DATA"},
};

// CT is a 4-bit field, so 9 to 15 can arrive and give the fallback.
const CodeName kCommandTypes[] = {
    {0, "EGTS_CT_UNKNOWN"}, {1, "EGTS_CT_COMCONF"}, {2, "EGTS_CT_MSGCONF"},
    {3, "EGTS_CT_MSGFROM"}, {4, "EGTS_CT_MSGTO"},   {5, "EGTS_CT_COM"},
    {6, "EGTS_CT_DELCOM"},  {7, "EGTS_CT_SUBREQ"},  {8, "EGTS_CT_DELIV"}};

// CCT is also 4 bits wide; 7 to 15 have no row.
const CodeName kConfirmationCodes[] = {
    {0, "EGTS_CC_OK"},     {1, "EGTS_CC_ERROR"}, {2, "EGTS_CC_ILL"},   {3, "EGTS_CC_DEL"},
    {4, "EGTS_CC_NFOUND"}, {5, "EGTS_CC_NCONF"}, {6, "EGTS_CC_INPROG"}};

// Codes go beyond one byte, so the whole value must be passed: 0x0112 finds EGTS_ECALL_REQ, while
// its low byte 0x12 alone finds nothing.
const CodeName kCommandCodes[] = {
    {0, "EGTS_RAW_DATA"},
    {1, "EGTS_TEST_MODE"},
    {2, "EGTS_SELFTEST_RESULT"},
    {3, "EGTS_TEST_MODE_START_TEST"},
    {4, "EGTS_TEST_GET_ERRORS"},
    {5, "EGTS_TEST_CLEAR_ERRORS"},
    {6, "EGTS_CONFIG_RESET"},
    {7, "EGTS_SET_AUTH_CODE"},
    {8, "EGTS_RESTART"},
    {0x0112, "EGTS_ECALL_REQ"},
    {0x0113, "EGTS_MSD_REQ"},
    {0x0201, "EGTS_RADIO_MUTE_DELAY"},
    {0x0202, "EGTS_RADIO_UNMUTE_DELAY"},
    {0x0205, "EGTS_SIM_PIN"},
    {0x0206, "EGTS_ECALL_BLACK_LIST"},
    {0x0208, "EGTS_SELFTEST_INTERVAL"},
    {0x020D, "EGTS_ECALL_TEST_NUMBER"},
    {0x0210, "EGTS_ECALL_ON"},
    {0x0211, "EGTS_ECALL_SIGNAL_INTERNAL"},
    {0x0223, "EGTS_ECALL_SMS_FALLBACK_NUMBER"},
    {0x0230, "EGTS_USE_GPRS_WHITE_LIST"},
    {0x0231, "EGTS_GPRS_WHITE_LIST"},
    {0x0404, "EGTS_UNIT_ID"},
};

// Covers more codes than the enumerators in results.h, so a result received from a peer can be
// shown even if this codec does not return it. Codes 2 to 127 have no row and give the fallback.
const CodeName kResultTexts[] = {
    {0, "OK"},
    {1, "In progress"},
    {128, "Unsupported protocol version"},
    {129, "Decryption error"},
    {130, "Processing denied"},
    {131, "Header structure error"},
    {132, "Data structure error"},
    {133, "Unsupported type"},
    {134, "No mandatory parameter"},
    {135, "Processed already"},
    {136, "Processing denied for sender"},
    {137, "Header check sum error"},
    {138, "Data check sum error"},
    {139, "Incorrect data length"},
    {140, "Route not found"},
    {141, "Route closed"},
    {142, "Route denied"},
    {143, "Unknown address"},
    {144, "TTL expired"},
    {145, "No response"},
    {146, "Object not found"},
    {147, "Event not found"},
    {148, "Service not found"},
    {149, "Service denied"},
    {150, "Unknown service"},
    {151, "Authentification denied"},
    {152, "Already exists"},
    {153, "Identifier not found"},
    {154, "Incorrect timestamp"},
    {155, "IO error"},
    {156, "No available resources"},
    {157, "Module error"},
    {158, "Module power source error"},
    {159, "Module processor error"},
    {160, "Module software fault"},
    {161, "Module firmware fault"},
    {162, "Module IO error"},
    {163, "Module memory error"},
    {164, "Test failed"},
    {165, "Unknown service subrecord type"},
};

}  // namespace

const char* PacketTypeName(unsigned pt) { return Lookup(kPacketTypes, pt, kUnspecified); }
const char* PriorityName(unsigned priority) { return Lookup(kPriorities, priority, kUnspecified); }
const char* ServiceTypeName(unsigned st) { return Lookup(kServiceTypes, st, kUnspecified); }
// The text for code 22 ends in two bytes that are not valid UTF-8, so output that requires UTF-8
// has to convert it first.
const char* SubrecordTypeName(unsigned srt) { return Lookup(kSubrecordTypes, srt, kUnspecified); }
const char* CommandTypeName(unsigned ct) { return Lookup(kCommandTypes, ct, kUnspecified); }
const char* ConfirmationCodeName(unsigned cct) {
  return Lookup(kConfirmationCodes, cct, kUnspecified);
}
const char* CommandCodeName(unsigned ccd) { return Lookup(kCommandCodes, ccd, kUnspecified); }
// Accepts the results of the encoders and decoders directly, since they use the same numbering:
// 139 gives "Incorrect data length".
const char* ResultCodeText(unsigned code) { return Lookup(kResultTexts, code, "Unspecified"); }

}  // namespace EGTS
