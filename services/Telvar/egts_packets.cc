#include "services/Telvar/egts_packets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "services/Telvar/console.h"

namespace {

constexpr int64_t kEgtsEpoch = 1262304000;  // 2010-01-01 00:00:00 UTC
constexpr uint8_t kFlagsPriority2 = 0x02;
constexpr std::size_t kTidDigitsKept = 9;  // any 9 digits fit 32 bits

// Bytes the terminal id never holds. A byte set, not a pattern over source
// text: the letters are windows-1251 bytes.
bool IsDeletedFromTid(unsigned char c) {
  if (c >= 0xC0) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::strchr("!'\"/%^*()+,-.?&:;= ", c) != nullptr && c != '\0';
}

std::string TrimBlanks(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// A double from an HTTP client as a whole number: truncated toward zero,
// NaN as 0, values beyond the 64-bit range clamped to it (the plain
// conversion is undefined there).
int64_t TruncToInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// |degrees| / range scaled to the full 32 bits, |degrees| limited to range.
uint32_t ScaleCoordinate(double degrees, double range) {
  double magnitude = std::fabs(degrees);
  if (magnitude > range) magnitude = range;
  return static_cast<uint32_t>(magnitude / range * 4294967295.0);
}

EGTS::Transport_Header ConverterHeader(uint16_t pid) {
  EGTS::Transport_Header header;
  header.PRV = 1;
  header.SKID = 0;
  header.flags = kFlagsPriority2;
  header.HE = 0;
  header.PID = pid;
  header.PT = EGTS::kPacketAppdata;
  return header;
}

// Encodes the packet; FDL is set to the packet's length first only so
// that the encoder writes frame data (it writes the true FDL itself).
std::unique_ptr<PACKETDATA> Encode(EGTS::Transport_Header& header, EGTS::Packet_Holder& holder) {
  header.FDL = holder.packet()->length();
  if (header.FDL == 0) header.FDL = 1;
  EGTS::bytestream stream;
  EGTS::EncodePacket(stream, header, holder);
  auto packet = std::make_unique<PACKETDATA>();
  if (stream.data()) packet->bytes.assign(stream.data(), stream.data() + stream.length());
  return packet;
}

void FillPosition(const COORDRECORD& record, time_t now, EGTS::Subrecord_POS_DATA& pos) {
  int64_t local = MakeOffsetTime(record, 0, 0);
  bool has_time = !(record.year == 0 && record.month == 0 && record.day == 0) && local != -1;
  // A position without a usable time is stamped with the time it is sent.
  int64_t seconds = has_time ? local : static_cast<int64_t>(now);
  pos.NTM = static_cast<uint32_t>(seconds - kEgtsEpoch);

  // A coordinate that is no number goes out as 0, and the fix as not valid.
  bool finite = std::isfinite(record.lat) && std::isfinite(record.lon);
  double lat = std::isfinite(record.lat) ? record.lat : 0;
  double lon = std::isfinite(record.lon) ? record.lon : 0;
  pos.LAT = ScaleCoordinate(lat, 90);
  pos.LONG = ScaleCoordinate(lon, 180);

  int64_t altitude = std::isfinite(record.alt) ? TruncToInt64(record.alt) : 0;
  uint8_t flags = 0;
  if (record.valid != 0 && finite) flags |= 0x01;
  if (record.motion != 0) flags |= 0x10;
  if (lat < 0) flags |= 0x20;
  if (lon < 0) flags |= 0x40;
  if (altitude != 0) flags |= 0x80;
  pos.FLG = flags;

  // Speed in 0.1 km/h fits 14 bits; the two bits above carry the altitude
  // sign and bit 8 of the direction.
  int32_t speed = record.speed * 10;
  if (speed < 0) speed = 0;
  if (speed > 0x3FFF) speed = 0x3FFF;
  int32_t dir = record.dir % 360;
  if (dir < 0) dir += 360;
  uint16_t spd = static_cast<uint16_t>(speed);
  if (altitude < 0) spd |= 0x4000;
  if (dir > 255) spd |= 0x8000;
  pos.SPD = spd;
  pos.DIR = static_cast<uint8_t>(dir & 0xFF);

  pos.ODM = static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(record.mileage)) * 10u) & 0xFFFFFFu;
  uint8_t din = 0;
  for (const PORTNODE* node = record.DigI.Head(); node; node = node->next) {
    int32_t number = node->item.port;
    if (number >= 1 && number <= 8) din |= static_cast<uint8_t>(1u << (number - 1));
  }
  pos.DIN = din;
  pos.SRC = 0;
  uint64_t magnitude = altitude < 0 ? 0 - static_cast<uint64_t>(altitude) : static_cast<uint64_t>(altitude);
  pos.ALT = static_cast<uint32_t>(magnitude & 0xFFFFFFu);
}

// Once per id, at every debug level: the operator sees which TID a long id
// goes out as. The ids said are kept for the process's life: one entry per
// tracker whose id is cut, and the registry keeps every tracker anyway.
void SayCutTerminalId(const std::string& egts_id, uint32_t terminal) {
  // Never destroyed: threads may print at exit.
  static std::mutex& lock = *new std::mutex;  // guards said
  static std::set<std::string>& said = *new std::set<std::string>;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!said.insert(egts_id).second) return;
  }
  ConsolePrint("Terminal id [%s] is longer than a TID holds: it goes out as TID %u, its last %u digits\n",
               egts_id.c_str(), static_cast<unsigned>(terminal), static_cast<unsigned>(kTidDigitsKept));
}

}  // namespace

uint32_t DeriveTerminalId(const std::string& egts_id, uint16_t id_length, bool* cut) {
  if (cut) *cut = false;
  std::string kept;
  for (unsigned char c : TrimBlanks(egts_id))
    if (!IsDeletedFromTid(c)) kept.push_back(static_cast<char>(c));
  kept = TrimBlanks(kept);
  // 0 keeps the whole id, as it does for the queue key.
  if (id_length != 0 && kept.size() >= id_length) kept = kept.substr(kept.size() - id_length);
  std::string digits;
  for (char c : kept) {
    if (c < '0' || c > '9') break;
    digits.push_back(c);
  }
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  const std::size_t significant = digits.size() - first;
  // Ten-digit phone numbers and fifteen-digit IMEIs do not fit a TID. Folded
  // into 32 bits two vehicles could share one; their last 9 digits always
  // fit, the end of the id as the length cut keeps it.
  if (significant > 10 || (significant == 10 && digits.compare(first, 10, "4294967295") > 0)) {
    digits.erase(0, digits.size() - kTidDigitsKept);
    if (cut) *cut = true;
  }
  uint64_t value = 0;
  for (char c : digits) value = value * 10u + static_cast<uint64_t>(c - '0');
  return static_cast<uint32_t>(value);
}

std::unique_ptr<PACKETDATA> BuildAuthPacket(const std::string& egts_id, const COORDRECORD* record,
                                            const EGTSCONNECTION* connection, uint16_t hdid,
                                            uint16_t id_length, uint32_t* tid) {
  if (!record || !connection) return nullptr;
  EGTS::Transport_Header header = ConverterHeader(1);
  EGTS::Packet_Holder holder(EGTS::kPacketAppdata);
  auto* appdata = holder.packet_as<EGTS::Packet_Appdata>();
  if (!appdata) {
    Sleep(1000);
    return nullptr;
  }
  auto* identity = new EGTS::Subrecord_AUTH_TERM_IDENTITY;
  bool cut = false;
  uint32_t terminal = DeriveTerminalId(egts_id, id_length, &cut);
  if (tid) *tid = terminal;
  if (cut) SayCutTerminalId(egts_id, terminal);
  // Unsigned: a TID above 2147483647 is no negative number.
  if (connection->debug_level >= 2) ConsolePrint("TID = %u\n", static_cast<unsigned>(terminal));
  identity->TID = terminal;
  identity->FLG = 0x03;
  identity->HDID = hdid;
  identity->IMEI = egts_id.substr(0, 15);

  EGTS::Service_Record auth;
  auth.header.RN = connection->packet_number;
  auth.header.RFL = EGTS::kRflObjectId;
  auth.header.OID = terminal;
  auth.header.SST = EGTS::kAuthService;
  auth.header.RST = EGTS::kAuthService;
  auth.subrecords.emplace_back(EGTS::kSrtTermIdentity, identity);
  auth.length();
  appdata->records.push_back(std::move(auth));

  std::unique_ptr<PACKETDATA> packet = Encode(header, holder);
  if (connection->debug_level >= 2) {
    ConsolePrint("set request ...\n");
    ConsoleHex(packet->bytes.data(), packet->bytes.size());
    ConsolePrint("\n");
  }
  return packet;
}

std::unique_ptr<PACKETDATA> BuildTeledataPacket(const COORDRECORD* record, const EGTSCONNECTION* connection,
                                                uint16_t record_number, uint32_t terminal_id, time_t now) {
  if (!record || !connection) return nullptr;
  EGTS::Transport_Header header = ConverterHeader(connection->packet_number);
  EGTS::Packet_Holder holder(EGTS::kPacketAppdata);
  auto* appdata = holder.packet_as<EGTS::Packet_Appdata>();
  if (!appdata) return nullptr;

  EGTS::Service_Record tele;
  tele.header.RN = record_number;
  tele.header.RFL = EGTS::kRflObjectId;
  tele.header.OID = terminal_id;
  tele.header.SST = EGTS::kTeledataService;
  tele.header.RST = EGTS::kTeledataService;

  auto* pos = new EGTS::Subrecord_POS_DATA;
  FillPosition(*record, now, *pos);
  tele.subrecords.emplace_back(EGTS::kSrtPosData, pos);

  for (const PORTNODE* node = record->DigI.Head(); node; node = node->next) {
    auto* input = new EGTS::Subrecord_ABS_DIG_SENS_DATA;
    input->DSST = 1;
    input->DSN = static_cast<uint16_t>(node->item.port & 0xFFF);
    tele.subrecords.emplace_back(EGTS::kSrtAbsDigSensData, input);
  }
  for (const PORTNODE* node = record->AnalogI.Head(); node; node = node->next) {
    auto* analog = new EGTS::Subrecord_ABS_AN_SENS_DATA;
    analog->ASN = static_cast<uint8_t>(node->item.port & 0xFF);
    analog->ASV = static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(node->item.value)) & 0xFFFFFFu);
    tele.subrecords.emplace_back(EGTS::kSrtAbsAnSensData, analog);
  }
  for (const PORTNODE* node = record->DigO.Head(); node; node = node->next) {
    int32_t number = node->item.port;
    if (number < 0 || number > 7) continue;
    auto* output = new EGTS::Subrecord_AD_SENSORS_DATA;
    output->DIOE = 0;
    output->ASFE = 0;
    output->DOUT = TruncToInt64(node->item.value) > 0 ? static_cast<uint8_t>(1u << number) : 0;
    tele.subrecords.emplace_back(EGTS::kSrtAdSensorsData, output);
  }
  tele.length();
  appdata->records.push_back(std::move(tele));
  return Encode(header, holder);
}

uint8_t CheckDataCrc(const uint8_t* bytes, uint32_t count, const EGTS::Transport_Header& header) {
  if (!bytes || count == 0) return EGTS::kResultHeaderError;
  if (header.FDL == 0) return EGTS::kResultIncorrectDataLength;
  uint32_t start = (header.flags & EGTS::kFlagsRoute) ? 16 : 11;
  if (count < start + header.FDL + 2u) return EGTS::kResultIncorrectDataLength;
  uint16_t computed = EGTS::Crc16(bytes + start, header.FDL);
  uint16_t sent = 0;
  EGTS::ReadUInt16(sent, bytes + start + header.FDL);
  return computed == sent ? EGTS::kResultOk : EGTS::kResultDataCrcError;
}

int64_t MakeOffsetTime(const COORDRECORD& record, int16_t hours, int16_t minutes) {
  struct tm fields = {};
  fields.tm_year = record.year - 1900;
  fields.tm_mon = record.month - 1;
  fields.tm_mday = record.day;
  fields.tm_hour = record.hour;
  fields.tm_min = record.minute;
  fields.tm_sec = record.second;
  fields.tm_isdst = -1;
  time_t local = mktime(&fields);
  if (local == static_cast<time_t>(-1)) return -1;
  return static_cast<int64_t>(local) + hours * 3600 + minutes * 60;
}
